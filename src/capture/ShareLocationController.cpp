/*
 * Runs the place picker: the view comes from a registered interface builder, and the first
 * location fix centres the map, starts reverse geocoding for the device's own pin and sends one
 * asynchronous place search around that fix. The search reply fills placeList_, which feeds both
 * the map pins and the table rows. A reply without places, or a failed request, is shown through
 * showFailure as the table's header, and a tap on it repeats the search around the stored fix. A
 * chosen row or the here button goes through handBack, which passes the choice to the nearest
 * VideoShareController on the navigation stack and pops this screen.
 */
#include "capture/ShareLocationController.h"

#include <cstdlib>

#include "api/FailureText.h"
#include "api/ServiceReply.h"
#include "capture/VideoShareController.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/foundation/Configuration.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UITableViewCell.h"
#include "widgets/ListNotice.h"

namespace {
namespace ShareLocationController_cpp {

// The pin's coordinate as the service's reply gives it, read at single precision as the list and the
// publish screen have always shown it.
CLLocationCoordinate2D placeCoordinate(const Value& place)
{
    const Value location = place["geometry"]["location"];
    // The float is widened back to double, so a latitude such as 31.2304567 is handed on at float
    // precision (about seven significant digits), not at the reply's full precision.
    return {double(location["lat"].floatValue()), double(location["lng"].floatValue())};
}

// kCannotSearch is also the prefix of every failure sentence built here and in requestFailed.
constexpr char kCannotSearch[] = "无法取得附近的地点：";
constexpr char kNothingNear[] = "附近没有找到地点。";

// Why a reply whose status is not "OK" brings no place: nothing near is no failure; otherwise the
// search's own message when it gives one, else its status in words.
std::string whyNoPlaces(const Value& reply)
{
    const std::string status = reply["status"].stringValue();
    // ZERO_RESULTS is checked before error_message, so an empty area always reads as kNothingNear
    // even when the reply also carries a message.
    if (status == "ZERO_RESULTS") {
        return kNothingNear;
    }
    const std::string message = reply["error_message"].stringValue();
    // A service message wins over the known status words: status REQUEST_DENIED with the message
    // "bad key" gives kCannotSearch followed by "bad key".
    if (!message.empty()) {
        // The plain + works here because message is a std::string; the later branches wrap the
        // char array in std::string, since two literals cannot be added.
        return kCannotSearch + message;
    }
    if (status == "REQUEST_DENIED") {
        return std::string(kCannotSearch) + "地点搜索拒绝了这个请求。";
    }
    if (status == "OVER_QUERY_LIMIT") {
        return std::string(kCannotSearch) + "地点搜索太忙了，请稍后再试。";
    }
    if (status == "INVALID_REQUEST") {
        return std::string(kCannotSearch) + "地点搜索没能读懂这个请求。";
    }
    // Any other status ends here, including an empty one from a reply that has no status.
    return std::string(kCannotSearch) + "地点搜索暂时用不了，请稍后再试。";
}

}  // namespace ShareLocationController_cpp
}  // namespace

namespace PlaceSearch {

std::string baseURL()
{
    // Built on each call rather than cached, so the host is looked up again at every search.
    return "https://" + Configuration::placeSearchHost();
}

std::string apiKey()
{
    return Configuration::placeSearchKey();
}

}  // namespace PlaceSearch

