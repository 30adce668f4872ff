// The plain look of the standard controls: flat colours, rounded boxes and legible text, in the
// edition's blue tint. It is not the phone's look; it lets a person see what each control is and
// what state it is in. Labels, image views and buttons' titles and images draw themselves (their
// subviews); what is here is the rest.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/foundation/NSString.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIPageControl.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIToolbar.h"

namespace {
namespace UIStandardLook_cpp {

// Each call creates a fresh colour from the given components, with alpha defaulting to opaque.
CGColorRef rgb(double r, double g, double b, double a = 1) { return CGColor::createRGB(r, g, b, a); }
CGColorRef grey(double w, double a = 1) { return CGColor::createGray(w, a); }
// The accent used for filled tracks, selections, carets and borders whenever a control supplies no
// colour of its own.
CGColorRef tint() { return rgb(0.16, 0.44, 0.76); }
CGColorRef barTint() { return rgb(0.24, 0.35, 0.50); }

// A non-null UIColor wins. Otherwise the fallback is handed back, so callers can pass a freshly
// built default.
CGColorRef colourOr(const Ref<UIColor>& color, CGColorRef fallback)
{
    return color ? color->CGColor() : std::move(fallback);
}

// Saving and restoring the graphics state keeps the fill colour from leaking into whatever the
// caller draws next; the other drawing helpers below do the same.
void fillRounded(const CGContextRef& c, CGRect rect, CGFloat radius, const CGColorRef& color)
{
    c->saveGState();
    c->setFillColor(color);
    c->beginPath();
    c->addPath(CGPathCreateWithRoundedRect(rect, radius, radius, nullptr));
    c->fillPath();
    c->restoreGState();
}

// The path is inset by half the line width so the whole stroke lands inside rect. With width 2 on
// a rect 0..100, the path runs at 1..99 and the ink covers 0..2 and 98..100. The radius is not
// reduced for the inset.
void strokeRounded(const CGContextRef& c, CGRect rect, CGFloat radius, const CGColorRef& color, CGFloat width = 1)
{
    c->saveGState();
    c->setStrokeColor(color);
    c->setLineWidth(width);
    c->beginPath();
    c->addPath(CGPathCreateWithRoundedRect(CGRectInset(rect, width / 2, width / 2), radius, radius, nullptr));
    c->strokePath();
    c->restoreGState();
}

void fillRect(const CGContextRef& c, CGRect rect, const CGColorRef& color)
{
    c->saveGState();
    c->setFillColor(color);
    c->fillRect(rect);
    c->restoreGState();
}

void line(const CGContextRef& c, CGPoint a, CGPoint b, const CGColorRef& color, CGFloat width = 1)
{
    c->saveGState();
    c->setStrokeColor(color);
    c->setLineWidth(width);
    c->beginPath();
    c->moveToPoint(a.x, a.y);
    c->addLineToPoint(b.x, b.y);
    c->strokePath();
    c->restoreGState();
}

// Text centred in rect on one line, in the colour.
void centredText(const CGContextRef& c, const std::string& text, CGRect rect, const Ref<UIFont>& font,
                 const CGColorRef& color)
{
    // Empty text or a null font draws nothing and touches no state.
    if (text.empty() || !font) {
        return;
    }
    c->saveGState();
    c->setFillColor(color);
    // The text is measured as one tail-truncated line at the rect's width, then offset by half the
    // spare height, rounded to whole points. A 27-high rect with 15-high text starts 6 points
    // down.
    const CGSize size = UIStringDrawing::sizeWithFont_forWidth_lineBreakMode(text, font, rect.size.width,
                                                                             UILineBreakModeTailTruncation);
    UIStringDrawing::drawInRect_withFont_lineBreakMode_alignment(
        text, CGRectMake(rect.origin.x, rect.origin.y + std::round((rect.size.height - size.height) / 2),
                         rect.size.width, size.height),
        font, UILineBreakModeTailTruncation, UITextAlignmentCenter);
    c->restoreGState();
}

// A bar's flat fill with a lighter top line and a darker bottom line.
void drawBar(const CGContextRef& c, CGRect b, UIBarStyle style, const Ref<UIColor>& tintColor)
{
    // An explicit tint colour always wins. Without one, any style other than the default gets
    // near-black, and the default style gets the blue-grey bar tint.
    const CGColorRef fill = tintColor ? tintColor->CGColor() : style != UIBarStyleDefault ? grey(0.1) : barTint();
    fillRect(c, b, fill);
    // A 1-point translucent white line along the top and a 1-point translucent black line along
    // the bottom, both drawn over the fill.
    fillRect(c, CGRectMake(b.origin.x, b.origin.y, b.size.width, 1), grey(1, 0.25));
    fillRect(c, CGRectMake(b.origin.x, CGRectGetMaxY(b) - 1, b.size.width, 1), grey(0, 0.35));
}

// The room an alert's or a sheet's texts and buttons take.
constexpr CGFloat kAlertWidth = 284;
// Alert and sheet sizing, button framing and drawing all use this height with an 8-point gap per
// row, so these stay in step.
constexpr CGFloat kButtonHeight = 44;

// Empty text is 0 high without measuring. Otherwise the height is that of the text word-wrapped to
// width with an effectively unbounded height.
CGFloat textHeight(const std::string& text, const Ref<UIFont>& font, CGFloat width)
{
    return text.empty() ? 0 : UIStringDrawing::sizeWithFont_constrainedToSize(text, font, {width, 1e6}).height;
}

}  // namespace UIStandardLook_cpp
}  // namespace

