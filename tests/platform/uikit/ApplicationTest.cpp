/*
 * Drives the shared application through simulated lifecycle steps and checks that delegate
 * callbacks and default-center notifications arrive in the same order. It also covers status-bar
 * changes, key windows and window levels, device and screen settings, and UIApplicationMain.
 * RecordingDelegate and Appearing log each callback as a string, so a whole sequence can be
 * compared in one expectation. Each test fetches the application again and sets its own delegate
 * before driving it. Every observer added to the default center is removed before the test ends,
 * because the blocks capture local variables by reference. The UIApplicationMain tests rely on the
 * delegate scheduling its own termination so the run returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIGeometryValue.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Writes down every call the application makes, in order.
class RecordingDelegate : public UIResponder, public UIApplicationDelegate {
public:
    bool application_didFinishLaunchingWithOptions(const Ref<UIApplication>&, const Value& options) override
    {
        // Nil options give a bare "launch", which is what the first test expects from
        // simulateLaunch.
        calls.push_back("launch" + std::string(options.isNil() ? "" : " with options"));
        return true;
    }
    void applicationWillResignActive(const Ref<UIApplication>&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(const Ref<UIApplication>&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(const Ref<UIApplication>&) override { calls.push_back("foreground"); }
    void applicationDidBecomeActive(const Ref<UIApplication>&) override { calls.push_back("active"); }
    void applicationWillTerminate(const Ref<UIApplication>&) override { calls.push_back("terminate"); }
    void applicationDidReceiveMemoryWarning(const Ref<UIApplication>&) override { calls.push_back("memory"); }
    void application_didRegisterForRemoteNotificationsWithDeviceToken(const Ref<UIApplication>&,
                                                                      const NSData& token) override
    {
        // Only the token's byte count is logged, so the eight-byte token below logs "token 8".
        calls.push_back("token " + std::to_string(token.length()));
    }
    void application_didFailToRegisterForRemoteNotificationsWithError(const Ref<UIApplication>&,
                                                                      const Ref<NSError>& error) override
    {
        // Only the error code is logged, so an error with code 3010 logs "token failed 3010".
        calls.push_back("token failed " + std::to_string(error->code()));
    }
    // One entry per callback in arrival order; tests compare the whole vector at once.
    std::vector<std::string> calls;
};

// Logs the view-controller appearance callbacks so a test can see when a window loads, shows or
// replaces its root controller.
class Appearing : public UIViewController {
public:
    void viewDidLoad() override { calls.push_back("load"); }
    void viewWillAppear(bool) override { calls.push_back("will appear"); }
    void viewDidAppear(bool) override { calls.push_back("did appear"); }
    void viewWillDisappear(bool) override { calls.push_back("will disappear"); }
    void viewDidDisappear(bool) override { calls.push_back("did disappear"); }
    std::vector<std::string> calls;
};

}  // namespace

TEST(UIApplicationTest, LifeCycleCallbacksAndNotificationsComeInThePlatformsOrder)
{
    auto application = UIApplication::sharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>();
    // The delegate must be set before any simulate call, because only the delegate records the
    // calls.
    application->setDelegate(delegate);
    std::vector<std::string> notes;
    // Used only as the key for removeObserver at the end; the blocks capture notes by reference,
    // so they must not outlive this test.
    auto observer = NSObject::create();
    for (const char* name : {UIApplicationDidFinishLaunchingNotification, UIApplicationWillResignActiveNotification,
                             UIApplicationDidEnterBackgroundNotification, UIApplicationWillEnterForegroundNotification,
                             UIApplicationDidBecomeActiveNotification, UIApplicationWillTerminateNotification,
                             UIApplicationDidReceiveMemoryWarningNotification}) {
        // One block per name, all appending to the same vector, so notes follows posting order
        // rather than registration order.
        NSNotificationCenter::defaultCenter()->addObserver(
            observer, name, Value(), [&notes](const Ref<NSNotification>& note) { notes.push_back(note->name()); });
    }

    application->simulateLaunch();
    EXPECT_EQ(application->applicationState(), UIApplicationStateActive);
    // From active, the app first resigns and then enters the background, so both "resign" and
    // "background" are logged.
    application->simulateEnterBackground();  // resigns active first
    EXPECT_EQ(application->applicationState(), UIApplicationStateBackground);
    application->simulateEnterForeground();
    // Entering the foreground does not make the app active; this separate step produces the second
    // "active".
    application->simulateBecomeActive();
    application->simulateMemoryWarning();
    application->simulateTerminate();
    // Launch is followed at once by "active", so one launch step yields two delegate entries and
    // two notifications.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground",
                                                         "active", "memory", "terminate"}));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         UIApplicationDidFinishLaunchingNotification, UIApplicationDidBecomeActiveNotification,
                         UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                         UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification,
                         UIApplicationDidReceiveMemoryWarningNotification, UIApplicationWillTerminateNotification}));
    // Steps that make no sense in the current state do nothing.
    application->simulateEnterForeground();
    // Entering the foreground after termination is ignored, so the last entry stays "terminate".
    EXPECT_EQ(delegate->calls.back(), "terminate");
    NSNotificationCenter::defaultCenter()->removeObserver(observer);
}

TEST(UIApplicationTest, RecordsWhatTheApplicationAsksOfTheSystem)
{
    auto application = UIApplication::sharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>();
    application->setDelegate(delegate);
    // These setters store values that are read straight back below.
    application->setApplicationIconBadgeNumber(3);
    application->setNetworkActivityIndicatorVisible(true);
    application->setIdleTimerDisabled(true);
    EXPECT_EQ(application->applicationIconBadgeNumber(), 3);
    EXPECT_TRUE(application->isNetworkActivityIndicatorVisible());
    EXPECT_TRUE(application->isIdleTimerDisabled());

    // The return value differs by scheme, but openedURLs records every attempt in call order,
    // including the one that returned false.
    EXPECT_TRUE(application->openURL(NSURL::URLWithString("itms-apps://itunes.apple.com/app/id1")));
    EXPECT_FALSE(application->openURL(NSURL::URLWithString("weird://x")));
    EXPECT_EQ(application->openedURLs(),
              (std::vector<std::string>{"itms-apps://itunes.apple.com/app/id1", "weird://x"}));

    // The types form a bit mask; the OR of both is read back unchanged.
    application->registerForRemoteNotificationTypes(UIRemoteNotificationTypeAlert | UIRemoteNotificationTypeBadge);
    EXPECT_EQ(application->enabledRemoteNotificationTypes(), UIRemoteNotificationTypeAlert | UIRemoteNotificationTypeBadge);
    // The byte values do not matter; only the count of eight is logged.
    const uint8_t token[] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
    application->simulateRemoteNotificationRegistration(NSData(token, sizeof token));
    application->simulateRemoteNotificationRegistrationFailure(NSError::errorWithDomain_code_userInfo("NSCocoaErrorDomain", 3010));
    // The delegate is new and no lifecycle steps ran, so only the two token entries appear.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"token 8", "token failed 3010"}));
}

TEST(UIApplicationTest, TheStatusBarAnnouncesItsNewFrame)
{
    auto application = UIApplication::sharedApplication();
    // A 20-point bar across the 320 by 480 screen leaves an application frame of 480 - 20 = 460
    // points, starting at y 20.
    EXPECT_EQ(application->statusBarFrame(), CGRectMake(0, 0, 320, 20));
    EXPECT_EQ(UIScreen::mainScreen()->applicationFrame(), CGRectMake(0, 20, 320, 460));
    std::vector<CGRect> frames;
    auto observer = NSObject::create();
    NSNotificationCenter::defaultCenter()->addObserver(
        observer, UIApplicationWillChangeStatusBarFrameNotification, Value(), [&](const Ref<NSNotification>& note) {
            // The new frame arrives in userInfo, wrapped in a UIGeometryValue.
            frames.push_back(
                note->userInfo()[UIApplicationStatusBarFrameUserInfoKey].object<UIGeometryValue>()->CGRectValue());
        });
    // Hiding posts CGRectZero as the new frame, and the application frame grows to the full 320 by
    // 480.
    application->setStatusBarHidden_withAnimation(true, UIStatusBarAnimationFade);
    EXPECT_EQ(application->lastStatusBarAnimation(), UIStatusBarAnimationFade);
    EXPECT_EQ(UIScreen::mainScreen()->applicationFrame(), CGRectMake(0, 0, 320, 480));
    // Because the repeated hide posts nothing, frames holds exactly two entries: zero from the
    // hide and 0,0,320,20 from the show.
    application->setStatusBarHidden(true);  // no change, no notification
    application->setStatusBarHidden(false);
    EXPECT_EQ(frames, (std::vector<CGRect>{CGRectZero, CGRectMake(0, 0, 320, 20)}));
    NSNotificationCenter::defaultCenter()->removeObserver(observer);
}

TEST(UIApplicationTest, WindowsTrackTheKeyWindowAndShowTheirRootController)
{
    auto application = UIApplication::sharedApplication();
    auto window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    auto alert = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    // Placing the alert above the status-bar level makes it sort after the plain window in
    // windows().
    alert->setWindowLevel(UIWindowLevelStatusBar + 1);
    // A new window stays hidden until makeKeyAndVisible.
    EXPECT_TRUE(window->isHidden());
    auto root = UIViewController::make<Appearing>();
    window->setRootViewController(root);
    // Setting the root loads the view and sizes it to the application frame, but a hidden window
    // sends no appearance callbacks.
    EXPECT_EQ(root->calls, std::vector<std::string>{"load"});  // not visible yet: no appearance
    EXPECT_EQ(root->view()->frame(), CGRectMake(0, 20, 320, 460));
    window->makeKeyAndVisible();
    EXPECT_EQ(root->calls, (std::vector<std::string>{"load", "will appear", "did appear"}));
    EXPECT_TRUE(window->isKeyWindow());
    alert->makeKeyAndVisible();
    // Making the alert key takes key status away from the first window.
    EXPECT_FALSE(window->isKeyWindow());
    EXPECT_EQ(application->keyWindow(), alert);
    const auto windows = application->windows();
    // Other windows may also be listed, so only the last entry is checked; the ASSERT keeps back()
    // off a list that is too short.
    ASSERT_GE(windows.size(), 2u);
    EXPECT_EQ(windows.back(), alert);  // the highest level last
    auto next = UIViewController::make<Appearing>();
    // Replacing the root of a visible window makes the old controller disappear and detaches its
    // view, while the new one loads and appears.
    window->setRootViewController(next);
    EXPECT_EQ(root->calls.back(), "did disappear");
    EXPECT_EQ(next->calls, (std::vector<std::string>{"load", "will appear", "did appear"}));
    EXPECT_FALSE(root->view()->superview());
    // The responder chain runs from view to controller to window to application.
    EXPECT_EQ(next->view()->nextResponder(), next);
    EXPECT_EQ(next->nextResponder(), window);
    EXPECT_EQ(window->nextResponder(), application);
}

TEST(UIApplicationTest, DeviceAndScreenSettingsAndOrientationNotifications)
{
    auto device = UIDevice::currentDevice();
    EXPECT_EQ(device->model(), "iPhone");
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiomPhone);
    // The system version is settable and is returned unchanged.
    device->setSystemVersion("4.3");
    EXPECT_EQ(device->systemVersion(), "4.3");
    int notes = 0;
    auto observer = NSObject::create();
    NSNotificationCenter::defaultCenter()->addObserver(observer, UIDeviceOrientationDidChangeNotification, Value(),
                                                       [&](const Ref<NSNotification>&) { ++notes; });
    // Until generation begins, an orientation change posts nothing.
    device->simulateOrientation(UIDeviceOrientationLandscapeLeft);  // not generating yet
    device->beginGeneratingDeviceOrientationNotifications();
    device->simulateOrientation(UIDeviceOrientationFaceUp);
    // A repeat of the same orientation posts nothing, so the two FaceUp calls produce one note in
    // all.
    device->simulateOrientation(UIDeviceOrientationFaceUp);
    EXPECT_EQ(device->orientation(), UIDeviceOrientationFaceUp);
    EXPECT_EQ(notes, 1);
    // Balances the begin call above.
    device->endGeneratingDeviceOrientationNotifications();
    NSNotificationCenter::defaultCenter()->removeObserver(observer);

    EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 320, 480));
    UIScreen::mainScreen()->setScale(2);
    EXPECT_EQ(UIScreen::mainScreen()->scale(), 2);
    // A newly created view takes its content scale factor from the main screen.
    EXPECT_EQ(UIView::create()->contentScaleFactor(), 2);
    // Set back to 1 so later code that reads the main screen's scale sees 1 again.
    UIScreen::mainScreen()->setScale(1);
}

namespace {
// Schedules termination for the next clock turn after launch, so the run inside UIApplicationMain
// ends. The static flags stay readable after that run returns, without any reference to the
// instance it created.
class QuittingDelegate : public UIResponder, public UIApplicationDelegate {
public:
    bool application_didFinishLaunchingWithOptions(const Ref<UIApplication>& application, const Value&) override
    {
        launched = true;
        Clock::scheduleAfter(0, [application] { application->simulateTerminate(); });
        return true;
    }
    void applicationWillTerminate(const Ref<UIApplication>&) override { terminated = true; }
    static inline bool launched = false;
    static inline bool terminated = false;
};

// Terminates twice on the same turn, as a closed desktop window asks (the window's close, then quit).
class TwiceQuittingDelegate : public UIResponder, public UIApplicationDelegate {
public:
    bool application_didFinishLaunchingWithOptions(const Ref<UIApplication>& application, const Value&) override
    {
        // Both requests run in the same scheduled turn.
        Clock::scheduleAfter(0, [application] {
            application->simulateTerminate();
            application->simulateTerminate();
        });
        return true;
    }
    void applicationWillTerminate(const Ref<UIApplication>&) override { ++terminations; }
    // Counts termination callbacks; the test expects one, even though termination is requested
    // twice.
    static inline int terminations = 0;
};
}  // namespace

TEST(UIApplicationTest, AnApplicationTerminatesOnceThoughAskedTwice)
{
    MainThreadScope main;
    int notified = 0;
    // The block form returns the object that removeObserver takes below.
    auto observer = NSNotificationCenter::defaultCenter()->addObserverForName_object_usingBlock(
        UIApplicationWillTerminateNotification, Value(), [&notified](const auto&) { ++notified; });
    // Maps the name to a factory; UIApplicationMain builds its delegate through that name.
    UIApplicationRegisterDelegateClass("TwiceQuittingDelegate", [] { return std::make_shared<TwiceQuittingDelegate>(); });
    // A run that reaches termination returns 0.
    EXPECT_EQ(UIApplicationMain(0, nullptr, "", "TwiceQuittingDelegate"), 0);
    NSNotificationCenter::defaultCenter()->removeObserver(observer);
    EXPECT_EQ(TwiceQuittingDelegate::terminations, 1);
    EXPECT_EQ(notified, 1);
}

TEST(UIApplicationTest, UIApplicationMainMakesTheDelegateByNameAndRunsUntilTermination)
{
    MainThreadScope main;
    UIApplicationRegisterDelegateClass("QuittingDelegate", [] { return std::make_shared<QuittingDelegate>(); });
    // An unregistered delegate name returns 1.
    EXPECT_EQ(UIApplicationMain(0, nullptr, "", "NoSuchDelegate"), 1);
    EXPECT_EQ(UIApplicationMain(0, nullptr, "", "QuittingDelegate"), 0);
    EXPECT_TRUE(QuittingDelegate::launched);
    EXPECT_TRUE(QuittingDelegate::terminated);
    // After the run, the shared application still holds the delegate built by name.
    EXPECT_TRUE(std::dynamic_pointer_cast<QuittingDelegate>(UIApplication::sharedApplication()->delegate()));
}
