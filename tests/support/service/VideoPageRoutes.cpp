/*
 * Builds every video record, comment page and comment reply from one VideoState. videoState
 * derives it from a published video first, otherwise from a feed video (scid "sc3001" and up) plus
 * its fixture row. record assembles the channel JSON from that state, the comments posted to the
 * World and the account's mark. commentPage numbers fixture comments from 1 and follows them with
 * posted ones. Channel and comment reads call deliverFriendComments first, so a friend comment
 * that is due is already stored.
 */
#include "service/VideoPageRoutes.h"
#include "service/ServiceReplies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "service/ApiRoutes.h"
#include "service/FeedRoutes.h"
#include "service/ImageRoutes.h"
#include "service/MessageRoutes.h"
#include "service/MovieRoutes.h"
#include "service/ProfileRoutes.h"
#include "service/StreamRoutes.h"
#include "service/WorldRoutes.h"

namespace standin {

namespace {
namespace VideoPageRoutes_cpp {

const VideoFixture kVideos[] = {
    {"sc3001", "西湖边的傍晚", "video-3001", 640, 480, "1001", 3, 5, "杭州西湖"},
    {"sc3002", "钱塘江边的夜景", "video-3002", 640, 360, "1002", 20, 13, "杭州钱塘江"},
    {"sc3019", "第一次做红烧肉", "video-3001", 480, 360, "1003", 19, 2, ""},
    {"sc3040", "小区里的樱花开了", "video-3002", 640, 360, "1004", 0, 40, "杭州植物园"},
    {"sc3009", "", "video-3001", 0, 0, "1002", 1, 0, ""},
};

struct Person {
    const char* suid;
    const char* nick;
};

const Person kPeople[] = {{"1001", "小明"}, {"1002", "阿芳"}, {"1003", "老周"}, {"1004", "林小雨"}};

const char* const kComments[] = {
    "拍得真好，西湖的晚霞！", "这个角度绝了", "求背景音乐的名字", "看饿了……", "下次带上我",
    "这是用什么手机拍的？", "太美了，收藏了", "好想去啊", "画面好稳", "周末一起去吧",
};


const VideoFixture* fixtureOf(const std::string& scid)
{
    // Linear search over kVideos; gives nullptr for a scid without a row.
    for (const VideoFixture& video : kVideos) {
        if (scid == video.scid) {
            return &video;
        }
    }
    return nullptr;
}

// A person as every record names them; the account with the avatar it uploaded, once it did.
std::string personJson(const std::string& host, const std::string& suid, const World* world = nullptr)
{
    // Only kAccountSuid can take an uploaded avatar, and only when a world is given.
    std::string icon = world != nullptr && suid == kAccountSuid ? world->uploadedPicture(avatarName(suid)) : "";
    if (icon.empty()) {
        icon = imageUrl(host, avatarName(suid));
    }
    return R"({"suid":)" + jsonQuoted(suid) + R"(,"nick":)" + jsonQuoted(personNick(suid)) + R"(,"icon":)" +
           jsonQuoted(icon) + "}";
}

// A person by place: the four with pictures of their own, then the people "2004".. who borrow them.
std::string person(const std::string& host, int index, const World* world = nullptr)
{
    // Example: index 2 gives "1003", and index 5 gives "2005".
    return personJson(host, index < 4 ? std::string(kPeople[index].suid) : std::to_string(2000 + index), world);
}

// One video as every reply tells it: what it shows, whose it is, when it was finished, how many
// comments and viewers it has and who is in it.
struct VideoState {
    std::string scid, title, still, owner, place, location, lengthNice;
    int width = 0, height = 0, comments = 0, viewers = 0;
    long long finishTime = 0;
    std::vector<std::string> with;
};

int feedIndexOf(const std::string& scid)
{
    // Requires "sc" followed by digits only, at least six characters in all.
    if (scid.size() < 6 || !scid.starts_with("sc") || scid.find_first_not_of("0123456789", 2) != std::string::npos) {
        return -1;
    }
    // Example: "sc3009" gives 8, and "sc2999" gives -2 and is refused. The round-trip comparison
    // refuses leading zeros: "sc03001" also reads 3001 but is not "sc3001".
    const int index = std::atoi(scid.c_str() + 2) - 3001;
    return index >= 0 && "sc" + std::to_string(3001 + index) == scid ? index : -1;
}

std::vector<std::string> splitSuids(const std::string& joined)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < joined.size()) {
        const std::size_t comma = joined.find(',', from);
        // "1003,,1004," gives ["1003","1004"]: empty pieces are skipped.
        const std::string suid = joined.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!suid.empty()) {
            out.push_back(suid);
        }
        from = comma == std::string::npos ? joined.size() : comma + 1;
    }
    return out;
}

