#pragma once
// The engine's sockets and its small blocking HTTP/1.1 client (plain "http://", no TLS).
//
// The client sends one GET or form POST, reads the status line and the header, follows redirects and
// hands the body to a callback; http_download_to_str() is the form every caller uses (codec header,
// upload token, commit URLs, deletion on the service). The upload connections use the non-blocking
// connect.
//
// Every socket the client opens has a connect time-out and an inactivity time-out on each send and
// receive, so a silent server costs a failed call, never a stuck thread. Time-outs are given in engine
// milliseconds (divided by OMBRI_ENGINE_TIME_SCALE like every engine wait) with a floor of
// kNetTimeoutFloorMs real milliseconds, so a scaled test still gives a loaded machine time to answer.
//
// Those time-outs bound silence, not slowness: a server that drips its answer a few bytes at a time
// never trips them. A caller that must get its answer (or give up) in a bounded time passes
// httpbounds: a deadline for the whole exchange (name lookups, connect, request, redirects, the whole body) on the
// same engine clock, and the most body bytes it will take. The engine's service calls all use
// kServiceCallBounds: their replies are small JSON texts, so a longer one is a failed exchange.
//
// Redirects are followed only for a 3xx status with a Location header, at most kHttpMaxRedirects times
// in a row. Header names match without regard to case. The header is bounded as told at
// kHttpMaxHeaderBytes; a longer one fails the call. Interim heads (1xx but 101) are skipped and the
// final head read (kHttpMaxInterimHeads). An answer of status 1xx, 204 or 304 ends at its head, whatever
// its header says; any other body is delimited by Content-Length, by chunked coding, or, with neither,
// by the server closing the connection. (The client sends no HEAD request, the other answer without
// a body.)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace crtfun {

// ---- time-outs --------------------------------------------------------------------------------------

constexpr unsigned int kHttpConnectTimeoutMs = 15000;  // engine ms
constexpr unsigned int kHttpIoTimeoutMs = 30000;       // engine ms without a byte moving
// Three real seconds: under a sanitizer with every core busy, a small commit's whole exchange has
// been seen to take more than one, and a time-out there sends the call a second time.
constexpr unsigned int kNetTimeoutFloorMs = 3000;      // real ms
// Real milliseconds for a time-out of `enginems` engine milliseconds.
unsigned int net_timeout_realms(unsigned int enginems);
// A monotonic real-time tick in milliseconds (not scaled), for measuring socket inactivity.
uint64_t net_real_ms();

// ---- errors -----------------------------------------------------------------------------------------

// The last failure of the client on the calling thread (each caller runs on its own thread).
enum httperror {
    kHttpErrorNone = 0,
    kHttpErrorHost = 1,           // host not found, or a URL that cannot be requested
    kHttpErrorSocket = 2,         // socket not created
    kHttpErrorConnect = 3,        // connect failed or timed out
    kHttpErrorSendHeader = 4,     // header not sent
    kHttpErrorSendBody = 5,       // body not sent
    kHttpErrorNoHeader = 10,      // nothing (or not a whole header) received
    kHttpErrorHeaderTooLong = 11, // the header's kept lines, a line or the whole head are too long (below)
    kHttpErrorNoStatus = 20,      // no status line
    kHttpErrorStatus = 21,        // status other than 200
    kHttpErrorRedirects = 22,     // too many redirects in a row
    kHttpErrorBodyCut = 23,       // body cut short, or malformed chunked coding
    kHttpErrorDeadline = 24,      // the exchange's deadline passed
    kHttpErrorBodyTooLong = 25,   // the body is longer than the caller takes
};
int gethttperror();

// A reply's head is read line by line. Its lines are kept up to kHttpMaxHeaderBytes; past that the
// reply is refused (kHttpErrorHeaderTooLong). "Set-Cookie" lines count only up to kHttpKeptCookieBytes:
// later ones are skipped, not kept, so a service that sets many cookies (thousands, or dozens of 4 KB
// ones) is read as the rest of the application reads it. Skipped or not, a head longer than
// kHttpMaxHeadBytes, or a line longer than kHttpMaxHeaderBytes, is refused as endless.
constexpr size_t kHttpMaxHeaderBytes = 65536;
constexpr size_t kHttpKeptCookieBytes = 8192;
constexpr size_t kHttpMaxHeadBytes = 1u << 20;
constexpr int kHttpMaxRedirects = 5;
// Interim heads (status 1xx but 101: "100 Continue", "102 Processing", "103 Early Hints") are no
// answer: the reader drops them and reads on to the final head. Past this many before it, the answer
// is refused like a head without end (kHttpErrorHeaderTooLong), so a server sending nothing but
// interim heads costs a failed exchange, never an endless read.
constexpr int kHttpMaxInterimHeads = 16;

