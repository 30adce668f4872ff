// URL parts as text: percent escapes decoded, and nothing (the empty text) for bytes that are not UTF-8.
#include <gtest/gtest.h>

#include "platform/foundation/NSURL.h"

namespace {

TEST(NSURLParts, AreDecodedFromPercentEscapesAndEmptyWhenNotUTF8)
{
    struct Case {
        const char* url;
        const char* host;
        const char* path;
        const char* user;
    };
    const Case cases[] = {
        {"http://api.example.com/v1/feed", "api.example.com", "/v1/feed", ""},
        {"http://bob@example.com/a%20b/%E4%B8%AD", "example.com", "/a b/中", "bob"},
        {"http://%E4%B8%AD.example/x", "中.example", "/x", ""},
        {"http://b%6Fb@h/%41", "h", "/A", "bob"},
        {"http://h/%FF%FE", "h", "", ""},  // not UTF-8 once decoded
        {"http://h/100%25", "h", "/100%", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = NSURL::URLWithString(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->user(), c.user);
    }
}

}  // namespace