// The state of a video the world knows: one the person published, a fixture, a video of the feeds.
std::optional<VideoState> videoState(const PublishedVideos* published, const std::string& scid)
{
    if (published != nullptr) {
        // published() lists only titled, fully uploaded videos, so a video still uploading falls
        // through to the feed lookup.
        for (const PublishedVideo& video : published->published()) {
            if (video.scid == scid) {
                // Owned by the account, with no fixture comments or viewers. The coordinates are
                // kept only when a place text exists.
                VideoState state{video.scid, video.title, video.cover, kAccountSuid, video.locationText,
                                 video.locationText.empty() ? std::string() : video.location, video.lengthNice,
                                 video.coverWidth, video.coverHeight, 0, 0, video.publishedAt, splitSuids(video.withSuids)};
                return state;
            }
        }
    }
    const int index = feedIndexOf(scid);
    if (index < 0) {
        return std::nullopt;
    }
    const FeedVideo feed = feedVideoAt(index);
    VideoState state{scid, feed.title, feed.still, feed.ownerSuid, feed.place, feed.location, kStreamLengthNice,
                     feed.width, feed.height, 1, 3, feedVideoFinishTime(index), {}};
    if (const VideoFixture* fixture = fixtureOf(scid)) {
        state.comments = fixture->comments;
        state.viewers = fixture->viewers;
        state.lengthNice = fixture->lengthNice;
    }
    // A titled video was made with a friend of its owner's.
    if (!state.title.empty()) {
        // Any owner other than "1003" gets "1003".
        state.with.push_back(state.owner == "1003" ? "1004" : "1003");
    }
    return state;
}

// Comment n (from 1) of a video: authors and texts in turn, seven minutes apart after the video was
// finished, the last one newest.
std::string comment(const std::string& host, const VideoState& video, int n, const World* world)
{
    // Example: n=2 is dated finishTime + 840000 ms. The author is person(n%4), so comment 1 is by
    // "1002" and comment 4 by "1001". Texts repeat every ten.
    const long long created = video.finishTime + static_cast<long long>(n) * 7 * 60 * 1000;
    return R"({"id":)" + jsonQuoted(videoCommentId(video.scid, n)) + R"(,"content":)" +
           jsonQuoted(kComments[(n - 1) % 10]) + R"(,"fromUser":)" + person(host, n % 4, world) +
           R"(,"toUser":)" + personJson(host, video.owner, world) + R"(,"createTime":)" + std::to_string(created) + "}";
}

// A page of the video's comments: the fixture's, then those posted.
std::string commentPage(const std::string& host, const VideoState& video, int page, int per,
                        const std::vector<std::string>& posted, const World* world)
{
    std::string items;
    // A page below 1 acts as page 1. Example with 3 fixture and 2 posted comments at per 2: page 1
    // holds 1 and 2, page 2 holds 3 and the first posted, page 3 holds the second posted.
    const int first = std::max(page - 1, 0) * per + 1;
    const int all = video.comments + int(posted.size());
    for (int n = first; n <= all && n < first + per; ++n) {
        items += (items.empty() ? "" : ",") +
                 (n <= video.comments ? comment(host, video, n, world) : posted[size_t(n - video.comments - 1)]);
    }
    return "[" + items + "]";
}

