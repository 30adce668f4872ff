/*
 * Makes the service's areas agree with one World and one PublishedVideos by adding routes and by
 * wrapping routes that are already installed. A wrapper fetches a path's current handler with
 * handlerOf, routes the path again to a lambda that calls that handler, and then reads, records or
 * rewrites its answer. A path with no handler yet is not wrapped, so the areas' routes must be
 * installed first. Both the remind route and the message box call deliverFriendComments before
 * they read the reminder state, and afterRead wrappers clear that state after a successful read.
 * Uploads add new image and stream routes while a request is being answered.
 */
#include "service/WorldRoutes.h"
#include "service/ServiceReplies.h"

#include "service/ApiRoutes.h"
#include "service/CommitRoutes.h"
#include "service/FeedRoutes.h"
#include "service/ImageRoutes.h"
#include "service/MovieRoutes.h"
#include "service/ProfileRoutes.h"
#include "service/StreamRoutes.h"
#include "service/MovieStill.h"
#include "service/PickerRoutes.h"
#include "service/UploadRoutes.h"
#include "service/VideoPageRoutes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace standin {

namespace {
namespace WorldRoutes_cpp {

// The friend as a JSON object whose avatar address uses this request's host; the fans reminder,
// the system reminder and the message box all embed it.
std::string friendJson(const std::string& host)
{
    return std::string(R"({"suid":")") + kReminderFriendSuid + R"(","nick":")" + kReminderFriendNick +
           R"(","icon":)" + jsonQuoted(imageUrl(host, "avatar-1002")) + "}";
}

// Lists the scids in the order published() gives them, which is the form World's unread and read
// calls take.
std::vector<std::string> publishedScids(const PublishedVideos& published)
{
    std::vector<std::string> scids;
    for (const PublishedVideo& video : published.published()) {
        scids.push_back(video.scid);
    }
    return scids;
}

Response remind(const Request& request, World& world, const PublishedVideos& published)
{
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    const std::string host = hostOf(request);
    // This runs before any unread state is read, so whatever it records is already part of this
    // answer.
    deliverFriendComments(world, published, host);
    std::string body = R"({"status":200,"msg":"")";
    // The seeded follower is the only one, so "cnt" is fixed at 1 and the member is dropped once
    // fansRead was called.
    if (world.fansUnread()) {
        body += R"(,"fans":{"cnt":1,"fan":)" + friendJson(host) + R"(,"text":")" + kReminderFriendNick + "关注了你\"}";
    }
    const std::vector<std::string> unread = world.unreadComments(publishedScids(published));
    // "cnt" counts the unread commented videos and "data" names the first of them, so two unread
    // videos give cnt 2 and the first scid.
    if (!unread.empty()) {
        body += R"(,"sys":{"cnt":)" + std::to_string(unread.size()) + R"(,"user":)" + friendJson(host) +
                R"(,"text":")" + kReminderFriendNick + R"(评论了你的视频","mark":0,"action":"chan","data":)" +
                jsonQuoted(unread.front()) + "}";
    }
    // The optional members were appended with leading commas after "msg", so only the outer brace
    // is still open.
    return jsonReply(body + "}");
}

// The friend's comment on a published video, as a message of the message box.
std::string commentMessage(const std::string& host, const PublishedVideo& video, const World& world)
{
    // This is the time World recorded for the friend's comment, not the current clock, so the
    // message keeps its date on every read.
    const long long now = world.friendCommentTime(video.scid);
    return R"({"action":"chan","data":)" + jsonQuoted(video.scid) + R"(,"user":)" + friendJson(host) + R"(,"msg":)" +
           jsonQuoted(std::string(kReminderFriendNick) + "评论了你的视频《" + video.title + "》：" +
                      kPublishedVideoComment) +
           R"(,"channel":{"scid":)" + jsonQuoted(video.scid) + R"(,"ext":{"w":)" + std::to_string(video.coverWidth) +
           R"(,"h":)" + std::to_string(video.coverHeight) + R"(},"pic":{"base":)" + jsonQuoted("http://" + host + "/img/") +
           R"(,"m":)" + jsonQuoted(video.cover + ".png") + R"(}},"createTime":)" + std::to_string(now) + "}";
}

