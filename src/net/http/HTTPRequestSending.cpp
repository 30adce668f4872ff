// Building and sending a request: the body (in memory or in a file, optionally gzipped), the headers
// (cookies, user agent, compression, the edition header), the proxy, the read stream with its TLS
// settings, the pool of persistent connections, scheduling, and tearing an attempt down.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "net/http/HTTPDataCompressor.h"
#include "net/http/HTTPInputStream.h"
#include "net/http/HTTPRequest.h"
#include "net/http/HTTPRequestShared.h"
#include "net/http/HTTPSystemProxies.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MIMEType.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/Perform.h"
#include "platform/foundation/UUID.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"

namespace {

// Each read in appendPostDataFromFile asks for up to this many bytes (256 KiB), so a large source
// file is copied into the body one chunk at a time and never held whole in memory.
constexpr size_t kFileChunk = 262144;



}  // namespace

// ---- The body --------------------------------------------------------------------------------------------

void HTTPRequest::setupPostBody()
{
    // When the body streams from disk and no path was given, a fresh temporary file is made and
    // flagged as the request's own, so that cancelLoad and removeTemporaryUploadFile may delete it
    // later.
    if (shouldStreamPostDataFromDisk()) {
        if (postBodyFilePath().empty()) {
            setPostBodyFilePath(Shared::newTemporaryFile());
            setDidCreateTemporaryPostDataFile(true);
        }
        std::lock_guard lock(propertyLock_);
        // The write stream is opened at most once, and not again after a failed open, so the
        // failure flag stays set until buildPostBody reports it. Mode "wb" truncates, so a
        // caller-supplied file loses its old contents on the first append.
        if (!postBodyWriteStream_ && !postBodyWriteFailed_) {
            std::FILE* file = std::fopen(postBodyFilePath_.c_str(), "wb");
            if (file) {
                // The shared_ptr's deleter closes the file, so resetting postBodyWriteStream_ in
                // buildPostBody is what flushes and closes it.
                postBodyWriteStream_.reset(file, [](std::FILE* f) { std::fclose(f); });
            } else {
                postBodyWriteFailed_ = true;
            }
        }
    } else {
        std::lock_guard lock(propertyLock_);
        // The in-memory body becomes engaged but empty here, so postBody() yields an empty NSData
        // instead of nothing once any append has run.
        if (!postBody_) {
            postBody_ = NSData();
        }
    }
}

// setupPostBody runs even for an empty append, so appending nothing still creates the temporary
// file or the empty buffer.
void HTTPRequest::appendPostData(const NSData& data)
{
    setupPostBody();
    if (data.empty()) {
        return;
    }
    std::lock_guard lock(propertyLock_);
    // A missing stream or a short write sets the failure flag instead of throwing; the request
    // only fails later, in buildPostBody, before anything is sent.
    if (shouldStreamPostDataFromDisk()) {
        if (!postBodyWriteStream_ ||
            std::fwrite(data.bytes(), 1, data.length(), postBodyWriteStream_.get()) != data.length()) {
            postBodyWriteFailed_ = true;
        }
    } else {
        postBody_->appendData(data);
    }
}

