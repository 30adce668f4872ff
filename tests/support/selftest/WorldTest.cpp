// The stand-in as one world: every address its replies name is served, ids it hands out resolve, and
// what a person does (topic follows, reading reminders, publishing) comes back in later replies.
#include "service/CommitRoutes.h"
#include "service/FeedRoutes.h"
#include "service/MessageRoutes.h"
#include "service/StandInService.h"
#include "service/TestHttpClient.h"
#include "service/UploadRoutes.h"
#include "service/World.h"
#include "fixtures/MovieProbe.h"
#include "fixtures/TemporaryFolder.h"
#include "service/StreamRoutes.h"
#include "fixtures/TestMovie.h"

#include <cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <cstdio>
#include <tuple>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {
namespace {

using namespace std::chrono_literals;

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Json parse(const std::string& text)
{
    // Wraps the parsed tree so cJSON_Delete frees it when the Json goes out of scope; text that
    // does not parse, an empty body included, yields a null Json, which callers test with
    // ASSERT_TRUE(json).
    return Json(cJSON_Parse(text.c_str()), &cJSON_Delete);
}

std::string text(const cJSON* item, const char* name)
{
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(item, name);
    // Gives "" both when the member is missing and when it is not a string, so callers can treat
    // an empty result as "not named here" without checking the type first.
    return cJSON_IsString(member) ? member->valuestring : "";
}

// Every address a record names, as the client composes them: a picture is "base" + "m", a stream is
// "base" + the record's scid + "." + "ios"; any other text that starts with "http://" is an address.
void collectAddresses(const cJSON* item, const std::string& scid, std::set<std::string>& out)
{
    if (cJSON_IsObject(item)) {
        // A nested object without its own scid takes the one of the object around it, so a picture
        // or stream object inside a video record composes its address with that video's scid.
        const std::string own = text(item, "scid").empty() ? scid : text(item, "scid");
        if (!text(item, "base").empty() && !text(item, "m").empty()) {
            out.insert(text(item, "base") + text(item, "m"));
        }
        if (!text(item, "base").empty() && !text(item, "ios").empty()) {
            out.insert(text(item, "base") + own + "." + text(item, "ios"));
        }
        for (const cJSON* member = item->child; member != nullptr; member = member->next) {
            // "base" is left out because it is only the start of an address; it is counted above,
            // once joined with "m" or with the scid and "ios".
            if (cJSON_IsString(member) && std::string(member->string) != "base" &&
                std::string(member->valuestring).starts_with("http://")) {
                out.insert(member->valuestring);
            } else {
                // Members that are not addresses are searched further; a plain string passed down
                // here adds nothing, since it is neither an object nor an array.
                collectAddresses(member, own, out);
            }
        }
    } else if (cJSON_IsArray(item)) {
        for (const cJSON* element = item->child; element != nullptr; element = element->next) {
            collectAddresses(element, scid, out);
        }
    }
}

// A GET as the application sends it: the Host names the port too, and the service builds the addresses
// in its replies from it.
std::optional<ClientResponse> get(TestHttpClient& client, std::uint16_t port, const std::string& target)
{
    // The request is written by hand so the Host header carries the port; without it the addresses
    // in the replies would not name the port the test then connects to.
    if (!client.sendRaw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")) {
        return std::nullopt;
    }
    // nullopt only when the request could not be sent; otherwise whatever readResponse gives back.
    return client.readResponse();
}

// Publishes a video through the calls the engine makes: titled, its file complete.
void publish(TestHttpClient& client, const std::string& scid)
{
    // The service reads the bodies of these posts as URL-encoded forms only when this header is
    // sent, so each POST in this file passes it.
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    // Names the video first, then sends a two-byte file at offset 0 ("ab", l=2), then ends the
    // upload under the name scid + ".MOV"; the later checks expect a published video to exist once
    // these three calls succeed.
    ASSERT_TRUE(client.request("POST", kModifyChannelPath, "token=T&scid=" + scid + "&title=Walk", form));
    ASSERT_TRUE(client.request("POST", std::string(kUploadPath) + "?t=" + scid + "&o=0&l=2&m=up&p=MOV", "ab"));
    ASSERT_TRUE(client.request("GET", std::string(kUploadEndPath) + "?t=" + scid + ".MOV&scid=" + scid));
}

TEST(StandInWorld, EveryAddressInTheRepliesOfASeededWorldIsServed)
{
    StandInService service({.lifetime = 60s});
    TestHttpClient client(service.port());
    publish(client, "sc9001");
    // Ends in "/" so that cutting it off one character early leaves each address's path with its
    // leading slash.
    const std::string host = "http://" + service.hostPort() + "/";
    // What a person's roads read, the feeds page by page to their ends.
    std::vector<std::string> reads = {
        "/m/login.json?user=xiaoming&pwd=0123456789abcdef0123456789abcdef&type=md5",
        "/m/v2_remind.json?token=T",
        "/m/v2_user.json?suid=1001&token=T&page=1&per=20",
        "/m/v2_user.json?suid=1002&token=T&page=1&per=20",
        "/m/v2_topic.json?stpid=t4001&token=T&page=1&per=20",
        "/m/v2_channel.json?scid=sc3001&token=T",
        "/m/v2_channel.json?scid=sc3002&token=T",
        "/m/v2_channel.json?scid=sc9001&token=T",
        "/m/v2_comment.json?scid=sc3002&page=1&per=20",
        "/m/category-custom.json?token=T",
        "/m/follow-topic.json?token=T&page=1&per=20",
        "/m/all-topic.json?page=1&per=20",
        "/m/sysmsg.json?token=T&page=1&per=20",
        "/m/people.json?page=1&per=20",
        "/m/relation/follow.json?suid=1001&token=T&page=1&per=20",
        "/m/relation/fans.json?suid=1001&token=T&page=1&per=20",
        "/m/find-friend.json?token=T&page=1&per=20",
        "/m/v2_weibofriends.json?token=T&othertype=1&page=1&per=20",
        "/m/search-user.json?token=T&key=%E5%B0%8F&page=1&per=20",
        "/m/v2_location.json?token=T&location=30.25,120.16",
        "/m/user-info.json?token=T&suid=1001",
        "/m/plaza.json?page=1&per=20",
        "/m/category-channel.json?page=1&per=20",
        "/m/event.json?token=T&page=1&per=20",
        "/m/msgs.json?token=T&page=1&per=20",
        "/m/atme.json?token=T&page=1&per=20",
        "/m/media.json?token=T",
    };
    // The four feeds are each read to their last page, so addresses that only appear on later
    // pages are also collected.
    for (const char* feed : {"/m/v2_feed.json?token=T", "/m/v2_plaza.json?", "/m/v2_recent.json?token=T",
                             "/m/v2_near.json?location=30.25,120.16"}) {
        // Pages run while their first item lies below kFeedTotal: were it 45, pages 1, 2 and 3
        // would be read (first items 0, 20, 40) and page 4 (first item 60) would not.
        for (int page = 1; (page - 1) * 20 < kFeedTotal; ++page) {
            reads.push_back(std::string(feed) + "&page=" + std::to_string(page) + "&per=20");
        }
    }
    std::set<std::string> addresses;
    for (const std::string& read : reads) {
        SCOPED_TRACE(read);
        auto reply = get(client, service.port(), read);
        ASSERT_TRUE(reply);
        Json json = parse(reply->body);
        ASSERT_TRUE(json) << reply->body.substr(0, 200);
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(json.get(), "status")->valueint, 200) << reply->body.substr(0, 200);
        // The starting scid is empty; only records that carry their own scid give streams one.
        collectAddresses(json.get(), "", addresses);
    }
    // A floor on how much was found, so the serving check below cannot pass just because the
    // collection came back nearly empty.
    ASSERT_GT(addresses.size(), 50u);
    std::set<std::string> seen;
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        // rfind with position 0 tests for a prefix: every address must lie on this service's host
        // and port.
        ASSERT_EQ(address.rfind(host, 0), 0u) << "not on the stand-in";
        const std::string path = address.substr(host.size() - 1);
        const std::string withoutQuery = path.substr(0, path.find('?'));
        // insert reports false for a path already requested, so each picture or stream is fetched
        // once whatever query it came with.
        if (!seen.insert(withoutQuery).second) {
            continue;  // the same picture or stream under another query
        }
        auto reply = get(client, service.port(), path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
}

TEST(StandInWorld, TopicsHaveTheirNamesAndTheirFollowsAreKept)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    // Gives the topic page's name together with whether the page says it is followed; a failed
    // request parses as an empty body, and text then gives "".
    const auto topicPage = [&](const std::string& id) {
        auto reply = client.request("GET", "/m/v2_topic.json?stpid=" + id + "&token=T&page=1&per=20");
        Json json = parse(reply ? reply->body : "");
        const cJSON* follows = cJSON_GetObjectItemCaseSensitive(json.get(), "isfollow");
        return std::make_pair(text(json.get(), "topic"), cJSON_IsTrue(follows) != 0);
    };
    // The ids of the followed topics in the order the list gives them, so the expectations below
    // check order as well as membership.
    const auto followed = [&] {
        auto reply = client.request("GET", "/m/follow-topic.json?token=T&page=1&per=20");
        Json json = parse(reply ? reply->body : "");
        std::vector<std::string> ids;
        for (const cJSON* topic = cJSON_GetObjectItemCaseSensitive(json.get(), "result")->child; topic; topic = topic->next) {
            ids.push_back(text(topic, "stpid"));
        }
        return ids;
    };
    // Every topic any list hands out has its own name; the followed ones say so on their pages.
    struct Case {
        const char* id;
        const char* name;
        bool follows;
    };
    // The first three are among the followed topics and the last two are not; all five must still
    // come back with their own names.
    const Case cases[] = {{"t4001", "#西湖#", true}, {"t403", "#旅行#", true}, {"t404", "#春节#", true},
                          {"t4106", "#毕业季#", false}, {"t4125", "#家乡#", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(topicPage(c.id), std::make_pair(std::string(c.name), c.follows)) << c.id;
    }
    EXPECT_EQ(followed(), (std::vector<std::string>{"t4001", "t402", "t403", "t404", "t405", "t406"}));

    // Following t4106 and dropping t403 must show both on the topics' pages and in the list, where
    // t4106 is expected last.
    ASSERT_TRUE(client.request("POST", "/m/follow-topic.json", "stpid=t4106&token=T", form));
    // "_method=delete" in the form turns the same POST into an unfollow.
    ASSERT_TRUE(client.request("POST", "/m/follow-topic.json", "stpid=t403&token=T&_method=delete", form));
    EXPECT_EQ(topicPage("t4106").second, true);
    EXPECT_EQ(topicPage("t403").second, false);
    EXPECT_EQ(followed(), (std::vector<std::string>{"t4001", "t402", "t404", "t405", "t406", "t4106"}));
    // A post without a session changes nothing.
    ASSERT_TRUE(client.request("POST", "/m/follow-topic.json", "stpid=t4001&_method=delete", form));
    EXPECT_EQ(topicPage("t4001").second, true);
}

TEST(StandInWorld, FollowingAPersonShowsOnTheirPage)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    const auto relation = [&](const char* suid) {
        auto reply = client.request("GET", std::string("/m/v2_user.json?suid=") + suid + "&token=T&page=1&per=20");
        Json json = parse(reply ? reply->body : "");
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(json.get(), "relation");
        return value ? value->valueint : -1;
    };
    // The relation values these expectations use: 4 for the account itself, 0 for none, 1 once it
    // follows the person, 2 when the person follows it.
    EXPECT_EQ(relation("1001"), 4);  // the account itself
    EXPECT_EQ(relation("1003"), 0);
    ASSERT_TRUE(client.request("POST", "/m/follow.json", "suid=1003&token=T", form));
    EXPECT_EQ(relation("1003"), 1);
    EXPECT_EQ(relation("1004"), 2);  // 林小雨 follows the account
    ASSERT_TRUE(client.request("POST", "/m/follow.json", "suid=1003&token=T&_method=delete", form));
    EXPECT_EQ(relation("1003"), 0);
    // A refused post (no session) changes nothing.
    ASSERT_TRUE(client.request("POST", "/m/follow.json", "suid=1004", form));
    EXPECT_EQ(relation("1004"), 2);
}

