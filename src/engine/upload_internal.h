#pragma once
// The upload engine's own state and steps: the current upload job, the manager thread's pass, the
// upload token, the blocks and their two connections, and the service calls made on threads of their
// own. Shared by upload*.cpp and the engine code that hands jobs to the manager (job control, the live
// remux); everyone else uses upload.h.
//
// Locking: `curupmtx` (recursive) guards `vcurup`, everything inside the current job except the two
// block queues (which carry their own locks), `g_globalhttpjob`, and the state of the HTTP jobs the
// manager owns. The manager holds it for a whole pass, never across a sleep.
//
// Ranges: one row of uploadprocess (id = the job's row id, off, len) is a piece of the job's file still
// to send. A range is cut into blocks of at most 64 KiB; a block read from the database keeps its row
// until the upload server has accepted it (status 200), so a crash or kill between reading a block and
// its acceptance leaves the range in the database and it is simply sent again. The rows of accepted
// blocks are deleted in batches (kUploadDeleteBatch to kUploadDeleteBatchMost blocks, or once a second),
// since a synchronous commit per 64 KiB block costs more than sending it, and a busy disk takes longer
// for one than a distant server for its answer; a crash re-sends at most that batch, never leaves a
// hole. Blocks handed over by
// the live remux have no row; they are written back as ranges when their job is released.
#include "engine/crtfun.h"
#include "engine/crthttp.h"
#include "engine/crtlock.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t kUploadBlockSize = 65536;
// The stored offset of byte 0 of the effect file (2^32 - 100000001): ranges of the effect file are kept
// at offsets shifted up by it, and sent with o = stored + kUploadEffectShift (modulo 2^32).
constexpr uint32_t kUploadEffectMarker = 4194967295u;
constexpr uint32_t kUploadEffectShift = 100000001u;
// New rows made from one long range in one pass; the rest stays one row for a later pass. The cut
// comes before its first block goes, so it costs a commit on the way (one per 26 blocks), which takes
// the accepted blocks' rows along.
constexpr int kUploadMaxCutRows = 25;
// Longest block request header, and longest answer read for a block before it counts as garbage.
constexpr size_t kUploadMaxHeader = 1024;
constexpr size_t kUploadMaxAnswer = 16384;
// A block's exchange (header, body and answer) ends this many engine ms after the later of its start
// and the last moment its bytes were seen moving, however the server trickles: a byte now and then, or
// header lines without end, keep a socket from falling silent but not the exchange alive. The bytes
// move while the socket takes more of them or the peer acknowledges what it holds (the socket's queue
// of unsent and unacknowledged bytes falls): a block fits the socket's buffer at once, and on a slow
// link draining it takes longer than this, so counting from the header alone would cut and resend
// every block for ever. Once the whole block is sent and acknowledged, it bounds the wait for the
// answer. Past it the connection is closed and the block goes again, as after a silence
// (net_timeout_realms: scaled like every engine wait, with its floor of real seconds).
constexpr unsigned int kUploadExchangeMs = 60000;
// Accepted blocks whose rows are deleted together. From kUploadDeleteBatch on, the rows go after a pass
// that leaves both connections' blocks just sent, so that the commit's disk syncs overlap the wait for
// both answers instead of holding an answer up; at kUploadDeleteBatchMost, or once the oldest has
// waited kUploadDeleteDelayMs (engine ms), they go anyway. A cut takes the waiting rows along.
constexpr size_t kUploadDeleteBatch = 32;
constexpr size_t kUploadDeleteBatchMost = 64;
constexpr uint64_t kUploadDeleteDelayMs = 1000;
// Sent within this many real milliseconds counts as just sent for the deletion's moment.
constexpr uint64_t kUploadJustSentMs = 5;
// A connection whose send or receive would block answers this many milliseconds; the manager then
// waits for its socket's readiness for at most that long before the next pass.
constexpr int kUploadWouldBlockMs = 5;
// A connection whose block failed posts no block again within this many engine ms of the failure,
// even when the job's back-off has been ended meanwhile (the other connection's block was accepted).
constexpr unsigned int kUploadRepostGapMs = 1000;

