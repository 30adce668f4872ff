// NSURL: what is refused, the components, and reference resolution.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/foundation/NSURL.h"

namespace {

TEST(NSURLTest, RefusesWhatThePlatformRejects)
{
    const char* rejected[] = {
        "a b",
        "http://h/a b",
        "http://h/a\tb",
        "http://h/\x01",
        "http://h/\r\nX-Injected: 1",
        "http://h/\xc3\xa9",  // non-ASCII
        "http://h/%zz",
        "http://h/%4",
        "http://h/<x>",
        "http://h/\"q\"",
        "http://h/{x}",
        "http://h/a|b",
        "http://h/a\\b",
        "http://h/^",
        "http://h/`",
        "http://h/a#b#c",
        "http://h:99999/",
        "http://h:8x/",
        "http://[::1/",
        "http://[not-v6]/",
        "http://h/[x]",
        "",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(NSURL::URLWithString(text));
    }
    EXPECT_FALSE(NSURL::URLWithString_relativeToURL("a b", NSURL::URLWithString("http://h/")));
}

TEST(NSURLTest, ComponentsAreDecodedWireFormsAreNot)
{
    auto url = NSURL::URLWithString("http://user:pa%20ss@Example.COM:8080/p/a%20th/file.tar.gz?x=1&y=%2F#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "http");
    EXPECT_EQ(url->host(), "Example.COM");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pa ss");
    EXPECT_EQ(url->path(), "/p/a th/file.tar.gz");
    EXPECT_EQ(url->query(), "x=1&y=%2F");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->lastPathComponent(), "file.tar.gz");
    EXPECT_EQ(url->pathExtension(), "gz");
    EXPECT_EQ(url->requestTarget(), "/p/a%20th/file.tar.gz?x=1&y=%2F");
    EXPECT_EQ(url->absoluteString(), "http://user:pa%20ss@Example.COM:8080/p/a%20th/file.tar.gz?x=1&y=%2F#frag");

    struct Case {
        const char* text;
        const char* host;
        std::optional<int> port;
        const char* path;
        const char* target;
    };
    const Case cases[] = {
        {"http://h", "h", std::nullopt, "", "/"},
        {"http://h/", "h", std::nullopt, "/", "/"},
        {"http://h:80/", "h", 80, "/", "/"},
        {"http://h:/x", "h", std::nullopt, "/x", "/x"},
        {"https://h/dir/", "h", std::nullopt, "/dir", "/dir/"},
        {"http://[::1]:8080/x?", "::1", 8080, "/x", "/x?"},
        {"http://h?q", "h", std::nullopt, "", "/?q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = NSURL::URLWithString(c.text);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->host(), c.host);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->path(), c.path);
        EXPECT_EQ(u->requestTarget(), c.target);
    }

    // Escaped UTF-8 is decoded in every part; what does not decode to UTF-8 gives the empty text.
    const std::tuple<const char*, const char*, const char*, const char*> escaped[] = {
        // text, host, path, user
        {"http://bob@example.com/a%20b/%E4%B8%AD", "example.com", "/a b/中", "bob"},
        {"http://%E4%B8%AD.example/x", "中.example", "/x", ""},
        {"http://b%6Fb@h/%41", "h", "/A", "bob"},
        {"http://h/%FF%FE", "h", "", ""},
        {"http://h/100%25", "h", "/100%", ""},
    };
    for (const auto& [text, host, path, user] : escaped) {
        SCOPED_TRACE(text);
        auto u = NSURL::URLWithString(text);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->host(), host);
        EXPECT_EQ(u->path(), path);
        EXPECT_EQ(u->user(), user);
    }
}

TEST(NSURLTest, EqualityFollowsTheTextNotTheMeaning)
{
    EXPECT_TRUE(NSURL::URLWithString("http://h/a")->isEqual(NSURL::URLWithString("http://h/a")));
    EXPECT_FALSE(NSURL::URLWithString("http://h/")->isEqual(NSURL::URLWithString("http://h:80/")));
    auto base = NSURL::URLWithString("http://h/dir/");
    auto relative = NSURL::URLWithString_relativeToURL("x", base);
    EXPECT_FALSE(relative->isEqual(NSURL::URLWithString("http://h/dir/x")));
    EXPECT_TRUE(relative->absoluteURL()->isEqual(NSURL::URLWithString("http://h/dir/x")));
    EXPECT_EQ(relative->relativeString(), "x");
    EXPECT_EQ(relative->baseURL(), base);
}

TEST(NSURLTest, ResolvesReferencesAsTheStandardSays)
{
    auto base = NSURL::URLWithString("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> table[] = {
        // normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // redirects as servers write them
        {"https://other.example/login?next=%2Fb", "https://other.example/login?next=%2Fb"},
        {"/c/../d", "http://a/d"},
    };
    for (const auto& [reference, expected] : table) {
        SCOPED_TRACE(reference);
        auto url = NSURL::URLWithString_relativeToURL(reference, base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), expected);
        EXPECT_EQ(url->absoluteURL()->absoluteString(), expected);
    }
    // A base without a path merges under "/".
    EXPECT_EQ(NSURL::URLWithString_relativeToURL("x", NSURL::URLWithString("http://h"))->absoluteString(),
              "http://h/x");
}

TEST(NSURLTest, FileURLsEscapeTheirPath)
{
    auto url = NSURL::fileURLWithPath("/tmp/a b/c%d.txt");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "file:///tmp/a%20b/c%25d.txt");
    EXPECT_TRUE(url->isFileURL());
    EXPECT_EQ(url->path(), "/tmp/a b/c%d.txt");
    EXPECT_EQ(url->pathExtension(), "txt");
    EXPECT_EQ(NSURL::fileURLWithPath_isDirectory("/tmp/dir", true)->absoluteString(), "file:///tmp/dir/");
    EXPECT_FALSE(NSURL::URLWithString("http://h/")->isFileURL());
}

}  // namespace
