#include "capture/PPlayer.h"

#include <algorithm>
#include <cmath>

#include "api/LoginState.h"
#include "api/RecordAccessors.h"
#include "api/SessionHooks.h"
#include "capture/FeedbackPopup.h"
#include "net/webimage/UIImageViewWebCache.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWindow.h"
#include "widgets/StatusBarOverlay.h"

namespace {
namespace PPlayer_cpp {

constexpr UIViewAutoresizing kFlexibleMargins = UIViewAutoresizingFlexibleLeftMargin |
                                                UIViewAutoresizingFlexibleRightMargin |
                                                UIViewAutoresizingFlexibleTopMargin |
                                                UIViewAutoresizingFlexibleBottomMargin;
constexpr UIViewAutoresizing kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

// The whole screen the view covers full screen (its frame, turned or not).
const CGRect kFullScreen = CGRectMake(0, 0, 320, 480);

// Ends a motion of the view's turn where it shows now, for the view and what resizes with it, so
// that the next motion starts from a place set outright. (The spinner's own turning is not one.)
void stopMotion(const Ref<UIView>& view)
{
    for (const char* key : {"bounds", "position", "transform"}) {
        view->layer()->removeAnimationForKey(key);
    }
    for (const Ref<UIView>& sub : view->subviews()) {
        stopMotion(sub);
    }
}

// The live status of a record: such a video shows "直播" instead of its length.
constexpr int kLiveStatus = 10;

// The address of a record's stream, when it is one the service may name: a web address (http or
// https, with a host). A record is the service's word, and a base of "file://" - or none, which leaves
// a path of the working folder - must not make the player read the person's own files.
Ref<NSURL> serviceStreamURL(const Value& channel)
{
    auto url = NSURL::URLWithString(Channel_getVideoUrl(channel));
    if (!url) {
        return nullptr;
    }
    const std::string scheme = NSString::asciiLowercaseString(url->scheme());
    if ((scheme != "http" && scheme != "https") || url->host().empty()) {
        return nullptr;
    }
    return url;
}

}  // namespace PPlayer_cpp
}  // namespace

// The cover: an image view that puts the player's duration badge back on its picture whenever the
// picture changes (set at once, or delivered later by the image cache).
class PPlayerCover : public UIImageView {
public:
    void setImage(const Ref<UIImage>& image) override
    {
        UIImageView::setImage(image);
        if (const auto player = std::dynamic_pointer_cast<PPlayer>(superview())) {
            player->placeDurationBadge();
        }
    }
};

Ref<PPlayer> PPlayer::initWithFrame_andType(CGRect frame, int type)
{
    auto player = std::make_shared<PPlayer>();
    player->initWithFrame_andTypeBody(frame, type);
    return player;
}

