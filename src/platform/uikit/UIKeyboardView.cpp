/*
 * Lays out and draws the drawn keyboard, and turns touches into key presses. keys() rebuilds the
 * whole layout from the bounds, page and shift state on every call, so drawRect, keyIndexAt,
 * frameOfKey and touchesEnded_withEvent all see the same frames, and pressed_ is an index into
 * that list. A touch lights the nearest key, a move follows it to another, and lifting over the
 * same key calls press. press sends typing through UIKeyboard's static entry points, so it reaches
 * whichever text input is the first responder, and changes the page or shift state itself.
 */
#include "platform/uikit/UIKeyboardView.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UITextInput.h"
#include "platform/uikit/UITouch.h"

namespace {
namespace UIKeyboardView_cpp {

using Key = UIKeyboardView::Key;
using KeyKind = UIKeyboardView::KeyKind;

// Each key is drawn inside its slot, 3 points in from each side and 6 from the top and bottom.
constexpr CGFloat kInsetX = 3;
constexpr CGFloat kInsetY = 6;

// A row of equal keys, `slot` points apart from x.
void addRow(std::vector<Key>& keys, const std::vector<std::string>& labels, CGFloat x, CGFloat slot, CGFloat top,
            CGFloat rowHeight)
{
    // With slot 32 and x 0, the second key's frame starts at x 35 and is 26 wide.
    for (size_t i = 0; i < labels.size(); ++i) {
        keys.push_back({labels[i], KeyKind::Character,
                        CGRectMake(x + slot * CGFloat(i) + kInsetX, top + kInsetY, slot - 2 * kInsetX,
                                   rowHeight - 2 * kInsetY)});
    }
}

Key special(const std::string& label, KeyKind kind, CGFloat x, CGFloat width, CGFloat top, CGFloat rowHeight)
{
    return {label, kind, CGRectMake(x + kInsetX, top + kInsetY, width - 2 * kInsetX, rowHeight - 2 * kInsetY)};
}

// Special keys are drawn grey; character keys and space are drawn white.
bool isSpecial(KeyKind kind) { return kind != KeyKind::Character && kind != KeyKind::Space; }

}  // namespace UIKeyboardView_cpp
}  // namespace

void UIKeyboardView::setPage(Page page)
{
    // Changing page drops the shift state and any pressed key, so a finger lifted afterwards
    // presses nothing.
    page_ = page;
    shifted_ = false;
    pressed_ = -1;
    setNeedsDisplay();
}

UIKeyboardView::Page UIKeyboardView::pageForKeyboardType(NSInteger keyboardType)
{
    // The four numeric keyboard types open on digits; every other type opens on letters.
    switch (keyboardType) {
    case UIKeyboardTypeNumbersAndPunctuation:
    case UIKeyboardTypeNumberPad:
    case UIKeyboardTypePhonePad:
    case UIKeyboardTypeDecimalPad:
        return Digits;
    default:
        return Letters;
    }
}

void UIKeyboardView::setPageForInput(const Ref<UIResponder>& input)
{
    // A responder without text input traits is treated as the default keyboard type.
    const auto* traits = dynamic_cast<const UITextInputTraits*>(input.get());
    setPage(pageForKeyboardType(traits ? traits->keyboardType() : UIKeyboardTypeDefault));
}