// A file that cannot be opened or read marks the body as failed, so buildPostBody refuses to send
// a body missing that data.
void HTTPRequest::appendPostDataFromFile(const std::string& file)
{
    setupPostBody();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::lock_guard lock(propertyLock_);
        postBodyWriteFailed_ = true;  // the body would silently lack the file
        return;
    }
    // Example: a 600 KiB file gives reads of 256, 256 and 88 KiB, and then a read of 0 ends the
    // loop.
    std::vector<uint8_t> chunk(kFileChunk);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A read interrupted by a signal is retried; it is not treated as an error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::lock_guard lock(propertyLock_);
            postBodyWriteFailed_ = true;
            break;
        }
        if (n == 0) {
            break;
        }
        // Each chunk goes through appendPostData, which takes the property lock and writes to disk
        // or memory as the request is configured.
        appendPostData(NSData(chunk.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
}

// Runs once per request: the flag is set only at the end, so every failure path returns before it
// and a later call builds again from scratch.
void HTTPRequest::buildPostBody()
{
    if (haveBuiltPostBody()) {
        return;
    }
    const std::string bodyFile = postBodyFilePath();
    if (bodyFile.empty()) {
        std::optional<NSData> body = postBody();
        // Compression needs an engaged body; the compressed copy is kept beside the original, and
        // startRequest picks the copy whenever compression is on.
        if (shouldCompressRequestBody() && body) {
            Ref<NSError> compressionError;
            std::optional<NSData> compressed = HTTPDataCompressor::compressData_error(*body, &compressionError);
            if (compressionError) {
                failWithError(compressionError);
                return;
            }
            setCompressedPostBody(compressed);
            // A compressor that returns nothing without an error gives a length of 0, so no
            // Content-Length is added.
            setPostLength(compressed ? compressed->length() : 0);
        } else {
            setPostLength(body ? body->length() : 0);
        }
    } else {
        bool writeFailed = false;
        {
            std::lock_guard lock(propertyLock_);
            postBodyWriteStream_.reset();  // closes the file, flushing what was written
            writeFailed = postBodyWriteFailed_;
        }
        if (writeFailed) {
            // Part of the body never reached the file: sending the rest would corrupt the upload.
            failWithError(HTTPRequestError(HTTPErrorFileManagement,
                                           stringWithFormat("Failed to write to file at path '%@'", bodyFile)));
            return;
        }
        std::string sent = bodyFile;
        if (shouldCompressRequestBody()) {
            // The compressed file is made only while its path is empty; a path already set is
            // reused without compressing again.
            if (compressedPostBodyFilePath().empty()) {
                const std::string compressedFile = Shared::newTemporaryFile();
                setCompressedPostBodyFilePath(compressedFile);
                Ref<NSError> compressionError;
                if (!HTTPDataCompressor::compressDataFromFile_toFile_error(bodyFile, compressedFile,
                                                                         &compressionError)) {
                    failWithError(compressionError);
                    return;
                }
            }
            sent = compressedPostBodyFilePath();
        }
        struct stat st{};
        // The length comes from the file actually sent, so with compression on it is the
        // compressed size, not the size of what was appended.
        if (::stat(sent.c_str(), &st) != 0) {
            const int code = errno;
            failWithError(HTTPRequestError(HTTPErrorFileManagement,
                                           stringWithFormat("Failed to get attributes for file at path '%@'", sent),
                                           NSError::posixError(code, sent)));
            return;
        }
        setPostLength(static_cast<unsigned long long>(st.st_size));
    }
    // A zero-length body adds no Content-Length and leaves the method as it is.
    if (postLength() > 0) {
        const std::string method = requestMethod();
        // Example: a GET carrying a 10-byte body goes out as a POST with Content-Length 10; PUT
        // and other methods are kept.
        if (method == "GET" || method == "DELETE" || method == "HEAD") {
            setRequestMethod("POST");
        }
        addRequestHeader_value("Content-Length", stringWithFormat("%llu", postLength()));
    }
    setHaveBuiltPostBody(true);
}

// ---- Headers ---------------------------------------------------------------------------------------------

void HTTPRequest::addRequestHeader_value(const std::string& header, const std::string& value)
{
    std::lock_guard lock(propertyLock_);
    requestHeaders_.set(header, value);
}

// The flag is set before any header is added, so a second call returns at once. A request with a
// main request copies all of that request's headers and adds nothing of its own: no cookies, agent
// or encoding headers.
void HTTPRequest::buildRequestHeaders()
{
    if (haveBuiltRequestHeaders()) {
        return;
    }
    setHaveBuiltRequestHeaders(true);
    if (Ref<HTTPRequest> theMainRequest = mainRequest()) {
        for (const auto& [name, value] : theMainRequest->requestHeaders()) {
            addRequestHeader_value(name, value);
        }
        return;
    }
    applyCookieHeader();
    // A User-Agent set by the caller is kept; the default is used only when neither the request
    // nor the class supplies one.
    if (!requestHeaders().contains("User-Agent")) {
        std::string agent = userAgent();
        if (agent.empty()) {
            agent = defaultUserAgentString();
        }
        if (!agent.empty()) {
            addRequestHeader_value("User-Agent", agent);
        }
    }
    if (allowCompressedResponse()) {
        addRequestHeader_value("Accept-Encoding", "gzip");
    }
    if (shouldCompressRequestBody()) {
        addRequestHeader_value("Content-Encoding", "gzip");
    }
    // The edition of the client: every request of the system carries it.
    addRequestHeader_value("vend", "lumo");
    updatePartialDownloadSize();
    if (partialDownloadSize() > 0) {
        // Example: with 1000 bytes already on disk the header is "bytes=1000-", asking the server
        // for the rest.
        addRequestHeader_value("Range", stringWithFormat("bytes=%llu-", partialDownloadSize()));
    }
}

void HTTPRequest::applyCookieHeader()
{
    // Stored cookies for the URL are added to requestCookies_ itself, after any cookies the caller
    // set.
    if (useCookiePersistence()) {
        Ref<NSURL> theURL = url();
        if (theURL) {
            std::vector<Ref<NSHTTPCookie>> stored =
                NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForURL(theURL->absoluteURL());
            if (!stored.empty()) {
                std::lock_guard lock(propertyLock_);
                requestCookies_.insert(requestCookies_.end(), stored.begin(), stored.end());
            }
        }
    }
    Ref<HTTPRequest> theMainRequest = mainRequest();
    const std::vector<Ref<NSHTTPCookie>> cookies =
        theMainRequest ? theMainRequest->requestCookies() : requestCookies();
    if (cookies.empty()) {
        return;
    }
    std::string header;
    // Example: cookies a=1 and b=2 give the header "a=1; b=2".
    for (const auto& cookie : cookies) {
        header = header.empty() ? stringWithFormat("%@=%@", cookie->name(), cookie->value())
                                : stringWithFormat("%@; %@=%@", header, cookie->name(), cookie->value());
    }
    addRequestHeader_value("Cookie", header);
}

std::string HTTPRequest::defaultUserAgentString()
{
    // The agent is built once and cached under the class lock. When the bundle has no name,
    // nothing is cached and an empty string is returned, so the next call tries again.
    Shared& s = shared();
    std::lock_guard lock(s.classLock);
    if (s.defaultUserAgent) {
        return *s.defaultUserAgent;
    }
    Ref<NSBundle> bundle = NSBundle::mainBundle();
    // The name's UTF-8 bytes go out one by one, as they stand.
    std::string appName = bundle->objectForInfoDictionaryKey("CFBundleDisplayName").stringValue();
    // The display name is preferred; the plain bundle name is used only when the display name is
    // empty.
    if (appName.empty()) {
        appName = bundle->objectForInfoDictionaryKey("CFBundleName").stringValue();
    }
    if (appName.empty()) {
        return std::string();  // no default: requests send no agent of their own
    }
    const std::string marketingVersion = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString").stringValue();
    const std::string developmentVersion = bundle->objectForInfoDictionaryKey("CFBundleVersion").stringValue();
    Value appVersion;
    // Example: versions "2.1" and "2.1" give "2.1"; "2.1" and "340" give "2.1 rv:340"; when only
    // one is present, it is used alone.
    if (!marketingVersion.empty() && !developmentVersion.empty()) {
        appVersion = marketingVersion == developmentVersion
                         ? Value(marketingVersion)
                         : Value(stringWithFormat("%@ rv:%@", marketingVersion, developmentVersion));
    } else if (!marketingVersion.empty()) {
        appVersion = Value(marketingVersion);
    } else if (!developmentVersion.empty()) {
        appVersion = Value(developmentVersion);
    }
    Ref<UIDevice> device = UIDevice::currentDevice();
    // The result reads as name, version, then device model, system name and version, and locale
    // identifier in parentheses.
    s.defaultUserAgent = stringWithFormat("%@ %@ (%@; %@ %@; %@)", appName, appVersion, device->model(),
                                          device->systemName(), device->systemVersion(),
                                          NSLocale::currentLocale()->localeIdentifier());
    return *s.defaultUserAgent;
}

void HTTPRequest::setDefaultUserAgentString(std::optional<std::string> agent)
{
    Shared& s = shared();
    std::lock_guard lock(s.classLock);
    // Passing nothing clears the cache, so the next defaultUserAgentString call rebuilds from the
    // bundle; an empty string is cached as is, and then requests send no User-Agent.
    s.defaultUserAgent = std::move(agent);
}

std::string HTTPRequest::mimeTypeForFileAtPath(const std::string& path)
{
    // A missing file gives an empty string; an existing file of unknown type gives
    // "application/octet-stream".
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path)) {
        return std::string();
    }
    std::string type = MIMEType::forPath(path);
    return type.empty() ? "application/octet-stream" : type;
}

