/*
 * Turns a person's touches and keys, in screen points, into deliveries to the application. A
 * single `Finger`, kept across calls, records where the current touch went: an alert or sheet
 * together with the button under the down point, or a window. `touchDown` picks that target, with
 * an overlay in front before any window. `touchMoved`, `touchUp` and `touchCancelled` then reach
 * it only through weak references, so a target that has gone gets nothing. Keys are forwarded to
 * `UIKeyboard`; main thread only.
 */
#include "platform/screen/UIScreenInput.h"

#include <vector>

#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKeyFocus.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/UIWindowSnapshot.h"

namespace {
namespace UIScreenInput_cpp {

// The one finger between down and up; every down, up and cancel replaces it with a default
// `Finger`.
struct Finger {
    bool down = false;
    Weak<UIWindow> window;       // the window the touch belongs to
    Weak<UIView> overlay;        // or the alert or sheet
    // The button index under the down point, -1 when there is none; the up must land on this same
    // index for a click.
    NSInteger overlayButton = -1;
};

Finger& finger()
{
    static Finger* state = new Finger();  // main thread only
    return *state;
}

// The alert or sheet that takes touches now: the last shown of those on show (alerts over sheets).
Ref<UIView> frontOverlay()
{
    const auto alerts = UIAlertView::visibleAlerts();
    if (!alerts.empty()) {
        return alerts.back();
    }
    const auto sheets = UIActionSheet::visibleSheets();
    if (!sheets.empty()) {
        return sheets.back();
    }
    return nullptr;
}

NSInteger overlayButtonAt(const Ref<UIView>& overlay, CGPoint screenPoint)
{
    // Button frames are in the overlay's own coordinates, so the screen point is shifted by the
    // overlay's origin: with the frame at (20, 140), the point (60, 300) is tested as (40, 160).
    const CGRect frame = UIWindowOverlayFrame(overlay, UIScreenInput::screenSize());
    const CGPoint p = CGPointMake(screenPoint.x - frame.origin.x, screenPoint.y - frame.origin.y);
    if (auto alert = std::dynamic_pointer_cast<UIAlertView>(overlay)) {
        for (NSInteger i = 0; i < alert->numberOfButtons(); ++i) {
            if (CGRectContainsPoint(alert->buttonFrameAtIndex(i), p)) return i;
        }
    } else if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(overlay)) {
        for (NSInteger i = 0; i < sheet->numberOfButtons(); ++i) {
            if (CGRectContainsPoint(sheet->buttonFrameAtIndex(i), p)) return i;
        }
    }
    return -1;
}

CGPoint inWindow(const Ref<UIWindow>& window, CGPoint screenPoint)
{
    return window->layer()->convertPoint_fromLayer(screenPoint, nullptr);
}

// The topmost visible window that takes a finger at this screen point (null when none does).
Ref<UIWindow> topWindowAt(CGPoint point)
{
    auto windows = UIApplication::sharedApplication()->windows();  // lowest level first
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const Ref<UIWindow>& window = *it;
        if (window->isHidden() || !window->isUserInteractionEnabled()) {
            continue;
        }
        // Each window hit-tests the point in its own coordinates, with a fresh empty event. The
        // first non-null view from the top wins, so a window that returns null lets the finger
        // through to the windows below.
        if (window->hitTest_withEvent(inWindow(window, point), std::make_shared<UIEvent>())) {
            return window;
        }
    }
    return nullptr;
}

}  // namespace UIScreenInput_cpp
}  // namespace

CGSize UIScreenInput::screenSize()
{
    return UIScreen::mainScreen()->bounds().size;
}

Ref<UIView> UIScreenInput::touchDown(CGPoint point, double time)
{
    using namespace UIScreenInput_cpp;
    const UITouchEventTime stamp(time);
    // A second down without an up first ends the earlier touch at the new point, so no window is
    // left holding two touches.
    if (finger().down) {
        touchUp(point);
    }
    Finger& f = finger();
    f = Finger();
    // An overlay takes the finger even off its buttons. Then `overlayButton` stays -1, the up
    // clicks nothing, and the windows beneath get nothing.
    if (Ref<UIView> overlay = frontOverlay()) {
        f.down = true;
        f.overlay = overlay;
        f.overlayButton = overlayButtonAt(overlay, point);
        return nullptr;
    }
    const Ref<UIWindow> window = topWindowAt(point);
    if (!window) {
        return nullptr;
    }
    Ref<UIView> view = window->simulateTouchBegan(inWindow(window, point));
    // The finger counts as down only when the window's touch began on a view; otherwise later
    // moves and the up are ignored.
    if (view) {
        f.down = true;
        f.window = window;
    }
    return view;
}