std::string record(const std::string& host, const VideoState& video, const std::string& scid,
                   const std::vector<std::string>& posted = {}, int ownMark = 0, const World* world = nullptr)
{
    std::string ext = R"({"t":)" + jsonQuoted(video.title);
    // An untitled video has no "t" key. Every part below ends with a comma, so the object can
    // close after "lengthNice".
    if (video.title.empty()) {
        ext = "{";
    } else {
        ext += ",";
    }
    // Size appears only when known, so a 0 by 0 row carries none.
    if (video.width > 0) {
        ext += R"("w":)" + std::to_string(video.width) + R"(,"h":)" + std::to_string(video.height) + ",";
    }
    if (!video.place.empty()) {
        // A place without coordinates gets the fixed pair.
        ext += R"("location":)" + jsonQuoted(video.location.empty() ? "30.25,120.16" : video.location) +
               R"(,"locationText":)" + jsonQuoted(video.place) + ",";
    }
    ext += R"("owner":)" + personJson(host, video.owner, world) + R"(,"finishTime":)" + std::to_string(video.finishTime) +
           R"(,"status":1,"lengthNice":)" + jsonQuoted(video.lengthNice) + "}";

    // The first viewer is the account, with the mark it gave, once it gave one.
    std::string visits;
    for (int index = 0; index < video.viewers; ++index) {
        // Marks cycle 1 to 5 by position; a given own mark replaces the first viewer's.
        const int mark = index == 0 && ownMark > 0 ? ownMark : index % 5 + 1;
        visits += (visits.empty() ? "" : ",") + std::string(R"({"user":)") + person(host, index, world) +
                  R"(,"mark":)" + std::to_string(mark) + "}";
    }
    std::vector<std::string> with;
    for (const std::string& suid : video.with) {
        with.push_back(personJson(host, suid, world));
    }
    // The person's own mark heads the list; the account's videos carry the marks the messages told of,
    // the others 阿芳's.
    std::vector<std::string> marks;
    if (ownMark > 0) {
        marks.push_back(R"({"user":)" + person(host, 0, world) + R"(,"mark":)" + std::to_string(ownMark) + "}");
    }
    // Videos of other owners also carry a mark of 2 from person 1 ("1002").
    if (video.owner != kAccountSuid) {
        marks.push_back(R"({"user":)" + person(host, 1, world) + R"(,"mark":2})");
    }
    for (const auto& [suid, mark] : messageMarksOn(video.scid)) {
        marks.push_back(R"({"user":)" + personJson(host, suid, world) + R"(,"mark":)" + std::to_string(mark) + "}");
    }
    const std::string total = std::to_string(video.comments + int(posted.size()));
    // Both comment previews, the first 2 and the first 20, report the same total: fixture count
    // plus posted count. hcnt is viewers*3+1, so 5 viewers give 16.
    return R"({"type":"channel","scid":)" + jsonQuoted(scid) + "," + videoShareFields(host, scid, video.title) +
           R"(,"ext":)" + ext + R"(,"pic":{"base":)" + jsonQuoted("http://" + host + "/img/") + R"(,"m":)" +
           jsonQuoted(video.still + ".png") + R"(},"stream":{"base":)" + jsonQuoted("http://" + host + "/stream/") +
           R"(,"ios":"mp4"},"mark":{"result":)" + jsonList(marks) + R"(,"total":)" + std::to_string(marks.size()) +
           R"(},"with":{"result":)" + jsonList(with) + R"(,"total":)" + std::to_string(with.size()) + "}," +
           R"("comment":{"result":)" + commentPage(host, video, 1, 2, posted, world) + R"(,"total":)" + total + "}," +
           R"("pagedcmt":{"result":)" + commentPage(host, video, 1, 20, posted, world) + R"(,"total":)" + total + "}," +
           R"("visit":{"result":[)" + visits + R"(],"total":)" + std::to_string(video.viewers) + "}," +
           R"("stat":{"hcnt":)" + std::to_string(video.viewers * 3 + 1) + "}}";
}

// The video a comment id "c<digits>-<n>" belongs to and the comment's number (0 when the video has no
// such comment); the first fixture video for an id of no video.
VideoState videoOfComment(const PublishedVideos* published, const std::string& commentId, int* number)
{
    *number = 0;
    // rfind splits "c3001-2" into scid "sc3001" and n=2. n stays 0 beyond the fixture comments,
    // even though the video is still returned.
    const std::size_t dash = commentId.rfind('-');
    if (commentId.size() > 1 && commentId[0] == 'c' && dash != std::string::npos) {
        if (std::optional<VideoState> video = videoState(published, "sc" + commentId.substr(1, dash - 1))) {
            const int n = std::atoi(commentId.c_str() + dash + 1);
            if (n >= 1 && n <= video->comments) {
                *number = n;
            }
            return *video;
        }
    }
    // Without a published list, videoState always answers for sc3001, whose feed index is 0, so
    // this dereference holds a value.
    return *videoState(nullptr, kVideos[0].scid);
}

// The state of any scid: an unknown one answers the first fixture video under that scid.
VideoState stateOrFirst(const PublishedVideos* published, const std::string& scid, bool* known)
{
    // For an unknown scid, known is false and the record shows the first fixture's state under the
    // asked scid.
    std::optional<VideoState> state = videoState(published, scid);
    *known = state.has_value();
    return state ? *state : *videoState(nullptr, kVideos[0].scid);
}