void PPlayer::initWithFrame_andTypeBody(CGRect frame, int type)
{
    using namespace PPlayer_cpp;
    UIView::initWithFrameBody(frame);
    usage_ = type;
    const CGFloat w = frame.size.width;
    const CGFloat h = frame.size.height;

    coverImgv_ = UIView::makeWithFrame<PPlayerCover>(bounds());
    coverImgv_->setAutoresizingMask(kFlexibleSize);
    // A cover is a picture of the movie, of the movie's shape, which the frame need not have (a 4:3
    // cover in a wider feed cell, or full screen): it is shown whole on black, as the movie itself is
    // fitted when it plays, never stretched.
    coverImgv_->setContentMode(UIViewContentModeScaleAspectFit);
    coverImgv_->setBackgroundColor(UIColor::blackColor());
    addSubview(coverImgv_);

    auto whole = UIButton::buttonWithType(UIButtonTypeCustom);
    whole->setFrame(bounds());
    whole->setAutoresizingMask(kFlexibleSize);
    whole->addTarget_action_forControlEvents(self(), UIControlAction::make("resize", &PPlayer::resize),
                                             UIControlEventTouchUpInside);
    addSubview(whole);

    playBtn_ = UIButton::buttonWithType(UIButtonTypeCustom);
    playBtn_->setBackgroundImage_forState(UIImage::imageNamed("video-thumbnail-overaly"), UIControlStateNormal);
    playBtn_->setBounds(CGRectMake(0, 0, 50, 50));
    playBtn_->setCenter(CGPointMake(w / 2, h / 2));
    playBtn_->addTarget_action_forControlEvents(self(), UIControlAction::make("play", &PPlayer::play),
                                                UIControlEventTouchUpInside);
    playBtn_->setAutoresizingMask(kFlexibleMargins);
    addSubview(playBtn_);

    auto center = NSNotificationCenter::defaultCenter();
    const Ref<PPlayer> me = self<PPlayer>();
    center->addObserver_selector_name_object(me, &PPlayer::playbackDidFinish,
                                             MPMoviePlayerPlaybackDidFinishNotification, Value());
    center->addObserver_selector_name_object(me, &PPlayer::loadStateChanged,
                                             MPMoviePlayerLoadStateDidChangeNotification, Value());
    center->addObserver_selector_name_object(me, &PPlayer::playbackStatusChanged,
                                             MPMoviePlayerPlaybackStateDidChangeNotification, Value());

    juhua_ = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleWhite);
    juhua_->setHidden(true);
    juhua_->setCenter(CGPointMake(w / 2, h / 2));
    juhua_->setAutoresizingMask(kFlexibleMargins);
    addSubview(juhua_);

    setBackgroundColor(UIColor::whiteColor());
    setClipsToBounds(true);

    showFeedbackButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    showFeedbackButton_->setBackgroundImage_forState(UIImage::imageNamed("tag-emotion.png"), UIControlStateNormal);
    showFeedbackButton_->setFrame(CGRectMake(w - 44, h - 27, 44, 27));
    showFeedbackButton_->setAutoresizingMask(UIViewAutoresizingFlexibleRightMargin);
    showFeedbackButton_->addTarget_action_forControlEvents(
        self(), UIControlAction::make("showFeedback", &PPlayer::showFeedback), UIControlEventTouchUpInside);
    myEmotion_ = UIImageView::initWithImage(UIImage::imageNamed("emotion0.png"));
    myEmotion_->setFrame(CGRectMake(6, 5, 18, 18));
    showFeedbackButton_->addSubview(myEmotion_);
    hotCountLable_ = UILabel::initWithFrame(CGRectMake(21, 0, 20, 27));
    hotCountLable_->setTextAlignment(UITextAlignmentCenter);
    hotCountLable_->setTextColor(UIColor::whiteColor());
    hotCountLable_->setFont(UIFont::boldSystemFontOfSize(10));
    hotCountLable_->setBackgroundColor(UIColor::clearColor());
    showFeedbackButton_->addSubview(hotCountLable_);
    addSubview(showFeedbackButton_);

    videoLastTime_ = UILabel::initWithFrame(CGRectMake(0, 0, 40, 18));
    videoLastTime_->setFont(UIFont::boldSystemFontOfSize(12));
    videoLastTime_->setClipsToBounds(true);
    videoLastTime_->layer()->setCornerRadius(5);
    videoLastTime_->setTextAlignment(UITextAlignmentCenter);
    videoLastTime_->setTextColor(UIColor::whiteColor());
    videoLastTime_->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 0, 0.3));
    addSubview(videoLastTime_);

    deletedCover_ = UIView::initWithFrame(bounds());
    deletedCover_->setBackgroundColor(UIColor::lightGrayColor());
    deletedCover_->setHidden(true);
    deletedCover_->setAutoresizingMask(kFlexibleSize);
    deletedCoverImage_ = UIImageView::initWithImage(UIImage::imageNamed("video_deleted.png"));
    deletedCoverImage_->setCenter(CGPointMake(w / 2, h / 2));
    deletedCoverImage_->setAutoresizingMask(kFlexibleMargins);
    deletedCover_->addSubview(deletedCoverImage_);
    addSubview(deletedCover_);

    isPlayer_ = false;
    full_ = false;
}

PPlayer::~PPlayer()
{
    // Releasing any player stops whatever the shared player plays.
    NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const NSObject*>(this));
    if (backdrop_) {
        backdrop_->removeFromSuperview();
    }
    PPlayer::stop();
    url_.clear();
    channel_ = Value();
}