// Declared here because the tests below use it before its definition further down.
Json getJson(TestHttpClient& client, const std::string& target);

TEST(StandInWorld, RemindersComeFromWhatHappenedAndClearWhenRead)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const auto remind = [&] {
        auto reply = client.request("GET", "/m/v2_remind.json?token=T");
        return parse(reply ? reply->body : "");
    };
    // The first start: a follower, nothing else.
    Json first = remind();
    const cJSON* fans = cJSON_GetObjectItemCaseSensitive(first.get(), "fans");
    ASSERT_TRUE(fans);
    // One fan is pending, and it is 1002; the missing "sys" member means no system message is
    // pending yet.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(fans, "cnt")->valueint, 1);
    EXPECT_EQ(text(cJSON_GetObjectItemCaseSensitive(fans, "fan"), "suid"), "1002");
    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(first.get(), "sys"));
    // Asking again does not read it.
    EXPECT_TRUE(cJSON_GetObjectItemCaseSensitive(remind().get(), "fans"));
    // Looking at the fans does.
    ASSERT_TRUE(client.request("GET", "/m/relation/fans.json?suid=1001&token=T&page=1&per=20"));
    // Reading the fans list, and not the reminder itself, is what clears the fan reminder.
    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(remind().get(), "fans"));

    // A video just published has no comment and nothing to remind of.
    publish(client, "sc9002");
    // A fresh publish adds no system reminder, and its record counts no comment.
    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(remind().get(), "sys"));
    Json fresh = getJson(client, "/m/v2_channel.json?scid=sc9002&token=T");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(
                  cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(fresh.get(), "result"), "comment"),
                  "total")
                  ->valueint,
              0);
    // A while later the friend comments on it: the reminder leads to it, and its record holds the comment.
    const long long later = service.published().published().front().publishedAt + kFriendCommentDelayMs;
    // From here on the world reads its time from this function, which always returns that same
    // moment.
    service.world().setClock([later] { return later; });
    Json after = remind();
    const cJSON* sys = cJSON_GetObjectItemCaseSensitive(after.get(), "sys");
    ASSERT_TRUE(sys);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(sys, "cnt")->valueint, 1);
    // The reminder points at a video ("chan") and names the published scid as its data.
    EXPECT_EQ(text(sys, "action"), "chan");
    EXPECT_EQ(text(sys, "data"), "sc9002");
    auto own = client.request("GET", "/m/v2_user.json?suid=1001&token=T&page=1&per=20");
    ASSERT_TRUE(own);
    Json page = parse(own->body);
    // The own page's first item must be the newest video, the one just published.
    const cJSON* newest = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(page.get(), "result"), 0), "channel");
    EXPECT_EQ(text(newest, "scid"), "sc9002");
    const cJSON* comments = cJSON_GetObjectItemCaseSensitive(newest, "comment");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(comments, "total")->valueint, 1);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(comments, "result")), 1);
    // Its cover is the picture's own size.
    const cJSON* ext = cJSON_GetObjectItemCaseSensitive(newest, "ext");
    // The cover's stated size is expected to be 480 x 360 here, the size of the picture the
    // service gives a video published from the two-byte upload above.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(ext, "w")->valueint, 480);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(ext, "h")->valueint, 360);

    // The video the reminder leads to is the published one, with the friend's comment.
    auto videoPage = client.request("GET", "/m/v2_channel.json?scid=sc9002&token=T");
    ASSERT_TRUE(videoPage);
    Json record = parse(videoPage->body);
    const cJSON* result = cJSON_GetObjectItemCaseSensitive(record.get(), "result");
    EXPECT_EQ(text(cJSON_GetObjectItemCaseSensitive(result, "ext"), "t"), "Walk");
    const cJSON* friendComment = cJSON_GetArrayItem(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(result, "comment"), "result"), 0);
    // The first comment on the record is the friend's, with the text and author the service's
    // constants give it.
    EXPECT_EQ(text(friendComment, "content"), kPublishedVideoComment);
    EXPECT_EQ(text(cJSON_GetObjectItemCaseSensitive(friendComment, "fromUser"), "suid"), kReminderFriendSuid);

    // The message box begins with it, and counts it.
    auto messages = client.request("GET", "/m/sysmsg.json?token=T&page=1&per=20");
    ASSERT_TRUE(messages);
    Json box = parse(messages->body);
    const cJSON* message = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(box.get(), "result"), 0);
    EXPECT_EQ(text(message, "action"), "chan");
    EXPECT_EQ(text(message, "data"), "sc9002");
    EXPECT_EQ(text(cJSON_GetObjectItemCaseSensitive(message, "user"), "suid"), kReminderFriendSuid);
    // The box counts the seeded messages plus the friend's new one.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(box.get(), "total")->valueint, int(kMessageCount) + 1);
    // The test expects 21 items on this page though per is 20: the new message on top of a full
    // page.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(box.get(), "result")), 21);

    // Reading the messages reads it; it does not come back.
    ASSERT_TRUE(client.request("GET", "/m/sysmsg.json?token=T&page=0&per=20"));
    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(remind().get(), "sys"));
    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(remind().get(), "fans"));
}

