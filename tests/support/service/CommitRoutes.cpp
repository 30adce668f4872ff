/*
 * Answers the commit calls, video deletion and the checked upload end the way the service does.
 * Most refusals keep HTTP 200 and put the code and message in the JSON "status" and "msg". Each
 * commit path shares one handler, which checks the token first, then the scid, then the fields of
 * that path. The upload end records the call in the UploadStore before it checks the scid and the
 * received blocks.
 */
#include "service/CommitRoutes.h"
#include "service/ServiceReplies.h"

#include <algorithm>
#include <cctype>

#include "service/UploadRoutes.h"

#include <initializer_list>
#include <optional>
#include <string>

namespace standin {

namespace {

// A reply in UTF-8 with an HTTP status, as the service sends its messages.
Response utf8Json(std::string body, int status = 200)
{
    Response response = jsonReply(std::move(body));
    // The HTTP status defaults to 200 unless a caller passes another.
    response.status = status;
    return response;
}

Response answer(int status, const char* message = nullptr)
{
    // Messages are fixed texts, in the service's language, without quotes or backslashes.
    std::string body = R"({"status":)" + std::to_string(status);
    if (message != nullptr) {
        body += R"(,"msg":")" + std::string(message) + "\"";
    }
    return utf8Json(body + "}");
}

bool present(const Params& form, const char* name)
{
    // A field that is missing and a field that is empty both count as absent.
    std::optional<std::string> value = findParam(form, name);
    return value && !value->empty();
}

bool allPresent(const Params& form, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!present(form, name)) {
            return false;
        }
    }
    return true;
}

} // namespace

Response handleCommit(const Request& request)
{
    // Only non-POST calls carry a non-200 HTTP status here.
    if (request.method != "POST") {
        return utf8Json(R"({"status":405,"msg":"不支持的请求方式"})", 405);
    }
    const Params form = request.formParams();
    // The token is checked before the scid, so a call lacking both gets 403.
    if (!present(form, "token")) {
        return answer(403, "请先登录");
    }
    if (!present(form, "scid")) {
        return answer(400, "缺少视频编号");
    }
    // What a call lacks, said as the service says it; nothing when it is complete.
    const char* missing = nullptr;
    // A title alone is enough, and so is a location with its text. A location without locationText
    // and without a title fails.
    if (request.path == kModifyChannelPath) {
        if (!present(form, "title") && !allPresent(form, {"location", "locationText"})) {
            missing = "缺少标题或地点";
        }
    } else if (request.path == kShareWithPath || request.path == kWithPath) {
        if (!present(form, "suids")) {
            missing = "缺少好友";
        }
    } else if (request.path == kShareWeiboPath) {
        // Only the first missing field is reported, and msg comes before othertype.
        if (!present(form, "msg")) {
            missing = "分享内容不能为空";
        } else if (!present(form, "othertype")) {
            missing = "缺少要分享到的微博";
        }
    }
    return missing == nullptr ? answer(200) : answer(400, missing);
}

Response handleMediaDelete(const Request& request)
{
    if (request.method != "POST") {
        return utf8Json(R"({"status":405,"msg":"不支持的请求方式"})", 405);
    }
    const Params form = request.formParams();
    // The value of _method must be exactly "delete".
    if (findParam(form, "_method").value_or("") != "delete" || !allPresent(form, {"scid", "token"})) {
        return answer(400, "删除视频的参数不完整");
    }
    // The reply names the deleted video under "delete", which is how the client tells a deletion.
    const std::string scid = findParam(form, "scid").value_or("");
    // The scid goes into the reply unescaped, so only letters and digits are echoed. Any other
    // scid gets a plain {"status":200}.
    const bool plain = std::all_of(scid.begin(), scid.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    if (!plain) {
        return answer(200);
    }
    return Response::json(R"({"status":200,"delete":")" + scid + "\"}");
}

Response handleCheckedUploadEnd(UploadStore& store, const Request& request)
{
    const std::string name = request.param("t").value_or("");
    // The name is split at its last dot: "a.b.mp4" gives token "a.b" and ext "mp4", and "abc"
    // gives token "abc" and an empty ext.
    const std::size_t dot = name.rfind('.');
    const std::string token = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // A name such as ".mp4" has an empty token and is the only reply here with HTTP 400.
    if (token.empty()) {
        return utf8Json(R"({"status":400,"msg":"缺少上传编号"})", 400);
    }
    // The end is recorded before the checks below, so calls that fail are recorded too.
    store.markEnded(token, ext);
    const std::optional<std::string> scid = request.param("scid");
    // The scid is optional and is compared only when it is sent.
    if (scid && *scid != token) {
        return answer(400, "视频编号与上传的文件不符");
    }
    const std::vector<ByteRange> received = store.received(token, ext);
    // One range from byte 0 counts as complete. A gap, giving two ranges, or a first range that
    // starts later means 400.
    if (received.size() != 1 || received[0].offset != 0) {
        return answer(400, "文件不完整");
    }
    return answer(200);
}

void installCommitRoutes(HttpServer& server, UploadStore& store)
{
    for (const char* path : {kModifyChannelPath, kShareWithPath, kVideoSignPath, kWithPath, kShareWeiboPath}) {
        server.route(path, handleCommit);
    }
    server.route(kMediaPath, handleMediaDelete);
    // The lambda keeps a reference to the store, not a copy.
    server.route(kUploadEndPath, [&store](const Request& request) { return handleCheckedUploadEnd(store, request); });
}

} // namespace standin
