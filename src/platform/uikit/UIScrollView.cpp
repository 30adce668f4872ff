#include "platform/uikit/UIScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NSRunLoop.h"
#include "platform/foundation/NSTimer.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITouch.h"

// The scroll view's own recogniser: follows one finger and begins once the content follows it.
class UIScrollViewPan : public UIGestureRecognizer {
public:
    void touchesBegan_withEvent(const UITouchSet& touches, const Ref<UIEvent>&) override
    {
        auto scroll = std::dynamic_pointer_cast<UIScrollView>(view());
        Ref<UITouch> touch = touches.anyObject();
        if (!scroll || !touch || trackedTouches().size() > 1) {
            return;  // a second finger changes nothing
        }
        // A view inside the content keeps its finger when the drag may not take it away.
        if (touch->view() != scroll &&
            (!scroll->canCancelContentTouches() || !scroll->touchesShouldCancelInContentView(touch->view()))) {
            setState(UIGestureRecognizerStateFailed);
            return;
        }
        // A finger that stops content moving by itself keeps the touch: it is no tap on what it stopped.
        if (scroll->fingerBegan(touch)) {
            setState(UIGestureRecognizerStateBegan);
        }
    }
    void touchesMoved_withEvent(const UITouchSet& touches, const Ref<UIEvent>&) override
    {
        auto scroll = std::dynamic_pointer_cast<UIScrollView>(view());
        if (!scroll || !scroll->fingerMoved(touches.anyObject())) {
            return;
        }
        setState(state() == UIGestureRecognizerStatePossible ? UIGestureRecognizerStateBegan
                                                              : UIGestureRecognizerStateChanged);
    }
    void touchesEnded_withEvent(const UITouchSet& touches, const Ref<UIEvent>&) override
    {
        auto scroll = std::dynamic_pointer_cast<UIScrollView>(view());
        const bool dragged = scroll && scroll->fingerEnded(touches.anyObject());
        setState(dragged ? UIGestureRecognizerStateEnded : UIGestureRecognizerStateFailed);
    }
    void touchesCancelled_withEvent(const UITouchSet& touches, const Ref<UIEvent>& event) override
    {
        if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(view())) {
            scroll->fingerCancelled();
        }
        UIGestureRecognizer::touchesCancelled_withEvent(touches, event);
    }
    void reset() override
    {
        // Failed because another recogniser won: the finger no longer drags this view.
        if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(view()); scroll && !scroll->isDragging()) {
            scroll->fingerDown_ = false;
        }
    }
};

void UIScrollView::initWithFrameBody(CGRect frame)
{
    UIView::initWithFrameBody(frame);
    setClipsToBounds(true);
    NSRunLoop::currentRunLoop()->addCommonMode(UITrackingRunLoopMode);
    pan_ = UIGestureRecognizer::makeWithTarget<UIScrollViewPan>(nullptr, UISelector());
    pan_->setView(self<UIView>());
}

UIScrollView::~UIScrollView()
{
    if (scrollAnimation_) {
        scrollAnimation_->invalidate();
    }
    if (motionTimer_) {
        motionTimer_->invalidate();
    }
    if (wheelSettle_) {
        wheelSettle_->invalidate();
    }
}

void UIScrollView::setContentSize(CGSize size)
{
    contentSize_ = size;
    // Content that became shorter than where the view stands (a list reloaded with fewer rows) would
    // leave it showing nothing past the end: at rest the view goes back to the new end, as the phone's
    // does. While a finger holds it or it moves by itself, the drag or the motion brings it there.
    if (fingerDragging_ || fingerHeld_ || dragging_ || motion_ != Motion::None) {
        return;
    }
    const CGPoint offset = contentOffset();
    const CGPoint max = maximumContentOffset();
    const CGPoint inside = CGPointMake(std::min(offset.x, max.x), std::min(offset.y, max.y));
    if (!CGPointEqualToPoint(offset, inside)) {
        setContentOffset(inside);
    }
}

