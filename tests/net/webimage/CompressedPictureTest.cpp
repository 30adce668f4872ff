// A picture sent gzip-encoded that inflates to far more than the picture cap: the download fails at
// the cap, and the interface keeps running while the body is inflated and gathered elsewhere.
#include <algorithm>
#include <string>

#include "WebImageFixture.h"
#include "net/webimage/WebImageDownloader.h"
#include "platform/foundation/NSRunLoop.h"
#include "servers/HostileReplies.h"
#include "servers/ScriptedHTTPServer.h"

namespace {
namespace CompressedPictureTest_cpp {

using namespace webimage_test;

// Notes what the downloader is told.
class CountingDownloaderDelegate : public WebImageDownloaderDelegate {
public:
    void imageDownloader_didFinishWithImage(WebImageDownloader*, const Ref<UIImage>& image) override
    {
        finished = true;
        this->image = image;
    }
    void imageDownloader_didFailWithError(WebImageDownloader*, const Ref<NSError>& e) override { error = e; }
    bool heard() const { return finished || error; }

    bool finished = false;
    Ref<UIImage> image;
    Ref<NSError> error;
};

class CompressedPictures : public WebImageFixture {};

TEST_F(CompressedPictures, AGzipBombPictureFailsAtTheCapWhileTheMainLoopKeepsTurning)
{
    TestServers::ScriptedHTTPServer bombs;
    bombs.enqueue(TestServers::gzipBombReply(size_t(256) << 20));  // 256 MiB of zeros in about 256 KiB
    auto delegate = std::make_shared<CountingDownloaderDelegate>();
    auto downloader =
        WebImageDownloader::downloaderWithURL_delegate(NSURL::URLWithString(bombs.url("/bomb.png")), delegate);

    // Counted after every item the main loop serves: the body is inflated and gathered on other
    // threads, so the main loop serves only the outcome, not a piece of the body per item, and the
    // downloader holds none of it while it arrives.
    int items = 0;
    size_t largestSeen = 0;
    NSRunLoop::setItemEndObserver([&] {
        ++items;
        largestSeen = std::max(largestSeen, downloader->imageData().length());
    });
    ASSERT_TRUE(pumpMainUntil([&] { return delegate->heard(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), NSURLErrorDataLengthExceedsMaximum);
    EXPECT_FALSE(delegate->finished);
    NSRunLoop::setItemEndObserver({});
    EXPECT_LT(items, 16);
    EXPECT_EQ(largestSeen, 0u);
    EXPECT_TRUE(downloader->imageData().empty());
}

}  // namespace CompressedPictureTest_cpp
}  // namespace
