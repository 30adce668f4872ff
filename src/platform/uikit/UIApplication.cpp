/*
 * Runs the headless application singleton: its delegate, its lifecycle state, the status bar, URL
 * and remote-notification records, background tasks, event and action routing, and
 * UIApplicationMain. The simulate methods move state_ among active, inactive and background,
 * calling the weakly held delegate and then posting the matching notification with the application
 * as its object. Background tasks are the only state guarded by a mutex. UIApplicationMain builds
 * the delegate from a registered factory, launches, and turns the main run loop until terminate
 * sets a flag in a file-local MainLoop.
 */
#include "platform/uikit/UIApplication.h"

#include "platform/uikit/ABAddressBook.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/CLLocationManager.h"
#include "platform/uikit/MKMapView.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIGeometryValue.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImagePickerController.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

// By default the options form forwards to the plain applicationDidFinishLaunching and answers
// true, so a delegate that overrides either one is launched.
bool UIApplicationDelegate::application_didFinishLaunchingWithOptions(const Ref<UIApplication>& application,
                                                                      const Value&)
{
    applicationDidFinishLaunching(application);
    return true;
}

Ref<UIApplication> UIApplication::sharedApplication()
{
    // Lives for the whole process (never destroyed, so nothing runs at exit).
    static auto* application = new Ref<UIApplication>(std::make_shared<UIApplication>());
    return *application;
}

// The first responder resigns first, then each subsystem clears its records. Windows are hidden,
// and the application's fields are set back to their defaults.
void UIApplication::resetForTesting()
{
    if (auto responder = UIResponder::currentFirstResponder()) {
        responder->resignFirstResponder();
    }
    UIAlertView::resetRecords();
    UIActionSheet::resetRecords();
    UIKeyboard::reset();
    UIView::clearAnimationLog();
    UIImage::clearNamedImageCache();
    UIImagePickerController::resetAvailability();
    CLLocationManager::resetForTesting();
    MKReverseGeocoder::resetForTesting();

    Ref<UIApplication> app = sharedApplication();
    for (const Ref<UIWindow>& window : app->windows()) {
        // Windows are hidden but stay registered; windows_ holds them only weakly.
        window->setHidden(true);
    }
    // Values are copied from a default-built UIApplication, so the reset follows the member
    // initializers without repeating them.
    UIApplication fresh;
    // Both the weak delegate and the strong owning reference are dropped, releasing a delegate
    // that UIApplicationMain retained.
    app->delegate_.reset();
    app->ownedDelegate_.reset();
    app->state_ = fresh.state_;
    app->keyWindow_.reset();
    app->badge_ = fresh.badge_;
    app->networkActivity_ = fresh.networkActivity_;
    app->idleTimerDisabled_ = fresh.idleTimerDisabled_;
    app->statusBarStyle_ = fresh.statusBarStyle_;
    app->statusBarHidden_ = fresh.statusBarHidden_;
    app->lastStatusBarAnimation_ = fresh.lastStatusBarAnimation_;
    app->statusBarOrientation_ = fresh.statusBarOrientation_;
    app->openableSchemes_ = fresh.openableSchemes_;
    app->openedURLs_.clear();
    app->remoteTypes_ = fresh.remoteTypes_;
    app->remoteRegistrations_ = fresh.remoteRegistrations_;
    app->ignoringEvents_ = 0;
    {
        std::lock_guard lock(app->backgroundTasksLock_);
        app->backgroundTasks_.clear();
    }
    ABAddressBook::reset();
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler)
{
    std::lock_guard lock(backgroundTasksLock_);
    // Each task takes the next value of a counter that resetForTesting leaves alone, so
    // identifiers are not reused across resets.
    const UIBackgroundTaskIdentifier identifier = ++lastBackgroundTask_;
    backgroundTasks_.emplace(identifier, std::move(handler));
    return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier)
{
    std::lock_guard lock(backgroundTasksLock_);
    // erase answers 0 for an unknown or already ended identifier, so ending a task twice counts
    // once.
    backgroundTasksEnded_ += backgroundTasks_.erase(identifier);
}

std::vector<UIBackgroundTaskIdentifier> UIApplication::runningBackgroundTasks() const
{
    std::lock_guard lock(backgroundTasksLock_);
    std::vector<UIBackgroundTaskIdentifier> running;
    for (const auto& task : backgroundTasks_) {
        running.push_back(task.first);
    }
    return running;
}

size_t UIApplication::backgroundTasksBegun() const
{
    std::lock_guard lock(backgroundTasksLock_);
    // Identifiers come from the counter, so the last one given equals the number of tasks begun.
    return lastBackgroundTask_;
}

size_t UIApplication::backgroundTasksEnded() const
{
    std::lock_guard lock(backgroundTasksLock_);
    return backgroundTasksEnded_;
}