using namespace UIStandardLook_cpp;

void UISwitch::drawRect(CGRect)
{
    // The off track; the tinted side and the thumb are subviews drawn over it.
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // The track is capped at 27 by 79 points and centred vertically. In a 100-by-31 bounds it is
    // 79 by 27, starting 2 points down.
    const CGFloat h = std::min(b.size.height, CGFloat(27));
    const CGRect track = CGRectMake(b.origin.x, b.origin.y + (b.size.height - h) / 2, std::min(b.size.width, CGFloat(79)), h);
    fillRounded(c, track, h / 2, grey(0.85));
    strokeRounded(c, track, h / 2, grey(0.55));
    // The thumb is taken as the track height less 2 points on each side. "OFF" is centred in the
    // space right of where the thumb sits at the left end: with h 27 the knob is 23, and the label
    // box starts 25 in and is 50 wide.
    const CGFloat knob = h - 4;
    centredText(c, "OFF", CGRectMake(track.origin.x + 2 + knob, track.origin.y, track.size.width - 6 - knob, h),
                UIFont::boldSystemFontOfSize(12), grey(0.4));
}

void UISwitch::OnTrack::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    const CGFloat h = b.size.height;
    // Prefers this track's own tint member and falls back to the shared accent.
    fillRounded(c, b, h / 2, colourOr(tint, UIStandardLook_cpp::tint()));
    strokeRounded(c, b, h / 2, grey(0.55));
    // "ON" on the side left of the thumb, which sits at the right end.
    const CGFloat knob = h - 4;
    // The label box starts 4 points in and leaves out the knob plus 8 points of margin. With h 27
    // in a 79-wide track, that is 79 - 23 - 8 = 48 wide.
    centredText(c, "ON", CGRectMake(b.origin.x + 4, b.origin.y, b.size.width - knob - 8, h),
                UIFont::boldSystemFontOfSize(12), grey(1));
}

void UISwitch::Thumb::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // A radius of half the width makes the thumb a circle when its bounds are square.
    fillRounded(c, b, b.size.width / 2, grey(1));
    strokeRounded(c, b, b.size.width / 2, grey(0.6));
}

void UISlider::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    const CGFloat range = maximumValue() - minimumValue();
    // An empty or inverted range draws as fraction 0 rather than dividing by zero, and
    // out-of-range values are clamped. With min 0, max 10 and value 2.5 the fraction is 0.25.
    const CGFloat fraction = range > 0 ? std::clamp((value() - minimumValue()) / range, CGFloat(0), CGFloat(1)) : 0;
    const CGFloat knob = std::min(b.size.height, CGFloat(23));
    // Ends are inset by half the knob so the knob stays inside the bounds at both extremes. At
    // width 200 with knob 23: left 11.5, right 188.5, and fraction 0.25 puts x at 55.75.
    const CGFloat left = b.origin.x + knob / 2, right = CGRectGetMaxX(b) - knob / 2;
    const CGFloat y = CGRectGetMidY(b);
    const CGFloat x = left + (right - left) * fraction;
    // The order matters: the full grey groove first, then the tinted part up to the knob, then the
    // knob drawn on top of both.
    fillRounded(c, CGRectMake(left, y - 2, right - left, 4), 2, grey(0.75));
    fillRounded(c, CGRectMake(left, y - 2, x - left, 4), 2, tint());
    fillRounded(c, CGRectMake(x - knob / 2, y - knob / 2, knob, knob), knob / 2, grey(1));
    strokeRounded(c, CGRectMake(x - knob / 2, y - knob / 2, knob, knob), knob / 2, grey(0.55));
}

