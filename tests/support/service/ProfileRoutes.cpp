/*
 * Answers the profile read and the follow and fans lists in one of two ways. Without a World, the
 * lists come from one Relations object built by makeRelations and shared, under its mutex, with
 * the follow post. With a World, they come straight from that world. Both list paths page the same
 * way: page and per default to 1 and 50, the slice is clamped to the list, and personJson writes
 * each person with the account's relation to them.
 */
#include "service/ProfileRoutes.h"
#include "service/ServiceReplies.h"

#include "service/FeedRoutes.h"
#include "service/FriendRoutes.h"
#include "service/ImageRoutes.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <iterator>
#include <string_view>
#include <vector>

namespace standin {

namespace {
namespace ProfileRoutes_cpp {

// The status goes only into the body's "status" key. The message is pasted in unescaped, so
// callers pass fixed texts without quotes.
Response refusal(int status, const char* message)
{
    return jsonReply(R"({"status":)" + std::to_string(status) + R"(,"msg":")" + message + "\"}");
}

int number(const std::optional<std::string>& text, int fallback)
{
    // A missing, non-numeric, zero or negative text yields the fallback: page "0" or "-3" gives 1.
    // atoi stops at the first non-digit, so "2x" reads as 2.
    const int value = text ? std::atoi(text->c_str()) : 0;
    return value > 0 ? value : fallback;
}

struct Person {
    std::string suid;
    std::string nick;
    int type;
};

// The two lists and the relations the follow post changes; shared by the routes of one install.
struct Relations {
    std::mutex mutex;
    std::vector<Person> follow;
    std::vector<Person> fans;
    // A negative total makes the reply's "total" the length of the list as served, after the asked
    // person is removed. makeRelations overwrites both with the installer's totals.
    long followTotal = -1;
    long fansTotal = -1;
    // Bit 1 set means the account follows that person, and 4 marks the account itself. A listPage
    // lookup through operator[] inserts 0 for any suid not yet present.
    std::map<std::string, int> relation;  // by suid
};

// `icon` is the person's picture when it is not their seeded one (the account's own upload).
std::string personJson(const Person& person, int type, const std::string& host, const std::string& icon = "")
{
    return R"({"suid":")" + person.suid + R"(","nick":")" + person.nick + R"(","icon":")" +
           (icon.empty() ? imageUrl(host, avatarName(person.suid)) : icon) + R"(","type":)" + std::to_string(type) + "}";
}

// The list of a person's follows or fans without that person: nobody is among their own.
std::vector<Person> without(const std::vector<Person>& people, const std::string& suid)
{
    // Copies instead of filtering in place, so the shared lists stay whole for the next request.
    std::vector<Person> others;
    std::copy_if(people.begin(), people.end(), std::back_inserter(others),
                 [&](const Person& person) { return person.suid != suid; });
    return others;
}

Response listPage(const std::shared_ptr<Relations>& relations, const Request& request, bool fans)
{
    if (!hasSession(request.param("token"))) {
        return refusal(403, "请先登录");
    }
    // Example: page=3, per=4 gives from 8 and to 12, both clamped to the list size. A page past
    // the end gives from == to and an empty result.
    const std::size_t page = std::size_t(number(request.param("page"), 1));
    const std::size_t per = std::size_t(number(request.param("per"), 50));
    const std::string host = hostOf(request);
    // The lock covers the lists and the relation map, which the follow post writes from other
    // requests.
    std::lock_guard hold(relations->mutex);
    const std::vector<Person> people = without(fans ? relations->fans : relations->follow,
                                               request.param("suid").value_or(""));
    const long total = fans ? relations->fansTotal : relations->followTotal;
    const std::size_t from = std::min(people.size(), (page - 1) * per);
    const std::size_t to = std::min(people.size(), from + per);
    std::string result;
    for (std::size_t i = from; i < to; ++i) {
        result += (result.empty() ? "" : ",") + personJson(people[i], relations->relation[people[i].suid], host);
    }
    return jsonReply(R"({"status":200,"msg":"","result":[)" + result + R"(],"total":)" +
                std::to_string(total < 0 ? long(people.size()) : total) + "}");
}