void UIApplication::simulateBackgroundTimeExpired()
{
    // The handlers are copied before they are called, so tasks ended during the calls do not
    // disturb the loop. Tasks that no handler ends stay registered.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(backgroundTasksLock_);
        for (const auto& task : backgroundTasks_) {
            handlers.push_back(task.second);
        }
    }
    // Outside the lock: a handler ends its task.
    for (const auto& handler : handlers) {
        // An empty handler is skipped.
        if (handler) {
            handler();
        }
    }
}

void UIApplication::post(const std::string& name, Value userInfo)
{
    // Every notification carries the application as its object.
    NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(name, Value(self<NSObject>()),
                                                                               std::move(userInfo));
}

std::vector<Ref<UIWindow>> UIApplication::windows() const
{
    // Windows that are gone are dropped. The stable sort orders the rest by windowLevel and keeps
    // registration order on ties: A(0), B(1000), C(0) gives A, C, B.
    std::vector<Ref<UIWindow>> live;
    for (const Weak<UIWindow>& weak : windows_) {
        if (Ref<UIWindow> window = weak.lock()) {
            live.push_back(std::move(window));
        }
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const Ref<UIWindow>& a, const Ref<UIWindow>& b) { return a->windowLevel() < b->windowLevel(); });
    return live;
}

void UIApplication::registerWindow(const Ref<UIWindow>& window)
{
    // Dead entries are pruned on each registration, so windows_ does not grow with released
    // windows.
    std::erase_if(windows_, [](const Weak<UIWindow>& w) { return w.expired(); });
    windows_.push_back(window);
}

void UIApplication::retainDelegate(const Ref<UIApplicationDelegate>& delegate)
{
    // ownedDelegate_ keeps the delegate alive; delegate_ is the weak reference that every callback
    // reads.
    ownedDelegate_ = delegate;
    delegate_ = delegate;
}

// --- Status bar -----------------------------------------------------------------------------------

CGRect UIApplication::statusBarFrame() const
{
    // A hidden bar has a zero frame; a shown bar is a 20-point band across the screen's width.
    if (statusBarHidden_) {
        return CGRectZero;
    }
    return CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, 20);
}

void UIApplication::changeStatusBarFrame(bool hidden)
{
    // No change means no notifications, though the setters still record the animation.
    if (hidden == statusBarHidden_) {
        return;
    }
    // The will notification carries the frame about to take effect and the did notification
    // carries the previous frame. Hiding sends the zero rect first and then (0, 0, width, 20).
    // previous is read before statusBarHidden_ flips.
    const CGRect next = hidden ? CGRectZero : CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, 20);
    post(UIApplicationWillChangeStatusBarFrameNotification,
         Value::dictionary({{UIApplicationStatusBarFrameUserInfoKey, Value(UIGeometryValue::valueWithCGRect(next))}}));
    const CGRect previous = statusBarFrame();
    statusBarHidden_ = hidden;
    post(UIApplicationDidChangeStatusBarFrameNotification,
         Value::dictionary(
             {{UIApplicationStatusBarFrameUserInfoKey, Value(UIGeometryValue::valueWithCGRect(previous))}}));
}

void UIApplication::setStatusBarHidden(bool hidden)
{
    // The plain setter records no animation.
    lastStatusBarAnimation_ = UIStatusBarAnimationNone;
    changeStatusBarFrame(hidden);
}

void UIApplication::setStatusBarHidden_withAnimation(bool hidden, UIStatusBarAnimation animation)
{
    lastStatusBarAnimation_ = animation;
    changeStatusBarFrame(hidden);
}

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation orientation)
{
    if (orientation == statusBarOrientation_) {
        return;
    }
    // The will notification carries the new orientation and the did notification carries the
    // previous one, each as a long.
    post(UIApplicationWillChangeStatusBarOrientationNotification,
         Value::dictionary({{UIApplicationStatusBarOrientationUserInfoKey, Value(long(orientation))}}));
    const UIInterfaceOrientation previous = statusBarOrientation_;
    statusBarOrientation_ = orientation;
    post(UIApplicationDidChangeStatusBarOrientationNotification,
         Value::dictionary({{UIApplicationStatusBarOrientationUserInfoKey, Value(long(previous))}}));
}

// --- Requests to the system -----------------------------------------------------------------------

bool UIApplication::canOpenURL(const Ref<NSURL>& url) const
{
    if (!url) {
        return false;
    }
    // The scheme is lowercased before the lookup, so "HTTP" matches only if openableSchemes_ holds
    // "http"; entries must be stored in lower case.
    const std::string scheme = NSString::lowercaseString(url->scheme());
    return std::find(openableSchemes_.begin(), openableSchemes_.end(), scheme) != openableSchemes_.end();
}