// ---- Proxies ---------------------------------------------------------------------------------------------

bool HTTPRequest::configureProxies()
{
    // Returns true when the request may go on at once. A PAC request, or a proxy host or port
    // already set, skips the lookup entirely.
    if (isPACFileRequest() || !proxyHost().empty() || proxyPort() != 0) {
        return true;
    }
    // With a PAC URL the script is fetched first and false is returned: the request does not
    // proceed from here.
    if (PACurl()) {
        fetchPACFile();
        return false;
    }
    const HTTPSystemProxySettings settings = HTTPSystemProxies::copySystemProxySettings();
    std::optional<std::vector<HTTPProxyEntry>> proxies = HTTPSystemProxies::copyProxiesForURL(url(), settings);
    // A failed lookup (as opposed to an empty list) fails the request and drops any read stream.
    if (!proxies) {
        setReadStream(nullptr);
        failWithError(HTTPRequestError(HTTPErrorBuildingRequest,
                                       "Unable to obtain information on proxy servers needed for request"));
        return false;
    }
    // An empty list means a direct connection. Only the first entry is used; later entries are
    // ignored.
    if (!proxies->empty()) {
        const HTTPProxyEntry& first = proxies->front();
        // When the first entry points at an auto-configuration script, its URL is stored and
        // fetched, and the request waits, as with a PAC URL set by hand.
        if (first.type == kCFProxyTypeAutoConfigurationURL && first.autoConfigurationURL) {
            setPACurl(first.autoConfigurationURL);
            fetchPACFile();
            return false;
        }
        setProxyHost(first.host);
        setProxyPort(first.port);
        setProxyType(first.type);
    }
    return true;
}

