/*
 * Builds and runs the 广场 page: a scroll view holding three framed sections (people, topics,
 * videos), each with a header tile that opens the full list and a grid of picture tiles.
 * viewDidLoad starts one square-data request, and its reply fills the peoples_, topics_ and
 * channels_ lists that reloadData puts onto the tiles. Each tile's tag, minus its section's tag
 * base, indexes its list, so a tap opens that item's page. A radial menu floating over the page
 * offers recording, live capture or finding friends, and importing a movie from the album, and
 * every choice needs a login first.
 */
#include "social/SquareVC.h"

#include <algorithm>

#include <algorithm>

#include "api/Categories.h"
#include "api/Edition.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "bridge/PZFFmpeg.h"
#include "capture/PZVideoCaptureController.h"
#include "capture/VideoShareController.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImagePickerController.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScreen.h"
#include "shell/FeedVC.h"
#include "shell/RootViewController.h"
#include "shell/VideoMainPage.h"
#include "social/FindFriendVC.h"
#include "social/IdolTVC.h"
#include "social/StreamPlayerVC.h"
#include "social/TopicFollowedVC.h"

namespace {
namespace SquareVC_cpp {

// 20 people tiles and 5 tiles in each of the topic and video sections; the tag bases lie 100 apart
// so itemIndex can subtract them, and kCaptionTag (400) stays clear of every tile tag, so
// viewWithTag on a topic tile finds only its caption.
constexpr size_t kPeopleTiles = 20;
constexpr size_t kBigTiles = 5;
constexpr NSInteger kPeopleTagBase = 100;
constexpr NSInteger kTopicTagBase = 200;
constexpr NSInteger kChannelTagBase = 300;
constexpr NSInteger kCaptionTag = 400;

// Reads "canlive" from the account record stored in user defaults under kAcountInfoKey; the menu's
// middle item and its action both depend on it.
bool accountCanLive()
{
    return NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey)["canlive"].boolValue();
}

// The big tiles: two beside the header tile, then rows of three under it.
CGPoint bigTileOrigin(size_t index)
{
    // The header tile fills column 0 of row 0, so indexes 0 and 1 take columns 1 and 2 there; from
    // index 2 on, rows of three start at row 1. For example, index 0 lands at (103, 8), index 2 at
    // (5, 106) and index 4 at (201, 106), which ends at 199 inside the 205-point-high section.
    const size_t row = index < 2 ? 0 : (index - 2) / 3 + 1;
    const size_t column = index < 2 ? index + 1 : (index - 2) % 3;
    return CGPointMake(CGFloat(column) * 98 + 5, CGFloat(row) * 98 + 8);
}

// The people tiles: two rows of four beside the header tile, then rows of six under it.
CGPoint peopleTileOrigin(size_t index)
{
    // The 93-point header covers two 49-point columns of the first two rows, so indexes 0–7 start
    // at column 2; index 7 lands at (250, 57), index 8 at (5, 106) and index 19 at (250, 155),
    // whose 44-point tile ends at 199.
    const size_t row = index < 8 ? index / 4 : (index - 8) / 6 + 2;
    const size_t column = index < 8 ? index % 4 + 2 : (index - 8) % 6;
    return CGPointMake(CGFloat(column) * 49 + 5, CGFloat(row) * 49 + 8);
}

// A tile's picture keeps its shape: it covers the square tile from its middle, cut at the tile's edges
// (the service's pictures are landscape and upright frames; stretched to the square, a round sun
// became a tall oval).
class SquareTile : public UIButton {
public:
    // Aspect-fill: the larger of the two scale factors makes the picture cover both sides. For
    // example, a 200×100 picture in a 44×44 tile scales by 0.44 to 88×44 and sits at x −22, so the
    // clipped tile shows its middle.
    CGRect backgroundRectForBounds(CGRect bounds) override
    {
        const Ref<UIImage> picture = currentBackgroundImage();
        // Without a picture, or with a zero-sized one, the plain bounds are used, which also
        // avoids dividing by a zero width or height.
        if (!picture || picture->size().width <= 0 || picture->size().height <= 0) {
            return bounds;
        }
        const CGSize size = picture->size();
        const CGFloat scale = std::max(bounds.size.width / size.width, bounds.size.height / size.height);
        const CGSize shown = CGSizeMake(size.width * scale, size.height * scale);
        return CGRectMake(bounds.origin.x + (bounds.size.width - shown.width) / 2,
                          bounds.origin.y + (bounds.size.height - shown.height) / 2, shown.width, shown.height);
    }
};

Ref<UIButton> tile(CGRect frame, NSInteger tag)
{
    auto button = UIButton::makeWithFrame<SquareTile>(frame);
    // Needed because SquareTile's background rect reaches past the tile's edges.
    button->setClipsToBounds(true);
    button->setTag(tag);
    button->layer()->setBorderColor(UIColor::colorWithWhite_alpha(0.667, 1)->CGColor());
    button->layer()->setBorderWidth(1);
    return button;
}

// The index of the tapped tile in its list, or -1 when the tile has no item.
long itemIndex(const Ref<UIButton>& sender, NSInteger tagBase, const Value& list)
{
    // Gives -1 both for a null sender and for a tile beyond the current list's count (fewer items
    // than tiles), so tapping an empty tile does nothing.
    if (!sender) {
        return -1;
    }
    const NSInteger index = sender->tag() - tagBase;
    return index >= 0 && size_t(index) < list.count() ? long(index) : -1;
}

Ref<UIImage> image(const std::string& name) { return UIImage::imageNamed(name); }

}  // namespace SquareVC_cpp
}  // namespace

