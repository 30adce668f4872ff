// A server that floods the jar: thousands of new cookies in every reply, or a few large ones. The jar
// keeps what browsers keep (a number and a size per domain, a size per cookie, a total), the least
// recently used going first, so the requests that follow still carry a header a server accepts and a
// session cookie the server keeps setting stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cfnetwork/NSHTTPCookie.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "servers/ScriptedHTTPServer.h"

namespace {
namespace CookieFloodTests_cpp {

using TestServers::Reply;

Ref<NSHTTPCookieStorage> jar() { return NSHTTPCookieStorage::sharedHTTPCookieStorage(); }

class Loader : public NSURLConnectionDelegate {
public:
    void connectionDidFinishLoading(NSURLConnection*) override { done = true; }
    void connection_didFailWithError(NSURLConnection*, const Ref<NSError>&) override { done = true; }
    bool done = false;
};

class CookieFloodTest : public ::testing::Test {
protected:
    void SetUp() override { jar()->removeAllCookies(); }
    void TearDown() override { jar()->removeAllCookies(); }

    void load(const std::string& path) { load(server, path); }
    static void load(TestServers::ScriptedHTTPServer& from, const std::string& path)
    {
        auto loader = std::make_shared<Loader>();
        NSURLConnection::connectionWithRequest_delegate(NSURLRequest::requestWithURL(NSURL::URLWithString(from.url(path))),
                                                        loader);
        ASSERT_TRUE(NSRunLoop::currentRunLoop()->runUntil([&] { return loader->done; }, std::chrono::seconds(20)));
    }

    static Ref<NSHTTPCookie> cookie(const std::string& name, const std::string& domain, size_t valueBytes = 1)
    {
        return NSHTTPCookie::cookieWithProperties({.name = name, .value = std::string(valueBytes, 'v'), .domain = domain});
    }

    static size_t countIn(const std::string& domain)
    {
        size_t n = 0;
        for (const auto& c : jar()->cookies()) {
            n += c->domain() == domain;
        }
        return n;
    }

    TestServers::ScriptedHTTPServer server;
};

TEST_F(CookieFloodTest, TwoRepliesOfThousandsOfCookiesLeaveASmallHeaderWithTheNewest)
{
    constexpr int kPerReply = 2500;
    for (int reply = 0; reply < 2; ++reply) {
        Reply flood = Reply::ok();
        for (int i = 0; i < kPerReply; ++i) {
            flood.headerLines.push_back("Set-Cookie: c" + std::to_string(reply * kPerReply + i) + "=" +
                                        std::string(40, 'x') + "; Path=/");
        }
        server.enqueue(flood);
        load("/login");
    }
    load("/feed");

    ASSERT_EQ(server.requestCount(), 3u);
    const std::string header = server.requests()[2].header("Cookie");
    EXPECT_LT(header.size(), size_t(8 * 1024));
    EXPECT_EQ(countIn("127.0.0.1"), NSHTTPCookieStorage::kMaxCookiesPerDomain);
    const std::string newest = "c" + std::to_string(2 * kPerReply - 1) + "=";
    const std::string oldestKept = "c" + std::to_string(2 * kPerReply - NSHTTPCookieStorage::kMaxCookiesPerDomain) + "=";
    const std::string firstDropped =
        "c" + std::to_string(2 * kPerReply - NSHTTPCookieStorage::kMaxCookiesPerDomain - 1) + "=";
    EXPECT_NE(header.find(newest), std::string::npos);
    EXPECT_NE(header.find(oldestKept), std::string::npos);
    EXPECT_EQ(header.find(firstDropped), std::string::npos);
    EXPECT_EQ(header.find("c0="), std::string::npos);
}

TEST_F(CookieFloodTest, TheJarKeepsASizePerCookieANumberPerDomainAndATotal)
{
    // A size per cookie: name and value together.
    const size_t room = NSHTTPCookieStorage::kMaxCookieBytes - 1;  // the name "a" takes one byte
    jar()->setCookie(cookie("a", "fits.example", room));
    jar()->setCookie(cookie("b", "fits.example", room + 1));
    EXPECT_EQ(countIn("fits.example"), 1u);

    // A cookie set again counts as used: the next cookie past the domain's number drops the least
    // recently used, which is the one after that rewritten one.
    for (size_t i = 0; i < NSHTTPCookieStorage::kMaxCookiesPerDomain; ++i) {
        jar()->setCookie(cookie("n" + std::to_string(i), "one.example"));
    }
    jar()->setCookie(cookie("n0", "one.example", 3));
    jar()->setCookie(cookie("extra", "one.example"));
    EXPECT_EQ(countIn("one.example"), NSHTTPCookieStorage::kMaxCookiesPerDomain);
    std::vector<std::string> names;
    for (const auto& c : jar()->cookies()) {
        if (c->domain() == "one.example") {
            names.push_back(c->name());
        }
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "n0"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "n1"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "n2"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "extra"), 1);

