/*
 * Runs the screen where a captured or imported video gets a title and extras before it is
 * published. registerNib builds the view tree and wires its buttons to the owner's outlets and
 * actions; viewDidLoad then adds the remaining views and the bar buttons. The choices come back
 * from pushed screens: setSelectedTopic stores a topic that viewWillAppear appends to the text,
 * while withSomebody and locationWithCoord_place fill the chips and the map, and the two toggles
 * pick share targets. shareVideo hands each choice to PZFFmpeg under guid_, then leaves by
 * dismissing or popping depending on inRecordingFlow.
 */
#include "capture/VideoShareController.h"
#include "platform/media/AVAsset.h"

#include "api/Categories.h"
#include "api/Edition.h"
#include "api/LoginState.h"
#include "api/LumoWeiboClient.h"
#include "api/QQWeiboClient.h"
#include "bridge/PZFFmpeg.h"
#include "capture/ShareLocationController.h"
#include "capture/ShareWithSomebodyController.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UIWindow.h"

namespace {
namespace VideoShareController_cpp {

// This is compared against the text view's text in textViewShouldBeginEditing; the visible hint
// itself is a separate label.
constexpr char kPlaceHolderText[] = "请输入文字...";
// The tags tell the two action sheets apart in actionSheet_clickedButtonAtIndex, since both sheets
// have this controller as their delegate.
constexpr NSInteger kFriendsSheetTag = 2001;
constexpr NSInteger kPlaceSheetTag = 2002;

std::string& editionOverride()
{
    // The string is allocated once and never destroyed, so it still exists during static
    // destruction.
    static std::string& word = *new std::string;
    return word;
}

std::string editionWord()
{
    // An empty override means there is none, and the built-in kEditionWord is used.
    return editionOverride().empty() ? std::string(kEditionWord) : editionOverride();
}

// Shared look of the two wide choice buttons: a translucent white face and a grey title set
// against the left edge, 14 points in.
Ref<UIButton> roundedButton(UINibBuilder& nib, CGRect frame, const std::string& title)
{
    auto button = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
    button->setFrame(frame);
    button->setBackgroundColor(UIColor::colorWithWhite_alpha(1, 0.85));
    button->setTitle_forState(title, UIControlStateNormal);
    button->setTitleColor_forState(UIColor::colorWithWhite_alpha(0.35, 1), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    button->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    button->setContentEdgeInsets(UIEdgeInsetsMake(0, 14, 0, 0));
    return button;
}

Ref<UIButton> chip(UINibBuilder& nib, CGFloat x)
{
    auto button = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
    // The chips sit in a row at x = 160, 196, 232 and 268 (36 apart, 28 wide), inside the 40-point
    // friends button that starts at y 200. They ignore touches, so a tap on them reaches the
    // button below.
    button->setFrame(CGRectMake(x, 206, 28, 28));
    button->setBackgroundImage_forState(UIImage::imageNamed("at-somebody"), UIControlStateNormal);
    button->setUserInteractionEnabled(false);
    return button;
}

Ref<UIButton> toggle(UINibBuilder& nib, CGFloat x, const char* icon)
{
    auto button = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
    // The toggle's selected state is its on/off state; shareVideo reads isSelected to pick the
    // share targets.
    button->setFrame(CGRectMake(x, 356, 40, 40));
    button->setBackgroundImage_forState(UIImage::imageNamed("share-toggle-off"), UIControlStateNormal);
    button->setBackgroundImage_forState(UIImage::imageNamed("share-toggle-on"), UIControlStateSelected);
    button->setImage_forState(UIImage::imageNamed(icon), UIControlStateNormal);
    button->setAdjustsImageWhenHighlighted(false);
    return button;
}

}  // namespace VideoShareController_cpp
}  // namespace

void VideoShareController::registerNib()
{
    using namespace VideoShareController_cpp;
    // Registration happens at most once; later calls return early.
    if (UINibRegistry::hasNib("VideoShareController")) {
        return;
    }
    UINibRegistry::registerNib("VideoShareController", [](UINibBuilder& nib) {
        auto owner = nib.owner<VideoShareController>();
        // All frames are fixed for a 320-point-wide layout.
        auto root = nib.view<UIView>(CGRectMake(0, 0, 320, 416));
        auto message = nib.view<UITextView>(CGRectMake(80, 16, 160, 140));
        message->setFont(UIFont::systemFontOfSize(15));
        message->setBackgroundColor(UIColor::clearColor());
        auto avatar = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
        avatar->setFrame(CGRectMake(10, 10, 48, 48));
        avatar->setBackgroundImage_forState(UIImage::imageNamed("missing-avatar"), UIControlStateNormal);
        auto thumb = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
        thumb->setFrame(CGRectMake(245, 15, 54, 54));
        thumb->setImage_forState(UIImage::imageNamed("missing-video-thumb"), UIControlStateNormal);
        auto with = roundedButton(nib, CGRectMake(10, 200, 300, 40), "和谁在一起");
        auto location = roundedButton(nib, CGRectMake(10, 250, 300, 36), "我在那里");
        auto locationBottom = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
        // This is the 60-point area under the place button. viewDidLoad lays the map over the same
        // frame, and a tap here also goes to setLocation.
        locationBottom->setFrame(CGRectMake(10, 286, 300, 60));
        auto lumo = toggle(nib, 14, "lumo");
        auto qq = toggle(nib, 62, "qq");
        auto tip = nib.view<UILabel>(CGRectMake(112, 361, 200, 30));
        tip->setText("同步分享到微博");
        tip->setFont(UIFont::systemFontOfSize(13));
        tip->setTextColor(UIColor::colorWithWhite_alpha(0.4, 1));
        tip->setBackgroundColor(UIColor::clearColor());

        // Later subviews are drawn on top. The chips are added after the friends button, so they
        // lie over it.
        for (const Ref<UIView>& view : std::vector<Ref<UIView>>{message, avatar, thumb, with, location, locationBottom,
                                                                 lumo, qq, tip}) {
            root->addSubview(view);
        }
        std::vector<Ref<UIButton>> chips;
        for (int i = 0; i < 4; ++i) {
            chips.push_back(chip(nib, 160 + 36 * i));
            root->addSubview(chips.back());
        }
        // The builder may run without an owner; the tree is then built, but no outlet or action is
        // wired.
        if (owner) {
            owner->setView(root);
            owner->message = message;
            owner->avatarButton = avatar;
            owner->videoThumbButton = thumb;
            owner->withSomebodyButton = with;
            // The chips go to the numbered outlets in x order, left to right.
            owner->withSomebodyButton1 = chips[0];
            owner->withSomebodyButton2 = chips[1];
            owner->withSomebodyButton3 = chips[2];
            owner->withSomebodyButton4 = chips[3];
            owner->locationTopButton = location;
            owner->locationBottomButton = locationBottom;
            owner->shareLumoButton = lumo;
            owner->shareQQButton = qq;
            owner->shareTipLable = tip;
            const auto touchUp = UIControlEventTouchUpInside;
            // Both place areas lead to setLocation, which either pushes the picker or offers
            // removal, depending on whether a place is shown.
            location->addTarget_action_forControlEvents(
                owner, UIControlAction::make("setLocation:", &VideoShareController::setLocation), touchUp);
            locationBottom->addTarget_action_forControlEvents(
                owner, UIControlAction::make("setLocation:", &VideoShareController::setLocation), touchUp);
            with->addTarget_action_forControlEvents(
                owner, UIControlAction::make("setWithSomebody:", &VideoShareController::setWithSomebody), touchUp);
            lumo->addTarget_action_forControlEvents(
                owner, UIControlAction::make("shareLumo:", &VideoShareController::shareLumo), touchUp);
            qq->addTarget_action_forControlEvents(owner, UIControlAction::make("shareQQ:", &VideoShareController::shareQQ),
                                                  touchUp);
        }
        // Only the root is returned as the top-level object; every other view is reachable through
        // it.
        return std::vector<Ref<NSObject>>{root};
    });
}

void VideoShareController::setEditionWordForTesting(const std::string& word)
{
    // This affects every controller, since the override is one static string. An empty word
    // restores the built-in one.
    VideoShareController_cpp::editionOverride() = word;
}

void VideoShareController::initBody()
{
    // The nib is registered before the base initialisation runs.
    registerNib();
    PZViewController::initBody();
}

void VideoShareController::viewDidLoad()
{
    using namespace VideoShareController_cpp;
    PZViewController::viewDidLoad();
    const auto self = std::static_pointer_cast<VideoShareController>(shared_from_this());

    // 1. The account, the title, the background.
    account_ = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    setTitle("分享视频");
    view()->setBackgroundColor(CustomImage::yellowBkg());

    // 2. The speech bubble behind the title.
    const Ref<UIImage> bubble = UIImage::imageNamed("share-message-bg");
    // The caps keep the bubble's left 20 and top 40 points unstretched when it grows to 241 by
    // 181. A missing image leaves an empty image view.
    auto bubbleView = UIImageView::initWithImage(bubble ? bubble->stretchableImageWithLeftCapWidth_topCapHeight(20, 40)
                                                        : nullptr);
    bubbleView->setFrame(CGRectMake(65, 10, 241, 181));
    if (message) {
        // The bubble goes below the text view so the typed text draws over it.
        view()->insertSubview_belowSubview(bubbleView, message);
    } else {
        view()->addSubview(bubbleView);
    }

    // 3. The topic button.
    topicButton = UIButton::buttonWithType(UIButtonTypeCustom);
    topicButton->setImage_forState(UIImage::imageNamed("topic"), UIControlStateNormal);
    topicButton->setFrame(CGRectMake(85, 160, 21, 20));
    topicButton->addTarget_action_forControlEvents(self, UIControlAction::make("atTopic:", &VideoShareController::atTopic),
                                                   UIControlEventTouchUpInside);
    view()->addSubview(topicButton);

    // 4. The avatar.
    SetImageView::setImageWithUrl(avatarButton, account_["icon"]);

    // 5. The thumbnail, large while the finger is down.
    if (guid_.isString()) {
        // The still comes from the video job's localimg field. Without a readable file, the
        // placeholder thumbnail stays.
        const Value still = PZFFmpeg::fetchMovieInfo_WithField(guid_.string(), "localimg");
        if (auto image = still.isString() ? UIImage::imageWithContentsOfFile(still.string()) : nullptr) {
            videoThumbButton->setImage_forState(image, UIControlStateNormal);
        }
    }
    const auto toggleThumb = UIControlAction::make("toggleBigThumb:", &VideoShareController::toggleBigThumb);
    // A press calls toggleBigThumb once and lifting the finger inside calls it again, so the press
    // enlarges the still and the release shrinks it back.
    videoThumbButton->addTarget_action_forControlEvents(self, toggleThumb, UIControlEventTouchDown);
    videoThumbButton->addTarget_action_forControlEvents(self, toggleThumb, UIControlEventTouchUpInside);

    // 6. The hint inside the title.
    placeHolder = UILabel::initWithFrame(CGRectMake(0, 0, 100, 30));
    placeHolder->setText(kPlaceHolderText);
    placeHolder->setTextColor(UIColor::grayColor());
    placeHolder->setBackgroundColor(UIColor::clearColor());
    placeHolder->setFont(UIFont::systemFontOfSize(14));
    // The hint is a subview of the text view, not its text, so it never appears in
    // message->text(). The text view delegate methods hide and show it.
    message->addSubview(placeHolder);
    message->setDelegate(self);

    // 7. Rounded friends and place buttons.
    for (const Ref<UIButton>& button : {withSomebodyButton, locationTopButton}) {
        button->layer()->setCornerRadius(10);
        button->layer()->setBorderWidth(1);
        button->layer()->setBorderColor(CGColor::createRGB(0.84, 0.84, 0.8, 1));
    }

    // 8. The map of the chosen place.
    mapView = MKMapView::initWithFrame(locationBottomButton->frame());
    mapView->setHidden(true);
    view()->addSubview(mapView);

    // 9. Round chips.
    for (const Ref<UIButton>& chip : {withSomebodyButton1, withSomebodyButton2, withSomebodyButton3, withSomebodyButton4}) {
        chip->layer()->setMasksToBounds(true);
        chip->layer()->setCornerRadius(12);
    }

    // 10. The bar: "分享" on the right, "  返回" on the left.
    if (auto navigation = navigationController()) {
        navigation->setNavigationBarHidden(false);
    }
    // Builds a custom 52 by 31 button aimed at self and wraps it as a bar item.
    auto barButton = [&](const char* background, const char* title, UIControlAction action) {
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        button->setBackgroundImage_forState(UIImage::imageNamed(background), UIControlStateNormal);
        button->setTitle_forState(title, UIControlStateNormal);
        button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(13));
        button->setFrame(CGRectMake(0, 0, 52, 31));
        button->addTarget_action_forControlEvents(self, std::move(action), UIControlEventTouchUpInside);
        return UIBarButtonItem::initWithCustomView(button);
    };
    navigationItem()->setRightBarButtonItem(
        barButton("done-button-bg", "分享", UIControlAction::make("shareVideo:", &VideoShareController::shareVideo)));
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::backItemWithTarget_action(
        self, UISelector::make("backRootView:", &VideoShareController::backRootView)));

    // 11. The avatar's rounded corners.
    avatarButton->layer()->setMasksToBounds(true);
    avatarButton->layer()->setCornerRadius(5);

    // 12. The edition's switches.
    const Value config = controllerConfig();
    // Each of these views is hidden when the edition's config marks it hidden.
    shareQQButton->setHidden(config["shareQQButton"]["hidden"].boolValue());
    shareLumoButton->setHidden(config["shareLumoButton"]["hidden"].boolValue());
    shareTipLable->setHidden(config["shareTipLable"]["hidden"].boolValue());
}

