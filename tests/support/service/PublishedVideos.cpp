/*
 * Keeps one PublishedVideo per scid in a vector guarded by a mutex. recordPublishing feeds it by
 * wrapping route handlers that already exist, so a commit, deletion or upload end is recorded only
 * after the wrapped route answered with a 200 body. Any setter creates the entry on first mention,
 * so a title and an upload mark may arrive in either order. published() keeps only entries holding
 * both.
 */
#include "service/PublishedVideos.h"

#include <algorithm>
#include <chrono>

#include "service/CommitRoutes.h"
#include "service/UploadRoutes.h"

namespace standin {

// The caller must hold mutex_. New entries are appended with default fields, and the returned
// reference stays valid only until the next push_back.
PublishedVideo& PublishedVideos::entry(const std::string& scid)
{
    auto found = std::find_if(videos_.begin(), videos_.end(), [&](const PublishedVideo& video) { return video.scid == scid; });
    if (found != videos_.end()) {
        return *found;
    }
    videos_.push_back(PublishedVideo{.scid = scid});
    return videos_.back();
}

void PublishedVideos::recordCommit(const std::string& path, const Params& form)
{
    const std::string scid = findParam(form, "scid").value_or("");
    if (scid.empty()) {
        return;
    }
    // An absent field leaves title and location as they were. For the with, share-with and
    // share-weibo posts, an absent field clears the stored value to "".
    const auto field = [&form](const char* name) { return findParam(form, name); };
    std::lock_guard hold(mutex_);
    PublishedVideo& video = entry(scid);
    if (path == kModifyChannelPath) {
        if (auto title = field("title")) {
            video.title = *title;
        }
        if (auto location = field("location")) {
            video.location = *location;
            // Replaced together with the location and reset to "" when not posted, so a new
            // location never keeps an old place name.
            video.locationText = field("locationText").value_or("");
        }
    } else if (path == kWithPath) {
        video.withSuids = field("suids").value_or("");
    } else if (path == kShareWithPath) {
        video.seenBy = field("suids").value_or("");
    } else if (path == kShareWeiboPath) {
        video.shareTargets = field("othertype").value_or("");
        video.shareMessage = field("msg").value_or("");
    }
}

void PublishedVideos::markUploaded(const std::string& scid)
{
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::lock_guard hold(mutex_);
    PublishedVideo& video = entry(scid);
    // Only the first upload end stamps publishedAt; a repeated end call keeps the original time.
    if (!video.uploaded) {
        video.publishedAt = now;
    }
    video.uploaded = true;
}

void PublishedVideos::setCover(const std::string& scid, const std::string& cover, int width, int height)
{
    std::lock_guard hold(mutex_);
    PublishedVideo& video = entry(scid);
    video.cover = cover;
    video.coverWidth = width;
    video.coverHeight = height;
}

void PublishedVideos::setLength(const std::string& scid, const std::string& lengthNice)
{
    std::lock_guard hold(mutex_);
    entry(scid).lengthNice = lengthNice;
}

void PublishedVideos::remove(const std::string& scid)
{
    std::lock_guard hold(mutex_);
    std::erase_if(videos_, [&](const PublishedVideo& video) { return video.scid == scid; });
}

std::vector<PublishedVideo> PublishedVideos::all() const
{
    std::lock_guard hold(mutex_);
    return videos_;
}

std::vector<PublishedVideo> PublishedVideos::published() const
{
    std::vector<PublishedVideo> done;
    std::lock_guard hold(mutex_);
    // Walks backwards, so the video first named most recently comes first. The order follows first
    // mention, not publishedAt.
    for (auto it = videos_.rbegin(); it != videos_.rend(); ++it) {
        if (it->uploaded && !it->title.empty()) {
            done.push_back(*it);
        }
    }
    return done;
}

void recordPublishing(HttpServer& server, PublishedVideos& published)
{
    // Whether the reply is the service's yes.
    const auto accepted = [](const Response& response) { return response.body.starts_with(R"({"status":200)"); };
    const auto wrap = [&server, accepted](const std::string& path, auto record) {
        // A path with no handler is left alone. The replacement holds the previous handler by
        // value, so the route to wrap must already be installed.
        HttpServer::Handler inner = server.handlerOf(path);
        if (!inner) {
            return;
        }
        server.route(path, [inner, accepted, record](const Request& request) {
            Response response = inner(request);
            // Only bodies that begin exactly with {"status":200 count. A refusal, such as the
            // upload end's 400 for an empty name, records nothing.
            if (accepted(response)) {
                record(request);
            }
            return response;
        });
    };
    for (const char* path : {kModifyChannelPath, kShareWithPath, kWithPath, kShareWeiboPath}) {
        wrap(path, [&published](const Request& request) {
            if (request.method == "POST") {
                published.recordCommit(request.path, request.formParams());
            }
        });
    }
    wrap(kMediaPath, [&published](const Request& request) {
        if (request.method == "POST") {
            published.remove(findParam(request.formParams(), "scid").value_or(""));
        }
    });
    // The file is named "<scid>.<ext>".
    wrap(kUploadEndPath, [&published](const Request& request) {
        const std::string name = request.param("t").value_or("");
        // Runs for any method. A name without a dot is used whole as the scid, and "sc7.mp4" gives
        // "sc7".
        published.markUploaded(name.substr(0, name.rfind('.')));
    });
}

} // namespace standin