void ShareLocationController::registerNib()
{
    // Registration is keyed by name and done at most once; the builder lays out a 320×416 white
    // root, a 320×216 map at its top, and the here button at the map's upper right.
    if (UINibRegistry::hasNib("ShareLocationController")) {
        return;
    }
    UINibRegistry::registerNib("ShareLocationController", [](UINibBuilder& nib) {
        auto owner = nib.owner<ShareLocationController>();
        auto root = nib.view<UIView>(CGRectMake(0, 0, 320, 416));
        root->setBackgroundColor(UIColor::whiteColor());
        auto map = nib.view<MKMapView>(CGRectMake(0, 0, 320, 216));
        root->addSubview(map);
        auto here = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
        here->setFrame(CGRectMake(236, 8, 76, 28));
        here->setBackgroundImage_forState(
            UIImage::imageNamed("done-button-bg") ? UIImage::imageNamed("done-button-bg")->stretchableImageWithLeftCapWidth_topCapHeight(10, 0)
                                                  : nullptr,
            UIControlStateNormal);
        here->setTitle_forState("就在这里", UIControlStateNormal);
        here->titleLabel()->setFont(UIFont::boldSystemFontOfSize(13));
        root->addSubview(here);
        // Without an owner, the views are built but are not wired to the outlets or to the action.
        if (owner) {
            owner->setView(root);
            owner->setMapView(map);
            owner->setAcceptButton(here);
            here->addTarget_action_forControlEvents(
                owner, UIControlAction::make("acceptLocation:", &ShareLocationController::acceptLocation),
                UIControlEventTouchUpInside);
        }
        return std::vector<Ref<NSObject>>{root};
    });
}

void ShareLocationController::initBody()
{
    // Registering comes before the base initBody, so the interface file exists under this name by
    // the time the view loads.
    registerNib();
    PZViewController::initBody();
}

ShareLocationController::~ShareLocationController()
{
    // Each pending source of callbacks is stopped so none reaches this object once it is gone: the
    // request loses its delegates, location updates stop and the geocoder is cancelled.
    if (placeRequest_) {
        placeRequest_->clearDelegatesAndCancel();
    }
    if (locationManager_) {
        locationManager_->stopUpdatingLocation();
    }
    if (geocoder_) {
        geocoder_->cancel();
    }
}

void ShareLocationController::viewDidLoad()
{
    PZViewController::viewDidLoad();
    const auto self = std::static_pointer_cast<ShareLocationController>(shared_from_this());
    // Named as the publish screen's button that opens it.
    setTitle("我在那里");
    // The manager is created even when location services are off; it then gets no delegate and
    // never starts, so no fix comes, located_ stays false and searchAgain does nothing.
    locationManager_ = CLLocationManager::create();
    if (CLLocationManager::locationServicesEnabled()) {
        locationManager_->setDelegate(self);
        locationManager_->setDistanceFilter(kCLDistanceFilterNone);
        locationManager_->setDesiredAccuracy(kCLLocationAccuracyBest);
        locationManager_->startUpdatingLocation();
    }
    // The table starts 40 points above the map's bottom and overlaps it: with the 216-point map
    // from the interface file it sits at y 176 with height 240. Without a map outlet it starts at
    // y -40.
    const CGFloat mapHeight = mapView_ ? mapView_->frame().size.height : 0;
    tableView_ = UITableView::initWithFrame_style(CGRectMake(0, mapHeight - 40, 320, 240), UITableViewStylePlain);
    tableView_->setDelegate(self);
    tableView_->setDataSource(self);
    view()->addSubview(tableView_);
}

void ShareLocationController::locationManager_didUpdateToLocation_fromLocation(const Ref<CLLocationManager>& manager,
                                                                               const Ref<CLLocation>& newLocation,
                                                                               const Ref<CLLocation>& oldLocation)
{
    // Updates stop at the first callback whatever it brings, so a nil location ends tracking
    // without any search.
    manager->stopUpdatingLocation();
    // One fix is used: a later one already on its way changes nothing.
    if (located_ || !newLocation) {
        return;
    }
    located_ = true;
    const CLLocationCoordinate2D here = newLocation->coordinate();
    if (mapView_) {
        // A span of 0.01 degrees is about a kilometre of latitude, close to the 1000-metre search
        // radius.
        mapView_->setRegion_animated(MKCoordinateRegionMake(here, MKCoordinateSpanMake(0.01, 0.01)), true);
        mapView_->setMapType(MKMapTypeStandard);
        mapView_->setShowsUserLocation(true);
    }

    // The device's own position, offered through the button once its address is known.
    pointAnnotation_ = MKPointAnnotation::create();
    pointAnnotation_->setCoordinate(here);
    pointAnnotation_->setTitle("我的位置");
    // The reverse geocoder fills the pin's subtitle; until it does, acceptLocation refuses to hand
    // over the position.
    geocoder_ = MKReverseGeocoder::initWithCoordinate(here);
    geocoder_->setDelegate(std::static_pointer_cast<ShareLocationController>(shared_from_this()));
    geocoder_->start();
    // here_ keeps the fix so that searchAgain can repeat the same search.
    here_ = here;
    searchNear(here);
}

