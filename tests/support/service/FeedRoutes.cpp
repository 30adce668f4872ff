#include "service/FeedRoutes.h"
#include "service/ServiceReplies.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "service/ImageRoutes.h"
#include "service/ProfileRoutes.h"
#include "service/StreamRoutes.h"
#include "service/VideoPageRoutes.h"
#include "service/WorldRoutes.h"

namespace standin {

namespace {
namespace FeedRoutes_cpp {

struct Person {
    const char* suid;
    const char* nick;
};

const Person kPeople[] = {
    {"1001", "小明"}, {"1002", "阿芳"}, {"1003", "老周"}, {"1004", "林小雨"}, {"1005", "大熊"}, {"1006", "苏苏"},
};

struct Place {
    const char* location;
    const char* text;
};

const Place kPlaces[] = {
    {"30.25,120.16", "杭州西湖"},   {"31.24,121.49", "上海外滩"}, {"39.92,116.39", "北京故宫"},
    {"22.54,114.06", "深圳湾公园"}, {"30.66,104.07", "成都宽窄巷子"},
};

const char* const kTitles[] = {
    "西湖边的傍晚", "周末去爬山，风景太美了", "第一次做红烧肉", "下雨天的咖啡馆", "我家猫咪又在捣乱",
    "地铁站里的街头艺人", "夜跑十公里打卡", "外婆包的饺子", "海边看日出", "小区里的樱花开了",
    "新买的滑板练起来", "元宵节的灯会",
};


// Where the records' pictures are: the stand-in's own pictures when the host is known, else
// addresses that lead nowhere.
thread_local std::string g_pictureHost;
// What the person did that the records show back (their marks and comments); none without a world.
thread_local World* g_world = nullptr;
thread_local const PublishedVideos* g_published = nullptr;

// The world the replies tell of: the service's, or the world as seeded for a feed without one.
const World& world()
{
    static const World* seeded = new World();
    return g_world != nullptr ? *g_world : *seeded;
}

std::string recordHost()
{
    return g_pictureHost.empty() ? std::string("img.example") : g_pictureHost;
}

std::string picture(const std::string& name, const std::string& elsewhere)
{
    return g_pictureHost.empty() ? elsewhere : imageUrl(g_pictureHost, name);
}

// The picture the person uploaded in place of their seeded one, once they did ("" before, or
// without a world).
std::string uploadedByAccount(const char* suid, const std::string& seeded)
{
    return g_world != nullptr && std::string_view(suid) == kAccountSuid ? g_world->uploadedPicture(seeded)
                                                                        : std::string();
}

std::string avatar(const char* suid)
{
    const std::string own = avatarName(suid);
    // The person's own records show the avatar they uploaded, as their profile does.
    if (std::string uploaded = uploadedByAccount(suid, own); !uploaded.empty()) {
        return uploaded;
    }
    return picture(own, std::string("http://img.example/avatar/") + suid + ".jpg");
}

std::string user(const Person& person)
{
    return std::string(R"({"suid":")") + person.suid + R"(","nick":")" + personNick(person.suid) + R"(","icon":")" +
           avatar(person.suid) + R"("})";
}

// The person's own mark as a feed item tells it.
std::string selfmark(const std::string& scid)
{
    return R"("selfmark":)" + std::to_string(g_world != nullptr ? g_world->markOn(scid) : 0);
}

std::string scidAt(int index)
{
    return "sc" + std::to_string(3001 + index);
}

// The video of item `index` as its own page gives it.
std::string channel(int index)
{
    return worldVideoRecord(recordHost(), scidAt(index), g_world, g_published);
}

std::optional<std::string> param(const Request& request, const char* name)
{
    return request.param(name);
}

bool hasSession(const Request& request)
{
    const std::optional<std::string> token = request.param("token");
    return token && !token->empty() && *token != "(null)";
}

int intParam(const Request& request, const char* name, int fallback)
{
    const std::optional<std::string> value = param(request, name);
    return value && !value->empty() ? std::atoi(value->c_str()) : fallback;
}

const Person* personOf(const std::string& suid)
{
    for (const Person& person : kPeople) {
        if (suid == person.suid) {
            return &person;
        }
    }
    return nullptr;
}

std::string cover(const std::string& suid)
{
    std::string uploaded = uploadedByAccount(suid.c_str(), "cover-1001");
    return !uploaded.empty() ? uploaded : picture("cover-1001", "http://img.example/cover/" + suid + ".jpg");
}

// How many items a person's page lists: the account's begins with the videos it published.
int pageTotal(const std::string& suid)
{
    const int own = suid == kAccountSuid && g_published != nullptr ? int(g_published->published().size()) : 0;
    return own + kFeedTotal;
}

std::string header(const std::string& suid)
{
    // Anyone a list names (the square, a place's visitors, the follow and fans lists) has their page
    // under the name the list gave, and the counts of the lists their page opens.
    const std::string nick = personNick(suid);
    const std::size_t follows = world().followsOf(suid).size();
    const std::size_t fans = world().fansOf(suid).size();
    return std::string(R"("header":{"suid":")") + suid + R"(","nick":")" + nick + R"(","icon":")" +
           avatar(suid.c_str()) + R"(","ext":{"cover":")" + cover(suid) + R"("},"eventCnt":{"follow":)" +
           std::to_string(follows) + R"(,"fans":)" + std::to_string(fans) + R"(,"event":)" +
           std::to_string(pageTotal(suid)) + R"(},"sign":{"result":[],"total":0}})";
}

// One feed path: whether it needs a session and what it adds to a page.
struct Feed {
    const char* path;
    bool needsToken;
    std::string (*extras)(const Request& request, const World* world);
};

std::string homeExtras(const Request&, const World*)
{
    return header("1001") +
           R"(,"relation":4,"pos":{"pic":")" + picture("ad-banner", "http://img.example/ad/spring.jpg") +
           R"(","action":"topic","data":"t4001"})";
}