void UIScrollView::setContentInset(UIEdgeInsets inset)
{
    contentInset_ = inset;
    // While a finger holds the content or it moves by itself, the drag or the motion brings it into
    // the new range; at rest it goes there now (the bounds animate when inside an animation block).
    if (fingerDragging_ || fingerHeld_ || dragging_ || motion_ != Motion::None) {
        return;
    }
    const CGPoint offset = contentOffset();
    const CGPoint inside = clampedContentOffset(offset);
    if (!CGPointEqualToPoint(offset, inside)) {
        setContentOffset(inside);
    }
}

void UIScrollView::setContentOffset(CGPoint offset)
{
    CGRect b = bounds();
    if (b.origin == offset) {
        return;
    }
    b.origin = offset;
    UIView::setBounds(b);
    Ref<UIScrollView> me = self<UIScrollView>();
    contentOffsetDidChange();
    if (auto delegate = delegate_.lock()) {
        delegate->scrollViewDidScroll(me);
    }
}

void UIScrollView::cancelScrollAnimation()
{
    if (motion_ != Motion::None) {
        stopMotion();
        decelerating_ = false;
    }
    if (scrollAnimation_) {
        scrollAnimation_->invalidate();
        scrollAnimation_ = nullptr;
    }
}

void UIScrollView::setContentOffset_animated(CGPoint offset, bool animated)
{
    cancelScrollAnimation();
    if (!animated || contentOffset() == offset) {
        setContentOffset(offset);
        return;
    }
    setContentOffset(offset);
    Weak<UIScrollView> weak = self<UIScrollView>();
    scrollAnimation_ = Clock::scheduleAfter(UIScrollViewScrollAnimationDuration, [weak] {
        Ref<UIScrollView> me = weak.lock();
        if (!me) {
            return;
        }
        me->scrollAnimation_ = nullptr;
        if (auto delegate = me->delegate_.lock()) {
            delegate->scrollViewDidEndScrollingAnimation(me);
        }
    });
}

CGPoint UIScrollView::minimumContentOffset() const { return CGPointMake(-contentInset_.left, -contentInset_.top); }

CGPoint UIScrollView::maximumContentOffset() const
{
    const CGSize size = bounds().size;
    const CGPoint min = minimumContentOffset();
    return CGPointMake(std::max(min.x, contentSize_.width + contentInset_.right - size.width),
                       std::max(min.y, contentSize_.height + contentInset_.bottom - size.height));
}

CGPoint UIScrollView::clampedContentOffset(CGPoint offset) const
{
    const CGPoint min = minimumContentOffset();
    const CGPoint max = maximumContentOffset();
    return CGPointMake(std::clamp(offset.x, min.x, max.x), std::clamp(offset.y, min.y, max.y));
}

void UIScrollView::scrollRectToVisible_animated(CGRect rect, bool animated)
{
    const CGRect visible = bounds();
    CGPoint offset = visible.origin;
    // Each axis: move just enough for the rect's far edge, then its near edge, to show.
    if (CGRectGetMaxX(rect) > CGRectGetMaxX(visible)) {
        offset.x = CGRectGetMaxX(rect) - visible.size.width;
    }
    if (rect.origin.x < offset.x) {
        offset.x = rect.origin.x;
    }
    if (CGRectGetMaxY(rect) > CGRectGetMaxY(visible)) {
        offset.y = CGRectGetMaxY(rect) - visible.size.height;
    }
    if (rect.origin.y < offset.y) {
        offset.y = rect.origin.y;
    }
    setContentOffset_animated(clampedContentOffset(offset), animated);
}

void UIScrollView::setZoomScale(CGFloat scale)
{
    scale = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
    if (scale == zoomScale_) {
        return;
    }
    zoomScale_ = scale;
    if (auto delegate = delegate_.lock()) {
        delegate->scrollViewDidZoom(self<UIScrollView>());
    }
}

// --- Test driving ---