Response follow(const std::shared_ptr<Relations>& relations, const Request& request)
{
    if (request.method != "POST") {
        return refusal(405, "不支持的请求方式");
    }
    const Params form = request.formParams();
    if (!hasSession(findParam(form, "token"))) {
        return refusal(403, "请先登录");
    }
    const std::string suid = findParam(form, "suid").value_or("");
    if (suid.empty()) {
        return refusal(400, "用户不存在");
    }
    // Any other _method, or none, means follow.
    const bool stop = findParam(form, "_method").value_or("") == "delete";
    std::lock_guard hold(relations->mutex);
    // operator[] creates a 0 entry for an unknown suid. So a stranger's first follow turns them
    // into 1, and they keep that relation in later replies.
    int& type = relations->relation[suid];
    // Example: 2 becomes 3 when followed, and 3 becomes 2 when stopped. 4 (the account itself) and
    // -1 are left as they are and echoed back.
    if (type != 4 && type != -1) {
        type = stop ? (type & ~1) : (type | 1);
    }
    return jsonReply(R"({"status":200,"msg":"操作成功","relation":)" + std::to_string(type) + R"(,"type":)" +
                std::to_string(type) + "}");
}

Response userInfo(const Request& request, const World* world)
{
    if (request.method != "GET") {
        return refusal(405, "不支持的请求方式");
    }
    if (!hasSession(request.param("token"))) {
        return refusal(403, "请先登录");
    }
    const std::string host = hostOf(request);
    // Prefers the picture the world records as uploaded under the seeded name. Falls back to this
    // server's image of the seeded name when there is no world or nothing was uploaded.
    const auto picture = [&](const std::string& seeded) {
        const std::string uploaded = world != nullptr ? world->uploadedPicture(seeded) : std::string();
        return uploaded.empty() ? imageUrl(host, seeded) : uploaded;
    };
    return jsonReply(R"({"status":200,"msg":"","suid":"1001","nick":"小明","icon":")" + picture("avatar-1001") +
                R"(","cover":")" + picture("cover-1001") +
                R"(","loginName":"xiaoming","email":"xiaoming@example.com","emailv":true,)"
                R"("phone":)" + jsonQuoted(world != nullptr ? world->phone() : kAccountPhone) +
                R"(,"desc":"西湖边长大的摄影爱好者"})");
}

// Each handler holds a copy of the shared pointer, so the lists live as long as the routes.
void installLists(HttpServer& server, const std::shared_ptr<Relations>& relations)
{
    server.route("/m/relation/follow.json",
                 [relations](const Request& request) { return listPage(relations, request, false); });
    server.route(kFansPath, [relations](const Request& request) { return listPage(relations, request, true); });
}

// The lists as the world has them: anyone's follow and fans lists are the world's (the account's
// follow list whom it follows; another's fans list holds the account while it follows them); every
// relation is the account's to that person.
Response worldListPage(const World& world, const Request& request, bool fans)
{
    if (!hasSession(request.param("token"))) {
        return refusal(403, "请先登录");
    }
    const std::string suid = request.param("suid").value_or("");
    std::vector<Person> people;
    for (const std::string& listed : fans ? world.fansOf(suid) : world.followsOf(suid)) {
        // People are built with type 0 here; the reply's type comes from world.relationTo instead.
        people.push_back(Person{listed, personNick(listed), 0});
    }
    const std::size_t page = std::size_t(number(request.param("page"), 1));
    const std::size_t per = std::size_t(number(request.param("per"), 50));
    const std::string host = hostOf(request);
    const std::size_t from = std::min(people.size(), (page - 1) * per);
    const std::size_t to = std::min(people.size(), from + per);
    std::vector<std::string> items;
    for (std::size_t i = from; i < to; ++i) {
        // Only the account's own entry can carry an uploaded avatar. Everyone else's icon is left
        // for personJson to choose from the seeded name.
        const std::string icon = people[i].suid == kAccountSuid ? world.uploadedPicture(avatarName(kAccountSuid)) : "";
        items.push_back(personJson(people[i], world.relationTo(people[i].suid), host, icon));
    }
    // Unlike listPage, total is always the whole list's length, never a claimed figure or the
    // page's size.
    return jsonReply(R"({"status":200,"msg":"","result":)" + jsonList(items) + R"(,"total":)" +
                     std::to_string(people.size()) + "}");
}

}  // namespace ProfileRoutes_cpp
}  // namespace

