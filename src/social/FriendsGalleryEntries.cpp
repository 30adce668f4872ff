/*
 * Registers gallery entries that each show one social screen in a 320×480 window, inside a
 * navigation controller, while logged in as a fixed account, and then report when the screen is
 * ready. Each setup closure hands a LoggedIn object, and for the offline entry a
 * GalleryServiceGone object, to UIGallery::keep. These objects last as long as the gallery holds
 * the entry's objects. The shown controller goes into a shared weak slot, which the readiness
 * closure locks. List entries are ready once rows exist and every visible avatar shows a real
 * picture. The offline entry is ready once its first load has failed or the screen is gone.
 */
#include "social/FriendsGalleryEntries.h"

#include <functional>

#include "api/LoginState.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGallery.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIWindow.h"
#include "social/FindFriendResult.h"
#include "social/FindFriendVC.h"
#include "social/IdolTVC.h"
#include "social/UIUserButton.h"
#include "social/GalleryServiceGone.h"

namespace {
namespace FriendsGalleryEntries_cpp {

// The login an entry stores is taken back when the gallery lets the entry's objects go.
struct LoggedIn {
    // The session is stored at construction, so a screen built after keep() already sees a login.
    LoggedIn()
    {
        storeUserInfo(Value::dictionary({{"status", Value(200)},
                                         {"token", Value("gallery")},
                                         {"suid", Value("1001")},
                                         {"nick", Value("小明的日常")},
                                         {"username", Value("xiaoming")}}));
    }
    ~LoggedIn()
    {
        // Logs out only while a login is still present.
        if (isLogin()) {
            Logout();
        }
    }
};

// An edition whose find-friends screen has the advertisement strip.
class FindFriendWithAd : public FindFriendVC {
public:
    Value loadConfig() override
    {
        // Starts from the edition's own FindFriendVC entry, so the ad flag is added to whatever
        // else that edition configures.
        Value config = EditionConfig::entryForClass("FindFriendVC").mutableCopy();
        // A missing or non-dictionary entry becomes an empty dictionary, so the ad flag can still
        // be set.
        if (!config.isDictionary()) {
            config = Value::dictionary({});
        }
        config.setObject_forKey(Value(true), "ad");
        return config;
    }
};

// Makes the controller the root of a new navigation controller, has the gallery keep that
// navigation controller, installs it as the window's root and returns the same controller for the
// caller's weak slot.
template <class T>
Ref<T> inStack(const Ref<UIWindow>& window, const Ref<T>& controller)
{
    auto navigation = UINavigationController::initWithRootViewController(controller);
    UIGallery::keep(navigation);
    window->setRootViewController(navigation);
    return controller;
}

// Every avatar showing under the view has its picture from the service, not the stand-in one.
bool avatarsArrived(const Ref<UIView>& view)
{
    // A hidden view counts as done and its subtree is not visited, so avatars that are not on
    // screen never hold readiness back.
    if (view->isHidden()) {
        return true;
    }
    if (auto avatar = std::dynamic_pointer_cast<UIUserButton>(view)) {
        const Ref<UIImage> shown = avatar->backgroundImageForState(UIControlStateNormal);
        // An avatar is not ready if it has no image, or if its image equals what imageNamed gives
        // for the placeholder picture.
        if (!shown || shown == UIImage::imageNamed("missing-avatar.png")) {
            return false;
        }
    }
    for (const Ref<UIView>& child : view->subviews()) {
        if (!avatarsArrived(child)) {
            return false;
        }
    }
    return true;
}

// Ready once the list has rows and the rows on screen show their avatars.
bool rowsReady(const Ref<UITableView>& table, size_t rows)
{
    // Zero rows in the model means the data has not arrived yet, so the check fails without
    // touching the table.
    if (!table || rows == 0) {
        return false;
    }
    // Lays the table out first, so visibleCells reflects the rows the model now reports.
    table->layoutIfNeeded();
    const auto cells = table->visibleCells();
    if (cells.empty()) {
        return false;
    }
    for (const Ref<UITableViewCell>& cell : cells) {
        if (!avatarsArrived(cell)) {
            return false;
        }
    }
    return true;
}

void addFindFriends(const char* name, std::function<Ref<FindFriendVC>()> make)
{
    // The slot is written by the setup closure and read by the readiness closure. It is weak, so
    // the check never keeps a screen alive on its own.
    auto shown = std::make_shared<Weak<FindFriendVC>>();
    UIGallery::add({name, CGSizeMake(320, 480),
                    [shown, make](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        *shown = inStack(window, make());
                    },
                    [shown] {
                        auto screen = shown->lock();
                        // A screen that is already gone reads as not ready.
                        return screen && rowsReady(screen->table(), screen->possibleKnownPeoples().count());
                    }});
}

void addResult(const char* name, const char* kind)
{
    auto shown = std::make_shared<Weak<FindFriendResult>>();
    UIGallery::add({name, CGSizeMake(320, 480),
                    [shown, kind](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        *shown = inStack(window, FindFriendResult::myinit(kind));
                    },
                    [shown] {
                        auto screen = shown->lock();
                        return screen && rowsReady(screen->tableView(), screen->userResult().count());
                    }});
}

}  // namespace FriendsGalleryEntries_cpp
}  // namespace

void registerFriendsGalleryEntries()
{
    using namespace FriendsGalleryEntries_cpp;
    addFindFriends("find-friends", [] { return FindFriendVC::create(); });
    // The same entry shape as above, but the screen is made as the FindFriendWithAd subclass.
    addFindFriends("find-friends-ad", [] { return Ref<FindFriendVC>(FindFriendVC::make<FindFriendWithAd>()); });
    addResult("find-friends-result-lumo", "lumo");
    addResult("find-friends-result-qq", "qq");
    addResult("find-friends-result-search", "小");

    auto idols = std::make_shared<Weak<IdolTVC>>();
    UIGallery::add({"recommended-people", CGSizeMake(320, 480),
                    [idols](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        *idols = inStack(window, IdolTVC::create());
                    },
                    [idols] {
                        auto screen = idols->lock();
                        return screen && rowsReady(screen->table(), screen->result().count());
                    }});
    // With the service gone the list says why and offers a tap to ask again.
    auto lostIdols = std::make_shared<Weak<IdolTVC>>();
    UIGallery::add({"recommended-people-offline", CGSizeMake(320, 480),
                    [lostIdols](const Ref<UIWindow>& window) {
                        UIGallery::keep(std::make_shared<LoggedIn>());
                        // Kept before IdolTVC is created, so its first page request already goes
                        // to the unreachable host.
                        UIGallery::keep(std::make_shared<GalleryServiceGone>());
                        *lostIdols = inStack(window, IdolTVC::create());
                    },
                    [lostIdols] {
                        auto screen = lostIdols->lock();
                        // Ready when the screen is gone, or when the first page has stopped
                        // loading with non-empty failure text.
                        return !screen || (!screen->isLoadingFirstPage() && !screen->firstPageFailure().empty());
                    }});
}