bool UIApplication::openURL(const Ref<NSURL>& url)
{
    if (!url) {
        return false;
    }
    // Every non-null URL is recorded, even one that cannot be opened; the answer comes from
    // canOpenURL.
    openedURLs_.push_back(url->absoluteString());
    return canOpenURL(url);
}

void UIApplication::registerForRemoteNotificationTypes(UIRemoteNotificationType types)
{
    remoteTypes_ = types;
    // Each call is counted, including repeats with the same types.
    ++remoteRegistrations_;
}

// --- Events ---------------------------------------------------------------------------------------

void UIApplication::sendEvent(const Ref<UIEvent>& event)
{
    if (!event) {
        return;
    }
    // The distinct windows of the event's touches are collected in first-touch order, so each
    // window gets the event once. Touches with no window are skipped.
    std::vector<Ref<UIWindow>> windows;
    for (const Ref<UITouch>& touch : event->allTouches()) {
        Ref<UIWindow> window = touch->window();
        if (window && std::find(windows.begin(), windows.end(), window) == windows.end()) {
            windows.push_back(window);
        }
    }
    for (const Ref<UIWindow>& window : windows) {
        window->sendEvent(event);
    }
}

bool UIApplication::sendAction_to_from_forEvent(const std::function<bool(NSObject*)>& action,
                                                const Ref<NSObject>& target, const Ref<NSObject>& sender,
                                                const Ref<UIEvent>& event)
{
    if (!action) {
        return false;
    }
    // An explicit target gets exactly one try, and its answer is final; the responder chain is not
    // walked.
    if (target) {
        return action(target.get());
    }
    // A nil target: the first responder, else the sender, and on up the responder chain.
    Ref<UIResponder> responder = UIResponder::currentFirstResponder();
    if (!responder) {
        // A sender that is not a responder casts to null, and the action then answers false.
        responder = std::dynamic_pointer_cast<UIResponder>(sender);
    }
    // The chain is walked until the action answers true for some responder.
    for (; responder; responder = responder->nextResponder()) {
        if (action(responder.get())) {
            return true;
        }
    }
    return false;
}

// --- The system's side ----------------------------------------------------------------------------

void UIApplication::simulateLaunch(const Value& launchOptions)
{
    Ref<UIApplication> me = self<UIApplication>();
    // The application is inactive during didFinishLaunching and becomes active in
    // simulateBecomeActive. The delegate always hears each step before the notification is posted.
    state_ = UIApplicationStateInactive;
    if (auto delegate = delegate_.lock()) {
        delegate->application_didFinishLaunchingWithOptions(me, launchOptions);
    }
    post(UIApplicationDidFinishLaunchingNotification, launchOptions);
    simulateBecomeActive();
}

void UIApplication::simulateResignActive()
{
    // Only an active application can resign.
    if (state_ != UIApplicationStateActive) {
        return;
    }
    state_ = UIApplicationStateInactive;
    if (auto delegate = delegate_.lock()) {
        delegate->applicationWillResignActive(self<UIApplication>());
    }
    post(UIApplicationWillResignActiveNotification);
}

