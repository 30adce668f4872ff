#include "shell/RootViewController.h"

#include "api/Categories.h"
#include "api/LoginState.h"
#include "bridge/PZFFmpeg.h"
#include "capture/PPlayer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UITableView.h"
#include "shell/FeedVC.h"
#include "shell/MenuVC.h"
#include "social/FriendVC.h"
#include "social/Login.h"
#include "social/MessageBoxVC.h"
#include "social/SettingVC.h"
#include "social/SquareVC.h"
#include "social/TopicFollowedVC.h"

Ref<RootViewController> g_root;

namespace {
namespace RootViewController_cpp {

constexpr CGRect kPanelFrame{{0, 0}, {320, 460}};

// Feed kinds of the three feeds the menu opens.
constexpr int kHomeFeed = 0;
constexpr int kNewestFeed = 2;
constexpr int kOwnFeed = 4;

}  // namespace RootViewController_cpp
}  // namespace

RootViewController::~RootViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void RootViewController::viewDidLoad()
{
    using namespace RootViewController_cpp;
    SliderController::viewDidLoad();
    auto center = NSNotificationCenter::defaultCenter();
    center->removeObserver(this);
    center->addObserver_selector_name_object(self<RootViewController>(), &RootViewController::accountLoggedOut,
                                             kLogoutDoneNotification, Value());
    center->addObserver_selector_name_object(self<RootViewController>(), &RootViewController::accountLoggedIn,
                                             kLoginSuccessNotification, Value());
    if (!menu_) {
        menu_ = MenuVC::myinit(self<RootViewController>());
    }
    addChildViewController(menu_);
    menu_->view()->setFrame(kPanelFrame);
    view()->addSubview(menu_->view());
    if (!friendList_) {
        friendList_ = FriendVC::create();
    }
    addChildViewController(friendList_);
    friendList_->view()->setFrame(kPanelFrame);
    view()->addSubview(friendList_->view());
    displayMainWindowBy(isLogin() ? MenuRowHome : MenuRowSquare);
}

bool RootViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

Ref<UINavigationController> RootViewController::stackFor(const Ref<UIViewController>& root)
{
    auto navigation = CustomImage::MyNaviWithRoot(root);
    // The top view is a whole screen: nothing of the panels shows through it.
    navigation->view()->setBackgroundColor(UIColor::whiteColor());
    addChildViewController(navigation);
    return navigation;
}

void RootViewController::setFriendInfo(const Value& suid, const Ref<UINavigationController>& navigation)
{
    if (friendList_) {
        friendList_->setCurrentSuid_andNavigationController(suid, navigation);
    }
}

int RootViewController::rowOfStack(const Ref<UINavigationController>& navigation) const
{
    if (!navigation) {
        return -1;
    }
    const Ref<UINavigationController> stacks[] = {feedNavi_,    squareNavi_, newestNavi_,  nearByNavi_,
                                                  mylibNavi_,   msgboxNavi_, settingNavi_};
    for (int row = 0; row < int(std::size(stacks)); ++row) {
        if (stacks[row] == navigation) {
            return row;
        }
    }
    return -1;
}

void RootViewController::forgetRow(int row)
{
    Ref<UINavigationController>* stack = nullptr;
    switch (row) {
    case MenuRowHome:
        myFeed_ = nullptr;
        stack = &feedNavi_;
        break;
    case MenuRowSquare:
        square_ = nullptr;
        stack = &squareNavi_;
        break;
    case MenuRowNewest:
        newest_ = nullptr;
        stack = &newestNavi_;
        break;
    case MenuRowTopics:
        topicFollowed_ = nullptr;
        stack = &nearByNavi_;
        break;
    case MenuRowMine:
        mylib_ = nullptr;
        stack = &mylibNavi_;
        break;
    case MenuRowMessages:
        msgbox_ = nullptr;
        stack = &msgboxNavi_;
        break;
    case MenuRowSettings:
        setting_ = nullptr;
        stack = &settingNavi_;
        break;
    default:
        return;
    }
    // The stack on show stays a child until it has left the screen (topViewDidChange lets it go).
    if (*stack && *stack != formerAccountStack_) {
        (*stack)->removeFromParentViewController();
    }
    *stack = nullptr;
}

void RootViewController::accountLoggedOut()
{
    // The stack on show stays behind the login screen; every other one goes now.
    const Ref<UIViewController> shown = childOwningView(topView());
    formerAccountStack_ = std::dynamic_pointer_cast<UINavigationController>(shown);
    formerAccountRow_ = rowOfStack(formerAccountStack_);
    for (int row = MenuRowHome; row <= MenuRowSettings; ++row) {
        forgetRow(row);
    }
    // The people panel's lists were the account's.
    setFriendInfo(Value(), nullptr);
}

