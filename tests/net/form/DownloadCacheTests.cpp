// The download cache: keys, what is stored and how, expiry, freshness, the use rules and the folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/HTTPTestSupport.h"
#include "net/http/HTTPDataCompressor.h"
#include "net/http/HTTPDownloadCache.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSException.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace {

// The fixed time the fixture's clock reports; expected expiries are written as this plus the
// seconds that a header or argument gives, so max-age=60 is expected as kNow + 60.
constexpr double kNow = 1700000000.0;

// Gives each test its own scratch home folder, a clock the test moves by assigning to `now`, and a
// fresh cache kept under that home. Because of this, nothing stored in one test is seen by
// another.
class DownloadCacheTest : public ::testing::Test {
protected:
    DownloadCacheTest()
    {
        // The home is set first, so that folders later derived from it, such as the shared
        // cache's, point into this test's scratch folder.
        FoundationRoots::setHomeDirectory(home.path());
        // The installed clock reads the member `now` through `this` on every call, so a test that
        // assigns kNow + 61 changes every later expiry check. The function it replaces is kept so
        // the destructor can put it back.
        previousNow_ = NSDate::setNowFunction([this] { return now; });
        // Makes the SessionStore and PermanentStore folders under home/cache, which the path
        // checks below expect.
        cache->setStoragePath(home / "cache");
    }
    // Puts back the process-wide clock, since the installed lambda captures this fixture and must
    // not outlive it.
    ~DownloadCacheTest() override { NSDate::setNowFunction(previousNow_); }

    // A request that has received a response (no network involved).
    static Ref<HTTPRequest> answered(const std::string& url, int status,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     const std::string& body = "body")
    {
        // Builds a request that looks finished, with headers, status and body, so the cache can be
        // fed without a server.
        auto request = HTTPRequest::requestWithURL(NSURL::URLWithString(url));
        HTTPHeaderFields fields;
        for (const auto& [name, value] : headers) {
            fields.set(name, value);
        }
        request->setResponseHeaders(fields);
        request->setResponseStatusCode(status);
        request->setRawResponseData(NSData::dataWithString(body));
        request->setComplete(true);
        return request;
    }

    // Declared before `cache` and the clock value, so it is built first and is ready when the
    // constructor body uses it.
    TemporaryFolder home;
    double now = kNow;
    // A cache of the test's own rather than the shared one, so each test starts with no stored
    // entries.
    Ref<HTTPDownloadCache> cache = HTTPDownloadCache::create();

private:
    std::function<double()> previousNow_;
};

}  // namespace

TEST_F(DownloadCacheTest, KeysAreUpperCaseDigestsOfTheURLWithoutOneTrailingSlash)
{
    // A key is 32 upper-case characters; this fixed value pins down how the key is computed for
    // one URL.
    EXPECT_EQ(HTTPDownloadCache::keyForURL(NSURL::URLWithString("http://example.com/a/b.png")),
              "9D09FC5FCF371003FFCE2A491A03CE52");
    // Exactly one trailing slash is dropped: "a/" keys like "a", but "a//" loses only one slash,
    // leaving "a/", which differs from "a".
    EXPECT_EQ(HTTPDownloadCache::keyForURL(NSURL::URLWithString("http://example.com/a/")),
              HTTPDownloadCache::keyForURL(NSURL::URLWithString("http://example.com/a")));
    EXPECT_NE(HTTPDownloadCache::keyForURL(NSURL::URLWithString("http://example.com/a//")),
              HTTPDownloadCache::keyForURL(NSURL::URLWithString("http://example.com/a")));
    EXPECT_EQ(HTTPDownloadCache::keyForURL(nullptr), "");

    auto request = answered("http://example.com/a/b.png", 200, {{"Cache-Control", "max-age=60"}});
    const std::string key = "9D09FC5FCF371003FFCE2A491A03CE52";
    // The default storage policy files the body under SessionStore, named by key and given the
    // URL's own extension.
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(request), home / "cache/SessionStore/" + key + ".png");
    // With the permanent policy the same key moves to PermanentStore; the header file takes
    // ".cachedheaders".
    request->setCacheStoragePolicy(CachePermanentlyStoragePolicy);
    EXPECT_EQ(cache->pathToStoreCachedResponseHeadersForRequest(request),
              home / "cache/PermanentStore/" + key + ".cachedheaders");
    // A URL without an extension gets ".html". The substring skips the folder prefix plus the
    // 32-character key, leaving only the extension.
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(answered("http://example.com/page", 200, {})).substr(
                  (home / "cache/SessionStore/").size() + 32),
              ".html");
}