// ---- One attempt -----------------------------------------------------------------------------------------

Ref<CFReadStream> HTTPRequest::makePostBodyReadStream(const std::string& file, const NSData* bytes)
{
    // Counted by the bandwidth meter, and cut short while the throttle is on.
    if (bytes) {
        return HTTPInputStream::inputStreamWithData_request(*bytes, self<HTTPRequest>());
    }
    return HTTPInputStream::inputStreamWithFileAtPath_request(file, self<HTTPRequest>());
}

// Each attempt (first try, retry or redirect) clears the state of the last one, builds a new read
// stream with its body, TLS and proxy settings, takes a pooled connection, schedules and opens the
// stream, and then starts the status checks.
void HTTPRequest::startRequest()
{
    if (isCancelled()) {
        return;
    }
    requestStarted();

    setDownloadComplete(false);
    complete_ = false;
    setTotalBytesRead(0);
    setLastBytesRead(0);
    // The original URL is recorded only on the first attempt, so redirects keep the first URL.
    if (redirectCount() == 0) {
        setOriginalURL(url());
    }
    // Upload progress already reported for an earlier attempt is taken back, since the body is
    // sent again.
    if (totalBytesSent() > 0) {
        removeUploadProgressSoFar();
    }
    setLastBytesSent(0);
    setContentLength(0);
    setResponseHeaders(HTTPHeaderFields());
    responseHeadersRead_ = false;
    // Only a response kept in memory is cleared; a download to a file keeps its data and
    // decompressor.
    if (downloadDestinationPath().empty()) {
        setRawResponseData(NSData());
        // A body kept in memory starts again from its first byte: so does its inflation.
        setDataDecompressor(nullptr);
        inflatingStoredBody_ = false;
        arrivingInflated_ = NSData();
        arrivingInflationError_ = nullptr;
    }
    bodyBytesSeenMoving_ = 0;
    sendQueueSeen_ = 0;
    setReadStreamIsScheduled(false);

    // The body stream, and the read stream of the exchange.
    Ref<CFHTTPReadStream> stream;
    const std::string compressedFile = compressedPostBodyFilePath();
    // The compressed file wins over the plain one, matching the length buildPostBody put in
    // Content-Length.
    const std::string bodyFile = !compressedFile.empty() ? compressedFile : postBodyFilePath();
    std::optional<NSData> body = shouldCompressRequestBody() ? compressedPostBody() : postBody();
    // The file must still exist; if it is gone, the in-memory body is tried, and with none a
    // bodiless stream is made.
    if (!bodyFile.empty() && NSFileManager::defaultManager()->fileExistsAtPath(bodyFile)) {
        setPostBodyReadStream(makePostBodyReadStream(bodyFile, nullptr));
        stream = CFReadStream::createForStreamedHTTPRequest(request_, postBodyReadStream());
    } else if (body && body->length() > 0) {
        setPostBodyReadStream(makePostBodyReadStream(std::string(), &*body));
        stream = CFReadStream::createForStreamedHTTPRequest(request_, postBodyReadStream());
    } else {
        stream = CFReadStream::createForHTTPRequest(request_);
    }
    // The stream is stored before the null check, so a failed creation leaves no stale stream from
    // an earlier attempt.
    setReadStream(stream);
    if (!stream) {
        failWithError(HTTPRequestError(HTTPErrorBuildingRequest, "Unable to create read stream"));
        return;
    }

    Ref<NSURL> theURL = url();
    // The scheme is lowercased, so "HTTPS" gets TLS settings too.
    const std::string scheme = NSString::asciiLowercaseString(theURL->scheme());
    if (scheme == "https") {
        CFSSLSettings ssl;
        ssl.validatesCertificateChain = validatesSecureCertificate();
        // Client certificates go out only with an identity, and the identity always comes first in
        // the list.
        if (Ref<SecIdentity> identity = clientCertificateIdentity()) {
            ssl.certificates.push_back(identity);
            for (const auto& certificate : clientCertificates()) {
                ssl.certificates.push_back(certificate);
            }
        }
        stream->setSSLSettings(std::move(ssl));
    }

    const std::string theProxyHost = proxyHost();
    const int theProxyPort = proxyPort();
    // A proxy needs both host and port; either one missing means a direct connection.
    if (!theProxyHost.empty() && theProxyPort != 0) {
        std::string type = proxyType();
        // An empty type defaults to HTTP and is saved, so later attempts see it.
        if (type.empty()) {
            type = kCFProxyTypeHTTP;
            setProxyType(type);
        }
        if (type == kCFProxyTypeSOCKS) {
            CFSOCKSProxySettings socks;
            socks.SOCKSProxyHost = theProxyHost;
            socks.SOCKSProxyPort = theProxyPort;
            stream->setSOCKSProxy(std::move(socks));
        } else {
            CFHTTPProxySettings proxy;
            // The HTTPS proxy fields are filled for https URLs and the HTTP fields otherwise; only
            // one pair is set.
            if (scheme == "https") {
                proxy.HTTPSProxyHost = theProxyHost;
                proxy.HTTPSProxyPort = theProxyPort;
            } else {
                proxy.HTTPProxyHost = theProxyHost;
                proxy.HTTPProxyPort = theProxyPort;
            }
            stream->setHTTPProxy(std::move(proxy));
        }
    }

    // The persistent connection.
    expirePersistentConnections();
    Ref<CFHTTPReadStream> oldStream;
    {
        Shared& s = shared();
        std::lock_guard lock(*s.connectionsLock);
        const std::string host = theURL->host();
        // A URL with no host or scheme cannot share a connection: the request's connection is
        // dropped and pooling is turned off for it.
        if (host.empty() || scheme.empty()) {
            setConnectionInfo(nullptr);
            setShouldAttemptPersistentConnection(false);
        }
        // The request ID is given once and kept across attempts, and each connection is marked
        // with it while in use.
        if (requestID() == 0) {
            setRequestID(++s.nextRequestID);
        }
        if (shouldAttemptPersistentConnection()) {
            const std::string urlScheme = theURL->scheme();
            const int port = theURL->port().value_or(0);  // a URL that names no port counts as port 0
            auto matches = [&](const HTTPConnectionInfo& info) {
                return info.host == host && info.scheme == urlScheme && info.port == port;
            };
            std::shared_ptr<HTTPConnectionInfo> info = connectionInfo();
            // The connection of the last attempt is kept only if it matches host, scheme and port,
            // has not expired and carries no request mark; an expired one also leaves the pool.
            if (info) {
                if (!matches(*info)) {
                    info = nullptr;
                } else if (info->expires && *info->expires < Clock::now()) {
                    std::erase(s.persistentConnectionsPool, info);
                    info = nullptr;
                } else if (info->request) {
                    info = nullptr;  // in use
                }
            }
            if (!info) {
                for (const auto& candidate : s.persistentConnectionsPool) {
                    if (!candidate->request && matches(*candidate)) {
                        info = candidate;  // the last idle one wins
                    }
                }
            }
            if (info) {
                // The old stream is kept so it can be closed after the new stream opens on the
                // same connection.
                oldStream = info->stream;
            } else {
                // No idle match: a new connection gets the next id and joins the pool.
                info = std::make_shared<HTTPConnectionInfo>();
                info->id = ++s.nextConnectionNumberToCreate;
                info->host = host;
                info->port = port;
                info->scheme = urlScheme;
                s.persistentConnectionsPool.push_back(info);
            }
            // Marking the connection with this request and clearing its expiry keeps it from being
            // expired or handed to another request.
            info->request = requestID();
            info->stream = stream;
            info->expires.reset();
            setConnectionInfo(info);
            // The connection's id becomes the stream's id, tying this stream to that pooled
            // connection.
            stream->setAttemptPersistentConnection(true);
            stream->setHTTPStreamID(info->id);
        }
    }

    // While the bandwidth throttle pauses reading, the stream waits off the loop; the status timer puts
    // it on at the wake-up time.
    const std::optional<double> wakeUp = throttleWakeUpTime();
    // The stream is scheduled now unless a wake-up time still lies ahead while the throttle is on.
    // Example: throttled with a wake-up 2 s away, it stays off the loop.
    if (!wakeUp || *wakeUp <= Clock::now() || !isBandwidthThrottled()) {
        scheduleReadStream();
    }
    const bool opened = stream->open();
    if (oldStream && oldStream != stream) {
        oldStream->close();  // after the new stream has taken over its connection
    }
    // A stream that will not open is not put back in the pool: destroyReadStream closes it and
    // clears it from the connection.
    if (!opened) {
        setConnectionCanBeReused(false);
        destroyReadStream();
        failWithError(HTTPRequestError(HTTPErrorBuildingRequest, "Unable to start HTTP connection"));
        return;
    }

    // Progress is reset only for a request without a main request.
    if (!mainRequest()) {
        if (shouldResetUploadProgress()) {
            // Without accurate progress the whole upload counts as a single unit.
            resetUploadProgress(showAccurateProgress() ? postLength() : 1);
        }
        // A resumed download keeps its download progress.
        if (shouldResetDownloadProgress() && partialDownloadSize() == 0) {
            resetDownloadProgress();
        }
    }

    setLastActivityTime(Clock::now());
    // The status checks keep the request alive while the attempt runs; they stop when the attempt ends.
    startStatusChecks();
}