void UIProgressView::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // The bar is capped at 9 points high and centred vertically, spanning the full width.
    const CGFloat h = std::min(b.size.height, CGFloat(9));
    const CGRect track = CGRectMake(b.origin.x, CGRectGetMidY(b) - h / 2, b.size.width, h);
    fillRounded(c, track, h / 2, grey(0.85));
    const CGFloat done = std::clamp(CGFloat(progress()), CGFloat(0), CGFloat(1));
    if (done > 0) {
        // The fill is never narrower than its own height, so a small nonzero progress still shows
        // a full rounded cap. At width 200 and 1%, 2 points becomes 9.
        fillRounded(c, CGRectMake(track.origin.x, track.origin.y, std::max(track.size.width * done, h), h), h / 2,
                    tint());
    }
}

void UIPageControl::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    const NSInteger pages = numberOfPages();
    // Zero or negative page counts draw nothing, as does a single page when hidesForSinglePage is
    // set.
    if (pages <= 0 || (pages == 1 && hidesForSinglePage())) {
        return;
    }
    constexpr CGFloat dot = 7, gap = 9;
    // The row of dots is centred. Three pages take 3×7 + 2×9 = 39 points, starting 19.5 left of
    // centre and stepping 16 per dot.
    const CGFloat width = CGFloat(pages) * dot + CGFloat(pages - 1) * gap;
    CGFloat x = CGRectGetMidX(b) - width / 2;
    for (NSInteger i = 0; i < pages; ++i, x += dot + gap) {
        c->saveGState();
        // The current page is opaque white and every other dot is 35% white. A currentPage outside
        // 0..pages-1 leaves all dots dim.
        c->setFillColor(i == currentPage() ? grey(1) : grey(1, 0.35));
        c->fillEllipseInRect(CGRectMake(x, CGRectGetMidY(b) - dot / 2, dot, dot));
        c->restoreGState();
    }
}

void UIActivityIndicatorView::drawRect(CGRect)
{
    // A stopped indicator that hides when stopped draws nothing at all.
    if (!isAnimating() && hidesWhenStopped()) {
        return;
    }
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    const bool large = activityIndicatorViewStyle() == UIActivityIndicatorViewStyleWhiteLarge;
    const CGFloat radius = std::min(b.size.width, b.size.height) / 2;
    const CGPoint centre{CGRectGetMidX(b), CGRectGetMidY(b)};
    const bool gray = activityIndicatorViewStyle() == UIActivityIndicatorViewStyleGray;
    // Twelve spokes, fading round the circle.
    for (int i = 0; i < 12; ++i) {
        // Spokes sit 30° apart. Opacity rises linearly from 0.25 for i 0 to 1.0 for i 11, and each
        // spoke runs from half to 95% of the radius.
        const double angle = i * std::numbers::pi / 6;
        const double alpha = 0.25 + 0.75 * i / 11.0;
        const CGPoint inner{centre.x + radius * 0.5 * std::cos(angle), centre.y + radius * 0.5 * std::sin(angle)};
        const CGPoint outer{centre.x + radius * 0.95 * std::cos(angle), centre.y + radius * 0.95 * std::sin(angle)};
        c->saveGState();
        // The round cap is set in this outer saved state; line() saves again on top of it, so the
        // cap carries into its stroke.
        c->setLineCap(kCGLineCapRound);
        // The gray style uses dark grey spokes and every other style white. Only WhiteLarge gets
        // the 4-point width.
        line(c, inner, outer, gray ? grey(0.4, alpha) : grey(1, alpha), large ? 4 : 2);
        c->restoreGState();
    }
}