void UIScrollView::simulateBeginDragging()
{
    cancelScrollAnimation();
    decelerating_ = false;
    tracking_ = true;
    dragging_ = true;
    if (auto delegate = delegate_.lock()) {
        delegate->scrollViewWillBeginDragging(self<UIScrollView>());
    }
}

void UIScrollView::simulateDragToContentOffset(CGPoint offset)
{
    if (!dragging_) {
        simulateBeginDragging();
    }
    setContentOffset(offset);
}

void UIScrollView::simulateEndDragging(bool decelerate)
{
    Ref<UIScrollView> me = self<UIScrollView>();
    tracking_ = false;
    dragging_ = false;
    if (auto delegate = delegate_.lock()) {
        delegate->scrollViewDidEndDragging_willDecelerate(me, decelerate);
    }
    if (decelerate) {
        decelerating_ = true;
        if (auto delegate = delegate_.lock()) {
            delegate->scrollViewWillBeginDecelerating(me);
        }
    }
}

void UIScrollView::simulateEndDecelerating()
{
    Ref<UIScrollView> me = self<UIScrollView>();
    if (pagingEnabled_) {
        // Paging settles on the nearest page.
        const CGSize page = bounds().size;
        CGPoint offset = contentOffset();
        if (page.width > 0) offset.x = std::round(offset.x / page.width) * page.width;
        if (page.height > 0) offset.y = std::round(offset.y / page.height) * page.height;
        setContentOffset(clampedContentOffset(offset));
    }
    decelerating_ = false;
    if (auto delegate = delegate_.lock()) {
        delegate->scrollViewDidEndDecelerating(me);
    }
}

void UIScrollView::simulateEndDecelerating(CGPoint finalOffset)
{
    Ref<UIScrollView> me = self<UIScrollView>();
    setContentOffset(finalOffset);
    simulateEndDecelerating();
}

void UIScrollView::simulateDrag(CGPoint offset, bool decelerate)
{
    simulateBeginDragging();
    setContentOffset(offset);
    simulateEndDragging(decelerate);
}

bool UIScrollView::simulateScrollToTop()
{
    Ref<UIScrollView> me = self<UIScrollView>();
    if (!scrollsToTop_) {
        return false;
    }
    if (auto delegate = delegate_.lock(); delegate && !delegate->scrollViewShouldScrollToTop(me)) {
        return false;
    }
    cancelScrollAnimation();
    setContentOffset(CGPointMake(contentOffset().x, -contentInset_.top));
    if (auto delegate = delegate_.lock()) {
        delegate->scrollViewDidScrollToTop(me);
    }
    return true;
}

// --- A finger's drag ---

namespace {
namespace UIScrollView_cpp {

constexpr CGFloat kDragSlop = 10;
constexpr CGFloat kWheelBounce = 60;
// The finger's speed on release is read over the last part of the drag; a span shorter than the
// shortest one worth reading (a drag whose moves all came at once) gives no speed.
constexpr double kVelocityWindow = 0.1;
constexpr double kShortestSpan = 0.004;
constexpr double kSampleKeep = 0.25;
constexpr CGFloat kMaxSpeed = 10000;

// When the finger was there: the time its touch was stamped with (when its event happened), else now.
double touchTime(const Ref<UITouch>& touch)
{
    return touch->timestamp() > 0 ? touch->timestamp() : Clock::now();
}
// Below this speed (points a second) the content rests.
constexpr CGFloat kRestSpeed = 12;
// A release faster than this along a paging axis turns the page that way.
constexpr CGFloat kPageFlickSpeed = 250;
// The rubber band: a critically damped spring of this rate (per second) pulls content that is past an
// end back to it, about 0.4 s from a pull of a few dozen points.
constexpr double kBounceRate = 17;
constexpr CGFloat kBounceRestDistance = 0.5;
// The frame timer, and the longest step one frame may take (a late frame does not jump).
constexpr double kFrameInterval = 1.0 / 60;
constexpr double kLongestStep = 1.0 / 20;
// The wheel's bounce: waits this long after the last turn, then goes back in this time.
constexpr double kWheelRest = 0.2;
constexpr double kWheelReturn = 0.3;

// The offset the finger asks for on one axis: past an end, half the distance when the view bounces.
CGFloat follow(CGFloat wanted, CGFloat min, CGFloat max, bool bounces)
{
    if (wanted < min) return bounces ? min - (min - wanted) / 2 : min;
    if (wanted > max) return bounces ? max + (wanted - max) / 2 : max;
    return wanted;
}

// Eases out: fast at first, slowing to a stop at 1.
double easeOut(double u)
{
    const double rest = 1 - std::clamp(u, 0.0, 1.0);
    return 1 - rest * rest * rest;
}

}  // namespace UIScrollView_cpp
}  // namespace