// The relation of the account to the page's person, as every list gives it: 4 itself; odd while
// followed; 2 or 3 when they follow the account.
std::string userExtras(const Request& request, const World*)
{
    const std::string suid = param(request, "suid").value_or("");
    return header(suid) + R"(,"relation":)" + std::to_string(world().relationTo(suid));
}

std::string topicExtras(const Request& request, const World* world)
{
    const std::string stpid = param(request, "stpid").value_or("");
    const std::string name = World::topicName(stpid);
    const std::string topic = name.empty() ? "#" + stpid + "#" : name;
    return R"("topic":)" + jsonQuoted(topic) + R"(,"isfollow":)" +
           (world != nullptr && world->followsTopic(stpid) ? "true" : "false");
}

std::string nearExtras(const Request&, const World*)
{
    return R"("locationText":"杭州市西湖区")";
}

std::string noExtras(const Request&, const World*)
{
    return "";
}

const Feed kFeeds[] = {
    {"/m/v2_feed.json", true, homeExtras},     {"/m/v2_user.json", true, userExtras},
    {"/m/v2_topic.json", true, topicExtras},   {"/m/v2_near.json", false, nearExtras},
    {"/m/v2_recent.json", true, noExtras},     {"/m/v2_plaza.json", false, noExtras},
};

// A video published through the stand-in, as the account's own channel.
std::string publishedChannel(const PublishedVideo& video)
{
    return std::string(R"({"type":"channel",)") + selfmark(video.scid) + R"(,"channel":)" +
           worldVideoRecord(recordHost(), video.scid, g_world, g_published) + "}";
}

// The account's own page: its published videos, then the fixture items.
std::string ownPageReply(int page, int per, const std::vector<PublishedVideo>& published, const std::string& extras)
{
    const int own = int(published.size());
    const int total = own + kFeedTotal;
    std::string items;
    const int first = std::max(page - 1, 0) * per;
    for (int index = first; index < std::min(first + per, total); ++index) {
        items += (items.empty() ? "" : ",") +
                 (index < own ? publishedChannel(published[std::size_t(index)]) : feedItemJson(index - own));
    }
    return R"({"status":200,"msg":"","result":[)" + items + R"(],"total":)" + std::to_string(total) + "," + extras + "}";
}

} // namespace FeedRoutes_cpp
} // namespace

FeedVideo feedVideoAt(int index)
{
    using namespace FeedRoutes_cpp;
    const std::string scid = scidAt(index);
    std::size_t count = 0;
    const VideoFixture* fixtures = videoFixtures(&count);
    for (std::size_t n = 0; n < count; ++n) {
        if (scid == fixtures[n].scid) {
            const VideoFixture& fixture = fixtures[n];
            std::string location;
            for (const Place& place : kPlaces) {
                if (std::string_view(place.text) == fixture.place) {
                    location = place.location;
                }
            }
            if (location.empty() && fixture.place[0] != '\0') {
                location = "30.25,120.16";
            }
            return FeedVideo{fixture.title, fixture.ownerSuid, fixture.place, fixture.still,
                             fixture.width, fixture.height, location};
        }
    }
    const bool upright = index % 3 == 2;
    return FeedVideo{kTitles[index % 12], kPeople[index % 6].suid, kPlaces[index % 5].text,
                     index % 3 == 1 ? "video-3002" : "video-3001", upright ? 360 : 480, upright ? 480 : 360,
                     kPlaces[index % 5].location};
}