Ref<SquareVC> SquareVC::create() { return make<SquareVC>(); }

SquareVC::~SquareVC()
{
    // Clears the delegate before cancelling so an outstanding square-data request calls nothing
    // back once the controller is gone.
    if (getDataRequest_) {
        getDataRequest_->clearDelegatesAndCancel();
    }
}

Ref<UIView> SquareVC::makeSection(CGFloat y, Ref<UIView>& inner)
{
    // A 310×215 section framed by a stretchable image with 5-point caps; the 300×205 inner view,
    // returned through inner, is inset 5 points on each side and holds the tiles. scrollView_ must
    // already exist.
    auto section = UIView::initWithFrame(CGRectMake(5, y, 310, 215));
    const Ref<UIImage> picture = UIImage::imageNamed("activity-photo-frame.png");  // missing in a damaged install
    // When the frame picture cannot be loaded, the image view gets no image and the section keeps
    // its layout.
    auto frame = UIImageView::initWithImage(picture ? picture->stretchableImageWithLeftCapWidth_topCapHeight(5, 5) : nullptr);
    frame->setFrame(section->bounds());
    section->addSubview(frame);
    inner = UIView::initWithFrame(CGRectMake(5, 5, 300, 205));
    inner->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.894, 0.894, 0.894, 1));
    section->addSubview(inner);
    scrollView_->addSubview(section);
    return section;
}

