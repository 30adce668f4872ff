/*
 * Measures and draws text in the current graphics context. Each public call builds a
 * textlayout::Layout and returns that layout's size: singleLine lays out one line, and lines wraps
 * the text within a size. The drawing calls pass the same layout to draw. draw stacks the lines
 * one lineHeight apart, aligns each within the box width and skips lines outside the context's
 * clip. A nil font or empty text gives an empty layout, so the size is zero and nothing is drawn.
 * The shrink-to-fit call measures unlimited line widths to choose a smaller point size, stepping
 * down in half points.
 */
#include "platform/uikit/UIStringDrawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/graphics/TextLayout.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"

namespace UIStringDrawing {

namespace {

// An infinite width or height means no limit. It serves as the layout width and as the draw box
// size, and draw's isfinite test then leaves such text unaligned at the box origin.
constexpr CGFloat kUnlimited = std::numeric_limits<CGFloat>::infinity();

// Lays out the text as one line no wider than width, breaking as mode says once it is mapped to
// textlayout's LineBreak. A nil font or empty text returns a default Layout with no lines.
textlayout::Layout singleLine(const std::string& text, const Ref<UIFont>& font, CGFloat width, UILineBreakMode mode)
{
    if (!font || text.empty()) {
        return {};
    }
    return textlayout::layoutSingleLine(text, font->metrics(), width, textlayout::LineBreak(mode));
}

// The unrounded width of the text on one line, as far as one line reads it.
CGFloat lineWidth(const std::string& text, const Ref<UIFont>& font)
{
    // Unlimited width and clip mode mean nothing wraps or truncates, so the first line's width is
    // the whole text's natural width. No lines gives zero.
    const auto layout = textlayout::layoutSingleLine(text, font->metrics(), kUnlimited, textlayout::kClip);
    return layout.lines.empty() ? 0 : layout.lines[0].width;
}

// Wraps the text into lines within size.width, limited by size.height, using the given break mode.
// A nil font or empty text gives an empty Layout, as singleLine does.
textlayout::Layout lines(const std::string& text, const Ref<UIFont>& font, CGSize size, UILineBreakMode mode)
{
    if (!font || text.empty()) {
        return {};
    }
    return textlayout::layoutText(text, font->metrics(), size.width, size.height, 0, textlayout::LineBreak(mode));
}

// Draws an already computed layout. Line i's top is box.origin.y + i * lineHeight, and its x
// depends on alignment within the box width. Nothing is drawn without a current context or a font.
void draw(const textlayout::Layout& layout, CGRect box, const Ref<UIFont>& font, UITextAlignment alignment)
{
    CGContextRef context = UIGraphicsGetCurrentContext();
    if (!context || !font) {
        return;
    }
    // Each line box starts at the line's top, and the font's ascender is passed as the baseline
    // offset within that box.
    const CGFloat baseline = font->ascender();
    // Lines wholly outside the clip are not drawn: a label as tall as a long text shows a screenful.
    const CGRect clip = context->clipBoundingBox();
    // A null clip bounding box means no area can be painted, so no line is drawn.
    if (CGRectIsNull(clip)) {
        return;
    }
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const CGFloat top = box.origin.y + layout.lineHeight * CGFloat(i);
        // Tops only grow with i, so once a top reaches the clip's bottom every later line is below
        // it too and the loop ends.
        if (top >= CGRectGetMaxY(clip)) {
            break;
        }
        // A line ending at or above the clip's top is skipped, but the lines below it may still be
        // visible.
        if (top + layout.lineHeight <= CGRectGetMinY(clip)) {
            continue;
        }
        const textlayout::Line& line = layout.lines[i];
        CGFloat x = box.origin.x;
        // Example: box width 100, line width 60 gives room 40. Center adds 20 and right adds 40.
        // Room can be negative, which pushes a too-wide line left of the box.
        if (std::isfinite(box.size.width)) {
            const CGFloat room = box.size.width - line.width;
            if (alignment == UITextAlignmentCenter) {
                x += room / 2;
            } else if (alignment == UITextAlignmentRight) {
                x += room;
            }
        }
        const CGRect lineBox =
            CGRectMake(x, box.origin.y + layout.lineHeight * CGFloat(i), line.width, layout.lineHeight);
        context->showTextLine(line.text, lineBox, baseline, font->fontName(), font->pointSize());
    }
}

}  // namespace

CGSize sizeWithFont(const std::string& text, const Ref<UIFont>& font)
{
    // Natural one-line size: unlimited width and clip mode, so the text is never broken.
    return singleLine(text, font, kUnlimited, UILineBreakModeClip).size;
}

