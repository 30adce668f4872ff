/*
 * Accepts upload blocks and the upload end call for an UploadStore. A block's query must name a
 * token, an offset and a length equal to the body's size before UploadStore::write is asked to
 * place it. The end call only splits the file name into token and extension for markEnded.
 */
#include "service/UploadRoutes.h"
#include "service/ServiceReplies.h"

#include <optional>

namespace standin {

namespace {

std::optional<std::uint64_t> parseUnsigned(const std::optional<std::string>& text)
{
    // More than 19 digits is refused, so value*10+digit cannot exceed uint64's range. Empty text
    // or any non-digit gives nullopt.
    if (!text || text->empty() || text->size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

Response refuse(int status, const std::string& message)
{
    // Messages are fixed texts, in the service's language, without quotes or backslashes.
    Response response = jsonReply(R"({"status":)" + std::to_string(status) + R"(,"msg":")" + message + R"("})");
    // Unlike accepted(), this also sets the HTTP status.
    response.status = status;
    return response;
}

Response accepted()
{
    return Response::json(R"({"status":200})");
}

} // namespace

Response handleUploadBlock(UploadStore& store, const Request& request)
{
    if (request.method != "POST") {
        return refuse(405, "不支持的请求方式");
    }
    std::optional<std::string> token = request.param("t");
    std::optional<std::uint64_t> offset = parseUnsigned(request.param("o"));
    std::optional<std::uint64_t> length = parseUnsigned(request.param("l"));
    if (!token || token->empty() || !offset || !length) {
        return refuse(400, "缺少上传参数");
    }
    // A zero length is refused even when the body is empty too.
    if (*length == 0 || *length != request.body.size()) {
        return refuse(400, "数据长度与声明的不符");
    }
    // p and m default to "". A false from write is reported as data past the file's size.
    if (!store.write(*token, request.param("p").value_or(""), *offset, request.body, request.param("m").value_or(""))) {
        return refuse(400, "数据超出了文件的大小");
    }
    return accepted();
}

Response handleUploadEnd(UploadStore& store, const Request& request)
{
    std::string name = request.param("t").value_or("");
    std::size_t dot = name.rfind('.');
    std::string token = name.substr(0, dot);
    // "sc3.mp4" gives token "sc3" and ext "mp4". "sc3" gives an empty ext. A name that starts with
    // a dot gives an empty token and is refused.
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (token.empty()) {
        return refuse(400, "缺少上传编号");
    }
    store.markEnded(token, ext);
    return accepted();
}

void installUploadRoutes(HttpServer& server, UploadStore& store)
{
    server.route(kUploadPath, [&store](const Request& request) { return handleUploadBlock(store, request); });
    server.route(kUploadEndPath, [&store](const Request& request) { return handleUploadEnd(store, request); });
}

} // namespace standin
