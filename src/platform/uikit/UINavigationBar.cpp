/*
 * Builds the bar's real views from its item stack and moves them across when the top item changes.
 * Push, pop, setItems and the back button's tap change items_ first, then call refreshAnimated or
 * refresh, which detaches what shows, rebuilds the back button, left and right views and title
 * from the top and back items, and places them in layoutSubviews. An animated change takes copies
 * of the old title and back button before rebuilding, then fades and slides new views in and old
 * ones out. The leaving views wait in leaving_ until a timer runs dropLeavingViews; reclaim takes
 * one back when refresh shows it again.
 */
#include "platform/uikit/UINavigationBar.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NSTimer.h"
#include "platform/uikit/CAAnimation.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIStringDrawing.h"

namespace {

// Gap at both ends of the bar and between neighbouring buttons in layoutSubviews.
constexpr CGFloat kEdge = 5;
constexpr CGFloat kButtonHeight = 30;
// Width added past the title's own, with kBackButtonPoint, in setBackTitle: a title 40 wide gives
// a button 40 + 25 + 10 = 75 wide.
constexpr CGFloat kBackButtonPadding = 25;
// The width of the back button's arrow point.
constexpr CGFloat kBackButtonPoint = 10;

// Only a view whose superview is this bar is removed; a null view, or one already moved into
// another superview, is left where it is.
void detach(const Ref<UIView>& view, UIView* bar)
{
    if (view && view->superview().get() == bar) {
        view->removeFromSuperview();
    }
}

// Keys of the bar's own moves, so a later change can stop them.
constexpr char kBarFadeKey[] = "navigationBarFade";
constexpr char kBarSlideKey[] = "navigationBarSlide";
// The same time as the screens' slide below the bar.
constexpr double kBarMoveDuration = 0.35;

// The animations change only what is drawn: callers set the view's final alpha themselves. The
// fixed keys mean a second move on the same view replaces the first, and stopBarMove can end both.
void addBarMove(const Ref<UIView>& view, float fromOpacity, float toOpacity, CGFloat fromShift, CGFloat toShift)
{
    const Ref<CALayer>& layer = view->layer();
    auto fade = CABasicAnimation::animationWithKeyPath("opacity");
    fade->setFromValue(double(fromOpacity));
    fade->setToValue(double(toOpacity));
    fade->setDuration(kBarMoveDuration);
    fade->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    layer->addAnimation_forKey(fade, kBarFadeKey);
    if (fromShift != 0 || toShift != 0) {
        // Added to wherever the view is laid out, so a title that changes on the way still lands
        // where it belongs.
        auto slide = CABasicAnimation::animationWithKeyPath("position");
        slide->setAdditive(true);
        // Only x moves: fromShift 160, toShift 0 starts the view 160 points right of its laid-out
        // place and ends it there.
        slide->setFromValue(CGPointMake(fromShift, 0));
        slide->setToValue(CGPointMake(toShift, 0));
        slide->setDuration(kBarMoveDuration);
        slide->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
        layer->addAnimation_forKey(slide, kBarSlideKey);
    }
}

// A null view is ignored, so callers can pass views that may not exist.
void stopBarMove(const Ref<UIView>& view)
{
    if (view) {
        view->layer()->removeAnimationForKey(kBarFadeKey);
        view->layer()->removeAnimationForKey(kBarSlideKey);
    }
}

}  // namespace

// Starts with a zero frame; setBackTitle gives it its size, and layoutSubviews its place.
Ref<UINavigationBackButton> UINavigationBackButton::create()
{
    auto button = makeWithFrame<UINavigationBackButton>(CGRectZero);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(12));
    button->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
    // The title sits in the tile's body, right of its point: moved by the point's width, not narrowed
    // by it (a left inset alone takes the width off the title, which then shows "B...").
    button->setTitleEdgeInsets(UIEdgeInsetsMake(0, kBackButtonPoint, 0, -kBackButtonPoint));
    // The bar keeps one button for every screen and sizes it to each title: its tile is drawn again at
    // every new width, or a longer title would spill out of the tile drawn for a shorter one.
    button->setContentMode(UIViewContentModeRedraw);
    return button;
}