std::pair<bool, bool> UIScrollView::dragAxes() const
{
    const CGSize size = bounds().size;
    const bool horizontal = contentSize_.width + contentInset_.left + contentInset_.right > size.width ||
                            alwaysBounceHorizontal_;
    const bool vertical = contentSize_.height + contentInset_.top + contentInset_.bottom > size.height ||
                          alwaysBounceVertical_ || (bounces_ && !horizontal);
    return {horizontal, vertical};
}

bool UIScrollView::fingerBegan(const Ref<UITouch>& touch)
{
    fingerDown_ = touch != nullptr;
    fingerDragging_ = false;
    fingerHeld_ = false;
    fingerSamples_.clear();
    if (!touch) {
        return false;
    }
    fingerStart_ = touch->locationInView(nullptr);
    if (motion_ == Motion::Wheel) {
        // A wheel's glide ends where it was going; the finger's touch is its own.
        const CGPoint to = motionTo_;
        stopMotion();
        moveContentTo(to);
    } else if (motion_ != Motion::None) {
        stopMotion();
        decelerating_ = false;
        fingerHeld_ = true;
    }
    fingerStartOffset_ = contentOffset();
    fingerSamples_.emplace_back(UIScrollView_cpp::touchTime(touch), fingerStart_);
    return fingerHeld_;
}

bool UIScrollView::fingerMoved(const Ref<UITouch>& touch)
{
    using namespace UIScrollView_cpp;
    if (!fingerDown_ || !touch || !scrollEnabled_) {
        return false;
    }
    const auto [horizontal, vertical] = dragAxes();
    const CGPoint at = touch->locationInView(nullptr);
    const double now = touchTime(touch);
    fingerSamples_.emplace_back(now, at);
    while (fingerSamples_.size() > 2 && now - fingerSamples_.front().first > kSampleKeep) {
        fingerSamples_.erase(fingerSamples_.begin());
    }
    const CGFloat dx = horizontal ? at.x - fingerStart_.x : 0;
    const CGFloat dy = vertical ? at.y - fingerStart_.y : 0;
    if (!fingerDragging_) {
        if (std::fabs(dx) < kDragSlop && std::fabs(dy) < kDragSlop) {
            return false;
        }
        fingerDragging_ = true;
        simulateBeginDragging();
    }
    const CGPoint min = minimumContentOffset();
    const CGPoint max = maximumContentOffset();
    const CGPoint wanted = CGPointMake(follow(fingerStartOffset_.x - dx, min.x, max.x, bounces_),
                                       follow(fingerStartOffset_.y - dy, min.y, max.y, bounces_));
    moveContentTo(wanted);
    return true;
}

CGPoint UIScrollView::releaseVelocity() const
{
    using namespace UIScrollView_cpp;
    if (fingerSamples_.size() < 2) {
        return CGPointZero;
    }
    const auto& last = fingerSamples_.back();
    size_t first = fingerSamples_.size() - 1;
    while (first > 0 && last.first - fingerSamples_[first - 1].first <= kVelocityWindow) {
        --first;
    }
    const double span = last.first - fingerSamples_[first].first;
    if (span < kShortestSpan) {
        return CGPointZero;
    }
    const auto [horizontal, vertical] = dragAxes();
    // The content moves against the finger.
    auto speed = [&](CGFloat from, CGFloat to, bool axis) {
        return axis ? std::clamp(CGFloat(-(to - from) / span), -kMaxSpeed, kMaxSpeed) : CGFloat(0);
    };
    return CGPointMake(speed(fingerSamples_[first].second.x, last.second.x, horizontal),
                       speed(fingerSamples_[first].second.y, last.second.y, vertical));
}