// ---- The pool --------------------------------------------------------------------------------------------

void HTTPRequest::expirePersistentConnections()
{
    // Idle connections whose expiry has passed leave the pool; entries still marked with a
    // request, or with no expiry, stay.
    Shared& s = shared();
    std::vector<Ref<CFHTTPReadStream>> closing;
    {
        std::lock_guard lock(*s.connectionsLock);
        const double now = Clock::now();
        std::erase_if(s.persistentConnectionsPool, [&](const std::shared_ptr<HTTPConnectionInfo>& info) {
            if (info->request || !info->expires || *info->expires > now) {
                return false;
            }
            if (info->stream) {
                // The stream is taken out of the entry, so nothing else can close it a second
                // time.
                closing.push_back(std::exchange(info->stream, nullptr));
            }
            return true;
        });
        for (const auto& stream : closing) {
            stream->close();
        }
    }
}

// A request with no connection reports 0; the id is read under the pool lock.
int64_t HTTPRequest::connectionID() const
{
    std::shared_ptr<HTTPConnectionInfo> info = connectionInfo();
    if (!info) {
        return 0;
    }
    std::lock_guard lock(*shared().connectionsLock);
    return info->id;
}

// True while any scheduled read stream is counted as running.
bool HTTPRequest::isNetworkInUse()
{
    Shared& s = shared();
    std::lock_guard lock(*s.connectionsLock);
    return s.runningRequestCount > 0;
}