// Measures the title, or "返回" when it is empty, in the label's font, rounded up. A title wider
// than kMaxTitleWidth (72) is replaced by "返回" and measured again. The size becomes title width +
// 35 by 30, keeping the origin: a title 50 wide gives 85 x 30.
void UINavigationBackButton::setBackTitle(const std::string& title)
{
    const Ref<UIFont> font = titleLabel()->font();
    std::string shown = title.empty() ? std::string("返回") : title;
    CGFloat width = std::ceil(UIStringDrawing::sizeWithFont(shown, font).width);
    if (width > kMaxTitleWidth) {
        shown = "返回";
        width = std::ceil(UIStringDrawing::sizeWithFont(shown, font).width);
    }
    setTitle_forState(shown, UIControlStateNormal);
    CGRect f = frame();
    f.size = CGSizeMake(width + kBackButtonPadding + kBackButtonPoint, kButtonHeight);
    setFrame(f);
}

void UINavigationBar::initWithFrameBody(CGRect frame)
{
    UIView::initWithFrameBody(frame);
    // The bar follows its superview's width; layoutSubviews then places the buttons against the
    // new right edge.
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
}

Ref<UIImage> UINavigationBar::backgroundImageForBarMetrics(UIBarMetrics metrics) const
{
    // Only UIBarMetricsLandscapePhone reads the landscape image; every other value reads the
    // default one.
    return metrics == UIBarMetricsLandscapePhone ? landscapeBackgroundImage_ : backgroundImage_;
}

void UINavigationBar::setBackgroundImage_forBarMetrics(const Ref<UIImage>& image, UIBarMetrics metrics)
{
    (metrics == UIBarMetricsLandscapePhone ? landscapeBackgroundImage_ : backgroundImage_) = image;
    setNeedsDisplay();
}

// Items still pointing to this bar are unhooked before the new ones are hooked, so an item in both
// lists ends pointing to the bar and one left out points nowhere.
void UINavigationBar::setItems_animated(std::vector<Ref<UINavigationItem>> items, bool animated)
{
    for (const Ref<UINavigationItem>& item : items_) {
        if (item->navigationBar().get() == this) {
            item->setNavigationBar(nullptr);
        }
    }
    // Read before items_ is moved away, so it is the top that showed.
    Ref<UINavigationItem> oldTop = topItem();
    const std::vector<Ref<UINavigationItem>> old = std::move(items_);
    items_ = std::move(items);
    Ref<UINavigationBar> me = self<UINavigationBar>();
    for (const Ref<UINavigationItem>& item : items_) {
        item->setNavigationBar(me);
    }
    // A push when the new top was not in the old list: [A, B] to [A, B, C] pushes; [A, B, C] to
    // [A, B] finds B in the old list and moves as a pop.
    const bool pushing = std::find(old.begin(), old.end(), topItem()) == old.end();
    refreshAnimated(animated && oldTop != topItem(), pushing);
}

// A null item is ignored and the delegate can refuse before anything changes; the did-push call
// comes after the bar has rebuilt.
void UINavigationBar::pushNavigationItem_animated(const Ref<UINavigationItem>& item, bool animated)
{
    if (!item) {
        return;
    }
    Ref<UINavigationBar> me = self<UINavigationBar>();
    if (auto delegate = delegate_.lock(); delegate && !delegate->navigationBar_shouldPushItem(me, item)) {
        return;
    }
    items_.push_back(item);
    item->setNavigationBar(me);
    refreshAnimated(animated, true);
    if (auto delegate = delegate_.lock()) {
        delegate->navigationBar_didPushItem(me, item);
    }
}

// Returns null when the bar is empty or the delegate keeps the item; the last item can be popped,
// leaving an empty bar.
Ref<UINavigationItem> UINavigationBar::popNavigationItemAnimated(bool animated)
{
    Ref<UINavigationItem> top = topItem();
    if (!top) {
        return nullptr;
    }
    Ref<UINavigationBar> me = self<UINavigationBar>();
    if (auto delegate = delegate_.lock(); delegate && !delegate->navigationBar_shouldPopItem(me, top)) {
        return nullptr;
    }
    items_.pop_back();
    top->setNavigationBar(nullptr);
    refreshAnimated(animated, false);
    if (auto delegate = delegate_.lock()) {
        delegate->navigationBar_didPopItem(me, top);
    }
    return top;
}

std::string UINavigationBar::backButtonTitle() const
{
    if (!backButton_) {
        return {};
    }
    return backButton_->titleForState(UIControlStateNormal);
}

