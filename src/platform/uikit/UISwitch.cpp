#include "platform/uikit/UISwitch.h"

namespace {
namespace UISwitch_cpp {

constexpr CGFloat kWidth = 79;
constexpr CGFloat kHeight = 27;
constexpr CGFloat kThumbInset = 2;
constexpr CGFloat kThumb = kHeight - 2 * kThumbInset;

}  // namespace UISwitch_cpp
}  // namespace

void UISwitch::initWithFrameBody(CGRect frame)
{
    using namespace UISwitch_cpp;
    UIControl::initWithFrameBody(frame);
    // The tinted track keeps the whole size and fades while the thumb slides over it: a view's picture
    // is drawn for the size it has when drawn, so a track that grew would show the picture drawn for
    // its narrow, faded-out size.
    onTrack_ = makeWithFrame<OnTrack>(CGRectMake(0, 0, kWidth, kHeight));
    onTrack_->setBackgroundColor(UIColor::clearColor());
    onTrack_->setUserInteractionEnabled(false);
    thumb_ = makeWithFrame<Thumb>(CGRectZero);
    thumb_->setBackgroundColor(UIColor::clearColor());
    thumb_->setUserInteractionEnabled(false);
    addSubview(onTrack_);
    addSubview(thumb_);
    placeThumb();
}

void UISwitch::setFrame(CGRect frame)
{
    using namespace UISwitch_cpp;
    UIControl::setFrame(CGRectMake(frame.origin.x, frame.origin.y, kWidth, kHeight));
}

void UISwitch::setOnTintColor(const Ref<UIColor>& color)
{
    onTintColor_ = color;
    if (onTrack_) {
        onTrack_->tint = color;
        onTrack_->setNeedsDisplay();
    }
}

void UISwitch::placeThumb()
{
    using namespace UISwitch_cpp;
    const CGFloat x = on_ ? kWidth - kThumbInset - kThumb : kThumbInset;
    thumb_->setFrame(CGRectMake(x, kThumbInset, kThumb, kThumb));
    onTrack_->setAlpha(on_ ? 1 : 0);
}

void UISwitch::setOn_animated(bool on, bool animated)
{
    if (on == on_ && thumb_) {
        return;
    }
    on_ = on;
    if (!thumb_) {
        return;
    }
    if (animated) {
        auto weak = weakSelf<UISwitch>();
        UIView::animateWithDuration_delay_options_animations_completion(
            kSlideDuration, 0, UIViewAnimationOptionBeginFromCurrentState | UIViewAnimationOptionCurveEaseInOut,
            [weak] {
                if (auto me = weak.lock()) me->placeThumb();
            },
            nullptr);
    } else {
        placeThumb();
    }
}

void UISwitch::endTrackingWithTouch_withEvent(const Ref<UITouch>& touch, const Ref<UIEvent>& event)
{
    if (touch && touchCountsAsInside(touch->locationInView(self<UIView>()))) {
        setOn_animated(!on_, true);
        sendActionsForControlEvents(UIControlEventValueChanged, event);
    }
}