std::vector<UIKeyboardView::Key> UIKeyboardView::keys() const
{
    using namespace UIKeyboardView_cpp;
    const CGFloat width = bounds().size.width;
    // Four rows of equal height, e.g. 216 / 4 = 54 points each.
    const CGFloat row = bounds().size.height / 4;
    const CGFloat unit = width / 10;  // one letter's slot
    std::vector<Key> keys;
    switch (page_) {
    case Letters: {
        // Shift upper-cases the first byte of each label; the letter labels are single ASCII
        // letters.
        auto cased = [this](std::vector<std::string> labels) {
            if (shifted_) {
                for (std::string& l : labels) l[0] = char(std::toupper(static_cast<unsigned char>(l[0])));
            }
            return labels;
        };
        addRow(keys, cased({"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"}), 0, unit, 0, row);
        // Nine keys offset by half a slot sit centred under the ten above.
        addRow(keys, cased({"a", "s", "d", "f", "g", "h", "j", "k", "l"}), unit / 2, unit, row, row);
        // The third row fills ten units: shift 1.5, seven letters 7, delete 1.5.
        keys.push_back(special("shift", KeyKind::Shift, 0, unit * 1.5, 2 * row, row));
        addRow(keys, cased({"z", "x", "c", "v", "b", "n", "m"}), unit * 1.5, unit, 2 * row, row);
        keys.push_back(special("delete", KeyKind::Delete, width - unit * 1.5, unit * 1.5, 2 * row, row));
        keys.push_back(special("123", KeyKind::ToDigits, 0, unit * 2, 3 * row, row));
        break;
    }
    case Digits:
    case Symbols: {
        if (page_ == Digits) {
            addRow(keys, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}, 0, unit, 0, row);
            addRow(keys, {"-", "/", ":", ";", "(", ")", "¥", "&", "@", "\""}, 0, unit, row, row);
            keys.push_back(special("#+=", KeyKind::ToSymbols, 0, unit * 1.5, 2 * row, row));
        } else {
            addRow(keys, {"[", "]", "{", "}", "#", "%", "^", "*", "+", "="}, 0, unit, 0, row);
            addRow(keys, {"_", "\\", "|", "~", "<", ">", "$", "€", "£", "•"}, 0, unit, row, row);
            keys.push_back(special("123", KeyKind::ToDigits, 0, unit * 1.5, 2 * row, row));
        }
        // Five punctuation keys share the room between the 1.5-unit keys: (320 - 96) / 5 = 44.8
        // points each on a 320-point width.
        addRow(keys, {".", ",", "?", "!", "'"}, unit * 1.5, (width - 3 * unit) / 5, 2 * row, row);
        keys.push_back(special("delete", KeyKind::Delete, width - unit * 1.5, unit * 1.5, 2 * row, row));
        keys.push_back(special("ABC", KeyKind::ToLetters, 0, unit * 2, 3 * row, row));
        break;
    }
    }
    // The bottom row: the page key takes units 0 to 2, hide 2 to 3.5, space up to 2.5 units from
    // the right edge (width - 6 units long), and return the last 2.5.
    keys.push_back(special("hide", KeyKind::Hide, unit * 2, unit * 1.5, 3 * row, row));
    keys.push_back(special("space", KeyKind::Space, unit * 3.5, width - unit * 6, 3 * row, row));
    keys.push_back(special("return", KeyKind::Return, width - unit * 2.5, unit * 2.5, 3 * row, row));
    return keys;
}

CGRect UIKeyboardView::frameOfKey(const std::string& label) const
{
    // Searches only the current page and returns the first key with that label.
    for (const Key& key : keys()) {
        if (key.label == label) return key.frame;
    }
    // A label that is not on the current page gives CGRectNull.
    return CGRectNull;
}

// Several return key types share one title; any type not listed gets the default title.
std::string UIKeyboardView::titleForReturnKeyType(NSInteger type)
{
    switch (type) {
    case UIReturnKeyGo: return "前往";
    case UIReturnKeyGoogle: return "搜索";
    case UIReturnKeyJoin: return "加入";
    case UIReturnKeyNext: return "下一项";
    case UIReturnKeyRoute: return "路线";
    case UIReturnKeySearch: return "搜索";
    case UIReturnKeySend: return "发送";
    case UIReturnKeyYahoo: return "搜索";
    case UIReturnKeyDone: return "完成";
    case UIReturnKeyEmergencyCall: return "紧急呼叫";
    default: return "换行";
    }
}

std::string UIKeyboardView::returnKeyTitle() const
{
    // The title is read from the current first responder on each draw, so redrawing picks up a new
    // input's type.
    auto traits = dynamic_cast<UITextInputTraits*>(UIKeyboard::inputResponder().get());
    return titleForReturnKeyType(traits ? traits->returnKeyType() : UIReturnKeyDefault);
}

void UIKeyboardView::drawRect(CGRect)
{
    using namespace UIKeyboardView_cpp;
    const CGContextRef c = UIGraphicsGetCurrentContext();
    c->saveGState();
    c->setFillColor(CGColor::createRGB(0.80, 0.82, 0.85, 1));
    c->fillRect(bounds());
    const std::vector<Key> all = keys();
    const Ref<UIFont> letterFont = UIFont::systemFontOfSize(20);
    const Ref<UIFont> wordFont = UIFont::systemFontOfSize(14);
    for (size_t i = 0; i < all.size(); ++i) {
        const Key& key = all[i];
        const bool pressed = int(i) == pressed_;
        // The shift key stays lit for as long as shift is on, not only while it is pressed.
        const bool lit = pressed || (key.kind == KeyKind::Shift && shifted_);
        const CGRect r = key.frame;
        // The key's shadow line, then the key.
        c->setFillColor(CGColor::createRGB(0.53, 0.55, 0.58, 1));
        c->beginPath();
        // The shadow is the key's shape moved 1 point down, so only a line shows below the key.
        c->addPath(CGPathCreateWithRoundedRect(CGRectOffset(r, 0, 1), 5, 5, nullptr));
        c->fillPath();
        c->setFillColor(lit ? CGColor::createRGB(0.16, 0.44, 0.76, 1)
                            : isSpecial(key.kind) ? CGColor::createRGB(0.68, 0.70, 0.74, 1)
                                                  : CGColor::createGray(1, 1));
        c->beginPath();
        c->addPath(CGPathCreateWithRoundedRect(r, 5, 5, nullptr));
        c->fillPath();
        std::string caption = key.label;
        Ref<UIFont> font = letterFont;
        switch (key.kind) {
        case KeyKind::Shift: caption = "⇧"; break;
        case KeyKind::Delete: caption = "⌫"; break;
        case KeyKind::Space: caption = "空格"; font = wordFont; break;
        case KeyKind::Return: caption = returnKeyTitle(); font = wordFont; break;
        case KeyKind::Hide: caption = "收起"; font = wordFont; break;
        case KeyKind::Character: break;
        // Page keys keep their own label, drawn in the smaller font.
        default: font = wordFont; break;
        }
        const CGSize size = UIStringDrawing::sizeWithFont(caption, font);
        c->setFillColor(lit ? CGColor::createGray(1, 1) : CGColor::createGray(0, 1));
        // The caption is centred vertically, rounded to whole points, and clipped to the key's
        // width.
        UIStringDrawing::drawInRect_withFont_lineBreakMode_alignment(
            caption, CGRectMake(r.origin.x, r.origin.y + std::round((r.size.height - size.height) / 2), r.size.width,
                                size.height),
            font, UILineBreakModeClip, UITextAlignmentCenter);
    }
    c->restoreGState();
}

