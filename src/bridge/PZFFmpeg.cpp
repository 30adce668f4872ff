#include "bridge/PZFFmpeg.h"
#include "platform/foundation/Configuration.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/SessionHooks.h"
#include "api/Tool.h"
#include "engine/UtilityAdapter.h"
#include "net/http/Reachability.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "widgets/SoundEffect.h"
#include "widgets/StatusBarOverlay.h"

// The slot is made once with new and bound by reference, so it is not destroyed with the other
// statics. Callbacks read it through get(), which yields null before globleInit and after
// globleUninit; every callback here checks for that.
PZSharedSlot<PZFFmpeg>& g_ffmpeg = *new PZSharedSlot<PZFFmpeg>;
// Filled by PZPlayerAudioInit and cleared by PZPlayerUninit; playerPause and the fill callback
// read it.
PZSharedSlot<AudioBufferPlayer>& g_audioPlayer = *new PZSharedSlot<AudioBufferPlayer>;

namespace {

// The player half's frame buffer and the start time of the test hooks.
struct PlayerState {
    // Guards every field below; init, uninit, the player callbacks and both test hooks take it.
    std::mutex mutex;
    // Width × height × 4 bytes once PZPlayerVideoInit runs, e.g. 480 × 360 gives 691200; emptied
    // again by both uninit paths.
    std::vector<unsigned char> videoBuffer;
    int videoWidth = 0;
    int videoHeight = 0;
    // Set by globleInit; the test hooks measure elapsed seconds from it, and globleUninit resets
    // it.
    NSDate date;
};

PlayerState& playerState()
{
    static auto* state = new PlayerState;  // engine threads may call in while the process exits
    return *state;
}

// The bridge as the session's engine side.
class BridgeSession : public EngineSession {
public:
    // Registered through SessionHooks at the end of globleInit, so the session's token changes and
    // logouts reach the engine; globleUninit removes it first.
    void setToken() override { PZFFmpeg::setToken(); }
    void logOut() override { PZFFmpeg::logOut(); }
};

// The service's host for the calls' URLs, read at each use.
std::string serviceHost()
{
    return Configuration::serviceHost();
}

// A value placed in a call's query: every byte but letters and digits as %xx. The engine keeps a
// video's calls in lists joined by "|" and "||" and sends each query as a form body, so a raw "|", "&",
// "=" or "%" in a place or a message would split a call or change its fields.
std::string encode(std::string_view text)
{
    // Lowercase hex digits, indexed by each half of the byte.
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Reserves only the unescaped size; each escaped byte adds two more characters.
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            // Each byte is escaped separately, so multi-byte text escapes byte by byte: "a b|c"
            // becomes "a%20b%7cc", and a two-byte character such as é becomes "%c3%a9".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string tokenParameter()
{
    // The token is escaped like any other value placed in a query.
    return encode(Tool::getSelfToken().stringValue());
}

void jobOperation(const std::string& guid, int operation, const std::string& extra)
{
    // The engine's reply is released without being read, so callers of these job methods learn
    // nothing of success or failure.
    UtilityAdapter_FreeString(UtilityAdapter_JobOperation(guid.c_str(), operation, extra.c_str()));
}

// A text returned by the engine as a string, or nil; the text is released.
Value takeText(char* text)
{
    // A null or empty reply both become nil, so callers only need to test isNil. The text is
    // released after it has been copied into the Value.
    Value value = text != nullptr && *text != '\0' ? Value(std::string(text)) : Value();
    UtilityAdapter_FreeString(text);
    return value;
}

// Engine errors the person is told of (the engine's kErrorStorage, kErrorUploadStopped,
// kErrorCommitRefused and kErrorUploadDelayed), and how long their sentence stays on the status bar:
// long enough to read a whole sentence.
constexpr int kEngineStorageFailure = 8;
constexpr int kEngineUploadStopped = 9;
constexpr int kEngineCommitRefused = 10;
constexpr int kEngineUploadDelayed = 11;
// Twice the 2.0 seconds used for the short notices in PZStatusChange.
constexpr double kFailureMessageSeconds = 4.0;

// A status-bar message of its kind, put up on the main thread: a finish message ("✔") only for an
// upload done, an error for what failed, a notice for what waits, pauses or still tries.
void postMessageOnMain(int kind, const std::string& message, double duration)
{
    // kind, message and duration are copied into the block, so it does not depend on the engine
    // thread's strings after this returns.
    dispatch_async(dispatch_get_main_queue(), [kind, message, duration] {
        StatusBarOverlay::sharedOverlay()->postImmediateMessage_type_duration_animated(message, kind, duration, true);
    });
}

// A notice the person must read: an alert over everything, put up on the main thread.
void showNoticeOnMain(const std::string& text)
{
    dispatch_async(dispatch_get_main_queue(), [text] {
        // The alert has no delegate and only a cancel button, so it just shows the text until
        // dismissed.
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", text, nullptr, "确定", {})
            ->show();
    });
}

// The screen stays on while uploading. The application object belongs to the main thread.
void setIdleTimerDisabledOnMain(bool disabled)
{
    // Called from engine callbacks, so the change is queued to the main thread rather than made
    // here.
    dispatch_async(dispatch_get_main_queue(),
                   [disabled] { UIApplication::sharedApplication()->setIdleTimerDisabled(disabled); });
}

void postNotification(const char* name)
{
    // Posted on whatever thread calls, the engine's callback threads included; unlike the
    // status-bar helpers above, it does not move to the main queue.
    NSNotificationCenter::defaultCenter()->postNotificationName_object(name);
}

}  // namespace

Ref<PZFFmpeg> PZFFmpeg::create()
{
    return std::make_shared<PZFFmpeg>();
}

// ---- Start and stop ---------------------------------------------------------------------------------

void PZFFmpeg::globleInit()
{
    UtilityAdapter_SetExtData(8, "lumo", 0);
    // The host is set before UtilityAdapter_Init, so the engine starts with the service already
    // known.
    UtilityAdapter_SetServiceHost(serviceHost().c_str());
    UtilityAdapter_Init(480, 360, 10, 600000, 70674);
    UtilityAdapter_SetExtData(3, kLocalVideoExtensions, 6);
    UtilityAdapter_SetExtData(5, "", 3);  // Wi-Fi until the first reachability change
    // The stored kUploadSettingKey flag chooses the value sent next: 2 when set, 1 otherwise.
    const bool anyNetwork = NSUserDefaults::standardUserDefaults()->boolForKey(kUploadSettingKey);
    UtilityAdapter_SetExtData(7, "", anyNetwork ? 2 : 1);
    UtilityAdapter_SetExtData(4, getDeviceAndOSInfo().c_str(), 0);
    // Called here and again after the instance is published. With no stored token, both calls
    // return without touching the engine.
    setToken();

    // Zero-initialised, so any callback not assigned below is null.
    UtilityAdapter_Callbacks callbacks{};
    callbacks.status = &PZStatusChange;
    callbacks.printlog = &PZPrintLog;
    callbacks.moviethumb = &PZGetMovieThumb;
    callbacks.playeraudioinit = &PZPlayerAudioInit;
    callbacks.playervideoinit = &PZPlayerVideoInit;
    callbacks.audiobufferready = &PZPlayerAudioBufferReady;
    callbacks.videobufferready = &PZPlayerVideoBufferReady;
    callbacks.playerevent = &PZPlayerEventProcess;
    callbacks.bufferstate = &PZPlayerEventBufferState;
    callbacks.playfinished = &PZPlayerEventFinish;
    callbacks.reserved = nullptr;
    callbacks.playeruninit = &PZPlayerUninit;
    // From here on the engine may call back. PZStatusChange must tolerate g_ffmpeg still being
    // null until the set call below.
    UtilityAdapter_SetupCallbacks(&callbacks);

    auto ffmpeg = PZFFmpeg::create();
    // This sound plays when an upload finishes, in the finished branch of PZStatusChange.
    ffmpeg->setVideoSent(
        SoundEffect::soundEffectWithContentsOfFile(NSBundle::mainBundle()->pathForResource_ofType("mail_sent", "wav")));
    // Published before findAllFlvs, which stores the engine's list only when g_ffmpeg holds an
    // instance.
    g_ffmpeg.set(ffmpeg);
    {
        PlayerState& state = playerState();
        std::lock_guard hold(state.mutex);
        // Starts the clock the test hooks measure from.
        state.date = NSDate::date();
    }

    setToken();
    findAllFlvs();
    // Jobs start only after the instance holds the local list.
    UtilityAdapter_StartJob(2, 2);
    SessionHooks::setEngineSession(std::make_shared<BridgeSession>());
}

void PZFFmpeg::globleUninit()
{
    // Detached first, so token changes and logouts made after this no longer reach an engine that
    // is shutting down.
    SessionHooks::setEngineSession(nullptr);
    UtilityAdapter_Uninit();
    // Cleared only after UtilityAdapter_Uninit, so callbacks that arrive during the engine's
    // shutdown still find the instance.
    g_ffmpeg.set(nullptr);
    PlayerState& state = playerState();
    std::lock_guard hold(state.mutex);
    // Assigning an empty vector releases the buffer's memory, which clear() would keep.
    state.videoBuffer = {};
    state.date = NSDate();
}

void PZFFmpeg::setToken()
{
    const Value token = Tool::getSelfToken();
    // With no token (nil or null), nothing is sent, and the engine keeps whatever folder settings
    // it already had.
    if (token.isNilOrNull()) {
        return;
    }
    UtilityAdapter_SetExtData(1, token.stringValue().c_str(), 0);
    const std::string folder = Tool::getUserMediaFolder();
    // The same user media folder is sent under four sub-settings; the database file inside it and
    // the folder itself follow under two more.
    for (int sub : {1, 3, 2, 7}) {
        UtilityAdapter_SetExtData(3, folder.c_str(), sub);
    }
    UtilityAdapter_SetExtData(3, (folder + "/ombri.db").c_str(), 4);
    UtilityAdapter_SetExtData(3, folder.c_str(), 5);
}

void PZFFmpeg::logOut()
{
    // Only the token is cleared; the folder settings from setToken stay.
    UtilityAdapter_SetExtData(1, "", 0);
}

void PZFFmpeg::changeNetworkStatus(const Ref<Reachability>& reachability)
{
    // A null reachability object counts as not reachable.
    const NetworkStatus status = reachability ? reachability->currentReachabilityStatus() : NetworkStatusNotReachable;
    if (status == NetworkStatusViaWiFi) {
        // Wi-Fi sends 3, any other reachable network 2, and none 0. The 3 matches the Wi-Fi
        // default globleInit sets before the first change.
        UtilityAdapter_SetExtData(5, "", 3);
        NSLog("网络状态wifi");
    } else if (status != NetworkStatusNotReachable) {
        UtilityAdapter_SetExtData(5, "", 2);
        NSLog("网络状态3g");
    } else {
        UtilityAdapter_SetExtData(5, "", 0);
        NSLog("网络状态不可用");
    }
}

// ---- The local media list ---------------------------------------------------------------------------

Value PZFFmpeg::findAllFlvs()
{
    char* text = UtilityAdapter_GetLocalMediaList(1, 50);
    // Parsed before the engine's text is released.
    const Value reply = NSString_JsonParsing::JSONValue(text);
    UtilityAdapter_FreeString(text);
    // Without a published instance, the reply is only returned.
    if (auto ffmpeg = g_ffmpeg.get()) {
        const Value result = reply["result"];
        Value list = Value::array();
        for (const Value& entry : result.arrayItems()) {
            // Entries are stored as mutable copies, so setLocalVideoValue can change them in place
            // later.
            list.addObject(entry.mutableCopy());
        }
        ffmpeg->setLocalVideos(list);
    }
    return reply;
}

namespace {

// The engine's sentence of its last failure to save, per thread: the import runs on the caller's
// thread and the engine reports on it before the import returns.
thread_local std::string t_storageFailure;

}  // namespace

Value PZFFmpeg::getMovieGuid(const std::string& moviePath)
{
    // Cleared first, so a sentence left by an earlier import on this thread is not reported for
    // this one.
    t_storageFailure.clear();
    Value guid = takeText(UtilityAdapter_ImportFile(moviePath.c_str()));
    // A successful import drops any sentence reported during it. lastImportFailure is therefore
    // non-empty only after an import that returned nil.
    if (!guid.isNil()) {
        t_storageFailure.clear();
    }
    return guid;
}

std::string PZFFmpeg::lastImportFailure()
{
    // Per thread: only the thread that called getMovieGuid sees the sentence.
    return t_storageFailure;
}

Value PZFFmpeg::fetchMovieInfo_WithField(const std::string& guid, const std::string& field)
{
    // Nil when the engine knows no such job or field. The publish road waits for the "guid" field
    // to become nil to learn that the job is gone.
    return takeText(UtilityAdapter_JobOperation(guid.c_str(), 8, field.c_str()));
}

// ---- Jobs -------------------------------------------------------------------------------------------

void PZFFmpeg::startUpload_withLimits(const std::string& guid, const std::string& limits)
{
    // The limits are set before the start, so the upload begins with them.
    jobOperation(guid, 10, limits);
    jobOperation(guid, 1, "");
}

void PZFFmpeg::startUpload(const std::string& guid)
{
    jobOperation(guid, 1, "");
}

void PZFFmpeg::stopUpload(const std::string& guid)
{
    jobOperation(guid, 2, "");
}

void PZFFmpeg::deleteLocalFileGuid(const std::string& guid)
{
    jobOperation(guid, 4, "");
}

void PZFFmpeg::modify_withTitleOnline(const std::string& guid, const std::string& title)
{
    jobOperation(guid, 9, title);
}

void PZFFmpeg::addLocation_longi_toGuid_locationText(double latitude, double longitude, const std::string& guid,
                                                     const std::string& locationText)
{
    // %f prints six decimals. For (31.23, 121.47), "People's Square" and the token "runtoken", the
    // query becomes location=31.230000,121.470000&locationText=People%27s%20Square&token=runtoken.
    const std::string url = "post://" + serviceHost() +
                            stringWithFormat("/m/modify-channel.json?location=%f,%f&locationText=%@&token=%@", latitude,
                                             longitude, encode(locationText), tokenParameter());
    NSLog("add location %@", url);
    // Sent as job operation 5, like videoSign; the friends and share calls use 7.
    jobOperation(guid, 5, url);
}

void PZFFmpeg::withSomebody_withSuid(const std::string& guid, const std::string& suids)
{
    // "12,34" is sent as suids=12%2c34.
    const std::string url =
        "post://" + serviceHost() + stringWithFormat("/m/with.json?suids=%@&token=%@", encode(suids), tokenParameter());
    NSLog("with somebody %@", url);
    jobOperation(guid, 7, url);
}

void PZFFmpeg::videoSign(const std::string& guid)
{
    jobOperation(guid, 5, "post://" + serviceHost() + stringWithFormat("/m/video-sign.json?token=%@", tokenParameter()));
}

void PZFFmpeg::shareWeibo_withMessage_(const std::string& guid, const std::string& message, const std::string& targets)
{
    // "Sunset walk" with the targets "2,3" gives msg=Sunset%20walk&othertype=2%2c3.
    const std::string url = "post://" + serviceHost() +
                            stringWithFormat("/m/share-weibo.json?msg=%@&othertype=%@&token=%@", encode(message),
                                             encode(targets), tokenParameter());
    NSLog("share weibo %@", url);
    jobOperation(guid, 7, url);
}

void PZFFmpeg::deleteLocalFileGuidWhenFinished(const std::string& guid)
{
    jobOperation(guid, 7, "action://deletefile?guid=" + guid);
}

void PZFFmpeg::modify_withTitle(const std::string& guid, const std::string& title)
{
    jobOperation(guid, 6, title);
}

void PZFFmpeg::setVideo_Limits(const std::string& guid, const std::string& limits)
{
    jobOperation(guid, 10, limits);
}

void PZFFmpeg::searchVideoEndImport()
{
    // Sends the same extension setting that globleInit sends.
    UtilityAdapter_SetExtData(3, kLocalVideoExtensions, 6);
}

// ---- Live recording ---------------------------------------------------------------------------------

void PZFFmpeg::startLiveWithFileName_realName(const std::string& moviePath, const std::string& realName)
{
    // The orientation is sent before the effect starts, so recording begins with it.
    setOritention();
    UtilityAdapter_EffectInit(320, 480);
    UtilityAdapter_EffectStart(moviePath.c_str(), realName.c_str(), 33);
}

void PZFFmpeg::stopLive()
{
    if (auto ffmpeg = g_ffmpeg.get()) {
        ffmpeg->setLivingScid(Value());
        ffmpeg->setLivingGuid(Value());
    }
    UtilityAdapter_EffectStop();
}

void PZFFmpeg::setOritention()
{
    // Any orientation not listed below (face up, face down, unknown) keeps x = 90, y = 0, the same
    // as landscape left.
    int x = 90;
    int y = 0;
    switch (UIDevice::currentDevice()->orientation()) {
    case UIDeviceOrientationPortrait:
        x = 0;
        y = 90;
        break;
    case UIDeviceOrientationPortraitUpsideDown:
        x = 0;
        y = -90;
        break;
    case UIDeviceOrientationLandscapeLeft:
        x = 90;
        y = 0;
        break;
    case UIDeviceOrientationLandscapeRight:
        x = -90;
        y = 0;
        break;
    default:
        break;
    }
    UtilityAdapter_OrientationSensor(nullptr, x, y);
}

void PZFFmpeg::startEncode()
{
    UtilityAdapter_StartJob(1, 0);
}

void PZFFmpeg::stopEncode()
{
    UtilityAdapter_StopJob(1);
}

// ---- The player half --------------------------------------------------------------------------------

void PZFFmpeg::startPlay_online_delegateView(const std::string& url, bool online, const Ref<UIView>&)
{
    UtilityAdapter_PlayerPlay(url.c_str(), online ? 1 : 0);
}

void PZFFmpeg::playerPause(bool pause)
{
    UtilityAdapter_PlayerPause(pause ? 1 : 0);
    if (auto player = g_audioPlayer.get()) {
        if (pause) {
            player->stop();
        } else {
            player->start();
        }
    }
    UIApplication::sharedApplication()->setIdleTimerDisabled(!pause);
}

void PZFFmpeg::stopPlay()
{
    UtilityAdapter_PlayerStop();
}

void PZFFmpeg::playerSeek(int position)
{
    UtilityAdapter_PlayerSeek(position);
}

void PZFFmpeg::setType_subType(int type, int subType)
{
    // Only types 2 to 6 are accepted; anything else changes nothing.
    if (type < 2 || type > 6) {
        return;
    }
    int values[5] = {-1, -1, -1, -1, -1};
    // One slot gets subType − 1 and the rest stay −1. For type 4 and subType 3, the engine gets
    // (−1, −1, 2, −1, −1).
    values[type - 2] = subType - 1;
    UtilityAdapter_SetEffect(values[0], values[1], values[2], values[3], values[4]);
}

// Ignores the image and returns the seconds since globleInit set the date.
double PZFFmpeg::_callback_for_test_processImageWithData_size_width_height_buffer(const unsigned char*, int, int, int,
                                                                                  unsigned char*)
{
    PlayerState& state = playerState();
    std::lock_guard hold(state.mutex);
    return NSDate::date().timeIntervalSinceDate(state.date);
}

double PZFFmpeg::_callback_for_test_processAudioWithData_size(const unsigned char* data, int size)
{
    double elapsed = 0;
    {
        PlayerState& state = playerState();
        std::lock_guard hold(state.mutex);
        elapsed = NSDate::date().timeIntervalSinceDate(state.date);
    }
    // Elapsed time is passed in whole milliseconds, truncated: 1.5 seconds becomes 1500.
    UtilityAdapter_RenderSoundEffect(data, size, static_cast<unsigned int>(elapsed * 1000));
    return elapsed;
}

// ---- Instance ---------------------------------------------------------------------------------------

void PZFFmpeg::startImport()
{
    // importEnd stays false until PZStatusChange sees act 5 with status 4.
    if (auto ffmpeg = g_ffmpeg.get()) {
        ffmpeg->setImportEnd(false);
    }
}

void PZFFmpeg::audioBufferPlayer_fillBuffer_format(AudioBufferPlayer*, AudioQueueBufferRef buffer,
                                                   const AudioStreamBasicDescription&)
{
    int filled = 0;
    // Without an audio player, nothing is read from the engine and the buffer gets silence.
    if (g_audioPlayer) {
        filled = UtilityAdapter_GetAudioData(static_cast<unsigned char*>(buffer->mAudioData),
                                             static_cast<int>(buffer->mAudioDataBytesCapacity));
    }
    if (filled <= 0) {
        // With no data, at most 2048 bytes of zeros go out, or the whole capacity when it is
        // smaller.
        const uint32_t silence = std::min<uint32_t>(2048, buffer->mAudioDataBytesCapacity);
        std::memset(buffer->mAudioData, 0, silence);
        buffer->mAudioDataByteSize = silence;
        return;
    }
    // The engine's count is clamped to the buffer's capacity.
    buffer->mAudioDataByteSize = std::min(static_cast<uint32_t>(filled), buffer->mAudioDataBytesCapacity);
}

Value PZFFmpeg::localVideos() const
{
    std::lock_guard hold(mutex_);
    // Callers get a deep copy, so they can read it without the lock while engine threads change
    // the original.
    return localVideos_.deepCopy();
}

void PZFFmpeg::setLocalVideos(const Value& localVideos)
{
    // The copy is made outside the lock. The old list moves into copy and is destroyed after the
    // lock is released, because hold is destroyed first.
    Value copy = localVideos.deepCopy();
    std::lock_guard hold(mutex_);
    std::swap(localVideos_, copy);
}

Value PZFFmpeg::localVideoWithGuid(const std::string& guid) const
{
    // Takes no lock: every caller here holds mutex_. The first matching entry is returned, and it
    // shares the list's dictionary.
    for (const Value& entry : localVideos_.arrayItems()) {
        if (entry["guid"].isEqualToString(guid)) {
            return entry;
        }
    }
    return Value();
}

Value PZFFmpeg::localVideoValue(const std::string& guid, std::string_view key) const
{
    std::lock_guard hold(mutex_);
    const Value entry = localVideoWithGuid(guid);
    // Nil for an unknown guid; the value is deep-copied so it stays stable once the lock is
    // released.
    return entry.isNil() ? Value() : entry[key].deepCopy();
}

void PZFFmpeg::setLocalVideoValue(const std::string& guid, const Value& value, std::string_view key)
{
    std::lock_guard hold(mutex_);
    Value entry = localVideoWithGuid(guid);  // the same dictionary: changed in place
    // An unknown guid leaves the list unchanged.
    if (!entry.isNil()) {
        entry.setObject_forKey(value, key);
    }
}

bool PZFFmpeg::removeLocalVideo(const std::string& guid)
{
    std::lock_guard hold(mutex_);
    if (!localVideos_.isArray()) {
        return false;
    }
    bool removed = false;
    // Walking backwards keeps the indexes that are still to be visited valid after a removal, so
    // every duplicate entry is removed.
    for (NSUInteger index = localVideos_.count(); index > 0; --index) {
        if (localVideos_[index - 1]["guid"].isEqualToString(guid)) {
            localVideos_.removeObjectAtIndex(index - 1);
            removed = true;
        }
    }
    return removed;
}

void PZFFmpeg::noteCommitRefused(const std::string& guid, const std::string& sentence)
{
    std::lock_guard hold(mutex_);
    const Value entry = localVideoWithGuid(guid);
    // Status 3 is what the finished branch of PZStatusChange stores.
    if (!entry.isNil() && entry["status"].intValue() == 3) {
        return;  // a finished job's call: its success has been told already, and is not told again
    }
    std::string& kept = commitRefusals_[guid];
    // Sentences for the same guid are joined with a full-width semicolon: "A", then "B", gives
    // "A；B".
    kept = kept.empty() ? sentence : kept + "；" + sentence;
}

std::string PZFFmpeg::takeCommitRefusals(const std::string& guid)
{
    std::lock_guard hold(mutex_);
    const auto found = commitRefusals_.find(guid);
    if (found == commitRefusals_.end()) {
        return std::string();
    }
    // Moved out and erased, so each refusal is told only once, with the success.
    std::string sentences = std::move(found->second);
    commitRefusals_.erase(found);
    return sentences;
}

// ---- The engine's callbacks -------------------------------------------------------------------------

extern "C" void PZStatusChange(unsigned int act, int status, const char* msgText, const char* msg2Text)
{
    // Null texts are treated as empty strings.
    const std::string msg = msgText != nullptr ? msgText : "";
    const std::string msg2 = msg2Text != nullptr ? msg2Text : "";
    const Ref<PZFFmpeg> ffmpeg = g_ffmpeg.get();
    // Logs only in the branches that call it.
    auto logEvent = [&] {
        NSLog("ombri print log, act: %d; status: %d; str: %@, str2 %@", act, status, msg, msg2);
    };

    if (act == 5 && status == 1) {  // upload progress
        logEvent();
        setIdleTimerDisabledOnMain(true);
        if (ffmpeg) {
            // msg holds the guid and msg2 the percentage as text, e.g. "42" is stored as 42 under
            // "upprocess".
            ffmpeg->setLocalVideoValue(msg, Value(Value(msg2).intValue()), "upprocess");
        }
        postNotification(kUpdateUINotification);
    } else if (act == 5 && status == 4) {  // thumbnail and duration of an import
        if (ffmpeg) {
            ffmpeg->setImportEnd(true);
        }
    } else if (act == 2 && status == 5) {  // a job got its upload token
        if (ffmpeg) {
            ffmpeg->setLivingScid(Value(msg));
        }
    } else if (act == 5 && status == 6) {  // the job's scid
        if (ffmpeg) {
            ffmpeg->setLocalVideoValue(msg, Value(msg2), "scid");
        }
        postMessageOnMain(StatusMessageKindNotice, "视频即将上传", 2.0);
    } else if (act == 5 && status == 2) {  // the job's new status
        switch (Value(msg2).intValue()) {
        case 3: {  // finished
            // A call the service refused (title, place, friends, share) is said with the success.
            const std::string refused = ffmpeg ? ffmpeg->takeCommitRefusals(msg) : std::string();
            if (refused.empty()) {
                postMessageOnMain(StatusMessageKindFinish, "视频上传成功！", 2.0);
            } else {
                postMessageOnMain(StatusMessageKindFinish, "视频上传成功！但" + refused, kFailureMessageSeconds);
            }
            logEvent();
            setIdleTimerDisabledOnMain(false);
            if (ffmpeg) {
                // Status 3 is stored before the notifications, so their observers find the job
                // finished.
                ffmpeg->setLocalVideoValue(msg, Value(3), "status");
            }
            postNotification(kUpdateUINotification);
            postNotification(kDeleteMediaNotification);
            if (ffmpeg) {
                if (auto sound = ffmpeg->videoSent()) {
                    sound->play();
                }
            }
            // The local file's deletion is queued as one more call on the job.
            PZFFmpeg::deleteLocalFileGuidWhenFinished(msg);
            break;
        }
        case 4:  // paused
            postMessageOnMain(StatusMessageKindNotice, "视频已暂停", 2.0);
            break;
        case 1:  // waiting
        case 2:  // uploading
            postNotification(kMediaWaitingNotification);
            break;
        case 0:  // no user token
            // An empty message with zero duration.
            postMessageOnMain(StatusMessageKindFinish, "", 0.0);
            break;
        default:
            break;
        }
    } else if (act == 3 && status == kEngineStorageFailure) {  // the job database cannot be written
        // Videos cannot be saved: said on the status bar, and kept for the screen that imported.
        logEvent();
        // Kept in this thread's slot; getMovieGuid reads it when this report arrives on the
        // importing thread.
        t_storageFailure = msg;
        postMessageOnMain(StatusMessageKindError, msg, kFailureMessageSeconds);
    } else if (act == 3 && status == kEngineUploadStopped) {  // an upload cannot go on
        // The job waits until started again: its cell shows it paused, the status bar says why.
        logEvent();
        if (ffmpeg) {
            // Here msg2 is the guid and msg the sentence, the reverse of the act 5 branches;
            // status 4 shows the job as paused.
            ffmpeg->setLocalVideoValue(msg2, Value(4), "status");
        }
        postNotification(kUpdateUINotification);
        postMessageOnMain(StatusMessageKindError, msg, kFailureMessageSeconds);
    } else if (act == 3 && status == kEngineCommitRefused) {  // the service refused a call of the job
        // The upload goes on; the status bar says what the service did not take, now and with the success.
        logEvent();
        if (ffmpeg) {
            // Kept until the job finishes, so the success message can repeat it.
            ffmpeg->noteCommitRefused(msg2, msg);
        }
        postMessageOnMain(StatusMessageKindError, msg, kFailureMessageSeconds);
    } else if (act == 3 && status == kEngineUploadDelayed) {  // an upload is not getting on, still trying
        logEvent();
        postMessageOnMain(StatusMessageKindNotice, msg, kFailureMessageSeconds);
    } else if (act == 4 && status == 3) {  // the job database was damaged and started afresh
        logEvent();
        showNoticeOnMain(msg);
    }
    // Everything else (other errors and notices, list changes, operation ends, other job facts) stays
    // unseen.
}

extern "C" void PZPrintLog(const char*, const char* message)
{
    // The first argument is ignored.
    NSLog("utility : %@", message != nullptr ? message : "");
}

extern "C" int PZGetMovieThumb(const char* moviePath, const char* thumbnailPath)
{
    // Null paths are passed on as empty strings.
    return static_cast<int>(Tool::movieThumb_path(moviePath != nullptr ? moviePath : "",
                                                  thumbnailPath != nullptr ? thumbnailPath : ""));
}

extern "C" void PZPlayerAudioInit(int rate, int channels, int bits)
{
    auto player = AudioBufferPlayer::initWithSampleRate_channels_bitsPerChannel_packetsPerBuffer(rate, channels, bits,
                                                                                                1024);
    // The published instance fills this player's buffers; if nothing is published yet, the
    // delegate is null.
    player->setDelegate(g_ffmpeg.get());
    player->start();
    // Started before it is published in g_audioPlayer.
    g_audioPlayer.set(player);
}

extern "C" void PZPlayerVideoInit(int width, int height)
{
    PlayerState& state = playerState();
    std::lock_guard hold(state.mutex);
    // A non-positive width or height gives an empty buffer.
    const size_t size = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) * 4 : 0;
    state.videoBuffer.assign(size, 0);
    state.videoWidth = width;
    state.videoHeight = height;
}

extern "C" void PZPlayerAudioBufferReady(const unsigned char*, int) {}
extern "C" void PZPlayerVideoBufferReady(const unsigned char*, int, int) {}
extern "C" void PZPlayerEventProcess(int, int) {}
extern "C" void PZPlayerEventBufferState(int) {}
extern "C" void PZPlayerEventFinish(void) {}

extern "C" void PZPlayerUninit(void)
{
    // Stopped before the slot releases it.
    if (auto player = g_audioPlayer.get()) {
        player->stop();
    }
    g_audioPlayer.set(nullptr);
    PlayerState& state = playerState();
    std::lock_guard hold(state.mutex);
    state.videoBuffer = {};
    state.videoWidth = 0;
    state.videoHeight = 0;
}
