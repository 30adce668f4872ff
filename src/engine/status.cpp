/*
 * Delivers status events (an act code, a status number and two texts) to the interface's status
 * callback, or keeps them as JSON strings when no callback is installed. global_putstatusdispatch
 * picks the text with _status_text and tries global_callback_status; if that fails,
 * _append_pending adds the event to a byte-bounded list that global_getpendingstatus joins with
 * commas. global_putstatusuntilheard instead sets one event aside until global_setupcallbacks
 * installs a status callback, which then replays it. g_statusmtx guards the pending list and the
 * held event, while the callbacks are atomics read without it.
 */
#include "engine/global.h"

#include "engine/jobdb.h"
#include "engine/printlog.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

// Looked up by status when act is 3 and no message is given; act 3 with status 0 always gets entry
// 0.
const char errormsg[kErrorMsgCount][40] = {
    "打开数据库失败",
    "视频不能保存到磁盘中",
    "申请直播失败",
    "视频文件不存在或无法打开",
    "未知格式，无法播放视频",
    "视频文件中没有数据",
    "解码器内部错误，无法播放",
    "编码器内部错误",
    "视频无法保存到本机",
    "视频上传已停止",
};

// Looked up by status when act is 4 and no message is given.
const char hintmsg[kHintMsgCount][80] = {
    "由于硬件性能限制，编码正在减速模式下运行",
    "该视频无法生成截图",
    "SD卡被拔出，没有可用本地视频！",
    "本地视频记录已损坏并已重建，未上传完的视频请重新发布",
};

// These objects are created with new and never destroyed, so they stay usable by any thread still
// running while statics are torn down at exit.
crtfun::crtmutex& g_statusmtx = *new crtfun::crtmutex;
// Signalled after each event is added to the pending list.
crtfun::crtcond& g_msgqueue = *new crtfun::crtcond;

namespace {

std::atomic<UtilityAdapter_StatusCallback> g_statuscb{nullptr};
std::atomic<UtilityAdapter_MovieThumbCallback> g_moviethumbcb{nullptr};

// The pending list, guarded by g_statusmtx: whole events, oldest first, and their total size.
std::deque<std::string>& g_pendingstatus = *new std::deque<std::string>;
// Sum of each event's length plus one byte for the comma that joins it.
size_t g_pendingstatusbytes = 0;

// An event held until a status callback is installed (global_putstatusuntilheard), guarded by
// g_statusmtx.
struct _heldevent {
    unsigned int act = 0;
    int status = 0;
    std::string msg;
    std::string msg2;
    // Set while an event waits. The swap in global_setupcallbacks clears it by leaving a default
    // event behind.
    bool held = false;
};
_heldevent& g_heldevent = *new _heldevent;

// The text an event is delivered with.
const char* _status_text(unsigned int act, int status, const char* msg)
{
    if (act == 3 && status == 0) {
        // This check comes before the msg test, so a non-empty msg is still replaced here.
        return errormsg[0];  // the statement or step that failed is for the log only
    }
    if (msg != nullptr && *msg != '\0') {
        return msg;
    }
    if (act == 3) {
        // A status outside the table gives an empty text instead of an out-of-bounds read.
        return status >= 0 && status < kErrorMsgCount ? errormsg[status] : "";
    }
    if (act == 4) {
        return status >= 0 && status < kHintMsgCount ? hintmsg[status] : "";
    }
    return "";
}

void _append_pending(unsigned int act, int status, const char* msg, const char* msg2)
{
    cJSON* object = cJSON_CreateObject();
    if (object == nullptr) {
        return;
    }
    cJSON_AddItemToObject(object, "act", cJSON_CreateNumber(act));
    cJSON_AddItemToObject(object, "status", cJSON_CreateNumber(status));
    cJSON_AddItemToObject(object, "msg", cJSON_CreateString(msg));
    cJSON_AddItemToObject(object, "msg2", cJSON_CreateString(msg2));
    // The JSON is printed before the lock is taken, so cJSON work never runs while holding
    // g_statusmtx.
    char* printed = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    if (printed == nullptr) {
        return;
    }
    std::lock_guard<crtfun::crtmutex> hold(g_statusmtx);
    g_pendingstatus.emplace_back(printed);
    g_pendingstatusbytes += g_pendingstatus.back().size() + 1;
    // Nothing reads the list: keep only the newest events so that it cannot grow without bound.
    while (g_pendingstatusbytes > kPendingStatusLimit && g_pendingstatus.size() > 1) {
        g_pendingstatusbytes -= g_pendingstatus.front().size() + 1;
        g_pendingstatus.pop_front();
    }
    g_msgqueue.signal();
    // The deque keeps its own copy, so the printed buffer can be freed.
    std::free(printed);
}

}  // namespace

