/*
 * Builds a notice view. The text is measured in bold 17-point within the width minus both side
 * margins. The notice is a clear view as tall as the text plus kTop above and below it. Inside
 * sits a grey, centred, wrapping label, tagged so that labelOf can find it again.
 */
#include "social/ListNotice.h"

#include <cmath>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIStringDrawing.h"

namespace {
namespace ListNotice_cpp {

// The sentence stands this far from the list's top and sides, and as far above what follows.
constexpr CGFloat kMargin = 10;
constexpr CGFloat kTop = 20;
// The tag that labelOf looks up.
constexpr NSInteger kLabelTag = 7301;

}  // namespace ListNotice_cpp
}  // namespace

namespace ListNotice {

Ref<UIView> viewWithText(const std::string& text, CGFloat width)
{
    using namespace ListNotice_cpp;
    const Ref<UIFont> font = UIFont::boldSystemFontOfSize(17);
    // Clamped at zero, so a width under 20 gives no negative width. For example, 320 gives 300.
    const CGFloat textWidth = std::max<CGFloat>(0, width - 2 * kMargin);
    // A height of 100000 leaves the height effectively unbounded, so only the width limits the
    // wrapping.
    const CGSize size = UIStringDrawing::sizeWithFont_constrainedToSize_lineBreakMode(
        text, font, CGSizeMake(textWidth, 100000), UILineBreakModeWordWrap);
    // Rounds up to whole points so the last line is not clipped. For example, a measured height of
    // 20.3 becomes 21, and the view is 20+21+20 = 61 tall.
    const CGFloat height = std::ceil(size.height);
    const Ref<UIView> notice = UIView::initWithFrame(CGRectMake(0, 0, width, kTop + height + kTop));
    notice->setBackgroundColor(UIColor::clearColor());
    const Ref<UILabel> label = UILabel::initWithFrame(CGRectMake(kMargin, kTop, textWidth, height));
    label->setTag(kLabelTag);
    label->setFont(font);
    label->setTextColor(UIColor::colorWithWhite_alpha(0.4, 1));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextAlignment(UITextAlignmentCenter);
    label->setLineBreakMode(UILineBreakModeWordWrap);
    label->setNumberOfLines(0);
    label->setText(text);
    notice->addSubview(label);
    return notice;
}

Ref<UILabel> labelOf(const Ref<UIView>& notice)
{
    // A null notice, or a view without a label under this tag, gives nullptr.
    return notice ? std::dynamic_pointer_cast<UILabel>(notice->viewWithTag(ListNotice_cpp::kLabelTag)) : nullptr;
}

}  // namespace ListNotice
