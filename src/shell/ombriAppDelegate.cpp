/*
 * Application delegate that sets up the app on launch: the window and root controller, the guide
 * or login for a user who is not logged in, the Documents/media folder, the engine, launch
 * statistics with reminder polling, push registration and reachability watching. It is the HTTP
 * delegate of its requests: requestFinished tells the version and remind requests apart by
 * identity, then emotion marks by tag, and turns replies into status messages and notifications.
 * The global g_root mirrors root_, and the destructor clears it only while it still points at this
 * delegate's root. Coming to the foreground repeats the launch statistics and restarts the
 * reminder timer.
 */
#include "shell/ombriAppDelegate.h"
#include "platform/foundation/Configuration.h"

#include "api/ServiceReply.h"
#include "shell/FeedbackPopupView.h"

#include <cstdlib>

#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "bridge/PZFFmpeg.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIScreen.h"
#include "shell/GuideViewController.h"
#include "shell/RootViewController.h"
#include "social/Login.h"
#include "widgets/StatusBarOverlay.h"

// The host whose reachability the delegate watches, taken from Configuration.
std::string ombriServiceWebHost()
{
    return Configuration::serviceWebHost();
}

Ref<ombriAppDelegate> ombriAppDelegate::create()
{
    return std::make_shared<ombriAppDelegate>();
}

void ombriAppDelegate::registerClass()
{
    // Registers a factory under the name "ombriAppDelegate", so the application can make the
    // delegate from that class name.
    UIApplicationRegisterDelegateClass("ombriAppDelegate", [] { return ombriAppDelegate::create(); });
}

Ref<ombriAppDelegate> ombriAppDelegate::shared()
{
    // Null when no delegate is set or the set delegate is of another type, since
    // dynamic_pointer_cast yields null on a mismatch.
    return std::dynamic_pointer_cast<ombriAppDelegate>(UIApplication::sharedApplication()->delegate());
}

ombriAppDelegate::~ombriAppDelegate()
{
    // Removes the reachability observer added at launch, so no notification is delivered to a
    // destroyed delegate.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (getRemindTimer_) {
        getRemindTimer_->invalidate();
    }
    // Nothing of a running request may reach a delegate that has gone.
    for (const Ref<HTTPRequest>& request : {getVersion_, getRemind_}) {
        if (request) {
            request->clearDelegatesAndCancel();
        }
    }
    // g_root is cleared only if it still points at this delegate's root; a root installed since by
    // someone else is left alone.
    if (g_root == root_) {
        g_root = nullptr;
    }
    root_ = nullptr;
    // engineStarted_ pairs the launch's single globleInit with one globleUninit, so a delegate
    // that never launched never uninitialises the engine.
    if (engineStarted_) {
        PZFFmpeg::globleUninit();
    }
    window_ = nullptr;
}

bool ombriAppDelegate::application_didFinishLaunchingWithOptions(const Ref<UIApplication>& application, const Value&)
{
    // A window set before launch through setWindow is kept; a screen-sized window is made only
    // when there is none.
    if (!window_) {
        // The main interface file's window: the whole screen.
        window_ = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    }

    // Inline players' feedback buttons open the video panel.
    installFeedbackPanel();

    // 1. The root controller; its view loads here and shows the home feed or the square.
    root_ = RootViewController::create();
    // Set before anything else runs, since displayMainWindowBy and the login alert reach the root
    // only through g_root.
    g_root = root_;
    window_->setRootViewController(root_);

    // 2. A newcomer sees the guide once, then the login screen.
    if (!isLogin()) {
        const Value seen = NSUserDefaults::standardUserDefaults()->objectForKey(kShouldShowGuideKey);
        // Only a stored string equal to kShouldShowGuideValue goes straight to login; a missing
        // key, a non-string or any other value shows the guide modally without animation.
        if (seen.isString() && seen.isEqualToString(kShouldShowGuideValue)) {
            Login::presentLoginUI(root_);
        } else {
            root_->presentModalViewController_animated(
                GuideViewController::initWithNibName_bundle("GuideViewController", nullptr), false);
        }
    }

    // 3. Documents/media, where recordings go.
    const std::vector<std::string> documents =
        NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
    // If the search returns no directory, no media folder is made.
    if (!documents.empty()) {
        const std::string media = NSString::stringByAppendingPathComponent(documents.front(), "media");
        auto files = NSFileManager::defaultManager();
        if (!files->fileExistsAtPath(media)) {
            // Intermediate folders are created too, and a failure is not reported because no error
            // pointer is passed.
            files->createDirectoryAtPath_withIntermediateDirectories_attributes_error(media, true, Value(), nullptr);
        }
    }

    // 4. The engine.
    PZFFmpeg::globleInit();
    // Set right after init, so the destructor uninitialises only an engine this delegate started.
    engineStarted_ = true;

    // 5. Version check and reminders.
    OmbriStastic_appLaunched();

    // 6. Pushes: badge, sound and alert.
    application->registerForRemoteNotificationTypes(UIRemoteNotificationTypeBadge | UIRemoteNotificationTypeSound |
                                                    UIRemoteNotificationTypeAlert);

    // 7. The network, for the engine's upload policy.
    NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
        self<ombriAppDelegate>(), &ombriAppDelegate::reachabilityChanged, kReachabilityChangedNotification, Value());
    // The observer is added before the notifier starts, so the first change is not missed; with a
    // null reachability no notifier is started.
    reachability_ = Reachability::reachabilityWithHostName(ombriServiceWebHost());
    if (reachability_) {
        reachability_->startNotifier();
    }

    // 8.
    window_->makeKeyAndVisible();
    return true;
}