bool global_callback_status(unsigned int act, int status, const char* msg, const char* msg2)
{
    UtilityAdapter_StatusCallback callback = g_statuscb.load();
    if (callback == nullptr) {
        return false;
    }
    callback(act, status, msg, msg2);
    return true;
}

int global_callback_moviethumb(const char* moviepath, const char* thumbpath)
{
    UtilityAdapter_MovieThumbCallback callback = g_moviethumbcb.load();
    if (callback == nullptr) {
        // Without a thumbnail callback the duration is 0, and the scan then stores 0 as the
        // movie's length.
        return 0;
    }
    return callback(moviepath != nullptr ? moviepath : "", thumbpath != nullptr ? thumbpath : "");
}

void global_setupcallbacks(const UtilityAdapter_Callbacks* callbacks)
{
    // A null callbacks pointer clears all three callbacks.
    g_statuscb.store(callbacks != nullptr ? callbacks->status : nullptr);
    setprintlogcb(callbacks != nullptr ? callbacks->printlog : nullptr);
    g_moviethumbcb.store(callbacks != nullptr ? callbacks->moviethumb : nullptr);
    if (callbacks == nullptr || callbacks->status == nullptr) {
        return;
    }
    // The swap takes the held event and resets the shared one under the lock, so it is replayed at
    // most once. The dispatch runs after the lock is released because that path can take
    // g_statusmtx again.
    _heldevent event;
    {
        std::lock_guard<crtfun::crtmutex> hold(g_statusmtx);
        std::swap(event, g_heldevent);
    }
    if (event.held) {
        global_putstatusdispatch(event.act, event.status, event.msg.c_str(), event.msg2.c_str());
    }
}

void global_putstatusuntilheard(unsigned int act, int status, const char* msg, const char* msg2)
{
    bool held = false;
    {
        std::lock_guard<crtfun::crtmutex> hold(g_statusmtx);
        // The check runs under the same lock as the swap in global_setupcallbacks, so an event
        // either reaches an installed callback or is held for the replay. A newer held event
        // replaces an older one.
        if (g_statuscb.load() == nullptr) {
            // The text is resolved now, so the replay passes a non-empty msg, which _status_text
            // uses as given.
            g_heldevent = {act, status, _status_text(act, status, msg), msg2 != nullptr ? msg2 : "", true};
            held = true;
        }
    }
    if (held) {
        printlog("putstatusdispatch held:%d,%d", static_cast<int>(act), status);
        return;
    }
    global_putstatusdispatch(act, status, msg, msg2);
}

void global_putstatusdispatch(unsigned int act, int status, const char* msg, const char* msg2)
{
    if (msg2 == nullptr) {
        msg2 = "";
    }
    if (act == 3 && status == 0) {
        const int sdcard = g_sdcardstatus.load();
        printlog("error sql is:%d,%s,%d", status, msg != nullptr ? msg : "", sdcard);
        if (sdcard == 1) {
            // Storage is gone: the database fails because its file went away. Close it rather than
            // report every statement.
            _global_closedatabase();
            return;
        }
    }
    const char* text = _status_text(act, status, msg);
    // Act 2 events are delivered but not logged.
    if (act != 2) {
        printlog("putstatusdispatch:%d,%d,%s,%s", static_cast<int>(act), status, text, msg2);
    }
    if (global_callback_status(act, status, text, msg2)) {
        return;
    }
    _append_pending(act, status, text, msg2);
}

std::string global_getpendingstatus()
{
    // Reading the list leaves it as it is; it is not emptied.
    std::lock_guard<crtfun::crtmutex> hold(g_statusmtx);
    std::string joined;
    for (const std::string& event : g_pendingstatus) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += event;
    }
    return joined;
}