void SquareVC::loadView()
{
    using namespace SquareVC_cpp;
    PZViewController::loadView();
    // Made before the sections because makeSection adds each one to it. The content height of 690
    // covers the three sections at 10, 235 and 460, each 215 tall (ending at 675), plus a 15-point
    // margin.
    scrollView_ = UIScrollView::initWithFrame(CGRectMake(0, 0, 320, 416));
    scrollView_->setContentSize(CGSizeMake(320, 690));
    view()->addSubview(scrollView_);

    Ref<UIView> peopleInner, topicInner, channelInner;
    peopleMainView_ = makeSection(10, peopleInner);
    topicMainView_ = makeSection(235, topicInner);
    channelMainView_ = makeSection(460, channelInner);

    const auto header = [&](const Ref<UIView>& inner, const std::string& imageName, UIControlAction action) {
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        // The header sits at (5, 8), 93×93, the same cell that the tile grids leave free.
        button->setFrame(CGRectMake(5, 8, 93, 93));
        button->setBackgroundImage_forState(image(imageName), UIControlStateNormal);
        button->addTarget_action_forControlEvents(self<NSObject>(), std::move(action), UIControlEventTouchUpInside);
        inner->addSubview(button);
        return button;
    };
    peopleHeaderButton_ = header(peopleInner, "people_header.png", UIControlAction::make("viewAllPeoples", &SquareVC::viewAllPeoples));
    topicHeaderButton_ = header(topicInner, "topic_header.png", UIControlAction::make("viewAllTopics", &SquareVC::viewAllTopics));
    // The video header's image name is prefixed with the edition word, so each edition supplies
    // its own picture.
    channelHeaderButton_ = header(channelInner, std::string(kEditionWord) + "_channel_header.png",
                                  UIControlAction::make("viewAllChannel", &SquareVC::viewAllChannel));

    for (size_t index = 0; index < kPeopleTiles; ++index) {
        const CGPoint origin = peopleTileOrigin(index);
        auto button = tile(CGRectMake(origin.x, origin.y, 44, 44), kPeopleTagBase + NSInteger(index));
        button->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("peopleClicked:", &SquareVC::peopleClicked),
                                                  UIControlEventTouchUpInside);
        peopleInner->addSubview(button);
        peopleBtns_.push_back(button);
    }
    for (size_t index = 0; index < kBigTiles; ++index) {
        const CGPoint origin = bigTileOrigin(index);
        // Topic and video tiles share the same origins but go into different inner views, one
        // section apart.
        auto topic = tile(CGRectMake(origin.x, origin.y, 93, 93), kTopicTagBase + NSInteger(index));
        // The caption fills the bottom 32 points of the tile, 1 point in from its edges, and is
        // found again in reloadData through kCaptionTag.
        auto caption = UILabel::initWithFrame(CGRectMake(1, 93 - 33, 93 - 2, 32));
        caption->setTag(kCaptionTag);
        caption->setBackgroundColor(UIColor::blackColor());
        caption->setTextColor(UIColor::whiteColor());
        caption->setFont(UIFont::boldSystemFontOfSize(12));
        topic->addSubview(caption);
        topic->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("topicClicked:", &SquareVC::topicClicked),
                                                 UIControlEventTouchUpInside);
        topicInner->addSubview(topic);
        topicBtns_.push_back(topic);

        auto channel = tile(CGRectMake(origin.x, origin.y, 93, 93), kChannelTagBase + NSInteger(index));
        auto overlay = UIImageView::initWithImage(image("video-thumbnail-overaly.png"));
        overlay->setCenter(CGPointMake(93 / 2.0, 93 / 2.0));
        channel->addSubview(overlay);
        channel->addTarget_action_forControlEvents(self<NSObject>(),
                                                   UIControlAction::make("channelClicked:", &SquareVC::channelClicked),
                                                   UIControlEventTouchUpInside);
        channelInner->addSubview(channel);
        channelBtns_.push_back(channel);
    }

    // Created once and reused on later loadView calls; the middle item is fixed by the account's
    // canlive at that moment, while radialMenu_didSelectIndex checks it again at tap time.
    if (!coolMenu_) {
        const auto item = [](const char* name) {
            return RadialMenuItem::initWithImage_highlightedImage_ContentImage_highlightedContentImage(
                image(name), image(std::string(name) + "_down"), nullptr, nullptr);
        };
        const char* middle = accountCanLive() ? "menu_item_living" : "menu_item_friend";
        coolMenu_ = RadialMenu::initWithFrame_menus(CGRectMake(10, -60, 200, 200),
                                                    {item("menu_item_record"), item(middle), item("menu_item_import")});
        coolMenu_->setDelegate(self<SquareVC>());
    }
    view()->addSubview(coolMenu_);
    // The record button floats over the foot of the tiles: scrolled to its end, the last row lies clear
    // of it.
    constexpr CGFloat kRecordButtonGap = 12;
    // The add button's top in view coordinates is the menu's origin plus the button's origin
    // within it. The bottom inset is the scroll view's bottom minus that, plus 12, and never below
    // 0. For example, a button top of 356 against a bottom of 416 gives an inset of 72.
    const CGFloat buttonTop = coolMenu_->frame().origin.y + coolMenu_->addButton()->frame().origin.y;
    UIEdgeInsets inset = scrollView_->contentInset();
    inset.bottom = std::max<CGFloat>(0, CGRectGetMaxY(scrollView_->frame()) - buttonTop + kRecordButtonGap);
    scrollView_->setContentInset(inset);
}

void SquareVC::putMenuButton()
{
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithImage_style_target_action(
        UIImage::imageNamed("menu_icon"), UIBarButtonItemStylePlain, self<NSObject>(),
        UISelector::make("showMenu", &SquareVC::showMenu)));
}

void SquareVC::viewDidLoad()
{
    PZViewController::viewDidLoad();
    setTitle("广场");
    view()->setBackgroundColor(CustomImage::yellowBkg());
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithImage_style_target_action(
        UIImage::imageNamed("nearby_videos.png"), UIBarButtonItemStylePlain, self<NSObject>(),
        UISelector::make("nearbyVideos", &SquareVC::nearbyVideos)));
    getData();
}

