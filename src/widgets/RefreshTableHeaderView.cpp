/*
 * Draws the pull-to-refresh header that sits above a list's rows. It shows a status line, a
 * last-updated line, an arrow layer and a spinner, all placed against the header's bottom edge so
 * they come into view as the list is pulled down. The owning screen forwards its scroll view's
 * scroll, end-of-drag and finished-loading events here. Those events move state_ through Normal,
 * Pulling and Loading with setState and change only the top of the content inset. The delegate
 * says whether a load is running and when the data last changed, and it is told when a pull should
 * start a load.
 */
#include "widgets/RefreshTableHeaderView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/CATransaction.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScrollView.h"
#include "widgets/SoundEffect.h"

namespace {
namespace RefreshTableHeaderView_cpp {

// If no image of this name is found, the arrow layer keeps no contents and the header shows only
// its text and spinner.
constexpr char kDefaultArrowImage[] = "pull-to-refresh-arrow.png";
// Animation lengths in seconds: the arrow's half turn, the inset opening for a load, and the inset
// closing once loading ends.
constexpr double kArrowTurnDuration = 0.18;
constexpr double kInsetDuration = 0.2;
constexpr double kFinishDuration = 0.3;

Ref<UIColor> blueGreyText()
{
    return UIColor::colorWithRed_green_blue_alpha(87.0 / 255.0, 108.0 / 255.0, 137.0 / 255.0, 1.0);
}

// A state's text from the bundle's strings (the text itself when no translation exists).
std::string localized(const char* text)
{
    return NSBundle::mainBundle()->localizedStringForKey_value_table(text, "", "");
}

Ref<SoundEffect> bundleSound(const char* name)
{
    // The effect may come back null when the bundle has no such file, so each play below first
    // checks the pointer and a missing sound stays silent.
    return SoundEffect::soundEffectWithContentsOfFile(NSBundle::mainBundle()->pathForResource_ofType(name, "wav"));
}

// The header moves only the top of the list's inset: what its owner keeps below the list (room clear
// of a button over its foot) stays.
void setTopInset(const Ref<UIScrollView>& scrollView, CGFloat top)
{
    UIEdgeInsets inset = scrollView->contentInset();
    inset.top = top;
    scrollView->setContentInset(inset);
}

}  // namespace RefreshTableHeaderView_cpp
}  // namespace

// Goes through the shared view factory, which reaches initWithFrameBody and so uses the default
// arrow and the blue-grey text.
Ref<RefreshTableHeaderView> RefreshTableHeaderView::initWithFrame(CGRect frame)
{
    return makeWithFrame<RefreshTableHeaderView>(frame);
}

Ref<RefreshTableHeaderView> RefreshTableHeaderView::initWithFrame_arrowImageName_textColor(
    CGRect frame, const std::string& arrow, const Ref<UIColor>& textColor)
{
    // The object is built first and then given its body, so the view's base initialisation runs on
    // an object that already exists.
    auto header = std::make_shared<RefreshTableHeaderView>();
    header->initWithFrame_arrowImageName_textColorBody(frame, arrow, textColor);
    return header;
}

void RefreshTableHeaderView::initWithFrameBody(CGRect frame)
{
    using namespace RefreshTableHeaderView_cpp;
    initWithFrame_arrowImageName_textColorBody(frame, kDefaultArrowImage, blueGreyText());
}