void VideoShareController::viewDidUnload()
{
    PZViewController::viewDidUnload();
    // All outlets are dropped with the view, and the chosen companions are dropped with them.
    avatarButton.reset();
    message.reset();
    placeHolder.reset();
    videoThumbButton.reset();
    withSomebodyButton.reset();
    withSomebodyButton1.reset();
    withSomebodyButton2.reset();
    withSomebodyButton3.reset();
    withSomebodyButton4.reset();
    locationTopButton.reset();
    locationBottomButton.reset();
    mapView.reset();
    shareLumoButton.reset();
    shareQQButton.reset();
    shareTipLable.reset();
    topicButton.reset();
    withList_ = Value();
}

void VideoShareController::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    // Each appearance resets both toggles to whether that account is bound.
    shareLumoButton->setSelected(LumoWeiboClient::isBind());
    shareQQButton->setSelected(QQWeiboClient::isBind());
    const std::string topic = topic_.stringValue();
    if (!topic.empty()) {
        // The topic follows the typed text directly, nothing between ("傍晚#西湖#"): what is shown is
        // the title the service receives.
        message->setText(stringWithFormat("%@%@", message->text(), topic));
        placeHolder->setHidden(true);
    }
}

void VideoShareController::viewWillDisappear(bool animated)
{
    PZViewController::viewWillDisappear(animated);
    // Clearing topic_ here means a topic is appended only on the appearance right after the picker
    // set it. Pushing the picker clears topic_, setSelectedTopic sets it, and returning appends it
    // once.
    topic_ = Value();
}

