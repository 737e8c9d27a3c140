#include <gtest/gtest.h>

#include <utility>

#include "core/error.h"
#include "fetch/url_parts.h"

using vantorix::fetch::host_key;
using vantorix::fetch::split_url;
using vantorix::fetch::UrlParts;

namespace {

struct SplitCase {
    const char* url;
    UrlParts expected;
};

}  // namespace

TEST(SplitUrl, PartsAsWrittenWithoutDecoding) {
    const SplitCase cases[] = {
        {"http://a.com/p/x.png", {"http", "a.com", "/p/x.png", "", "", ""}},
        {"https://a.com/x.png?size=2#top", {"https", "a.com", "/x.png", "", "size=2", "top"}},
        // The fragment is taken first: a "?" after "#" belongs to the fragment.
        {"http://a.com/x#frag?not=query", {"http", "a.com", "/x", "", "", "frag?not=query"}},
        // ";" parameters of the last segment are not path; earlier ones are.
        {"http://a.com/x.jpg;v=2?q=1", {"http", "a.com", "/x.jpg", "v=2", "q=1", ""}},
        {"http://a.com/d;p/x.jpg", {"http", "a.com", "/d;p/x.jpg", "", "", ""}},
        {"http://a.com/x.jpg;a;b", {"http", "a.com", "/x.jpg", "a;b", "", ""}},
        // Authority ends at "/", "?" or "#", and keeps user information and port.
        {"http://u:p@Img.A.com:8080?x=1", {"http", "u:p@Img.A.com:8080", "", "", "x=1", ""}},
        {"http://a.com#f", {"http", "a.com", "", "", "", "f"}},
        {"http://[::1]:80/x.gif", {"http", "[::1]:80", "/x.gif", "", "", ""}},
        // Escapes stay as written.
        {"http://a.com/x%2Ejpg", {"http", "a.com", "/x%2Ejpg", "", "", ""}},
        // No "//": no authority.
        {"mailto:someone@a.com", {"mailto", "", "someone@a.com", "", "", ""}},
        {"/relative/x.png", {"", "", "/relative/x.png", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        UrlParts got = split_url(c.url);
        EXPECT_EQ(got.scheme, c.expected.scheme);
        EXPECT_EQ(got.authority, c.expected.authority);
        EXPECT_EQ(got.path, c.expected.path);
        EXPECT_EQ(got.params, c.expected.params);
        EXPECT_EQ(got.query, c.expected.query);
        EXPECT_EQ(got.fragment, c.expected.fragment);
    }
}

TEST(SplitUrl, UnmatchedBracketInAuthorityFails) {
    for (const char* url : {"http://[::1/x.png", "http://a.com[/x.png", "http://::1]/x.png"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(split_url(url), vantorix::Error);
    }
    // Brackets outside the authority are ordinary characters.
    EXPECT_NO_THROW(split_url("http://a.com/[x.png"));
    EXPECT_NO_THROW(split_url("http://a.com/x.png?a=[1"));
}

// Links that reach the same host share one key, however they are written.
TEST(HostKey, OneKeyPerSchemeHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://img.example.com/a.jpg", "http://img.example.com:80"},
        {"http://u0@IMG.Example.com/a.jpg", "http://img.example.com:80"},
        {"http://u1:secret@img.example.com:80/b.jpg", "http://img.example.com:80"},
        {"https://img.example.com/a.jpg", "https://img.example.com:443"},
        {"https://img.example.com:8443/a.jpg", "https://img.example.com:8443"},
        {"HTTP://[::1]/a.jpg", "http://[::1]:80"},
        {"http://u@[::1]:8080/a.jpg", "http://[::1]:8080"},
        {"http://[::1/a.jpg", ""},
    };
    for (const auto& [url, key] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(host_key(url), key);
    }
}