// ---- user agent -------------------------------------------------------------------------------------

// Sets the client's "User-Agent" text (copied; "httpdownloader" until set). Null counts as empty.
void setupuseragent(const char* text);
std::string getuseragent();

// ---- sockets ----------------------------------------------------------------------------------------

// The IPv4 address (network order) of "host" or "host:port", 0 when unknown; *port receives the number
// after the colon (0 without a colon, or when it is not a port number). A host of digits and dots is
// converted directly; any other name is looked up with the system's resolver on the calling thread
// (first IPv4 address), for as long as that takes: the engine calls it only from its lookup threads
// (above). Safe from several threads.
uint32_t get_ip_port_by_name(const char* text, int* port);

// ---- name lookup ------------------------------------------------------------------------------------
//
// Every name the engine connects to (the service, the upload servers, a commit's host, a redirect's
// target) is looked up here, and nowhere else: the system's resolver may wait on a name server for as
// long as it likes, and no caller may wait with it beyond its own bound.
//   - Each lookup runs on a thread of its own, shared by everyone who needs the name. At most
//     kLookupThreadsMost lookups work at once; names asked while every working place is taken wait in
//     line, and the thread of a lookup ends with it.
//   - No lookup waits behind a hung one. A lookup that has run kLookupSlotMs (a normal one takes
//     milliseconds) gives up its working place: it goes on on its thread (a resolver call cannot be
//     cancelled) and its answer is still used, but it no longer counts among the working lookups, so
//     the next name in line starts on a new thread at once. The pool sees this by itself: while names
//     wait in line, a thread of its own (not a lookup thread) wakes when the oldest working lookup's slot
//     is over, and whenever a lookup ends.
//   - Threads stay bounded: at most kLookupThreadsAllMost lookup threads are alive, working and overdue
//     together (so overdue lookups hold at most kLookupThreadsAllMost - kLookupThreadsMost of them). A
//     lookup past its slot keeps its working place while no more overdue ones fit. When every working
//     place is held so, no name can start before a hung lookup ends: the names waiting in line, and
//     any name asked meanwhile, fail at once (not kept, logged), so their callers count a failed
//     exchange and ask again later instead of waiting without bound behind hung lookups.
//   - One lookup per name at a time, overdue or not: whoever needs the name meanwhile shares it.
//   - An address found is kept for kLookupKeepMs (real ms) and given to every new caller; past that a
//     new caller's net_lookup asks again. A failure is not kept (the next caller asks again). An address
//     that refused a connection, or never answered one, is forgotten at once (net_lookupforget), so a
//     name corrected on the name server is used at the next try, not a minute later.
//   - A lookup's record never changes after its end: whoever holds its netlookupref reads the address it
//     found however old it is, kept by the pool or not (the upload manager keeps its refs, so that an
//     address found while its job waited is used at the job's next try).
//   - Blocking callers (the HTTP client below) wait for the lookup within their exchange's deadline;
//     the upload manager never waits: it asks (net_lookup), goes on, and is woken when a lookup ends
//     (net_setlookupwatcher), then looks at the lookups it holds.
constexpr uint64_t kLookupKeepMs = 60000;  // real ms
constexpr int kLookupThreadsMost = 4;      // lookups working at once
constexpr uint64_t kLookupSlotMs = 2000;   // real ms a lookup works before it gives up its place
constexpr int kLookupThreadsAllMost = 16;  // lookup threads alive at once, working and overdue