Response channelReply(const Request& request, World& world, const PublishedVideos* published)
{
    if (!hasSession(request.param("token"))) {
        return jsonReply(R"({"status":403,"msg":"请先登录"})");
    }
    const std::string host = hostOf(request);
    if (published != nullptr) {
        // Delivered before any comments are read, so a friend comment that just fell due shows in
        // this reply.
        deliverFriendComments(world, *published, host);
    }
    const std::string commentId = request.param("scmtid").value_or("");
    if (!commentId.empty()) {
        int number = 0;
        const VideoState video = videoOfComment(published, commentId, &number);
        // A comment id without a fixture number gets a fixed question from person 1, dated ten
        // minutes before the world's now.
        std::string cmt = number > 0 ? comment(host, video, number, &world)
                                     : R"({"id":)" + jsonQuoted(commentId) + R"(,"content":"这是在哪里拍的？","fromUser":)" +
                                           person(host, 1, &world) + R"(,"createTime":)" +
                                           std::to_string(world.nowMs() - 600000) + "}";
        return jsonReply(R"({"status":200,"msg":"","result":)" +
                         record(host, video, video.scid, world.commentsOn(video.scid), world.markOn(video.scid), &world) +
                         R"(,"cmt":)" + cmt + "}");
    }
    const std::string scid = request.param("scid").value_or("");
    bool known = false;
    const VideoState video = stateOrFirst(published, scid, &known);
    // An unknown scid never shows comments posted under it, though its mark is still looked up
    // under the asked scid.
    const std::vector<std::string> mine = known ? world.commentsOn(scid) : std::vector<std::string>{};
    return jsonReply(R"({"status":200,"msg":"","result":)" + record(host, video, scid, mine, world.markOn(scid), &world) +
                     "}");
}

Response commentsReply(const Request& request, World& world, const PublishedVideos* published)
{
    // Unlike the channel read, this route does not check the session.
    const std::string scid = request.param("scid").value_or("");
    if (published != nullptr) {
        deliverFriendComments(world, *published, hostOf(request));
    }
    const std::optional<VideoState> video = videoState(published, scid);
    if (!video) {
        // An unknown scid falls back to the API's fixed comment list.
        return jsonReply(apiListReply(kApiCommentJson, 1));
    }
    const int page = std::atoi(request.param("page").value_or("1").c_str());
    // per is clamped to 1..100. A non-numeric page reads as 0, which commentPage treats as page 1.
    const int per = std::clamp(std::atoi(request.param("per").value_or("20").c_str()), 1, 100);
    const std::vector<std::string> mine = world.commentsOn(scid);
    return jsonReply(R"({"status":200,"msg":"","result":)" +
                     commentPage(hostOf(request), *video, page, per, mine, &world) + R"(,"total":)" +
                     std::to_string(video->comments + int(mine.size())) + "}");
}

Response addComment(const Request& request, World& world)
{
    const Params form = request.formParams();
    if (!hasSession(findParam(form, "token"))) {
        return jsonReply(R"({"status":403,"msg":"请先登录"})");
    }
    if (findParam(form, "_method").value_or("") == "delete") {
        // A delete is answered as done and changes nothing.
        return jsonReply(apiOkReply());
    }
    const std::string content = findParam(form, "content").value_or("");
    if (content.empty()) {
        return jsonReply(R"({"status":400,"msg":"评论内容不可为空"})");
    }
    const std::string scid = findParam(form, "scid").value_or("");
    const std::string host = hostOf(request);
    const long long now = world.nowMs();
    // The author is person 0 ("1001"), and the id and date come from the world's now. The scid is
    // stored as given, without checking that the video exists.
    const std::string made = R"({"id":)" + jsonQuoted("c-new-" + std::to_string(now)) + R"(,"content":)" +
                             jsonQuoted(content) + R"(,"fromUser":)" + person(host, 0, &world) +
                             R"(,"createTime":)" + std::to_string(now) + R"(,"scid":)" + jsonQuoted(scid) + "}";
    world.addComment(scid, made);
    return jsonReply(R"({"status":200,"msg":"评论成功","result":[)" + made + "]}");
}

} // namespace VideoPageRoutes_cpp
} // namespace

const VideoFixture* videoFixtures(std::size_t* count)
{
    *count = std::size(VideoPageRoutes_cpp::kVideos);
    return VideoPageRoutes_cpp::kVideos;
}