void ombriAppDelegate::OmbriStastic_appLaunched()
{
    // Each launch is counted: an earlier version request still running goes on (its reply is ignored).
    getVersion_ = PZRequest::getVersionAndSendStasticTimes();
    // A null request starts nothing. The delegate is held weakly, so the request does not keep the
    // delegate alive.
    if (getVersion_) {
        getVersion_->setDelegate(weakSelf<ombriAppDelegate>());
        getVersion_->startAsynchronous();
    }
    // Reminders are fetched once now, then any running timer is invalidated and replaced, so
    // repeated foreground entries leave a single timer ticking every kRemindInterval.
    if (isLogin()) {
        getRemind();
        if (getRemindTimer_) {
            getRemindTimer_->invalidate();
            getRemindTimer_ = nullptr;
        }
        Weak<ombriAppDelegate> weak = weakSelf<ombriAppDelegate>();
        getRemindTimer_ = NSTimer::scheduledTimerWithTimeInterval(kRemindInterval, true, [weak] {
            // The timer holds only a weak reference, so ticks after the delegate is gone do
            // nothing.
            if (auto strong = weak.lock()) {
                strong->getRemind();
            }
        });
    }
    // The badge is reset at launch and at every return to the foreground.
    UIApplication::sharedApplication()->setApplicationIconBadgeNumber(0);
}

void ombriAppDelegate::OmbriStastic_appTerminated() {}

void ombriAppDelegate::applicationWillResignActive(const Ref<UIApplication>&)
{
    // Resigning active and terminating both end in OmbriStastic_appTerminated, which does nothing.
    OmbriStastic_appTerminated();
}

void ombriAppDelegate::applicationWillEnterForeground(const Ref<UIApplication>&)
{
    OmbriStastic_appLaunched();
}

void ombriAppDelegate::applicationWillTerminate(const Ref<UIApplication>&)
{
    OmbriStastic_appTerminated();
}

void ombriAppDelegate::application_didRegisterForRemoteNotificationsWithDeviceToken(
    const Ref<UIApplication>& application, const NSData& deviceToken)
{
    application->setApplicationIconBadgeNumber(0);
    // The token's description is trimmed of < and > and then its spaces are removed, so "<ab12
    // cd34>" is stored as "ab12cd34" under kDeviceTokenKey.
    std::string token = NSString::stringByTrimmingCharactersInSet(
        deviceToken.description(), NSCharacterSet::characterSetWithCharactersInString("<>"));
    token = NSString::stringByReplacingOccurrencesOfString_withString(token, " ", "");
    NSUserDefaults::standardUserDefaults()->setObject_forKey(Value(token), kDeviceTokenKey);
}

void ombriAppDelegate::application_didFailToRegisterForRemoteNotificationsWithError(const Ref<UIApplication>&,
                                                                                     const Ref<NSError>& error)
{
    NSLog("Failed to get token, error: %@", Value(std::static_pointer_cast<NSObject>(error)));
}

void ombriAppDelegate::application_didReceiveRemoteNotification(const Ref<UIApplication>&, const Value& userInfo)
{
    NSLog("userinfo %@", userInfo);
}

void ombriAppDelegate::getRemind()
{
    // getRemind_ is replaced only when a new request exists. An older remind request still running
    // then no longer matches getRemind_ and falls through to the tag and delete checks in
    // requestFinished, and the destructor cancels only the newest.
    Ref<HTTPRequest> request = PZRequest::getRemind();
    if (request) {
        getRemind_ = request;
        request->setDelegate(weakSelf<ombriAppDelegate>());
        request->startAsynchronous();
    }
    // Logged for every ask, so the log shows the reminder rhythm even while nothing can be sent.
    NSLog("get remind");
}