// Counts only while the button is a subview of this bar, and returns true from then on whether the
// delegate lets the item go or not. A navigation controller's delegate pops its own top controller
// and refuses here; the items then follow its stack. Unlike popNavigationItemAnimated, this path
// rebuilds without animation.
bool UINavigationBar::simulateBackButtonTap()
{
    if (!backButton_ || backButton_->superview().get() != this) {
        return false;
    }
    Ref<UINavigationBar> me = self<UINavigationBar>();
    Ref<UINavigationItem> top = topItem();
    if (auto delegate = delegate_.lock(); delegate && !delegate->navigationBar_shouldPopItem(me, top)) {
        return true;
    }
    items_.pop_back();
    top->setNavigationBar(nullptr);
    refresh();
    if (auto delegate = delegate_.lock()) {
        delegate->navigationBar_didPopItem(me, top);
    }
    return true;
}

void UINavigationBar::itemDidChange(UINavigationItem* item)
{
    // Only the top item and the one under it show anything (the one under titles the back button),
    // so changes to others need no rebuild.
    if (!items_.empty() && (items_.back().get() == item || (items_.size() > 1 && items_[items_.size() - 2].get() == item))) {
        refresh();
    }
}

// Cancels the pending timer, ends the moves and detaches every leaving view. Alpha and touches are
// restored because a leaving view may be an item's own button that shows again later.
void UINavigationBar::dropLeavingViews()
{
    if (leavingEnd_) {
        leavingEnd_->invalidate();
        leavingEnd_ = nullptr;
    }
    for (const Ref<UIView>& view : leaving_) {
        stopBarMove(view);
        detach(view, this);
        view->setAlpha(1);  // a button of an item that may show again
        view->setUserInteractionEnabled(true);
    }
    leaving_.clear();
}

void UINavigationBar::refreshAnimated(bool animated, bool pushing)
{
    dropLeavingViews();
    // Moves left on the views that show are stopped so the new state starts from its plain layout.
    for (const Ref<UIView>& view : {Ref<UIView>(backButton_), leftView_, rightView_, titleView_, Ref<UIView>(titleLabel_)}) {
        stopBarMove(view);
    }
    // Without animation, or while the bar is hidden or outside any window, the bar just rebuilds.
    if (!animated || isHidden() || !window()) {
        refresh();
        return;
    }
    // What showed: the title (as a copy, since the label is reused) and the buttons.
    std::vector<Ref<UIView>> leaving;
    Ref<UIView> oldTitle;
    if (titleView_ && titleView_->superview().get() == this) {
        oldTitle = titleView_;
    } else if (titleLabel_ && titleLabel_->superview().get() == this && !titleLabel_->text().empty()) {
        Ref<UILabel> copy = UILabel::initWithFrame(titleLabel_->frame());
        copy->setFont(titleLabel_->font());
        copy->setTextAlignment(titleLabel_->textAlignment());
        copy->setTextColor(titleLabel_->textColor());
        copy->setBackgroundColor(UIColor::clearColor());
        copy->setText(titleLabel_->text());
        oldTitle = copy;
    }
    if (backButton_ && backButton_->superview().get() == this) {
        // One back button serves every screen and refresh retitles and resizes it, so the leaving
        // one must be a copy keeping the old title and frame.
        Ref<UINavigationBackButton> copy = UINavigationBackButton::create();
        copy->titleLabel()->setFont(backButton_->titleLabel()->font());
        copy->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
        copy->setTitleEdgeInsets(backButton_->titleEdgeInsets());
        copy->setTitle_forState(backButton_->titleForState(UIControlStateNormal), UIControlStateNormal);
        copy->setFrame(backButton_->frame());
        leaving.push_back(copy);
    }
    // The left and right views belong to the old item, so they leave as they are, not as copies.
    for (const Ref<UIView>& view : {leftView_, rightView_}) {
        if (view && view->superview().get() == this) {
            leaving.push_back(view);
        }
    }
    refresh();
    // Half the bar's width: on a 320-wide bar a push brings the new title from 160 right of its
    // place and sends the old one 160 left; a pop uses -160 and +160.
    const CGFloat shift = bounds().size.width / 2;
    // The new title from beside the bar's middle, the old one out the other way.
    const CGFloat in = pushing ? shift : -shift;
    // The title view if the new top has one, otherwise the label, but only when refresh put it on
    // the bar.
    if (Ref<UIView> title = titleView_ ? titleView_ : (titleLabel_ && titleLabel_->superview().get() == this ? Ref<UIView>(titleLabel_) : nullptr)) {
        addBarMove(title, 0, 1, in, 0);
    }
    // New buttons fade in where they stand, without sliding.
    for (const Ref<UIView>& view : {Ref<UIView>(backButton_), leftView_, rightView_}) {
        if (view && view->superview().get() == this) {
            addBarMove(view, 0, 1, 0, 0);
        }
    }
    // A title view the new top shares with the old one stays where it is and does not leave.
    if (oldTitle && oldTitle != titleView_) {
        leaving.push_back(oldTitle);
    }
    for (const Ref<UIView>& view : leaving) {
        if (view == titleView_ || view == leftView_ || view == rightView_) {
            continue;  // still on show in the new state
        }
        // Re-added because refresh detached the old views. It takes no touches while leaving, and
        // alpha 0 is its final state, so it stays unseen when the 1-to-0 fade ends.
        view->setUserInteractionEnabled(false);
        addSubview(view);
        view->setAlpha(0);
        addBarMove(view, 1, 0, 0, view == oldTitle ? -in : 0);
        leaving_.push_back(view);
    }
    // The timer holds the bar weakly so a pending move does not keep it alive; the next refresh
    // cancels it through dropLeavingViews.
    if (!leaving_.empty()) {
        Weak<UINavigationBar> weak = self<UINavigationBar>();
        leavingEnd_ = Clock::scheduleAfter(kBarMoveDuration, [weak] {
            if (auto bar = weak.lock()) bar->dropLeavingViews();
        });
    }
}

