#include <gtest/gtest.h>

#include "core/error.h"
#include "core/settings.h"
#include "fetch/image_url.h"
#include "tests/support/log_capture.h"

using vantorix::fetch::is_image_url;

namespace {

struct UrlCase {
    std::string url;
    bool expected;
};

void expect_cases(const std::vector<UrlCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_image_url(c.url), c.expected);
    }
}

}  // namespace

TEST(IsImageUrl, PathSuffix) {
    expect_cases({
        {"http://a.com/x.jpg", true},
        {"http://a.com/x.JPG", true},
        {"http://a.com/x.jpeg", true},
        {"https://a.com/dir/x.PnG", true},
        {"http://a.com/x.gif", true},
        {"http://a.com/x.bmp", true},
        {"http://a.com/x.webp", true},
        {"http://a.com/x.svg", true},
        {"http://a.com/x.tiff", true},
        {"http://a.com/x.tif", false},
        {"http://a.com/x.avif", false},
        {"http://a.com/x.heic", false},
        {"http://a.com/x.png?w=100", true},
        {"http://a.com/x.png#frag", true},
        {"http://a.com/x.jpg;jsessionid=1", true},
        {"http://a.com/x.jpg/", false},
        {"http://a.com/x%2Ejpg", false},
        {"http://a.com/x?file=y.jpg", false},
        {"http://a.com/x.jpgx", false},
    });
}

TEST(IsImageUrl, QueryMarkers) {
    expect_cases({
        {"http://a.com/render?format=JPEG", true},
        {"http://a.com/render?x=1&format=jpg", true},
        {"http://a.com/render?format=png&w=2", true},
        {"http://a.com/render?format=webp", false},
        {"http://a.com/render#format=jpg", false},
    });
}

TEST(IsImageUrl, CdnDomainAnywhereInTheAddress) {
    std::string cdn = vantorix::IMAGE_CDN_DOMAINS[0];
    std::string upper = cdn;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expect_cases({
        {"https://" + cdn + "/abc", true},
        {"https://" + upper + "/abc", true},
        {"https://a.com/fetch?src=" + cdn, true},
        {"https://a.com/p#" + cdn, true},
    });
}

TEST(IsImageUrl, PictureHostWordsInTheAuthority) {
    expect_cases({
        {"http://img.a.com/x", true},
        {"http://mycdn.a.com/x", true},  // "cdn." as a plain substring
        {"http://www.static.a.com/x", true},
        {"http://MEDIA.a.com/x", true},
        {"http://a.com:8080/x", false},
        {"http://images.a.com/x", true},
        {"http://upload.a.com/x", true},
        {"http://pic.a.com/x", true},
        {"http://user.img.@a.com/x", true},  // user information counts too
        {"http://a.com/img./x", false},      // the path does not
        {"http://a.com/x?host=img.b.com", false},
        {"http://images/x", false},
        {"http://a.com/page", false},
    });
}

TEST(IsImageUrl, LogsOneLinePerCall) {
    vantorix::testing::LogCapture log;
    is_image_url("http://a.com/page");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO - 通过URL判断是否为图片链接"});
}

TEST(IsImageUrl, UnsplittableAddressFailsTowardsTheCaller) {
    EXPECT_THROW(is_image_url("http://[::1/x.png"), vantorix::Error);
    EXPECT_THROW(is_image_url("http://img.[a.com/x"), vantorix::Error);
}