void RootViewController::accountLoggedIn()
{
    if (!formerAccountStack_) {
        // Signed in over screens loaded for nobody (the login prompt of a screen that needs an account,
        // the login screen at launch): what the rows loaded was not this account's either.
        const auto shown = std::dynamic_pointer_cast<UINavigationController>(childOwningView(topView()));
        const int row = rowOfStack(shown);
        if (row < 0) {
            return;
        }
        if (shown->viewControllers().size() > 1) {
            // The person went further on this row: they stay where they are, and the screen they see
            // and the row's own screen under it load again, now as this account.
            for (int other = MenuRowHome; other <= MenuRowSettings; ++other) {
                if (other != row) {
                    forgetRow(other);
                }
            }
            for (const Ref<UIViewController>& screen : {shown->viewControllers().front(), shown->topViewController()}) {
                loadAgainForAccount(screen);
            }
            return;
        }
        // As after a logout, every row goes, and the one on show is built afresh in place.
        formerAccountStack_ = shown;
        formerAccountRow_ = row;
        for (int other = MenuRowHome; other <= MenuRowSettings; ++other) {
            forgetRow(other);
        }
    }
    // Signed in from the login screen that logging out (or the prompt) opened: the row on show loads
    // afresh for this account, in place.
    if (formerAccountRow_ >= 0) {
        displayMainWindowBy(formerAccountRow_);
    }
}

void RootViewController::loadAgainForAccount(const Ref<UIViewController>& screen)
{
    if (auto feed = std::dynamic_pointer_cast<FeedVC>(screen)) {
        if (feed->isViewLoaded()) {
            feed->forceGetContentFromWeb();
        }
    } else if (auto square = std::dynamic_pointer_cast<SquareVC>(screen)) {
        square->getData();
    }
}

Ref<UINavigationController> RootViewController::getDisplayTopView(int row)
{
    using namespace RootViewController_cpp;
    Ref<UINavigationController> shown;
    bool friendsAllowed = false;
    switch (row) {
    case MenuRowHome:
        if (!myFeed_) {
            myFeed_ = FeedVC::myinitWithType_andSuid_isRoot(kHomeFeed, getSelfSuid(), true);
            feedNavi_ = stackFor(myFeed_);
        }
        shown = feedNavi_;
        friendsAllowed = true;
        setFriendInfo(getSelfSuid(), feedNavi_);
        // The home feed refreshes itself as it appears; when it comes from another row it will appear
        // (now or after the slide), and refreshing here too would send a second page 1 once the first
        // has been answered. Chosen while it shows (or with a screen pushed over it), it refreshes here.
        if (!(isVisible() && topView() != feedNavi_->view() && feedNavi_->topViewController() == myFeed_)) {
            myFeed_->refreshFeedUnlessLoading();
        }
        // The fresh first page replaces what the person had scrolled through: a place deep in the old
        // list means nothing in it, so the list starts again at its top.
        if (const Ref<UITableView> table = myFeed_->isViewLoaded() ? myFeed_->table() : nullptr) {
            table->setContentOffset_animated(table->minimumContentOffset(), false);
        }
        break;
    case MenuRowSquare:
        if (!square_) {
            square_ = SquareVC::create();
            square_->setIsRoot(true);
            squareNavi_ = stackFor(square_);
        } else {
            square_->getData();
        }
        shown = squareNavi_;
        break;
    case MenuRowNewest:
        if (!newest_) {
            newest_ = FeedVC::myinitWithType_andSuid_isRoot(kNewestFeed, getSelfSuid(), true);
            newestNavi_ = stackFor(newest_);
        }
        shown = newestNavi_;
        break;
    case MenuRowTopics:
        if (!topicFollowed_) {
            topicFollowed_ = TopicFollowedVC::myinit(0);
            topicFollowed_->setIsRoot(true);
            nearByNavi_ = stackFor(topicFollowed_);
        }
        shown = nearByNavi_;
        break;
    case MenuRowMine:
        if (!mylib_) {
            mylib_ = FeedVC::myinitWithType_andSuid_isRoot(kOwnFeed, getSelfSuid(), true);
            mylibNavi_ = stackFor(mylib_);
        } else {
            mylib_->forceGetContentFromWeb();
        }
        shown = mylibNavi_;
        friendsAllowed = true;
        setFriendInfo(getSelfSuid(), mylibNavi_);
        break;
    case MenuRowMessages:
        if (!msgbox_) {
            msgbox_ = MessageBoxVC::create();
            msgboxNavi_ = stackFor(msgbox_);
        } else {
            msgbox_->autoReload();
        }
        shown = msgboxNavi_;
        break;
    case MenuRowSettings:
        if (!setting_) {
            setting_ = SettingVC::create();
            settingNavi_ = stackFor(setting_);
        }
        shown = settingNavi_;
        break;
    case MenuRowLogInOut:
        if (isLogin()) {
            Logout();
        }
        Login::presentLoginUI(self<RootViewController>());
        break;
    default:
        break;
    }
    if (shown) {
        lastDisplayedNavi_ = shown;
        setLeftEnable(true);
        setRightEnable(friendsAllowed);
    }
    PPlayer::stop();
    return lastDisplayedNavi_;
}