int UIKeyboardView::keyIndexAt(CGPoint point) const
{
    const std::vector<Key> all = keys();
    // The nearest key: the gaps between keys belong to the key beside them, as on the phone.
    int best = -1;
    CGFloat bestDistance = 1e9;
    for (size_t i = 0; i < all.size(); ++i) {
        const CGRect r = all[i].frame;
        // dx and dy are zero along an axis where the point lies within the key, so a point inside
        // a key has distance 0.
        const CGFloat dx = std::max<CGFloat>({r.origin.x - point.x, 0, point.x - CGRectGetMaxX(r)});
        const CGFloat dy = std::max<CGFloat>({r.origin.y - point.y, 0, point.y - CGRectGetMaxY(r)});
        const CGFloat d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    // The distance is squared, so 36 allows up to 6 points from a key: a point 3 to the side and 4
    // above a corner gives 9 + 16 = 25. On equal distances the strict comparison keeps the earlier
    // key.
    return bestDistance <= 36 ? best : -1;
}

void UIKeyboardView::press(const Key& key)
{
    switch (key.kind) {
    case KeyKind::Character:
        UIKeyboard::typeText(key.label);
        // Shift lasts for one character and then turns off.
        if (shifted_) {
            shifted_ = false;
        }
        break;
    case KeyKind::Shift:
        shifted_ = !shifted_;
        break;
    case KeyKind::Delete:
        UIKeyboard::pressDelete();
        break;
    case KeyKind::Space:
        UIKeyboard::typeText(" ");
        break;
    case KeyKind::Return:
        UIKeyboard::pressReturn();
        break;
    case KeyKind::ToLetters:
        setPage(Letters);
        break;
    case KeyKind::ToDigits:
        setPage(Digits);
        break;
    case KeyKind::ToSymbols:
        setPage(Symbols);
        break;
    case KeyKind::Hide:
        if (Ref<UIResponder> input = UIKeyboard::inputResponder()) {
            input->resignFirstResponder();
        }
        // Returns before redrawing, because resigning the first responder can hide the keyboard.
        return;
    }
    setNeedsDisplay();
}

void UIKeyboardView::touchesBegan_withEvent(const UITouchSet& touches, const Ref<UIEvent>&)
{
    if (Ref<UITouch> touch = touches.anyObject()) {
        // -1 when the touch is not near any key, which lights nothing.
        pressed_ = keyIndexAt(touch->locationInView(self<UIView>()));
        setNeedsDisplay();
    }
}

void UIKeyboardView::touchesMoved_withEvent(const UITouchSet& touches, const Ref<UIEvent>&)
{
    if (Ref<UITouch> touch = touches.anyObject()) {
        const int now = keyIndexAt(touch->locationInView(self<UIView>()));
        if (now != pressed_) {
            pressed_ = now;
            setNeedsDisplay();
        }
    }
}

void UIKeyboardView::touchesEnded_withEvent(const UITouchSet& touches, const Ref<UIEvent>&)
{
    // keep holds the view alive while press runs, since a press can end the editing and hide the
    // keyboard.
    Ref<UIView> keep = self<UIView>();
    const int pressed = pressed_;
    pressed_ = -1;
    setNeedsDisplay();
    Ref<UITouch> touch = touches.anyObject();
    // A key fires only when the finger lifts over the same key it last lit, so sliding off a key
    // cancels it.
    if (!touch || pressed < 0 || keyIndexAt(touch->locationInView(keep)) != pressed) {
        return;
    }
    const std::vector<Key> all = keys();
    press(all[size_t(pressed)]);
}

void UIKeyboardView::touchesCancelled_withEvent(const UITouchSet&, const Ref<UIEvent>&)
{
    // A cancelled touch clears the lit key and presses nothing.
    pressed_ = -1;
    setNeedsDisplay();
}