// ---- reading an answer ---------------------------------------------------------------------------------
//
// Every answer the upload engine gets, from the service (token, commits, the end call) or from the
// upload server (blocks), is read by one rule into one of three verdicts. Only a final answer that is
// the service's own word takes or refuses a call; anything else asks for it later.
//   - done: the call was taken: an HTTP 2xx carrying the service's JSON, whose "status" is not one of
//     the numbers below (a status that is missing or not a number, "200" written as text, reads as 0
//     and leaves the answer taken);
//   - later: not now (no answer, a transport failure, HTTP status 408, 429, 5xx or one no answer
//     carries, a JSON "status" 408, 429 or 5xx in a 2xx, and any answer whose body is not the
//     service's JSON whatever its status: a sign-in portal's page, a proxy's error page, a redirect
//     without a target): the call is kept, the job backs off and the call is made again;
//   - refused: refused for good in the service's JSON: HTTP status 300 to 499 but 408 and 429, or such
//     a JSON "status" in a 2xx. Asking again gets the same.
// The service's own words (the JSON "msg") are read from any answer that carries them, whatever its
// HTTP status. A block's answer has no body the engine reads: its status alone decides
// (_upload_statusverdict).
enum _upload_verdict { kAnswerDone = 0, kAnswerLater = 1, kAnswerRefused = 2 };

struct _upload_reading {
    _upload_verdict verdict = kAnswerLater;
    int status = 0;           // the status that decided: the body's JSON "status", else the HTTP status
    bool json = false;        // the body is a JSON object (the service's own answer)
    bool unreadable = false;  // no usable answer came: a head past the client's cap (or endless interim
                              // heads), no status line, too many redirects, a body past its cap, a 2xx,
                              // 3xx or 4xx (but 408, 429) without the service's JSON
    std::string msg;          // the service's own words, empty when it gave none
};
// The verdict of a status (HTTP, or the JSON "status" of a body).
_upload_verdict _upload_statusverdict(int status);
// Whether the server could not be reached at all: no connection, no answer by the deadline (a silence,
// a cut before any answer). Only that makes every job bound for the server wait together; whatever a
// server answered (any status, 408, 429 and 503 included, a page, garbage) is the one exchange's own.
bool _upload_unreached(int ret, int error);
// Reads an answer of the service: `ret` the HTTP status or the client's result code (crthttp.h),
// `error` the client's gethttperror(), `body` the answer's body (kept whatever the status).
_upload_reading _upload_readanswer(int ret, int error, const std::string& body);

// ---- HTTP jobs: one service call on a thread of its own ---------------------------------------------

enum _httpjobstate { kHttpJobCreated = 0, kHttpJobRunning = 1, kHttpJobDone = 2, kHttpJobAbandoned = 3 };
enum _httpjobkind { kHttpJobGlobalCommit = 0, kHttpJobToken = 1, kHttpJobCommit = 2 };

struct _HttpJob {
    std::atomic<int> state{kHttpJobCreated};
    int kind = 0;
    std::string url;
    std::string post;    // the form body; empty means GET
    int ret = 0;         // the HTTP status, or the client's result code (crthttp.h)
    int error = 0;       // the client's gethttperror() after the call (crthttp.h), 0 when it succeeded
    std::string result;  // the response body
    unsigned int retryafter = 0;  // engine ms the answer's Retry-After asks to wait (at most kUploadRetryAfterMostMs), 0 none
};
// Shared by the owner and the call's thread: the thread writes ret and result, then sets state 2; the
// owner reads them only after it has seen 2. An owner that drops a job not yet done marks it abandoned.
using _HttpJobRef = std::shared_ptr<_HttpJob>;

// Starts a call of `kind` on a detached thread. `owner` (the current job's httpjob, g_globalhttpjob, or
// null for nobody) receives the new job; an earlier job there is dropped (abandoned when not done).
// Caller holds curupmtx when owner is not null.
_HttpJobRef _upload_asyn_http(_HttpJobRef* owner, const std::string& url, const std::string& post, int kind);
// Drops an owner's job, marking it abandoned when its call is still running.
void _upload_abandon_httpjob(_HttpJobRef& owner);

