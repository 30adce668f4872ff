/*
 * Plays an OAuth 1.0 provider for tests. handle() takes every request to the ScriptedHTTPServer
 * under one mutex. It sends unsigned authorisation-page requests down their own branch. All other
 * requests must pass the consumer key, method, nonce, token and recomputed HMAC-SHA1 signature
 * checks before the token and status endpoints run. The helpers in the nested namespace do the
 * percent-coding, pair parsing, signature base and canned replies. The public setters and counters
 * share State with the handler through the same mutex, so tests can change behaviour or read
 * results while the server runs.
 */
#include "OAuthProviders.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/crypto/CommonHMAC.h"
#include "platform/foundation/Base64.h"

namespace TestServers {

namespace {
namespace OAuthProviders_cpp {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Percent-decodes without turning '+' into a space: "a%2Fb" becomes "a/b". A '%' not followed by
// two hex digits, as in a trailing "%2", is copied as it stands.
std::string oauthDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Parses the two hex digits as base 16, so "%41" appends 'A', and i skips past them.
            out += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// RFC 3986: letters, digits and "-._~" stay; every other byte is "%XX".
std::string oauthEncode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            char escape[4];
            // Writes the byte as two uppercase hex digits: a space becomes "%20" and '/' becomes
            // "%2F". Four bytes hold "%XX" plus the terminator.
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// Splits "a=1&b&c=%33" on '&' into (a,1) and (c,3), decoding names and values. A part without '=',
// such as "b", is dropped, and empty text gives no pairs.
Pairs parseOAuthPairs(std::string_view text)
{
    Pairs pairs;
    size_t start = 0;
    // A trailing '&' sets start to size(); the loop then sees one empty part, finds no '=' and
    // breaks on npos.
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('&', start);
        std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t equals = part.find('=');
        if (equals != std::string_view::npos) {
            pairs.emplace_back(oauthDecode(part.substr(0, equals)), oauthDecode(part.substr(equals + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pairs;
}

// The pairs of an "OAuth a=\"b\", c=\"d\"" header, decoded.
Pairs parseAuthorization(std::string_view header)
{
    Pairs pairs;
    if (header.rfind("OAuth ", 0) != 0) {
        return pairs;
    }
    // Only names of the form name="value" are read. Names are kept raw and values decoded: `OAuth
    // realm="x", oauth_nonce="n%21"` gives (realm,x),(oauth_nonce,n!). Parsing stops at the first
    // piece without a closing quote.
    std::string_view rest = header.substr(6);
    while (!rest.empty()) {
        size_t equals = rest.find("=\"");
        if (equals == std::string_view::npos) {
            break;
        }
        size_t close = rest.find('"', equals + 2);
        if (close == std::string_view::npos) {
            break;
        }
        // Everything before `="` becomes the name, so separators other than ", " stay inside the
        // next name.
        pairs.emplace_back(std::string(rest.substr(0, equals)), oauthDecode(rest.substr(equals + 2, close - equals - 2)));
        rest = rest.substr(close + 1);
        if (rest.rfind(", ", 0) == 0) {
            rest = rest.substr(2);
        }
    }
    return pairs;
}

// Returns the first value with that name, or "" when it is absent. Callers needing to tell absent
// from empty use hasPair.
std::string pairValue(const Pairs& pairs, const std::string& name)
{
    for (const auto& [key, value] : pairs) {
        if (key == name) {
            return value;
        }
    }
    return "";
}

bool hasPair(const Pairs& pairs, const std::string& name)
{
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; });
}

// Builds the signature the consumer should have sent and returns it Base64-encoded for direct
// comparison with the received oauth_signature.
std::string expectedSignature(const std::string& method, const std::string& url, const Pairs& pairs, const std::string& consumerSecret,
                 const std::string& tokenSecret)
{
    std::vector<std::string> texts;
    for (const auto& [name, value] : pairs) {
        texts.push_back(oauthEncode(name) + "=" + oauthEncode(value));
    }
    // Whole "name=value" texts are sorted after encoding, so equal names order by their encoded
    // values.
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (const auto& text : texts) {
        joined += (joined.empty() ? "" : "&") + text;
    }
    // The base string is METHOD&enc(url)&enc(joined). The joined pairs are encoded a second time
    // here, so their '=' and '&' appear as %3D and %26.
    const std::string base = method + "&" + oauthEncode(url) + "&" + oauthEncode(joined);
    // The key is the consumer secret unencoded, then "&", then the encoded token secret. With no
    // token, the key is the consumer secret followed by a bare "&".
    const auto digest = CommonCrypto::hmacSHA1(consumerSecret + "&" + oauthEncode(tokenSecret), base);
    return Base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Reply htmlPage(const std::string& html)
{
    Reply reply = Reply::ok(html);
    reply.headerLines = {"Content-Type: text/html; charset=utf-8"};
    return reply;
}

// The Lumo provider's session cookie of the request ("" when none).
std::string sessionOf(const RecordedRequest& request)
{
    const std::string cookies = request.header("Cookie");
    const std::string name = "lumo_session=";
    // Accepts a match only at the start of the header or after ' ' or ';'. A cookie such as
    // "xlumo_session=1" is not taken for the session.
    for (size_t at = cookies.find(name); at != std::string::npos; at = cookies.find(name, at + 1)) {
        if (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';') {
            const size_t start = at + name.size();
            // Without a following ';', find returns npos, and npos - start runs the substring to
            // the end of the header.
            return cookies.substr(start, cookies.find(';', start) - start);
        }
    }
    return "";
}

Reply plainReply(const std::string& body, int status = 200)
{
    // Any status other than 200 gets the reason phrase "Unauthorized".
    Reply reply = Reply::withStatus(status, status == 200 ? "OK" : "Unauthorized", body);
    reply.headerLines = {"Content-Type: text/plain; charset=utf-8"};
    return reply;
}

}  // namespace OAuthProviders_cpp
}  // namespace

struct OAuthProvider::State {
    struct RequestToken {
        std::string secret;
        std::string verifier;
        std::string callback;
        bool authorised = false;
    };
    mutable std::mutex mutex;
    // Each handled request that is not silenced bumps this once. Its value names every token,
    // secret and session issued during that request.
    int counter = 0;
    std::map<std::string, RequestToken> requestTokens;
    std::map<std::string, std::string> accessTokens;
    // Holds "timestamp/nonce" keys for the server's whole life, so a pair is refused the second
    // time even across connections.
    std::set<std::string> nonces;
    std::vector<std::string> refusals;
    // Keyed by path without query; raised only when a request passes every check of its branch.
    std::map<std::string, size_t> accepted;
    std::string accessReply;
    bool redirectWithoutVerifier = false;
    std::set<std::string> silentPaths;
    std::map<std::string, size_t> silenced;
    std::set<std::string> sessions;  // people signed in at the provider (Lumo's session cookies)
};

// options_ is initialised before state_ and server_, matching their declaration order, so the
// handler installed below can read both.
OAuthProvider::OAuthProvider(Options options) : options_(std::move(options)), state_(std::make_unique<State>())
{
    ScriptedHTTPServer::Options serverOptions;
    serverOptions.lifetimeSeconds = options_.lifetimeSeconds;
    serverOptions.port = options_.port;
    if (options_.kind == Kind::QQ) {
        CertificateOptions certificate;
        certificate.commonName = "127.0.0.1";
        certificate.ipAddresses = {"127.0.0.1"};
        // Valid for as long as the provider serves (a long run outlives the default day).
        certificate.validForSeconds = std::max(certificate.validForSeconds, static_cast<long>(options_.lifetimeSeconds) + 3600);
        serverOptions.tls = true;
        // `Kind::QQ` dereferences `authority`, so it must be set for that kind.
        serverOptions.certificate = options_.authority->issue(certificate);
    }
    server_ = std::make_unique<ScriptedHTTPServer>(serverOptions);
    // Captures this. handle() runs on the server's side and reads options_ and state_.
    server_->setHandler([this](const RecordedRequest& request) { return handle(request); });
}

// Drops the server, whose handler uses state_ and options_, before those members are destroyed.
OAuthProvider::~OAuthProvider() { server_.reset(); }

std::string OAuthProvider::hostPort() const { return "127.0.0.1:" + std::to_string(server_->port()); }

std::string OAuthProvider::baseURL() const
{
    return (options_.kind == Kind::QQ ? "https://" : "http://") + hostPort();
}

void OAuthProvider::setAccessReply(std::string body)
{
    std::lock_guard lock(state_->mutex);
    state_->accessReply = std::move(body);
}

void OAuthProvider::setRedirectWithoutVerifier(bool without)
{
    std::lock_guard lock(state_->mutex);
    state_->redirectWithoutVerifier = without;
}

void OAuthProvider::setSilent(const std::string& path, bool silent)
{
    std::lock_guard lock(state_->mutex);
    if (silent) {
        state_->silentPaths.insert(path);
    } else {
        state_->silentPaths.erase(path);
    }
}

size_t OAuthProvider::silentCount(const std::string& path) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->silenced.find(path);
    return it == state_->silenced.end() ? 0 : it->second;
}

std::vector<std::string> OAuthProvider::refusals() const
{
    std::lock_guard lock(state_->mutex);
    return state_->refusals;
}

size_t OAuthProvider::acceptedCount(const std::string& path) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->accepted.find(path);
    return it == state_->accepted.end() ? 0 : it->second;
}

std::map<std::string, std::string> OAuthProvider::accessTokens() const
{
    std::lock_guard lock(state_->mutex);
    return state_->accessTokens;
}

Reply OAuthProvider::handle(const RecordedRequest& request)
{
    using namespace OAuthProviders_cpp;
    // Held for the whole request, so requests are handled one at a time and the getters never see
    // half-updated state.
    std::lock_guard lock(state_->mutex);
    State& state = *state_;
    const size_t question = request.target.find('?');
    const std::string path = request.target.substr(0, question);
    // The query is parsed once and serves page tokens, the QQ OAuth values and the signed pairs
    // alike.
    const Pairs query = question == std::string::npos ? Pairs() : parseOAuthPairs(request.target.substr(question + 1));
    const bool qq = options_.kind == Kind::QQ;
    const std::string prefix = qq ? "/cgi-bin" : "/oauth";
    auto refuse = [&](const std::string& reason) {
        state.refusals.push_back(reason + " " + path);
        return plainReply(reason, 401);
    };
    if (state.silentPaths.count(path)) {
        // The connection is kept and nothing is said; the pause ends when the provider stops.
        ++state.silenced[path];
        Reply silence = Reply::withStatus(503, "Service Unavailable");
        // The delay outlasts the provider's lifetime, so no status line is ever written before the
        // server stops.
        silence.delayBeforeHeaders = options_.lifetimeSeconds + 1;
        silence.keepAlive = false;
        return silence;
    }
    // Taken after the silent check, so silenced requests do not advance the counter.
    const std::string id = std::to_string(++state.counter);

    // The pages a person sees carry no signature.
    const auto verifierPage = [](const State::RequestToken& approved) {
        return htmlPage("<html><head><title>授权成功</title></head><body><p>请记下授权码：<span>" + approved.verifier +
                        "</span></p></body></html>");
    };
    // Approves only if the token exists and the request carries a known session cookie. An empty
    // or absent cookie gives "", which is never in sessions.
    if (!qq && path == prefix + "/authorize/done" && request.method == "GET") {
        // The approval a signed-in person gives by following the link (or the redirect).
        auto it = state.requestTokens.find(pairValue(query, "oauth_token"));
        if (it == state.requestTokens.end() || !state.sessions.count(sessionOf(request))) {
            return htmlPage("<html><head><title>授权失败</title></head><body><p>令牌无效</p></body></html>");
        }
        it->second.authorised = true;
        ++state.accepted[path];
        return verifierPage(it->second);
    }
    if (path == prefix + "/authorize") {
        if (request.method == "GET") {
            const std::string token = pairValue(query, "oauth_token");
            auto known = state.requestTokens.find(token);
            if (known == state.requestTokens.end()) {
                return htmlPage("<html><head><title>授权失败</title></head><body><p>令牌无效</p></body></html>");
            }
            // `KnownPerson::Form` breaks out of the switch and falls through to the same login
            // form an unknown person gets.
            if (!qq && state.sessions.count(sessionOf(request))) {
                const std::string done = prefix + "/authorize/done?oauth_token=" + token;
                switch (options_.knownPerson) {
                case KnownPerson::Form:
                    break;
                case KnownPerson::AtOnce:
                    known->second.authorised = true;
                    ++state.accepted[path];
                    return verifierPage(known->second);
                case KnownPerson::AtOnceByRedirect: {
                    Reply redirect = Reply::withStatus(302, "Found");
                    redirect.headerLines = {"Location: " + done};
                    return redirect;
                }
                case KnownPerson::ByLink:
                    return htmlPage("<html><head><title>Lumo微博授权</title></head><body><p>你已登录 Lumo微博。</p>"
                                    "<p><a href=\"" + done + "\">授权 ombri 访问你的微博帐号</a></p></body></html>");
                case KnownPerson::ByButton:
                    // A span before the button that is not the verifier: the page is the approval form.
                    return htmlPage("<html><head><title>Lumo微博授权</title></head><body><p><span>ombri</span> "
                                    "想访问你的微博帐号</p><form method=\"post\" action=\"" + prefix + "/authorize\">"
                                    "<input type=\"hidden\" name=\"oauth_token\" value=\"" + token + "\">"
                                    "<input type=\"submit\" value=\"授权\"></form></body></html>");
                }
            }
            return htmlPage("<html><head><title>" + std::string(qq ? "QQ微博授权" : "Lumo微博授权") +
                        "</title></head><body><h1>授权 ombri 访问你的微博帐号</h1><p>登录后即可分享视频。</p>"
                        "<form method=\"post\" action=\"" + prefix + "/authorize\">"
                        "<input type=\"hidden\" name=\"oauth_token\" value=\"" + token + "\">"
                        "<p>帐号 <input type=\"text\" name=\"userId\" value=\"\"></p>"
                        "<p>密码 <input type=\"password\" name=\"passwd\" value=\"\"></p>"
                        "<input type=\"submit\" value=\"授权\"></form>" + options_.pageTail + "</body></html>");
        }
        // Any method other than GET on this path lands here. Only oauth_token is read from the
        // form; userId and passwd are not checked.
        const Pairs form = parseOAuthPairs(request.body);
        auto it = state.requestTokens.find(pairValue(form, "oauth_token"));
        if (it == state.requestTokens.end()) {
            return htmlPage("<html><head><title>授权失败</title></head><body><p>令牌无效</p></body></html>");
        }
        it->second.authorised = true;
        ++state.accepted[path];
        if (qq) {
            Reply redirect = Reply::withStatus(302, "Found");
            // With redirectWithoutVerifier the query ends in a bare "&oauth_verifier", with the
            // name present and no value.
            const std::string verifier = state.redirectWithoutVerifier ? "" : "=" + it->second.verifier;
            redirect.headerLines = {"Location: " + it->second.callback + "?oauth_token=" + it->first +
                                    "&openid=8876" + "&oauth_verifier" + verifier};
            return redirect;
        }
        // The person is signed in at the provider from now on.
        const std::string session = "s" + id;
        // A new session id is stored on each form answer. Later GETs of /authorize carrying this
        // cookie follow options_.knownPerson.
        state.sessions.insert(session);
        Reply page = verifierPage(it->second);
        page.headerLines.push_back("Set-Cookie: lumo_session=" + session + "; Path=/");
        return page;
    }

    // Every other request is signed.
    const Pairs header = parseAuthorization(request.header("Authorization"));
    Pairs headerPairs;
    for (const auto& pair : header) {
        if (pair.first != "realm" && pair.first != "oauth_signature") {
            headerPairs.push_back(pair);
        }
    }
    // The QQ kind takes its OAuth values from the query, while the other kind takes them from the
    // Authorization header. The header's signature is checked for both.
    const Pairs& oauth = qq ? query : header;
    const std::string scheme = qq ? "https://" : "http://";
    // The signed URL uses the Host header and the path only, so the query enters the signature as
    // pairs, not as part of the URL.
    const std::string url = scheme + request.header("Host") + path;
    if (pairValue(oauth, "oauth_consumer_key") != options_.consumerKey) {
        return refuse("unknown consumer");
    }
    if (pairValue(oauth, "oauth_signature_method") != "HMAC-SHA1" || pairValue(oauth, "oauth_version") != "1.0") {
        return refuse("bad method");
    }
    const std::string nonce = pairValue(oauth, "oauth_timestamp") + "/" + pairValue(oauth, "oauth_nonce");
    // The nonce is recorded before the token and signature checks. A request refused later still
    // uses up its nonce, and a retry needs a fresh one.
    if (pairValue(oauth, "oauth_nonce").empty() || !state.nonces.insert(nonce).second) {
        return refuse("nonce used");
    }
    std::string tokenSecret;
    const std::string token = pairValue(oauth, "oauth_token");
    // A present but unknown token, including an empty one, is refused. Request-token secrets are
    // looked up before access-token secrets.
    if (hasPair(oauth, "oauth_token")) {
        if (auto it = state.requestTokens.find(token); it != state.requestTokens.end()) {
            tokenSecret = it->second.secret;
        } else if (auto at = state.accessTokens.find(token); at != state.accessTokens.end()) {
            tokenSecret = at->second;
        } else {
            return refuse("unknown token");
        }
    }
    // The header's signature covers header pairs (without realm and oauth_signature), every query
    // pair, and a url-encoded body. For the QQ kind the query's own oauth_signature is among those
    // query pairs.
    Pairs signedPairs = headerPairs;
    signedPairs.insert(signedPairs.end(), query.begin(), query.end());
    if (request.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        const Pairs form = parseOAuthPairs(request.body);
        signedPairs.insert(signedPairs.end(), form.begin(), form.end());
    }
    if (pairValue(header, "oauth_signature") != expectedSignature(request.method, url, signedPairs, options_.consumerSecret, tokenSecret)) {
        return refuse("bad signature");
    }
    // The QQ kind's query signature is checked over the query without its oauth_signature, using
    // the same method, URL and key.
    if (qq) {
        Pairs queryPairs;
        for (const auto& pair : query) {
            if (pair.first != "oauth_signature") {
                queryPairs.push_back(pair);
            }
        }
        if (pairValue(query, "oauth_signature") != expectedSignature(request.method, url, queryPairs, options_.consumerSecret, tokenSecret)) {
            return refuse("bad query signature");
        }
    }

    if (path == prefix + "/request_token") {
        if (hasPair(oauth, "oauth_token")) {
            return refuse("token not expected");
        }
        const std::string key = "rt" + id;
        // The verifier is 300000 + (counter * 7919 % 600000), always six digits from 300000 to
        // 899999. For example, counter 1 gives "307919".
        State::RequestToken issued{"rs" + id + "x", std::to_string(300000 + state.counter * 7919 % 600000), "", false};
        // The callback comes only from the query. A callback sent only in the header leaves it "".
        issued.callback = pairValue(query, "oauth_callback");
        state.requestTokens[key] = issued;
        ++state.accepted[path];
        return plainReply("oauth_token=" + key + "&oauth_token_secret=" + issued.secret + "&oauth_callback_confirmed=true");
    }
    if (path == prefix + "/access_token") {
        auto it = state.requestTokens.find(token);
        if (it == state.requestTokens.end() || !it->second.authorised) {
            return refuse("token not authorised");
        }
        const std::string verifier = qq ? pairValue(query, "oauth_verifier") : pairValue(parseOAuthPairs(request.body), "oauth_verifier");
        if (verifier != it->second.verifier) {
            return refuse("bad verifier");
        }
        ++state.accepted[path];
        // A scripted reply keeps the request token, so the same token can be exchanged again
        // later.
        if (!state.accessReply.empty()) {
            return plainReply(state.accessReply);
        }
        const std::string key = "at" + id;
        const std::string secret = "as" + id + "y";
        state.accessTokens[key] = secret;
        // After a real exchange the request token is gone, so reusing it is refused as "unknown
        // token".
        state.requestTokens.erase(it);
        return plainReply("oauth_token=" + key + "&oauth_token_secret=" + secret +
                    (qq ? "&name=qq_user" : "&user_id=5566&screen_name=lumo_user"));
    }
    if (!qq && (path == "/statuses/update.json" || path == "/statuses/upload.json")) {
        if (!state.accessTokens.count(token)) {
            return refuse("not an access token");
        }
        ++state.accepted[path];
        Reply reply = Reply::ok("{\"id\":" + id + ",\"created\":true}");
        reply.headerLines = {"Content-Type: application/json"};
        return reply;
    }
    // Signed requests to any other path pass all checks but are not counted as accepted.
    return plainReply("not found", 404);
}

}  // namespace TestServers