void UINavigationBar::reclaim(const Ref<UIView>& view)
{
    // A view on its way out that shows again (its item is back on top) stops leaving.
    auto it = std::find(leaving_.begin(), leaving_.end(), view);
    if (it != leaving_.end()) {
        leaving_.erase(it);
        stopBarMove(view);
        view->setAlpha(1);
        view->setUserInteractionEnabled(true);
    }
}

// Every shown view is detached first. backButton_ and titleLabel_ are kept for reuse; the item
// views are forgotten and set again from the top item. An empty stack leaves the bar blank.
void UINavigationBar::refresh()
{
    detach(backButton_, this);
    detach(leftView_, this);
    detach(rightView_, this);
    detach(titleView_, this);
    detach(titleLabel_, this);
    leftView_ = nullptr;
    rightView_ = nullptr;
    titleView_ = nullptr;
    Ref<UINavigationItem> top = topItem();
    if (!top) {
        return;
    }
    Ref<UINavigationItem> back = backItem();
    // A back button needs an item under the top one, and the top must neither hide it nor have a
    // left item, unless that left item supplements it.
    const bool showBack = back && !top->hidesBackButton() && (!top->leftBarButtonItem() || top->leftItemsSupplementBackButton());
    if (showBack) {
        // The back item's title, or "返回" when it has none; a non-empty title on its back bar
        // button item wins over both.
        std::string title = back->title().empty() ? std::string("返回") : back->title();
        if (back->backBarButtonItem() && !back->backBarButtonItem()->title().empty()) {
            title = back->backBarButtonItem()->title();
        }
        // Made once and then reused; its action holds the bar weakly and goes through
        // simulateBackButtonTap.
        if (!backButton_) {
            backButton_ = UINavigationBackButton::create();
            Weak<UINavigationBar> weak = self<UINavigationBar>();
            backButton_->addTarget_action_forControlEvents(
                self<UINavigationBar>(),
                UIControlAction::block("_backButtonTapped:",
                                       [weak](const Ref<UIControl>&, const Ref<UIEvent>&) {
                                           if (auto bar = weak.lock()) bar->simulateBackButtonTap();
                                       }),
                UIControlEventTouchUpInside);
        }
        std::static_pointer_cast<UINavigationBackButton>(backButton_)->setBackTitle(title);
        reclaim(backButton_);
        addSubview(backButton_);
    }
    if (top->leftBarButtonItem()) {
        leftView_ = top->leftBarButtonItem()->barView();
        // A back item of the screen's own gets its width from setBackTitle, not from barWidth, and
        // an empty title becomes "返回" there.
        if (auto backView = std::dynamic_pointer_cast<UINavigationBackButton>(leftView_);
            backView && top->leftBarButtonItem()->isBackItem()) {
            // A way back of the screen's own: titled as the bar's back button would be.
            std::string title = back ? back->title() : std::string();
            if (back && back->backBarButtonItem() && !back->backBarButtonItem()->title().empty()) {
                title = back->backBarButtonItem()->title();
            }
            backView->setBackTitle(title);
            reclaim(leftView_);
            addSubview(leftView_);
        } else if (leftView_) {
            CGRect f = leftView_->frame();
            f.size.width = top->leftBarButtonItem()->barWidth();
            if (!top->leftBarButtonItem()->customView()) f.size.height = kButtonHeight;
            leftView_->setFrame(f);
            reclaim(leftView_);
            addSubview(leftView_);
        }
    }
    if (top->rightBarButtonItem()) {
        rightView_ = top->rightBarButtonItem()->barView();
        if (rightView_) {
            CGRect f = rightView_->frame();
            f.size.width = top->rightBarButtonItem()->barWidth();
            if (!top->rightBarButtonItem()->customView()) f.size.height = kButtonHeight;
            rightView_->setFrame(f);
            reclaim(rightView_);
            addSubview(rightView_);
        }
    }
    if (top->titleView()) {
        titleView_ = top->titleView();
        reclaim(titleView_);
        addSubview(titleView_);
    } else {
        // Made once with the bar's title style; later rebuilds only change its text.
        if (!titleLabel_) {
            titleLabel_ = UILabel::create();
            titleLabel_->setFont(UIFont::boldSystemFontOfSize(20));
            titleLabel_->setTextAlignment(UITextAlignmentCenter);
            titleLabel_->setTextColor(UIColor::whiteColor());
            titleLabel_->setBackgroundColor(UIColor::clearColor());
        }
        titleLabel_->setText(top->title());
        addSubview(titleLabel_);
    }
    layoutSubviews();
}