CGSize sizeWithFont_forWidth_lineBreakMode(const std::string& text, const Ref<UIFont>& font, CGFloat width,
                                           UILineBreakMode mode)
{
    return singleLine(text, font, width, mode).size;
}

CGSize sizeWithFont_constrainedToSize(const std::string& text, const Ref<UIFont>& font, CGSize size)
{
    // Multi-line size with word wrapping, fitted within size.
    return lines(text, font, size, UILineBreakModeWordWrap).size;
}

CGSize sizeWithFont_constrainedToSize_lineBreakMode(const std::string& text, const Ref<UIFont>& font, CGSize size,
                                                    UILineBreakMode mode)
{
    return lines(text, font, size, mode).size;
}

CGSize sizeWithFont_minFontSize_actualFontSize_forWidth_lineBreakMode(const std::string& text,
                                                                      const Ref<UIFont>& font, CGFloat minFontSize,
                                                                      CGFloat* actualFontSize, CGFloat width,
                                                                      UILineBreakMode mode)
{
    // Without a font there is nothing to measure: the reported size and the actual font size are
    // both 0.
    if (!font) {
        if (actualFontSize != nullptr) {
            *actualFontSize = 0;
        }
        return {};
    }
    Ref<UIFont> used = font;
    const CGFloat full = lineWidth(text, font);
    // Shrinks only when the text is wider than a positive width and the minimum is below the
    // current size. Otherwise the font is used unchanged.
    if (full > width && width > 0 && minFontSize < font->pointSize()) {
        // A first guess scaled by the width ratio, kept at least minFontSize and 1. Example: 17
        // pt, width 100, natural width 170 gives 17 * 100 / 170 = 10. floor(10 * 2) / 2 keeps 10,
        // and 10.3 would become 10.
        const CGFloat size = std::max({font->pointSize() * width / full, minFontSize, CGFloat(1)});
        used = font->fontWithSize(std::floor(size * 2) / 2);  // half points, as the scaled text is set
        // The scaled guess can still be too wide, since text width need not scale exactly with
        // size. The loop steps down 0.5 pt at a time until the text fits or the lower bound is
        // reached.
        while (used->pointSize() > std::max(minFontSize, CGFloat(1)) &&
               lineWidth(text, used) > width) {
            used = font->fontWithSize(std::max(used->pointSize() - 0.5, std::max(minFontSize, CGFloat(1))));
        }
    }
    if (actualFontSize != nullptr) {
        *actualFontSize = used->pointSize();
    }
    // The final size comes from the chosen font with the caller's width and mode. At the lower
    // bound the text may still be broken by mode.
    return singleLine(text, used, width, mode).size;
}

CGSize drawAtPoint_withFont(const std::string& text, CGPoint point, const Ref<UIFont>& font)
{
    const auto layout = singleLine(text, font, kUnlimited, UILineBreakModeClip);
    // An unlimited box: the text starts at point, left aligned, and only the clip limits it.
    draw(layout, CGRectMake(point.x, point.y, kUnlimited, kUnlimited), font, UITextAlignmentLeft);
    return layout.size;
}

CGSize drawAtPoint_forWidth_withFont_lineBreakMode(const std::string& text, CGPoint point, CGFloat width,
                                                   const Ref<UIFont>& font, UILineBreakMode mode)
{
    const auto layout = singleLine(text, font, width, mode);
    // The height stays unlimited. The line was already fitted to width by singleLine.
    draw(layout, CGRectMake(point.x, point.y, width, kUnlimited), font, UITextAlignmentLeft);
    return layout.size;
}

CGSize drawInRect_withFont(const std::string& text, CGRect rect, const Ref<UIFont>& font)
{
    return drawInRect_withFont_lineBreakMode_alignment(text, rect, font, UILineBreakModeWordWrap,
                                                       UITextAlignmentLeft);
}

CGSize drawInRect_withFont_lineBreakMode(const std::string& text, CGRect rect, const Ref<UIFont>& font,
                                         UILineBreakMode mode)
{
    return drawInRect_withFont_lineBreakMode_alignment(text, rect, font, mode, UITextAlignmentLeft);
}

CGSize drawInRect_withFont_lineBreakMode_alignment(const std::string& text, CGRect rect, const Ref<UIFont>& font,
                                                   UILineBreakMode mode, UITextAlignment alignment)
{
    // Standardizing turns a negative width or height into a positive one, so the layout and the
    // box origin agree.
    rect = CGRectStandardize(rect);
    const auto layout = lines(text, font, rect.size, mode);
    draw(layout, rect, font, alignment);
    return layout.size;
}

}  // namespace UIStringDrawing