TEST_F(DownloadCacheTest, OnlyCacheableAnswersAreStored)
{
    struct Case {
        std::string name;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        bool respect;
        bool stored;
        // Defaults to 0, so every case but the last runs with no explicit cache policy.
        int policy = 0;
    };
    const std::vector<Case> cases = {
        {"200", 200, {{"Server", "t"}}, true, true},
        {"301", 301, {{"Location", "/x"}}, true, true},
        {"302", 302, {{"Location", "/x"}}, true, true},
        {"303", 303, {{"Location", "/x"}}, true, true},
        {"307", 307, {{"Location", "/x"}}, true, true},
        {"404", 404, {{"Server", "t"}}, true, false},
        {"500", 500, {{"Server", "t"}}, false, false},
        {"no-cache respected", 200, {{"Cache-Control", "no-cache"}}, true, false},
        {"no-cache ignored", 200, {{"Cache-Control", "no-cache"}}, false, true},
        {"NO-STORE in capitals", 200, {{"Cache-Control", "NO-STORE"}}, true, false},
        {"private, no-cache is not exact", 200, {{"Cache-Control", "private, no-cache"}}, true, true},
        {"pragma no-cache", 200, {{"Pragma", "no-cache"}}, true, false},
        {"no headers", 200, {}, true, false},
        {"no-write policy", 200, {{"Server", "t"}}, true, false, CachePolicyNoWrite},
    };
    for (const Case& c : cases) {
        // Each case uses its index in the table as its path ("/0", "/1", ...), so an entry stored
        // by an earlier case cannot answer a later one.
        const std::string url = "http://example.com/" + std::to_string(&c - cases.data());
        cache->setShouldRespectCacheControlHeaders(c.respect);
        auto request = answered(url, c.status, c.headers);
        request->setCachePolicy(c.policy);
        // A max-age argument of 0 leaves expiry to the headers, as the expiry test shows.
        cache->storeResponseForRequest_maxAge(request, 0);
        // The header file and the body must agree: both are stored, or neither is.
        EXPECT_EQ(!cache->cachedResponseHeadersForURL(request->url()).isNil(), c.stored) << c.name;
        EXPECT_EQ(cache->cachedResponseDataForURL(request->url()).has_value(), c.stored) << c.name;
    }
    auto failed = answered("http://example.com/failed", 200, {{"Server", "t"}});
    // A 200 carrying an error is still not stored.
    failed->setError(HTTPRequestCancelledError());
    cache->storeResponseForRequest_maxAge(failed, 0);
    EXPECT_TRUE(cache->cachedResponseHeadersForURL(failed->url()).isNil()) << "a request with an error";
}

TEST_F(DownloadCacheTest, TheHeaderFileRecordsExpiryStatusAndAnInflatedBody)
{
    auto request = answered("http://example.com/pic.jpg", 200,
                            {{"Content-Encoding", "gzip"}, {"Cache-Control", "max-age=60"}, {"ETag", "\"v1\""}},
                            "");
    // The body as a gzip server sends it; the cache keeps it inflated.
    request->setRawResponseData(*HTTPDataCompressor::compressData_error(NSData::dataWithString("inflated bytes"), nullptr));
    request->setCacheStoragePolicy(CachePermanentlyStoragePolicy);
    cache->storeResponseForRequest_maxAge(request, 0);
    const std::string headerPath = cache->pathToCachedResponseHeadersForURL(request->url());
    ASSERT_NE(headerPath.find("/PermanentStore/"), std::string::npos);
    const Value headers = NSDictionary::dictionaryWithContentsOfFile(headerPath);
    // The encoding header is dropped because the stored body is already inflated; keeping it would
    // make a reader inflate it twice.
    EXPECT_TRUE(headers["Content-Encoding"].isNil());
    EXPECT_EQ(headers["ETag"].stringValue(), "\"v1\"");
    EXPECT_DOUBLE_EQ(headers["X-HTTPRequest-Expires"].doubleValue(), kNow + 60);
    EXPECT_EQ(headers["X-HTTPRequest-Response-Status-Code"].intValue(), 200);
    // The 14-byte plain text, not the compressed bytes, is what comes back.
    EXPECT_EQ(cache->cachedResponseDataForURL(request->url())->length(), std::string("inflated bytes").size());

    // A 304 is recorded as 200 and keeps the stored body.
    auto confirmed = answered("http://example.com/pic.jpg", 304, {{"Cache-Control", "max-age=90"}}, "");
    confirmed->setCacheStoragePolicy(CachePermanentlyStoragePolicy);
    // The 304's empty body does not replace the stored one; only its status and expiry are taken,
    // and the expiry becomes kNow + 90.
    cache->storeResponseForRequest_maxAge(confirmed, 0);
    const Value after = cache->cachedResponseHeadersForURL(request->url());
    EXPECT_EQ(after["X-HTTPRequest-Response-Status-Code"].intValue(), 200);
    EXPECT_DOUBLE_EQ(after["X-HTTPRequest-Expires"].doubleValue(), kNow + 90);
    EXPECT_EQ(cache->cachedResponseDataForURL(request->url())->length(), std::string("inflated bytes").size());

    // updateExpiry rewrites the expiry only.
    cache->updateExpiryForRequest_maxAge(request, 500);
    EXPECT_DOUBLE_EQ(cache->cachedResponseHeadersForURL(request->url())["X-HTTPRequest-Expires"].doubleValue(),
                     kNow + 500);
    cache->removeCachedDataForRequest(request);
    // Once the files are gone, path lookups answer an empty string rather than a path to a missing
    // file.
    EXPECT_TRUE(cache->pathToCachedResponseHeadersForURL(request->url()).empty());
    EXPECT_TRUE(cache->pathToCachedResponseDataForURL(request->url()).empty());
}

