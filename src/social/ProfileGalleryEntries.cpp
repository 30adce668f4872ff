/*
 * Registers named entries with UIGallery. Each entry has a setup closure that builds one screen in
 * the given window at 320 by 480. Some entries also have a check closure that returns true once
 * the screen has finished loading. Each setup hands a LoggedIn object to UIGallery::keep, so a
 * stored login lasts as long as the entry's kept objects. Screens are held through a shared Weak
 * pointer captured by both closures. This lets the check find the screen that setup built without
 * keeping it alive, and it treats a screen that is gone as ready.
 */
#include "social/ProfileGalleryEntries.h"
#include "platform/foundation/Configuration.h"

#include <cstdlib>
#include <memory>

#include "api/Categories.h"
#include "api/LoginState.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGallery.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWindow.h"
#include "social/ChangePasswordController.h"
#include "social/ChangePhoneController.h"
#include "social/FriendVC.h"
#include "social/MemberInfoController.h"
#include "social/GalleryServiceGone.h"
#include "platform/uikit/UIAlertView.h"

namespace {
namespace ProfileGalleryEntries_cpp {

// The window size used by every entry.
constexpr CGSize kScreen{320, 480};

std::string imageUrl(const std::string& name)
{
    // Image addresses are built on the configured service host.
    return "http://" + Configuration::serviceHost() + "/img/" + name + ".png";
}

// The entry's login, taken back when the gallery lets the entry's objects go.
struct LoggedIn {
    // Stores a complete user record with status 200 as the current login.
    LoggedIn()
    {
        storeUserInfo(Value::dictionary({{"status", Value(200)},
                                         {"msg", Value("登录成功")},
                                         {"token", Value("tk-gallery")},
                                         {"suid", Value("1001")},
                                         {"nick", Value("西湖边的小明")},
                                         {"loginName", Value("xiaoming")},
                                         {"username", Value("xiaoming")},
                                         {"icon", Value(imageUrl("avatar-1001"))},
                                         {"cover", Value(imageUrl("cover-1001"))},
                                         {"phone", Value("13800138000")},
                                         {"unbindLumoWeibo", Value(true)},
                                         {"unbindQWeibo", Value(true)}}));
    }
    ~LoggedIn()
    {
        // Logs out only if still logged in, so an entry that logged out by itself is left as it
        // is.
        if (isLogin()) {
            Logout();
        }
    }
};

// The screen on a stack whose root is a plain screen, as when it is pushed, so its back button shows.
template <class T>
Ref<T> pushedOnStack(const Ref<UIWindow>& window, const Ref<T>& screen)
{
    // The screen is pushed without animation onto a plain root. Its view is laid out at once, so
    // its subviews exist when setup goes on.
    auto navigation = CustomImage::MyNaviWithRoot(UIViewController::create());
    navigation->pushViewController_animated(screen, false);
    window->setRootViewController(navigation);
    screen->view()->layoutIfNeeded();
    UIGallery::keep(navigation);
    return screen;
}

bool loadedPicture(const Ref<UIImage>& image, const Ref<UIImage>& placeholder)
{
    // An image counts as loaded when it exists, is not the placeholder and is at least 100 wide.
    // For example, an image 40 wide counts as not loaded.
    return image && image != placeholder && image->size().width >= 100;
}

// The panel on its own in the window, showing a user's followed people.
void addPanel(const char* name, const char* suid)
{
    // Both closures share this, so the check sees the panel that setup made.
    auto shown = std::make_shared<Weak<FriendVC>>();
    UIGallery::add({name, kScreen,
                    [shown, suid](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        auto panel = FriendVC::create();
                        // A separate navigation stack is given to the panel and kept by the
                        // gallery, because the window's root is the panel itself.
                        auto navigation = UINavigationController::initWithRootViewController(UIViewController::create());
                        UIGallery::keep(navigation);
                        window->setRootViewController(panel);
                        panel->setCurrentSuid_andNavigationController(Value(suid), navigation);
                        // The suid and the navigation controller are set before the panel fetches
                        // its data.
                        panel->getDataFromWeb();
                        *shown = panel;
                    },
                    [shown] {
                        auto panel = shown->lock();
                        if (!panel) {
                            // A panel that is gone counts as ready, so the check does not wait on
                            // it.
                            return true;
                        }
                        // With no rows yet, the panel is not ready.
                        if (panel->getCurrentSelectedArray().count() == 0) {
                            return false;
                        }
                        auto table = panel->table();
                        table->layoutIfNeeded();
                        const auto placeholder = UIImage::imageNamed("missing-avatar.png");
                        // Every visible friend row must show a real avatar rather than the
                        // placeholder. Cells of other types are ignored.
                        for (const Ref<UITableViewCell>& cell : table->visibleCells()) {
                            if (auto row = std::dynamic_pointer_cast<FriendListCell>(cell)) {
                                auto avatar = row->head()->backgroundImageForState(UIControlStateNormal);
                                if (!avatar || avatar == placeholder) {
                                    return false;
                                }
                            }
                        }
                        return true;
                    }});
}

}  // namespace ProfileGalleryEntries_cpp
}  // namespace

void registerProfileGalleryEntries()
{
    using namespace ProfileGalleryEntries_cpp;
    auto profile = std::make_shared<Weak<MemberInfoController>>();
    UIGallery::add({"profile", kScreen,
                    [profile](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        *profile = pushedOnStack(window, MemberInfoController::create());
                    },
                    [profile] {
                        auto shown = profile->lock();
                        // Ready when the screen is gone. Not ready while its user-info request is
                        // still outstanding.
                        if (!shown || shown->userInfoRequest()) {
                            return !shown;
                        }
                        // Both the cover and the avatar must be loaded pictures, not their
                        // placeholders.
                        return loadedPicture(shown->coverView()->image(), UIImage::imageNamed("default_cover.png")) &&
                               loadedPicture(shown->avatarButton()->backgroundImageForState(UIControlStateNormal),
                                             UIImage::imageNamed("missing-avatar.png"));
                    }});
    UIGallery::add({"password-change", kScreen, [](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        auto form = pushedOnStack(window, ChangePasswordController::create());
                        // The table is laid out first so the field exists before its text is set.
                        form->tableView()->layoutIfNeeded();
                        form->oldPasswordField()->setText("secret12");
                    }});
    UIGallery::add({"phone-change", kScreen, [](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        pushedOnStack(window, ChangePhoneController::create());
                    }});
    // 保存 with the service gone: the number stays typed and the alert says why it was not saved.
    auto phoneLost = std::make_shared<Weak<ChangePhoneController>>();
    UIGallery::add({"phone-change-failed", kScreen,
                    [phoneLost](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        // A GalleryServiceGone is kept alongside the login for the entry's
                        // lifetime.
                        UIGallery::keep(std::make_shared<GalleryServiceGone>());
                        auto form = pushedOnStack(window, ChangePhoneController::create());
                        form->tableView()->layoutIfNeeded();
                        form->textField()->setText("13800138055");
                        // Calls save directly, as a tap on 保存 would.
                        form->changePhone();
                        *phoneLost = form;
                    },
                    [phoneLost] {
                        auto form = phoneLost->lock();
                        // Ready when the form is gone, or when its request has finished and an
                        // alert is showing.
                        return !form || (!form->changePhoneRequest() && UIAlertView::currentAlert());
                    }});
    // Two panel entries that differ only in the suid whose followed people they show.
    addPanel("friend-panel-own", "1001");
    addPanel("friend-panel-other", "2001");
}
