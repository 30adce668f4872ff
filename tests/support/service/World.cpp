/*
 * Holds the state shared by the service's routes. Some of it is fixed catalogs built once per
 * process and never freed: a registry of people with nicknames, a list of topics, and follow
 * relations derived by rule or hash. The rest belongs to each World and is guarded by mutex_: whom
 * the account follows, followed topics, marks, posted comments, settings, phone, uploaded
 * pictures, friend comments with their read state, and an optional clock. Static lookups take no
 * lock, so member functions can call them while holding mutex_.
 */
#include "service/World.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "service/FriendRoutes.h"
#include "service/PickerRoutes.h"
#include "service/ProfileRoutes.h"

namespace standin {

namespace {
namespace World_cpp {

// One registry entry: a numeric-string suid and the nickname shown for it.
struct Named {
    std::string suid;
    std::string nick;
};

// Names for the people beyond the fixed ones: a family name and a given name, each pair once.
std::string madeName(std::size_t k)
{
    static const char* const families[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                           "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"};
    static const char* const given[] = {"子涵", "欣怡", "浩然", "雨桐", "思远", "一鸣", "佳琪", "宇轩",
                                        "梓萱", "俊杰", "诗雨", "晨曦", "嘉怡", "天佑", "若曦", "明轩"};
    const std::size_t a = k / std::size(families);
    const std::size_t b = k % std::size(families);
    // Family index b and block a give unique pairs for k below 320. For example, k = 21 gives a =
    // 1 and b = 1, so family 1 is paired with given[(5 + 1) % 16], which is given[6].
    return std::string(families[b]) + given[(5 * a + b) % std::size(given)];
}

// Built on first call and leaked, so it is never destroyed during static teardown. The order is:
// assistant, feed people 1001 to 1006, follow-list people, fans, then generated names.
const std::vector<Named>& registry()
{
    static const auto* all = [] {
        auto* list = new std::vector<Named>{{kAssistantSuid, kAssistantNick}};
        const char* const feedPeople[] = {"小明", "阿芳", "老周", "林小雨", "大熊", "苏苏"};
        for (std::size_t n = 0; n < std::size(feedPeople); ++n) {
            list->push_back({std::to_string(1001 + n), feedPeople[n]});
        }
        // The follow list's people after 阿芳 keep their names.
        const std::vector<std::string> followNames = relationNames(kProfileFollowCount, false);
        // Starts at 1 because entry 0 of the follow names is the reminder friend, who is already
        // listed among the feed people. The others take suids 2001 upward.
        for (std::size_t n = 1; n < followNames.size(); ++n) {
            list->push_back({std::to_string(2000 + n), followNames[n]});
        }
        const std::vector<std::string> fanNames = relationNames(kProfileFansCount, true);
        for (std::size_t n = 0; n < fanNames.size(); ++n) {
            list->push_back({std::to_string(kProfileFirstFanSuid + int(n)), fanNames[n]});
        }
        std::size_t made = 0;
        // One `made` counter is shared across every range, so no generated name repeats. The
        // bounds are inclusive, and a range whose first exceeds its last adds nothing.
        const auto add = [&](int first, int last) {
            for (int suid = first; suid <= last; ++suid) {
                list->push_back({std::to_string(suid), madeName(made++)});
            }
        };
        // Continues straight after the named follow list, so suids 2001 to 2099 have no gap.
        add(2000 + int(kProfileFollowCount), 2099);
        add(3001, 3000 + int(kRecommendedPeopleCount));
        add(5001, 5000 + int(kPossibleKnownCount));
        return list;
    }();
    return *all;
}

// std::atoi returns 0 for text that is not a number and ignores trailing characters.
int numberOf(const std::string& suid)
{
    return std::atoi(suid.c_str());
}

// 1001 is not in this range, so the seeded-pair table never involves it.
bool isFeedPerson(int number)
{
    return number >= 1002 && number <= 1006;
}

}  // namespace World_cpp
}  // namespace

World::World() : phone_(kAccountPhone)
{
    // The follow list the account starts with: 阿芳, then the list's other people.
    followedPeople_.push_back(kReminderFriendSuid);
    for (std::size_t n = 1; n < kProfileFollowCount; ++n) {
        followedPeople_.push_back(std::to_string(2000 + n));
    }
    // The person follows the square's topics from the start (the followed list's six).
    for (const char* id : {"t4001", "t402", "t403", "t404", "t405", "t406"}) {
        followedTopics_.insert(id);
    }
}

const std::vector<Topic>& World::topics()
{
    static const auto* all = [] {
        auto* list = new std::vector<Topic>{{"t4001", "#西湖#"}};
        const char* const squareWords[] = {"美食", "旅行", "春节", "萌宠", "街拍"};
        for (int n = 0; n < 5; ++n) {
            // For n = 0 to 4 the ids are t402 to t406.
            list->push_back({"t40" + std::to_string(n + 2), std::string("#") + squareWords[n] + "#"});
        }
        // The picker's words that are not the square's topics already.
        const std::vector<std::string> words = pickerTopicWords(kPickerTopicCount);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string name = "#" + words[i] + "#";
            if (std::none_of(list->begin(), list->end(), [&](const Topic& topic) { return topic.name == name; })) {
                // The id comes from the word's index, so a skipped duplicate leaves a gap. For
                // example, i = 0 gives "t4100".
                list->push_back({"t4" + std::to_string(100 + i), name});
            }
        }
        return list;
    }();
    return *all;
}

