/*
 * Writes the head of an HTTP/1.x request and parses the response incrementally from connection
 * bytes. requestHead builds the request line and fields from the message and the options.
 * ResponseParser is fed bytes repeatedly: takeLine assembles lines across calls, headerLine builds
 * the response message up to the empty line, startBody picks the body framing from the request
 * kind, status and fields, and feed then appends body bytes until the response ends. finish
 * reports the connection's end, and connectionReusable only returns true once the parser is Done.
 * The remaining_ counter serves both length framing and the current chunk.
 */
#include "platform/cfnetwork/HTTPWire.h"

#include <algorithm>
#include <vector>

namespace HTTPWire {

namespace {

// ASCII-only, so the result does not depend on the C locale.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out.push_back(lower(c));
    }
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The comma-separated tokens of a header value, lower-cased.
std::vector<std::string> tokens(std::string_view value)
{
    // Empty parts are skipped, so "gzip, ,Chunked," gives "gzip" and "chunked", and an empty value
    // gives no tokens.
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string_view part = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        part = trim(part);
        if (!part.empty()) {
            out.push_back(lowered(part));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

// Only a whole token matches. The value side is lower-cased by tokens, so `token` must be passed
// in lower case.
bool hasToken(const std::optional<std::string>& value, std::string_view token)
{
    if (!value) {
        return false;
    }
    for (const auto& t : tokens(*value)) {
        if (t == token) {
            return true;
        }
    }
    return false;
}

}  // namespace

int defaultPort(std::string_view scheme)
{
    // The scheme is compared case-insensitively; any scheme other than https gets 80.
    return lowered(scheme) == "https" ? 443 : 80;
}

std::string hostHeader(const NSURL& url, bool alwaysWithPort)
{
    std::string host = url.host();
    // A colon in the host means an IPv6 literal, which needs brackets so the port separator is
    // unambiguous: host "::1" with port 8080 gives "[::1]:8080".
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    auto port = url.port();
    if (port) {
        host += ":" + std::to_string(*port);
    } else if (alwaysWithPort) {
        host += ":" + std::to_string(defaultPort(url.scheme()));
    }
    return host;
}

std::string requestHead(const CFHTTPMessage& request, const RequestHeadOptions& options)
{
    const NSURL& url = *request.copyRequestURL();
    const std::string& version = request.copyVersion();
    const HTTPHeaderFields& fields = request.copyAllHeaderFields();
    // Built by appending in place: a head has a dozen fields, and a temporary text per piece would cost
    // an allocation each.
    std::string head;
    head.reserve(512);
    head += request.copyRequestMethod();
    head += ' ';
    if (options.absoluteForm) {
        head += lowered(url.scheme());
        head += "://";
        head += hostHeader(url, false);
    }
    head += url.requestTarget();
    head += ' ';
    head += version;
    head += "\r\n";
    const auto field = [&head](std::string_view name, std::string_view value) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    };
    // The added Host comes before every caller field; a caller's own Host is written unchanged.
    if (!fields.contains("Host")) {
        field("Host", hostHeader(url, false));
    }
    // Caller fields go out in their stored order and spelling.
    for (const auto& [name, value] : request.rawHeaderFields()) {
        if (!options.sendProxyAuthorization && HTTPHeaderFields::namesEqual(name, "Proxy-Authorization")) {
            continue;
        }
        field(name, value);
    }
    // Framing the caller set always wins; if both options are set, chunked takes precedence over
    // the length.
    bool hasFraming = fields.contains("Content-Length") || fields.contains("Transfer-Encoding");
    if (!hasFraming) {
        if (options.chunkedBody) {
            field("Transfer-Encoding", "chunked");
        } else if (options.contentLength) {
            field("Content-Length", std::to_string(*options.contentLength));
        }
    }
    // HTTP/1.1 connections persist by default, so only HTTP/1.0 needs an explicit keep-alive.
    if (!fields.contains("Connection")) {
        if (!options.persistent) {
            field("Connection", "close");
        } else if (version == kCFHTTPVersion1_0) {
            field("Connection", "keep-alive");
        }
    }
    head += "\r\n";
    return head;
}

ResponseParser::ResponseParser(bool requestWasHEAD, bool requestWasCONNECT)
    : head_(requestWasHEAD), connect_(requestWasCONNECT)
{
}

bool ResponseParser::takeLine(std::string_view in, size_t& consumed, std::string_view& line)
{
    // Clearing at the start of the next call keeps the view handed out last time valid until now.
    if (lineHeld_) {  // the line handed out last time has been read
        line_.clear();
        lineHeld_ = false;
    }
    std::string_view rest = in.substr(consumed);
    size_t newline = rest.find('\n');
    // No line end yet: the partial line is kept and all bytes count as consumed. Failing as soon
    // as it grows past the limit keeps a peer from growing line_ without end.
    if (newline == std::string_view::npos) {
        line_.append(rest);
        consumed = in.size();
        if (line_.size() > kMaxLineBytes) {
            fail();
        }
        return false;
    }
    // In the usual case the view points into `in`, with no copy.
    if (line_.empty()) {
        line = rest.substr(0, newline);  // the usual case: the whole line came in these bytes
    } else {
        line_.append(rest.substr(0, newline));
        line = line_;
        lineHeld_ = true;
    }
    consumed += newline + 1;
    // A bare LF is accepted as a line end as well as CRLF.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.size() > kMaxLineBytes) {
        fail();
        return false;
    }
    return true;
}