TEST_F(DownloadCacheTest, ExpiryComesFromTheArgumentThenMaxAgeThenExpires)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        double maxAge;
        // std::nullopt means the cache should report no expiry at all.
        std::optional<double> expiry;
    };
    // The argument beats max-age (30 over 60). Max-age is found in any case, with spaces around
    // '=', and among other directives. Expires counts only when there is no max-age.
    const std::vector<Case> cases = {
        {"max-age", {{"Cache-Control", "max-age=60"}}, 0, kNow + 60},
        {"argument overrides", {{"Cache-Control", "max-age=60"}}, 30, kNow + 30},
        {"max-age among others", {{"Cache-Control", "public, MAX-AGE = 120"}}, 0, kNow + 120},
        {"expires", {{"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 0, 784111777.0},
        {"max-age before expires", {{"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Cache-Control", "max-age=5"}}, 0,
         kNow + 5},
        {"nothing", {{"Server", "t"}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<NSDate> expiry =
            cache->expiryDateForRequest_maxAge(answered("http://example.com/e", 200, c.headers), c.maxAge);
        // An ASSERT, so a mismatch stops the loop before *c.expiry is read for a case that has
        // none.
        ASSERT_EQ(expiry.has_value(), c.expiry.has_value()) << c.name;
        if (expiry) {
            EXPECT_DOUBLE_EQ(expiry->timeIntervalSince1970(), *c.expiry) << c.name;
        }
    }
}

TEST_F(DownloadCacheTest, FreshnessFollowsExpiryAndValidators)
{
    auto stored = answered("http://example.com/f", 200, {{"Cache-Control", "max-age=60"}, {"Etag", "A"},
                                                         {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}});
    cache->storeResponseForRequest_maxAge(stored, 0);
    // With no response, freshness rests on the stored expiry alone: kNow + 60.
    auto probe = HTTPRequest::requestWithURL(stored->url());  // no response yet
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(probe));
    // One second past max-age=60.
    now = kNow + 61;
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(probe)) << "expired";
    // A 304 on the request confirms the stored copy even though it has expired.
    probe->setResponseStatusCode(304);
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(probe)) << "a 304 confirms the copy";
    now = kNow;

    // A request that has a response is compared by validators: a differing Etag makes the copy not
    // current.
    auto changed = answered("http://example.com/f", 200, {{"Etag", "B"}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}});
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(changed)) << "another Etag";
    auto same = answered("http://example.com/f", 200, {{"Etag", "A"}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}});
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(same));
    auto missing = answered("http://example.com/f", 200, {{"Etag", "A"}});
    // The stored Last-Modified has no counterpart here, and a missing validator counts as a
    // change.
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(missing)) << "a missing validator counts as different";

    auto noExpiry = answered("http://example.com/n", 200, {{"Server", "t"}});
    cache->storeResponseForRequest_maxAge(noExpiry, 0);
    auto probeN = HTTPRequest::requestWithURL(noExpiry->url());
    // Stored without any expiry, so with headers respected it is never current.
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(probeN)) << "no expiry is never current";
    cache->setShouldRespectCacheControlHeaders(false);
    // Ignoring cache headers makes any stored copy current, whatever its expiry, while a URL never
    // stored stays not current.
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(probeN));
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(HTTPRequest::requestWithURL(NSURL::URLWithString("http://example.com/none"))));
}