// ---- the current job --------------------------------------------------------------------------------

// One of the two upload connections of a job.
struct _UploadConnection {
    int sock = -1;
    crtfun::_memitem* sendblock = nullptr;  // the block being sent, or none
    bool fromdb = false;                    // the block's range is still a row (deleted once accepted)
    std::string header;                     // the block's request header
    uint32_t headerlen = 0;                 // the header's length while it is being sent; 0 once sent
    uint32_t sentcount = 0;                 // bytes of the header, then of the body, sent so far
    std::string recvtext;                   // what the server has answered on this block so far (the head's
                                            // kept lines, then the body)
    crtfun::httpheadreader answerhead{kUploadMaxAnswer};  // reads the answer's head into recvtext
    bool reused = false;                    // the connection has carried an accepted block
    uint64_t failedat = 0;                  // engine tick of its last failed block, 0 none
    uint64_t lastactive = 0;                // net_real_ms() when a byte last moved or the connect began
    uint64_t sentat = 0;                    // net_real_ms() when the block's last byte went out
    uint64_t exchangestart = 0;             // net_real_ms() when the block's exchange (re)started
    uint64_t movedat = 0;                   // net_real_ms() when the socket last took or the peer acknowledged bytes
    uint32_t queued = 0;                    // unsent and unacknowledged bytes in the socket at the last look
};

struct _UploadObject {
    _UploadObject();
    ~_UploadObject();  // closes the file and the sockets, frees every block
    _UploadObject(const _UploadObject&) = delete;
    _UploadObject& operator=(const _UploadObject&) = delete;

    uint32_t id = 0;   // row id in localmedia, and id of its uploadprocess ranges
    uint32_t ct = 0;   // creation time (Unix seconds)
    uint32_t st = 0;   // "createTime" of the token reply
    std::string guid;
    std::string filename;
    std::string uploadtoken;  // the video's scid, empty until the token reply
    std::string usertoken;
    std::string title;
    int32_t filetype = 0;  // 16: a movie uploaded unchanged ("up")
    int32_t h = 0;
    int32_t w = 0;
    int32_t length = 0;
    int32_t status = 0;
    int32_t retrycount = 0;  // failures since the last success
    int32_t retrywait = 0;   // engine ms still to wait before the next try
    uint64_t retryuntil = 0; // engine tick at which the wait ends
    // Engine tick until which a Retry-After of the job's last answer asked it to wait: the server's
    // word, which holds when the job's own back-off is ended (a network change, the person's start).
    uint64_t askeduntil = 0;
    bool blockfailed = false;  // a block failed in this pass (one step of back-off for the pass)
    // How this pass's blocks failed: one was refused for good in the upload server's own words (3xx,
    // 4xx but 408 and 429, with its JSON), the longest Retry-After their answers asked (engine ms),
    // and the upload server's words in its last refusal. Back-off steps in a row with a refusal stop
    // the job at kUploadReplyFailureLimit; an accepted block ends the run.
    bool blockrefused = false;
    // Of this pass's failed blocks: one met no answer at all (the server could not be reached, so every
    // job bound for it waits), and one was answered (whatever it said: the server's shared wait ends).
    bool blocknoanswer = false;
    bool blockanswered = false;
    // Of this pass's failed blocks: one was answered with something other than the upload server's
    // own words (a page, garbage), and one's connection never took a byte (its address refused).
    bool blockunreadable = false;
    bool blockunreached = false;
    unsigned int blockretryafter = 0;
    int32_t blockrefusals = 0;
    std::string blockmsg;
    bool fileunreadable = false;  // a block could not be read from the media file in this pass (counts as a refusal)
    std::string uploadsvr;   // "host:port" of the upload server
    FILE* file = nullptr;    // the media file, opened on first read
    crtfun::crtlockdataqueue freeblocks;  // pool of 64 KiB buffers
    crtfun::crtlockdataqueue liveblocks;  // blocks of the live remux, sent before database ranges
    _UploadConnection conn[2];
    crtfun::speedcounting speed;
    uint32_t filesize = 0;
    uint32_t remainsize = 0;
    std::string precommit;  // commit URLs to run now, joined by "|"
    std::string fileext;    // p= of the media file's blocks
    _HttpJobRef httpjob;    // the job's running service call (token request or commit)
    std::string finishcommit;  // commit URLs to run once the media is sent, joined by "|"
    std::string localimg;      // thumbnail path; the effect file lies beside it with extension "etf"
    int32_t finishstate = 0;   // 0 sending, 1 media sent and finish commits released, 2 finished
    std::vector<uint32_t> accepted;  // offsets of accepted blocks whose rows are still to be deleted
    uint64_t acceptedtick = 0;       // engine tick of the oldest of them
    // Whether the database took a write for this job since it became current: checked before the
    // job's first service call or block, so an unwritable database sends nothing it could not record.
    bool writeprobed = false;
    // A write of this job's state failed because the database cannot be written (a
    // global_storagefailure, 0 none): the manager stops the job at the end of the step.
    int32_t storagefailure = 0;
    // The service's refusals of the job's token in a row (see kUploadReplyFailureLimit).
    int32_t replyfailures = 0;
    // Replies in a row that could not be read or asked for later in the service's own words (a JSON
    // 5xx), and whether the person was told of this run of them.
    int32_t unreadablereplies = 0;
    bool unreadabletold = false;
    // net_real_ms() when the job last got on (see kUploadStallMs), 0 before its first pass; and whether
    // the person was told that it is not getting on since then.
    uint64_t progressat = 0;
    bool stalltold = false;
    // The person started the job: its next exchange goes whatever its server's shared wait (once).
    bool startasked = false;
    // The host name whose lookup failure or refused address caused the running back-off: a lookup of
    // it that finds an address (a new one, after a refusal) ends the wait.
    std::string waitname;
};
using _UploadRef = std::shared_ptr<_UploadObject>;