// One lookup of a host name (without port), shared by everyone who needs the name meanwhile.
struct netlookup;
using netlookupref = std::shared_ptr<netlookup>;
enum netlookupstate { kLookupRunning = 0, kLookupFound = 1, kLookupFailed = 2 };
struct netlookupinfo {
    netlookupstate state = kLookupRunning;
    uint32_t address = 0;  // network order, when found
    uint64_t asked = 0;    // net_real_ms() when the lookup was asked
    uint64_t ended = 0;    // net_real_ms() when it ended (0 while it runs or waits for a thread)
};
// The lookup of `host`: the one kept or running for it, or a new one, started or put in line. Never
// waits. It is returned failed at once when it cannot start before a hung lookup ends (above).
netlookupref net_lookup(const std::string& host);
netlookupinfo net_lookupinfo(const netlookupref& lookup);
// Waits until the lookup has ended, at most `realms` real ms; its state then.
netlookupinfo net_lookupwait(const netlookupref& lookup, unsigned int realms);
// The address of `host` within `realms` real ms: a host of digits and dots at once, a name through
// the shared lookup. 0 when it is not found, or not in time (then *late is set).
uint32_t net_resolvewithin(const std::string& host, unsigned int realms, bool* late);
// Forgets the address kept for `host` when it is `address` (any address when 0): a connection to it
// was refused or never answered. Refs already handed out keep reading it.
void net_lookupforget(const std::string& host, uint32_t address);
// Called whenever lookups have ended (once for several that end together), on the thread that ended
// them with no lock of the pool held; not for a lookup that net_lookup returns already failed. Null for
// none.
void net_setlookupwatcher(void (*watcher)());

// How names are resolved, called on the lookup threads with the host alone (null: the system's, as
// get_ip_port_by_name). The one seam for tests: every lookup of the engine goes through it. Forgets
// every address kept.
void net_setresolver(uint32_t (*resolve)(const char* host, int* port));
// For tests: how long an address found is kept for new callers (kLookupKeepMs until set).
void net_setlookupkeepms(uint64_t realms);
// Lookup threads alive now (working and overdue; not the pool's own supervising thread), and the most
// alive at once since the process started.
int net_lookupthreads();
int net_lookupthreadsmost();
// "host:port" split: the host, and the port (1..65535; 0 when missing or not a port number).
std::string net_splithostport(const std::string& text, int* port);

// A TCP socket (IPv4, close-on-exec) whose connect to address:port has been started, or -1. Non-
// blocking unless `blocking`; a connect still under way (EINPROGRESS, EAGAIN, EINTR) returns the socket.
int createconnectsocket(uint32_t address, int port, bool blocking);

// ---- the blocking client ----------------------------------------------------------------------------

enum cb_type {
    kHttpCbData = 0,      // body bytes; n1 = announced length (-1 unknown), n2 = bytes delivered before
    kHttpCbConnected = 1, // n1 = seconds the connect took; data = the host
    kHttpCbRedirect = 2,  // n1 = status; data = the new URL
    kHttpCbHeader = 3,    // n1 = status; data = the header text
};
// Returns true to go on.
using httpcallback = bool (*)(int type, long long n1, long long n2, const char* data, size_t length, void* context);

// Parses the URL, looks the host up (within the exchange's deadline, or the connect time-out without
// one), connects (blocking, with time-outs) and sends the request; the socket, or -1 with
// gethttperror() set. `post` null means GET.
int build_http_request(const char* url, httpcallback callback, void* context, const std::string* post);

// Reads until the end of the header. `header` receives the header text without the blank line;
// `buffer` (of `size` bytes) receives the body bytes that came with it. Their number, or -1.
long ensure_recvhttpheader(int sock, char* buffer, size_t size, std::string& header);

// Result of http_download_callback besides an HTTP status.
enum httpresult {
    kHttpNoAnswer = 0,  // no connection, no (whole) header, or a redirect loop stopped
    kHttpNoStatus = 1,  // no status line
    kHttpStopped = 2,   // the callback returned false
    kHttpBodyCut = 3,   // the body was cut short
    kHttpTooLong = 4,   // the body was longer than the bounds allow (nothing more of it is read)
    kHttpLate = 5,      // the exchange's deadline passed first
};
// The request and its answer: the HTTP status, or an httpresult.
int http_download_callback(const char* url, httpcallback callback, void* context, const std::string* post);

