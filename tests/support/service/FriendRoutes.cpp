#include "service/FriendRoutes.h"
#include "service/ServiceReplies.h"

#include "service/CommitRoutes.h"
#include "service/FeedRoutes.h"
#include "service/ImageRoutes.h"
#include "service/ProfileRoutes.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {

namespace {
namespace FriendRoutes_cpp {

// Ten base nicks; `nickOf` cycles through them and adds a round number past the tenth.
const char* const kNicks[] = {"小明", "阿芳", "阿刚", "小红", "老王", "晓峰", "丽丽", "大壮", "小美", "阿杰"};
const char* const kWeiboNicks[] = {"西湖边的猫", "吃货小分队", "背包客阿亮", "摄影师老陈", "晴天娃娃"};
// Icons for the microblog side of a friend, picked by (n + 1) % 4.
const char* const kAvatars[] = {"avatar-1001", "avatar-1002", "avatar-1003", "avatar-1004"};
// What the find-friends list says about a person; an empty text shows the fans instead.
const char* const kReasons[] = {"你的微博好友", "", "共同关注 阿芳", "", "同城 杭州"};
// 0 not followed, 1 followed, 4 the account itself (no button).
const int kRelations[] = {0, 1, 0, 4, 0, 1};

// Rejects a missing, empty or non-decimal parameter, and anything longer than six digits, by
// returning `fallback`; the six-digit limit keeps `stoul` far from overflow. So "-1" and "2x" give
// the fallback, and "007" gives 7.
std::size_t number(const std::optional<std::string>& text, std::size_t fallback)
{
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 6) {
        return fallback;
    }
    return std::stoul(*text);
}

// Row 12 gives kNicks[2] + "2" and row 25 gives kNicks[5] + "3", so names repeat only with a
// different suffix.
std::string nickOf(std::size_t n)
{
    const std::size_t count = sizeof(kNicks) / sizeof(kNicks[0]);
    return n < count ? kNicks[n] : std::string(kNicks[n % count]) + std::to_string(n / count + 1);
}

// A fixture person numbered `firstSuid + n`. Their fans count is (n * 37) % 500 + 3, always
// between 3 and 502; row 3 gives 111 + 3 = 114.
std::string person(const std::string& host, std::size_t n, bool withFans, std::size_t firstSuid = 3001)
{
    std::string json = R"({"suid":")" + std::to_string(firstSuid + n) + R"(","nick":")" + nickOf(n) + R"(","icon":")" +
                       imageUrl(host, avatarName(std::to_string(firstSuid + n))) + "\"";
    if (withFans) {
        json += R"(,"fansCnt":)" + std::to_string((n * 37) % 500 + 3);
    }
    return json + "}";
}

// The world as seeded, for the routes installed without one.
const World& seededWorld()
{
    // Built once on first use and never destroyed, so the references that installed routes keep to
    // it stay valid for as long as the process runs.
    static const World* seeded = new World();
    return *seeded;
}

// A person of the world as the people lists show them: the world's name and picture, and their fans as
// their page counts them.
std::string worldPerson(const std::string& host, const std::string& suid, bool withFans, const World& world)
{
    std::string json = R"({"suid":)" + jsonQuoted(suid) + R"(,"nick":)" + jsonQuoted(personNick(suid)) +
                       R"(,"icon":)" + jsonQuoted(imageUrl(host, avatarName(suid)));
    if (withFans) {
        // Counted from the world's fans list, so a list row and that person's own page show the
        // same number.
        json += R"(,"fansCnt":)" + std::to_string(world.fansOf(suid).size());
    }
    return json + "}";
}

// The items [first, first + per) of a list of `count`, made by `make`.
template <class Make>
std::vector<std::string> page(const Request& request, std::size_t count, Make make)
{
    // A page of 0 or an unreadable page falls back to 1, and an unreadable per falls back to 20;
    // per=0 yields an empty page. Page 3 with per 20 over 56 items gives rows 40 to 55, which is
    // 16 items; a page past the end is empty.
    const std::size_t pageNumber = std::max<std::size_t>(1, number(request.param("page"), 1));
    const std::size_t per = number(request.param("per"), 20);
    std::vector<std::string> items;
    for (std::size_t n = (pageNumber - 1) * per; n < count && n < pageNumber * per; ++n) {
        items.push_back(make(n));
    }
    return items;
}