void HTTPRequest::setShouldUpdateNetworkActivityIndicator(bool shouldUpdate)
{
    Shared& s = shared();
    std::lock_guard lock(*s.connectionsLock);
    s.shouldUpdateNetworkActivityIndicator = shouldUpdate;
}

// Clears both pending flags and hides the indicator at once.
void HTTPRequest::resetNetworkActivityIndicatorForTesting()
{
    {
        Shared& s = shared();
        std::lock_guard lock(*s.connectionsLock);
        s.shouldUpdateNetworkActivityIndicator = true;
        s.indicatorShowPosted = false;
        s.indicatorHidePosted = false;
    }
    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(false);
}

// ---- Scheduling ------------------------------------------------------------------------------------------

void HTTPRequest::scheduleReadStream()
{
    // Scheduling twice is a no-op, so the running count goes up only once per scheduled stream.
    Ref<CFHTTPReadStream> stream = readStream();
    if (!stream || readStreamIsScheduled()) {
        return;
    }
    {
        Shared& s = shared();
        std::lock_guard lock(*s.connectionsLock);
        // Shown on the main thread (UIKit's thread) when the first request starts.
        if (s.runningRequestCount++ == 0 && s.shouldUpdateNetworkActivityIndicator && !s.indicatorShowPosted) {
            s.indicatorShowPosted = true;
            performSelectorOnMainThread(
                [] {
                    Shared& state = HTTPRequest::shared();
                    {
                        std::lock_guard inner(*state.connectionsLock);
                        state.indicatorShowPosted = false;
                    }
                    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(true);
                },
                false);
        }
    }
    setLastActivityTime(Clock::now());
    // The stream's client holds only a weak reference, so it does not keep the request alive;
    // events that arrive after the request is gone are dropped.
    Weak<HTTPRequest> weak = weakSelf<HTTPRequest>();
    stream->setClient(kCFStreamEventHasBytesAvailable | kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered,
                      [weak](CFReadStream&, CFStreamEventType type) {
                          if (auto request = weak.lock()) {
                              request->handleNetworkEvent(type);
                          }
                      });
    // unscheduleReadStream also uses the current run loop, so the pair matches only when both run
    // on the same thread.
    stream->scheduleWithRunLoop(NSRunLoop::currentRunLoop(), runLoopMode());
    setReadStreamIsScheduled(true);
}