// The message box's first page begins with the friends' comments on the published videos (newest
// first), which the reminders announced; the total counts them.
Response withCommentMessages(const Response& inner, const Request& request, const PublishedVideos& published,
                             const World& world)
{
    std::vector<PublishedVideo> videos = published.published();
    // Only videos the friend has already commented on become messages.
    std::erase_if(videos, [&](const PublishedVideo& video) { return !world.friendCommented(video.scid); });
    const std::string head = R"({"status":200,"msg":"","result":[)";
    // rfind takes the last "total" member, which is the list's own total rather than one inside an
    // item.
    const std::size_t totalAt = inner.body.rfind(R"("total":)");
    // The inner answer is passed through unchanged when there is nothing to add, on later pages,
    // and when its body does not have the expected shape.
    if (videos.empty() || request.param("page").value_or("1") != "1" || !inner.body.starts_with(head) ||
        totalAt == std::string::npos) {
        return inner;
    }
    std::string items;
    for (const PublishedVideo& video : videos) {
        items += (items.empty() ? "" : ",") + commentMessage(hostOf(request), video, world);
    }
    Response response = inner;
    // The 8 skips the characters of "total": and atol reads the number after them; an inner total
    // of 5 and two commented videos give 7.
    const long total = std::atol(inner.body.c_str() + totalAt + 8) + long(videos.size());
    // The body is cut just after "total": and closed with a single brace, so this relies on total
    // being the last member.
    response.body = inner.body.substr(0, totalAt + 8) + std::to_string(total) + "}";
    // The character right after the head is "]" only when the inner result is empty, and in that
    // case no comma may follow the added items.
    const bool more = inner.body.compare(head.size(), 1, "]") != 0;
    // The messages go in front of the inner items: head, then the messages, then a comma and the
    // inner items if there are any.
    response.body.insert(head.size(), items + (more ? "," : ""));
    return response;
}

Response followedTopics(const Request& request, World& world)
{
    if (request.method == "POST") {
        const Params form = request.formParams();
        if (!hasSession(findParam(form, "token"))) {
            return needLogin();
        }
        const std::string id = findParam(form, "stpid").value_or("");
        // An unknown id gets a 404 and changes no state.
        if (World::topicName(id).empty()) {
            return jsonReply(R"({"status":404,"msg":"话题不存在"})");
        }
        // Any _method other than "delete", including none at all, follows the topic.
        world.setFollowsTopic(id, findParam(form, "_method").value_or("") != "delete");
        return jsonReply(R"({"status":200,"msg":"操作成功"})");
    }
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    // One page holds them all.
    const std::vector<Topic> followed = world.followedTopics();
    std::vector<std::string> items;
    // Pages after the first get an empty list, but "total" still counts every followed topic.
    if (request.param("page").value_or("1") == "1") {
        for (std::size_t n = 0; n < followed.size(); ++n) {
            // The topics at positions 0, 3, 6 and so on in the followed list are flagged as new.
            items.push_back(R"({"stpid":)" + jsonQuoted(followed[n].id) + R"(,"topic":)" + jsonQuoted(followed[n].name) +
                            R"(,"isnew":)" + (n % 3 == 0 ? "true" : "false") + "}");
        }
    }
    return jsonReply(R"({"status":200,"msg":"","result":)" + jsonList(items) + R"(,"total":)" +
                     std::to_string(followed.size()) + "}");
}

// A wrapper that runs `after` once the inner handler answered a GET with a session.
template <class After>
void afterRead(HttpServer& server, const std::string& path, After after)
{
    HttpServer::Handler inner = server.handlerOf(path);
    // A path with no handler is left unrouted, so there is nothing to wrap.
    if (!inner) {
        return;
    }
    server.route(path, [inner, after](const Request& request) {
        Response response = inner(request);
        // The hook runs only for a GET with a session whose answer begins with status 200, so
        // POSTs and refused reads leave the state alone.
        if (request.method == "GET" && hasSession(request.param("token")) &&
            response.body.starts_with(R"({"status":200)")) {
            after(request);
        }
        return response;
    });
}