void VideoShareController::touchesBegan_withEvent(const UITouchSet& touches, const Ref<UIEvent>& event)
{
    view()->endEditing(true);
}

void VideoShareController::setSelectedTopic(const std::string& topic)
{
    // The picker calls this while the screen is hidden; the text itself changes only in
    // viewWillAppear.
    topic_ = Value(topic);
}

void VideoShareController::withSomebody(const Value& list)
{
    withList_ = list;
    const Ref<UIButton> chips[] = {withSomebodyButton1, withSomebodyButton2, withSomebodyButton3, withSomebodyButton4};
    // At most four chips get avatars, but every entry stays in withList_ and all of them are sent
    // by shareVideo. For example, six friends fill four chips and send six suids.
    for (NSUInteger i = 0; i < 4 && i < list.count(); ++i) {
        SetImageView::setImageWithUrl(chips[i], list[i]["icon"]);
    }
}

void VideoShareController::locationWithCoord_place(CLLocationCoordinate2D coordinate, const std::string& place)
{
    mapView->setHidden(false);
    // The region spans 0.05 degrees each way around the chosen point.
    mapView->setRegion_animated(MKCoordinateRegionMake(coordinate, MKCoordinateSpanMake(0.05, 0.05)), true);
    // setLocation removes earlier pins before a new place is picked.
    auto pin = MKPointAnnotation::create();
    pin->setCoordinate(coordinate);
    mapView->addAnnotation(pin);
    // shareVideo sends this coordinate only while the map is shown.
    locationCoordinate2D_ = coordinate;
    mapView->setZoomEnabled(false);
    mapView->setScrollEnabled(false);
    mapView->setMapType(MKMapTypeStandard);
    locationTopButton->setTitle_forState(place, UIControlStateNormal);
}