void PPlayer::setFrame(CGRect frame)
{
    UIView::setFrame(frame);
    if (showFeedbackButton_) {
        showFeedbackButton_->setFrame(CGRectMake(frame.size.width - 44, 0, 44, 27));
    }
    placeDurationBadge();
}

void PPlayer::layoutSubviews()
{
    UIView::layoutSubviews();
    placeDurationBadge();
}

void PPlayer::placeDurationBadge()
{
    if (!videoLastTime_) {
        return;
    }
    // In its page the badge stays on the view's own corner, whatever shape the cover has: the view is
    // the card, of the record's shape. Full screen the view is the screen's shape and the cover is
    // fitted whole on black: there the badge goes on the picture's top-left corner, not on the black
    // bar beside it.
    const CGSize size = bounds().size;
    CGPoint corner = CGPointZero;
    const Ref<UIImage> cover = coverImgv_ ? coverImgv_->image() : nullptr;
    if (badgeOnPicture_ && cover && cover->size().width > 0 && cover->size().height > 0 && size.width > 0 &&
        size.height > 0) {
        const CGSize picture = cover->size();
        const CGFloat scale = std::min(size.width / picture.width, size.height / picture.height);
        corner = CGPointMake(std::max<CGFloat>(0, (size.width - picture.width * scale) / 2),
                             std::max<CGFloat>(0, (size.height - picture.height * scale) / 2));
    }
    const CGRect badge = videoLastTime_->frame();
    videoLastTime_->setFrame(CGRectMake(corner.x, corner.y, badge.size.width, badge.size.height));
}

void PPlayer::setChannel(const Value& channel)
{
    channel_ = channel;
    fullFill();
}

void PPlayer::fullFill()
{
    const int hot = Channel_getHotCount(channel_);
    hotCountLable_->setText(hot < 100 ? stringWithFormat("%d", hot) : std::string("99+"));
    WebCache::setImageWithURL(coverImgv_, NSURL::URLWithString(Channel_getCover(channel_)));
    const int status = Channel_getStatus(channel_);
    if (status == PPlayer_cpp::kLiveStatus) {
        videoLastTime_->setText("直播");
    } else {
        videoLastTime_->setText(Channel_getVideoTime(channel_).stringValue());
    }
    videoLastTime_->setHidden(false);
    if (usage_ == TypePage) {
        showFeedbackButton_->setHidden(true);
    }
    deletedCover_->setHidden(!(status < 0));
}

void PPlayer::setUrl(const std::string& path)
{
    url_ = path;
    showFeedbackButton_->setHidden(true);
    videoLastTime_->setHidden(true);
}

void PPlayer::setCover(const std::string& path)
{
    cover_ = path;
    coverImgv_->setImage(UIImage::imageWithContentsOfFile(path));
}

void PPlayer::setSelfmark(int mark)
{
    selfmark_ = mark;
    myEmotion_->setImage(UIImage::imageNamed(stringWithFormat("emotion%d.png", mark)));
}

void PPlayer::play()
{
    auto movie = sharedMoviePlayer();
    // A player that was playing hears its finish inside this stop and goes back to its cover.
    movie->stop();

    const Ref<NSURL> address = channel_.isNil() ? NSURL::fileURLWithPath(url_) : PPlayer_cpp::serviceStreamURL(channel_);
    if (!address) {
        NSLog("play refused: the stream's base is %@", channel_["stream"]["base"]);
        failed_ = true;
        StatusBarOverlay::sharedOverlay()->postErrorMessage_duration_animated(kRefusedAddressMessage, 2.0, true);
        return;
    }

    playBtn_->setHidden(true);
    videoLastTime_->setHidden(true);
    juhua_->setHidden(false);
    juhua_->startAnimating();

    auto view = movie->view();
    view->setFrame(bounds());
    insertSubview_atIndex(view, 0);
    movie->setControlStyle(MPMovieControlStyleNone);
    view->setAutoresizingMask(PPlayer_cpp::kFlexibleSize);

    movie->setContentURL(address);
    movie->play();
    isPlayer_ = true;
    failed_ = false;
}

void PPlayer::loadStateChanged()
{
    if (!isPlayer_) {
        return;
    }
    NSLog("load state changed %d", int(sharedMoviePlayer()->loadState()));
    juhua_->stopAnimating();
    juhua_->setHidden(true);
    // The cover goes behind the movie so that the video shows.
    insertSubview_atIndex(coverImgv_, 0);
}