void UITextField::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // Rounded fields get a white box with radius 6. Bezel and Line share a square white box with a
    // darker 1-point border. Any other style draws no background here.
    switch (borderStyle()) {
    case UITextBorderStyleRoundedRect:
        fillRounded(c, b, 6, grey(1));
        strokeRounded(c, b, 6, grey(0.6));
        break;
    case UITextBorderStyleBezel:
    case UITextBorderStyleLine:
        fillRect(c, b, grey(1));
        strokeRounded(c, b, 0, grey(0.4));
        break;
    default:
        break;
    }
    // Falls back to the 17-point system font when the field has none.
    const Ref<UIFont> font = this->font() ? this->font() : UIFont::systemFontOfSize(17);
    // Emptiness is judged on text(), while what is drawn otherwise is shownText(). The placeholder
    // therefore shows whenever text() is empty, editing or not.
    const bool empty = text().empty();
    const std::string shown = shownText();
    const CGRect area = textArea();
    const NSRange selection = selectedRange();
    // The selection band is drawn before the text so the glyphs stay on top. It spans from the
    // caret x at the start to the caret x at the end, using the start caret's top and height, so
    // it covers a single line.
    if (isEditing() && selection.length > 0) {
        const CGRect from = caretRectForIndex(selection.location);
        const CGRect to = caretRectForIndex(NSMaxRange(selection));
        fillRect(c, CGRectMake(from.origin.x, from.origin.y, to.origin.x - from.origin.x, from.size.height),
                 rgb(0.70, 0.82, 0.96));
    }
    // Vertical centring works as in centredText, but inside textArea() and with the field's own
    // alignment.
    const CGSize size = UIStringDrawing::sizeWithFont(empty ? placeholder() : shown, font);
    c->saveGState();
    // The placeholder is always light grey. Real text uses textColor() or black.
    c->setFillColor(empty ? grey(0.7) : colourOr(textColor(), grey(0)));
    UIStringDrawing::drawInRect_withFont_lineBreakMode_alignment(
        empty ? placeholder() : shown,
        CGRectMake(area.origin.x, area.origin.y + std::round((area.size.height - size.height) / 2), area.size.width,
                   size.height),
        font, UILineBreakModeTailTruncation, textAlignment());
    c->restoreGState();
    // The caret is drawn last and only while editing with an empty selection and isCaretShown()
    // true.
    if (isEditing() && selection.length == 0 && isCaretShown()) {
        fillRect(c, caretRectForIndex(selection.location), tint());
    }
}

void UISegmentedControl::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    const NSUInteger count = numberOfSegments();
    // The white rounded background always comes first. With zero segments only the tinted border
    // follows.
    fillRounded(c, b, 5, grey(1));
    if (count == 0) {
        strokeRounded(c, b, 5, tint());
        return;
    }
    // Segments share the width equally: 300 points over 3 segments gives 100 each.
    const CGFloat width = b.size.width / CGFloat(count);
    for (NSUInteger i = 0; i < count; ++i) {
        const CGRect segment = CGRectMake(b.origin.x + width * CGFloat(i), b.origin.y, width, b.size.height);
        const bool selected = NSInteger(i) == selectedSegmentIndex();
        if (selected) {
            // Clipping to the segment and then filling the whole rounded box gives the end
            // segments the outer rounded corners while middle segments get square edges.
            c->saveGState();
            c->clipToRect(segment);
            fillRounded(c, b, 5, tint());
            c->restoreGState();
        }
        // A tinted divider sits on the left edge of every segment but the first.
        if (i > 0) {
            line(c, {segment.origin.x, b.origin.y}, {segment.origin.x, CGRectGetMaxY(b)}, tint());
        }
        // Titles get 4 points of side margin. They are white on the selected segment and tinted
        // elsewhere.
        centredText(c, titleForSegmentAtIndex(i), CGRectInset(segment, 4, 0), UIFont::boldSystemFontOfSize(13),
                    selected ? grey(1) : tint());
    }
    // The border is stroked last so it lies over the selected fill at the rounded ends.
    strokeRounded(c, b, 5, tint());
}

void UINavigationBar::drawRect(CGRect)
{
    drawBar(UIGraphicsGetCurrentContext(), bounds(), barStyle(), tintColor());
}