void VideoShareController::shareVideo()
{
    using namespace VideoShareController_cpp;
    const std::string text = message->text();
    // The hint is a separate label, so an empty text here means nothing was typed.
    if (text.empty()) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "标题不能为空", nullptr,
                                                                                        "确定")
            ->show();
        return;
    }
    // A video whose import failed has no job: nothing can be published, and leaving as if it had been
    // would tell the user it was sent.
    if (!guid_.isString() || guid_.string().empty()) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "视频导入失败，无法分享",
                                                                                        nullptr, "确定")
            ->show();
        return;
    }
    const std::string guid = guid_.string();
    // The title is set before the upload starts, and the extras follow; all calls are keyed by the
    // same guid.
    PZFFmpeg::modify_withTitleOnline(guid, text);
    PZFFmpeg::startUpload_withLimits(guid, "all");
    // A coordinate with either part equal to 0 counts as no coordinate. A place removed through
    // the sheet hides the map, so its old coordinate is not sent.
    if (locationCoordinate2D_.latitude != 0 && locationCoordinate2D_.longitude != 0 && !mapView->isHidden()) {
        PZFFmpeg::addLocation_longi_toGuid_locationText(locationCoordinate2D_.latitude, locationCoordinate2D_.longitude,
                                                        guid, locationTopButton->titleForState(UIControlStateNormal));
    }
    if (withList_.count() > 0) {
        std::string suids;
        for (const Value& person : withList_.arrayItems()) {
            // The suids are joined with commas; for example, a, b and c give "a,b,c".
            suids += (suids.empty() ? "" : ",") + person["suid"].stringValue();
        }
        PZFFmpeg::withSomebody_withSuid(guid, suids);
    }
    std::string targets;
    if (shareQQButton->isSelected()) {
        targets = "2";
    }
    if (shareLumoButton->isSelected()) {
        // Target codes are "2" for the QQWeiboClient toggle, and for the LumoWeiboClient toggle
        // "3" in the lumo edition and "1" otherwise. With both toggles on in the lumo edition,
        // targets is "2,3".
        targets += std::string(targets.empty() ? "" : ",") + (editionWord() == "lumo" ? "3" : "1");
    }
    if (!targets.empty()) {
        PZFFmpeg::shareWeibo_withMessage_(guid, text, targets);
    }

    const Ref<UINavigationController> navigation = navigationController();
    if (!navigation) {
        return;
    }
    // The recording flow was presented over the screen it started from: it leaves whole.
    if (inRecordingFlow()) {
        // Dismissing the presented flow removes all of its screens at once.
        dismissModalViewControllerAnimated(true);
    } else {
        navigation->popViewControllerAnimated(true);
    }
}