void HTTPRequest::unscheduleReadStream()
{
    Ref<CFHTTPReadStream> stream = readStream();
    // Unscheduling is a no-op unless the stream was scheduled, keeping the running count matched
    // to scheduleReadStream.
    if (!stream || !readStreamIsScheduled()) {
        return;
    }
    {
        Shared& s = shared();
        std::lock_guard lock(*s.connectionsLock);
        if (--s.runningRequestCount == 0 && s.shouldUpdateNetworkActivityIndicator && !s.indicatorHidePosted) {
            // Hidden half a second later, and only when no request has started meanwhile. One pending hide
            // is enough: a newer one replaces it (a burst of short requests leaves one timer, not one each).
            s.indicatorHidePosted = true;
            performSelectorOnMainThread(
                [] {
                    {
                        Shared& state = HTTPRequest::shared();
                        std::lock_guard inner(*state.connectionsLock);
                        state.indicatorHidePosted = false;
                    }
                    // Any hide still waiting is cancelled before a new one is set, so only the
                    // latest timer remains.
                    const PerformRequest hide{&HTTPRequest::shared(), "hideNetworkActivityIndicatorAfterDelay", nullptr};
                    cancelPreviousPerformRequestsWithTarget(hide.target, hide.selector, hide.argument);
                    performSelectorAfterDelay(
                        hide,
                        [] {
                            Shared& state = HTTPRequest::shared();
                            std::lock_guard inner(*state.connectionsLock);
                            // The count is checked again when the timer fires, so a request
                            // started in the meantime keeps the indicator shown.
                            if (state.runningRequestCount == 0) {
                                UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(false);
                            }
                        },
                        0.5);
                },
                false);
        }
    }
    // The client is cleared first, so no events reach the request while the stream leaves the
    // loop.
    stream->setClient(0, nullptr);
    stream->unscheduleFromRunLoop(NSRunLoop::currentRunLoop(), runLoopMode());
    setReadStreamIsScheduled(false);
}