// The reply of a GET as JSON (null when there is none).
Json getJson(TestHttpClient& client, const std::string& target)
{
    auto reply = client.request("GET", target);
    // A failed request parses as an empty body, which gives a null Json.
    return parse(reply ? reply->body : "");
}

const cJSON* member(const cJSON* item, const char* name)
{
    return cJSON_GetObjectItemCaseSensitive(item, name);
}

// The feed item of a video on the home feed's pages.
const cJSON* feedItem(const Json& page, const std::string& scid)
{
    // Scans the page's "result" in order and returns the first item whose channel carries this
    // scid, or nullptr when this page does not hold the video.
    for (const cJSON* item = member(page.get(), "result")->child; item != nullptr; item = item->next) {
        if (text(member(item, "channel"), "scid") == scid) {
            return item;
        }
    }
    return nullptr;
}

TEST(StandInWorld, MarksNoticeSwitchesAndThePhoneNumberAreKept)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    // sc3003 is 老周's video on the home feed's first page.
    const auto marks = [&] {
        Json feed = getJson(client, "/m/v2_feed.json?token=T&page=1&per=20");
        const cJSON* item = feedItem(feed, "sc3003");
        // The record's first mark and the feed item's first mark each count only when the account,
        // 1001, made it; otherwise that slot reads 0.
        Json record = getJson(client, "/m/v2_channel.json?scid=sc3003&scmtid=&token=T&fillType=255");
        const cJSON* first = cJSON_GetArrayItem(member(member(member(record.get(), "result"), "mark"), "result"), 0);
        const cJSON* inFeed = cJSON_GetArrayItem(member(member(member(item, "channel"), "mark"), "result"), 0);
        // The tuple is (the feed item's selfmark, the account's mark in the feed item, the
        // account's mark on the video's own record); all three must agree after each change.
        return std::make_tuple(member(item, "selfmark")->valueint,
                               text(member(inFeed, "user"), "suid") == "1001" ? member(inFeed, "mark")->valueint : 0,
                               text(member(first, "user"), "suid") == "1001" ? member(first, "mark")->valueint : 0);
    };
    EXPECT_EQ(marks(), std::make_tuple(0, 0, 0));
    ASSERT_TRUE(client.request("POST", "/m/mark.json", "scid=sc3003&icon=3&token=T", form));
    // After one mark with icon 3, all three places show 3.
    EXPECT_EQ(marks(), std::make_tuple(3, 3, 3));
    // A new mark replaces the last; a refused one (no session, no such emotion) changes nothing.
    ASSERT_TRUE(client.request("POST", "/m/mark.json", "scid=sc3003&icon=5&token=T", form));
    // No token here, so this mark is refused.
    ASSERT_TRUE(client.request("POST", "/m/mark.json", "scid=sc3003&icon=2", form));
    // icon 9 is refused, so the mark set just before, 5, is the one that stays.
    ASSERT_TRUE(client.request("POST", "/m/mark.json", "scid=sc3003&icon=9&token=T", form));
    EXPECT_EQ(marks(), std::make_tuple(5, 5, 5));

    const auto switches = [&] {
        // The switches are read as the text under result.data."1", a comma-separated list of five
        // 0/1 flags.
        return text(member(member(getJson(client, "/m/user-settings.json?token=T").get(), "result"), "data"), "1");
    };
    EXPECT_EQ(switches(), "1,1,0,1,1");
    // The value is "0,1,1,0,1" with its commas encoded as %2C; flag=1 names the same slot read
    // back above.
    ASSERT_TRUE(client.request("POST", "/m/user-settings.json", "flag=1&value=0%2C1%2C1%2C0%2C1&token=T", form));
    EXPECT_EQ(switches(), "0,1,1,0,1");
    // Without a token this change is refused and the switches keep the values set before.
    ASSERT_TRUE(client.request("POST", "/m/user-settings.json", "flag=1&value=1%2C1%2C1%2C1%2C1", form));
    EXPECT_EQ(switches(), "0,1,1,0,1");

    const auto phones = [&] {
        // The profile and the sign-in reply must both carry the phone number, so a change has to
        // reach both.
        Json profile = getJson(client, "/m/user-info.json?suid=1001&token=T&7");
        Json login = getJson(client, "/m/login.json?user=xiaoming&pwd=0123456789abcdef0123456789abcdef&type=md5");
        return std::make_pair(text(profile.get(), "phone"), text(login.get(), "phone"));
    };
    EXPECT_EQ(phones(), std::make_pair(std::string("13800138000"), std::string("13800138000")));
    ASSERT_TRUE(client.request("POST", "/m/modify-info.json", "phone=13800138055&token=T", form));
    EXPECT_EQ(phones(), std::make_pair(std::string("13800138055"), std::string("13800138055")));
    // A number the service refuses is not kept.
    ASSERT_TRUE(client.request("POST", "/m/modify-info.json", "phone=13900000000&token=T", form));
    EXPECT_EQ(phones().first, "13800138055");
}

TEST(StandInWorld, FollowsShowInTheFollowAndFansListsAndLeaveThePeopleOneMayKnow)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    // Reads the suids of a list, from each item or from its member named key; it also checks that
    // "total" equals the number of items, which holds only while per is large enough to fit the
    // whole list on one page.
    const auto suids = [&](const std::string& target, const char* key = nullptr) {
        Json reply = getJson(client, target);
        std::vector<std::string> out;
        for (const cJSON* item = member(reply.get(), "result")->child; item != nullptr; item = item->next) {
            // With no key the item itself names the person; with "user" the suid sits one level
            // down.
            out.push_back(text(key ? member(item, key) : item, "suid"));
        }
        EXPECT_EQ(int(out.size()), member(reply.get(), "total")->valueint) << target;
        return out;
    };
    const auto contains = [](const std::vector<std::string>& list, const std::string& suid) {
        return std::find(list.begin(), list.end(), suid) != list.end();
    };
    // The (follow, fans) counts from a person's page header, which must move together with the
    // lists.
    const auto headerCounts = [&](const std::string& suid) {
        Json page = getJson(client, "/m/v2_user.json?suid=" + suid + "&token=T&page=1&per=20");
        const cJSON* counts = member(member(page.get(), "header"), "eventCnt");
        return std::make_pair(member(counts, "follow")->valueint, member(counts, "fans")->valueint);
    };
    const std::string followList = "/m/relation/follow.json?suid=1001&token=T&page=1&per=50";
    const std::string fansOf1003 = "/m/relation/fans.json?suid=1003&token=T&page=1&per=50";
    const std::string suggestions = "/m/find-friend.json?token=T&page=1&per=100";

    const std::vector<std::string> first = suids(followList);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(headerCounts("1001").first, 9);
    // Kept so that following 1003 can be checked as exactly one more fan, whatever the seeded
    // count was.
    const int fansOf1003Before = headerCounts("1003").second;
    EXPECT_FALSE(contains(suids(fansOf1003), "1001"));
    // The people one may know: never the account, nobody it follows.
    const std::vector<std::string> known = suids(suggestions, "user");
    ASSERT_FALSE(known.empty());
    EXPECT_FALSE(contains(known, "1001"));
    for (const std::string& followed : first) {
        EXPECT_FALSE(contains(known, followed)) << followed;
    }
    // Nor anyone of the same name as the account or someone followed (阿芳 is followed).
    Json suggested = getJson(client, suggestions);
    for (const cJSON* item = member(suggested.get(), "result")->child; item; item = item->next) {
        // Relation values use 1 for "the account follows them" (see the expectation in
        // checkOneStateEverywhere), so an even value means nobody suggested is already followed.
        EXPECT_EQ(member(item, "relation")->valueint % 2, 0) << text(member(item, "user"), "suid");
        EXPECT_NE(text(member(item, "user"), "nick"), "小明");
        EXPECT_NE(text(member(item, "user"), "nick"), "阿芳");
    }

    // Following someone from the feeds and someone one may know; stopping to follow one of the list.
    const std::string stranger = known.at(1);
    // Follows 1003 and the stranger, and stops following 2003, which must be one of the nine
    // followed.
    for (const std::string& body : std::vector<std::string>{"suid=1003&token=T", "suid=" + stranger + "&token=T", "suid=2003&token=T&_method=delete"}) {
        ASSERT_TRUE(client.request("POST", "/m/follow.json", body, form)) << body;
    }
    const std::vector<std::string> after = suids(followList);
    // Nine followed, plus two, minus one, gives ten.
    EXPECT_EQ(after.size(), 10u);
    EXPECT_TRUE(contains(after, "1003"));
    EXPECT_TRUE(contains(after, stranger));
    EXPECT_FALSE(contains(after, "2003"));
    EXPECT_EQ(headerCounts("1001").first, 10);
    // The newest fan comes first in the fans list.
    EXPECT_EQ(suids(fansOf1003).front(), "1001");
    EXPECT_EQ(headerCounts("1003").second, fansOf1003Before + 1);
    const std::vector<std::string> knownAfter = suids(suggestions, "user");
    EXPECT_FALSE(contains(knownAfter, stranger));
    // The stranger is now followed, so the suggestions lose exactly that one person.
    EXPECT_EQ(knownAfter.size(), known.size() - 1);
    // The followed stranger is named in the follow list as one may know them.
    Json list = getJson(client, followList);
    // The last item of the follow list is the person followed most recently.
    const cJSON* last = cJSON_GetArrayItem(member(list.get(), "result"), cJSON_GetArraySize(member(list.get(), "result")) - 1);
    EXPECT_EQ(text(last, "suid"), stranger);
    // An odd type means the account follows them, the same bit as relation 1.
    EXPECT_EQ(member(last, "type")->valueint % 2, 1);
    // The stranger keeps the nick the suggestions gave, not a generic one beginning 用户.
    EXPECT_FALSE(text(last, "nick").starts_with("用户"));

    // Unfollowing takes it all back.
    ASSERT_TRUE(client.request("POST", "/m/follow.json", "suid=1003&token=T&_method=delete", form));
    EXPECT_FALSE(contains(suids(followList), "1003"));
    EXPECT_FALSE(contains(suids(fansOf1003), "1001"));
    EXPECT_EQ(headerCounts("1003").second, fansOf1003Before);
}

