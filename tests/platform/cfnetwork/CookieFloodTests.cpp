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

TEST_F(CookieFloodTest, AHostAndItsParentDomainTogetherSendNoMoreThanADomainsBytes)
{
    // Each domain within its bytes; a request to the host would carry both.
    const size_t large = 3000;
    for (const char* name : {"h1", "h2"}) {
        jar()->setCookie(cookie(name, "api.parent.example", large));
    }
    for (const char* name : {"p1", "p2"}) {
        jar()->setCookie(cookie(name, ".parent.example", large));
    }
    ASSERT_EQ(jar()->cookies().size(), 4u);

    auto sentNames = [] {
        std::vector<std::string> names;
        size_t bytes = 0;
        for (const auto& c : jar()->cookiesForURL(NSURL::URLWithString("http://api.parent.example/feed"))) {
            names.push_back(c->name());
            bytes += c->name().size() + c->value().size();
        }
        EXPECT_LE(bytes, NSHTTPCookieStorage::kMaxCookieBytesPerRequest);
        std::sort(names.begin(), names.end());
        return names;
    };
    // The two set last go; the others stay in the jar, and the parent's go alone to the parent.
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(jar()->cookies().size(), 4u);
    EXPECT_EQ(jar()->cookiesForURL(NSURL::URLWithString("http://parent.example/")).size(), 2u);
    // A cookie the host sets again is used: it goes, and the least recently used stays behind.
    jar()->setCookie(cookie("h1", "api.parent.example", large));
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"h1", "p2"}));
}

}  // namespace CookieFloodTests_cpp
}  // namespace