void UINavigationBackButton::drawRect(CGRect)
{
    // A rounded tile whose left end is a point, darker at the edge, lighter when pressed.
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // Builds the outline at a given inset: arcs round the two right-hand corners, then a 10-point
    // point at the left middle.
    const auto shape = [&](CGFloat inset, CGFloat radius) {
        const CGFloat left = b.origin.x + inset;
        const CGFloat right = CGRectGetMaxX(b) - inset;
        const CGFloat top = b.origin.y + inset;
        const CGFloat bottom = CGRectGetMaxY(b) - inset;
        const CGMutablePathRef path = CGPathCreateMutable();
        CGPathMoveToPoint(path, nullptr, left + 10, top);
        CGPathAddArcToPoint(path, nullptr, right, top, right, bottom, radius);
        CGPathAddArcToPoint(path, nullptr, right, bottom, left, bottom, radius);
        CGPathAddLineToPoint(path, nullptr, left + 10, bottom);
        CGPathAddLineToPoint(path, nullptr, left, CGRectGetMidY(b));
        CGPathCloseSubpath(path);
        return path;
    };
    c->saveGState();
    c->beginPath();
    // The outer shape at inset 0.5 is filled dark, then the inner one at inset 1.5 over it,
    // leaving about a 1-point dark rim. Pressed uses a darker inner fill.
    c->addPath(shape(0.5, 6));
    c->setFillColor(rgb(0.10, 0.17, 0.28));
    c->fillPath();
    c->beginPath();
    c->addPath(shape(1.5, 5));
    c->setFillColor(isHighlighted() ? rgb(0.16, 0.26, 0.40) : rgb(0.22, 0.36, 0.55));
    c->fillPath();
    c->restoreGState();
}

void UIToolbar::drawRect(CGRect)
{
    drawBar(UIGraphicsGetCurrentContext(), bounds(), barStyle(), tintColor());
}

void UIButton::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // Only rounded-rect and the four circle types draw anything here; every other type draws
    // nothing.
    switch (buttonType()) {
    case UIButtonTypeRoundedRect:
        // Highlighted fills with the accent. Disabled fades both the fill and the border.
        fillRounded(c, b, 8, isHighlighted() ? tint() : grey(1, isEnabled() ? 1 : 0.6));
        strokeRounded(c, b, 8, grey(0.6, isEnabled() ? 1 : 0.5));
        break;
    case UIButtonTypeDetailDisclosure:
    case UIButtonTypeInfoLight:
    case UIButtonTypeInfoDark:
    case UIButtonTypeContactAdd: {
        // The circle is capped at 22 points and the glyph is 60% of it. 44-by-44 bounds give a
        // 22-point circle and a 13.2-point font.
        const CGFloat d = std::min({b.size.width, b.size.height, CGFloat(22)});
        const CGRect circle = CGRectMake(CGRectGetMidX(b) - d / 2, CGRectGetMidY(b) - d / 2, d, d);
        c->saveGState();
        // InfoLight inverts the colours (white circle, tinted glyph); the other three use a tinted
        // circle with a white glyph.
        c->setFillColor(buttonType() == UIButtonTypeInfoLight ? grey(1) : tint());
        c->fillEllipseInRect(circle);
        c->restoreGState();
        centredText(c, buttonType() == UIButtonTypeContactAdd ? "+" : buttonType() == UIButtonTypeDetailDisclosure ? ">" : "i",
                    circle, UIFont::boldSystemFontOfSize(d * 0.6),
                    buttonType() == UIButtonTypeInfoLight ? tint() : grey(1));
        break;
    }
    default:
        break;
    }
}