void VideoShareController::backRootView()
{
    const Ref<UINavigationController> navigation = navigationController();
    if (!navigation) {
        return;
    }
    // Back to the recording screen in the recording flow; after an import, back to the screen that
    // pushed this one (a topic page pushed on the square stays where the person left it).
    if (inRecordingFlow()) {
        navigation->popToRootViewControllerAnimated(true);
    } else {
        navigation->popViewControllerAnimated(true);
    }
}

bool VideoShareController::inRecordingFlow() const
{
    const Ref<UINavigationController> navigation = navigationController();
    if (!navigation) {
        return false;
    }
    const auto& stack = navigation->viewControllers();
    // The flow is recognised by the class name of the navigation stack's root. An empty stack or a
    // missing navigation controller counts as not being in the flow.
    return !stack.empty() && stack.front()->className() == "PZVideoCaptureController";
}

void VideoShareController::atTopic()
{
    auto picker = TopicViewController::create();
    // The picker holds this controller weakly and calls it back only if it is a
    // TopicViewControllerDelegate.
    picker->setDelegate(shared_from_this());
    if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(picker, true);
    }
}

void VideoShareController::toggleBigThumb()
{
    // The enlarged frame starts at x 0 and the small one at x 245, so the origin tells which state
    // the button is in.
    if (videoThumbButton->frame().origin.x == 0) {
        videoThumbButton->setFrame(CGRectMake(245, 15, 54, 54));
        view()->addSubview(videoThumbButton);
    } else {
        // The button moves to the key window so it covers the whole 320 by 480 screen; shrinking
        // adds it back to this view.
        videoThumbButton->setFrame(CGRectMake(0, 0, 320, 480));
        if (auto window = UIApplication::sharedApplication()->keyWindow()) {
            window->addSubview(videoThumbButton);
        }
    }
    // The keyboard is put away in both cases.
    message->resignFirstResponder();
}