Response showPage(const std::string& scid)
{
    Response response;
    // The page embeds the stream route that installVideo and installUploadedVideo register next to
    // it.
    response.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ombri</title></head><body>"
                    "<video src=\"/stream/" + scid + ".mp4\" controls></video></body></html>";
    response.with("Content-Type", "text/html; charset=utf-8");
    return response;
}

Response mark(const Request& request, World& world)
{
    if (request.method != "POST") {
        return jsonReply(R"({"status":405,"msg":"不支持的请求方式"})");
    }
    const Params form = request.formParams();
    if (!hasSession(findParam(form, "token"))) {
        return needLogin();
    }
    const std::string scid = findParam(form, "scid").value_or("");
    // atoi gives 0 for a missing or non-numeric icon, so the range check below rejects it.
    const int icon = std::atoi(findParam(form, "icon").value_or("0").c_str());
    if (scid.empty() || icon < 1 || icon > 5) {
        return jsonReply(R"({"status":400,"msg":"表情不存在"})");
    }
    world.setMark(scid, icon);
    return jsonReply(R"({"status":200,"msg":"操作成功"})");
}

Response userSettings(const Request& request, World& world)
{
    if (request.method == "POST") {
        const Params form = request.formParams();
        if (!hasSession(findParam(form, "token"))) {
            return needLogin();
        }
        const std::string flag = findParam(form, "flag").value_or("");
        // An optional separates a missing value from an empty one, and an empty value is stored as
        // given.
        const std::optional<std::string> value = findParam(form, "value");
        if (flag.empty() || !value) {
            return jsonReply(R"({"status":400,"msg":"参数错误"})");
        }
        world.setSetting(flag, *value);
        return jsonReply(R"({"status":200,"msg":"操作成功"})");
    }
    if (!hasSession(request.param("token"))) {
        return needLogin();
    }
    // Only the switches under flag "1" are reported, whatever other flags were posted.
    return jsonReply(R"({"status":200,"msg":"","result":{"data":{"1":)" + jsonQuoted(world.setting("1")) + "}}}");
}

void installVideo(HttpServer& server, const std::string& scid)
{
    installMovieRoute(server, "/stream/" + scid + ".mp4", streamMovieFile());
    server.route(videoShowPath(scid), [scid](const Request&) { return showPage(scid); });
}

void installUploadedVideo(HttpServer& server, PublishedVideos& published, const std::string& scid, std::string movie)
{
    // The still is taken before the movie is moved into the shared string that the stream route
    // serves.
    std::optional<MovieStill> still = movieStill(movie);
    installMovieBytesRoute(server, "/stream/" + scid + ".mp4", std::make_shared<const std::string>(std::move(movie)));
    server.route(videoShowPath(scid), [scid](const Request&) { return showPage(scid); });
    // Without a still no cover route is added, and the published record keeps its cover and
    // length.
    if (still) {
        const std::string cover = "cover-" + scid;
        server.route("/img/" + cover + ".png", [png = std::move(still->png)](const Request&) {
            Response response;
            response.body = png;
            return response.with("Content-Type", "image/png");
        });
        published.setCover(scid, cover, still->width, still->height);
        published.setLength(scid, lengthNice(still->seconds));
    }
}

} // namespace WorldRoutes_cpp
} // namespace

std::string videoShowPath(const std::string& scid)
{
    return "/show/" + scid + ".htm";
}

std::string videoShareFields(const std::string& host, const std::string& scid, const std::string& title)
{
    return R"("t":)" + jsonQuoted(title) + R"(,"url":)" + jsonQuoted("http://" + host + videoShowPath(scid)) +
           R"(,"fn":)" + jsonQuoted(scid + ".mp4");
}