extern _UploadRef& vcurup;          // the current job, or none
extern crtfun::crtmutex& curupmtx;  // recursive
// 0 not running, 1 starting or stopped, 2 running, 3 asked to stop.
extern std::atomic<int> g_uploadthreadstate;
// Set when the last search found no job; cleared by every change that can create work.
extern std::atomic<bool> g_uploadidle;
extern _HttpJobRef& g_globalhttpjob;  // the running commit of a job that is not current

// Statement text from sqlite's printf: "%q" doubles the quotes of a text placed between single quotes,
// so a title, token or path with a quote cannot break the statement.
std::string _upload_sql(const char* format, ...);
// Runs the statements; on failure reports it (global_reportdbfailure) and returns false. False without a
// database. `storagefailure`, when given, receives the kind of a failure to write (0 otherwise).
bool _upload_dbexec(const std::string& sql, int32_t* storagefailure = nullptr);
// Runs `sql`, one transaction of the job's rows: a failure is reported and rolled back, and a failure to
// write (full, locked, not writable) is kept on the job as its storagefailure. False on any failure.
bool _upload_jobtransaction(_UploadObject* job, const std::string& sql);

// ---- uploads that cannot go on ---------------------------------------------------------------------------
//
// Two failures are not mended by trying again and must reach the person instead of a job that shows
// "重试中" or "连接中" for ever:
//   - the database cannot take the job's progress: blocks would be sent again at every start and the
//     end call never stored. The job stops at once and is not chosen again in this run until the person
//     starts it again or the database is opened anew; a job chosen later is first checked with one
//     write, so nothing is sent before the database is known to record it.
//   - the service keeps refusing the job's token in words (a reply's "status" of 400 or more): after
//     kUploadReplyFailureLimit such refusals in a row the job is paused (status 4).
// Either way (3, kErrorUploadStopped, sentence, guid) says what happened.
//
// Replies that cannot be read (a head past the client's cap, no status line, too many redirects, a body
// past its cap, a 200 without usable JSON, a refusal by HTTP status without the service's JSON) are
// also what a network
// behind a sign-in page answers: the job keeps its back-off without limit, like a call that gets no
// answer at all, and goes on by itself once a reply can be read. After kUploadReplyFailureLimit of them
// in a row the person is told once, (3, kErrorUploadDelayed, kUploadUnreadableSentence, guid); a
// readable reply ends the run, so a later one is told again.
constexpr int kUploadReplyFailureLimit = 4;
constexpr char kUploadUnreadableSentence[] = "服务器的回复无法识别，视频上传会自动重试";
// Told once when the service answers a call with "later" in its own JSON (a "status" of 5xx, 408 or
// 429) kUploadReplyFailureLimit times in a row; its "msg" follows after "：" when it gave one. The call
// keeps trying on its back-off and holds no other job.
constexpr char kUploadLaterSentence[] = "服务器暂时无法处理视频的上传，会自动重试";
// Stops the current job for good in this run: reports the sentence, and (`holdjob`) keeps it from being
// chosen again until it is started again. The job is released.
void _upload_stopjob(const _UploadRef& job, const char* sentence, bool holdjob);
// Lets a held job be chosen again (the person started it). Caller holds curupmtx.
void _upload_releasehold(const std::string& guid);
// Counts a service reply of the current job: a refusal in words (`refusal`, the service's msg), a reply
// that cannot be read (or, `unusable`, was read but is of no use), or a readable one. True when the job
// has now been stopped and released.
bool _upload_countreply(const _UploadRef& job, const _upload_reading& reading, bool unusable, const std::string& refusal);
// One more reply in a row that could not be read (`saidlater`: the service's own "later", with its
// `msg`): the fourth is told once.
void _upload_countunreadable(_UploadObject* job, bool saidlater, const std::string& msg);
// A reply of the current job could be read and was used: the runs of refusals and unreadable replies end.
void _upload_replyread(_UploadObject* job);