void SquareVC::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    auto navigation = navigationController();
    // The menu button and slider menu belong only to the root of the navigation stack; a SquareVC
    // pushed deeper keeps its back button.
    if (navigation && !navigation->viewControllers().empty() && navigation->viewControllers().front().get() == this) {
        SliderSetMenuEnable(true);
        putMenuButton();
    }
}

void SquareVC::viewWillDisappear(bool animated)
{
    PZViewController::viewWillDisappear(animated);
    // Disabled on every disappearance; viewWillAppear enables it again only when this controller
    // is the root.
    SliderSetMenuEnable(false);
}

void SquareVC::getData()
{
    // Only one square-data request is live at a time; the reply handlers ignore any request but
    // getDataRequest_.
    if (getDataRequest_) {
        getDataRequest_->clearDelegatesAndCancel();
    }
    getDataRequest_ = PZRequest::getNewSquareData();
    getDataRequest_->setDelegate(weakSelf<SquareVC>());
    getDataRequest_->startAsynchronous();
}

void SquareVC::requestFinished(const Ref<HTTPRequest>& request)
{
    if (!request || request != getDataRequest_) {
        return;
    }
    const Value reply = ServiceReply::of(request);
    // Only a 200 status replaces the lists and refreshes the tiles; any other status keeps the
    // previous lists and tiles but still clears the request.
    if (reply["status"].intValue() == 200) {
        const Value result = reply["result"];
        // A field that is missing or not an array becomes an empty array, so counts and indexing
        // see an empty list.
        const auto list = [](const Value& value) { return value.isArray() ? value : Value::array(); };
        peoples_ = list(result["user"]);
        topics_ = list(result["topic"]);
        channels_ = list(result["chan"]);
        reloadData();
    }
    getDataRequest_ = nullptr;
}

void SquareVC::requestFailed(const Ref<HTTPRequest>& request)
{
    if (!request || request != getDataRequest_) {
        return;
    }
    // A failed load leaves the lists as they were and shows the network error.
    getDataRequest_ = nullptr;
    ShowNetError();
}

void SquareVC::reloadData()
{
    using namespace SquareVC_cpp;
    const auto fill = [](const std::vector<Ref<UIButton>>& tiles, const Value& items, bool captioned) {
        // Sets only the first min(tiles, items) tiles; tiles beyond the list's count are not
        // touched.
        for (size_t index = 0; index < tiles.size() && index < items.count(); ++index) {
            SetImageView::setImageWithUrl(tiles[index], items[index]["pic"]);
            if (captioned) {
                // Only topic tiles carry a caption label, so the cast is checked before the title
                // is set.
                if (auto caption = std::dynamic_pointer_cast<UILabel>(tiles[index]->viewWithTag(kCaptionTag))) {
                    caption->setText(items[index]["title"].stringValue());
                }
            }
        }
    };
    fill(peopleBtns_, peoples_, false);
    fill(topicBtns_, topics_, true);
    fill(channelBtns_, channels_, false);
}

void SquareVC::push(const Ref<UIViewController>& controller)
{
    // Without a navigation controller the push is dropped.
    if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(controller, true);
    }
}

void SquareVC::peopleClicked(const Ref<UIButton>& sender)
{
    const long index = SquareVC_cpp::itemIndex(sender, SquareVC_cpp::kPeopleTagBase, peoples_);
    if (index >= 0) {
        // The tile's picture is the person's avatar: the page shows it until its own data comes.
        const Value& person = peoples_[size_t(index)];
        // The person's "data" field is the suid the user page is opened with.
        push(FeedVC::userPageOf(Value::dictionary({{"suid", person["data"]}, {"icon", person["pic"]}})));
    }
}

void SquareVC::topicClicked(const Ref<UIButton>& sender)
{
    const long index = SquareVC_cpp::itemIndex(sender, SquareVC_cpp::kTopicTagBase, topics_);
    if (index >= 0) {
        // The tile's caption names the topic: the page's title until the page itself comes.
        auto topic = FeedVC::myinitWithType_andSuid(13, topics_[size_t(index)]["data"]);
        topic->setTitle(topics_[size_t(index)]["title"].stringValue());
        push(topic);
    }
}