void UITableViewCell::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // Selected or highlighted rows are filled unless the style is None. Gray gets light grey and
    // every other style gets the accent.
    const bool lit = (isSelected() || isHighlighted()) && selectionStyle() != UITableViewCellSelectionStyleNone;
    if (lit) {
        fillRect(c, b, selectionStyle() == UITableViewCellSelectionStyleGray ? grey(0.8) : tint());
    }
    // The accessory glyph's right edge sits 15 points in from the cell's right edge, centred
    // vertically.
    const CGFloat right = CGRectGetMaxX(b) - 15;
    const CGFloat mid = CGRectGetMidY(b);
    // While editing, the editing accessory type replaces the normal one.
    const UITableViewCellAccessoryType accessory = isEditing() ? editingAccessoryType() : accessoryType();
    // A custom accessory view suppresses the drawn glyph. Checkmark draws a tinted tick; every
    // other non-None type draws the same chevron, white on a lit row and grey otherwise.
    if (!accessoryView() && accessory != UITableViewCellAccessoryNone) {
        c->saveGState();
        c->setLineCap(kCGLineCapRound);
        c->setLineJoin(kCGLineJoinRound);
        c->setLineWidth(2.5);
        c->setStrokeColor(accessory == UITableViewCellAccessoryCheckmark ? tint() : lit ? grey(1) : grey(0.55));
        c->beginPath();
        if (accessory == UITableViewCellAccessoryCheckmark) {
            c->moveToPoint(right - 12, mid);
            c->addLineToPoint(right - 7, mid + 5);
            c->addLineToPoint(right + 1, mid - 6);
        } else {
            c->moveToPoint(right - 5, mid - 6);
            c->addLineToPoint(right + 1, mid);
            c->addLineToPoint(right - 5, mid + 6);
        }
        c->strokePath();
        c->restoreGState();
    }
    // The separator under the row, as the table showing the cell asks for (a cell alone draws one).
    CGColorRef line = grey(0.88);
    // Walks up the superviews to the nearest UITableView only. Its None style removes the line,
    // and its separatorColor, if set, replaces the default grey. With no table found, the default
    // stays.
    for (Ref<UIView> up = superview(); up; up = up->superview()) {
        if (auto table = std::dynamic_pointer_cast<UITableView>(up)) {
            if (table->separatorStyle() == UITableViewCellSeparatorStyleNone) {
                line = nullptr;
            } else if (table->separatorColor()) {
                line = table->separatorColor()->CGColor();
            }
            break;
        }
    }
    if (line) {
        // The separator is 1 point high along the cell's bottom edge.
        fillRect(c, CGRectMake(b.origin.x, CGRectGetMaxY(b) - 1, b.size.width, 1), line);
    }
}

CGSize UIAlertView::sizeThatFits(CGSize) const
{
    // Leaves 16 points of margin on each side: 284 - 32 = 252.
    const CGFloat inner = kAlertWidth - 32;
    // The text block is 16 points above, the title, 8, the message, then 16 below. The fixed gaps
    // count even when a text is empty.
    const CGFloat texts = 16 + textHeight(title(), UIFont::boldSystemFontOfSize(17), inner) + 8 +
                          textHeight(message(), UIFont::systemFontOfSize(15), inner) + 16;
    const NSInteger buttons = numberOfButtons();
    // One or two buttons share a single row; three or more stack one per row. Title 21, message 36
    // and 2 buttons give 97 + 1×52 + 8 = 157.
    const CGFloat rows = buttons == 0 ? 0 : buttons <= 2 ? 1 : CGFloat(buttons);
    return {kAlertWidth, std::ceil(texts + rows * (kButtonHeight + 8) + 8)};
}

CGRect UIAlertView::buttonFrameAtIndex(NSInteger index) const
{
    const size_t n = buttonTitles().size();
    // An index outside the button titles yields CGRectNull.
    if (index < 0 || size_t(index) >= n) {
        return CGRectNull;
    }
    const CGFloat inner = bounds().size.width - 32;
    const CGFloat y = 16 + textHeight(title(), UIFont::boldSystemFontOfSize(17), inner) + 8 +
                      textHeight(message(), UIFont::systemFontOfSize(15), inner) + 16;
    const size_t i = size_t(index);
    if (n <= 2) {
        // Side-by-side buttons split the inner width less 8-point gaps. Two buttons at 252 are
        // each 122 wide, at x 16 and 146; a single button is 252 wide.
        const CGFloat w = (inner - CGFloat(n - 1) * 8) / CGFloat(n);
        return CGRectMake(16 + CGFloat(i) * (w + 8), y, w, kButtonHeight);
    }
    // Stacked buttons are full inner width, each 52 points below the one before.
    return CGRectMake(16, y + CGFloat(i) * (kButtonHeight + 8), inner, kButtonHeight);
}