void UINavigationBar::layoutSubviews()
{
    // The back button and left view pack from the left, each followed by a kEdge gap; the right
    // view packs from the right. Each is centred vertically and rounded to whole points.
    const CGRect b = bounds();
    CGFloat left = kEdge;
    CGFloat right = b.size.width - kEdge;
    auto centreY = [&](CGFloat h) { return std::round((b.size.height - h) / 2); };
    if (backButton_ && backButton_->superview().get() == this) {
        CGRect f = backButton_->frame();
        backButton_->setFrame(CGRectMake(left, centreY(f.size.height), f.size.width, f.size.height));
        left += f.size.width + kEdge;
    }
    if (leftView_) {
        CGRect f = leftView_->frame();
        leftView_->setFrame(CGRectMake(left, centreY(f.size.height), f.size.width, f.size.height));
        left += f.size.width + kEdge;
    }
    if (rightView_) {
        CGRect f = rightView_->frame();
        // On a 320-wide bar a right view 60 wide goes at x 255, and right becomes 250 for the
        // title's room.
        right -= f.size.width;
        rightView_->setFrame(CGRectMake(right, centreY(f.size.height), f.size.width, f.size.height));
        right -= kEdge;
    }
    if (titleView_) {
        CGRect f = titleView_->frame();
        // A title view is centred on the whole bar, whatever the buttons take.
        titleView_->setFrame(CGRectMake(std::round((b.size.width - f.size.width) / 2), centreY(f.size.height),
                                        f.size.width, f.size.height));
    } else if (titleLabel_ && titleLabel_->superview().get() == this) {
        // The title is centred on the bar, and moves aside only as far as a wide button needs; a title
        // wider than the room between the buttons takes that room.
        const CGFloat room = std::max<CGFloat>(0, right - left);
        const CGFloat width = std::min(
            room, std::ceil(UIStringDrawing::sizeWithFont(titleLabel_->text(), titleLabel_->font()).width));
        // On a 320-wide bar with left 90 and right 250 (room 160): a title 100 wide centres at
        // 110, inside [90, 150], and stays there; one 200 wide is cut to 160, centres at 80 and is
        // clamped to 90. The clamp's bounds never cross, since width never exceeds room.
        const CGFloat x = std::clamp<CGFloat>(std::round((b.size.width - width) / 2), left, left + room - width);
        titleLabel_->setFrame(CGRectMake(x, 0, width, b.size.height));
    }
}