// An upload that has not got on for this long (engine ms) is told to the person once,
// (3, kErrorUploadDelayed, sentence, guid), and keeps trying: a server that takes a byte a second has
// every block cut and sent again for ever, with nothing but "视频即将上传" to show for it. Getting on is
// the token, an answered commit or an accepted block; a job that has nothing it may do (no network the
// policy allows, nothing to send) is not held up. Measured in real ms as net_timeout_realms gives them,
// so a sped-up test keeps that floor of real seconds. A job already told its replies cannot be read is
// not told again. The time a job spends set aside (its wait, its turn, its server's name) counts: a
// job held off its turn is as held as the current one.
constexpr unsigned int kUploadStallMs = 300000;

// Wakes the manager from its sleep (a stop, a network change, new work).
void _upload_wakeup();

// ---- calls that outlive their job's turn ------------------------------------------------------------
//
// A job's service call (token, commit, end call) under way when the job stops being current (another
// job took its place, the person paused it, it waits set aside) stays with the job: it is kept by guid
// and its answer is read and taken whichever job is current, so nothing is asked twice. The job
// loaded again meanwhile takes the call back; otherwise the manager applies the answer to the job's
// row as soon as it comes. A reset or deleted job's call is dropped (its upload starts afresh).
// Caller holds curupmtx.
void _upload_dropparkedcall(const std::string& guid);
// The job being evaluated for an answer that came after it left its turn, or none (see above).
extern _UploadRef& g_parkedjob;
// The reference held for `job`: the current job or the one being evaluated; none otherwise.
_UploadRef _upload_refof(_UploadObject* job);