CGPoint UIScrollView::pageTarget(CGPoint velocity) const
{
    using namespace UIScrollView_cpp;
    const CGSize page = bounds().size;
    const CGPoint offset = contentOffset();
    auto axis = [](CGFloat at, CGFloat start, CGFloat speed, CGFloat size) {
        if (size <= 0) {
            return at;
        }
        const CGFloat position = at / size;
        CGFloat index = std::round(position);
        if (speed > kPageFlickSpeed) {
            index = std::ceil(position - 0.001);
        } else if (speed < -kPageFlickSpeed) {
            index = std::floor(position + 0.001);
        }
        const CGFloat from = std::round(start / size);
        return std::clamp(index, from - 1, from + 1) * size;
    };
    return clampedContentOffset(CGPointMake(axis(offset.x, fingerStartOffset_.x, velocity.x, page.width),
                                            axis(offset.y, fingerStartOffset_.y, velocity.y, page.height)));
}

bool UIScrollView::fingerEnded(const Ref<UITouch>& touch)
{
    using namespace UIScrollView_cpp;
    const bool dragged = fingerDragging_;
    const bool held = fingerHeld_;
    fingerDown_ = false;
    fingerDragging_ = false;
    fingerHeld_ = false;
    if (!dragged && !held) {
        fingerSamples_.clear();
        return false;
    }
    Ref<UIScrollView> keep = self<UIScrollView>();
    if (dragged && touch) {
        fingerSamples_.emplace_back(touchTime(touch), touch->locationInView(nullptr));
    }
    const CGPoint velocity = dragged ? releaseVelocity() : CGPointZero;
    fingerSamples_.clear();
    const CGPoint offset = contentOffset();
    const bool outside = !CGPointEqualToPoint(offset, clampedContentOffset(offset));
    const bool moving = std::hypot(velocity.x, velocity.y) >= kRestSpeed;
    const bool turnsPage = pagingEnabled_ && !CGPointEqualToPoint(pageTarget(velocity), offset);
    const bool decelerate = outside || moving || turnsPage;
    if (dragged) {
        simulateEndDragging(decelerate);
    } else if (decelerate) {
        decelerating_ = true;
        if (auto delegate = delegate_.lock()) {
            delegate->scrollViewWillBeginDecelerating(keep);
        }
    }
    if (!decelerate || !decelerating_) {
        return true;
    }
    // The delegate heard of the end and may have changed the range (an inset): the motion works from
    // the range as it stands now.
    if (pagingEnabled_) {
        motionFrom_ = contentOffset();
        motionTo_ = pageTarget(velocity);
        motionStart_ = Clock::now();
        motionDuration_ = UIScrollViewPagingDuration;
        startMotion(Motion::Page);
    } else {
        velocity_ = velocity;
        startMotion(Motion::Glide);
    }
    return true;
}

void UIScrollView::fingerCancelled()
{
    if (fingerDragging_) {
        fingerDragging_ = false;
        simulateEndDragging(false);
    }
    fingerDown_ = false;
    fingerHeld_ = false;
    fingerSamples_.clear();
    // Content left outside its range goes back.
    const CGPoint offset = contentOffset();
    if (!CGPointEqualToPoint(offset, clampedContentOffset(offset))) {
        velocity_ = CGPointZero;
        decelerating_ = true;
        startMotion(Motion::Glide);
    }
}

// --- The content's own motion ---

