/*
 * Builds the system messages that GET /m/sysmsg.json pages through, each one made fresh from its
 * number n. The number picks one of the account's own videos in turn (n modulo their count) and a
 * kind of message (n modulo 5), so any two calls for the same n give the same text apart from its
 * time. messageMarksOn repeats the choice made for the mark messages, so the marks it reports
 * agree with the ones the messages show. The route checks the session token, reads page and per,
 * and asks messageJson for each message on that page.
 */
#include "service/MessageRoutes.h"
#include "service/ServiceReplies.h"

#include "service/FeedRoutes.h"
#include "service/ImageRoutes.h"
#include "service/ProfileRoutes.h"
#include "service/VideoPageRoutes.h"
#include "service/World.h"

#include <chrono>
#include <vector>

namespace standin {

namespace {
namespace MessageRoutes_cpp {

struct Sender {
    const char* suid;
};

// The friends who write, then the service's own assistant: named and pictured as everywhere else.
const Sender kSenders[] = {{"1002"}, {"1003"}, {"1004"}, {kAssistantSuid}};
const char* const kReplies[] = {"拍得真好，西湖的晚霞！下次一起去断桥看日落吧", "哈哈，太有意思了", "这是在哪里拍的？求地址",
                                "好美的画面，收藏了！"};

std::string nickOf(const Sender& sender)
{
    return personNick(sender.suid);
}

// The sender as JSON: suid, nick quoted by jsonQuoted, and an icon URL on the given host built
// from the sender's avatar name.
std::string user(const std::string& host, const Sender& sender)
{
    return std::string(R"({"suid":")") + sender.suid + R"(","nick":)" + jsonQuoted(nickOf(sender)) + R"(,"icon":")" +
           imageUrl(host, avatarName(sender.suid)) + R"("})";
}

// The account's own videos among the feeds' (the messages tell of them), in the feeds' order.
const std::vector<std::string>& accountVideos()
{
    // Built on the first call and shared afterwards; the static local is initialised only once
    // even when several connection threads call at the same moment. It scans the feed scids sc3001
    // onward and keeps those owned by the account that have a title.
    static const auto* scids = [] {
        auto* list = new std::vector<std::string>;
        for (int index = 0; index < kFeedTotal; ++index) {
            const std::string scid = "sc" + std::to_string(3001 + index);
            FeedVideo video;
            if (feedVideoOf(scid, &video) && video.ownerSuid == kAccountSuid && !video.title.empty()) {
                list->push_back(scid);
            }
        }
        return list;
    }();
    return *scids;
}

// A video as a message shows it: its size and the picture its records show.
std::string video(const std::string& host, const std::string& scid)
{
    // An "ext" with no width gives "ext":{}; the picture points at the still under /img/ on the
    // host.
    FeedVideo feed;
    feedVideoOf(scid, &feed);
    std::string size;
    if (feed.width > 0) {
        size = R"("w":)" + std::to_string(feed.width) + R"(,"h":)" + std::to_string(feed.height);
    }
    return R"({"scid":")" + scid + R"(","ext":{)" + size + R"(},"pic":{"base":"http://)" + host + R"(/img/","m":")" +
           feed.still + R"(.png"}})";
}

long long millisecondsNow()
{
    // Wall-clock milliseconds since the epoch, the unit that createTime uses.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace MessageRoutes_cpp
} // namespace