// Loads the first job matching an SQL condition on localmedia (with its file size, pending bytes and
// commit lists); none when there is none or the database is closed. Texts in the condition are quoted
// with _upload_sql's "%q" ("guid='%q'").
// `failed`, when given, is set when the database could not be read (not when there is no such job).
_UploadRef _upload_fetchjob(const std::string& condition, bool* failed = nullptr);
// Engine ms before a search for work that the database refused (held by another program past the
// bounded wait, unreadable) is made again: such a search leaves the manager looking, not idle, so an
// upload goes on once the database lets go.
constexpr unsigned int kUploadDbRetryMs = 30000;
// The job's file size and its pending bytes (at most the file size).
void _get_upload_process_size(const std::string& guid, uint32_t& filesize, uint32_t& remainsize);
// Writes one change of the job (none: the current job) to localmedia; see upload.cpp for the kinds.
void _upload_savechange(int kind, _UploadObject* job);
// Releases the job: it stops being current, its file and sockets close, its live blocks (and blocks in
// flight that have no row) are written back as ranges, and its service call is abandoned.
void _upload_deletejob(const _UploadRef& job);
// The longest wait a Retry-After is followed for: a service that asks for hours does not hold an
// upload for hours; the back-off's own growth is not cut by it.
constexpr unsigned int kUploadRetryAfterMostMs = 600000;
// The wait after a failure whose back-off step is `step` engine ms: the step, lengthened to what the
// answer's Retry-After asks (`retryafter`, engine ms, 0 none) up to kUploadRetryAfterMostMs. A shorter
// Retry-After never shortens the back-off, so a busy service is not asked again at once.
unsigned int _upload_backoffwait(unsigned int step, unsigned int retryafter);
// The engine ms a Retry-After header value asks to wait (delta-seconds or an HTTP date), at most
// kUploadRetryAfterMostMs; 0 when it is missing, past or not readable.
unsigned int _upload_retryafter(const std::string& value);
// 100 - remainsize x 100 / filesize, truncated, held between 1 and 99; 0 when the file size is 0.
unsigned int _upload_percent(const _UploadObject* job);
// Whether the network policy lets the job upload now (a job of that status).
bool _upload_networkallowed(const _UploadObject* job);
bool _upload_networkallows(int status);
// Makes `job` the current job (none: no job is current), nothing else. Caller holds curupmtx.
void _upload_becomecurrent(const _UploadRef& job);
// Whether the job is held (stopped because the database cannot record it), or has a service call
// still under way off its turn. Caller holds curupmtx.
bool _upload_isheld(const std::string& guid);
bool _upload_callout(const std::string& guid);
// The display text of the current job (none: clears the one shown last).
void _upload_update_display_status(_UploadObject* job);
// Chooses the current job; the pass's sleep.
unsigned int _upload_checkcurrentjob();
// One pass of the manager thread under curupmtx; the milliseconds to sleep before the next.
unsigned int _upload_manager_pass();
// Evaluates a finished service call: token replies here, commits in the commit work.
int _upload_parse_asyn_http_result(_UploadObject* job, _HttpJob& httpjob);

// ---- token and blocks (upload_token.cpp, upload_block.cpp) ---------------------------------------------