void RefreshTableHeaderView::initWithFrame_arrowImageName_textColorBody(CGRect frame, const std::string& arrow,
                                                                         const Ref<UIColor>& textColor)
{
    using namespace RefreshTableHeaderView_cpp;
    UIView::initWithFrameBody(frame);
    const CGFloat w = frame.size.width;
    const CGFloat h = frame.size.height;
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    setBackgroundColor(UIColor::clearColor());

    // Both lines are placed from the bottom of the frame (status 50 points up, date 30 points up),
    // so a header of any height shows them just above the first row.
    statusLabel_ = UILabel::initWithFrame(CGRectMake(0, h - 50, w, 20));
    statusLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    statusLabel_->setFont(UIFont::boldSystemFontOfSize(13));
    statusLabel_->setTextColor(textColor);
    statusLabel_->setBackgroundColor(UIColor::clearColor());
    statusLabel_->setTextAlignment(UITextAlignmentCenter);
    addSubview(statusLabel_);

    // The last-updated line keeps the blue grey whatever colour the status line was given.
    lastUpdatedLabel_ = UILabel::initWithFrame(CGRectMake(0, h - 30, w, 20));
    lastUpdatedLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    lastUpdatedLabel_->setFont(UIFont::systemFontOfSize(12));
    lastUpdatedLabel_->setTextColor(blueGreyText());
    lastUpdatedLabel_->setShadowColor(UIColor::colorWithWhite_alpha(0.9, 1.0));
    lastUpdatedLabel_->setShadowOffset(CGSizeMake(0, 1));
    lastUpdatedLabel_->setBackgroundColor(UIColor::clearColor());
    lastUpdatedLabel_->setTextAlignment(UITextAlignmentCenter);
    addSubview(lastUpdatedLabel_);

    arrowImage_ = CALayer::layer();
    // The arrow sits 25 points in and 60 points above the bottom edge. Its image is scaled to fit
    // 30 by 50 without distortion, at the screen's scale so it stays sharp.
    arrowImage_->setFrame(CGRectMake(25, h - 60, 30, 50));
    arrowImage_->setContentsGravity(kCAGravityResizeAspect);
    if (Ref<UIImage> image = UIImage::imageNamed(arrow)) {
        arrowImage_->setContents(image->CGImage());
    }
    arrowImage_->setContentsScale(UIScreen::mainScreen()->scale());
    layer()->addSublayer(arrowImage_);

    activityView_ = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleGray);
    activityView_->setFrame(CGRectMake(25, h - 25, 20, 20));
    addSubview(activityView_);

    // Sets up the status text and the arrow before the sounds below are loaded, so starting in
    // Normal plays no sound. It also fills the date line, which stays empty if no delegate answers
    // yet.
    setState(RefreshNormal);

    pull_ = bundleSound("pull");
    suc_ = bundleSound("suc");
}

void RefreshTableHeaderView::refreshLastUpdatedDate()
{
    // With no delegate or no date, the line is cleared rather than keeping an earlier text.
    const Ref<RefreshTableHeaderDelegate> owner = delegate();
    const std::optional<NSDate> date =
        owner ? owner->refreshTableHeaderDataSourceLastUpdated(self<RefreshTableHeaderView>()) : std::nullopt;
    if (!date) {
        lastUpdatedLabel_->setText("");
        return;
    }
    // Each call formats a fresh line, for example "最后更新： 2-digit month and day with 24-hour time",
    // and stores that whole line in the user defaults under the shared key, writing it out at
    // once.
    const Ref<NSDateFormatter> formatter = NSDateFormatter::create();
    formatter->setDateFormat("yyyy'-'MM'-'dd HH:mm:ss");
    const std::string line = stringWithFormat("最后更新： %@", formatter->stringFromDate(*date));
    lastUpdatedLabel_->setText(line);
    const Ref<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject_forKey(Value(line), kRefreshTableViewLastRefreshKey);
    defaults->synchronize();
}

void RefreshTableHeaderView::setState(RefreshState state)
{
    using namespace RefreshTableHeaderView_cpp;
    // Each case sets only what its stage needs. state_ is assigned after the switch, so the Normal
    // case can still see the stage it is leaving.
    switch (state) {
    case RefreshPulling:
        statusLabel_->setText(localized("松开即可刷新.."));
        CATransaction::begin();
        CATransaction::setAnimationDuration(kArrowTurnDuration);
        arrowImage_->setTransform(CATransform3DMakeRotation(M_PI, 0, 0, 1));
        CATransaction::commit();
        if (pull_) {
            pull_->play();
        }
        break;
    case RefreshNormal:
        // The arrow turns back only when the header leaves Pulling. Leaving Loading shows the
        // arrow again without an animated turn.
        if (state_ == RefreshPulling) {
            CATransaction::begin();
            CATransaction::setAnimationDuration(kArrowTurnDuration);
            arrowImage_->setTransform(CATransform3DIdentity);
            CATransaction::commit();
        }
        statusLabel_->setText(localized("下拉可以刷新.."));
        activityView_->stopAnimating();
        CATransaction::begin();
        // Turning actions off makes the arrow appear and reset at once, with no implicit fade or
        // rotation.
        CATransaction::setDisableActions(true);
        arrowImage_->setHidden(false);
        arrowImage_->setTransform(CATransform3DIdentity);
        CATransaction::commit();
        refreshLastUpdatedDate();
        break;
    case RefreshLoading:
        statusLabel_->setText(localized("加载中..."));
        activityView_->startAnimating();
        CATransaction::begin();
        CATransaction::setDisableActions(true);
        // While loading, the spinner takes the arrow's place, so the arrow is hidden with no
        // animation.
        arrowImage_->setHidden(true);
        CATransaction::commit();
        break;
    }
    state_ = state;
}