void PPlayer::playbackDidFinish(const Ref<NSNotification>& notification)
{
    const Value reason = notification ? notification->userInfo()[MPMoviePlayerPlaybackDidFinishReasonUserInfoKey] : Value();
    if (isPlayer_ && reason.intValue() == MPMovieFinishReasonPlaybackError) {
        NSLog("play failed: %@", notification->userInfo()["error"]);
        failed_ = true;
        StatusBarOverlay::sharedOverlay()->postErrorMessage_duration_animated(kLoadFailedMessage, 2.0, true);
    }
    finished();
}

void PPlayer::finished()
{
    if (!isPlayer_) {
        return;
    }
    NSLog("play finished");
    // A play that ends before its movie loaded (one that failed to load, or was stopped while
    // loading) leaves no spinner turning unseen: the screen would never come to rest.
    juhua_->stopAnimating();
    juhua_->setHidden(true);
    sharedMoviePlayer()->view()->removeFromSuperview();
    playBtn_->setHidden(false);
    videoLastTime_->setHidden(false);
    isPlayer_ = false;
}

void PPlayer::resize()
{
    // Full screen does not wait for the movie: it shows whatever the player shows, the cover of a
    // movie still loading or one that could not be loaded included.
    if (usage_ == TypeReview) {
        return;
    }
    using namespace PPlayer_cpp;
    auto application = UIApplication::sharedApplication();
    auto delegate = application->delegate();
    const Ref<UIWindow> window = delegate ? delegate->window() : nullptr;
    const Ref<PPlayer> me = self<PPlayer>();
    // The turn moves the view on the window, above the page's bars and outside the lists that clip
    // it, from where it shows to where it goes: one motion, each frame of it where the person saw the
    // last. A turn that overtakes one still running starts from where that one shows.
    const uint64_t turn = ++turn_;
    const Ref<const CALayer> shown = layer()->shownLayer();
    const CGSize shownSize = shown->bounds().size;
    CGPoint shownMiddle = shown->position();
    stopMotion(me);
    // The phone's turn comes first, the motion after it: the view takes the turn it goes to at once
    // (a person holding the phone turns it with the view, so the view stands upright in every frame
    // they see) and starts from where it showed, as large as it showed, fitted into the screen as it
    // now stands; then it only grows or shrinks and moves.
    const CGRect screen = window ? window->bounds() : kFullScreen;
    if (!full_) {
        showFeedbackButton_->setHidden(true);
        if (!returning_) {
            lastSuperView_ = superview();
            lastFrame_ = frame();
        }
        returning_ = false;
        NSLog("lastFrame %f %f %f %f", lastFrame_.origin.x, lastFrame_.origin.y, lastFrame_.size.width,
              lastFrame_.size.height);
        if (window && superview() != window) {
            // Lifted out of the page where it stands, before anything moves.
            if (const Ref<UIView> from = superview()) {
                shownMiddle = from->convertPoint_toView(shownMiddle, window);
            }
            window->addSubview(me);
        }
        landscape_ = lastFrame_.size.width > lastFrame_.size.height;
        if (window) {
            // The phone turns before the view grows: the page beneath would show on its side around
            // the growing picture, so black covers it from the first frame, as behind a movie.
            if (!backdrop_) {
                backdrop_ = UIView::initWithFrame(kFullScreen);
                backdrop_->setBackgroundColor(UIColor::blackColor());
            }
            backdrop_->setFrame(screen);
            window->insertSubview_belowSubview(backdrop_, me);
        }
        setTransform(landscape_ ? CGAffineTransformMakeRotation(1.5707963) : CGAffineTransformIdentity);
        badgeOnPicture_ = true;
        placeWithin(shownSize, shownMiddle, screen);
        UIView::animateWithDuration_delay_options_animations_completion(
            kTurnDuration, 0, 0,
            [&] {
                const CGSize full = kFullScreen.size;
                setBounds(landscape_ ? CGRectMake(0, 0, full.height, full.width) : CGRectMake(0, 0, full.width, full.height));
                setCenter(CGPointMake(CGRectGetMidX(kFullScreen), CGRectGetMidY(kFullScreen)));
                placeDurationBadge();
            },
            nullptr);
        application->setStatusBarHidden_withAnimation(true, UIStatusBarAnimationFade);
        // A movie playing here goes full screen with the view; one playing elsewhere stops.
        if (!sharedMoviePlayer()->view()->isDescendantOfView(me)) {
            sharedMoviePlayer()->stop();
        }
    } else {
        if (usage_ == TypeFeed) {
            showFeedbackButton_->setHidden(false);
        }
        application->setStatusBarHidden_withAnimation(false, UIStatusBarAnimationFade);
        // Back to where its place in the page shows now; it goes into the page when it gets there.
        const Ref<UIView> back = lastSuperView_.lock();
        const Ref<UIView> on = superview();
        const bool inPlace = back && on && back->window() == on;
        const CGRect target = inPlace ? back->convertRect_toView(lastFrame_, on) : lastFrame_;
        returning_ = true;
        // The phone is upright again at once, and so is the page the view shrinks onto.
        if (backdrop_) {
            backdrop_->removeFromSuperview();
        }
        if (landscape_) {
            setTransform(CGAffineTransformIdentity);
            landscape_ = false;
        }
        // On its way back to its card the badge goes back to the card's corner with it.
        badgeOnPicture_ = false;
        placeWithin(shownSize, shownMiddle, screen);
        const Weak<PPlayer> weak = me;
        UIView::animateWithDuration_delay_options_animations_completion(
            kTurnDuration, 0, 0, [&] { setFrame(inPlace ? target : frame()); },
            [weak, turn](bool) {
                if (auto player = weak.lock(); player && player->turn_ == turn) {
                    player->land();
                }
            });
    }
    full_ = !full_;
}