void VideoShareController::setLocation()
{
    // Old pins are removed at every tap, before either branch runs.
    mapView->removeAnnotations(mapView->annotations());
    const Ref<UINavigationController> navigation = navigationController();
    // A hidden map means no place has been chosen yet, so the picker is pushed; its answer comes
    // back through locationWithCoord_place.
    if (mapView->isHidden()) {
        if (navigation) {
            navigation->pushViewController_animated(ShareLocationController::create(), true);
        }
        return;
    }
    auto sheet = UIActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        "", std::static_pointer_cast<VideoShareController>(shared_from_this()), "取消", "移除位置", {"重新定位"});
    sheet->setTag(VideoShareController_cpp::kPlaceSheetTag);
    // The sheet is shown in the navigation controller's view when there is one.
    sheet->showInView(navigation ? navigation->view() : view());
}

void VideoShareController::setWithSomebody()
{
    const Ref<UINavigationController> navigation = navigationController();
    // With no one chosen, the friends picker is pushed; its choice comes back through
    // withSomebody.
    if (withList_.count() == 0) {
        if (navigation) {
            navigation->pushViewController_animated(ShareWithSomebodyController::create(), true);
        }
        return;
    }
    auto sheet = UIActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        "", std::static_pointer_cast<VideoShareController>(shared_from_this()), "取消", "移出选择", {"重新选择"});
    sheet->setTag(VideoShareController_cpp::kFriendsSheetTag);
    sheet->showInView(navigation ? navigation->view() : view());
}

void VideoShareController::actionSheet_clickedButtonAtIndex(const Ref<UIActionSheet>& actionSheet,
                                                            NSInteger buttonIndex)
{
    using namespace VideoShareController_cpp;
    // UIActionSheet numbers the destructive button 0 and the other buttons from 1, with cancel
    // after them. Here 0 and 1 both clear the choice, and cancel changes nothing.
    if (buttonIndex != 0 && buttonIndex != 1) {
        return;
    }
    if (actionSheet->tag() == kFriendsSheetTag) {
        withList_ = Value();
        for (const Ref<UIButton>& chip :
             {withSomebodyButton1, withSomebodyButton2, withSomebodyButton3, withSomebodyButton4}) {
            // Every chip goes back to the placeholder background it was built with.
            chip->setBackgroundImage_forState(UIImage::imageNamed("at-somebody"), UIControlStateNormal);
        }
    } else if (actionSheet->tag() == kPlaceSheetTag) {
        // The title itself, not only its label, so that the next layout does not bring the old place back.
        mapView->setHidden(true);
        locationTopButton->setTitle_forState("我在那里", UIControlStateNormal);
    }
}

void VideoShareController::shareLumo()
{
    // A selected toggle always turns off. An unselected one turns on only when the account is
    // bound; otherwise the client screen is pushed and the toggle stays off.
    if (shareLumoButton->isSelected() || LumoWeiboClient::isBind()) {
        shareLumoButton->setSelected(!shareLumoButton->isSelected());
    } else if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(LumoWeiboClient::create(), true);
    }
    NSLog("lumo selected %d", int(shareLumoButton->isSelected()));
}

void VideoShareController::shareQQ()
{
    if (shareQQButton->isSelected() || QQWeiboClient::isBind()) {
        shareQQButton->setSelected(!shareQQButton->isSelected());
    } else if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(QQWeiboClient::create(), true);
    }
    NSLog("qq selected %d", int(shareQQButton->isSelected()));
}

bool VideoShareController::textViewShouldBeginEditing(const Ref<UITextView>& textView)
{
    // The text is cleared only when it holds the hint wording itself; otherwise editing starts on
    // the text as it is.
    if (textView->text() == VideoShareController_cpp::kPlaceHolderText) {
        textView->setText("");
    }
    return true;
}

void VideoShareController::textViewDidBeginEditing(const Ref<UITextView>& textView)
{
    placeHolder->setHidden(true);
}

void VideoShareController::textViewDidEndEditing(const Ref<UITextView>& textView)
{
    // The hint comes back only when editing ends with nothing typed.
    if (textView->text().empty()) {
        placeHolder->setHidden(false);
    }
}

bool VideoShareController::isImportableMovie(const std::string& path)
{
    // An empty path is refused without opening an asset. Otherwise the file must be readable and
    // carry a video track.
    if (path.empty()) {
        return false;
    }
    const auto asset = AVURLAsset::URLAssetWithURL_options(NSURL::fileURLWithPath(path));
    return asset && asset->isReadable() && asset->hasVideoTrack();
}