TEST(StandInWorld, CommentsOnSomeoneElsesVideoAreKeptOnItsPagesAndInTheFeed)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    // sc3006 is 苏苏's video on the home feed, none of the video page's fixtures.
    Json before = getJson(client, "/m/v2_channel.json?scid=sc3006&scmtid=&token=T&fillType=255");
    const cJSON* video = member(before.get(), "result");
    EXPECT_EQ(text(video, "scid"), "sc3006");
    EXPECT_EQ(text(member(member(video, "ext"), "owner"), "suid"), "1006");
    Json feed = getJson(client, "/m/v2_feed.json?token=T&page=1&per=20");
    EXPECT_EQ(text(member(video, "ext"), "t"), text(member(member(feedItem(feed, "sc3006"), "channel"), "ext"), "t"));
    // The comment count before posting, taken from the record's paged comments.
    const int comments = member(member(video, "pagedcmt"), "total")->valueint;

    ASSERT_TRUE(client.request("POST", "/m/comment.json", "scid=sc3006&token=T&content=%E5%A5%BD%E7%9C%8B", form));
    // Its page, its comment pages and the feed show it, counted.
    Json record = getJson(client, "/m/v2_channel.json?scid=sc3006&scmtid=&token=T&fillType=255");
    const cJSON* paged = member(member(record.get(), "result"), "pagedcmt");
    EXPECT_EQ(member(paged, "total")->valueint, comments + 1);
    // The new comment comes last: with three earlier comments it is at index 3 and the total is 4.
    const cJSON* newest = cJSON_GetArrayItem(member(paged, "result"), comments);
    EXPECT_EQ(text(newest, "content"), "好看");
    EXPECT_EQ(text(member(newest, "fromUser"), "suid"), "1001");
    // The record's own "comment" summary counts it too, not only the paged list.
    EXPECT_EQ(member(member(member(record.get(), "result"), "comment"), "total")->valueint, comments + 1);
    Json page = getJson(client, "/m/v2_comment.json?scid=sc3006&page=1&per=20");
    EXPECT_EQ(member(page.get(), "total")->valueint, comments + 1);
    EXPECT_EQ(text(cJSON_GetArrayItem(member(page.get(), "result"), comments), "content"), "好看");
    Json feedAfter = getJson(client, "/m/v2_feed.json?token=T&page=1&per=20");
    const cJSON* inFeed = member(member(feedItem(feedAfter, "sc3006"), "channel"), "comment");
    // The feed item's comment summary is expected to hold two comments, the new one second.
    EXPECT_EQ(member(inFeed, "total")->valueint, 2);
    EXPECT_EQ(text(cJSON_GetArrayItem(member(inFeed, "result"), 1), "content"), "好看");
    // Another video keeps its own.
    Json other = getJson(client, "/m/v2_comment.json?scid=sc3004&page=1&per=20");
    // The other video's comments must not include the new text.
    for (const cJSON* item = member(other.get(), "result")->child; item != nullptr; item = item->next) {
        EXPECT_NE(text(item, "content"), "好看");
    }
}

TEST(StandInWorld, APublishedVideoStreamsTheUploadedMovieWithItsFirstPictureAsCover)
{
    TemporaryFolder folder("standin-published");
    const std::string path = folder / "walk.mp4";
    std::string error;
    // Nearly seven seconds: not the length of the fixtures' stream.
    ASSERT_TRUE(writeTestMovie(path, {.width = 240, .height = 320, .frames = 200, .withSound = false}, &error)) << error;
    const ProbedMovie probed = probeMovie(path);
    ASSERT_TRUE(probed.error.empty()) << probed.error;
    char length[8];
    // The duration rounded to whole seconds in the record's "00:ss" form: 6.6 seconds gives
    // int(7.1) = 7 and "00:07".
    std::snprintf(length, sizeof length, "00:%02d", int(probed.duration + 0.5));
    // The uploaded movie must differ in length from the fixture stream, or the record could show
    // the right length without ever reading this movie.
    ASSERT_STRNE(length, kStreamLengthNice);
    std::ifstream in(path, std::ios::binary);
    const std::string movie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(movie.size(), 1000u);

    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    ASSERT_TRUE(client.request("POST", kModifyChannelPath, "token=T&scid=sc9101&title=Walk", form));
    // The blocks come out of order, as two connections send them.
    const std::size_t block = 4096;
    std::vector<std::size_t> offsets;
    // Cuts the movie into 4096-byte blocks: a 10000-byte movie gives offsets 0, 4096 and 8192, and
    // the last block is 1808 bytes.
    for (std::size_t at = 0; at < movie.size(); at += block) {
        offsets.push_back(at);
    }
    // Sent last block first, so the service has to place each block at its offset o instead of
    // appending in arrival order.
    std::reverse(offsets.begin(), offsets.end());
    for (const std::size_t at : offsets) {
        const std::string part = movie.substr(at, block);
        auto reply = client.request("POST", std::string(kUploadPath) + "?t=sc9101&o=" + std::to_string(at) +
                                                "&l=" + std::to_string(part.size()) + "&m=up&p=MOV", part);
        ASSERT_TRUE(reply && reply->status == 200);
    }
    ASSERT_TRUE(client.request("GET", std::string(kUploadEndPath) + "?t=sc9101.MOV&scid=sc9101"));

    // Its stream is the movie uploaded.
    auto stream = get(client, service.port(), "/stream/sc9101.mp4");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 200);
    // The stream must be the uploaded bytes exactly, which shows the blocks were put back in
    // order.
    EXPECT_TRUE(stream->body == movie) << stream->body.size() << " bytes, uploaded " << movie.size();

    // Its records (the own page, its page) show its first picture at the picture's size, and its length.
    auto own = get(client, service.port(), "/m/v2_user.json?suid=1001&token=T&page=1&per=20");
    ASSERT_TRUE(own);
    Json page = parse(own->body);
    const cJSON* channel = member(cJSON_GetArrayItem(member(page.get(), "result"), 0), "channel");
    auto record = get(client, service.port(), "/m/v2_channel.json?scid=sc9101&scmtid=&token=T&fillType=255");
    ASSERT_TRUE(record);
    Json videoPage = parse(record->body);
    // The same checks run on the own page's newest item and on the video's page.
    for (const cJSON* video : {channel, static_cast<const cJSON*>(member(videoPage.get(), "result"))}) {
        EXPECT_EQ(text(video, "scid"), "sc9101");
        EXPECT_EQ(member(member(video, "ext"), "w")->valueint, 240);
        EXPECT_EQ(member(member(video, "ext"), "h")->valueint, 320);
        EXPECT_EQ(text(member(video, "ext"), "lengthNice"), length);
        // The cover address is composed as base + m, as collectAddresses does.
        const std::string cover = text(member(video, "pic"), "base") + text(member(video, "pic"), "m");
        const std::string prefix = "http://" + service.hostPort();
        ASSERT_TRUE(cover.starts_with(prefix)) << cover;
        auto picture = get(client, service.port(), cover.substr(prefix.size()));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->status, 200);
        // A PNG of 240 x 320.
        const std::string& png = picture->body;
        ASSERT_GE(png.size(), 24u);
        // A PNG file starts with one byte and then the letters "PNG", so bytes 1 to 3 are checked.
        EXPECT_EQ(png.substr(1, 3), "PNG");
        // Reads a big-endian 32-bit number from four bytes; casting to uint8_t first keeps bytes
        // of 0x80 and above from sign-extending.
        const auto word = [&png](std::size_t at) {
            return (unsigned(std::uint8_t(png[at])) << 24) | (unsigned(std::uint8_t(png[at + 1])) << 16) |
                   (unsigned(std::uint8_t(png[at + 2])) << 8) | unsigned(std::uint8_t(png[at + 3]));
        };
        // In a PNG the IHDR chunk comes first, and its width and height sit at byte offsets 16 and
        // 20.
        EXPECT_EQ(word(16), 240u);
        EXPECT_EQ(word(20), 320u);
    }
}

}  // namespace