void HTTPRequest::destroyReadStream()
{
    // The stream is always unscheduled. It is left open in the pool only when the connection may
    // be reused and is still the connection's stream; otherwise it is closed here.
    Ref<CFHTTPReadStream> stream = readStream();
    if (!stream) {
        return;
    }
    unscheduleReadStream();
    bool pooled = false;
    {
        std::lock_guard lock(*shared().connectionsLock);
        std::shared_ptr<HTTPConnectionInfo> info = connectionInfo();
        // Example: if a later attempt has already put another stream on the connection, this one
        // is not pooled and is simply closed.
        pooled = connectionCanBeReused() && info && info->stream == stream;
        if (!pooled && info && info->stream == stream) {
            info->stream = nullptr;  // closed here: nobody else may close it later
        }
    }
    if (!pooled) {
        stream->setClient(0, nullptr);
        stream->close();
    }
    // A reusable connection keeps the stream open in the pool until a later request on that connection
    // opens its own stream, or the connection expires.
    setReadStream(nullptr);
}

void HTTPRequest::cancelLoad()
{
    // A proxy script still being fetched for this attempt is given up (and its queue slot given back).
    abandonPACFileFetch();
    // The read stream goes before the body stream it reads from.
    destroyReadStream();
    if (Ref<CFReadStream> body = postBodyReadStream()) {
        body->close();
        setPostBodyReadStream(nullptr);
    }
    // A complete in-memory response is kept; a partial one is dropped.
    if (downloadDestinationPath().empty() && !downloadComplete()) {
        setRawResponseData(NSData());
    }
    abandonFileDownload();
    // While authentication is pending or a retry is coming, the upload files are kept so the next
    // attempt can send them again.
    if (authenticationNeeded() == 0 && !willRetryRequest()) {
        removeTemporaryUploadFile();
        removeTemporaryCompressedUploadFile();
        setDidCreateTemporaryPostDataFile(false);
    }
}

// ---- Temporary files -------------------------------------------------------------------------------------

bool HTTPRequest::removeFileAtPath_error(const std::string& path, Ref<NSError>* error)
{
    // A path with no file counts as removed; a failure wraps the file manager's error under
    // HTTPErrorFileManagement.
    Ref<NSFileManager> manager = NSFileManager::defaultManager();
    if (!manager->fileExistsAtPath(path)) {
        return true;
    }
    Ref<NSError> removeError;
    if (!manager->removeItemAtPath_error(path, &removeError)) {
        if (error) {
            *error = HTTPRequestError(HTTPErrorFileManagement,
                                      stringWithFormat("Failed to delete file at path '%@'", path), removeError);
        }
        return false;
    }
    return true;
}

bool HTTPRequest::removeTemporaryFile(std::string& field)
{
    // The path is read under the lock. The field is cleared even when deletion fails, so a failed
    // file is not tried again; the failure fails the request.
    const std::string path = locked(field);
    if (path.empty()) {
        return true;
    }
    Ref<NSError> removeError;
    const bool removed = removeFileAtPath_error(path, &removeError);
    if (!removed) {
        failWithError(removeError);
    }
    store(field, std::string());
    return removed;
}

bool HTTPRequest::removeTemporaryUploadFile()
{
    if (!didCreateTemporaryPostDataFile()) {
        return true;  // only a file the request made for itself is deleted
    }
    return removeTemporaryFile(postBodyFilePath_);
}

bool HTTPRequest::removeTemporaryCompressedUploadFile()
{
    return removeTemporaryFile(compressedPostBodyFilePath_);
}

bool HTTPRequest::removeTemporaryDownloadFile()
{
    return removeTemporaryFile(temporaryFileDownloadPath_);
}

bool HTTPRequest::removeTemporaryUncompressedDownloadFile()
{
    return removeTemporaryFile(temporaryUncompressedDataDownloadPath_);
}
