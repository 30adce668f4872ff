#pragma once
// WebImageDownloader: one download of an image, through the platform's URL loading, decoded when it
// ends.
//
//   auto downloader = WebImageDownloader::downloaderWithURL_delegate(url, delegate);   // started
//   ...
//   downloader->cancel();
//
// The request ignores locally cached data and times out after kTimeoutInterval seconds without
// activity. The downloader is made, started, cancelled and heard from on the main thread, but the body
// is not read there: the connection runs on the process's picture loading thread (made on first use,
// never ended), which reads and gathers the bytes and enforces the cap; the bytes are decoded on a
// worker thread. The main thread gets only the outcome (the whole body and its image, or the error),
// posted to it in the common modes, so a body that never ends, or arrives as fast as the network
// carries it, costs the main thread nothing while it arrives. "WebImageDownloadStartNotification" is
// posted when the connection is made, "WebImageDownloadStopNotification" when it ends, fails or is
// cancelled (the downloader is the notification's object).
//
// The delegate is not retained. At the end it hears imageDownloaderDidFinish, then
// imageDownloader_didFinishWithImage with the image decoded from all the bytes received (nil when
// they are no image); on a failure imageDownloader_didFailWithError. After cancel() it hears nothing,
// even when the outcome was already on its way. The downloader keeps itself alive until it has
// ended or been cancelled.
//
// A picture's body is capped (maxImageBytes, for every downloader): a reply that announces more, or
// keeps sending past it (an endless chunked body), is cancelled on the loading thread and fails with
// NSURLErrorDataLengthExceedsMaximum, instead of filling memory.
#include <atomic>
#include <string>

#include "platform/cfnetwork/NSURLConnection.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIImage.h"

inline constexpr char WebImageDownloadStartNotification[] = "WebImageDownloadStartNotification";
inline constexpr char WebImageDownloadStopNotification[] = "WebImageDownloadStopNotification";

class WebImageDownloader;

// Every message optional.
class WebImageDownloaderDelegate {
public:
    virtual ~WebImageDownloaderDelegate() = default;
    virtual void imageDownloaderDidFinish(WebImageDownloader* downloader) {}
    virtual void imageDownloader_didFinishWithImage(WebImageDownloader* downloader, const Ref<UIImage>& image) {}
    virtual void imageDownloader_didFailWithError(WebImageDownloader* downloader, const Ref<NSError>& error) {}
};

class WebImageDownloader : public NSObject {
public:
    static constexpr double kTimeoutInterval = 15.0;

    // A started downloader. It starts on the main thread; called from another thread, the caller waits
    // until it has started.
    static Ref<WebImageDownloader> downloaderWithURL_delegate(const Ref<NSURL>& url,
                                                              const Ref<WebImageDownloaderDelegate>& delegate)
    {
        return downloaderWithURL_delegate_userInfo(url, delegate, Value());
    }
    static Ref<WebImageDownloader> downloaderWithURL_delegate_userInfo(const Ref<NSURL>& url,
                                                                       const Ref<WebImageDownloaderDelegate>& delegate,
                                                                       const Value& userInfo);
    // Kept for callers of the old interface; downloads are not limited.
    static void setMaxConcurrentDownloads(NSUInteger max) {}
    // The most bytes a picture's body may have (no picture the service shows comes near it).
    static constexpr NSUInteger kDefaultMaxImageBytes = 8 * 1024 * 1024;
    static NSUInteger maxImageBytes() { return maxImageBytes_.load(); }
    static void setMaxImageBytes(NSUInteger bytes) { maxImageBytes_.store(bytes); }

    // Cancels the connection (when one is running) and posts the stop notification.
    void cancel();

    const Ref<NSURL>& url() const { return url_; }
    Weak<WebImageDownloaderDelegate> delegate() const { return delegate_; }
    void setDelegate(const Ref<WebImageDownloaderDelegate>& delegate) { delegate_ = delegate; }
    // The running connection (it runs on the picture loading thread: only its requests may be read).
    const Ref<NSURLConnection>& connection() const { return connection_; }
    // The whole body, once the download has finished (the bytes are gathered off the main thread).
    const NSData& imageData() const { return imageData_; }
    const Value& userInfo() const { return userInfo_; }

    // The picture loading thread's run loop (made on first use).
    static Ref<NSRunLoop> loadingRunLoop();

    // Use the factories.
    WebImageDownloader() = default;

private:
    struct Load;

    void start();
    void postNotification(const char* name);
    // Outcomes, on the main thread; ignored once the download was cancelled.
    void loadFinished(const Load* load, NSData body, const Ref<UIImage>& image);
    void loadFailed(const Load* load, const Ref<NSError>& error);

    static inline std::atomic<NSUInteger> maxImageBytes_{kDefaultMaxImageBytes};

    // Main thread only.
    Ref<NSURL> url_;
    Weak<WebImageDownloaderDelegate> delegate_;
    Ref<NSURLConnection> connection_;
    std::shared_ptr<Load> load_;  // the running load (its delegate on the loading thread)
    Ref<WebImageDownloader> keepAlive_;  // while loading
    NSData imageData_;
    Value userInfo_;
};
