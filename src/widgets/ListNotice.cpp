/*
 * Builds a transparent notice for the top of a list: a centred, word-wrapped grey sentence, with
 * an optional retry line under it. In the retry form the whole notice is a control that sends the
 * given action on touch-up. Its height is fitted to the labels, with kTop of space above and below
 * them. Callers later find the two labels by their tags to change the hint to the reloading text
 * or to recolour them.
 */
#include "widgets/ListNotice.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIStringDrawing.h"

namespace {
namespace ListNotice_cpp {

// The sentence stands this far from the list's top and sides, and as far above what follows.
constexpr CGFloat kMargin = 10;
// This space is used both above the sentence and below the last label.
constexpr CGFloat kTop = 20;
// The retry line sits this far under the sentence.
constexpr CGFloat kHintGap = 8;
// labelOf and hintOf look the labels up by these tags, so the notice's other subviews must not use
// them.
constexpr NSInteger kLabelTag = 7301;
constexpr NSInteger kHintTag = 7302;

Ref<UILabel> wrappedLabel(const std::string& text, const Ref<UIFont>& font, CGFloat top, CGFloat width, NSInteger tag)
{
    // The width is clamped so it is never negative; a 320-point notice gives 300 points of text.
    const CGFloat textWidth = std::max<CGFloat>(0, width - 2 * kMargin);
    // The very large height leaves only the width to limit the text, so the measured height covers
    // every wrapped line.
    const CGSize size = UIStringDrawing::sizeWithFont_constrainedToSize_lineBreakMode(
        text, font, CGSizeMake(textWidth, 100000), UILineBreakModeWordWrap);
    // Rounding up keeps the last line from being clipped; a measured 41.3 becomes 42.
    const Ref<UILabel> label = UILabel::initWithFrame(CGRectMake(kMargin, top, textWidth, std::ceil(size.height)));
    label->setTag(tag);
    label->setFont(font);
    label->setTextColor(UIColor::colorWithWhite_alpha(0.4, 1));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextAlignment(UITextAlignmentCenter);
    label->setLineBreakMode(UILineBreakModeWordWrap);
    label->setNumberOfLines(0);
    label->setText(text);
    return label;
}

// Puts the labels on `notice` one under the other and makes it as tall as they need.
void stack(const Ref<UIView>& notice, const std::string& text, bool withHint)
{
    const CGFloat width = notice->frame().size.width;
    const Ref<UILabel> label = wrappedLabel(text, UIFont::boldSystemFontOfSize(17), kTop, width, kLabelTag);
    notice->addSubview(label);
    CGFloat bottom = CGRectGetMaxY(label->frame());
    if (withHint) {
        const Ref<UILabel> hint =
            wrappedLabel(ListNotice::kRetryHint, UIFont::systemFontOfSize(14), bottom + kHintGap, width, kHintTag);
        hint->setTextColor(UIColor::colorWithWhite_alpha(0.55, 1));
        notice->addSubview(hint);
        bottom = CGRectGetMaxY(hint->frame());
    }
    CGRect frame = notice->frame();
    // A sentence 21 points tall placed at y 20 ends at 41, so without a hint the notice is 61
    // points tall.
    frame.size.height = bottom + kTop;
    notice->setFrame(frame);
    notice->setBackgroundColor(UIColor::clearColor());
}

}  // namespace ListNotice_cpp
}  // namespace

namespace ListNotice {

Ref<UIView> viewWithText(const std::string& text, CGFloat width)
{
    // The height starts at 0; stack sets the real height from the labels.
    const Ref<UIView> notice = UIView::initWithFrame(CGRectMake(0, 0, width, 0));
    ListNotice_cpp::stack(notice, text, false);
    return notice;
}

Ref<UIControl> viewWithText_target_action(const std::string& text, const Ref<NSObject>& target,
                                          const UIControlAction& action, CGFloat width)
{
    // A control rather than a plain view, so a tap anywhere on the notice sends the action.
    const Ref<UIControl> notice = UIControl::initWithFrame(CGRectMake(0, 0, width, 0));
    ListNotice_cpp::stack(notice, text, true);
    notice->addTarget_action_forControlEvents(target, action, UIControlEventTouchUpInside);
    return notice;
}

Ref<UILabel> labelOf(const Ref<UIView>& notice)
{
    // A null notice, or a view with this tag that is not a label, gives nullptr.
    return notice ? std::dynamic_pointer_cast<UILabel>(notice->viewWithTag(ListNotice_cpp::kLabelTag)) : nullptr;
}

Ref<UILabel> hintOf(const Ref<UIView>& notice)
{
    return notice ? std::dynamic_pointer_cast<UILabel>(notice->viewWithTag(ListNotice_cpp::kHintTag)) : nullptr;
}

void showReloading(const Ref<UIView>& notice)
{
    // A notice built without a hint is left unchanged.
    if (const Ref<UILabel> hint = hintOf(notice)) {
        hint->setText(kReloadingHint);
    }
}

void setTextColor(const Ref<UIView>& notice, const Ref<UIColor>& color)
{
    if (const Ref<UILabel> label = labelOf(notice)) {
        label->setTextColor(color);
    }
    if (const Ref<UILabel> hint = hintOf(notice)) {
        // The hint takes the same colour at 0.7 alpha. Because the colour is dereferenced here, it
        // must not be null when the notice has a hint.
        hint->setTextColor(color->colorWithAlphaComponent(0.7));
    }
}

}  // namespace ListNotice