Ref<UIView> UIScreenInput::viewAt(CGPoint point)
{
    using namespace UIScreenInput_cpp;
    if (frontOverlay()) {
        return nullptr;
    }
    const Ref<UIWindow> window = topWindowAt(point);
    return window ? window->hitTest_withEvent(inWindow(window, point), std::make_shared<UIEvent>()) : nullptr;
}

void UIScreenInput::touchMoved(CGPoint point, double time)
{
    using namespace UIScreenInput_cpp;
    const UITouchEventTime stamp(time);
    // During an overlay touch `window` is empty, so moves go nowhere.
    if (auto window = finger().window.lock(); finger().down && window) {
        window->simulateTouchMoved(inWindow(window, point));
    }
}

void UIScreenInput::touchUp(CGPoint point, double time)
{
    using namespace UIScreenInput_cpp;
    const UITouchEventTime stamp(time);
    // The finger is copied and cleared before anything is delivered, so a touch started from
    // inside the click or the ended touch begins from a cleared finger.
    Finger f = finger();
    finger() = Finger();
    if (!f.down) {
        return;
    }
    if (auto overlay = f.overlay.lock()) {
        // A down on no button, or an up off the button it went down on, clicks nothing.
        if (f.overlayButton < 0 || overlayButtonAt(overlay, point) != f.overlayButton) {
            return;
        }
        // An alert is clicked only while it is still visible; a sheet is clicked without that
        // check.
        if (auto alert = std::dynamic_pointer_cast<UIAlertView>(overlay); alert && alert->isVisible()) {
            alert->simulateClickButtonAtIndex(f.overlayButton);
        } else if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(overlay)) {
            sheet->simulateClickButtonAtIndex(f.overlayButton);
        }
        return;
    }
    if (auto window = f.window.lock()) {
        window->simulateTouchEnded(inWindow(window, point));
    }
}

void UIScreenInput::touchCancelled()
{
    using namespace UIScreenInput_cpp;
    Finger f = finger();
    finger() = Finger();
    // Overlay touches have no window, so there is nothing to cancel for them.
    if (auto window = f.window.lock(); f.down && window) {
        window->simulateTouchCancelled();
    }
}

bool UIScreenInput::isTouching()
{
    return UIScreenInput_cpp::finger().down;
}

Ref<UIView> UIScreenInput::tap(CGPoint point)
{
    // Both halves use time 0, which means now.
    Ref<UIView> view = touchDown(point);
    touchUp(point);
    return view;
}

bool UIScreenInput::typeText(const std::string& text)
{
    return UIKeyboard::typeText(text);
}

bool UIScreenInput::pressReturn()
{
    return UIKeyboard::pressReturn();
}

bool UIScreenInput::pressDelete()
{
    return UIKeyboard::pressDelete();
}

bool UIScreenInput::pressTab(bool backward)
{
    // Tab works only when the first responder implements `UIKeyFocusMovement`.
    auto* fields = dynamic_cast<UIKeyFocusMovement*>(UIKeyboard::inputResponder().get());
    return fields != nullptr && fields->moveKeyFocus(backward);
}

bool UIScreenInput::pressCaretKey(UITextCaretKey key, bool shift)
{
    return UIKeyboard::pressCaretKey(key, shift);
}

bool UIScreenInput::pressCommand(char command)
{
    return UIKeyboard::pressCommand(command);
}

bool UIScreenInput::scrollWheel(CGPoint point, CGPoint delta)
{
    using namespace UIScreenInput_cpp;
    // While an alert or sheet shows, the wheel goes nowhere.
    if (frontOverlay()) {
        return false;
    }
    auto windows = UIApplication::sharedApplication()->windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const Ref<UIWindow>& window = *it;
        if (window->isHidden() || !window->isUserInteractionEnabled()) {
            continue;
        }
        Ref<UIView> view = window->hitTest_withEvent(inWindow(window, point), std::make_shared<UIEvent>());
        if (!view) {
            continue;
        }
        // Walks from the hit view outwards through its superviews; the first scroll view that
        // accepts the delta takes it.
        for (; view; view = view->superview()) {
            if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(view); scroll && scroll->scrollByWheel(delta)) {
                return true;
            }
        }
        // Only the topmost window that takes the point gets the wheel. Lower windows are not
        // tried, even when no scroll view in this one could scroll.
        return false;
    }
    return false;
}