void ombriAppDelegate::requestFinished(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // Requests are matched by identity. getVersion_ is cleared after its reply, so requestFailed
    // and the destructor no longer treat it as running.
    if (request == getVersion_) {
        const Value reply = ServiceReply::of(request);
        if (reply["status"].intValue() == 200) {
            NSLog("send succ");
        }
        getVersion_ = nullptr;
        return;
    }
    if (request == getRemind_) {
        const std::string text = ServiceReply::text(*request);
        // A reply that comes after the account logged out was its reminders, not anyone's now.
        if (auto ffmpeg = isLogin() ? g_ffmpeg.get() : nullptr) {
            ffmpeg->setRemind(NSString_JsonParsing::JSONValue(text));
            const Value stored = ffmpeg->remind();
            // Only a stored reply with status 200 posts notifications; fans and sys are checked
            // separately, so one, both or neither may be posted.
            if (stored["status"].intValue() == 200) {
                auto center = NSNotificationCenter::defaultCenter();
                if (!stored["fans"].isNilOrNull()) {
                    center->postNotificationName_object(kFansRemindNotification);
                }
                if (!stored["sys"].isNilOrNull()) {
                    center->postNotificationName_object(kSystemRemindNotification);
                }
            }
        }
        NSLog("remind %@", text);
        return;
    }
    // Other requests: an emotion mark is recognised by its tag, and any other reply carrying a
    // delete entry posts kDeleteMediaNotification.
    const Value reply = ServiceReply::of(request);
    if (request->tag() == TagEmotionRequestTag) {
        if (reply["status"].intValue() == 200) {
            StatusBarOverlay::sharedOverlay()->postImmediateFinishMessage_duration_animated("标记表情成功", 2.0, true);
            // Every feed showing the video shows the mark, not only those that happen to load again.
            NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
                kVideoMarkedNotification, Value(), request->userInfo());
        } else {
            // On failure the server's own msg is shown for 2 seconds in place of the success text.
            StatusBarOverlay::sharedOverlay()->postErrorMessage_duration_animated(reply["msg"].stringValue(), 2.0,
                                                                                 true);
        }
        return;
    }
    if (!reply["delete"].isNil()) {
        NSNotificationCenter::defaultCenter()->postNotificationName_object(kDeleteMediaNotification);
    }
}

void ombriAppDelegate::requestFailed(const Ref<HTTPRequest>& request)
{
    // Dropped silently; only the version request is forgotten, so nothing is held for a reply that
    // will never come. The reminders come again with the next tick.
    if (request && request == getVersion_) {
        getVersion_ = nullptr;
    }
}

void ombriAppDelegate::reachabilityChanged(const Ref<NSNotification>& notification)
{
    if (!notification) {
        return;
    }
    // Only a notification whose object is a Reachability updates the engine's network status.
    if (auto reachability = std::dynamic_pointer_cast<Reachability>(notification->object().object())) {
        PZFFmpeg::changeNetworkStatus(reachability);
    }
}

void ombriAppDelegate::presentLogin()
{
    auto alert = UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "", kPresentLoginMessage, self<ombriAppDelegate>(), "取消", {"确定"});
    alert->show();
}

void ombriAppDelegate::displayMainWindowBy(int index)
{
    // Before launch has set g_root this does nothing.
    if (g_root) {
        g_root->displayMainWindowBy(index);
    }
}

void ombriAppDelegate::alertView_clickedButtonAtIndex(const Ref<UIAlertView>& alertView, NSInteger buttonIndex)
{
    // Index 0 is the cancel button and 1 the single other button, so only that button on this
    // alert presents login, and only while g_root exists.
    if (alertView && alertView->message() == kPresentLoginMessage && buttonIndex == 1 && g_root) {
        Login::presentLoginUI(g_root);
    }
}

void ombriAppDelegate::showNetError(const Value& text)
{
    if (!window_) {
        return;
    }
    auto hud = ProgressHUD::initWithWindow(window_);
    // A nil or null text shows the default network message instead.
    hud->setLabelText(text.isNilOrNull() ? std::string("网络连接有问题") : text.stringValue());
    hud->setCustomView(UIImageView::initWithImage(UIImage::imageNamed("alert_error_icon.png")));
    hud->setMode(ProgressHUDModeCustom);
    window_->addSubview(hud);
    // With the delegate set, hudWasHidden removes the HUD from the window once it hides after
    // kNetErrorSeconds.
    hud->setDelegate(self<ombriAppDelegate>());
    hud->show(true);
    hud->hide_afterDelay(true, kNetErrorSeconds);
}

void ombriAppDelegate::hudWasHidden(const Ref<ProgressHUD>& hud)
{
    if (hud) {
        // Takes the hidden HUD out of the window, so repeated errors do not pile up views.
        hud->removeFromSuperview();
    }
}