bool RefreshTableHeaderView::delegateIsLoading()
{
    const Ref<RefreshTableHeaderDelegate> owner = delegate();
    // With no delegate the list is taken as not loading, so pulls can still change the stage.
    return owner && owner->refreshTableHeaderDataSourceIsLoading(self<RefreshTableHeaderView>());
}

void RefreshTableHeaderView::refreshScrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    const CGFloat y = scrollView->contentOffset().y;
    if (state_ == RefreshLoading) {
        // Keep the header in view while loading, never more than the header's own height.
        const CGFloat top = std::min(std::max(-y, CGFloat(0)), kRefreshTriggerOffset);
        RefreshTableHeaderView_cpp::setTopInset(scrollView, top);
        return;
    }
    // Stages only change while the finger is on the list. A fling that moves the list after
    // release does not flip the arrow.
    if (!scrollView->isDragging()) {
        return;
    }
    const bool loading = delegateIsLoading();
    // Pulling falls back to Normal when the list is released to between the trigger and the top.
    // Normal becomes Pulling once it is dragged past the trigger. Neither change happens while the
    // delegate reports a load.
    if (state_ == RefreshPulling && y > -kRefreshTriggerOffset && y < 0 && !loading) {
        setState(RefreshNormal);
    } else if (state_ == RefreshNormal && y < -kRefreshTriggerOffset && !loading) {
        setState(RefreshPulling);
    }
    // Outside loading, the top inset left by an earlier load is dropped as soon as the list is
    // dragged.
    if (scrollView->contentInset().top != 0) {
        RefreshTableHeaderView_cpp::setTopInset(scrollView, 0);
    }
}

void RefreshTableHeaderView::refreshScrollViewDidEndDragging(const Ref<UIScrollView>& scrollView)
{
    using namespace RefreshTableHeaderView_cpp;
    // A load starts only when the drag ends at or beyond the trigger offset and no load is already
    // running.
    if (scrollView->contentOffset().y > -kRefreshTriggerOffset || delegateIsLoading()) {
        return;
    }
    if (const Ref<RefreshTableHeaderDelegate> owner = delegate()) {
        // The delegate is told before the stage changes, so a delegate asking isLoading from here
        // already sees its own load begin.
        owner->refreshTableHeaderDidTriggerRefresh(self<RefreshTableHeaderView>());
    }
    setState(RefreshLoading);
    // The inset opens to the trigger height, so the header stays in view under the spinner while
    // the list waits for data.
    UIView::animateWithDuration_animations(kInsetDuration, [scrollView] {
        RefreshTableHeaderView_cpp::setTopInset(scrollView, kRefreshTriggerOffset);
    });
}

void RefreshTableHeaderView::refreshScrollViewDataSourceDidFinishedLoading(const Ref<UIScrollView>& scrollView)
{
    using namespace RefreshTableHeaderView_cpp;
    // The inset closing and the switch back to Normal (which also refreshes the date line) happen
    // together, and then the success sound plays if it loaded.
    UIView::animateWithDuration_animations(kFinishDuration,
                                           [scrollView] { RefreshTableHeaderView_cpp::setTopInset(scrollView, 0); });
    setState(RefreshNormal);
    if (suc_) {
        suc_->play();
    }
}
