/*
 * Builds, validates, serializes and parses HTTP requests and responses. HTTPHeaderFields keeps an
 * ordered list of name/value pairs whose names match regardless of ASCII case, and folds repeated
 * names into one comma-joined value. CFHTTPMessage keeps both that joined view (headers_) and the
 * separate lines as set or received (raw_); serialization writes raw_, so the two must be kept in
 * step. createRequest and createResponse reject input that could put a line break on the wire and
 * return messages whose header is already complete. A message from createEmpty is instead filled
 * by appendBytes, which parses the start line, then header lines, then treats everything after the
 * blank line as body.
 */
#include "platform/cfnetwork/CFHTTPMessage.h"

#include <array>

#include "platform/foundation/NSString.h"

namespace {

bool isSchemeHTTP(const std::string& scheme)
{
    return NSString::asciiEqualIgnoringCase(scheme, "http") || NSString::asciiEqualIgnoringCase(scheme, "https");
}

// A host name or IP literal that can stand in a request line and a "Host" header as it is. Escapes in a
// URL's host are decoded by NSURL, so "%0d%0a" would otherwise reach the wire as a line break.
bool isSafeHost(const std::string& host)
{
    // An empty host is refused.
    if (host.empty()) {
        return false;
    }
    for (char c : host) {
        // Anything outside letters, digits and these five marks, such as CR, LF, space, '/', '@'
        // or '%', makes the host refused.
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
                  c == '_' || c == '~' || c == ':';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool HTTPHeaderFields::namesEqual(std::string_view a, std::string_view b)
{
    return NSString::asciiEqualIgnoringCase(a, b);
}

void HTTPHeaderFields::set(std::string_view name, std::string_view value)
{
    // Every earlier field of that name goes, in any case spelling, so the new one always ends up
    // last in the list.
    remove(name);
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value)
{
    // For example, add("Accept", "a") then add("accept", "b") leaves one field "Accept: a, b",
    // keeping the first spelling of the name.
    for (auto& field : fields_) {
        if (namesEqual(field.first, name)) {
            field.second += ", ";
            field.second += value;
            return;
        }
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::remove(std::string_view name)
{
    std::erase_if(fields_, [&](const Field& field) { return namesEqual(field.first, name); });
}

std::optional<std::string> HTTPHeaderFields::get(std::string_view name) const
{
    // Fields changed only through set and add hold at most one entry per name, so the first match
    // is the only one.
    for (const auto& field : fields_) {
        if (namesEqual(field.first, name)) {
            return field.second;
        }
    }
    return std::nullopt;
}

bool CFHTTPMessage::isToken(std::string_view text)
{
    // Letters, digits and the few marks a field name or method may hold, as a table of the 256 bytes.
    static constexpr auto kTokenBytes = [] {
        // The table starts all false, so every byte not set below, including all bytes of 128 and
        // up, is refused.
        std::array<bool, 256> table{};
        for (int c = '0'; c <= '9'; ++c) {
            table[c] = true;
        }
        for (int c = 'A'; c <= 'Z'; ++c) {
            table[c] = true;
            // Adding the distance from 'A' to 'a' marks the lowercase letter too.
            table[c + ('a' - 'A')] = true;
        }
        for (const char* mark = "!#$%&'*+-.^_`|~"; *mark != '\0'; ++mark) {
            table[static_cast<unsigned char>(*mark)] = true;
        }
        return table;
    }();
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!kTokenBytes[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

bool CFHTTPMessage::isSafeFieldValue(std::string_view text)
{
    for (char c : text) {
        // Only CR, LF and NUL are refused; tabs and other control bytes pass.
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

Ref<CFHTTPMessage> CFHTTPMessage::createRequest(std::string_view method, const Ref<NSURL>& url,
                                                std::string_view version)
{
    // The version must equal one of the two constants exactly; nothing else is accepted.
    if (!isToken(method) || !url || (version != kCFHTTPVersion1_0 && version != kCFHTTPVersion1_1)) {
        return nullptr;
    }
    if (!isSchemeHTTP(url->scheme()) || !url->hasAuthority() || !isSafeHost(url->host())) {
        return nullptr;
    }
    auto message = std::make_shared<CFHTTPMessage>();
    message->isRequest_ = true;
    message->method_ = std::string(method);
    message->url_ = url->absoluteURL();
    message->version_ = std::string(version);
    // Marked complete so that later appendBytes calls go straight to the body.
    message->headerComplete_ = true;
    return message;
}

Ref<CFHTTPMessage> CFHTTPMessage::createResponse(int statusCode, std::string_view statusDescription,
                                                 std::string_view version)
{
    // The version is not checked here; only the code range and the description are.
    if (statusCode < 100 || statusCode > 999 || !isSafeFieldValue(statusDescription)) {
        return nullptr;
    }
    auto message = std::make_shared<CFHTTPMessage>();
    message->isRequest_ = false;
    message->setResponseStartLine(std::string(version), statusCode, std::string(statusDescription));
    message->headerComplete_ = true;
    return message;
}

Ref<CFHTTPMessage> CFHTTPMessage::createEmpty(bool isRequest)
{
    auto message = std::make_shared<CFHTTPMessage>();
    message->isRequest_ = isRequest;
    // An empty version and method is what tells appendBytes the start line is still to come.
    message->version_.clear();
    return message;
}

bool CFHTTPMessage::setHeaderFieldValue(std::string_view name, std::optional<std::string_view> value)
{
    if (!isToken(name) || (value && !isSafeFieldValue(*value))) {
        return false;
    }
    // All raw lines of the name are dropped first, so serialization writes exactly one line for
    // it, or none when value is empty.
    std::erase_if(raw_, [&](const HTTPHeaderFields::Field& f) { return HTTPHeaderFields::namesEqual(f.first, name); });
    if (value) {
        headers_.set(name, *value);
        raw_.emplace_back(std::string(name), std::string(*value));
    } else {
        headers_.remove(name);
    }
    return true;
}

void CFHTTPMessage::setResponseStartLine(std::string version, int statusCode, std::string description)
{
    isRequest_ = false;
    version_ = std::move(version);
    statusCode_ = statusCode;
    statusDescription_ = std::move(description);
}

// The joined view merges a repeated name, while raw_ keeps each received line on its own.
void CFHTTPMessage::addReceivedHeaderField(std::string name, std::string value)
{
    headers_.add(name, value);
    raw_.emplace_back(std::move(name), std::move(value));
}

bool CFHTTPMessage::continueLastHeaderField(std::string_view text)
{
    // A continuation line with no field before it cannot be attached and fails the parse.
    if (raw_.empty()) {
        return false;
    }
    auto& last = raw_.back();
    last.second += " ";
    last.second += text;
    // Rebuild the joined value of that name from the raw lines.
    std::string name = last.first;
    // For example, raw lines "X: a" and "X: b" then continuation "c" give raw "X: b c" and a
    // joined value "a, b c".
    headers_.remove(name);
    for (const auto& field : raw_) {
        if (HTTPHeaderFields::namesEqual(field.first, name)) {
            headers_.add(field.first, field.second);
        }
    }
    return true;
}

std::string CFHTTPMessage::copyResponseStatusLine() const
{
    // Requests, and responses whose start line was never set, give an empty string.
    if (isRequest_ || version_.empty()) {
        return {};
    }
    std::string line = version_ + " " + std::to_string(statusCode_);
    if (!statusDescription_.empty()) {
        line += " " + statusDescription_;
    }
    return line;
}

std::string CFHTTPMessage::copySerializedMessage() const
{
    std::string out;
    if (isRequest_) {
        // With no URL the request target falls back to "/".
        out = method_ + " " + (url_ ? url_->requestTarget() : std::string("/")) + " " + version_ + "\r\n";
    } else {
        out = copyResponseStatusLine() + "\r\n";
    }
    for (const auto& [name, value] : raw_) {
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    out += body_;
    return out;
}

bool CFHTTPMessage::parseStartLine(std::string_view line)
{
    if (isRequest_) {
        // Splitting at the first and last spaces lets the target hold spaces: "GET /a b HTTP/1.1"
        // gives target "/a b".
        size_t sp1 = line.find(' ');
        size_t sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) {
            return false;
        }
        method_ = std::string(line.substr(0, sp1));
        std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        version_ = std::string(line.substr(sp2 + 1));
        if (!isToken(method_) || version_.rfind("HTTP/", 0) != 0) {
            return false;
        }
        // The parsed URL is not checked here and may be null.
        url_ = NSURL::URLWithString(target);
        return true;
    }
    if (line.rfind("HTTP/", 0) != 0) {
        return false;
    }
    size_t sp = line.find(' ');
    // Three characters must follow the first space for the status code.
    if (sp == std::string_view::npos || sp + 4 > line.size()) {
        return false;
    }
    std::string_view code = line.substr(sp + 1, 3);
    for (char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // For example, "HTTP/1.1 200 OK" has sp 8, code "200" and a space at 12, so the description is
    // "OK"; "HTTP/1.1 2000" fails here.
    if (sp + 4 < line.size() && line[sp + 4] != ' ') {
        return false;
    }
    version_ = std::string(line.substr(0, sp));
    statusCode_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    statusDescription_ = sp + 5 <= line.size() ? std::string(line.substr(sp + 5)) : std::string();
    return true;
}

bool CFHTTPMessage::appendBytes(const void* bytes, size_t length)
{
    // Once a parse has failed, every later call is refused.
    if (failed_) {
        return false;
    }
    const char* data = static_cast<const char*>(bytes);
    if (headerComplete_) {
        body_.append(data, length);
        return true;
    }
    // pending_ carries an unfinished line over to the next call.
    pending_.append(data, length);
    size_t start = 0;
    for (;;) {
        size_t newline = pending_.find('\n', start);
        if (newline == std::string::npos) {
            break;
        }
        std::string_view line(pending_.data() + start, newline - start);
        // Bare LF line ends are accepted as well as CRLF.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        start = newline + 1;
        if (version_.empty() && method_.empty()) {
            if (!parseStartLine(line)) {
                failed_ = true;
                return false;
            }
            continue;
        }
        if (line.empty()) {
            headerComplete_ = true;
            // Bytes after the blank line that arrived in this call are the start of the body.
            body_.append(pending_, start, std::string::npos);
            pending_.clear();
            return true;
        }
        // A line starting with space or tab continues the previous field.
        if (line.front() == ' ' || line.front() == '\t') {
            if (!continueLastHeaderField(NSString::trimSpacesAndTabs(line))) {
                failed_ = true;
                return false;
            }
            continue;
        }
        size_t colon = line.find(':');
        // The field name before the first colon must be a token, so "Bad Name: x" fails.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            failed_ = true;
            return false;
        }
        addReceivedHeaderField(std::string(line.substr(0, colon)), std::string(NSString::trimSpacesAndTabs(line.substr(colon + 1))));
    }
    // Only the unfinished tail is kept.
    pending_.erase(0, start);
    return true;
}
