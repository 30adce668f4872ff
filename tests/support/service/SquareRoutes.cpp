/*
 * Serves the square page, the followed-topics list and a place's visitor list, all from fixed
 * seeds: the world's topic table, the feed videos sc3001 to sc3005, and avatars named after suids.
 * Each reply is JSON text built by concatenation, with jsonQuoted for names and imageUrl for
 * pictures on the requesting host. The square needs no session; the other two routes require one.
 */
#include "service/SquareRoutes.h"
#include "service/ServiceReplies.h"

#include "service/FeedRoutes.h"
#include "service/ImageRoutes.h"
#include "service/ProfileRoutes.h"
#include "service/World.h"

#include <string>
#include <vector>

namespace standin {

namespace {
namespace SquareRoutes_cpp {

const char* const kStills[] = {"video-3001", "video-3002"};

// A place's visitor: the person first, then the people of the feeds ("1001" to "1004"), named and
// pictured as their own pages and the feeds show them.
std::string visitor(const std::string& host, std::size_t n)
{
    // n=0 gives "1001" and n=3 gives "1004".
    const std::string suid = std::to_string(1001 + n);
    return R"({"suid":")" + suid + R"(","nick":)" + jsonQuoted(personNick(suid)) + R"(,"icon":")" +
           imageUrl(host, avatarName(suid)) + R"("})";
}

Response square(const Request& request)
{
    const std::string host = hostOf(request);
    std::vector<std::string> people;
    for (std::size_t n = 0; n < kSquarePeopleCount; ++n) {
        // Suids run from "2001" upward, one per kSquarePeopleCount, each pictured by that suid's
        // avatar.
        people.push_back(R"({"pic":")" + imageUrl(host, avatarName(std::to_string(2001 + n))) + R"(","data":")" + std::to_string(2001 + n) +
                         R"("})");
    }
    std::vector<std::string> topics;
    std::vector<std::string> videos;
    // The world's topics under their one id; the videos with the picture their records show.
    for (std::size_t n = 0; n < 5; ++n) {
        // Reads the first five topics of World::topics() and pairs topic n with feed video
        // "sc300<n+1>".
        const Topic& topic = World::topics()[n];
        // #西湖# shows the sunset the home feed's banner shows for it.
        const std::string pic = topic.id == "t4001" ? "ad-banner" : kStills[n % 2];
        topics.push_back(R"({"pic":")" + imageUrl(host, pic) + R"(","data":)" + jsonQuoted(topic.id) +
                         R"(,"title":)" + jsonQuoted(topic.name) + "}");
        const std::string scid = "sc300" + std::to_string(n + 1);
        FeedVideo video;
        // Takes the still from what feedVideoOf fills in. The scid text "sc300" plus n+1 only
        // names sc3001 to sc3009, so the loop bound must stay below 10.
        feedVideoOf(scid, &video);
        videos.push_back(R"({"pic":")" + imageUrl(host, video.still) + R"(","data":")" + scid + R"("})");
    }
    return jsonReply(R"({"status":200,"msg":"","result":{"user":)" + jsonList(people) + R"(,"topic":)" + jsonList(topics) +
                R"(,"chan":)" + jsonList(videos) + "}}");
}

Response followedTopics(const Request& request)
{
    if (request.method == "POST") {
        // A POST, such as a follow or unfollow, only checks the form's session and changes
        // nothing.
        return hasSession(findParam(request.formParams(), "token")) ? jsonReply(R"({"status":200,"msg":"操作成功"})")
                                                                     : needLogin();
    }
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    std::vector<std::string> topics;
    // Only page 1 has items. Any other page is empty while total still claims kFollowedTopicCount.
    if (request.param("page").value_or("1") == "1") {
        for (std::size_t n = 0; n < kFollowedTopicCount; ++n) {
            const Topic& topic = World::topics()[n];
            topics.push_back(R"({"stpid":)" + jsonQuoted(topic.id) + R"(,"topic":)" + jsonQuoted(topic.name) +
                             R"(,"isnew":)" + (n % 3 == 0 ? "true" : "false") + "}");
        }
    }
    return jsonReply(R"({"status":200,"msg":"","result":)" + jsonList(topics) + R"(,"total":)" +
                std::to_string(kFollowedTopicCount) + "}");
}

Response visitors(const Request& request)
{
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    const std::string host = hostOf(request);
    std::vector<std::string> owners;
    for (std::size_t n = 0; n < 4; ++n) {
        // Counts fall from 4 for "1001" to 1 for "1004".
        owners.push_back(R"({"user":)" + visitor(host, n) + R"(,"count":)" + std::to_string(4 - n) + "}");
    }
    return jsonReply(R"({"status":200,"msg":"","title":")" + std::string(kPlaceTitle) + R"(","owner":)" + jsonList(owners) +
                "}");
}

} // namespace SquareRoutes_cpp
} // namespace

void installSquareRoutes(HttpServer& server)
{
    using namespace SquareRoutes_cpp;
    server.route("/m/category-custom.json", square);
    server.route("/m/follow-topic.json", followedTopics);
    server.route("/m/v2_location.json", visitors);
}

} // namespace standin