void ShareLocationController::searchNear(CLLocationCoordinate2D here)
{
    // %f writes six decimals for each coordinate, for example 31.230400,121.473700.
    const std::string url = PlaceSearch::baseURL() + PlaceSearch::kSearchPath +
                            stringWithFormat("?location=%f,%f&radius=1000&sensor=false&key=%@&language=zh_cn",
                                             here.latitude, here.longitude, PlaceSearch::apiKey());
    // A search still running is cancelled with its delegates cleared, so only the newest request
    // reports back.
    if (placeRequest_) {
        placeRequest_->clearDelegatesAndCancel();
    }
    placeRequest_ = HTTPRequest::requestWithURL(NSURL::URLWithString(url));
    placeRequest_->setDelegate(std::static_pointer_cast<ShareLocationController>(shared_from_this()));
    // The search's answer is a short list read on the main thread: bounded and decoded before it arrives.
    ServiceReply::prepare(placeRequest_);
    placeRequest_->startAsynchronous();
}

void ShareLocationController::locationManager_didFailWithError(const Ref<CLLocationManager>& manager,
                                                               const Ref<NSError>& error)
{
    // A failed fix is only logged: no search is made, and the list stays empty with no notice.
    NSLog("%@", error ? error->localizedDescription() : std::string());
}

void ShareLocationController::reverseGeocoder_didFindPlacemark(const Ref<MKReverseGeocoder>& geocoder,
                                                               const Ref<MKPlacemark>& placemark)
{
    if (locationManager_) {
        // Updates are stopped here too, although the first fix has normally stopped them already.
        locationManager_->stopUpdatingLocation();
    }
    // The device's pin is added to the map only once an address is found. Without a placemark that
    // pin never shows, and acceptLocation stays inert.
    if (pointAnnotation_ && placemark) {
        // The four address parts are joined with no separator, so locality, district, street and
        // number run together as one line.
        pointAnnotation_->setSubtitle(stringWithFormat("%@%@%@%@", placemark->locality(), placemark->subLocality(),
                                                       placemark->thoroughfare(), placemark->subThoroughfare()));
        if (mapView_) {
            mapView_->addAnnotation(pointAnnotation_);
        }
    }
}

namespace {
namespace ShareLocationController_cpp {

void tellSearchFailed(const std::string& why)
{
    // The alert has no delegate; its one button only closes it.
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "提示", "无法取得附近的地点：" + why, nullptr, "确定")
        ->show();
}

}  // namespace ShareLocationController_cpp
}  // namespace

void ShareLocationController::requestFailed(const Ref<HTTPRequest>& request)
{
    // Replies from a request this screen no longer holds are ignored.
    if (request != placeRequest_) {
        return;
    }
    // The same reason is shown twice: in the alert, which adds the prefix itself, and in the list
    // header, where it stays after the alert is closed.
    const std::string why = FailureText::forError(request->error());
    ShareLocationController_cpp::tellSearchFailed(why);
    showFailure(ShareLocationController_cpp::kCannotSearch + why);
}