bool ResponseParser::headerLine(std::string_view line)
{
    // Each line is charged two bytes for its end, even when it ended with a bare LF.
    headerBytes_ += line.size() + 2;
    if (headerBytes_ > kMaxHeaderBytes) {
        return false;
    }
    if (!sawStatusLine_) {
        if (line.empty()) {
            return true;  // stray empty lines before a status line are tolerated
        }
        // For "HTTP/1.1 200 OK": sp is 8, digits 9 to 11 give 200, and the reason "OK" starts at
        // sp+5. "HTTP/1.1 200" is accepted with an empty reason.
        if (line.substr(0, 5) != "HTTP/") {
            return false;
        }
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos || sp + 4 > line.size()) {
            return false;
        }
        int code = 0;
        for (size_t i = sp + 1; i < sp + 4; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                return false;
            }
            code = code * 10 + (line[i] - '0');
        }
        // Rejects a fourth digit or any other character right after the code, e.g. "HTTP/1.1
        // 2000".
        if (sp + 4 < line.size() && line[sp + 4] != ' ') {
            return false;
        }
        response_ = CFHTTPMessage::createEmpty(false);
        response_->setResponseStartLine(std::string(line.substr(0, sp)), code,
                                        sp + 5 <= line.size() ? std::string(line.substr(sp + 5)) : std::string());
        sawStatusLine_ = true;
        lastName_.clear();
        return true;
    }
    if (line.empty()) {
        int code = response_->getResponseStatusCode();
        // A 1xx head is dropped and the parser waits for another status line; resetting
        // headerBytes_ gives each head its own budget.
        if (code >= 100 && code < 200) {
            if (code == 101) {
                return false;  // no protocol switch was asked for
            }
            // An interim response: the final one follows.
            sawStatusLine_ = false;
            headerBytes_ = 0;
            response_.reset();
            return true;
        }
        response_->markHeaderComplete();
        state_ = State::Body;
        return startBody();
    }
    // An obsolete folded line; one before any field is refused.
    if (line.front() == ' ' || line.front() == '\t') {
        if (lastName_.empty()) {
            return false;
        }
        // A folded line continues the previous field's value.
        return response_->continueLastHeaderField(trim(line));
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view name = trim(line.substr(0, colon));
    // Whitespace around the name is trimmed before the token check.
    if (!CFHTTPMessage::isToken(name)) {
        return false;
    }
    lastName_.assign(name);
    response_->addReceivedHeaderField(std::string(name), std::string(trim(line.substr(colon + 1))));
    return true;
}

