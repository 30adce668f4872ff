// The facade: start-up and shut-down, the settings, and the entry points that hand work to the job
// thread, the job database and the upload engine.
#include "engine/UtilityAdapter.h"

#include "engine/crtfun.h"
#include "engine/crthttp.h"
#include "engine/effect.h"
#include "engine/global.h"
#include "engine/jobdb.h"
#include "engine/jobthread.h"
#include "engine/printlog.h"
#include "engine/scan.h"
#include "engine/transformat.h"
#include "engine/upload.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

// Set by UtilityAdapter_Init; being atomic, a store on the caller's thread and a read on an engine
// thread do not race.
std::atomic<int> g_videowidth{0};
std::atomic<int> g_videoheight{0};

namespace {

// Turns a null argument into "", so every entry point can log and store its texts without checking
// for null.
const char* _text(const char* text)
{
    return text != nullptr ? text : "";
}

// A text the caller owns until UtilityAdapter_FreeString.
char* _newstring(const std::string& text)
{
    // Allocated with malloc so that std::free in UtilityAdapter_FreeString releases it; size + 1
    // also copies the terminating NUL. When the allocation fails, null is returned and the caller
    // sees "nothing to answer".
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

// The columns that operation 8 may read. The name ends up in the statement's text, so anything else
// is refused rather than passed on.
const char* _known_column(const char* name)
{
    // Matching ignores case, and the list's own spelling is returned: "GUID" gives "guid", while
    // "guid; x" or "" gives null.
    static const char* const columns[] = {"guid",  "ct",       "st",     "filename", "uploadtoken", "usertoken",
                                          "publictype", "title", "localimg", "filetype", "h",      "w",
                                          "length", "status",  "uploadsvr", "adddata", "rowid"};
    for (const char* column : columns) {
        if (strcasecmp(column, name) == 0) {
            return column;
        }
    }
    return nullptr;
}

void _startscan()
{
    // Runs on a detached thread, so the setting call returns at once; a thread that cannot start
    // is only logged.
    if (!crtfun::startdetachedthread(_scan_local_video_file, nullptr)) {
        printlog("start scan thread failed");
    }
}

void _setextdata_folder(int sub, const char* text)
{
    switch (sub) {
    case 0:
        g_photopath.set(text);
        break;
    case 1:
        g_videopath.set(text);
        // The codec header needs both the video folder and the device name. Whichever of the two
        // arrives second reads it; type 4 of UtilityAdapter_SetExtData does the same check the
        // other way round.
        if (std::string device = g_devicename.get(); !device.empty()) {
            prepareheader(device.c_str());
        }
        break;
    case 2:
        g_datapath.set(text);
        break;
    case 3:
        g_imagepath.set(text);
        break;
    case 4:
        // The database opens only when the name changes, so setting the same file again does not
        // reopen it.
        if (g_dbname.setifdifferent(text)) {
            _global_initdatabase();
        }
        break;
    case 5:
        g_localvideopath.set(text);
        // A scan needs both the folders and the extensions, so the second of sub 5 and sub 6
        // starts it. Setting either again while the other is known starts another scan.
        if (!g_localvideoext.empty()) {
            _startscan();
        }
        break;
    case 6:
        g_localvideoext.set(text);
        if (!g_localvideopath.empty()) {
            _startscan();
        }
        break;
    case 7:
        g_logpath.set(text);
        // Without a folder nothing is written (rather than a file at the root of the file system).
        setlogfile(*text != '\0' ? (std::string(text) + "/ombri.log").c_str() : "");
        break;
    default:
        break;
    }
}

// A network that came back ends the current upload's wait. That takes the upload lock, which the upload
// manager holds through a pass (and a pass may wait on the name of the upload server the service gave),
// so it is done on a thread of its own: the caller, usually the interface's main thread, never waits
// for it. One at a time is enough: a change while one is pending is covered by it.
std::atomic<bool> g_networkbackpending{false};

void* _networkback_thread(void*)
{
    // The flag is cleared before the clean, not after it. A network change that arrives while the
    // clean waits for the upload lock then starts a new thread instead of being dropped.
    g_networkbackpending.store(false);
    _upload_clean_current_network_error();
    return nullptr;
}

void _networkback()
{
    // exchange returns the earlier value. When it is true, a thread is already pending and will
    // cover this change.
    if (g_networkbackpending.exchange(true)) {
        return;
    }
    if (!crtfun::startdetachedthread(&_networkback_thread, nullptr)) {
        // When no thread can start, the flag is released and the clean runs here instead. The
        // retry still happens, but the caller then waits for the upload lock.
        g_networkbackpending.store(false);
        _upload_clean_current_network_error();
    }
}

void _setextdata_storage(int status)
{
    // Stores the new status and returns the old one. The same status given twice does nothing the
    // second time.
    const int earlier = g_sdcardstatus.exchange(status);
    if (earlier == status) {
        return;
    }
    // 0 (present) reopens a known database that is closed, restarts the scan and rereads the
    // header. 1 closes the database. Any other value is only stored.
    if (status == 0) {
        if (!global_isdbopen() && !g_dbname.empty()) {
            _global_initdatabase();
        }
        if (!g_localvideopath.empty() && !g_localvideoext.empty()) {
            _startscan();
        }
        if (!g_videopath.empty()) {
            prepareheader(g_devicename.get().c_str());
        }
    } else if (status == 1 && global_isdbopen()) {
        _global_closedatabase();
    }
}

}  // namespace

// Example: flags 0x10102 has 0x2 among its 0x3 bits, giving 22050 Hz; 0x100 gives convertmode 3,
// and 0x10000 turns logging on. Flags 0x4 gives 8000 Hz and convertmode 2.
global_initoptions global_decodeinitflags(int flags)
{
    global_initoptions options;
    if (flags & 0x3) {
        options.audiorate = (flags & 0x2) ? 22050 : 16000;
    } else {
        options.audiorate = (flags & 0x4) ? 8000 : 44100;
    }
    options.convertmode = (flags & 0x100) ? 3 : (flags & 0x400) ? 4 : 2;
    options.logon = (flags & 0x10000) != 0;
    return options;
}

extern "C" {

int UtilityAdapter_Init(int width, int height, int unused1, int unused2, int flags)
{
    (void)unused1;
    (void)unused2;
    // With SIGPIPE ignored, a write to a closed socket returns an error instead of ending the
    // process.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM}) {
        sigaction(sig, &ignore, nullptr);
    }

    g_videowidth.store(width);
    g_videoheight.store(height);

    // Flags 0 leaves the audio parser unprepared, the log path untouched and the conversion mode
    // at 0.
    int convertmode = 0;
    if (flags != 0) {
        const global_initoptions options = global_decodeinitflags(flags);
        audio_parser_init(options.audiorate, 1, nullptr);
        setlogfile("");
        convertmode = options.convertmode;
        if (options.logon) {
            enableprintlog(true);
        }
    }
    printlog("init video width:%d,%d", width, height);
    global_startasynthread();
    filter_init_convert(width, height, convertmode);
    return 0;
}

void UtilityAdapter_Uninit(void)
{
    printlog("UtilityAdapter_Uninit");
    upload_manager_stopjob();
    audio_parser_uninit();
    filter_uninit();
    // The upload thread is stopped (and waited for) before the audio parser and the filter are
    // released; the message queue is then aborted while g_statusmtx is held, so the abort cannot
    // interleave with other code that holds that lock.
    std::lock_guard<crtfun::crtmutex> hold(g_statusmtx);
    g_msgqueue.abort();
}

void UtilityAdapter_SetupCallbacks(const UtilityAdapter_Callbacks* callbacks)
{
    global_setupcallbacks(callbacks);
}

void UtilityAdapter_SetExtData(int type, const char* text, int sub)
{
    text = _text(text);
    printlog("setextdata:%d,%d,%s", type, sub, text);
    switch (type) {
    case 1:
        if (sub == 0) {
            g_usertoken.set(text);
        }
        break;
    case 3:
        _setextdata_folder(sub, text);
        break;
    case 4:
        g_devicename.set(text);
        if (!g_videopath.empty()) {
            prepareheader(text);
        }
        crtfun::setupuseragent(text);
        break;
    case 5:
        // Every status is stored, but only a non-zero one, meaning a network is present, triggers
        // the retry.
        g_netstatus.store(sub);
        if (sub != 0) {
            _networkback();
        }
        break;
    case 6:
        _setextdata_storage(sub);
        break;
    case 7:
        g_uploadstatus.store(sub);
        break;
    case 8:
        g_vendor.set(text);
        break;
    default:
        break;
    }
}

void UtilityAdapter_SetServiceHost(const char* host)
{
    g_servicehost.set(_text(host));
}

void UtilityAdapter_StartJob(int kind, int unused)
{
    (void)unused;
    if (kind == 2) {
        upload_manager_startjob();
    } else if (kind == 1) {
        global_startjob(1);
    }
}

void UtilityAdapter_StopJob(int kind)
{
    if (kind == 2) {
        upload_manager_stopjob();
    } else if (kind == 1) {
        global_endjob(1);
    }
}

char* UtilityAdapter_JobOperation(const char* guid, int operation, const char* extra)
{
    guid = _text(guid);
    extra = _text(extra);
    printlog("JobOperation:oper:%d,guid:%s,extdata:%s", operation, guid, extra);
    // Operation 8 is the only one answered on the caller's thread. Its column is checked against
    // the fixed list before it reaches the statement. An empty value and a missing job both give
    // null.
    if (operation == 8) {
        const char* column = _known_column(extra);
        if (column == nullptr) {
            return nullptr;
        }
        std::string value = upload_requestdata(guid, column);
        return value.empty() ? nullptr : _newstring(value);
    }
    // Every other operation goes to the job thread with the guid and the extra text. The finish is
    // reported later as act 7.
    global_addasynjob(static_cast<unsigned int>(operation), guid, extra, 0, 0);
    return nullptr;
}

char* UtilityAdapter_ImportFile(const char* moviepath)
{
    std::string guid;
    // An empty guid means no job is held for the file, so null is returned.
    global_importfile(guid, _text(moviepath));
    return guid.empty() ? nullptr : _newstring(guid);
}

char* UtilityAdapter_GetLocalMediaList(unsigned int page, int count)
{
    std::string reply;
    global_getlocalmedialist(reply, page, count);
    // Unlike the other two, this copies even an empty reply into a new text.
    return _newstring(reply);
}

void UtilityAdapter_FreeString(char* text)
{
    std::free(text);
}

void UtilityAdapter_SetEffect(int filter, int frame, int filter2, int pitch, int ambient)
{
    printlog("SetEffect:%d,%d,%d,%d,%d", filter, frame, filter2, pitch, ambient);
    filter_set_effect(filter, frame, filter2, pitch, ambient);
}

void UtilityAdapter_EffectInit(int width, int height)
{
    filter_initeffect(width, height);
}

void UtilityAdapter_EffectStart(const char* moviepath, const char* jobname, int kind)
{
    // Uses the same queue entry as UtilityAdapter_JobOperation: kind is the operation code, and
    // the movie path takes the guid's place.
    global_addasynjob(static_cast<unsigned int>(kind), _text(moviepath), _text(jobname), 0, 0);
}

void UtilityAdapter_EffectStop(void)
{
    // The end of the live recording is queued like any operation, with empty texts.
    global_addasynjob(35, "", "", 0, 0);
}

int UtilityAdapter_OrientationSensor(const void* sample, int x, int y)
{
    return global_orientation_sensor(sample, x, y);
}

void UtilityAdapter_RenderSoundEffect(const unsigned char* data, int length, unsigned int timems)
{
    (void)data;
    (void)length;
    (void)timems;
}

void UtilityAdapter_PlayerPlay(const char* url, int online)
{
    (void)url;
    (void)online;
}

void UtilityAdapter_PlayerStop(void) {}

void UtilityAdapter_PlayerPause(int pause)
{
    (void)pause;
}

void UtilityAdapter_PlayerSeek(int position)
{
    (void)position;
}

int UtilityAdapter_GetAudioData(unsigned char* buffer, int length)
{
    (void)buffer;
    // Reports the whole length as handled, without writing to the buffer.
    return length;
}

}  // extern "C"
