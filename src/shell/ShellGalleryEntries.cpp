/*
 * Registers gallery entries that build the whole shell, with the root controller, its menu and its
 * people panel, in fixed states, each over a 320 by 480 window. buildRoot sets up the process for
 * an entry: a login or none, a shared bridge object holding a canned reminder reply, g_root, and
 * optionally one side panel already open. Entries that must wait for network replies pass a second
 * closure that returns false while something is still pending and true once the screen is ready.
 * The staged ones move through their stages across successive calls, and a ProcessState kept with
 * each entry takes the process state back afterwards.
 */
#include "shell/ShellGalleryEntries.h"

#include <algorithm>

#include "api/LoginState.h"
#include "bridge/PZFFmpeg.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGallery.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIWindow.h"
#include "shell/FeedVC.h"
#include "shell/MenuVC.h"
#include "shell/RootViewController.h"
#include "shell/ombriAppDelegate.h"
#include "social/FriendVC.h"
#include "social/GalleryServiceGone.h"
#include "widgets/ListNotice.h"

namespace {
namespace ShellGalleryEntries_cpp {

// What an entry sets up for the process (a login, the shared bridge object, g_root) is taken back when
// the gallery lets the entry's objects go, so later entries start logged out.
struct ProcessState {
    // Runs when the gallery lets the entry's kept objects go. g_root is cleared first, so the
    // Slider... functions do nothing from here on, then the account is logged out and the bridge
    // object is dropped.
    ~ProcessState()
    {
        g_root = nullptr;
        if (isLogin()) {
            Logout();
        }
        g_ffmpeg.set(nullptr);
    }
};

// None leaves the top view at rest over both panels.
enum class Panel { None, Menu, Friends };

// The ProcessState is kept before anything else is set up, so it goes along with everything else
// the entry keeps.
Ref<RootViewController> buildRoot(const Ref<UIWindow>& window, bool loggedIn, Panel panel, bool firstLogin = true)
{
    UIGallery::keep(std::make_shared<ProcessState>());
    auto ffmpeg = PZFFmpeg::create();
    // A fixed reminder reply with three unread system messages and one new fan, which feeds what
    // the menu shows in its messages badge.
    ffmpeg->setRemind(NSString_JsonParsing::JSONValue(
        R"({"status":200,"sys":{"cnt":3,"text":"你的视频被推荐到了广场"},"fans":{"cnt":1}})"));
    g_ffmpeg.set(ffmpeg);
    // The login is stored before the root is created and put into the window, so its viewDidLoad,
    // which opens row 0 when logged in and row 1 otherwise, shows the home feed rather than the
    // square.
    if (loggedIn) {
        storeUserInfo(Value::dictionary({{"status", Value(200)},
                                         {"token", Value("gallery")},
                                         {"suid", Value("1001")},
                                         {"nick", Value("小明的日常")},
                                         {"username", Value("xiaoming")}}));
        // TipsShowed is called only for entries that ask for an account past its first login
        // (firstLogin false).
        if (!firstLogin) {
            TipsShowed();
        }
    }
    auto root = RootViewController::create();
    // g_root is set before the root enters the window, so any Slider... call made while its views
    // load reaches it.
    g_root = root;
    UIGallery::keep(root);
    window->setRootViewController(root);
    // The panel is opened without a slide: the panel view is unhidden and the top view is moved to
    // where the slide would leave it. leftWillShow and leftDidShow are not called, so neither
    // markShownRow nor refreshMenu runs here.
    if (panel == Panel::Menu) {
        root->showMenuIntern();
        root->addTapView();
        root->topView()->setCenter(CGPointMake(SliderController::kLeftPanelCenterX, root->topView()->center().y));
    } else if (panel == Panel::Friends) {
        // rightDidShow is not called either, so the people panel asks for no list here; the check
        // closures call it themselves at the right moment.
        root->showFriendIntern();
        root->addTapView();
        root->topView()->setCenter(CGPointMake(SliderController::kRightPanelCenterX, root->topView()->center().y));
    }
    return root;
}

}  // namespace ShellGalleryEntries_cpp
}  // namespace