void PPlayer::placeWithin(CGSize size, CGPoint middle, CGRect screen)
{
    // The extent on the screen: a view turned a quarter shows its height across.
    const CGAffineTransform t = transform();
    const bool turned = std::abs(t.b) > std::abs(t.a);
    CGSize extent = turned ? CGSizeMake(size.height, size.width) : size;
    const CGFloat scale = std::min<CGFloat>({1, extent.width > 0 ? screen.size.width / extent.width : 1,
                                             extent.height > 0 ? screen.size.height / extent.height : 1});
    size = CGSizeMake(size.width * scale, size.height * scale);
    extent = CGSizeMake(extent.width * scale, extent.height * scale);
    // (A view as large as the screen goes to its middle, whatever the rounding.)
    middle.x = std::max(CGRectGetMinX(screen) + extent.width / 2, std::min(middle.x, CGRectGetMaxX(screen) - extent.width / 2));
    middle.y = std::max(CGRectGetMinY(screen) + extent.height / 2, std::min(middle.y, CGRectGetMaxY(screen) - extent.height / 2));
    setBounds(CGRectMake(0, 0, size.width, size.height));
    setCenter(middle);
    placeDurationBadge();
}

void PPlayer::land()
{
    if (!returning_ || full_) {
        return;
    }
    returning_ = false;
    if (auto back = lastSuperView_.lock()) {
        back->addSubview(self<UIView>());
    }
    setFrame(lastFrame_);
}

void PPlayer::showFeedback()
{
    if (!isLogin()) {
        PresentLogin();
        return;
    }
    auto super = superview();
    NSLog("%@", super ? super->className() : std::string("(null)"));
    auto navigation = navigationController();
    const CGPoint origin = showFeedbackButton_->frame().origin;
    const CGPoint point = convertPoint_toView(origin, navigation ? navigation->view() : nullptr);
    NSLog("show super super frame %f %f", point.x, point.y);
    FeedbackPopup::showAtPostion_withChannel_andNavi(point, channel_, navigation);
}

Ref<MPMoviePlayerController> PPlayer::sharedMoviePlayer()
{
    // Kept for the life of the process: its view moves between the players.
    static Ref<MPMoviePlayerController>* shared =
        new Ref<MPMoviePlayerController>(MPMoviePlayerController::initWithContentURL(nullptr));
    return *shared;
}

void PPlayer::stop() { sharedMoviePlayer()->stop(); }