// The avatar and cover a person uploads are theirs from then on: the upload's answer names an address
// that serves exactly the uploaded bytes, and the profile read and the next sign-in name it too.
TEST(StandInWorld, AnUploadedAvatarAndCoverAreServedAndNamedFromThenOn)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const auto pictures = [&] {
        // The profile's icon and cover and the sign-in reply's icon, so an upload must show in
        // both replies.
        Json profile = getJson(client, "/m/user-info.json?suid=1001&token=T&7");
        Json login = getJson(client, "/m/login.json?user=xiaoming&pwd=0123456789abcdef0123456789abcdef&type=md5");
        return std::make_tuple(text(profile.get(), "icon"), text(profile.get(), "cover"), text(login.get(), "icon"));
    };
    const auto [seededIcon, seededCover, seededLoginIcon] = pictures();
    // The seeded avatar address names the account, which shows the read works before any upload.
    ASSERT_NE(seededIcon.find("avatar-1001"), std::string::npos);
    const auto upload = [&](const std::string& path, const std::string& part, const std::string& bytes, bool signedIn) {
        const std::string boundary = "----boundary7";
        std::string body;
        if (signedIn) {
            // The token is sent as its own form part before the file; without it the upload is
            // made with no session.
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nT\r\n";
        }
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part + "\"; filename=\"p.jpg\"\r\n" +
                "Content-Type: image/jpeg\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        auto reply = client.request("POST", path, body, {"Content-Type: multipart/form-data; boundary=" + boundary});
        return parse(reply ? reply->body : "");
    };
    // Without a session nothing changes.
    upload("/m/upload-icon.json", "icon", "not kept", false);
    EXPECT_EQ(pictures(), std::make_tuple(seededIcon, seededCover, seededLoginIcon));

    static constexpr char kIcon[] = "\xff\xd8\xff\xe0 an avatar\0with a zero";
    // sizeof counts the literal's closing NUL, so subtracting one keeps every byte up to it, the
    // embedded zero included; the served file must hold the bytes after that zero too.
    const std::string iconBytes(kIcon, sizeof kIcon - 1);
    Json icon = upload("/m/upload-icon.json", "icon", iconBytes, true);
    Json cover = upload("/m/upload-cover.json", "cover", "a cover", true);
    const std::string iconUrl = text(icon.get(), "newIcon");
    const std::string coverUrl = text(cover.get(), "newCover");
    ASSERT_FALSE(iconUrl.empty());
    ASSERT_FALSE(coverUrl.empty());
    EXPECT_NE(iconUrl, seededIcon);
    for (const auto& [url, bytes] : {std::pair{iconUrl, iconBytes}, std::pair{coverUrl, std::string("a cover")}}) {
        // Requests the path from "/img/" on, since the upload's answer gives a full address.
        const std::string path = url.substr(url.find("/img/"));
        auto served = client.request("GET", path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->status, 200) << path;
        EXPECT_EQ(served->body, bytes) << path;
    }
    // The sign-in reply now names the new icon as well.
    EXPECT_EQ(pictures(), std::make_tuple(iconUrl, coverUrl, iconUrl));
    // The person's own page and the home feed's header show them too, and so do the records the person
    // wrote (their marks, comments and videos name them with their avatar).
    for (const char* read : {"/m/v2_user.json?suid=1001&token=T&page=1&per=20", "/m/v2_feed.json?token=T&page=1&per=20"}) {
        SCOPED_TRACE(read);
        Json page = getJson(client, read);
        const cJSON* header = member(page.get(), "header");
        EXPECT_EQ(text(header, "icon"), iconUrl);
        EXPECT_EQ(text(member(header, "ext"), "cover"), coverUrl);
    }
    Json feed = getJson(client, "/m/v2_feed.json?token=T&page=1&per=20");
    const cJSON* own = feedItem(feed, "sc3001");
    ASSERT_NE(own, nullptr);
    // The account's own seeded video names its owner with the new avatar.
    const cJSON* owner = member(member(member(own, "channel"), "ext"), "owner");
    ASSERT_EQ(text(owner, "suid"), "1001");
    EXPECT_EQ(text(owner, "icon"), iconUrl);
    // Nobody else's picture changes.
    Json other = getJson(client, "/m/v2_user.json?suid=1002&token=T&page=1&per=20");
    // Another person's header must not show an uploaded picture.
    EXPECT_EQ(text(member(other.get(), "header"), "icon").find("uploaded-"), std::string::npos);
}

TEST(StandInWorld, EveryoneAListNamesHasTheirOwnPageUnderThatName)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    const auto pageNick = [&](const std::string& suid) {
        Json page = getJson(client, "/m/v2_user.json?suid=" + suid + "&token=T&page=1&per=20");
        return text(member(page.get(), "header"), "nick");
    };
    std::vector<std::pair<std::string, std::string>> named;  // suid, the nick the list gave
    // The visitors of sc3001 sit under "owner", each with a nested user.
    Json visitors = getJson(client, "/m/v2_location.json?token=T&scid=sc3001&location=");
    for (const cJSON* item = member(visitors.get(), "owner")->child; item != nullptr; item = item->next) {
        named.emplace_back(text(member(item, "user"), "suid"), text(member(item, "user"), "nick"));
    }
    Json follows = getJson(client, "/m/relation/follow.json?suid=1001&token=T&page=1&per=20");
    for (const cJSON* item = member(follows.get(), "result")->child; item != nullptr; item = item->next) {
        // Follow list items may be the person themselves or hold them under "user".
        const cJSON* user = member(item, "user") ? member(item, "user") : item;
        named.emplace_back(text(user, "suid"), text(user, "nick"));
    }
    // At least eight names, so the check covers more than one or two people.
    ASSERT_GE(named.size(), 8u);
    for (const auto& [suid, nick] : named) {
        ASSERT_FALSE(nick.empty()) << suid;
        // Each named person's own page must show the nick the list gave.
        EXPECT_EQ(pageNick(suid), nick) << suid;
    }
    // The square's people are ids only; each still has a page with a name of its own.
    Json square = getJson(client, "/m/category-custom.json?token=T");
    const cJSON* people = member(member(square.get(), "result"), "user");
    ASSERT_NE(people, nullptr);
    for (const cJSON* item = people->child; item != nullptr; item = item->next) {
        // The square names people only by suid, in "data"; each still needs a page with a nick.
        const std::string nick = pageNick(text(item, "data"));
        EXPECT_FALSE(nick.empty()) << text(item, "data");
        // Not the generic nick 新用户.
        EXPECT_NE(nick, "新用户") << text(item, "data");
    }
}

TEST(StandInWorld, AVideosLengthIsTheLengthOfItsStream)
{
    const ProbedMovie movie = probeMovie(streamMovieFile());
    ASSERT_TRUE(movie.error.empty()) << movie.error;
    char expected[8];
    std::snprintf(expected, sizeof expected, "00:%02d", int(movie.duration + 0.5));
    // The fixture stream's rounded length must be the constant the records use.
    ASSERT_STREQ(kStreamLengthNice, expected);

    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    std::vector<std::string> lengths;
    Json feed = getJson(client, "/m/v2_feed.json?token=T&page=1&per=20");
    for (const cJSON* item = member(feed.get(), "result")->child; item != nullptr; item = item->next) {
        // Feed items without a channel are skipped.
        if (const cJSON* channel = member(item, "channel")) {
            lengths.push_back(text(member(channel, "ext"), "lengthNice"));
        }
    }
    for (const char* scid : {"sc3001", "sc3002"}) {
        Json page = getJson(client, std::string("/m/v2_channel.json?scid=") + scid + "&token=T");
        lengths.push_back(text(member(member(page.get(), "result"), "ext"), "lengthNice"));
    }
    ASSERT_GE(lengths.size(), 5u);
    for (const std::string& length : lengths) {
        // Every record must show the fixture stream's length.
        EXPECT_EQ(length, expected);
    }
}