void registerShellGalleryEntries()
{
    using namespace ShellGalleryEntries_cpp;
    const CGSize screen = CGSizeMake(320, 480);
    UIGallery::add({"shell-root-square-logged-out", screen,
                    [](const Ref<UIWindow>& window) { buildRoot(window, false, Panel::None); }});
    UIGallery::add({"shell-menu-open", screen,
                    [](const Ref<UIWindow>& window) { buildRoot(window, true, Panel::Menu); }});
    UIGallery::add({"shell-menu-open-logged-out", screen,
                    [](const Ref<UIWindow>& window) { buildRoot(window, false, Panel::Menu); }});
    // The people panel opened over the home feed of an account past its first login. As in the
    // application, the panel asks for its list once it has slid open, after the feed's first page
    // (whose reply points the panel at the feed's person and so drops any list held).
    struct FriendsPanel {
        // The state is shared by the setup and check closures. root is weak, so this state never
        // keeps the controller alive after the gallery lets it go.
        Weak<RootViewController> root;
        bool asked = false;
    };
    auto friends = std::make_shared<FriendsPanel>();
    UIGallery::add({"shell-slider-friends-panel", screen,
                    [friends](const Ref<UIWindow>& window) {
                        friends->root = buildRoot(window, true, Panel::Friends, false);
                        // Reset on each setup, so a rerun of the entry asks the panel again.
                        friends->asked = false;
                    },
                    [friends] {
                        const Ref<RootViewController> root = friends->root.lock();
                        if (!root || !root->friendList() || !root->feedNavi()) {
                            // With no root, panel or home stack there is nothing left to wait for,
                            // so the check ends.
                            return true;
                        }
                        if (!friends->asked) {
                            auto home = std::dynamic_pointer_cast<FeedVC>(root->feedNavi()->topViewController());
                            // Waits until the home feed holds a first page and no page-1 request
                            // is in flight. Asking the panel earlier would have its list dropped
                            // by that reply.
                            if (home && (home->channels().isNil() || home->getNewRequest())) {
                                return false;
                            }
                            root->rightDidShow();
                            friends->asked = true;
                        }
                        // The selected list must hold rows before the cells are checked.
                        if (root->friendList()->getCurrentSelectedArray().count() == 0) {
                            return false;
                        }
                        const Ref<UITableView> table = root->friendList()->table();
                        table->layoutIfNeeded();
                        const auto placeholder = UIImage::imageNamed("missing-avatar.png");
                        // Every visible friend cell must show a loaded avatar rather than none or
                        // the placeholder image.
                        for (const Ref<UITableViewCell>& cell : table->visibleCells()) {
                            if (auto row = std::dynamic_pointer_cast<FriendListCell>(cell)) {
                                const auto avatar = row->head()->backgroundImageForState(UIControlStateNormal);
                                if (!avatar || avatar == placeholder) {
                                    return false;
                                }
                            }
                        }
                        // True only when at least one cell is visible, so an empty table never
                        // passes.
                        return !table->visibleCells().empty();
                    }});
    // The same with the service gone: once the feed's page has failed, the panel asks for its list,
    // which fails too, and says why under its buttons.
    auto lost = std::make_shared<FriendsPanel>();
    UIGallery::add({"shell-slider-friends-panel-offline", screen,
                    [lost](const Ref<UIWindow>& window) {
                        // The GalleryServiceGone object is kept before the root is built, so the
                        // feed's very first request already fails.
                        UIGallery::keep(std::make_shared<GalleryServiceGone>());
                        lost->root = buildRoot(window, true, Panel::Friends, false);
                        lost->asked = false;
                    },
                    [lost] {
                        const Ref<RootViewController> root = lost->root.lock();
                        if (!root || !root->friendList() || !root->feedNavi()) {
                            return true;
                        }
                        if (!lost->asked) {
                            auto home = std::dynamic_pointer_cast<FeedVC>(root->feedNavi()->topViewController());
                            // Unlike the online entry, channels is not checked here, since a
                            // failed page need not leave any; the check only waits for the view to
                            // load and the request to end.
                            if (!home || home->getNewRequest() || !home->isViewLoaded()) {
                                return false;
                            }
                            root->rightDidShow();
                            lost->asked = true;
                        }
                        const Ref<FriendVC> panel = root->friendList();
                        // Done once the list request has ended and the table footer carries a
                        // ListNotice label.
                        if (panel->getListRequest() || !ListNotice::labelOf(panel->table()->tableFooterView())) {
                            return false;
                        }
                        panel->table()->layoutIfNeeded();
                        return true;
                    }});
    // The panel's 关注 list on show, then the service gone and 粉丝 tapped: the fans' page fails, and
    // the tab says why under its buttons, with none of the 关注 rows.
    struct FansLost {
        Weak<RootViewController> root;
        // Stage 0 waits for the feed and asks the panel for its list. Stage 1 waits for the 关注
        // rows, then takes the service away and taps 粉丝. Stage 2 waits for the failure notice.
        int stage = 0;
    };
    auto fansLost = std::make_shared<FansLost>();
    UIGallery::add({"shell-slider-friends-panel-fans-offline", screen,
                    [fansLost](const Ref<UIWindow>& window) {
                        fansLost->root = buildRoot(window, true, Panel::Friends, false);
                        fansLost->stage = 0;
                    },
                    [fansLost] {
                        const Ref<RootViewController> root = fansLost->root.lock();
                        if (!root || !root->friendList() || !root->feedNavi()) {
                            return true;
                        }
                        const Ref<FriendVC> panel = root->friendList();
                        if (fansLost->stage == 0) {
                            auto home = std::dynamic_pointer_cast<FeedVC>(root->feedNavi()->topViewController());
                            if (!home || home->channels().isNil() || home->getNewRequest()) {
                                return false;
                            }
                            root->rightDidShow();
                            fansLost->stage = 1;
                        }
                        if (fansLost->stage == 1) {
                            if (panel->getListRequest() || panel->followings().count() == 0) {
                                return false;
                            }
                            // The service goes only after the 关注 list has loaded, so only the
                            // fans' page fails.
                            UIGallery::keep(std::make_shared<GalleryServiceGone>());
                            panel->table()->layoutIfNeeded();
                            if (const Ref<UIButton> fans = panel->fansBtn()) {
                                fans->sendActionsForControlEvents(UIControlEventTouchUpInside);
                            }
                            fansLost->stage = 2;
                        }
                        if (panel->getListRequest() || !ListNotice::labelOf(panel->table()->tableFooterView())) {
                            return false;
                        }
                        panel->table()->layoutIfNeeded();
                        return true;
                    }});
    UIGallery::add({"shell-net-error", screen, [](const Ref<UIWindow>& window) {
                        // An account past its first login: the error stands alone over the feed.
                        buildRoot(window, true, Panel::None, false);
                        // The delegate, holding this window, is made the application's delegate
                        // before ShowNetError runs.
                        auto delegate = ombriAppDelegate::create();
                        delegate->setWindow(window);
                        UIGallery::keep(delegate);
                        UIApplication::sharedApplication()->setDelegate(delegate);
                        ShowNetError(Value());
                    }});
    // 首页 chosen in the menu deep in the list (past the end of what its first page holds): the top of
    // the fresh first page, never the bare background past the end of its rows.
    struct DeepHome {
        Weak<RootViewController> root;
        int stage = 0;
        // The row count of the home feed's first page, recorded once its first request has ended.
        size_t firstPage = 0;
    };
    auto deep = std::make_shared<DeepHome>();
    UIGallery::add({"shell-home-chosen-deep-in-the-list", screen,
                    [deep](const Ref<UIWindow>& window) {
                        deep->root = buildRoot(window, true, Panel::None, false);
                        deep->stage = 0;
                    },
                    [deep] {
                        const Ref<RootViewController> root = deep->root.lock();
                        const Ref<FeedVC> home = root ? root->myFeed() : nullptr;
                        // Waits while any page of the feed is loading, and returns true only when
                        // there is no home feed at all.
                        if (!home || !home->isViewLoaded() || home->getNewRequest() || home->getMoreRequest()) {
                            return !home;
                        }
                        const Ref<UITableView> table = home->table();
                        if (deep->stage == 0) {
                            deep->firstPage = home->channels().count();
                            deep->stage = 1;
                        }
                        if (deep->stage == 1) {
                            // Down the list, page after page, until it stands past the first page's rows.
                            const CGFloat end = table->contentSize().height - table->bounds().size.height;
                            table->setContentOffset(CGPointMake(0, std::max<CGFloat>(0, end)));
                            if (home->getMoreRequest()) {
                                return false;
                            }
                            // Once scrolling to the bottom starts no further page, 首页 is chosen.
                            // Because the home stack is already the top view, getDisplayTopView
                            // refreshes the feed and puts the list back at its top.
                            root->displayMainWindowBy(MenuRowHome);
                            deep->stage = 2;
                            return false;
                        }
                        table->layoutIfNeeded();
                        // Passes when the fresh first page has replaced the longer list. For
                        // example, a 20-row first page grown to 40 rows must be back to 20.
                        return home->channels().count() == deep->firstPage;
                    }});
}