std::string World::topicIdOf(const std::string& word)
{
    for (const Topic& topic : topics()) {
        // The word is given without '#'. The result is "" when no topic matches.
        if (topic.name == "#" + word + "#") {
            return topic.id;
        }
    }
    return "";
}

std::string World::nickOf(const std::string& suid)
{
    static const auto* bySuid = [] {
        auto* map = new std::map<std::string, std::string>;
        for (const World_cpp::Named& person : World_cpp::registry()) {
            // emplace keeps the first nickname if a suid appears twice. Unknown suids get "".
            map->emplace(person.suid, person.nick);
        }
        return map;
    }();
    const auto found = bySuid->find(suid);
    return found != bySuid->end() ? found->second : std::string();
}

const std::vector<std::string>& World::people()
{
    static const auto* all = [] {
        auto* list = new std::vector<std::string>;
        for (const World_cpp::Named& person : World_cpp::registry()) {
            list->push_back(person.suid);
        }
        return list;
    }();
    return *all;
}

// Seeded follows are the same in every run and every World. The account's own follows are not
// covered here; they live in followedPeople_. Nobody follows the assistant, and the assistant
// follows nobody.
bool World::seededFollows(const std::string& from, const std::string& to)
{
    using namespace World_cpp;
    const int a = numberOf(from);
    const int b = numberOf(to);
    if (from == to || from == kAccountSuid || from == kAssistantSuid || to == kAssistantSuid) {
        return false;
    }
    if (to == kAccountSuid) {
        return followsBack(from);
    }
    if (isFeedPerson(a) && isFeedPerson(b)) {
        // What the home feed's follow items tell of them.
        static const std::set<std::pair<int, int>> pairs = {{1002, 1003}, {1002, 1005}, {1003, 1006}, {1003, 1002},
                                                            {1004, 1002}, {1005, 1002}, {1005, 1004}, {1006, 1003}};
        return pairs.count({a, b}) != 0;
    }
    // Everyone else: a few each, spread evenly, the same at every start.
    std::uint32_t h = std::uint32_t(a) * 2654435761u ^ std::uint32_t(b) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // About 4 in 100 pairs follow each other.
    return h % 100 < 4;
}

// For the account, this is its current, editable list. For anyone else it is the account first if
// they follow it back, then seeded follows in registry order.
std::vector<std::string> World::followsOf(const std::string& suid) const
{
    if (suid == kAccountSuid) {
        return followedPeople();
    }
    std::vector<std::string> list;
    if (followsBack(suid)) {
        list.push_back(kAccountSuid);
    }
    for (const std::string& other : people()) {
        if (other != kAccountSuid && seededFollows(suid, other)) {
            list.push_back(other);
        }
    }
    return list;
}