// Every object a reply holds with both members, as (idKey's text, valueKey's text).
static void collectPairs(const cJSON* item, const char* idKey, const char* valueKey,
                         std::vector<std::pair<std::string, std::string>>& out)
{
    // An object counts only when both members are non-empty strings.
    if (cJSON_IsObject(item) && !text(item, idKey).empty() && !text(item, valueKey).empty()) {
        out.emplace_back(text(item, idKey), text(item, valueKey));
    }
    // Searches objects and arrays all the way down, so pairs nested in records, lists and headers
    // are all found.
    if (cJSON_IsObject(item) || cJSON_IsArray(item)) {
        for (const cJSON* element = item->child; element != nullptr; element = element->next) {
            collectPairs(element, idKey, valueKey, out);
        }
    }
}

// Every object a reply holds that names a person and a picture: "suid" with "icon", or the square's
// "data" with "pic".
static void collectPictures(const cJSON* item, std::vector<std::pair<std::string, std::string>>& out)
{
    // The square's cards give a person's suid in "data" and their picture in "pic", so both shapes
    // are read.
    collectPairs(item, "suid", "icon", out);
    collectPairs(item, "data", "pic", out);
}

TEST(StandInWorld, APersonHasOnePictureInEveryListAndIsNeverAmongTheirOwnFollowsOrFans)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    std::vector<std::pair<std::string, std::string>> pictures;
    for (const char* read : {"/m/v2_feed.json?token=T&page=1&per=20", "/m/v2_plaza.json?token=T&page=1&per=20",
                             "/m/v2_user.json?suid=1002&token=T&page=1&per=20",
                             "/m/v2_channel.json?scid=sc3001&token=T&fillType=255",
                             "/m/v2_channel.json?scid=sc3002&token=T&fillType=255",
                             "/m/v2_channel.json?scid=sc3040&token=T&fillType=255",
                             "/m/relation/follow.json?suid=1001&token=T&page=1&per=50",
                             "/m/relation/fans.json?suid=1001&token=T&page=1&per=50",
                             "/m/relation/follow.json?suid=1003&token=T&page=1&per=50",
                             "/m/relation/fans.json?suid=1003&token=T&page=1&per=50",
                             "/m/v2_location.json?token=T&scid=sc3001&location=", "/m/category-custom.json?token=T",
                             "/m/find-friend.json?token=T&page=1&per=100", "/m/sysmsg.json?token=T&page=1&per=20"}) {
        Json reply = getJson(client, read);
        ASSERT_TRUE(reply) << read;
        collectPictures(reply.get(), pictures);
    }
    std::map<std::string, std::set<std::string>> bySuid;
    for (const auto& [suid, icon] : pictures) {
        bySuid[suid].insert(icon);
    }
    // At least twenty distinct people, so the check covers a wide sample.
    ASSERT_GE(bySuid.size(), 20u);
    size_t seenTwice = 0;
    for (const auto& [suid, icons] : bySuid) {
        // One person, one picture address across every reply read.
        EXPECT_EQ(icons.size(), 1u) << suid << ": " << testing::PrintToString(icons);
        // Counts people who appear in more than one pair, which is what makes the one-picture
        // check compare replies with each other.
        seenTwice += std::count_if(pictures.begin(), pictures.end(), [&](const auto& p) { return p.first == suid; }) > 1;
    }
    EXPECT_GE(seenTwice, 10u);  // the check compares lists, not only one list with itself

    // Nobody follows themselves or is their own fan, whoever's lists are read.
    for (const char* list : {"follow", "fans"}) {
        // Reads the account's follow and fans lists, then each listed person's own lists.
        Json people = getJson(client, std::string("/m/relation/") + list + ".json?suid=1001&token=T&page=1&per=50");
        const cJSON* result = member(people.get(), "result");
        ASSERT_GT(cJSON_GetArraySize(result), 0);
        for (const cJSON* item = result->child; item != nullptr; item = item->next) {
            const std::string suid = text(item, "suid");
            for (const char* theirs : {"follow", "fans"}) {
                Json own = getJson(client, std::string("/m/relation/") + theirs + ".json?suid=" + suid +
                                               "&token=T&page=1&per=50");
                const cJSON* ownResult = member(own.get(), "result");
                for (const cJSON* other = ownResult->child; other != nullptr; other = other->next) {
                    // Nobody is in their own follow or fans list.
                    EXPECT_NE(text(other, "suid"), suid) << "in the " << theirs << " list of " << suid;
                }
                // Each list's total must equal the items returned, so per=50 must fit the whole
                // list.
                EXPECT_EQ(member(own.get(), "total")->valueint, cJSON_GetArraySize(ownResult)) << theirs << " of " << suid;
            }
        }
    }
}

// A person tapped in one list opens a page under the name that list showed: one suid, one name, in
// the recommended people, the follow and fans lists, the people one may know and on their pages.
TEST(StandInWorld, APersonHasOneNameInEveryListAndOnTheirPage)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    std::map<std::string, std::set<std::string>> names;
    std::set<std::string> listed;
    for (const char* read : {"/m/people.json?page=1&per=20", "/m/relation/follow.json?suid=1001&token=T&page=1&per=50",
                             "/m/relation/fans.json?suid=1001&token=T&page=1&per=50",
                             "/m/find-friend.json?token=T&page=1&per=100",
                             "/m/v2_weibofriends.json?token=T&othertype=1&page=1&per=20"}) {
        Json reply = getJson(client, read);
        ASSERT_TRUE(reply) << read;
        std::vector<std::pair<std::string, std::string>> found;
        // The suid and nick pairs found anywhere in the reply.
        collectPairs(reply.get(), "suid", "nick", found);
        ASSERT_FALSE(found.empty()) << read;
        for (const auto& [suid, nick] : found) {
            names[suid].insert(nick);
            listed.insert(suid);
        }
    }
    for (const std::string& suid : listed) {
        Json page = getJson(client, "/m/v2_user.json?suid=" + suid + "&token=T&page=1&per=1");
        ASSERT_TRUE(page) << suid;
        // Adds the page's header nick to the same set, so a page that disagrees with a list gives
        // the set two names.
        names[suid].insert(text(member(page.get(), "header"), "nick"));
    }
    // Forty people or more are checked.
    ASSERT_GE(listed.size(), 40u);
    for (const auto& [suid, nicks] : names) {
        // One nick per person, across every list and their page.
        EXPECT_EQ(nicks.size(), 1u) << suid << ": " << testing::PrintToString(nicks);
    }
}

}  // namespace standin