void UIScrollView::startMotion(Motion kind)
{
    using namespace UIScrollView_cpp;
    motion_ = kind;
    motionLastStep_ = Clock::now();
    if (motionTimer_) {
        return;
    }
    Weak<UIScrollView> weak = self<UIScrollView>();
    motionTimer_ = NSTimer::timerWithTimeInterval(kFrameInterval, true, [weak] {
        if (Ref<UIScrollView> me = weak.lock()) {
            me->motionStep();
        }
    });
    NSRunLoop::currentRunLoop()->addTimer(motionTimer_, kCFRunLoopCommonModes);
}

void UIScrollView::stopMotion()
{
    motion_ = Motion::None;
    velocity_ = CGPointZero;
    if (motionTimer_) {
        motionTimer_->invalidate();
        motionTimer_ = nullptr;
    }
}

void UIScrollView::moveContentTo(CGPoint offset)
{
    if (CGPointEqualToPoint(offset, contentOffset())) {
        return;
    }
    if (layer()->animationForKey("bounds")) {
        layer()->removeAnimationForKey("bounds");
    }
    setContentOffset(offset);
}

bool UIScrollView::glideAxis(CGFloat& at, CGFloat& speed, CGFloat lo, CGFloat hi, double dt) const
{
    using namespace UIScrollView_cpp;
    hi = std::max(lo, hi);
    if (at < lo || at > hi) {
        const CGFloat edge = at < lo ? lo : hi;
        if (!bounces_) {
            at = edge;
            speed = 0;
            return false;
        }
        // The rubber band, solved exactly over the step so that a long frame stays on the same path.
        const double d = at - edge;
        const double v = speed;
        const double w = kBounceRate;
        const double decay = std::exp(-w * dt);
        const double nd = (d + (v + w * d) * dt) * decay;
        const double nv = (v - w * (v + w * d) * dt) * decay;
        if (nd * d <= 0) {
            // Back across the edge: it glides on inside with what speed it has left.
            at = edge;
            speed = CGFloat(nv);
            return std::fabs(speed) >= kRestSpeed;
        }
        if (std::fabs(nd) < kBounceRestDistance && std::fabs(nv) < kRestSpeed) {
            at = edge;
            speed = 0;
            return false;
        }
        at = edge + CGFloat(nd);
        speed = CGFloat(nv);
        return true;
    }
    if (std::fabs(speed) < kRestSpeed) {
        speed = 0;
        return false;
    }
    // The speed keeps the rate's share every millisecond: v(t) = v0 * rate^(1000 t).
    const CGFloat rate = decelerationRate_ > 0 && decelerationRate_ < 1 ? decelerationRate_
                                                                         : UIScrollViewDecelerationRateNormal;
    const double k = 1000 * std::log(double(rate));
    const double keep = std::exp(k * dt);
    at += CGFloat(speed * (keep - 1) / k);
    speed = CGFloat(speed * keep);
    if (at < lo || at > hi) {
        if (!bounces_) {
            at = std::clamp(at, lo, hi);
            speed = 0;
            return false;
        }
        return true;  // the rubber band takes it from the next step
    }
    if (std::fabs(speed) < kRestSpeed) {
        speed = 0;
        return false;
    }
    return true;
}

void UIScrollView::motionStep()
{
    using namespace UIScrollView_cpp;
    if (motion_ == Motion::None) {
        return;
    }
    Ref<UIScrollView> keep = self<UIScrollView>();
    const double now = Clock::now();
    const double dt = std::clamp(now - motionLastStep_, 0.0, kLongestStep);
    motionLastStep_ = now;
    const Motion kind = motion_;
    CGPoint at = contentOffset();
    bool done = false;
    if (kind == Motion::Glide) {
        const CGPoint lo = minimumContentOffset();
        const CGPoint hi = maximumContentOffset();
        const bool movingX = glideAxis(at.x, velocity_.x, lo.x, hi.x, dt);
        const bool movingY = glideAxis(at.y, velocity_.y, lo.y, hi.y, dt);
        done = !movingX && !movingY;
        if (done) {
            // At rest on whole points, inside the range.
            at = clampedContentOffset(CGPointMake(std::round(at.x), std::round(at.y)));
        }
    } else {
        const double u = motionDuration_ > 0 ? (now - motionStart_) / motionDuration_ : 1;
        const double e = easeOut(u);
        at = CGPointMake(motionFrom_.x + CGFloat((motionTo_.x - motionFrom_.x) * e),
                         motionFrom_.y + CGFloat((motionTo_.y - motionFrom_.y) * e));
        done = u >= 1;
        if (done) {
            at = motionTo_;
        }
    }
    moveContentTo(at);
    if (!done || motion_ != kind) {
        return;  // moving on, or the delegate started something else meanwhile
    }
    stopMotion();
    if (kind != Motion::Wheel) {
        decelerating_ = false;
        if (auto delegate = delegate_.lock()) {
            delegate->scrollViewDidEndDecelerating(keep);
        }
    }
}