bool feedVideoOf(const std::string& scid, FeedVideo* video)
{
    const int index = scid.size() == 6 && scid.starts_with("sc") ? std::atoi(scid.c_str() + 2) - 3001 : -1;
    if (index < 0 || index >= kFeedTotal || "sc" + std::to_string(3001 + index) != scid) {
        return false;
    }
    *video = feedVideoAt(index);
    return true;
}

long long feedVideoFinishTime(int index)
{
    return World::epochMs() - (3 + static_cast<long long>(index)) * 3600 * 1000;
}

std::string feedPersonNick(const std::string& suid)
{
    const FeedRoutes_cpp::Person* person = FeedRoutes_cpp::personOf(suid);
    return person ? person->nick : "";
}

std::string feedItemJson(int index)
{
    using namespace FeedRoutes_cpp;
    switch (index % 5) {
    case 3: {
        // Someone's comment on the video: its first comment, as its page lists it.
        const std::string comment =
            worldVideoComment(recordHost(), scidAt(index), 1, g_world, g_published);
        return R"({"type":"comment","comment":{"scmtid":)" + jsonQuoted(videoCommentId(scidAt(index), 1)) + "," +
               comment.substr(1, comment.size() - 2) + R"(,"channel":)" + channel(index) + "}}";
    }
    case 4: {
        // Who followed whom among the feeds' people; the account follows nobody the world does not say
        // it follows, so its own line is told the other way round.
        const Person* from = &kPeople[index % 6];
        const Person* to = &kPeople[(index + 3) % 6];
        if (std::string_view(from->suid) == kAccountSuid) {
            std::swap(from, to);
        }
        return std::string(R"({"type":"follow","follow":{"fromUser":)") + user(*from) + R"(,"toUser":)" + user(*to) +
               "}}";
    }
    case 2:
        if (index % 10 == 7) {
            // Someone shared another's video with a line of their own.
            return std::string(R"({"type":"forward",)") + selfmark(scidAt(index)) +
                   R"(,"user":)" + user(kPeople[(index + 4) % 6]) +
                   R"(,"content":"这个一定要看","channel":)" + channel(index) + "}";
        }
        [[fallthrough]];
    default:
        return std::string(R"({"type":"channel",)") + selfmark(scidAt(index)) + R"(,"channel":)" + channel(index) + "}";
    }
}

std::string feedPageReply(int page, int per, int total, const std::string& extraMembers)
{
    std::string items;
    const int first = std::max(page - 1, 0) * per;
    for (int index = first; index < std::min(first + per, total); ++index) {
        if (!items.empty()) {
            items += ",";
        }
        items += feedItemJson(index);
    }
    std::string body = R"({"status":200,"msg":"","result":[)" + items + R"(],"total":)" + std::to_string(total);
    if (!extraMembers.empty()) {
        body += "," + extraMembers;
    }
    return body + "}";
}

std::string avatarName(const std::string& suid)
{
    const long number = std::atol(suid.c_str());
    const long offset = ((number - 1001) % 4 + 4) % 4;
    return "avatar-" + std::to_string(1001 + offset);
}

void installFeedRoutes(HttpServer& server, const PublishedVideos* published, World* world)
{
    using namespace FeedRoutes_cpp;

    for (const Feed& feed : kFeeds) {
        const bool ownPage = published != nullptr && std::string_view(feed.path) == "/m/v2_user.json";
        server.route(feed.path, [&feed, ownPage, published, world](const Request& request) {
            FeedRoutes_cpp::g_pictureHost = request.header("Host").value_or("");
            FeedRoutes_cpp::g_world = world;
            FeedRoutes_cpp::g_published = published;
            if (world != nullptr && published != nullptr) {
                deliverFriendComments(*world, *published, hostOf(request));
            }
            if (feed.needsToken && !hasSession(request)) {
                return jsonReply(R"({"status":403,"msg":"请先登录"})");
            }
            const int page = intParam(request, "page", 1);
            const int per = intParam(request, "per", 20);
            if (ownPage && param(request, "suid").value_or("") == kPeople[0].suid) {
                return jsonReply(ownPageReply(page, per, published->published(), feed.extras(request, world)));
            }
            return jsonReply(feedPageReply(page, per, kFeedTotal, feed.extras(request, world)));
        });
    }
}

} // namespace standin