void UIAlertView::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // Opaque: the text behind must not show through the box's own text (the screen behind is dimmed).
    fillRounded(c, b, 10, rgb(0.16, 0.22, 0.36));
    strokeRounded(c, b, 10, grey(1, 0.8), 2);
    const CGFloat inner = b.size.width - 32;
    CGFloat y = 16;
    c->saveGState();
    c->setFillColor(grey(1));
    const auto titleFont = UIFont::boldSystemFontOfSize(17);
    const auto messageFont = UIFont::systemFontOfSize(15);
    // Texts are word-wrapped and centred with effectively unbounded height. y advances by the same
    // measured height that buttonFrameAtIndex uses, so the message and buttons line up with it.
    UIStringDrawing::drawInRect_withFont_lineBreakMode_alignment(title(), CGRectMake(16, y, inner, 1e6), titleFont,
                                                                 UILineBreakModeWordWrap, UITextAlignmentCenter);
    y += textHeight(title(), titleFont, inner) + 8;
    UIStringDrawing::drawInRect_withFont_lineBreakMode_alignment(message(), CGRectMake(16, y, inner, 1e6),
                                                                 messageFont, UILineBreakModeWordWrap,
                                                                 UITextAlignmentCenter);
    c->restoreGState();
    const auto& titles = buttonTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        const CGRect button = buttonFrameAtIndex(NSInteger(i));
        // The cancel button gets a dimmer fill and a regular rather than bold title.
        const bool cancel = NSInteger(i) == cancelButtonIndex();
        fillRounded(c, button, 6, cancel ? grey(1, 0.15) : grey(1, 0.3));
        strokeRounded(c, button, 6, grey(0, 0.4));
        centredText(c, titles[i], CGRectInset(button, 6, 0),
                    cancel ? UIFont::systemFontOfSize(17) : UIFont::boldSystemFontOfSize(17), grey(1));
    }
}

CGSize UIActionSheet::sizeThatFits(CGSize size) const
{
    // Text is measured at no less than 320 wide, less 20 points each side. The returned width is
    // the asked width when positive, else 320.
    const CGFloat inner = std::max(size.width, CGFloat(320)) - 40;
    // Without a title only 12 points top margin are kept; with one, 12 + its height + 12.
    const CGFloat texts = title().empty() ? 12 : 12 + textHeight(title(), UIFont::systemFontOfSize(13), inner) + 12;
    // Each button adds 52, plus 12 at the bottom. No title with 3 buttons gives 12 + 156 + 12 =
    // 180.
    return {size.width > 0 ? size.width : 320, std::ceil(texts + CGFloat(numberOfButtons()) * (kButtonHeight + 8) + 12)};
}

CGRect UIActionSheet::buttonFrameAtIndex(NSInteger index) const
{
    // The index is checked against numberOfButtons(); out-of-range indexes give CGRectNull.
    if (index < 0 || index >= numberOfButtons()) {
        return CGRectNull;
    }
    const CGFloat inner = bounds().size.width - 40;
    const CGFloat y = title().empty() ? 12 : 12 + textHeight(title(), UIFont::systemFontOfSize(13), inner) + 12;
    // Buttons are stacked full inner width with 20-point side margins.
    return CGRectMake(20, y + CGFloat(index) * (kButtonHeight + 8), inner, kButtonHeight);
}

void UIActionSheet::drawRect(CGRect)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    const CGRect b = bounds();
    // A square fill, unlike the alert's rounded box.
    fillRect(c, b, rgb(0.16, 0.22, 0.36));
    const CGFloat inner = b.size.width - 40;
    if (!title().empty()) {
        c->saveGState();
        c->setFillColor(grey(0.85));
        const auto font = UIFont::systemFontOfSize(13);
        UIStringDrawing::drawInRect_withFont_lineBreakMode_alignment(title(), CGRectMake(20, 12, inner, 1e6), font,
                                                                     UILineBreakModeWordWrap, UITextAlignmentCenter);
        c->restoreGState();
    }
    const auto& titles = buttonTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        const CGRect button = buttonFrameAtIndex(NSInteger(i));
        const bool destructive = NSInteger(i) == destructiveButtonIndex();
        const bool cancel = NSInteger(i) == cancelButtonIndex();
        // Destructive is tested first, so an index that is both destructive and cancel is drawn
        // red. Plain buttons are near-white.
        fillRounded(c, button, 6, destructive ? rgb(0.8, 0.15, 0.15) : cancel ? grey(0.25) : grey(0.95));
        // Titles are white on the red and dark buttons, and dark on the light ones.
        centredText(c, titles[i], CGRectInset(button, 6, 0), UIFont::boldSystemFontOfSize(17),
                    destructive || cancel ? grey(1) : grey(0.1));
    }
}
