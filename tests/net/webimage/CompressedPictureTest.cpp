// A picture sent gzip-encoded that inflates to far more than the picture cap: the download fails at
// the cap, and the interface keeps running while the body is inflated elsewhere.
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

    // Watched after every item the main loop serves: the body grows a bounded piece per item, so the
    // loop serves other work between pieces instead of one item inflating it all.
    size_t sizesSeen = 0;
    size_t lastSize = 0;
    NSRunLoop::setItemEndObserver([&] {
        const size_t size = downloader->imageData().length();
        if (size != lastSize && size > 0) {
            ++sizesSeen;
            EXPECT_LE(size - std::min(size, lastSize), size_t(64 * 1024));
        }
        lastSize = size;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return delegate->heard(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), NSURLErrorDataLengthExceedsMaximum);
    EXPECT_FALSE(delegate->finished);
    NSRunLoop::setItemEndObserver({});
    EXPECT_GT(sizesSeen, 1u);
    EXPECT_TRUE(downloader->imageData().empty());
}

}  // namespace CompressedPictureTest_cpp
}  // namespace
