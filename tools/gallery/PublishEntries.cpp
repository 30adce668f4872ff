// Gallery entries of the publish screen and its pickers. They need servers beside the gallery's
// stand-in service: one whose topic and friend lists are long enough to page, and the place search
// stand-in over TLS; both live for the whole run (the screens' requests may outlast an entry), and
// the service host points at the first only while an entry loads. The pickers are also shown with
// their service gone, saying in their lists why nothing is listed.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/LoginState.h"
#include "capture/ShareLocationController.h"
#include "capture/ShareWithSomebodyController.h"
#include "capture/TopicViewController.h"
#include "capture/VideoShareController.h"
#include "platform/cfnetwork/SecIdentity.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIGallery.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWindow.h"
#include "servers/PlaceSearchServer.h"
#include "service/ImageRoutes.h"
#include "service/PickerRoutes.h"
#include "service/StandInService.h"
#include "social/GalleryServiceGone.h"
#include "widgets/ListNotice.h"

namespace gallery {

namespace {
namespace PublishEntries_cpp {

// Latitude and longitude of the place entries. Both the device's position and, in place-picker,
// the reverse-geocoded placemark use them, so the two agree.
constexpr double kLat = 31.2304, kLng = 121.4737;

// The service with long lists, for the whole run.
standin::StandInService& pickerService()
{
    // Built once, on the first call, by the lambda. The service is allocated with new and never
    // deleted, so the reference stays valid across entries. Its topic and follow routes are
    // installed before any caller gets it, and the follow pages' image base is built from the
    // service's own host and port.
    static standin::StandInService& service = [] () -> standin::StandInService& {
        auto* made = new standin::StandInService({.lifetime = std::chrono::minutes(10)});
        standin::installTopicPages(made->server(), 26);
        standin::installFollowPages(made->server(), 12, "http://" + made->hostPort() + "/img/avatar-100");
        return *made;
    }();
    return service;
}

// The friends' avatars cycle through the service's four pictures.
std::string avatar(int n)
{
    // n % 4 picks one of four pictures, numbered from 1: n 0 gives "avatar-1001", n 2 gives
    // "avatar-1003" and n 5 gives "avatar-1002".
    return standin::imageUrl(pickerService().hostPort(), "avatar-100" + std::to_string(1 + n % 4));
}

TestServers::PlaceSearchServer& placeSearch()
{
    // Created once. The authority's certificate is added to the trust anchors before the server is
    // made from that same authority, so TLS connections to the place search server verify. Neither
    // object is ever freed.
    static TestServers::PlaceSearchServer& server = [] () -> TestServers::PlaceSearchServer& {
        // Kept for the life of the program like the server, so the leak checker sees it held.
        static auto* authority = new TestServers::TestCertificateAuthority;
        SecTrustAnchors::add(SecCertificate::createWithPEM(authority->certificate().certificatePEM));
        return *new TestServers::PlaceSearchServer(*authority, 600);
    }();
    return server;
}

// Points the service host at the picker service for the entry's build; ready() puts it back.
class HostSwap {
public:
    HostSwap()
    {
        // getenv returns null when the variable is unset. That case is recorded as an empty
        // string, so restore then sets the variable to empty instead of removing it.
        const char* old = std::getenv("OMBRI_SERVICE_HOST");
        previous_ = old ? old : "";
        ::setenv("OMBRI_SERVICE_HOST", pickerService().hostPort().c_str(), 1);
    }
    // Only the first call sets the variable back and later calls do nothing, so a ready check that
    // passes more than once restores only once.
    void restore()
    {
        if (!restored_) {
            ::setenv("OMBRI_SERVICE_HOST", previous_.c_str(), 1);
            restored_ = true;
        }
    }

private:
    std::string previous_;
    // Set by the first restore; a freshly built HostSwap starts with it false.
    bool restored_ = false;
};

// linked sets both account-binding flags together, and only the filled publish screen passes true.
// The icon is avatar(0), the first of the four pictures.
void logIn(bool linked)
{
    storeUserInfo(Value::dictionary({{"status", Value(200)},
                                     {"token", Value("gallery-token")},
                                     {"suid", Value("1001")},
                                     {"username", Value("xiaoming")},
                                     {"nick", Value("小明")},
                                     {"icon", Value(avatar(0))},
                                     {"bindLumoWeibo", Value(linked)},
                                     {"bindQWeibo", Value(linked)}}));
}

Value friendRecord(int n, const char* nick)
{
    // n fixes both the id and the picture: n 1 gives suid "2001" with avatar(1), the "avatar-1002"
    // picture.
    return Value::dictionary({{"suid", Value(std::to_string(2000 + n))}, {"nick", Value(nick)}, {"icon", Value(avatar(n))}});
}

// Every image view in the tree has its picture (web images have arrived).
bool imagesLoaded(const Ref<UIView>& view, const Ref<UIImage>& placeholder)
{
    // Only an image view showing exactly the placeholder object counts as not loaded. An image
    // view with no image passes, and a null placeholder lets every view pass. The walk is
    // depth-first and stops at the first failing view.
    if (auto image = std::dynamic_pointer_cast<UIImageView>(view)) {
        if (placeholder && image->image() == placeholder) {
            return false;
        }
    }
    for (const Ref<UIView>& child : view->subviews()) {
        if (!imagesLoaded(child, placeholder)) {
            return false;
        }
    }
    return true;
}

UIGalleryEntry publishScreenEntry(const std::string& name, bool filled)
{
    // Build and ready share state through these shared pointers. The screen is held weakly, so the
    // entry itself does not keep it alive; keep does that.
    auto screen = std::make_shared<Weak<VideoShareController>>();
    auto swap = std::make_shared<HostSwap>();
    return {name, CGSizeMake(320, 480),
            [screen, swap, filled](const Ref<UIWindow>& window) {
                *swap = HostSwap();
                // The filled screen logs in with linked accounts and the empty one without.
                logIn(filled);
                auto share = VideoShareController::create();
                if (filled) {
                    // The topic is set before the screen is pushed, while the rest of the filled
                    // content waits until the screen is on the navigation stack.
                    share->setTopic(Value("#西湖#"));
                }
                *screen = share;
                UIGallery::keep(share);
                // The navigation controller gets a blank root first and the share screen is pushed
                // on top, so it appears as a second screen. The static cast relies on the root
                // just set being that navigation controller.
                window->setRootViewController(
                    UINavigationController::initWithRootViewController(UIViewController::create()));
                auto navigation = std::static_pointer_cast<UINavigationController>(window->rootViewController());
                navigation->pushViewController_animated(share, false);
                if (filled) {
                    share->message->setText("傍晚和朋友们在断桥边散步，晚霞太美了");
                    // The text is set first, then viewWillAppear is called by hand, and only then
                    // are the location and the two friends applied.
                    share->viewWillAppear(false);
                    share->locationWithCoord_place({30.2587, 120.1526}, "断桥残雪");
                    share->withSomebody(Value::array({friendRecord(1, "阿芳"), friendRecord(2, "王大锤")}));
                }
            },
            [screen, swap, filled] {
                auto share = screen->lock();
                // The empty screen is done as soon as it exists. The filled one waits until the
                // second friend button and the avatar button both have normal-state background
                // images. The host is put back only once the check passes.
                const bool done = share && (!filled || (share->withSomebodyButton2->backgroundImageForState(
                                                            UIControlStateNormal) != nullptr &&
                                                        share->avatarButton->backgroundImageForState(UIControlStateNormal)));
                if (done) {
                    swap->restore();
                }
                return done;
            }};
}

UIGalleryEntry topicPickerEntry(const std::string& name, bool searching)
{
    auto picker = std::make_shared<Weak<TopicViewController>>();
    auto swap = std::make_shared<HostSwap>();
    return {name, CGSizeMake(320, 480),
            [picker, swap, searching](const Ref<UIWindow>& window) {
                *swap = HostSwap();
                logIn(false);
                // The last selected topic is written to the user defaults before the picker is
                // created; the offline entry removes the same key instead.
                NSUserDefaults::standardUserDefaults()->setObject_forKey(
                    Value::dictionary({{"stpid", Value("t4103")}, {"topic", Value("#旅行#")}, {"isnew", Value(0)}}),
                    kLastSelectedTopicKey);
                auto share = VideoShareController::create();
                auto topics = TopicViewController::create();
                topics->setDelegate(share);
                *picker = topics;
                // The share screen is the navigation root, and the picker, with the share screen
                // as its delegate, is pushed above it.
                auto navigation = UINavigationController::initWithRootViewController(share);
                navigation->pushViewController_animated(topics, false);
                window->setRootViewController(navigation);
            },
            [picker, swap, searching] {
                auto topics = picker->lock();
                // The picker counts as loaded once its table has at least two sections. Until then
                // the host stays pointed at the picker service.
                if (!topics || topics->tableView()->numberOfSections() < 2) {
                    return false;
                }
                swap->restore();
                // In the search variant the search bar takes focus and one character is typed,
                // only while search is not already active. The entry reports ready in that same
                // call.
                if (searching && !topics->searchDisplayController()->isActive()) {
                    topics->searchDisplayController()->searchBar()->becomeFirstResponder();
                    UIKeyboard::typeText("西");
                }
                return true;
            }};
}

// The picker with the rows tapped in order once its first page is in: none as it opens, one, or four
// (chips on two rows).
UIGalleryEntry friendPickerEntry(const std::string& name, std::vector<NSInteger> rows)
{
    auto picker = std::make_shared<Weak<ShareWithSomebodyController>>();
    auto swap = std::make_shared<HostSwap>();
    // chosen makes the taps happen once per build: the build resets it, and the first ready call
    // that sees rows sets it before tapping.
    auto chosen = std::make_shared<bool>(false);
    return {name, CGSizeMake(320, 480),
            [picker, swap, chosen](const Ref<UIWindow>& window) {
                *swap = HostSwap();
                *chosen = false;
                logIn(false);
                auto share = VideoShareController::create();
                auto friends = ShareWithSomebodyController::create();
                *picker = friends;
                auto navigation = UINavigationController::initWithRootViewController(share);
                navigation->pushViewController_animated(friends, false);
                window->setRootViewController(navigation);
            },
            [picker, swap, chosen, rows] {
                auto friends = picker->lock();
                // Nothing is tapped until section 0 has rows. The listed indices, such as 7 in the
                // two-rows entry, must then exist in that first page.
                if (!friends || friends->tableView()->numberOfRowsInSection(0) == 0) {
                    return false;
                }
                swap->restore();
                if (!*chosen) {
                    *chosen = true;
                    for (NSInteger row : rows) {
                        // Rows are tapped in the listed order, so {0, 2, 7, 4} chooses four
                        // friends in that sequence.
                        friends->tableView()->simulateTapOnRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0));
                    }
                }
                // Ready once no image view in the table still shows the missing-avatar
                // placeholder.
                return imagesLoaded(friends->tableView(), UIImage::imageNamed("missing-avatar.png"));
            }};
}

UIGalleryEntry placePickerEntry()
{
    auto picker = std::make_shared<Weak<ShareLocationController>>();
    return {"place-picker", CGSizeMake(320, 480),
            [picker](const Ref<UIWindow>& window) {
                ::setenv("OMBRI_PLACE_SEARCH_HOST", placeSearch().hostPort().c_str(), 1);
                // Location services are on and authorized, the position is at kLat, kLng, and the
                // reverse geocoder is given one placemark at the same coordinate.
                CLLocationManager::setLocationServicesEnabled(true);
                CLLocationManager::setAuthorizationStatus(kCLAuthorizationStatusAuthorized);
                CLLocationManager::setPosition(CLLocation::initWithLatitude_longitude(kLat, kLng));
                MKReverseGeocoder::setPlacemarks({{.coordinate = {kLat, kLng},
                                                   .locality = "上海市",
                                                   .subLocality = "黄浦区",
                                                   .thoroughfare = "人民大道",
                                                   .subThoroughfare = "200号"}});
                auto share = VideoShareController::create();
                auto places = ShareLocationController::create();
                *picker = places;
                auto navigation = UINavigationController::initWithRootViewController(share);
                navigation->pushViewController_animated(places, false);
                window->setRootViewController(navigation);
            },
            [picker] {
                auto places = picker->lock();
                // Ready once the list has rows and the point annotation exists with a non-empty
                // subtitle.
                return places && places->tableView()->numberOfRowsInSection(0) > 0 && places->pointAnnotation() &&
                       !places->pointAnnotation()->subtitle().empty();
            }};
}

// The topic picker whose first page could not come: the list says why.
UIGalleryEntry topicPickerOfflineEntry()
{
    auto picker = std::make_shared<Weak<TopicViewController>>();
    return {"topic-picker-offline", CGSizeMake(320, 480),
            [picker](const Ref<UIWindow>& window) {
                // The GalleryServiceGone object is handed to UIGallery::keep so it outlives this
                // build.
                UIGallery::keep(std::make_shared<GalleryServiceGone>());
                logIn(false);
                NSUserDefaults::standardUserDefaults()->removeObjectForKey(kLastSelectedTopicKey);
                auto share = VideoShareController::create();
                auto topics = TopicViewController::create();
                topics->setDelegate(share);
                *picker = topics;
                auto navigation = UINavigationController::initWithRootViewController(share);
                navigation->pushViewController_animated(topics, false);
                window->setRootViewController(navigation);
            },
            [picker] {
                auto topics = picker->lock();
                // A missing screen counts as ready; otherwise the entry is ready once the table
                // header holds a ListNotice label.
                return !topics || ListNotice::labelOf(topics->tableView()->tableHeaderView()) != nullptr;
            }};
}

// The place picker whose search could not be reached, once the person has closed the alert: the list
// says why under the map.
UIGalleryEntry placePickerOfflineEntry()
{
    auto picker = std::make_shared<Weak<ShareLocationController>>();
    return {"place-picker-offline", CGSizeMake(320, 480),
            [picker](const Ref<UIWindow>& window) {
                // Same as the topic offline entry, but the GalleryServiceGone is constructed with
                // the name of the place search host variable.
                UIGallery::keep(std::make_shared<GalleryServiceGone>("OMBRI_PLACE_SEARCH_HOST"));
                CLLocationManager::setLocationServicesEnabled(true);
                CLLocationManager::setAuthorizationStatus(kCLAuthorizationStatusAuthorized);
                CLLocationManager::setPosition(CLLocation::initWithLatitude_longitude(kLat, kLng));
                auto share = VideoShareController::create();
                auto places = ShareLocationController::create();
                *picker = places;
                auto navigation = UINavigationController::initWithRootViewController(share);
                navigation->pushViewController_animated(places, false);
                window->setRootViewController(navigation);
            },
            [picker] {
                auto places = picker->lock();
                // Ready waits for the notice under the map, then dismisses any current alert
                // through button 0 and reports ready in that same call.
                if (!places) {
                    return true;
                }
                if (!ListNotice::labelOf(places->tableView()->tableHeaderView())) {
                    return false;
                }
                if (auto alert = UIAlertView::currentAlert()) {
                    alert->dismissWithClickedButtonIndex_animated(0, false);
                }
                return true;
            }};
}

}  // namespace PublishEntries_cpp
}  // namespace

void registerPublishEntries()
{
    using namespace PublishEntries_cpp;
    // Registered in this order: the publish screen empty and filled, the topic picker plain and
    // searching, the friend picker with none, one and four rows tapped, then the place picker and
    // the two offline pickers.
    UIGallery::add(publishScreenEntry("publish-screen-empty", false));
    UIGallery::add(publishScreenEntry("publish-screen-filled", true));
    UIGallery::add(topicPickerEntry("topic-picker", false));
    UIGallery::add(topicPickerEntry("topic-picker-search", true));
    UIGallery::add(friendPickerEntry("friend-picker", {}));
    UIGallery::add(friendPickerEntry("friend-picker-one-chosen", {0}));
    UIGallery::add(friendPickerEntry("friend-picker-two-rows", {0, 2, 7, 4}));
    UIGallery::add(placePickerEntry());
    UIGallery::add(topicPickerOfflineEntry());
    UIGallery::add(placePickerOfflineEntry());
}

}  // namespace gallery