void ShareLocationController::requestFinished(const Ref<HTTPRequest>& request)
{
    using namespace ShareLocationController_cpp;
    // ServiceReply::prepare set this request up in searchNear, so of() yields the decoded body;
    // anything that is not a dictionary is treated as unreadable.
    const Value reply = ServiceReply::of(request);
    if (!reply.isDictionary()) {
        // Not the search's reply at all (no JSON, no text): said, as a failure is.
        tellSearchFailed(FailureText::unreadableReply());
        showFailure(kCannotSearch + FailureText::unreadableReply());
        return;
    }
    // On a status other than OK, the previous placeList_ and pins are kept; only the notice
    // changes.
    if (!reply["status"].isEqualToString("OK")) {
        showFailure(whyNoPlaces(reply));
        return;
    }
    // The list is replaced, not appended, so the table shows only this search's places. Entries
    // that are not dictionaries are dropped so that every row and pin can index into a place.
    placeList_ = Value::array();
    if (reply["results"].isArray()) {
        for (const Value& place : reply["results"].arrayItems()) {
            if (place.isDictionary()) {
                placeList_.addObject(place);
            }
        }
    }
    for (const Value& place : placeList_.arrayItems()) {
        auto pin = MKPointAnnotation::create();
        pin->setCoordinate(ShareLocationController_cpp::placeCoordinate(place));
        pin->setTitle(place["name"].stringValue());
        if (mapView_) {
            mapView_->addAnnotation(pin);
        }
    }
    tableView_->reloadData();
    // An OK reply with no usable entry counts as nothing near; otherwise the empty sentence takes
    // any earlier notice away.
    showFailure(placeList_.count() == 0 ? kNothingNear : "");
}

void ShareLocationController::showFailure(const std::string& why)
{
    // searchFailure_ is set even when the reason is empty, so it always reflects the latest
    // outcome.
    searchFailure_ = why;
    if (why.empty()) {
        // The header is cleared only when this screen put a notice there.
        if (failureNotice_) {
            failureNotice_ = nullptr;
            tableView_->setTableHeaderView(nullptr);
        }
        return;
    }
    // Each failure builds a new notice that replaces the old one; its width follows the table's
    // current width.
    failureNotice_ = ListNotice::viewWithText_target_action(
        why, shared_from_this(), UIControlAction::make("searchAgain", &ShareLocationController::searchAgain),
        tableView_->bounds().size.width);
    tableView_->setTableHeaderView(failureNotice_);
}

void ShareLocationController::searchAgain()
{
    // Before the first fix there is no position to search around, so the tap is ignored.
    if (!located_) {
        return;
    }
    // The notice shows that it is reloading until the next answer replaces or removes it through
    // showFailure.
    ListNotice::showReloading(failureNotice_);
    searchNear(here_);
}

NSInteger ShareLocationController::tableView_numberOfRowsInSection(const Ref<UITableView>& tableView,
                                                                   NSInteger section)
{
    return NSInteger(placeList_.count());
}

Ref<UITableViewCell> ShareLocationController::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                              const Ref<NSIndexPath>& indexPath)
{
    static const std::string identifier = "PlaceCell";
    Ref<UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleSubtitle, identifier);
    }
    // The row indexes placeList_ directly; rows and entries stay in step because reloadData
    // follows each replacement of the list.
    const Value place = placeList_[indexPath->row()];
    cell->textLabel()->setText(place["name"].stringValue());
    cell->detailTextLabel()->setText(place["vicinity"].stringValue());
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    return cell;
}

void ShareLocationController::tableView_didSelectRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                const Ref<NSIndexPath>& indexPath)
{
    const Value place = placeList_[indexPath->row()];
    // The place's name, not its vicinity, is what is handed back.
    handBack(ShareLocationController_cpp::placeCoordinate(place), place["name"].stringValue());
}

void ShareLocationController::acceptLocation()
{
    // Nothing to hand over before the position and its address are known.
    if (!pointAnnotation_ || pointAnnotation_->subtitle().empty()) {
        return;
    }
    // The address found by the geocoder is handed over as the place name.
    handBack(pointAnnotation_->coordinate(), pointAnnotation_->subtitle());
}

void ShareLocationController::handBack(CLLocationCoordinate2D coordinate, const std::string& name)
{
    const Ref<UINavigationController> navigation = navigationController();
    // Outside a navigation controller, nothing is handed back and the screen stays.
    if (!navigation) {
        return;
    }
    const auto& stack = navigation->viewControllers();
    // The stack is searched from the top, so the nearest publish screen gets the place. The screen
    // is popped even when no publish screen is found.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (auto share = std::dynamic_pointer_cast<VideoShareController>(*it)) {
            share->locationWithCoord_place(coordinate, name);
            break;
        }
    }
    navigation->popViewControllerAnimated(true);
}