void UIApplication::simulateEnterBackground()
{
    if (state_ == UIApplicationStateBackground) {
        return;
    }
    // From active, the delegate hears willResignActive before didEnterBackground. From inactive,
    // resigning is skipped.
    simulateResignActive();
    state_ = UIApplicationStateBackground;
    if (auto delegate = delegate_.lock()) {
        delegate->applicationDidEnterBackground(self<UIApplication>());
    }
    post(UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::simulateEnterForeground()
{
    // Only a backgrounded application can enter the foreground, and it lands inactive. Becoming
    // active takes simulateBecomeActive.
    if (state_ != UIApplicationStateBackground) {
        return;
    }
    state_ = UIApplicationStateInactive;
    if (auto delegate = delegate_.lock()) {
        delegate->applicationWillEnterForeground(self<UIApplication>());
    }
    post(UIApplicationWillEnterForegroundNotification);
}

void UIApplication::simulateBecomeActive()
{
    // Becoming active twice sends one callback and one notification.
    if (state_ == UIApplicationStateActive) {
        return;
    }
    state_ = UIApplicationStateActive;
    if (auto delegate = delegate_.lock()) {
        delegate->applicationDidBecomeActive(self<UIApplication>());
    }
    post(UIApplicationDidBecomeActiveNotification);
}

namespace {
// running is true while UIApplicationMain turns the loop; terminated ends that loop once terminate
// sets it.
struct MainLoop {
    bool running = false;
    bool terminated = false;
};
MainLoop& mainLoop()
{
    static MainLoop state;
    return state;
}
}  // namespace

void UIApplication::simulateTerminate() { terminate(); }

void UIApplication::terminate()
{
    // An application terminates once: a second request while the first ends the run (closing the
    // window sends two) is the same termination.
    if (mainLoop().running && mainLoop().terminated) {
        // Outside a run, as in tests, terminated is never set, so each terminate calls the
        // delegate again and stops nothing.
        return;
    }
    if (auto delegate = delegate_.lock()) {
        delegate->applicationWillTerminate(self<UIApplication>());
    }
    post(UIApplicationWillTerminateNotification);
    if (mainLoop().running) {
        mainLoop().terminated = true;
        // stop ends the run in progress. The outer loop in UIApplicationMain sees terminated and
        // does not start another.
        NSRunLoop::mainRunLoop()->stop();
    }
}

void UIApplication::simulateMemoryWarning()
{
    // The named image cache is cleared before the delegate is told, so its memory-warning handler
    // runs with that cache already empty.
    UIImage::clearNamedImageCache();
    if (auto delegate = delegate_.lock()) {
        delegate->applicationDidReceiveMemoryWarning(self<UIApplication>());
    }
    post(UIApplicationDidReceiveMemoryWarningNotification);
}

void UIApplication::simulateRemoteNotificationRegistration(const NSData& deviceToken)
{
    if (auto delegate = delegate_.lock()) {
        delegate->application_didRegisterForRemoteNotificationsWithDeviceToken(self<UIApplication>(), deviceToken);
    }
}

void UIApplication::simulateRemoteNotificationRegistrationFailure(const Ref<NSError>& error)
{
    if (auto delegate = delegate_.lock()) {
        delegate->application_didFailToRegisterForRemoteNotificationsWithError(self<UIApplication>(), error);
    }
}

void UIApplication::simulateRemoteNotification(const Value& userInfo)
{
    if (auto delegate = delegate_.lock()) {
        delegate->application_didReceiveRemoteNotification(self<UIApplication>(), userInfo);
    }
}

bool UIApplication::simulateOpenURL(const Ref<NSURL>& url)
{
    if (auto delegate = delegate_.lock()) {
        // With no delegate, the URL is not handled and false is answered.
        return delegate->application_handleOpenURL(self<UIApplication>(), url);
    }
    return false;
}

// --- UIApplicationMain ----------------------------------------------------------------------------

namespace {
std::mutex& registryMutex()
{
    // Function-local statics are built on first use, so a delegate class can be registered from
    // another file's static initializer. They are never destroyed at exit.
    static auto* mutex = new std::mutex();
    return *mutex;
}
std::map<std::string, std::function<Ref<UIApplicationDelegate>()>>& delegateClasses()
{
    static auto* classes = new std::map<std::string, std::function<Ref<UIApplicationDelegate>()>>();
    return *classes;
}
}  // namespace

void UIApplicationRegisterDelegateClass(const std::string& name, std::function<Ref<UIApplicationDelegate>()> factory)
{
    std::lock_guard lock(registryMutex());
    // Registering a name again replaces its factory.
    delegateClasses()[name] = std::move(factory);
}

int UIApplicationMain(int, char**, const std::string&, const std::string& delegateClassName)
{
    designateMainThread();
    std::function<Ref<UIApplicationDelegate>()> factory;
    {
        std::lock_guard lock(registryMutex());
        auto it = delegateClasses().find(delegateClassName);
        if (it != delegateClasses().end()) {
            factory = it->second;
        }
    }
    // A named class that was never registered returns 1 without launching. An empty name launches
    // with no delegate.
    if (!delegateClassName.empty() && !factory) {
        return 1;
    }
    Ref<UIApplication> application = UIApplication::sharedApplication();
    if (factory) {
        // retainDelegate makes the application own the factory's delegate, which is otherwise held
        // only weakly.
        application->retainDelegate(factory());
    }
    // The main loop waits for work even when nothing is registered, until the application terminates
    // (which it may do while launching).
    Ref<NSRunLoop> loop = NSRunLoop::mainRunLoop();
    loop->setAlwaysHasSources(true);
    mainLoop().running = true;
    // terminated is cleared before launch. If launch itself terminates, the while below never runs
    // and 0 is returned.
    mainLoop().terminated = false;
    application->simulateLaunch();
    // A termination that comes while a nested run turns the loop (a synchronous exchange waiting for its
    // answer) stops that run, not this one: this run looks again at least once a second.
    while (!mainLoop().terminated) {
        // Each run waits at most one second before the flag is checked again.
        loop->runInMode(kCFRunLoopDefaultMode, 1.0, false);
    }
    // After the run, running is false, so a later terminate calls the delegate again without
    // stopping the loop.
    mainLoop().running = false;
    return 0;
}