    // A size per domain: cookies each within the size per cookie, together past the domain's bytes.
    jar()->removeAllCookies();
    const size_t large = NSHTTPCookieStorage::kMaxCookieBytes - 2;  // names "b0".."b9" take two bytes
    for (int i = 0; i < 10; ++i) {
        jar()->setCookie(cookie("b" + std::to_string(i), "large.example", large));
    }
    size_t bytes = 0;
    names.clear();
    for (const auto& c : jar()->cookies()) {
        bytes += c->name().size() + c->value().size();
        names.push_back(c->name());
    }
    EXPECT_LE(bytes, NSHTTPCookieStorage::kMaxCookieBytesPerDomain);
    EXPECT_EQ(names, (std::vector<std::string>{"b9"}) ) << "the newest stays, alone: two would pass the bound";

    // A total: many domains, each within its number; the jar drops the oldest domain's cookies first.
    jar()->removeAllCookies();
    const size_t domains = NSHTTPCookieStorage::kMaxCookies / NSHTTPCookieStorage::kMaxCookiesPerDomain + 1;
    for (size_t d = 0; d < domains; ++d) {
        for (size_t i = 0; i < NSHTTPCookieStorage::kMaxCookiesPerDomain; ++i) {
            jar()->setCookie(cookie("k" + std::to_string(i), "d" + std::to_string(d) + ".example"));
        }
    }
    EXPECT_EQ(jar()->cookies().size(), NSHTTPCookieStorage::kMaxCookies);
    EXPECT_EQ(countIn("d0.example"), 0u);
    EXPECT_EQ(countIn("d" + std::to_string(domains - 1) + ".example"), NSHTTPCookieStorage::kMaxCookiesPerDomain);
}

// A cookie's path and domain are kept with it, so they are bounded as its name and value are: replies
// whose cookies carry 60,000-byte paths leave nothing of them in the jar (3,000 such cookies held about
// 174 MB), and a cookie of a path or domain within the bounds is kept.
TEST_F(CookieFloodTest, ACookiesPathAndDomainAreBoundedAsItsNameAndValueAre)
{
    const size_t pathBound = NSHTTPCookieStorage::kMaxCookiePathBytes;
    const size_t domainBound = NSHTTPCookieStorage::kMaxCookieDomainBytes;
    const std::string longPath = "/" + std::string(60000, 'p');
    TestServers::ScriptedHTTPServer replies;
    for (int reply = 0; reply < 3; ++reply) {
        Reply r = Reply::ok();
        r.headerLines.push_back("Set-Cookie: sid=s" + std::to_string(reply) + "; Path=/");
        for (int i = 0; i < 4; ++i) {  // four lines fill a reply's head
            r.headerLines.push_back("Set-Cookie: c" + std::to_string(reply * 4 + i) + "=v; Path=" + longPath);
        }
        replies.enqueue(r);
        load(replies, "/feed");
    }
    load(replies, longPath + "/next");
    ASSERT_EQ(replies.requestCount(), 4u);
    EXPECT_EQ(replies.requests().back().header("Cookie"), "sid=s2");
    size_t pathBytes = 0;
    for (const auto& c : jar()->cookies()) {
        pathBytes += c->path().size();
    }
    EXPECT_EQ(jar()->cookies().size(), 1u);
    EXPECT_LE(pathBytes, pathBound);

    struct Case {
        const char* name;
        Ref<NSHTTPCookie> cookie;
        bool kept;
    } const cases[] = {
        {"a path at the bound", NSHTTPCookie::cookieWithProperties({.name = "a", .value = "1", .domain = "fits.example",
                                                                    .path = "/" + std::string(pathBound - 1, 'p')}),
         true},
        {"a path one byte past it", NSHTTPCookie::cookieWithProperties({.name = "b", .value = "1", .domain = "fits.example",
                                                                         .path = "/" + std::string(pathBound, 'p')}),
         false},
        {"a default path past it, from the address that set it",
         NSHTTPCookie::cookieWithSetCookieValue("c=1", NSURL::URLWithString("http://fits.example/" +
                                                                             std::string(pathBound, 'd') + "/page")),
         false},
        {"a domain at the bound",
         NSHTTPCookie::cookieWithProperties({.name = "d", .value = "1", .domain = std::string(domainBound - 8, 'd') + ".example"}),
         true},
        {"a domain one byte past it",
         NSHTTPCookie::cookieWithProperties({.name = "e", .value = "1", .domain = std::string(domainBound - 7, 'd') + ".example"}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jar()->removeAllCookies();
        ASSERT_TRUE(c.cookie);
        jar()->setCookie(c.cookie);
        EXPECT_EQ(jar()->cookies().size(), c.kept ? 1u : 0u);
    }
}

TEST_F(CookieFloodTest, ASessionCookieSetOnEveryReplyOutlivesAFloodArrivingAReplyAtATime)
{
    // Every reply sets the session cookie again, then one more cookie of its own: small ones past the
    // domain's number, or large ones past its bytes.
    struct Case {
        const char* name;
        int replies;
        size_t valueBytes;
    } const cases[] = {
        {"many small", static_cast<int>(NSHTTPCookieStorage::kMaxCookiesPerDomain) + 10, 8},
        {"a few large", 12, NSHTTPCookieStorage::kMaxCookieBytes - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jar()->removeAllCookies();
        TestServers::ScriptedHTTPServer replies;  // a connection per load: a server per case
        for (int reply = 0; reply < c.replies; ++reply) {
            Reply r = Reply::ok();
            r.headerLines = {"Set-Cookie: sid=s" + std::to_string(reply) + "; Path=/",
                             "Set-Cookie: c" + std::to_string(reply) + "=" + std::string(c.valueBytes, 'x') + "; Path=/"};
            replies.enqueue(r);
            load(replies, "/feed");
        }
        load(replies, "/feed");
        ASSERT_EQ(replies.requestCount(), static_cast<size_t>(c.replies + 1));
        const std::string header = replies.requests().back().header("Cookie");
        EXPECT_NE(header.find("sid=s" + std::to_string(c.replies - 1)), std::string::npos);
        EXPECT_NE(header.find("c" + std::to_string(c.replies - 1) + "="), std::string::npos);
        EXPECT_LE(header.size(), NSHTTPCookieStorage::kMaxCookieBytesPerDomain + 3 * NSHTTPCookieStorage::kMaxCookiesPerDomain);
    }
}

TEST_F(CookieFloodTest, CookiesHandedOutForARequestCountAsUsed)
{
    auto at = [](const std::string& name, const std::string& path) {
        return NSHTTPCookie::cookieWithProperties({.name = name, .value = "1", .domain = "paths.example", .path = path});
    };
    jar()->setCookie(at("a", "/a"));
    jar()->setCookie(at("b", "/b"));
    for (size_t i = 2; i < NSHTTPCookieStorage::kMaxCookiesPerDomain; ++i) {
        jar()->setCookie(at("f" + std::to_string(i), "/f"));
    }
    const auto sent = jar()->cookiesForURL(NSURL::URLWithString("http://paths.example/a/page"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->name(), "a");

    // One past the number: "b", set after "a" but never sent, is the least recently used.
    jar()->setCookie(at("g", "/g"));
    std::vector<std::string> names;
    for (const auto& c : jar()->cookies()) {
        names.push_back(c->name());
    }
    EXPECT_EQ(names.size(), NSHTTPCookieStorage::kMaxCookiesPerDomain);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "b"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "g"), 1);
}

// A host's cookies and its parent domains' each keep within a domain's bounds, and together may pass
// what one header line carries. The request then carries the most specific (the host's own before its
// parents', longer paths before shorter) in a header line under 8 KiB, every time: a parent's flood
// set by a sibling host never shuts the host's own cookie out, however often it is sent or set again.
TEST_F(CookieFloodTest, PastTheHeaderBoundTheHostsOwnCookiesAndLongerPathsGo)
{
    struct Set {
        std::string from;  // the URL whose reply sets the cookie
        std::string line;  // its "Set-Cookie" value
    };
    // `count` cookies whose names and values take `bytes` each, named prefix + two digits.
    auto flood = [](const std::string& from, const std::string& attributes, const std::string& prefix, int first,
                    int count, size_t bytes) {
        std::vector<Set> sets;
        for (int i = first; i < first + count; ++i) {
            std::string name = prefix + (i < 10 ? "0" : "") + std::to_string(i);
            sets.push_back({from, name + "=" + std::string(bytes - name.size(), 'v') + "; " + attributes});
        }
        return sets;
    };
    auto join = [](std::initializer_list<std::vector<Set>> parts) {
        std::vector<Set> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::string deep = "http://l5.l4.l3.l2.l1.example";
    struct Case {
        const char* name;
        std::vector<Set> sets;
        std::string to;
        std::vector<std::string> sent;
        std::vector<std::string> notSent;
    } const cases[] = {
        {"a sibling floods the parent domain",
         join({{{"http://a.parent.example/", "session=s1; Path=/"}},
               flood("http://b.parent.example/", "Domain=parent.example; Path=/", "f", 0, 50, 160)}),
         "http://a.parent.example/feed", {"session", "f00", "f49"}, {}},
        {"a host and its parent with large cookies",
         join({flood("http://api.parent.example/", "Path=/", "h", 1, 2, 3000),
               flood("http://api.parent.example/", "Domain=parent.example; Path=/", "p", 1, 2, 3000)}),
         "http://api.parent.example/feed", {"h01", "h02"}, {"p01", "p02"}},
        {"the parent's own requests",
         join({flood("http://api.parent.example/", "Path=/", "h", 1, 2, 3000),
               flood("http://api.parent.example/", "Domain=parent.example; Path=/", "p", 1, 2, 3000)}),
         "http://parent.example/", {"p01", "p02"}, {"h01"}},
        // 250 cookies of 32 B: 8,748 B as a header. The outermost domain's cookies at the longer path
        // go, and of those at "/" the older.
        {"five domain levels",
         join({flood(deep + "/", "Path=/", "e", 0, 50, 32),
               flood(deep + "/", "Domain=l4.l3.l2.l1.example; Path=/", "d", 0, 50, 32),
               flood(deep + "/", "Domain=l3.l2.l1.example; Path=/", "c", 0, 50, 32),
               flood(deep + "/", "Domain=l2.l1.example; Path=/", "b", 0, 50, 32),
               flood(deep + "/", "Domain=l1.example; Path=/", "a", 0, 25, 32),
               flood(deep + "/", "Domain=l1.example; Path=/feed", "a", 25, 25, 32)}),
         deep + "/feed/page", {"e00", "e49", "d49", "b49", "a25", "a49", "a00"}, {"a24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jar()->removeAllCookies();
        auto setAll = [&] {
            for (const Set& set : c.sets) {
                auto cookie = NSHTTPCookie::cookieWithSetCookieValue(set.line, NSURL::URLWithString(set.from));
                ASSERT_TRUE(cookie) << set.line;
                jar()->setCookie(cookie);
            }
        };
        setAll();
        const size_t stored = jar()->cookies().size();
        ASSERT_EQ(stored, c.sets.size());
        // Sent again and again, and set again meanwhile: the same cookies go.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            if (round == 2) {
                setAll();
            }
            const auto cookies = jar()->cookiesForURL(NSURL::URLWithString(c.to));
            const std::string header = NSHTTPCookie::requestHeaderFieldsWithCookies(cookies).valueForKey("Cookie");
            EXPECT_LE(std::string("Cookie: ").size() + header.size(), NSHTTPCookieStorage::kMaxCookieHeaderBytes);
            std::vector<std::string> names;
            for (const auto& cookie : cookies) names.push_back(cookie->name());
            for (const std::string& name : c.sent) {
                EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
            }
            for (const std::string& name : c.notSent) {
                EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
            }
        }
        EXPECT_EQ(jar()->cookies().size(), stored);
    }
}

}  // namespace CookieFloodTests_cpp
}  // namespace