// The body as text; `post` null means GET. With `status`, it receives the result of
// http_download_callback; without, a result outside 200 to 299 empties the text.
std::string http_download_to_str(const char* url, const std::string* post, int* status);

// Bounds of one exchange; 0 means no bound.
struct httpbounds {
    unsigned int deadlinems = 0;  // engine ms for the whole exchange (real ms as net_timeout_realms gives)
    size_t maxbody = 0;           // the most body bytes taken
    // The body of an answer of any status is read (within the same bounds), not only of a 200: the
    // service says why it refused a call in the body of its refusal. The result is still the status.
    bool anystatus = false;
};
inline constexpr httpbounds kServiceCallBounds{60000, 1u << 20, true};

// As above within `bounds`: past the deadline the result is kHttpLate (gethttperror() 24), and a body
// longer than maxbody gives kHttpTooLong (25) with an empty text. Both are failed transfers.
// `header`, when given, receives the head of the answer that ended the exchange (after redirects;
// empty when none came), for callers that follow what it asks (Retry-After).
std::string http_download_to_str(const char* url, const std::string* post, int* status, const httpbounds& bounds,
                                 std::string* header = nullptr);

// ---- parsing helpers (also used by the upload connections) -----------------------------------------

// The value of the first header line named `name` (compared without regard to case) in a header text
// of lines joined by "\r\n"; false when there is none. Leading and trailing blanks are removed.
bool http_headervalue(const std::string& header, const char* name, std::string& value);

// The status of a status line "HTTP/1.x NNN ...": its three digits, or -1 when the line is not one.
int http_parsestatusline(const std::string& line);

// Reads a reply's head incrementally, as ensure_recvhttpheader() and the upload connections both do:
// feed() takes any piece of the received bytes and appends the head's kept lines to `out`, each ended
// by "\r\n", and the blank line ("\r\n") once the head is complete. "Set-Cookie" lines past
// kHttpKeptCookieBytes are skipped with their continuation lines, so a reply that sets many cookies is
// read like any other; a head of other lines past `keptmost` bytes, a line longer than
// kHttpMaxHeaderBytes or a whole head past kHttpMaxHeadBytes is refused (kTooLong). The first line
// (the status line) is always kept.
// An interim head (status 1xx but 101) is no answer: once complete it is taken out of `out` again
// (the caller leaves `out` alone between feeds) and the final head is read in its place; more than
// kHttpMaxInterimHeads of them refuse the answer (kTooLong). kHttpMaxHeadBytes counts them all.
class httpheadreader {
public:
    enum state { kMore, kDone, kTooLong };
    explicit httpheadreader(size_t keptmost = kHttpMaxHeaderBytes) : keptmost_(keptmost) {}
    // Bytes after the head are left unconsumed; *consumed receives how many were used.
    state feed(const char* data, size_t length, std::string& out, size_t* consumed = nullptr);
    state current() const { return state_; }
    // Interim heads dropped so far.
    int interimheads() const { return interim_; }

private:
    size_t keptmost_;
    state state_ = kMore;
    int interim_ = 0;         // interim heads dropped
    bool interimhead_ = false;  // the head being read is an interim one
    size_t headout_ = 0;      // bytes appended to `out` for the head being read
    std::string line_;        // the line being received, without its end
    size_t received_ = 0;     // bytes of the head so far, skipped lines included
    size_t kept_ = 0;         // bytes of the lines kept
    size_t cookiebytes_ = 0;  // bytes of the Set-Cookie lines kept
    bool first_ = true;       // the next line is the status line
    bool skipping_ = false;   // the last header line was skipped (and so are its continuation lines)
};

// Decodes a chunked body incrementally: feed() takes any piece of the coded bytes and appends the
// decoded data to `out`. Lines are bounded, sizes checked for overflow.
class httpchunkdecoder {
public:
    enum state { kMore, kDone, kError };
    // Bytes after the end of the coded body are left unconsumed; *consumed receives how many were used.
    state feed(const char* data, size_t length, std::string& out, size_t* consumed = nullptr);
    state current() const { return state_; }

private:
    enum phase { kSizeLine, kData, kDataEnd, kTrailer };
    phase phase_ = kSizeLine;
    state state_ = kMore;
    std::string line_;
    uint64_t remaining_ = 0;
};

}  // namespace crtfun