void RootViewController::displayMainWindowBy(int row)
{
    auto navigation = getDisplayTopView(row);
    if (!navigation) {
        return;
    }
    setTopView(navigation->view());
    if (topView()->frame().origin.x != 0) {
        topView()->setCenter(CGPointMake(kRestCenterX, topView()->center().y));
    }
}

void RootViewController::displayMainWindowOff(int row)
{
    auto navigation = getDisplayTopView(row);
    if (!navigation) {
        return;
    }
    setTopViewOffScreen(navigation->view());
}

void RootViewController::showMenu()
{
    leftWillShow();
    slideToX(SlideToLeftPanel);
}

void RootViewController::showFirend()
{
    rightWillShow();
    slideToX(SlideToRightPanel);
}

void RootViewController::showMenuIntern()
{
    if (friendList_) {
        friendList_->view()->setHidden(true);
    }
    if (menu_) {
        menu_->view()->setHidden(false);
    }
}

void RootViewController::showFriendIntern()
{
    if (menu_) {
        menu_->view()->setHidden(true);
    }
    if (friendList_) {
        friendList_->view()->setHidden(false);
    }
}

void RootViewController::leftWillShow()
{
    showMenuIntern();
    if (menu_) {
        menu_->markShownRow();
    }
}

void RootViewController::leftDidShow()
{
    if (menu_) {
        menu_->refreshMenu();
    }
}

void RootViewController::rightWillShow()
{
    showFriendIntern();
}

void RootViewController::rightDidShow()
{
    if (friendList_) {
        friendList_->getDataFromWeb();
    }
}

Ref<UIViewController> RootViewController::childOwningView(const Ref<UIView>& view) const
{
    if (!view) {
        return nullptr;
    }
    for (const Ref<UIViewController>& child : childViewControllers()) {
        if (child->isViewLoaded() && child->view() == view) {
            return child;
        }
    }
    return nullptr;
}

void RootViewController::topViewWillChange(const Ref<UIView>& from, const Ref<UIView>& to)
{
    if (from == to || !isVisible()) {
        return;
    }
    if (auto leaving = childOwningView(from)) {
        leaving->beginAppearanceTransition(false, false);
    }
    if (auto coming = childOwningView(to)) {
        coming->beginAppearanceTransition(true, false);
    }
}

void RootViewController::topViewDidChange(const Ref<UIView>& from, const Ref<UIView>& to)
{
    if (from == to) {
        return;
    }
    if (isVisible()) {
        if (auto leaving = childOwningView(from)) {
            leaving->endAppearanceTransition();
        }
        if (auto coming = childOwningView(to)) {
            coming->endAppearanceTransition();
        }
    }
    // The former account's stack has left the screen: it goes.
    if (formerAccountStack_ && formerAccountStack_->isViewLoaded() && formerAccountStack_->view() == from) {
        formerAccountStack_->removeFromParentViewController();
        formerAccountStack_ = nullptr;
    }
}

void SliderSetMenuEnable(bool enable)
{
    if (g_root) {
        g_root->setLeftEnable(enable);
    }
}

void SliderSetFriendEnable(bool enable)
{
    if (g_root) {
        g_root->setRightEnable(enable);
    }
}

void SliderToRight()
{
    if (g_root) {
        g_root->showFirend();
    }
}

void SliderToRightShowFans()
{
    if (g_root) {
        if (auto friends = g_root->friendList()) {
            friends->switchToFansPage();
        }
        g_root->showFirend();
    }
}

void SliderResetTopViewNoAnimate()
{
    if (g_root) {
        g_root->resetTopViewNoAnimate();
    }
}

void SliderSetFriendInfo(const Value& suid, const Ref<UINavigationController>& navigation)
{
    if (g_root) {
        if (auto friends = g_root->friendList()) {
            friends->setCurrentSuid_andNavigationController(suid, navigation);
        }
    }
}
