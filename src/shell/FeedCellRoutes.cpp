/*
 * Turns a feed cell's actions into screen changes on the feed's navigation controller. People
 * pages, video pages and the place map are pushed. The share dialog and the sign recorder are
 * presented modally, each in its own navigation controller. Every route but openWebAction checks
 * for a navigation controller itself and does nothing without one.
 */
#include "shell/FeedCellRoutes.h"

#include "api/Categories.h"
#include "platform/uikit/UINavigationController.h"
#include "shell/FeedVC.h"
#include "shell/VideoMainPage.h"
#include "social/MapVC.h"
#include "social/Share.h"
#include "capture/PZVideoCaptureController.h"
#include "platform/uikit/UIScreen.h"

namespace FeedCellRoutes {

void openUserPage(const Ref<UINavigationController>& navigation, const Value& suid)
{
    if (navigation) {
        navigation->pushViewController_animated(FeedVC::myinitWithType_andSuid(10, suid), true);
    }
}

void openUserPageOf(const Ref<UINavigationController>& navigation, const Value& user)
{
    if (navigation) {
        navigation->pushViewController_animated(FeedVC::userPageOf(user), true);
    }
}

void openVideoPage(const Ref<UINavigationController>& navigation, const Value& scid)
{
    if (navigation) {
        navigation->pushViewController_animated(VideoMainPage::myinitWithType_data(2, scid), true);
    }
}

void openVideoPageOf(const Ref<UINavigationController>& navigation, const Value& channel)
{
    if (navigation) {
        navigation->pushViewController_animated(VideoMainPage::pageOf(channel), true);
    }
}

void openPlaceMap(const Ref<UINavigationController>& navigation, const Value& channel)
{
    if (navigation) {
        navigation->pushViewController_animated(MapVC::myinitWithChannel(channel), true);
    }
}

void openShareDialog(const Ref<UINavigationController>& navigation, const Value& channel)
{
    if (navigation) {
        navigation->presentModalViewController_animated(CustomImage::MyNaviWithRoot(Share::myinit(channel)), true);
    }
}

void openWebAction(const Value& action, const Ref<UINavigationController>& navigation)
{
    // FeedVC ignores a null controller and action names it does not know, and a "url" whose
    // address is no URL opens nothing.
    FeedVC::actionControledFromWeb_byNavigationController(action, navigation);
}

void refreshLocalMedias(const Ref<FeedVC>& page)
{
    if (page) {
        // The page lists the engine's waiting, uploading or paused jobs only when it shows the
        // signed-in person's own library, and it reloads in either case.
        page->refreshLocalMedias(true);
    }
}

}  // namespace FeedCellRoutes

void FeedCellRoutes::presentSignRecorder(const Ref<UINavigationController>& navigation)
{
    // The recorder is built and marked before the check, so without a navigation controller it is
    // made and then dropped.
    const Ref<PZVideoCaptureController> recorder = PZVideoCaptureController::initWithScreen(UIScreen::mainScreen());
    const Ref<UINavigationController> wrapped = CustomImage::MyNaviWithRoot(recorder);
    recorder->setVideoSign(true);
    if (navigation) {
        navigation->presentModalViewController_animated(wrapped, true);
    }
}