// `total` is passed separately because it counts the whole list, not just the items of this page.
Response listReply(const std::vector<std::string>& items, std::size_t total)
{
    return jsonReply(R"({"status":200,"msg":"","result":)" + jsonList(items) + R"(,"total":)" + std::to_string(total) + "}");
}

// The people one may know as the world has them: strangers only ("5001" on, with the reasons in
// turn), never the account nor anyone followed.
Response possibleKnownInWorld(const Request& request, const World& world)
{
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    const std::string host = hostOf(request);
    std::vector<std::size_t> strangers;
    // Keeps the original row numbers of the unfollowed people, so paging runs over the strangers
    // only.
    for (std::size_t n = 0; n < kPossibleKnownCount; ++n) {
        if (!world.followsPerson(std::to_string(5001 + n))) {
            strangers.push_back(n);
        }
    }
    return listReply(page(request, strangers.size(),
                          [&](std::size_t at) {
                              // Maps the page position back to the person's own row, so their suid
                              // and reason text stay the same whatever the world filtered out.
                              const std::size_t n = strangers[at];
                              const std::string suid = std::to_string(5001 + n);
                              return R"({"user":)" + worldPerson(host, suid, true, world) + R"(,"relation":)" +
                                     std::to_string(world.relationTo(suid)) + R"(,"msg":)" +
                                     jsonQuoted(kReasons[n % 5]) +
                                     "}";
                          }),
                     strangers.size());
}

// Every third friend has no account on the service (relation -1, no "user"); the others do.
Response weiboFriends(const Request& request, const World& world)
{
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    const std::string host = hostOf(request);
    // "2" selects the QQ names; any other value, or none, gives the "lumo_friend_" names. Only the
    // "name" member depends on it.
    const bool qq = request.param("othertype").value_or("") == "2";
    return listReply(page(request, kWeiboFriendCount,
                          [&host, qq, &world](std::size_t n) {
                              // Row 7 gives kWeiboNicks[2] + "2". The first five rows carry no
                              // suffix.
                              const std::string nick = std::string(kWeiboNicks[n % 5]) +
                                                       (n < 5 ? "" : std::to_string(n / 5 + 1));
                              std::string item = R"({"weibo":{"nick":")" + nick + R"(","icon":")" +
                                                 imageUrl(host, kAvatars[(n + 1) % 4]) + R"(","name":")" +
                                                 (qq ? "qq_friend_" : "lumo_friend_") + std::to_string(n + 1) + "\"}";
                              // Rows 0, 3, 6, … have no service account, so they get relation -1
                              // and no "user".
                              if (n % 3 == 0) {
                                  return item + R"(,"relation":-1})";
                              }
                              // Friends on the service line up with the world's recommended
                              // people, so row 1 is "3002".
                              const std::string suid = std::to_string(3001 + n);
                              return item + R"(,"relation":)" + std::to_string(world.relationTo(suid)) +
                                     R"(,"user":)" + worldPerson(host, suid, true, world) + "}";
                          }),
                     kWeiboFriendCount);
}

Response searchUser(const Request& request)
{
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    const std::string host = hostOf(request);
    const std::string keyword = request.param("keyword").value_or("");
    std::vector<std::string> found;
    // An empty keyword skips the loop and gives an empty list. Only the ten base nicks are
    // searched, and row n keeps the relation of find-friends row n.
    for (std::size_t n = 0; n < sizeof(kNicks) / sizeof(kNicks[0]) && !keyword.empty(); ++n) {
        if (nickOf(n).find(keyword) != std::string::npos) {
            found.push_back(R"({"user":)" + person(host, n, true) + R"(,"relation":)" + std::to_string(kRelations[n % 6]) +
                            R"(,"msg":""})");
        }
    }
    // Search results are not paged; the total equals the number found.
    return listReply(found, found.size());
}

// The people the world recommends ("3001" on): nobody twice, never the account.
Response recommendedPeople(const Request& request, const World& world)
{
    // Unlike the other lists, this one needs no session.
    const std::string host = hostOf(request);
    return listReply(page(request, kRecommendedPeopleCount,
                          [&](std::size_t n) { return worldPerson(host, std::to_string(3001 + n), false, world); }),
                     kRecommendedPeopleCount);
}

