#include "net/webimage/WebImageDownloader.h"
#include "net/webimage/WebImageCache.h"

#include <algorithm>

#include "platform/cfnetwork/NSURLRequest.h"
#include "platform/foundation/CFRunLoopMode.h"
#include "platform/foundation/CFRunLoopSource.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSThread.h"

namespace {
namespace WebImageDownloader_cpp {

void runLoading()
{
    Ref<NSRunLoop> loop = NSRunLoop::currentRunLoop();
    // A source that is never signalled: the loop never runs out of sources.
    loop->addSource(CFRunLoopSource::create([](unsigned) {}), kCFRunLoopDefaultMode);
    for (;;) {
        loop->run();
    }
}

}  // namespace WebImageDownloader_cpp
}  // namespace

// The connection's delegate, on the picture loading thread: gathers the body within the cap and hands
// the outcome on (a finished body through a worker that decodes it) to the main thread.
struct WebImageDownloader::Load : NSURLConnectionDelegate {
    std::weak_ptr<WebImageDownloader> downloader;  // set before the load starts; locked on the main thread
    NSData body;                                   // loading thread only
    bool ended = false;                            // loading thread only

    void connection_didReceiveResponse(NSURLConnection* connection, const Ref<NSURLResponse>& response) override
    {
        const long long expected = response ? response->expectedContentLength() : -1;
        if (expected > 0 && static_cast<unsigned long long>(expected) > maxImageBytes()) {
            tooLarge(connection);
        }
    }

    void connection_didReceiveData(NSURLConnection* connection, const NSData& data) override
    {
        if (ended) {
            return;
        }
        const NSUInteger cap = maxImageBytes();
        if (data.length() > cap - std::min(body.length(), cap)) {
            tooLarge(connection);
            return;
        }
        body.appendData(data);
    }

    void connectionDidFinishLoading(NSURLConnection*) override
    {
        ended = true;
        auto bytes = std::make_shared<NSData>(std::move(body));
        body = NSData();
        std::weak_ptr<WebImageDownloader> target = downloader;
        const Load* load = this;
        dispatch_async(dispatch_get_global_queue(0, 0), [target, load, bytes] {
            Ref<UIImage> image = WebImageCache::imageWithRemoteData(*bytes);
            dispatch_async(dispatch_get_main_queue(), [target, load, bytes, image] {
                if (auto d = target.lock()) {
                    d->loadFinished(load, std::move(*bytes), image);
                }
            });
        });
    }

    void connection_didFailWithError(NSURLConnection*, const Ref<NSError>& error) override
    {
        ended = true;
        body = NSData();
        fail(error);
    }

    // The body passes the cap: stop reading it and fail.
    void tooLarge(NSURLConnection* connection)
    {
        ended = true;
        body = NSData();
        fail(NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorDataLengthExceedsMaximum));
        connection->cancel();  // may release this load: nothing of it is touched afterwards
    }

    void fail(const Ref<NSError>& error)
    {
        std::weak_ptr<WebImageDownloader> target = downloader;
        const Load* load = this;
        dispatch_async(dispatch_get_main_queue(), [target, load, error] {
            if (auto d = target.lock()) {
                d->loadFailed(load, error);
            }
        });
    }
};

Ref<NSRunLoop> WebImageDownloader::loadingRunLoop()
{
    struct Loading {
        Ref<NSThread> thread;
        Ref<NSRunLoop> loop;
    };
    // Made once and never destroyed: the thread runs for the life of the process.
    static const Loading* loading = [] {
        auto* made = new Loading;
        made->thread = NSThread::create(&WebImageDownloader_cpp::runLoading);
        made->thread->setName("picture loading thread");
        made->loop = made->thread->runLoop();
        made->thread->start();
        return made;
    }();
    return loading->loop;
}

Ref<WebImageDownloader> WebImageDownloader::downloaderWithURL_delegate_userInfo(
    const Ref<NSURL>& url, const Ref<WebImageDownloaderDelegate>& delegate, const Value& userInfo)
{
    auto downloader = std::make_shared<WebImageDownloader>();
    downloader->url_ = url;
    downloader->delegate_ = delegate;
    downloader->userInfo_ = userInfo;
    // Runs inline on the main thread; from another thread it waits for the main thread.
    dispatch_sync(dispatch_get_main_queue(), [&downloader] { downloader->start(); });
    return downloader;
}

void WebImageDownloader::start()
{
    auto request = NSURLRequest::requestWithURL_cachePolicy_timeoutInterval(
        url_, NSURLRequestReloadIgnoringLocalCacheData, kTimeoutInterval);
    auto self = this->self<WebImageDownloader>();
    auto load = std::make_shared<Load>();
    load->downloader = self;
    connection_ = NSURLConnection::initWithRequest_delegate_startImmediately(request, load, false);
    if (!connection_) {
        // Reported from the run loop, like every other outcome, so that whoever made the downloader
        // has registered it before it hears of the failure.
        dispatch_async(dispatch_get_main_queue(), [self] {
            if (auto delegate = self->delegate_.lock()) {
                delegate->imageDownloader_didFailWithError(self.get(), nullptr);
            }
        });
        return;
    }
    load_ = load;
    keepAlive_ = self;
    imageData_ = NSData();
    // From here on the connection is the loading thread's: it is scheduled, started, cancelled and
    // released there.
    loadingRunLoop()->performBlock([connection = connection_] {
        connection->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
        connection->start();
    });
    postNotification(WebImageDownloadStartNotification);
}

void WebImageDownloader::postNotification(const char* name)
{
    NSNotificationCenter::defaultCenter()->postNotificationName_object(name, Value(self<NSObject>()));
}

namespace {
namespace WebImageDownloader_cpp {

// Lets the loading thread drop the last reference to a connection it ran.
void releaseOnLoadingThread(Ref<NSURLConnection> connection)
{
    if (connection) {
        WebImageDownloader::loadingRunLoop()->performBlock([connection = std::move(connection)] {});
    }
}

}  // namespace WebImageDownloader_cpp
}  // namespace

void WebImageDownloader::loadFinished(const Load* load, NSData body, const Ref<UIImage>& image)
{
    if (load != load_.get() || !connection_) {
        return;  // cancelled while the outcome was on its way
    }
    auto self = std::move(keepAlive_);  // the delegate may let go of this downloader
    WebImageDownloader_cpp::releaseOnLoadingThread(std::move(connection_));
    imageData_ = std::move(body);
    postNotification(WebImageDownloadStopNotification);
    if (auto delegate = delegate_.lock()) {
        delegate->imageDownloaderDidFinish(this);
    }
    if (auto delegate = delegate_.lock()) {
        delegate->imageDownloader_didFinishWithImage(this, image);
    }
}

void WebImageDownloader::loadFailed(const Load* load, const Ref<NSError>& error)
{
    if (load != load_.get() || !connection_) {
        return;  // cancelled while the outcome was on its way
    }
    auto self = std::move(keepAlive_);
    postNotification(WebImageDownloadStopNotification);
    if (auto delegate = delegate_.lock()) {
        delegate->imageDownloader_didFailWithError(this, error);
    }
    WebImageDownloader_cpp::releaseOnLoadingThread(std::move(connection_));
    imageData_ = NSData();
}

void WebImageDownloader::cancel()
{
    if (!connection_) {
        return;
    }
    auto self = std::move(keepAlive_);
    if (!self) {
        self = this->self<WebImageDownloader>();
    }
    loadingRunLoop()->performBlock([connection = std::move(connection_)] { connection->cancel(); });
    postNotification(WebImageDownloadStopNotification);
}