// 0 the job has its token, 1 a token request was started, 500 no user is logged in (job released).
int _upload_checkcurrenttoken(const _UploadRef& job);
void _upload_parse_token_reply(_UploadObject* job, const _HttpJob& httpjob);
// 0 the connection has a block, 200 nothing to prepare now, -1 the job has nothing left to send.
int _upload_preparesendbuf(_UploadObject* job, int index);
void _upload_make_sendheader(_UploadObject* job, int index);
// 0 progress, 5 try again when the socket is ready (within 5 ms), 500 the server's name is being looked up
// (woken when done), -1 the connection failed (its block is sent again).
int _upload_createsock(_UploadObject* job, int index);
// How every name of the engine is looked up (crtfun::net_setresolver: the service, the upload servers,
// the commits' hosts; called with the host alone on the engine's lookup threads), forgetting every
// address kept. For tests and simulations; null: the system's resolver.
void _upload_setresolver(uint32_t (*resolve)(const char* name, int* port));
// The address of a server ("host:port") for the manager, which never waits for a lookup: 1 known (in
// `address` and `port`), 0 being looked up (*failsat: the net_real_ms() at which it counts as failed;
// the manager is woken when it ends), -1 failed (met once: the next call asks again), no host, or
// looked up for longer than an exchange's deadline. A name of digits needs no lookup. `port` is 0
// when the text gives none.
int _upload_lookup(const std::string& name, uint32_t& address, int& port, uint64_t* failsat);
// Whether the lookup of that server's name the manager asked for is still running.
bool _upload_lookuprunning(const std::string& name);
// The address found for that server refused or never answered a connection: it is not kept.
void _upload_lookupforget(const std::string& name);
int _upload_sendheader(_UploadObject* job, int index);
int _upload_sendbuf(_UploadObject* job, int index);
int _upload_recvbuf(_UploadObject* job, int index);
int _upload_checkrecv(_UploadObject* job, int index);
// Deletes the rows of the accepted blocks (one transaction); false when that failed.
bool _upload_flushaccepted(_UploadObject* job);
// The same when due (see kUploadDeleteBatch); the manager's pass calls it after both connections have
// had their turn.
void _upload_flushacceptedifdue(_UploadObject* job);
// Closes a connection's socket without touching its block.
void _upload_closesock(_UploadConnection& connection);
// The same for a connection given up: whatever the socket still holds is dropped at once (a reset), so
// the block is not sent again while its earlier copy still drains.
void _upload_abortsock(_UploadConnection& connection);
// Whether the connection's block is on its way: its post has begun (its header is going or has gone).
bool _upload_underway(const _UploadConnection& connection);
// Makes the connection ready to read a new answer.
void _upload_resetanswer(_UploadConnection& connection);
// Offsets of the job's blocks that went out whole before it left its turn and whose answers are still
// awaited: they are neither sent again nor counted missing until their answers come (or never do).
// Caller holds curupmtx.
void _upload_awaitedblocks(const _UploadObject* job, std::vector<uint32_t>& offsets);

// How far an answer to a block has come in.
struct _upload_answer {
    int status = -2;         // -2 not complete yet, -1 not an HTTP answer, else the status
    bool closeafter = false; // the connection cannot carry another block (close, no length, extra bytes)
};
_upload_answer _upload_parseanswer(const std::string& text);

// ---- commit URLs and job control (upload_commit.cpp, upload_control.cpp) ------------------------------

// Runs the current job's first pre-commit when none runs; true while the job has pre-commits.
bool _upload_checkcurrentaddcommit(_UploadObject* job);
// Looks for a job that is not uploading but has pending commits and starts its first one as
// g_globalhttpjob (called when none runs, with curupmtx held).
void _upload_check_globalcommit();
// Evaluates a done commit (kind 0 global with job none, kind 2 of the current job); the service's
// status value (over 199 lets the manager look for the next global commit at once).
int _upload_parse_commit_result(_UploadObject* job, _HttpJob& httpjob);
// Carries out an "action://" URL (post holds its query) on the calling HTTP job thread.
void _upload_runaction(const std::string& url, const std::string& post);
// A failed global commit waits (10 s, 40 s, ... like a job's own commits), each job's on its own, and
// the jobs take turns; true once a wait is over, so the manager looks again even while it has found no
// other work.
bool _upload_globalcommit_due();
// Ends the global commits' waits (a network change); what a Retry-After asked for still holds.
void _upload_globalcommit_clearbackoff();
// A commit was added to a job that is not current: the global commits are looked at again.
void _upload_globalcommit_lookagain();
// Makes `job` the current job: the earlier one is released, the new one's back-off is cleared and the
// manager is woken. The live recording hands its job over this way.
void _upload_set_current_job(const _UploadRef& job);

// ---- who waits and who goes next (upload_turns.cpp) -------------------------------------------------
//
// The rules are written at the top of upload_turns.cpp, one to one with the invariants the upload
// simulation checks. Everything here is called with curupmtx held.