TEST_F(DownloadCacheTest, UseFollowsThePolicy)
{
    auto fresh = answered("http://example.com/fresh", 200, {{"Cache-Control", "max-age=60"}});
    auto stale = answered("http://example.com/stale", 200, {{"Server", "t"}});
    cache->storeResponseForRequest_maxAge(fresh, 0);
    cache->storeResponseForRequest_maxAge(stale, 0);
    struct Case {
        std::string url;
        int policy;
        bool complete;
        bool withHeaders;
        bool usable;
    };
    // NoRead wins over CacheOnly. CacheOnly counts as usable even with nothing stored. PreferCache
    // needs an entry, stale or not. FallbackToCache applies only once the request is complete.
    // UseDefault needs a fresh entry. RevalidateAlways waits until the request has response
    // headers.
    const std::vector<Case> cases = {
        {"fresh", CachePolicyNoRead | CachePolicyCacheOnly, false, false, false},
        {"absent", CachePolicyCacheOnly, false, false, true},
        {"absent", CachePolicyPreferCache, false, false, false},
        {"stale", CachePolicyPreferCache, false, false, true},
        {"stale", CachePolicyFallbackToCache, true, false, true},
        {"stale", CachePolicyFallbackToCache, false, false, false},
        {"fresh", CachePolicyUseDefault, false, false, true},
        {"stale", CachePolicyUseDefault, false, false, false},
        {"fresh", CachePolicyRevalidateAlways, false, false, false},
        {"fresh", CachePolicyRevalidateAlways, false, true, true},
    };
    for (const Case& c : cases) {
        // These probes have no response unless withHeaders asks for one, so only the policy,
        // completion and stored state decide.
        auto request = HTTPRequest::requestWithURL(NSURL::URLWithString("http://example.com/" + c.url));
        request->setCachePolicy(c.policy);
        request->setComplete(c.complete);
        if (c.withHeaders) {
            HTTPHeaderFields headers;
            headers.set("Server", "t");
            request->setResponseHeaders(headers);
        }
        EXPECT_EQ(cache->canUseCachedDataForRequest(request), c.usable) << c.url << " policy " << c.policy;
    }
    // 0 is not kept as a policy; it resets the default to RevalidateWhenStale.
    cache->setDefaultCachePolicy(0);
    EXPECT_EQ(cache->defaultCachePolicy(), CachePolicyRevalidateWhenStale);
    cache->setDefaultCachePolicy(CachePolicyPreferCache);
    EXPECT_EQ(cache->defaultCachePolicy(), CachePolicyPreferCache);
}

TEST_F(DownloadCacheTest, FoldersAndStores)
{
    auto session = answered("http://example.com/s", 200, {{"Server", "t"}});
    auto permanent = answered("http://example.com/p", 200, {{"Server", "t"}});
    permanent->setCacheStoragePolicy(CachePermanentlyStoragePolicy);
    cache->storeResponseForRequest_maxAge(session, 0);
    cache->storeResponseForRequest_maxAge(permanent, 0);

    // Giving the same folder again empties its session store, while the permanent store keeps its
    // entries.
    cache->setStoragePath(home / "cache");  // setting the folder empties its session store
    EXPECT_TRUE(cache->pathToCachedResponseDataForURL(session->url()).empty());
    EXPECT_FALSE(cache->pathToCachedResponseDataForURL(permanent->url()).empty());
    // Clearing by storage policy removes only the entries stored under that policy.
    cache->clearCachedResponsesForStoragePolicy(CachePermanentlyStoragePolicy);
    EXPECT_TRUE(cache->pathToCachedResponseDataForURL(permanent->url()).empty());

    // A regular file where the cache folder should go.
    std::ofstream(home / "blocked") << "x";
    try {
        // A file in the way raises an NSException whose name and reason are checked below.
        cache->setStoragePath(home / "blocked");
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "FileExistsAtCachePath");
        EXPECT_EQ(e.reason(), "Cannot create a directory for the cache at '" + (home / "blocked") +
                                  "', because a file already exists");
    }
    // The path is recorded even though its folder could not be made.
    EXPECT_TRUE(cache->storagePath() == home / "blocked");
    // Missing parent folders are created, together with both store folders.
    cache->setStoragePath(home / "other/deeper");
    EXPECT_TRUE(fs::is_directory(home / "other/deeper/SessionStore"));
    EXPECT_TRUE(fs::is_directory(home / "other/deeper/PermanentStore"));

    // The shared cache is made once for the process, in the caches folder of the home it was first
    // asked in: this test's own when the test has the process to itself, an earlier one's otherwise.
    const std::string shared = HTTPDownloadCache::sharedCache()->storagePath();
    EXPECT_TRUE(shared == home / "Library/Caches/HTTPRequestCache" ||
                (shared.ends_with("/Library/Caches/HTTPRequestCache") && !shared.starts_with(home.path())))
        << shared;
    // Repeated calls answer the same object.
    EXPECT_EQ(HTTPDownloadCache::sharedCache(), HTTPDownloadCache::sharedCache());
}