// Mirrors followsOf. A person's fans are the account, if it currently follows them, followed by
// everyone whose seeded follow points at them.
std::vector<std::string> World::fansOf(const std::string& suid) const
{
    std::vector<std::string> list;
    if (suid == kAccountSuid) {
        // The newest follower (the one the reminder tells of) first.
        list.push_back(kReminderFriendSuid);
        for (const std::string& other : people()) {
            if (other != kReminderFriendSuid && followsBack(other)) {
                list.push_back(other);
            }
        }
        return list;
    }
    if (followsPerson(suid)) {
        list.push_back(kAccountSuid);
    }
    for (const std::string& other : people()) {
        if (other != kAccountSuid && seededFollows(other, suid)) {
            list.push_back(other);
        }
    }
    return list;
}

// Fixed at the first call in the process and shared by every World.
long long World::epochMs()
{
    static const long long started = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    return started;
}

long long World::nowMs() const
{
    // The clock is copied under the lock but called after the lock is released, so the clock
    // function runs without holding mutex_.
    std::function<long long()> clock;
    {
        std::lock_guard lock(mutex_);
        clock = clock_;
    }
    if (clock) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Passing an empty function returns to system time in milliseconds.
void World::setClock(std::function<long long()> clock)
{
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

std::string World::topicName(const std::string& id)
{
    for (const Topic& topic : topics()) {
        if (topic.id == id) {
            return topic.name;
        }
    }
    return "";
}

bool World::followsTopic(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    return followedTopics_.count(id) != 0;
}

void World::setFollowsTopic(const std::string& id, bool follows)
{
    // Unknown topic ids are ignored. topicName reads only the static catalog, so it runs before
    // the lock is taken.
    if (topicName(id).empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (follows) {
        followedTopics_.insert(id);
    } else {
        followedTopics_.erase(id);
    }
}

// Results come in catalog order, not in the order topics were followed.
std::vector<Topic> World::followedTopics() const
{
    std::vector<Topic> followed;
    std::lock_guard lock(mutex_);
    for (const Topic& topic : topics()) {
        if (followedTopics_.count(topic.id) != 0) {
            followed.push_back(topic);
        }
    }
    return followed;
}

bool World::followsPerson(const std::string& suid) const
{
    std::lock_guard lock(mutex_);
    return std::find(followedPeople_.begin(), followedPeople_.end(), suid) != followedPeople_.end();
}

// Ignores empty suids and the account itself. Following appends to the end without duplicates, and
// unfollowing removes the entry while keeping the others in order.
void World::setFollowsPerson(const std::string& suid, bool follows)
{
    if (suid.empty() || suid == kAccountSuid) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto found = std::find(followedPeople_.begin(), followedPeople_.end(), suid);
    if (follows && found == followedPeople_.end()) {
        followedPeople_.push_back(suid);
    } else if (!follows && found != followedPeople_.end()) {
        followedPeople_.erase(found);
    }
}

std::vector<std::string> World::followedPeople() const
{
    std::lock_guard lock(mutex_);
    return followedPeople_;
}

bool World::followsBack(const std::string& suid)
{
    const int number = std::atoi(suid.c_str());
    const bool fan = number >= kProfileFirstFanSuid && number < kProfileFirstFanSuid + int(kProfileFansCount);
    // Follow-list people with (n - 2000) % 3 == 2 follow back, for example 2002, 2005 and 2008.
    const bool mutual = number > 2000 && number < 2000 + int(kProfileFollowCount) && (number - 2000) % 3 == 2;
    // 林小雨 follows the account, as the home feed tells.
    return fan || mutual || suid == kReminderFriendSuid || suid == "1004";
}

// Bit flags: 1 means the account follows them, 2 means they follow the account, and 4 means the
// account itself. For example, 2002 starts as 1 | 2 = 3.
int World::relationTo(const std::string& suid) const
{
    if (suid == kAccountSuid) {
        return 4;
    }
    return (followsPerson(suid) ? 1 : 0) | (followsBack(suid) ? 2 : 0);
}

int World::markOn(const std::string& scid) const
{
    std::lock_guard lock(mutex_);
    const auto found = marks_.find(scid);
    return found == marks_.end() ? 0 : found->second;
}

// Only marks from 1 to 5 are stored; anything else leaves the existing mark unchanged. A mark of 0
// means none has been set.
void World::setMark(const std::string& scid, int mark)
{
    if (scid.empty() || mark < 1 || mark > 5) {
        return;
    }
    std::lock_guard lock(mutex_);
    marks_[scid] = mark;
}

void World::addComment(const std::string& scid, const std::string& commentJson)
{
    std::lock_guard lock(mutex_);
    // The comment's JSON text is kept as given, in posting order for each scid.
    comments_[scid].push_back(commentJson);
}

std::vector<std::string> World::commentsOn(const std::string& scid) const
{
    std::lock_guard lock(mutex_);
    const auto found = comments_.find(scid);
    return found == comments_.end() ? std::vector<std::string>{} : found->second;
}

std::string World::setting(const std::string& flag) const
{
    std::lock_guard lock(mutex_);
    const auto found = settings_.find(flag);
    // A stored value takes precedence. If flag "1" was never set, it returns
    // kDefaultNoticeSwitches; any other unset flag returns "".
    return found != settings_.end() ? found->second : flag == "1" ? kDefaultNoticeSwitches : "";
}

void World::setSetting(const std::string& flag, const std::string& value)
{
    std::lock_guard lock(mutex_);
    settings_[flag] = value;
}

std::string World::phone() const
{
    std::lock_guard lock(mutex_);
    return phone_;
}

void World::setPhone(const std::string& phone)
{
    std::lock_guard lock(mutex_);
    phone_ = phone;
}

std::string World::uploadedPicture(const std::string& seeded) const
{
    std::lock_guard hold(mutex_);
    const auto found = uploadedPictures_.find(seeded);
    // Keyed by the seeded picture. The result is "" until an upload replaces it.
    return found != uploadedPictures_.end() ? found->second : std::string();
}

void World::setUploadedPicture(const std::string& seeded, const std::string& url)
{
    std::lock_guard hold(mutex_);
    uploadedPictures_[seeded] = url;
}

void World::fansRead()
{
    std::lock_guard lock(mutex_);
    fansUnread_ = false;
}

bool World::fansUnread() const
{
    std::lock_guard lock(mutex_);
    return fansUnread_;
}

bool World::friendCommented(const std::string& scid) const
{
    std::lock_guard lock(mutex_);
    return friendComments_.count(scid) != 0;
}

// The first time recorded is kept. The function returns true only for the call that records it, so
// exactly one caller adds the friend's comment.
bool World::setFriendCommented(const std::string& scid, long long at)
{
    std::lock_guard lock(mutex_);
    return friendComments_.emplace(scid, at).second;
}

long long World::friendCommentTime(const std::string& scid) const
{
    std::lock_guard lock(mutex_);
    const auto found = friendComments_.find(scid);
    return found != friendComments_.end() ? found->second : 0;
}

// Returns the given scids that have a friend comment not yet marked read, in the order given.
std::vector<std::string> World::unreadComments(const std::vector<std::string>& published) const
{
    std::vector<std::string> unread;
    std::lock_guard lock(mutex_);
    for (const std::string& scid : published) {
        if (friendComments_.count(scid) != 0 && readComments_.count(scid) == 0) {
            unread.push_back(scid);
        }
    }
    return unread;
}

// Marks as read only videos that already have a friend comment, so a comment delivered later still
// counts as unread.
void World::systemRead(const std::vector<std::string>& published)
{
    std::lock_guard lock(mutex_);
    for (const std::string& scid : published) {
        if (friendComments_.count(scid) != 0) {
            readComments_.insert(scid);
        }
    }
}

}  // namespace standin