bool ResponseParser::startBody()
{
    int code = response_->getResponseStatusCode();
    // These responses end with the head: state goes straight to Done, so feed leaves any following
    // bytes unconsumed.
    if (head_ || code == 204 || code == 304 || (connect_ && code >= 200 && code < 300)) {
        framing_ = Framing::None;
        state_ = State::Done;
        return true;
    }
    if (auto te = response_->copyHeaderFieldValue("Transfer-Encoding")) {
        // A length beside a transfer coding is ignored, and such a connection is not trusted again:
        // another reader of the same bytes might have framed them by the length.
        ambiguousFraming_ = response_->copyHeaderFieldValue("Content-Length").has_value();
        auto codings = tokens(*te);
        // Only a final "chunked" frames the body: "gzip, chunked" is chunked, while "chunked,
        // gzip" or "gzip" alone is read until the connection closes.
        framing_ = (!codings.empty() && codings.back() == "chunked") ? Framing::Chunked : Framing::Close;
        chunkState_ = ChunkState::Size;
        return true;
    }
    if (auto cl = response_->copyHeaderFieldValue("Content-Length")) {
        // Repeated fields must agree ("5, 5"); anything else could split the stream differently from an
        // intermediary's reading, so it is refused.
        std::optional<uint64_t> length;
        size_t start = 0;
        std::string_view value = *cl;
        for (;;) {
            size_t comma = value.find(',', start);
            std::string_view part =
                trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            // At most 18 digits keeps the value below 10^18, so n cannot overflow 64 bits.
            if (part.empty() || part.size() > 18) {
                return false;
            }
            uint64_t n = 0;
            for (char c : part) {
                if (c < '0' || c > '9') {
                    return false;
                }
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            if (length && *length != n) {
                return false;
            }
            length = n;
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
        contentLength_ = length;
        framing_ = Framing::Length;
        remaining_ = *length;
        // A zero length ends the response with its head.
        if (remaining_ == 0) {
            state_ = State::Done;
        }
        return true;
    }
    // No framing field: the body runs until the connection ends.
    framing_ = Framing::Close;
    return true;
}

size_t ResponseParser::feed(std::string_view in, std::string& body)
{
    if (!in.empty()) {
        // Lets the caller tell a connection that closed without any response from a response cut
        // short.
        sawBytes_ = true;
    }
    size_t consumed = 0;
    // The loop also stops once the response is Done or Failed, leaving later bytes for the caller.
    while (consumed < in.size() && (state_ == State::Head || state_ == State::Body)) {
        if (state_ == State::Head) {
            std::string_view line;
            if (!takeLine(in, consumed, line)) {
                break;
            }
            if (!headerLine(line)) {
                fail();
            }
            continue;
        }
        // Body.
        std::string_view rest = in.substr(consumed);
        switch (framing_) {
        case Framing::None:
            state_ = State::Done;
            break;
        case Framing::Close:
            // Every byte belongs to the body until the connection ends.
            body.append(rest);
            consumed = in.size();
            break;
        case Framing::Length: {
            // E.g. remaining_ 10 and 25 bytes at hand: 10 go to the body and 15 stay unconsumed.
            size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, rest.size()));
            body.append(rest.substr(0, n));
            consumed += n;
            remaining_ -= n;
            if (remaining_ == 0) {
                state_ = State::Done;
            }
            break;
        }
        case Framing::Chunked: {
            if (chunkState_ == ChunkState::Data) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, rest.size()));
                body.append(rest.substr(0, n));
                consumed += n;
                remaining_ -= n;
                if (remaining_ == 0) {
                    chunkState_ = ChunkState::DataEnd;
                }
                break;
            }
            std::string_view line;
            if (!takeLine(in, consumed, line)) {
                break;
            }
            if (chunkState_ == ChunkState::Size) {
                // Chunk extensions after ';' are ignored. At most 15 hex digits (60 bits) cannot
                // overflow, so "1a;x=y" gives 26.
                std::string_view size = trim(line.substr(0, line.find(';')));
                if (size.empty() || size.size() > 15) {
                    fail();
                    break;
                }
                uint64_t n = 0;
                for (char c : size) {
                    int digit = (c >= '0' && c <= '9')   ? c - '0'
                                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                         : -1;
                    if (digit < 0) {
                        fail();
                        // This break leaves only the digit loop; the state check below then leaves
                        // the switch.
                        break;
                    }
                    n = n * 16 + static_cast<uint64_t>(digit);
                }
                if (state_ == State::Failed) {
                    break;
                }
                remaining_ = n;
                // A zero-size chunk is the last one; trailer fields follow.
                chunkState_ = n == 0 ? ChunkState::Trailer : ChunkState::Data;
            } else if (chunkState_ == ChunkState::DataEnd) {
                // The line ending a chunk's data must be empty.
                if (!line.empty()) {
                    fail();
                    break;
                }
                chunkState_ = ChunkState::Size;
            } else {  // trailer fields are read and dropped; an empty line ends the message
                // Trailers draw on the same byte budget as the head that preceded them.
                headerBytes_ += line.size() + 2;
                if (headerBytes_ > kMaxHeaderBytes) {
                    fail();
                    break;
                }
                if (line.empty()) {
                    state_ = State::Done;
                }
            }
            break;
        }
        }
    }
    if (state_ == State::Body && framing_ == Framing::None) {
        state_ = State::Done;
    }
    return consumed;
}

void ResponseParser::finish()
{
    // Only a close-delimited body may end with the connection; a head in progress, a short length
    // or an unfinished chunk fails. That includes a connection that closed before any bytes.
    if (state_ == State::Body && framing_ == Framing::Close) {
        state_ = State::Done;
    } else if (state_ != State::Done) {
        state_ = State::Failed;
    }
}

bool ResponseParser::connectionReusable() const
{
    // A close-delimited body used the connection's end as its own, so nothing can follow it on
    // that connection.
    if (state_ != State::Done || framing_ == Framing::Close || ambiguousFraming_ || !response_) {
        return false;
    }
    auto connection = response_->copyHeaderFieldValue("Connection");
    if (hasToken(connection, "close")) {
        return false;
    }
    // An HTTP/1.0 response keeps the connection only with an explicit keep-alive; HTTP/1.1 keeps
    // it unless told to close.
    if (response_->copyVersion() == kCFHTTPVersion1_0) {
        return hasToken(connection, "keep-alive");
    }
    return true;
}

}  // namespace HTTPWire