namespace {
namespace ProfileRoutes_cpp {

// Followed person i gets suid 2000+i, with relation 3 when i%3==2 and 1 otherwise: "2002" is
// mutual, "2000" only followed. Fan i gets kProfileFirstFanSuid+i, with 2 for even i and 3 for
// odd. "1001" is set to 4 last, so it overrides any earlier entry for that suid.
std::shared_ptr<Relations> makeRelations(std::size_t followCount, std::size_t fansCount, long followTotal,
                                         long fansTotal)
{
    auto relations = std::make_shared<Relations>();
    relations->followTotal = followTotal;
    relations->fansTotal = fansTotal;
    const std::vector<std::string> followNames = relationNames(followCount, false);
    for (std::size_t i = 0; i < followCount; ++i) {
        Person person{std::to_string(2000 + i), followNames[i], 0};
        // Everyone the user follows is followed by the account too; every third follows it back.
        relations->relation[person.suid] = i % 3 == 2 ? 3 : 1;
        relations->follow.push_back(std::move(person));
    }
    const std::vector<std::string> fanNames = relationNames(fansCount, true);
    for (std::size_t i = 0; i < fansCount; ++i) {
        Person person{std::to_string(kProfileFirstFanSuid + int(i)), fanNames[i], 0};
        // Fans the account follows back are mutual (3); the others are not followed (2).
        relations->relation[person.suid] = i % 2 == 0 ? 2 : 3;
        relations->fans.push_back(std::move(person));
    }
    // The account itself, seen in a list of someone else's.
    relations->relation["1001"] = 4;
    return relations;
}

}  // namespace ProfileRoutes_cpp
}  // namespace

// Cycles through the fixed name table, appending the round number from the second round on. With
// the 12 followed names, i=12 gives the first name plus "2" and i=25 gives the second name plus
// "3".
std::vector<std::string> relationNames(std::size_t count, bool fans)
{
    static const char* const followed[] = {"阿芳", "王大锤", "李雷", "韩梅梅", "张小凡", "陈晓",
                                           "西湖边的摄影师", "赵子龙", "吴小燕", "周杰", "孙悟空", "林黛玉"};
    static const char* const fanNames[] = {"爱旅行的猫", "杭州小吃货", "老王", "晨跑的小鹿", "北京胡同",
                                           "咖啡不加糖", "夏天的风", "小确幸", "南山南", "一只喵"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = fans ? std::size(fanNames) : std::size(followed);
        const char* base = fans ? fanNames[i % n] : followed[i % n];
        out.push_back(i < n ? std::string(base) : std::string(base) + std::to_string(i / n + 1));
    }
    return out;
}

void installRelationPages(HttpServer& server, std::size_t followCount, std::size_t fansCount, long followTotal,
                          long fansTotal)
{
    // The list routes and the follow post share this one object, so a follow shows up in the next
    // list reply.
    auto relations = ProfileRoutes_cpp::makeRelations(followCount, fansCount, followTotal, fansTotal);
    ProfileRoutes_cpp::installLists(server, relations);
    server.route(kFollowPostPath,
                 [relations](const Request& request) { return ProfileRoutes_cpp::follow(relations, request); });
}

std::string personNick(const std::string& suid)
{
    const std::string nick = World::nickOf(suid);
    // Example: "5000", which the world does not name, becomes "用户5000".
    return nick.empty() ? "用户" + suid : nick;
}

void installProfileRoutes(HttpServer& server, World* world)
{
    using namespace ProfileRoutes_cpp;
    server.route(kUserInfoPath, [world](const Request& request) { return userInfo(request, world); });
    // Without a world, the default-length lists are installed with totals equal to their served
    // lengths, and no follow post is registered.
    if (world == nullptr) {
        installLists(server, makeRelations(kProfileFollowCount, kProfileFansCount, -1, -1));
        return;
    }
    // The handlers hold world as a raw pointer, which is why the world must outlive the server.
    server.route("/m/relation/follow.json",
                 [world](const Request& request) { return worldListPage(*world, request, false); });
    server.route(kFansPath, [world](const Request& request) { return worldListPage(*world, request, true); });
}

} // namespace standin
