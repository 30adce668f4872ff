// A server that floods the jar: thousands of new cookies in every reply. The jar keeps what browsers
// keep (a number per domain, a size per cookie, a total), the oldest going first, so the requests that
// follow still carry a header a server accepts.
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

    void load(const std::string& path)
    {
        auto loader = std::make_shared<Loader>();
        NSURLConnection::connectionWithRequest_delegate(NSURLRequest::requestWithURL(NSURL::URLWithString(server.url(path))),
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

    // A replacement keeps its place among the oldest; the next cookie past the domain's number drops
    // the oldest, which is that replaced one.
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
    EXPECT_EQ(std::count(names.begin(), names.end(), "n0"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "n1"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "extra"), 1);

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

}  // namespace CookieFloodTests_cpp
}  // namespace