void SquareVC::channelClicked(const Ref<UIButton>& sender)
{
    const long index = SquareVC_cpp::itemIndex(sender, SquareVC_cpp::kChannelTagBase, channels_);
    if (index < 0) {
        return;
    }
    const Value scid = channels_[size_t(index)]["data"];
    if (isLogin()) {
        // With a login the video opens as a page of type 2 with the scid; the stream URL below is
        // built only for people without an account.
        push(VideoMainPage::myinitWithType_data(2, scid));
        return;
    }
    // Without an account there is no video page: the stream plays in the full-screen player.
    presentModalViewController_animated(
        StreamPlayerVC::initWithContentURL(PZRequest::apiBaseURL() + "stream/" + scid.stringValue() + ".mp4"), true);
}

void SquareVC::viewAllPeoples() { push(IdolTVC::create()); }
void SquareVC::viewAllTopics() { push(TopicFollowedVC::myinit(1)); }
void SquareVC::viewAllChannel() { push(FeedVC::myinitWithType_andSuid(11, Value())); }
void SquareVC::nearbyVideos() { push(FeedVC::myinitWithType_andSuid(12, Value())); }

void SquareVC::showMenu()
{
    if (g_root) {
        g_root->showMenu();
    }
}

void SquareVC::radialMenu_didSelectIndex(const Ref<RadialMenu>&, int index)
{
    using namespace SquareVC_cpp;
    // Every menu item asks for a login first, and the tap is not carried out afterwards.
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    const auto cameraMissing = [] {
        if (UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceRear)) {
            return false;
        }
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "无摄像头", nullptr, "确定")
            ->show();
        return true;
    };
    // Recording needs the rear camera; the capture screen is shown inside a navigation controller
    // whose bar is hidden.
    if (index == 0) {
        if (cameraMissing()) {
            return;
        }
        auto navigation = CustomImage::MyNaviWithRoot(PZVideoCaptureController::initWithScreen(UIScreen::mainScreen()));
        navigation->setNavigationBarHidden(true);
        presentModalViewController_animated(navigation, true);
    } else if (index == 1) {
        // An account that cannot go live gets the friend finder from the middle item, matching the
        // item chosen in loadView; a live capture is shown without a navigation controller.
        if (!accountCanLive()) {
            push(FindFriendVC::create());
            return;
        }
        if (cameraMissing()) {
            return;
        }
        auto capture = PZVideoCaptureController::initWithScreen(UIScreen::mainScreen());
        capture->setLive(true);
        presentModalViewController_animated(capture, true);
    } else if (index == 2) {
        presentMoviePicker();
    }
}

// ---- Importing a movie --------------------------------------------------------------------------------

void SquareVC::presentMoviePicker()
{
    // Lists only movies from the saved album, with editing allowed; the picker's delegate calls
    // come back to this controller.
    auto picker = UIImagePickerController::create();
    picker->setAllowsEditing(true);
    picker->setSourceType(UIImagePickerControllerSourceTypeSavedPhotosAlbum);
    picker->setMediaTypes({kUTTypeMovie});
    picker->setDelegate(self<SquareVC>());
    presentModalViewController_animated(picker, true);
}

void SquareVC::imagePickerController_didFinishPickingMediaWithInfo(const Ref<UIImagePickerController>& picker,
                                                                   const Value& info)
{
    const Value media = info[UIImagePickerControllerMediaURL];
    if (!media.isNilOrNull()) {
        std::string path;
        // The media URL may come as an NSURL or as a string; both give the file path.
        if (auto url = media.object<NSURL>()) {
            path = url->path();
        } else {
            path = media.stringValue();
        }
        if (!VideoShareController::isImportableMovie(path)) {
            UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", kImportFailedMessage,
                                                                                            nullptr, "确定")
                ->show();
            // Dismissed here because of the early return, so the picker is never dismissed twice.
            picker->dismissModalViewControllerAnimated(true);
            return;
        }
        auto share = VideoShareController::create();
        // The share screen gets the movie's guid from its path and is pushed only when a
        // navigation controller exists; the picker is closed after it, below.
        share->setGuid(PZFFmpeg::getMovieGuid(path));
        if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(share, true);
        }
    } else if (info[UIImagePickerControllerMediaType].stringValue() != kUTTypeImage) {
        // A still picture is no movie to import and closes the picker quietly; a movie the picker
        // could not hand over is a cancelled import.
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", "导入取消", nullptr, "确定")
            ->show();
    }
    picker->dismissModalViewControllerAnimated(true);
}

void SquareVC::imagePickerControllerDidCancel(const Ref<UIImagePickerController>& picker)
{
    // Cancelling shows no alert and only closes the picker.
    picker->dismissModalViewControllerAnimated(true);
}