namespace standin {
namespace {

// What every reply said of each person, topic, video and comment, attribute by attribute: one state
// means one value per attribute, whichever reply gave it.
struct Facts {
    // For each id, attribute name to the set of values seen; more than one value in a set means
    // two replies contradict each other.
    std::map<std::string, std::map<std::string, std::set<std::string>>> people, topics, videos, comments;
    // Nick to the suids that carry it, so a nick given to two people shows up.
    std::map<std::string, std::set<std::string>> suidsOfNick;
    // The marks the messages tell of: (scid, suid, mark).
    std::vector<std::tuple<std::string, std::string, std::string>> messageMarks;
};

std::string number(const cJSON* item)
{
    // valueint is an int and cannot hold a millisecond time, so the number is read through
    // valuedouble and printed as a whole number; a missing or non-number member gives "".
    return cJSON_IsNumber(item) ? std::to_string(static_cast<long long>(item->valuedouble)) : "";
}

void note(std::map<std::string, std::set<std::string>>& attributes, const char* name, const std::string& value)
{
    // Empty values are skipped, so a reply that leaves an attribute out adds no second value.
    if (!value.empty()) {
        attributes[name].insert(value);
    }
}

void collectFacts(const cJSON* item, Facts& facts)
{
    if (cJSON_IsObject(item)) {
        const std::string suid = text(item, "suid");
        if (!suid.empty() && !text(item, "nick").empty()) {
            note(facts.people[suid], "nick", text(item, "nick"));
            note(facts.people[suid], "icon", text(item, "icon"));
            // List items give the relation in "type"; it is recorded as "relation" so it can be
            // compared with the pages' values.
            note(facts.people[suid], "relation", number(member(item, "type")));
            facts.suidsOfNick[text(item, "nick")].insert(suid);
        }
        // A list item naming a person beside their relation (people one may know, search, microblog).
        if (const cJSON* user = member(item, "user"); cJSON_IsObject(user) && cJSON_IsNumber(member(item, "relation"))) {
            note(facts.people[text(user, "suid")], "relation", number(member(item, "relation")));
        }
        const cJSON* ext = member(item, "ext");
        const std::string scid = text(item, "scid");
        if (!scid.empty() && cJSON_IsObject(ext)) {
            auto& video = facts.videos[scid];
            note(video, "title", text(ext, "t"));
            note(video, "owner", text(member(ext, "owner"), "suid"));
            note(video, "finishTime", number(member(ext, "finishTime")));
            note(video, "place", text(ext, "locationText"));
            // Size is recorded as "wxh", such as "480x360".
            note(video, "size", number(member(ext, "w")) + "x" + number(member(ext, "h")));
            note(video, "picture", text(member(item, "pic"), "m"));
            note(video, "comments", number(member(member(item, "comment"), "total")));
            note(video, "viewers", number(member(member(item, "visit"), "total")));
            // Each mark on the record is noted under "mark by " + the marker's suid, which the
            // message-mark check later looks up.
            for (const cJSON* mark = member(member(item, "mark"), "result") ? member(member(item, "mark"), "result")->child
                                                                            : nullptr;
                 mark != nullptr; mark = mark->next) {
                note(video, ("mark by " + text(member(mark, "user"), "suid")).c_str(), number(member(mark, "mark")));
            }
        }
        // A message about a video with a positive numeric mark: the video's record must show that
        // mark by that person.
        if (text(item, "action") == "chan" && cJSON_IsNumber(member(item, "mark")) && member(item, "mark")->valueint > 0 &&
            !text(item, "data").empty()) {
            facts.messageMarks.emplace_back(text(item, "data"), text(member(item, "user"), "suid"),
                                            number(member(item, "mark")));
        }
        // The square's cards: a video or a topic by id, with its picture.
        const std::string data = text(item, "data");
        // Square cards name videos by an id starting "sc"; only the last path segment of "pic" is
        // kept.
        if (data.starts_with("sc") && !text(item, "pic").empty()) {
            const std::string pic = text(item, "pic");
            note(facts.videos[data], "picture", pic.substr(pic.rfind('/') + 1));
        }
        // Square cards whose id starts "t4" are topics, with the name in "title".
        if (data.starts_with("t4") && !text(item, "title").empty()) {
            note(facts.topics[data], "name", text(item, "title"));
        }
        if (!text(item, "stpid").empty() && !text(item, "topic").empty()) {
            note(facts.topics[text(item, "stpid")], "name", text(item, "topic"));
        }
        // Comments carry their id in "scmtid" or else in "id".
        const std::string commentId = !text(item, "scmtid").empty() ? text(item, "scmtid") : text(item, "id");
        if (!commentId.empty() && !text(item, "content").empty()) {
            note(facts.comments[commentId], "content", text(item, "content"));
            note(facts.comments[commentId], "from", text(member(item, "fromUser"), "suid"));
            note(facts.comments[commentId], "createTime", number(member(item, "createTime")));
        }
    }
    if (cJSON_IsObject(item) || cJSON_IsArray(item)) {
        for (const cJSON* element = item->child; element != nullptr; element = element->next) {
            collectFacts(element, facts);
        }
    }
}

// The suids of a list reply's items.
std::vector<std::string> listed(const Json& reply)
{
    std::vector<std::string> out;
    const cJSON* result = member(reply.get(), "result");
    // A reply without "result" gives an empty list instead of failing.
    for (const cJSON* item = result != nullptr ? result->child : nullptr; item != nullptr; item = item->next) {
        // Items either hold the person under "user" or are the person.
        out.push_back(text(member(item, "user") ? member(item, "user") : item, "suid"));
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& suid)
{
    return std::find(list.begin(), list.end(), suid) != list.end();
}

// Reads every list and page that names a person, topic or video, and checks that each has one state:
// one name and picture per person (and no name for two people), one relation per person that the
// account's own lists agree with, counts on their pages that are their lists', one name and follow
// state per topic (and no topic under two ids), one title, owner, date, picture, size and count of
// comments per video, one text and date per comment. Returns what was read.
Facts checkOneStateEverywhere(TestHttpClient& client, const std::vector<std::string>& published)
{
    Facts facts;
    const auto read = [&](const std::string& target) {
        Json reply = getJson(client, target);
        EXPECT_TRUE(reply) << target;
        // A missing status reads as 0 so the failure names the target.
        EXPECT_EQ(member(reply.get(), "status") ? member(reply.get(), "status")->valueint : 0, 200) << target;
        collectFacts(reply.get(), facts);
        return reply;
    };
    // Read first because reading the fans lists below clears the fan reminder.
    Json remind = read("/m/v2_remind.json?token=T");
    std::vector<std::string> reads = {
        "/m/v2_plaza.json?page=1&per=20", "/m/v2_recent.json?token=T&page=1&per=20",
        "/m/category-custom.json?token=T", "/m/sysmsg.json?token=T&page=1&per=20",
        "/m/people.json?page=1&per=100", "/m/find-friend.json?token=T&page=1&per=100",
        "/m/v2_weibofriends.json?token=T&othertype=1&page=1&per=30",
        "/m/search-user.json?token=T&keyword=%E9%98%BF&page=1&per=50",
        "/m/v2_location.json?token=T&scid=sc3001&location=", "/m/all-topic.json?page=1&per=20",
        "/m/all-topic.json?page=2&per=20"};
    // Feed and own-page pages are read to the end, counting the videos published during the test.
    for (int page = 1; (page - 1) * 20 < kFeedTotal + int(published.size()); ++page) {
        reads.push_back("/m/v2_feed.json?token=T&page=" + std::to_string(page) + "&per=20");
        reads.push_back("/m/v2_user.json?suid=1001&token=T&page=" + std::to_string(page) + "&per=20");
    }
    // Fixed videos on top of the published ones, each read on its record and its comment page.
    std::vector<std::string> scids = {"sc3001", "sc3002", "sc3003", "sc3004", "sc3009", "sc3019", "sc3040"};
    scids.insert(scids.end(), published.begin(), published.end());
    for (const std::string& scid : scids) {
        reads.push_back("/m/v2_channel.json?scid=" + scid + "&scmtid=&token=T&fillType=255");
        reads.push_back("/m/v2_comment.json?scid=" + scid + "&page=1&per=20");
    }
    for (const std::string& target : reads) {
        read(target);
    }
    // Everyone's lists and pages: the account, its friend, a feed person, people of the other lists.
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> lists;
    for (const char* suid : {"1001", "1002", "1003", "1004", "2001", "2002", "3800", "3001", "5001"}) {
        // per=500 so one page holds a whole list and its total can be compared with the header.
        Json follows = read(std::string("/m/relation/follow.json?suid=") + suid + "&token=T&page=1&per=500");
        Json fans = read(std::string("/m/relation/fans.json?suid=") + suid + "&token=T&page=1&per=500");
        lists[suid] = {listed(follows), listed(fans)};
        Json page = read(std::string("/m/v2_user.json?suid=") + suid + "&token=T&page=1&per=20");
        const cJSON* counts = member(member(page.get(), "header"), "eventCnt");
        EXPECT_EQ(member(counts, "follow")->valueint, member(follows.get(), "total")->valueint) << suid;
        EXPECT_EQ(member(counts, "fans")->valueint, member(fans.get(), "total")->valueint) << suid;
        // The page's event count must equal its own item total.
        EXPECT_EQ(member(counts, "event")->valueint, member(page.get(), "total")->valueint) << suid;
    }
    // Whom a person follows has them among their fans, and the other way round.
    for (const auto& [suid, both] : lists) {
        for (const auto& [other, theirs] : lists) {
            // For each pair among the nine people read, A follows B exactly when A is in B's fans.
            EXPECT_EQ(contains(both.first, other), contains(theirs.second, suid)) << suid << " follows " << other;
        }
    }
    // The fan the reminder tells of is among the fans.
    if (const cJSON* fans = member(remind.get(), "fans")) {
        EXPECT_TRUE(contains(lists["1001"].second, text(member(fans, "fan"), "suid")));
    }
    // Each person's page gives the relation every list gives them, and the account's lists agree.
    const auto& [accountFollows, accountFans] = lists["1001"];
    for (auto& [suid, attributes] : facts.people) {
        // The person's own page adds its nick, icon and relation to the values the lists gave.
        Json page = getJson(client, "/m/v2_user.json?suid=" + suid + "&token=T&page=1&per=1");
        const cJSON* header = member(page.get(), "header");
        note(attributes, "nick", text(header, "nick"));
        note(attributes, "icon", text(header, "icon"));
        note(attributes, "relation", number(member(page.get(), "relation")));
        // 4 for the account; otherwise 1 if the account follows them, plus 2 if they are among its
        // fans. Both give 1 | 2 = 3, and neither gives 0.
        const int expected = suid == kAccountSuid ? 4 : (contains(accountFollows, suid) ? 1 : 0) | (contains(accountFans, suid) ? 2 : 0);
        // The set must be exactly that one value, so every list, the page and the account's own
        // lists agree.
        EXPECT_EQ(attributes["relation"], std::set<std::string>{std::to_string(expected)}) << suid;
    }
    for (const auto& [kind, table] : {std::pair{"person", &facts.people}, std::pair{"topic", &facts.topics},
                                      std::pair{"video", &facts.videos}, std::pair{"comment", &facts.comments}}) {
        for (const auto& [id, attributes] : *table) {
            for (const auto& [name, values] : attributes) {
                // Every attribute of every person, topic, video and comment must have exactly one
                // value.
                EXPECT_EQ(values.size(), 1u) << kind << " " << id << " " << name << ": " << testing::PrintToString(values);
            }
        }
    }
    // A mark a message tells of is on the video's record.
    EXPECT_FALSE(facts.messageMarks.empty());
    // Copied because read() adds to facts.messageMarks, and looping over a vector that grows would
    // invalidate the loop.
    const auto messageMarks = facts.messageMarks;
    for (const auto& [scid, suid, mark] : messageMarks) {
        // Reread each marked video's record so its "mark by" entries are collected before the
        // check.
        read("/m/v2_channel.json?scid=" + scid + "&scmtid=&token=T&fillType=255");
    }
    for (const auto& [scid, suid, mark] : messageMarks) {
        EXPECT_EQ(facts.videos[scid]["mark by " + suid], std::set<std::string>{mark}) << scid << " by " << suid;
    }
    for (const auto& [nick, suids] : facts.suidsOfNick) {
        EXPECT_EQ(suids.size(), 1u) << nick << ": " << testing::PrintToString(suids);
        // A nick ending in a digit is taken to be a filler name.
        EXPECT_FALSE(nick.empty() || std::isdigit(static_cast<unsigned char>(nick.back()))) << nick << " is a filler name";
    }
    // Each topic under one id, its page saying whether it is followed as the followed list does.
    std::map<std::string, std::set<std::string>> idsOfTopic;
    // The followed topics, against which each topic page's isfollow is checked.
    Json followed = getJson(client, "/m/follow-topic.json?token=T&page=1&per=20");
    std::set<std::string> followedIds;
    for (const cJSON* item = member(followed.get(), "result")->child; item != nullptr; item = item->next) {
        followedIds.insert(text(item, "stpid"));
    }
    for (auto& [id, attributes] : facts.topics) {
        Json page = getJson(client, "/m/v2_topic.json?stpid=" + id + "&token=T&page=1&per=1");
        note(attributes, "name", text(page.get(), "topic"));
        EXPECT_EQ(cJSON_IsTrue(member(page.get(), "isfollow")) != 0, followedIds.count(id) != 0) << id;
        // Every topic entry holds a name, since entries are only created beside a non-empty one,
        // so begin() is a real value.
        idsOfTopic[*attributes["name"].begin()].insert(id);
    }
    for (const auto& [name, ids] : idsOfTopic) {
        // No topic name under two ids.
        EXPECT_EQ(ids.size(), 1u) << name << ": " << testing::PrintToString(ids);
    }
    // The home feed's banner opens the followed #西湖#.
    Json home = getJson(client, "/m/v2_feed.json?token=T&page=1&per=1");
    const std::string banner = text(member(home.get(), "pos"), "data");
    // The banner's data must be the one id of #西湖#, and a followed one.
    EXPECT_EQ(idsOfTopic["#西湖#"], std::set<std::string>{banner});
    EXPECT_EQ(followedIds.count(banner), 1u);
    // Nobody is recommended to themselves.
    EXPECT_FALSE(contains(listed(getJson(client, "/m/people.json?page=1&per=100")), kAccountSuid));
    return facts;
}

std::string only(const Facts& facts, const std::map<std::string, std::map<std::string, std::set<std::string>>> Facts::*table,
                 const std::string& id, const char* attribute)
{
    // table is a pointer to one of Facts's four maps, picked by the caller.
    const auto found = (facts.*table).find(id);
    if (found == (facts.*table).end() || found->second.count(attribute) == 0) {
        return "";
    }
    const std::set<std::string>& values = found->second.at(attribute);
    // One value comes back as it is; two give "(2 values)", so a failing EXPECT shows the
    // contradiction.
    return values.size() == 1 ? *values.begin() : "(" + std::to_string(values.size()) + " values)";
}

TEST(StandInWorld, EveryListAndPageGivesOneStatePerPersonTopicAndVideoAndActingChangesItEverywhere)
{
    StandInService service({.lifetime = 60s});
    TestHttpClient client(service.port());
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    // The seeded world, before anything is done.
    const Facts before = checkOneStateEverywhere(client, {});
    // 阿芳 is one person: followed, following the account, with her own counts.
    EXPECT_EQ(only(before, &Facts::people, "1002", "nick"), "阿芳");
    // Relation 3: the account follows 1002 and 1002 follows the account.
    EXPECT_EQ(only(before, &Facts::people, "1002", "relation"), "3");
    EXPECT_EQ(only(before, &Facts::people, "1003", "relation"), "0");
    const auto counts = [&](const std::string& suid) {
        Json page = getJson(client, "/m/v2_user.json?suid=" + suid + "&token=T&page=1&per=1");
        const cJSON* eventCnt = member(member(page.get(), "header"), "eventCnt");
        return std::make_tuple(member(eventCnt, "follow")->valueint, member(eventCnt, "fans")->valueint,
                               member(eventCnt, "event")->valueint);
    };
    const auto mine = counts("1001");
    const auto hers = counts("1002");
    // The account's counts and 1002's must differ, so the pages do not all show one set of counts.
    EXPECT_NE(mine, hers);
    // Every seeded date is before now, and a video's comments come after it.
    EXPECT_LT(std::stoll(only(before, &Facts::videos, "sc3002", "finishTime")),
              std::stoll(only(before, &Facts::comments, "c3002-1", "createTime")));

    // The person acts: follows 老周, stops following 阿芳, comments under 老周's video, publishes.
    ASSERT_TRUE(client.request("POST", "/m/follow.json", "suid=1003&token=T", form));
    ASSERT_TRUE(client.request("POST", "/m/follow.json", "suid=1002&token=T&_method=delete", form));
    ASSERT_TRUE(client.request("POST", "/m/comment.json", "scid=sc3003&token=T&content=%E5%A5%BD%E7%9C%8B", form));
    // Publishing comes after the other actions; checkOneStateEverywhere then reads sc9201 too.
    publish(client, "sc9201");
    const Facts after = checkOneStateEverywhere(client, {"sc9201"});
    EXPECT_EQ(only(after, &Facts::people, "1003", "relation"), "1");
    // Now 1002 only follows the account: relation 2.
    EXPECT_EQ(only(after, &Facts::people, "1002", "relation"), "2");
    // 1002 loses the account as a fan.
    EXPECT_EQ(std::get<1>(counts("1002")), std::get<1>(hers) - 1);
    EXPECT_EQ(std::get<2>(counts("1001")), std::get<2>(mine) + 1);  // 分享 counts the new video
    EXPECT_EQ(std::stoi(only(after, &Facts::videos, "sc3003", "comments")),
              std::stoi(only(before, &Facts::videos, "sc3003", "comments")) + 1);
    // The new video is the account's, dated when its upload ended, without any comment yet.
    const long long publishedAt = service.published().published().front().publishedAt;
    EXPECT_EQ(only(after, &Facts::videos, "sc9201", "owner"), kAccountSuid);
    EXPECT_EQ(only(after, &Facts::videos, "sc9201", "finishTime"), std::to_string(publishedAt));
    EXPECT_EQ(only(after, &Facts::videos, "sc9201", "comments"), "0");

    // A while later 阿芳 comments on it, and every road shows it, dated when she did.
    service.world().setClock([publishedAt] { return publishedAt + kFriendCommentDelayMs; });
    const Facts commented = checkOneStateEverywhere(client, {"sc9201"});
    EXPECT_EQ(only(commented, &Facts::videos, "sc9201", "comments"), "1");
    // The friend's comment has the id "c-friend-" + scid and is dated at the new clock time.
    EXPECT_EQ(only(commented, &Facts::comments, "c-friend-sc9201", "from"), kReminderFriendSuid);
    EXPECT_EQ(only(commented, &Facts::comments, "c-friend-sc9201", "createTime"),
              std::to_string(publishedAt + kFriendCommentDelayMs));
}

}  // namespace
}  // namespace standin