bool UIScrollView::scrollByWheel(CGPoint delta)
{
    using namespace UIScrollView_cpp;
    if (!scrollEnabled_ || isHidden()) {
        return false;
    }
    const CGPoint min = minimumContentOffset();
    const CGPoint max = maximumContentOffset();
    // An axis takes the wheel when there is content to move that way (or the view always bounces).
    const bool horizontal = delta.x != 0 && (max.x > min.x || alwaysBounceHorizontal_);
    const bool vertical = delta.y != 0 && (max.y > min.y || alwaysBounceVertical_);
    if (!horizontal && !vertical) {
        return false;
    }
    // A turn while the wheel's glide runs adds to where it goes; any other motion stops.
    const CGPoint from = motion_ == Motion::Wheel ? motionTo_ : contentOffset();
    if (motion_ != Motion::None && motion_ != Motion::Wheel) {
        stopMotion();
        decelerating_ = false;
    }
    // Each turn moves from inside the range; past an end the content gives half of what is left of
    // the turn, at most kWheelBounce points, and comes back once the wheel rests.
    auto move = [&](CGFloat at, CGFloat by, CGFloat lo, CGFloat hi) {
        const CGFloat wanted = std::clamp(at, lo, hi) + by;
        const CGFloat to = follow(wanted, lo, hi, bounces_);
        return std::clamp(to, lo - kWheelBounce, hi + kWheelBounce);
    };
    const CGPoint to = CGPointMake(horizontal ? move(from.x, delta.x, min.x, max.x) : from.x,
                                   vertical ? move(from.y, delta.y, min.y, max.y) : from.y);
    motionFrom_ = contentOffset();
    motionTo_ = to;
    motionStart_ = Clock::now();
    motionDuration_ = UIScrollViewWheelGlideDuration;
    startMotion(Motion::Wheel);
    if (wheelSettle_) {
        wheelSettle_->invalidate();
        wheelSettle_ = nullptr;
    }
    if (!CGPointEqualToPoint(to, clampedContentOffset(to))) {
        Weak<UIScrollView> weak = self<UIScrollView>();
        wheelSettle_ = Clock::scheduleAfter(kWheelRest, [weak] {
            Ref<UIScrollView> view = weak.lock();
            if (!view) {
                return;
            }
            view->wheelSettle_ = nullptr;
            if (view->fingerDown_ || view->dragging_ ||
                (view->motion_ != Motion::None && view->motion_ != Motion::Wheel)) {
                return;  // a finger took the content meanwhile: its release brings it back
            }
            const CGPoint inside = view->clampedContentOffset(view->motion_ == Motion::Wheel ? view->motionTo_
                                                                                              : view->contentOffset());
            view->motionFrom_ = view->contentOffset();
            view->motionTo_ = inside;
            view->motionStart_ = Clock::now();
            view->motionDuration_ = kWheelReturn;
            view->startMotion(Motion::Wheel);
        });
    }
    return true;
}

bool UIScrollView::touchesShouldCancelInContentView(const Ref<UIView>& view) const
{
    return !std::dynamic_pointer_cast<UISlider>(view) && !std::dynamic_pointer_cast<UISwitch>(view);
}