std::string messageJson(const std::string& host, std::size_t n)
{
    using namespace MessageRoutes_cpp;
    const std::vector<std::string>& own = accountVideos();
    // Messages cycle through the account's videos: with 4 of them, message 6 uses own[2].
    const std::string scid = own[n % own.size()];
    FeedVideo feed;
    feedVideoOf(scid, &feed);
    const std::string title = feed.title;
    // Minutes apart at first, then hours, then days.
    const long long minutesAgo = n < 5 ? 3 + 9 * static_cast<long long>(n) : 90 * static_cast<long long>(n * n);
    const std::string time = std::to_string(millisecondsNow() - minutesAgo * 60 * 1000);
    std::string fields;
    switch (n % 5) {
    case 0: {
        // Mark messages come only from the first three senders, never the assistant. The mark runs
        // 1 to 5 over successive cycles of five (n = 0 gives 1, n = 5 gives 2), and messageMarksOn
        // must use the same formula.
        const Sender& from = kSenders[n % 3];
        fields = R"("action":"chan","data":")" + scid + R"(","user":)" + user(host, from) + R"(,"mark":)" +
                 std::to_string((n / 5) % 5 + 1) + R"(,"msg":)" + jsonQuoted(nickOf(from) + "给你的视频《" + title +
                 "》标记了心情") + R"(,"channel":)" + video(host, scid);
        break;
    }
    case 1: {
        // The first comment under the video, as its page lists it: 阿芳's.
        const Sender& from = kSenders[0];
        // The key `"content":"` is 11 characters long, so the text starts at at + 11 and runs to
        // the next quote; without that key a fixed reply chosen by n % 4 is used instead.
        const std::string comment = worldVideoComment(host, scid, 1, nullptr, nullptr);
        const std::size_t at = comment.find(R"("content":")");
        const std::string content =
            at == std::string::npos ? kReplies[n % 4] : comment.substr(at + 11, comment.find('"', at + 11) - at - 11);
        fields = R"("action":"cmt","data":)" + jsonQuoted(videoCommentId(scid, 1)) + R"(,"user":)" + user(host, from) +
                 R"(,"msg":)" + jsonQuoted(nickOf(from) + "回复了你：" + content) + R"(,"channel":)" + video(host, scid);
        break;
    }
    case 2: {
        // Only the account's fans follow it: 阿芳 and 林小雨.
        const Sender& from = kSenders[(n / 5) % 2 == 0 ? 0 : 2];
        fields = R"("action":"user","data":")" + std::string(from.suid) + R"(","user":)" + user(host, from) +
                 R"(,"msg":)" + jsonQuoted(nickOf(from) + "关注了你");
        break;
    }
    case 3:
        fields = R"("action":"url","data":"http://)" + host + R"(/oem.html?vend=lumo","user":)" +
                 user(host, kSenders[3]) +
                 R"(,"msg":"Ombri新版本上线啦：全新的滤镜、更快的上传，还有更多惊喜等你发现，点这里看看吧")";
        break;
    // Only n % 5 == 4 is left here.
    default:
        fields = R"("action":"sys","data":"","user":)" + user(host, kSenders[3]) + R"(,"msg":"你的视频《)" + title +
                 R"(》被推荐到了广场","channel":)" + video(host, scid);
        break;
    }
    return "{" + fields + R"(,"createTime":)" + time + "}";
}

std::vector<std::pair<std::string, int>> messageMarksOn(const std::string& scid)
{
    using namespace MessageRoutes_cpp;
    std::vector<std::pair<std::string, int>> marks;
    const std::vector<std::string>& own = accountVideos();
    // Stepping by 5 visits only the mark messages, using the same video, sender and mark as case 0
    // of messageJson.
    for (std::size_t n = 0; n < kMessageCount; n += 5) {
        if (own[n % own.size()] == scid) {
            marks.emplace_back(kSenders[n % 3].suid, int((n / 5) % 5 + 1));
        }
    }
    return marks;
}

void installMessageRoutes(HttpServer& server)
{
    using namespace MessageRoutes_cpp;
    server.route("/m/sysmsg.json", [](const Request& request) {
        if (!hasSession(request.param("token"))) {
            return jsonReply(R"({"status":403,"msg":"请先登录"})");
        }
        // Picture URLs in the messages point at the host the client asked for, or the loopback
        // address when there is no Host header.
        const std::string host = request.header("Host").value_or("127.0.0.1");
        long page = 1;
        long per = 20;
        // std::stol throws on text that is not a number or is out of range, and this gives a
        // status 400 reply.
        try {
            page = std::stol(request.param("page").value_or("1"));
            per = std::stol(request.param("per").value_or("20"));
        } catch (...) {
            return jsonReply(R"({"status":400,"msg":"参数错误"})");
        }
        std::string items;
        // Page 0, a negative page or a per of 0 or less gives an empty result that still carries
        // the total. Page 2 with per = 20 gives messages 20 to 26, since the loop stops at
        // kMessageCount.
        if (page >= 1 && per > 0) {
            for (long n = (page - 1) * per; n < page * per && n < static_cast<long>(kMessageCount); ++n) {
                items += (items.empty() ? "" : ",") + messageJson(host, static_cast<std::size_t>(n));
            }
        }
        return jsonReply(R"({"status":200,"msg":"","result":[)" + items + R"(],"total":)" + std::to_string(kMessageCount) +
                    "}");
    });
}

} // namespace standin
