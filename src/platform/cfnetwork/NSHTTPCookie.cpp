/*
 * Turns "Set-Cookie" text or property sets into cookie objects, decides which cookies go with a
 * request, and keeps them in a mutex-guarded jar with bounds. Response cookies come in through
 * cookiesWithResponseHeaderFields_forURL, which calls cookieWithSetCookieValue for each value.
 * They are then stored through setCookies_forURL_mainDocumentURL, setCookie and enforceLimits.
 * Requests read them back through cookiesForURL, which uses matchesURL, and
 * requestHeaderFieldsWithCookies turns them into a header. The jar's vector and its counter
 * useCount_ stamp lastUse_ and lastSet_ on cookies. purgeExpired and enforceLimits expect the
 * caller to already hold mutex_.
 */
#include "platform/cfnetwork/NSHTTPCookie.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/HTTPDate.h"
#include "platform/foundation/NSString.h"

namespace {

bool isIPAddress(std::string_view host)
{
    // inet_pton needs a NUL-terminated string, so the view is copied first. The host counts as an
    // address if it parses as either dotted IPv4 or IPv6 text.
    std::string h(host);
    in_addr a4{};
    in6_addr a6{};
    return ::inet_pton(AF_INET, h.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// Characters a cookie's name or value may not hold: they would break the "Cookie" header.
bool isHeaderSafe(std::string_view s)
{
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // Rejects control bytes below 0x20, DEL and ';'. Bytes at or above 0x80 pass, and so do
        // ',' and '='.
        if (u < 0x20 || u == 0x7f || c == ';') {
            return false;
        }
    }
    return true;
}

bool isSchemeHTTPS(const NSURL& url)
{
    return NSString::asciiLowercaseString(url.scheme()) == "https";
}

}  // namespace

bool NSHTTPCookie::domainMatches(std::string_view host, std::string_view domain)
{
    if (host == domain) {
        return true;
    }
    return !isIPAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// Cookie path "/docs" matches "/docs/a" because index 5 is '/', but not "/docsx". Cookie path
// "/docs/" matches "/docs/a" through its trailing slash. The index on the last line is in range
// because the request path starts with the cookie path and differs from it, so it is longer.
bool NSHTTPCookie::pathMatches(std::string_view requestPath, std::string_view cookiePath)
{
    if (requestPath == cookiePath) {
        return true;
    }
    if (!requestPath.starts_with(cookiePath)) {
        return false;
    }
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// The directory of the request path: "/a/b/c" gives "/a/b". "/a" gives "/" because the last slash
// is at index 0. An empty path, or one without a leading '/', also gives "/".
std::string NSHTTPCookie::defaultPath(std::string_view requestPath)
{
    if (requestPath.empty() || requestPath[0] != '/') {
        return "/";
    }
    size_t last = requestPath.rfind('/');
    if (last == 0) {
        return "/";
    }
    return std::string(requestPath.substr(0, last));
}

Ref<NSHTTPCookie> NSHTTPCookie::cookieWithProperties(const Properties& p)
{
    // A '=' in the name is rejected, because on the way back the first '=' of the pair would end
    // the name early.
    if (p.name.empty() || p.domain.empty() || !isHeaderSafe(p.name) || !isHeaderSafe(p.value) ||
        p.name.find('=') != std::string::npos || !isHeaderSafe(p.domain) || !isHeaderSafe(p.path)) {
        return nullptr;
    }
    auto cookie = std::make_shared<NSHTTPCookie>();
    cookie->name_ = p.name;
    cookie->value_ = p.value;
    // A leading dot marks a domain cookie; the dot is stripped before storing. A domain of just
    // "." leaves an empty domain, which the check below rejects.
    cookie->hostOnly_ = p.domain[0] != '.';
    cookie->domain_ = NSString::asciiLowercaseString(cookie->hostOnly_ ? std::string_view(p.domain) : std::string_view(p.domain).substr(1));
    if (cookie->domain_.empty()) {
        return nullptr;
    }
    // A path that is empty or lacks a leading '/' becomes "/".
    cookie->path_ = p.path.empty() || p.path[0] != '/' ? "/" : p.path;
    cookie->expires_ = p.expiresDate;
    cookie->secure_ = p.secure;
    cookie->httpOnly_ = p.httpOnly;
    cookie->created_ = Clock::wallNow();
    return cookie;
}

Ref<NSHTTPCookie> NSHTTPCookie::cookieWithSetCookieValue(std::string_view text, const Ref<NSURL>& url)
{
    if (!url) {
        return nullptr;
    }
    std::string host = NSString::asciiLowercaseString(url->host());
    if (host.empty()) {
        return nullptr;
    }
    // The name=value pair is the text before the first ';'. Everything after it is attributes.
    size_t semicolon = text.find(';');
    std::string_view pair = text.substr(0, semicolon);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
        return nullptr;
    }
    // The split is at the first '=', so the value may hold more: "a=b=c" gives name "a" and value
    // "b=c". A pair with no '=' at all returns nullptr above.
    std::string_view name = NSString::trimSpacesAndTabs(pair.substr(0, equals));
    std::string_view value = NSString::trimSpacesAndTabs(pair.substr(equals + 1));
    if (name.empty() || !isHeaderSafe(name) || !isHeaderSafe(value)) {
        return nullptr;
    }

    auto cookie = std::make_shared<NSHTTPCookie>();
    cookie->name_ = std::string(name);
    cookie->value_ = std::string(value);
    double now = Clock::wallNow();
    cookie->created_ = now;
    std::optional<double> expires;
    std::optional<double> maxAge;
    std::optional<std::string> domainAttribute;
    std::optional<std::string> pathAttribute;

    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    // Each ';'-separated attribute has its name trimmed and lower-cased. Unknown names are
    // ignored, and a repeated attribute overwrites the earlier one.
    while (!rest.empty()) {
        size_t next = rest.find(';');
        std::string_view attribute = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        size_t eq = attribute.find('=');
        std::string attrName = NSString::asciiLowercaseString(NSString::trimSpacesAndTabs(attribute.substr(0, eq)));
        std::string_view attrValue = eq == std::string_view::npos ? std::string_view() : NSString::trimSpacesAndTabs(attribute.substr(eq + 1));
        if (attrName == "expires") {
            // An Expires value that cannot be parsed is ignored, leaving any earlier one in place.
            if (auto date = HTTPDate::parseCookieDate(attrValue)) {
                expires = *date;
            }
        } else if (attrName == "max-age") {
            // Max-Age must be an optional leading '-' followed by digits. Anything else, such as
            // "1.5" or " 5x", ignores the attribute. A lone "-" passes and counts as negative.
            bool valid = !attrValue.empty() && (attrValue[0] == '-' || (attrValue[0] >= '0' && attrValue[0] <= '9'));
            for (size_t i = 1; valid && i < attrValue.size(); ++i) {
                valid = attrValue[i] >= '0' && attrValue[i] <= '9';
            }
            if (valid) {
                double seconds = 0;
                bool negative = attrValue[0] == '-';
                for (size_t i = negative ? 1 : 0; i < attrValue.size(); ++i) {
                    seconds = seconds * 10 + (attrValue[i] - '0');
                }
                // Zero or a negative value becomes a time far in the past, so the cookie is
                // already expired. For example, "Max-Age=60" at now = 1000 gives 1060. Long digit
                // runs accumulate in a double, so they do not wrap.
                maxAge = negative || seconds <= 0 ? -1e18 : now + seconds;
            }
        } else if (attrName == "domain") {
            if (!attrValue.empty()) {
                std::string_view d = attrValue[0] == '.' ? attrValue.substr(1) : attrValue;
                domainAttribute = NSString::asciiLowercaseString(d);
            }
        } else if (attrName == "path") {
            // A Path that does not start with '/' is ignored, and the default path applies.
            if (!attrValue.empty() && attrValue[0] == '/') {
                pathAttribute = std::string(attrValue);
            }
        } else if (attrName == "secure") {
            cookie->secure_ = true;
        } else if (attrName == "httponly") {
            cookie->httpOnly_ = true;
        }
    }

    // Max-Age wins over Expires whatever their order in the header.
    cookie->expires_ = maxAge ? maxAge : expires;
    // "Domain=." strips to empty and so falls through to a host-only cookie.
    if (domainAttribute && !domainAttribute->empty()) {
        const std::string& domain = *domainAttribute;
        if (!domainMatches(host, domain)) {
            return nullptr;  // a host may only set cookies for itself and its parent domains
        }
        // For example, host "a.com" with "Domain=com" passes domainMatches but has no dot, so it
        // is rejected. Host "localhost" with "Domain=localhost" passes because it equals the host.
        if (domain != host && domain.find('.') == std::string::npos) {
            return nullptr;  // never for a whole top-level domain
        }
        cookie->hostOnly_ = false;
        cookie->domain_ = domain;
    } else {
        cookie->hostOnly_ = true;
        cookie->domain_ = host;
    }
    cookie->path_ = pathAttribute ? *pathAttribute : defaultPath(url->percentEncodedPath());
    return cookie;
}

std::vector<Ref<NSHTTPCookie>> NSHTTPCookie::cookiesWithResponseHeaderFields_forURL(
    const std::vector<HTTPHeaderFields::Field>& rawHeaderFields, const Ref<NSURL>& url)
{
    std::vector<Ref<NSHTTPCookie>> out;
    // Each "Set-Cookie" line is parsed on its own. Lines that do not make a valid cookie are
    // dropped without affecting the others.
    for (const auto& [name, value] : rawHeaderFields) {
        if (HTTPHeaderFields::namesEqual(name, "Set-Cookie")) {
            if (auto cookie = cookieWithSetCookieValue(value, url)) {
                out.push_back(cookie);
            }
        }
    }
    return out;
}

std::vector<Ref<NSHTTPCookie>> NSHTTPCookie::cookiesWithResponseHeaderFields_forURL(const HTTPHeaderFields& headers,
                                                                                  const Ref<NSURL>& url)
{
    auto joined = headers.get("Set-Cookie");
    if (!joined) {
        return {};
    }
    // Split "a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT, b=2" at the commas that start a new cookie: the
    // text after such a comma reads "name=" before any ';'.
    std::vector<std::string> values;
    std::string_view text = *joined;
    std::string current;
    size_t start = 0;
    // The condition `start <= size` together with the break lets a trailing comma yield a final
    // empty piece rather than loop. Trace of the commented example: "a=1; Expires=Wed" starts the
    // first value. " 09 Jun 2021 10:18:14 GMT" has no '=' and is appended after a comma. " b=2"
    // has a token name before its '=', so it starts a second value.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string_view head = NSString::trimSpacesAndTabs(piece);
        size_t eq = head.find('=');
        size_t semi = head.find(';');
        bool startsCookie = eq != std::string_view::npos && (semi == std::string_view::npos || eq < semi) &&
                            CFHTTPMessage::isToken(NSString::trimSpacesAndTabs(head.substr(0, eq)));
        // The first piece always starts a value even if it does not look like a cookie. Such a
        // value is later rejected by cookieWithSetCookieValue.
        if (current.empty() || startsCookie) {
            if (!current.empty()) {
                values.push_back(current);
            }
            current = std::string(head);
        } else {
            current += ",";
            // The untrimmed piece is appended, so the spacing after the original comma is kept
            // inside the date.
            current += piece;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (!current.empty()) {
        values.push_back(current);
    }
    std::vector<Ref<NSHTTPCookie>> out;
    for (const auto& value : values) {
        if (auto cookie = cookieWithSetCookieValue(value, url)) {
            out.push_back(cookie);
        }
    }
    return out;
}

HTTPHeaderFields NSHTTPCookie::requestHeaderFieldsWithCookies(const std::vector<Ref<NSHTTPCookie>>& cookies)
{
    HTTPHeaderFields fields;
    std::string header;
    // Pairs are joined in the given order with "; ". Null entries are skipped, and Secure and
    // HttpOnly are not consulted here. With no cookie, no "Cookie" field is set.
    for (const auto& cookie : cookies) {
        if (!cookie) {
            continue;
        }
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie->name_ + "=" + cookie->value_;
    }
    if (!header.empty()) {
        fields.set("Cookie", header);
    }
    return fields;
}

bool NSHTTPCookie::matchesURL(const NSURL& url) const
{
    std::string host = NSString::asciiLowercaseString(url.host());
    if (host.empty()) {
        return false;
    }
    // A host-only cookie needs the exact host; a domain cookie also accepts subdomains through
    // domainMatches.
    if (hostOnly_ ? host != domain_ : !domainMatches(host, domain_)) {
        return false;
    }
    std::string path = url.percentEncodedPath();
    // An empty URL path is treated as "/", so it matches only cookies whose path is "/".
    if (path.empty()) {
        path = "/";
    }
    if (!pathMatches(path, path_)) {
        return false;
    }
    // The scheme is compared case-insensitively, so "HTTPS" also carries Secure cookies.
    return !secure_ || isSchemeHTTPS(url);
}

bool NSHTTPCookie::sameIdentity(const NSHTTPCookie& other) const
{
    // Value, expiry and flags are not compared. A host-only cookie for "a.com" and a domain cookie
    // ".a.com" with the same name and path are distinct.
    return name_ == other.name_ && domain_ == other.domain_ && hostOnly_ == other.hostOnly_ && path_ == other.path_;
}

std::string NSHTTPCookie::description() const
{
    return "<NSHTTPCookie " + name_ + "=" + value_ + "; domain=" + domain() + "; path=" + path_ + ">";
}

// ---- The jar -------------------------------------------------------------------------------------------

// A domain's cookies, within its bounds, always fit one header line: "Cookie: ", each pair's "=", and
// "; " between pairs.
static_assert(8 + NSHTTPCookieStorage::kMaxCookieBytesPerDomain + 3 * NSHTTPCookieStorage::kMaxCookiesPerDomain - 2 <=
              NSHTTPCookieStorage::kMaxCookieHeaderBytes);

Ref<NSHTTPCookieStorage> NSHTTPCookieStorage::sharedHTTPCookieStorage()
{
    // The Ref is heap-allocated and never freed, so the jar outlives static destruction at exit.
    // Function-local static initialisation runs once even with concurrent first calls.
    static auto* shared = new Ref<NSHTTPCookieStorage>(std::make_shared<NSHTTPCookieStorage>());
    return *shared;
}

void NSHTTPCookieStorage::purgeExpired(double now)
{
    // The caller holds mutex_.
    std::erase_if(cookies_, [now](const Ref<NSHTTPCookie>& c) { return c->isExpired(now); });
}

void NSHTTPCookieStorage::setCookie(const Ref<NSHTTPCookie>& cookie)
{
    if (!cookie) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (policy_ == NSHTTPCookieAcceptPolicyNever) {
        return;
    }
    // Cookies over the size bounds are dropped silently, before they can replace a stored one.
    if (cookie->name_.size() + cookie->value_.size() > kMaxCookieBytes || cookie->path_.size() > kMaxCookiePathBytes ||
        cookie->domain_.size() > kMaxCookieDomainBytes) {
        return;
    }
    double now = Clock::wallNow();
    Ref<NSHTTPCookie> stored;
    // At most one stored cookie can share an identity, because every insertion here first removes
    // the match.
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
        if ((*it)->sameIdentity(*cookie)) {
            // The replacement keeps the creation time of the cookie it replaces (its order in headers);
            // an expired one deletes it.
            double created = (*it)->created_;
            cookies_.erase(it);
            if (cookie->isExpired(now)) {
                return;
            }
            // A fresh copy is stored so the old creation time can be kept without changing the
            // caller's object.
            stored = std::make_shared<NSHTTPCookie>();
            stored->name_ = cookie->name_;
            stored->value_ = cookie->value_;
            stored->domain_ = cookie->domain_;
            stored->hostOnly_ = cookie->hostOnly_;
            stored->path_ = cookie->path_;
            stored->expires_ = cookie->expires_;
            stored->secure_ = cookie->secure_;
            stored->httpOnly_ = cookie->httpOnly_;
            stored->created_ = created;
            break;
        }
    }
    if (!stored) {
        // A cookie that is already expired and has no stored twin is simply not stored.
        if (cookie->isExpired(now)) {
            return;
        }
        stored = cookie;
    }
    // One new counter value marks the cookie both used and set, which makes it the most recent of
    // all.
    stored->lastUse_ = stored->lastSet_ = ++useCount_;
    cookies_.push_back(stored);
    enforceLimits(stored, now);
}

void NSHTTPCookieStorage::enforceLimits(const Ref<NSHTTPCookie>& kept, double now)
{
    const std::string& domain = kept->domain_;
    auto bytesOf = [](const NSHTTPCookie& c) { return c.name_.size() + c.value_.size(); };
    auto withinDomain = [&] {
        size_t count = 0;
        size_t bytes = 0;
        for (const auto& c : cookies_) {
            if (c->domain_ == domain) {
                ++count;
                bytes += bytesOf(*c);
            }
        }
        return count <= kMaxCookiesPerDomain && bytes <= kMaxCookieBytesPerDomain;
    };
    // In the common case both bounds hold and nothing is scanned or sorted further.
    if (withinDomain() && cookies_.size() <= kMaxCookies) {
        return;
    }
    // Expired cookies go first, so they can free room before any live cookie is evicted.
    purgeExpired(now);

    // Least recently used first; among cookies used together (handed out for one request), the one set
    // longest ago.
    auto lessRecentlyUsed = [](const Ref<NSHTTPCookie>& a, const Ref<NSHTTPCookie>& b) {
        return a->lastUse_ != b->lastUse_ ? a->lastUse_ < b->lastUse_ : a->lastSet_ < b->lastSet_;
    };
    auto candidates = [&](bool inDomainOnly) {
        std::vector<Ref<NSHTTPCookie>> out;
        for (const auto& c : cookies_) {
            // `kept` is never a candidate, so the cookie just stored cannot be evicted for itself.
            if (c != kept && (!inDomainOnly || c->domain_ == domain)) {
                out.push_back(c);
            }
        }
        std::sort(out.begin(), out.end(), lessRecentlyUsed);
        return out;
    };
    auto drop = [this](const std::vector<Ref<NSHTTPCookie>>& gone) {
        if (gone.empty()) {
            return;
        }
        std::erase_if(cookies_, [&](const Ref<NSHTTPCookie>& c) {
            return std::find(gone.begin(), gone.end(), c) != gone.end();
        });
    };

    // The domain: its count and its bytes.
    {
        // The count starts at 1 for `kept`. With 51 cookies in the domain, the least recently used
        // other one goes and the loop stops at 50. `kept` alone is at most kMaxCookieBytes, below
        // the domain byte bound, so dropping every other cookie always suffices.
        size_t count = 1;
        size_t bytes = bytesOf(*kept);
        auto others = candidates(true);
        for (const auto& c : others) {
            ++count;
            bytes += bytesOf(*c);
        }
        std::vector<Ref<NSHTTPCookie>> gone;
        for (const auto& c : others) {
            if (count <= kMaxCookiesPerDomain && bytes <= kMaxCookieBytesPerDomain) {
                break;
            }
            gone.push_back(c);
            --count;
            bytes -= bytesOf(*c);
        }
        drop(gone);
    }
    // The jar.
    if (cookies_.size() > kMaxCookies) {
        auto others = candidates(false);
        // Keeps only the least recently used excess. For example, 3002 cookies drop the first 2
        // candidates.
        others.resize(cookies_.size() - kMaxCookies);
        drop(others);
    }
}

void NSHTTPCookieStorage::deleteCookie(const Ref<NSHTTPCookie>& cookie)
{
    if (!cookie) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Deletion is by identity, so any cookie object with the same name, domain and path removes
    // the stored one whatever its value.
    std::erase_if(cookies_, [&](const Ref<NSHTTPCookie>& c) { return c->sameIdentity(*cookie); });
}

std::vector<Ref<NSHTTPCookie>> NSHTTPCookieStorage::cookies()
{
    std::lock_guard lock(mutex_);
    purgeExpired(Clock::wallNow());
    // The copy shares the cookie objects with the jar.
    return cookies_;
}

std::vector<Ref<NSHTTPCookie>> NSHTTPCookieStorage::cookiesForURL(const Ref<NSURL>& url)
{
    std::vector<Ref<NSHTTPCookie>> out;
    if (!url) {
        return out;
    }
    {
        std::lock_guard lock(mutex_);
        purgeExpired(Clock::wallNow());
        for (const auto& cookie : cookies_) {
            if (cookie->matchesURL(*url)) {
                out.push_back(cookie);
            }
        }
        // A host's cookies and its parent domains' each keep within a domain's bounds, but together
        // they may not. Past the header's bound the most specific go: the host's own (and its exact
        // domain's) before its parents', longer paths before shorter, then older before newer. Which
        // cookies go never depends on which went last time, so a parent's flood cannot keep the host's
        // own out for good; the others stay in the jar.
        auto pairBytes = [](const NSHTTPCookie& c, bool first) {
            // The first pair has no leading "; ", matching how requestHeaderFieldsWithCookies
            // joins them.
            return (first ? 0 : 2) + c.name_.size() + 1 + c.value_.size();  // "; " name "=" value
        };
        size_t header = std::string_view("Cookie: ").size();
        for (size_t i = 0; i < out.size(); ++i) {
            header += pairBytes(*out[i], i == 0);
        }
        if (header > kMaxCookieHeaderBytes) {
            std::vector<Ref<NSHTTPCookie>> bySpecificity = out;
            std::stable_sort(bySpecificity.begin(), bySpecificity.end(),
                             [](const Ref<NSHTTPCookie>& a, const Ref<NSHTTPCookie>& b) {
                                 // A matching domain cookie's domain is a suffix of the host, so a
                                 // longer domain is the host itself or a nearer parent.
                                 if (a->domain_.size() != b->domain_.size()) {
                                     return a->domain_.size() > b->domain_.size();
                                 }
                                 if (a->path_.size() != b->path_.size()) {
                                     return a->path_.size() > b->path_.size();
                                 }
                                 return a->created_ < b->created_;
                             });
            header = std::string_view("Cookie: ").size();
            std::vector<Ref<NSHTTPCookie>> kept;
            for (const auto& cookie : bySpecificity) {
                const size_t pair = pairBytes(*cookie, kept.empty());
                // The selection is greedy: a pair that does not fit is skipped, but later smaller
                // pairs may still fit.
                if (header + pair <= kMaxCookieHeaderBytes) {
                    header += pair;
                    kept.push_back(cookie);
                }
            }
            out = std::move(kept);
        }
        // Handed out for a request: used now, all of them together.
        const uint64_t use = ++useCount_;
        for (const auto& cookie : out) {
            cookie->lastUse_ = use;
        }
    }
    // Sorting outside the lock orders by path length, then creation. Because the sort is stable,
    // ties keep their jar order.
    std::stable_sort(out.begin(), out.end(), [](const Ref<NSHTTPCookie>& a, const Ref<NSHTTPCookie>& b) {
        if (a->path_.size() != b->path_.size()) {
            return a->path_.size() > b->path_.size();
        }
        return a->created_ < b->created_;
    });
    return out;
}

void NSHTTPCookieStorage::setCookies_forURL_mainDocumentURL(const std::vector<Ref<NSHTTPCookie>>& cookies,
                                                            const Ref<NSURL>& url, const Ref<NSURL>& mainDocumentURL)
{
    // The policy is read once here. setCookie checks for Never again under its own lock.
    NSHTTPCookieAcceptPolicy policy = cookieAcceptPolicy();
    if (policy == NSHTTPCookieAcceptPolicyNever) {
        return;
    }
    const Ref<NSURL>& main = mainDocumentURL ? mainDocumentURL : url;
    std::string mainHost = main ? NSString::asciiLowercaseString(main->host()) : std::string();
    for (const auto& cookie : cookies) {
        if (!cookie) {
            continue;
        }
        if (policy == NSHTTPCookieAcceptPolicyOnlyFromMainDocumentDomain &&
            !NSHTTPCookie::domainMatches(mainHost, cookie->domain_)) {
            continue;
        }
        setCookie(cookie);
    }
}

NSHTTPCookieAcceptPolicy NSHTTPCookieStorage::cookieAcceptPolicy() const
{
    std::lock_guard lock(mutex_);
    return policy_;
}

void NSHTTPCookieStorage::setCookieAcceptPolicy(NSHTTPCookieAcceptPolicy policy)
{
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

void NSHTTPCookieStorage::removeAllCookies()
{
    std::lock_guard lock(mutex_);
    // useCount_ is not reset, so stamps keep rising across clears.
    cookies_.clear();
}