// With a world: everyone whose name holds the keyword, the account aside.
Response searchInWorld(const Request& request, const World& world)
{
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    const std::string host = hostOf(request);
    const std::string keyword = request.param("keyword").value_or("");
    std::vector<std::string> found;
    // An empty keyword matches nobody. The account and the assistant are always left out.
    for (const std::string& suid : World::people()) {
        if (!keyword.empty() && suid != kAccountSuid && suid != kAssistantSuid &&
            World::nickOf(suid).find(keyword) != std::string::npos) {
            found.push_back(R"({"user":)" + worldPerson(host, suid, true, world) + R"(,"relation":)" +
                            std::to_string(world.relationTo(suid)) + R"(,"msg":""})");
        }
    }
    return listReply(found, found.size());
}

Response follow(const Request& request)
{
    if (request.method != "POST") {
        // Only POST is served; any other method gets a 405 status inside the JSON body.
        return jsonReply(R"({"status":405,"msg":"不支持的请求方式"})");
    }
    const Params form = request.formParams();
    if (!hasSession(findParam(form, "token"))) {
        return needLogin();
    }
    // Only "_method=delete" unfollows; any other value, or none, follows. The same digit fills
    // "relation" and "type".
    const char* relation = findParam(form, "_method").value_or("") == "delete" ? "0" : "1";
    return jsonReply(std::string(R"({"status":200,"msg":"操作成功","relation":)") + relation + R"(,"type":)" + relation + "}");
}

// An invitation is a share without a video; a share of a video is the engine's commit call.
Response shareWeibo(const Request& request)
{
    const Params form = request.formParams();
    // An invitation is a POST with an empty scid and a non-empty msg and othertype. Everything
    // else, including non-POST calls, goes to the commit handler.
    if (request.method == "POST" && findParam(form, "scid").value_or("").empty() &&
        !findParam(form, "msg").value_or("").empty() && !findParam(form, "othertype").value_or("").empty()) {
        return hasSession(findParam(form, "token")) ? jsonReply(R"({"status":200,"msg":"分享成功"})") : needLogin();
    }
    return handleCommit(request);
}

} // namespace FriendRoutes_cpp
} // namespace

// Answers row n with relation kRelations[n % 6] and reason kReasons[n % 5], so every relation and
// every reason appears within the first six rows. The reasons are inserted unquoted, which holds
// only because the fixed texts have no quote or backslash.
Response possibleKnownWithEveryRelation(const Request& request)
{
    using namespace FriendRoutes_cpp;
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    const std::string host = hostOf(request);
    return listReply(page(request, kPossibleKnownCount,
                          [&host](std::size_t n) {
                              return R"({"user":)" + person(host, n, true) + R"(,"relation":)" +
                                     std::to_string(kRelations[n % 6]) + R"(,"msg":")" + kReasons[n % 5] + "\"}";
                          }),
                     kPossibleKnownCount);
}

std::string suggestionNick(const std::string& suid)
{
    // A suid that is not a number parses as 0, which lies in neither range, so it gets "".
    const int number = std::atoi(suid.c_str());
    // The two ranges are "5001" to "5056" for the people one may know and "3001" to "3061" for the
    // recommended people.
    const bool listed = (number >= 5001 && number < 5001 + int(kPossibleKnownCount)) ||
                        (number >= 3001 && number < 3001 + int(kRecommendedPeopleCount));
    return listed ? World::nickOf(suid) : "";
}

void installFriendRoutes(HttpServer& server, const World* world)
{
    using namespace FriendRoutes_cpp;
    // Routes that always need a world use the seeded one when none is given; either one outlives
    // the server.
    const World& seen = world != nullptr ? *world : seededWorld();
    // With a world, find-friends and search follow its relations; without one, they use the fixed
    // relation cycles.
    if (world != nullptr) {
        server.route("/m/find-friend.json",
                     [world](const Request& request) { return possibleKnownInWorld(request, *world); });
        server.route("/m/search-user.json", [world](const Request& request) { return searchInWorld(request, *world); });
    } else {
        server.route("/m/find-friend.json", possibleKnownWithEveryRelation);
        server.route("/m/search-user.json", searchUser);
    }
    // Captures `seen` by reference, which holds because it names either the caller's world or the
    // static seeded one.
    server.route("/m/v2_weibofriends.json", [&seen](const Request& request) { return weiboFriends(request, seen); });
    server.route("/m/people.json", [&seen](const Request& request) { return recommendedPeople(request, seen); });
    server.route("/m/follow.json", follow);
    server.route(kShareWeiboPath, shareWeibo);
}

} // namespace standin