void installWorldRoutes(HttpServer& server, World& world, PublishedVideos& published, const UploadStore& uploads)
{
    using namespace WorldRoutes_cpp;
    server.route("/m/v2_remind.json",
                 [&world, &published](const Request& request) { return remind(request, world, published); });
    server.route("/m/follow-topic.json", [&world](const Request& request) { return followedTopics(request, world); });
    // The message box is wrapped only when its area installed a handler for it.
    if (HttpServer::Handler messages = server.handlerOf("/m/sysmsg.json")) {
        server.route("/m/sysmsg.json", [&world, &published, messages](const Request& request) {
            deliverFriendComments(world, published, hostOf(request));
            return withCommentMessages(messages(request), request, published, world);
        });
    }
    // Every topic under its one id, in the picker's order of words.
    server.route(kAllTopicPath, [](const Request& request) {
        const std::vector<std::string> words = pickerTopicWords(kPickerTopicCount);
        // per and page are clamped to at least 1, so per=20 and page=2 list the words at indices
        // 20 to 39.
        const std::size_t per = std::size_t(std::max(1, std::atoi(request.param("per").value_or("20").c_str())));
        const std::size_t page = std::size_t(std::max(1, std::atoi(request.param("page").value_or("1").c_str())));
        std::vector<std::string> items;
        for (std::size_t i = (page - 1) * per; i < words.size() && i < page * per; ++i) {
            items.push_back(R"({"stpid":)" + jsonQuoted(World::topicIdOf(words[i])) + R"(,"topic":)" +
                            jsonQuoted("#" + words[i] + "#") + R"(,"isnew":0,"desc":null})");
        }
        return jsonReply(R"({"status":200,"msg":"","result":)" + jsonList(items) + R"(,"total":)" +
                         std::to_string(words.size()) + "}");
    });
    // This wraps the message-box wrapper installed above, so the friend's messages are built
    // before systemRead marks them read.
    afterRead(server, "/m/sysmsg.json",
              [&world, &published](const Request&) { world.systemRead(publishedScids(published)); });
    afterRead(server, kFansPath, [&world](const Request&) { world.fansRead(); });
    // Only the follower's own page clears the fans reminder; other people's pages leave it alone.
    afterRead(server, "/m/v2_user.json", [&world](const Request& request) {
        if (request.param("suid").value_or("") == kReminderFriendSuid) {
            world.fansRead();
        }
    });
    // Whom the person follows, as any follow post that was answered 200 said.
    if (HttpServer::Handler follow = server.handlerOf(kFollowPostPath)) {
        server.route(kFollowPostPath, [&world, follow](const Request& request) {
            Response response = follow(request);
            const Params form = request.formParams();
            const std::string suid = findParam(form, "suid").value_or("");
            // Only a POST with a suid that was answered 200 changes whom the person follows;
            // anything else passes through unchanged.
            if (request.method == "POST" && !suid.empty() && response.body.starts_with(R"({"status":200)")) {
                world.setFollowsPerson(suid, findParam(form, "_method").value_or("") != "delete");
                // The new relation as every list and page gives it from now on.
                const std::string relation = std::to_string(world.relationTo(suid));
                // The inner answer is replaced so that its relation agrees with relationTo after
                // the change.
                return jsonReply(R"({"status":200,"msg":"操作成功","relation":)" + relation + R"(,"type":)" + relation + "}");
            }
            return response;
        });
    }
    // The person's marks and notice switches.
    server.route("/m/mark.json", [&world](const Request& request) { return mark(request, world); });
    server.route("/m/user-settings.json", [&world](const Request& request) { return userSettings(request, world); });
    // A phone number the service accepted is the account's from then on: the profile read gives it
    // (ProfileRoutes) and so does the next sign-in.
    if (HttpServer::Handler modify = server.handlerOf("/m/modify-info.json")) {
        server.route("/m/modify-info.json", [&world, modify](const Request& request) {
            Response response = modify(request);
            const std::optional<std::string> phone = findParam(request.formParams(), "phone");
            // A phone is stored only when the inner handler accepted the change.
            if (request.method == "POST" && phone && response.body.starts_with(R"({"status":200)")) {
                world.setPhone(*phone);
            }
            return response;
        });
    }
    if (HttpServer::Handler login = server.handlerOf("/m/login.json")) {
        server.route("/m/login.json", [&world, login](const Request& request) {
            Response response = login(request);
            // Only the first place where the seeded phone appears is replaced with the number the
            // world holds now.
            const std::string seeded = std::string(R"("phone":")") + kAccountPhone + "\"";
            if (const std::size_t at = response.body.find(seeded); at != std::string::npos) {
                response.body.replace(at, seeded.size(), R"("phone":)" + jsonQuoted(world.phone()));
            }
            for (const char* picture : {"avatar-1001", "cover-1001"}) {
                const std::string uploaded = world.uploadedPicture(picture);
                const std::string seededUrl = imageUrl(hostOf(request), picture);
                // A seeded picture address is replaced only when an upload exists for it, and only
                // at its first occurrence.
                if (const std::size_t at = response.body.find(seededUrl); !uploaded.empty() && at != std::string::npos) {
                    response.body.replace(at, seededUrl.size(), uploaded);
                }
            }
            return response;
        });
    }
    // An avatar or cover the person uploads is what they see from then on: it is served at an address of
    // its own, which the upload's answer, the profile read and the next sign-in name.
    for (const auto& [path, key, seeded] : {std::tuple{"/m/upload-icon.json", "newIcon", "avatar-1001"},
                                           std::tuple{"/m/upload-cover.json", "newCover", "cover-1001"}}) {
        // A path without its own upload handler gets no wrapper.
        HttpServer::Handler upload = server.handlerOf(path);
        if (!upload) {
            continue;
        }
        // The server is captured by reference so the uploaded picture can be given a route of its
        // own while the request is being answered.
        server.route(path, [&server, &world, upload, key, seeded](const Request& request) {
            Response response = upload(request);
            if (request.method != "POST" || !response.body.starts_with(R"({"status":200)")) {
                return response;
            }
            // The first part that has a file name and content is the picture; when no such part
            // exists, the inner answer is returned as it is.
            for (const FormPart& part : multipartParts(request)) {
                if (part.fileName.empty() || part.content.empty()) {
                    continue;
                }
                // One counter serves both upload paths, so every name is unique:
                // uploaded-avatar-1001-1, then uploaded-cover-1001-2, and so on.
                static std::atomic<int> uploads{0};
                const std::string name = std::string("uploaded-") + seeded + "-" + std::to_string(++uploads);
                server.route("/img/" + name + ".png", [bytes = part.content, type = part.contentType](const Request&) {
                    Response picture;
                    picture.body = bytes;
                    // When the part gave no content type, the picture is served as
                    // application/octet-stream.
                    picture.with("Content-Type", type.empty() ? "application/octet-stream" : type);
                    return picture;
                });
                const std::string url = imageUrl(hostOf(request), name);
                world.setUploadedPicture(seeded, url);
                return jsonReply(R"({"status":200,"msg":"上传成功",")" + std::string(key) + R"(":)" + jsonQuoted(url) + "}");
            }
            return response;
        });
    }
    // Every video the feeds name can be played and shared.
    for (int index = 0; index < kFeedTotal; ++index) {
        // Feed videos are numbered from sc3001, so kFeedTotal videos end at sc(3000+kFeedTotal).
        installVideo(server, "sc" + std::to_string(3001 + index));
    }
    // A video the person uploads plays what was uploaded, shows its first picture as its cover, and is
    // shared like the others.
    HttpServer::Handler uploadEnd = server.handlerOf(kUploadEndPath);
    if (uploadEnd) {
        server.route(kUploadEndPath, [&server, &published, &uploads, uploadEnd](const Request& request) {
            Response response = uploadEnd(request);
            const std::string name = request.param("t").value_or("");
            // The "t" name is split at its last dot: "sc9001.mp4" gives scid sc9001 and ext mp4,
            // and a name without a dot becomes the whole scid with an empty ext.
            const std::size_t dot = name.rfind('.');
            const std::string scid = name.substr(0, dot);
            const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
            if (response.body.starts_with(R"({"status":200)") && !scid.empty()) {
                // The uploaded video is installed only when the inner handler answered 200 and a
                // scid was named.
                installUploadedVideo(server, published, scid, uploads.contents(scid, ext));
            }
            return response;
        });
    }
}

} // namespace standin