std::string videoRecordJson(const std::string& hostPort, const std::string& scid)
{
    bool known = false;
    // Without a world or published list: no posted comments, no mark, seeded avatars only.
    return VideoPageRoutes_cpp::record(hostPort, VideoPageRoutes_cpp::stateOrFirst(nullptr, scid, &known), scid);
}

std::string worldVideoRecord(const std::string& host, const std::string& scid, const World* world,
                             const PublishedVideos* published)
{
    using namespace VideoPageRoutes_cpp;
    bool known = false;
    const VideoState video = stateOrFirst(published, scid, &known);
    const std::vector<std::string> posted = world != nullptr && known ? world->commentsOn(scid) : std::vector<std::string>{};
    return record(host, video, scid, posted, world != nullptr ? world->markOn(scid) : 0, world);
}

std::string worldVideoComment(const std::string& host, const std::string& scid, int n, const World* world,
                              const PublishedVideos* published)
{
    using namespace VideoPageRoutes_cpp;
    const std::optional<VideoState> video = videoState(published, scid);
    // Returns "" for an unknown video or n below 1. Numbers run through the fixture comments
    // first, then the posted ones.
    if (!video || n < 1) {
        return "";
    }
    if (n <= video->comments) {
        return comment(host, *video, n, world);
    }
    const std::vector<std::string> posted = world != nullptr ? world->commentsOn(scid) : std::vector<std::string>{};
    const std::size_t at = std::size_t(n - video->comments - 1);
    return at < posted.size() ? posted[at] : "";
}

void deliverFriendComments(World& world, const PublishedVideos& published, const std::string& host)
{
    using namespace VideoPageRoutes_cpp;
    const long long now = world.nowMs();
    for (const PublishedVideo& video : published.published()) {
        // The createTime is this due time rather than now, so the comment dates from when it fell
        // due.
        const long long at = video.publishedAt + kFriendCommentDelayMs;
        // A video already marked, or one whose marking does not succeed, gets no comment on this
        // call.
        if (now < at || world.friendCommented(video.scid) || !world.setFriendCommented(video.scid, at)) {
            continue;
        }
        world.addComment(video.scid, R"({"id":)" + jsonQuoted("c-friend-" + video.scid) + R"(,"content":)" +
                                         jsonQuoted(kPublishedVideoComment) + R"(,"fromUser":)" +
                                         personJson(host, kReminderFriendSuid, &world) + R"(,"toUser":)" +
                                         personJson(host, kAccountSuid, &world) + R"(,"createTime":)" +
                                         std::to_string(at) + R"(,"scid":)" + jsonQuoted(video.scid) + "}");
    }
}

std::string videoCommentId(const std::string& scid, int n)
{
    // "sc3001" with n=2 gives "c3001-2". A scid of two characters or fewer is used whole.
    return "c" + (scid.size() > 2 ? scid.substr(2) : scid) + "-" + std::to_string(n);
}

void installVideoPageRoutes(HttpServer& server, const PublishedVideos* published, World* world)
{
    using namespace VideoPageRoutes_cpp;
    // New comments are kept: a video's record and pages serve them after its own. Without the service's
    // world they are kept for this server alone.
    std::shared_ptr<World> own = world != nullptr ? nullptr : std::make_shared<World>();
    // Each handler holds a copy of own, so a private world lives as long as the routes. Calls go
    // through kept either way.
    World* kept = world != nullptr ? world : own.get();
    server.route("/m/v2_channel.json", [own, kept, published](const Request& request) {
        return channelReply(request, *kept, published);
    });
    server.route("/m/v2_comment.json", [own, kept, published](const Request& request) {
        return commentsReply(request, *kept, published);
    });
    // A GET of comment.json keeps the API's list; posts are new comments.
    server.route("/m/comment.json", [own, kept](const Request& request) {
        if (request.method == "POST") {
            return addComment(request, *kept);
        }
        return jsonReply(apiListReply(kApiCommentJson, 1));
    });
    // The stream routes serve the feeds' videos; the fixture videos beyond them get the same movie.
    for (const VideoFixture& video : kVideos) {
        const std::string path = std::string("/stream/") + video.scid + ".mp4";
        // Only fixture scids that have no route yet get the movie, so stream routes installed
        // earlier keep theirs.
        if (!server.hasRoute(path)) {
            installMovieRoute(server, path, streamMovieFile());
        }
    }
}

} // namespace standin