// "host:port" of a call's URL; empty for a call carried out inside the engine.
std::string _upload_urlhost(const std::string& url);
// The server the job's next call or block goes to: the service for its token, its first commit's (the
// end call's is the upload server), else its upload server.
std::string _upload_nexthost(const _UploadObject* job);
// A server ("host:port") could not be reached once more: every job bound for it waits (count x 30 s -
// 20 s). It answered (anything at all): that wait is over.
void _upload_serverunreachable(const std::string& host);
void _upload_serveranswered(const std::string& host);
// What a service call's outcome says of its server (`url`'s "host:port"): not reached, or answered.
void _upload_noteserverof(const std::string& url, int ret, int error);
// Engine ms the server still waits to be tried again; 0 none.
uint64_t _upload_serverwait(const std::string& host, uint64_t tick);
uint64_t _upload_serverwaitof(const std::string& url, uint64_t tick);
// Engine ms the job still waits before its next exchange: its own back-off and its last answer's
// Retry-After (ending the back-off when its count was cleared), and its server's shared wait (not
// after the person's start, until its next exchange).
uint64_t _upload_waitleft(_UploadObject* job, uint64_t tick);
// The job made an exchange, or had one answered: the person's start has been used.
void _upload_exchangemade(_UploadObject* job);
// Back-off after a failure: retrycount + 1, retrywait = retrycount x 30 s - 20 s, or the answer's
// Retry-After (engine ms, 0 none) when that asks for longer (see _upload_backoffwait); the Retry-After
// holds for this job even when its back-off is ended (askeduntil).
void _upload_backoff(_UploadObject* job, unsigned int retryafter = 0);
// A Retry-After that came while the job's wait already runs lengthens it.
void _upload_lengthenwait(_UploadObject* job, unsigned int retryafter);
// Sets the job aside until `until` (engine tick) with its wait and its counts, and releases it. A job
// waiting for the name of its server (`lookup`) is looked for again as soon as that lookup ends.
// `hadturn`: it was the current job (its turn ends now); a job only looked at keeps its place.
void _upload_setaside(const _UploadRef& job, uint64_t until, const std::string& lookup = std::string(),
                      bool hadturn = true);
// A job set aside is loaded again: it takes up its counts (and what is left of its wait).
void _upload_takeup(_UploadObject* job);
// Whether a job set aside has come to the end of its wait since the last look.
bool _upload_asidedue(uint64_t tick);
// The job whose turn it is, but `exclude`: a live recording, then a forced job, then a waiting one;
// within each the one that left its last turn longest ago (never taken up first). Held jobs, jobs set
// aside whose wait is not over and jobs whose call is still under way are passed over. `failed`: the
// database could not be read.
_UploadRef _upload_nextjob(const std::string& exclude, uint64_t tick, bool& failed);
// While the current job waits (until `until`, engine tick) with nothing on its way, the job whose turn
// it is and that may go on takes its place; true when one did.
bool _upload_giveway(const _UploadRef& job, uint64_t until, uint64_t tick, const std::string& lookup = std::string());
// Releases the current job for another that the person started: as a job that gives way, it keeps its
// wait and its counts (set aside) and takes them up when it is loaded again, so another job's start
// neither cuts its back-off short nor tells its failures again.
void _upload_leaveturn(const _UploadRef& job);
// The network changed: every back-off and every shared wait ends; a Retry-After still holds.
void _upload_endwaits();
// The person started the job: its back-off, its counts and its Retry-After go, and its next exchange
// goes whatever its server's shared wait.
void _upload_personstart(const std::string& guid);
// The job was paused, reset or deleted: its waits, counts and turn are forgotten. All jobs' (another
// database was opened).
void _upload_forgetjob(const std::string& guid);
void _upload_forgetturns();
// The job got on: its stall is measured from now, and told again should it come back.
void _upload_noteprogress(_UploadObject* job);
// Tells the person, once, of the current job, or of a job set aside, that has not got on for
// kUploadStallMs while it may upload.
void _upload_watchprogress(_UploadObject* job);
void _upload_watchaside();
// The name's lookup found an address the manager had not used (late, or new after a refusal): the
// waits its failure caused end.
void _upload_namefound(const std::string& name);
// Looks at the lookups the manager asked for: each that found an address since the last look calls
// _upload_namefound; a name whose address refused is asked again now and then (upload_block.cpp).
void _upload_lookupsended();
