/*
 * Keeps the simulated keyboard's state in one process-wide record and drives it from text inputs.
 * inputDidBegin and inputDidEnd call animate, which posts the will-notification inside the slide
 * animation of the drawn keyboard's window and schedules the did-notification on the clock
 * kAnimationDuration later. Each animate first posts any did-notification still pending, so
 * overlapping shows and hides still post will, did, will, did in order. The typing entry points
 * look up the first responder as a UIKeyInput on every call and answer false when there is none.
 * Switch objects count takeovers so that inputDidEnd holds back the hide until the last one ends.
 */
#include "platform/uikit/UIKeyboard.h"

#include <functional>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSTimer.h"
#include "platform/uikit/UIGeometryValue.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITextInput.h"
#include "platform/uikit/UIKeyboardView.h"
#include "platform/uikit/UIWindow.h"

namespace {

struct KeyboardState {
    bool visible = false;
    // Set by setHeight and restored by reset; shownFrame and hiddenFrame read it on every call.
    CGFloat height = UIKeyboard::kDefaultHeight;
    // The number of live Switch objects; while above zero, inputDidEnd leaves the keyboard up.
    int switching = 0;
    // The did-notification of the running animation, posted when it ends (or when the next one starts).
    Ref<NSTimer> pendingTimer;
    // pendingName and pendingInfo are filled only while pendingTimer is set, and cleared when it
    // fires or is flushed.
    std::string pendingName;
    Value pendingInfo;
    // The drawn keyboard: a window of its own while the keyboard shows.
    Ref<UIWindow> window;
    Ref<UIKeyboardView> view;
    // Counts the slides begun: only the newest may hide the window at its end.
    unsigned slide = 0;
};

// The interface runs on the main thread; the keyboard lives for the whole process.
KeyboardState& state()
{
    // Allocated once and never freed, so no destructor runs at exit while timers or windows could
    // still reach it.
    static KeyboardState* instance = new KeyboardState;
    return *instance;
}

// On a 320 x 480 screen with height 216, a show has begin (0, 480, 320, 216), end (0, 264, 320,
// 216), bounds (0, 0, 320, 216), and centres (160, 588) then (160, 372).
Value userInfo(CGRect begin, CGRect end)
{
    return Value::dictionary({
        {UIKeyboardFrameBeginUserInfoKey, Value(UIGeometryValue::valueWithCGRect(begin))},
        {UIKeyboardFrameEndUserInfoKey, Value(UIGeometryValue::valueWithCGRect(end))},
        {UIKeyboardAnimationDurationUserInfoKey, Value(UIKeyboard::kAnimationDuration)},
        {UIKeyboardAnimationCurveUserInfoKey, Value(0)},
        {UIKeyboardBoundsUserInfoKey,
         Value(UIGeometryValue::valueWithCGRect(CGRectMake(0, 0, end.size.width, end.size.height)))},
        {UIKeyboardCenterBeginUserInfoKey, Value(UIGeometryValue::valueWithCGPoint(
                                               CGPointMake(CGRectGetMidX(begin), CGRectGetMidY(begin))))},
        {UIKeyboardCenterEndUserInfoKey,
         Value(UIGeometryValue::valueWithCGPoint(CGPointMake(CGRectGetMidX(end), CGRectGetMidY(end))))},
    });
}

void post(const std::string& name, const Value& info)
{
    NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(name, Value(), info);
}

// Posts the running animation's did-notification now instead of at its timer. Its state is cleared
// before posting, so an observer that starts a new animation finds nothing pending.
void flushPending()
{
    KeyboardState& s = state();
    if (!s.pendingTimer) {
        return;
    }
    s.pendingTimer->invalidate();
    s.pendingTimer = nullptr;
    const std::string name = std::move(s.pendingName);
    const Value info = s.pendingInfo;
    s.pendingInfo = Value();
    post(name, info);
}

// The frame resting on the screen's bottom edge: 480 - 216 = 264 for its top.
CGRect shownFrame()
{
    const CGRect screen = UIScreen::mainScreen()->bounds();
    return CGRectMake(0, screen.size.height - state().height, screen.size.width, state().height);
}

// The same size, placed just below the screen's bottom edge.
CGRect hiddenFrame()
{
    const CGRect screen = UIScreen::mainScreen()->bounds();
    return CGRectMake(0, screen.size.height, screen.size.width, state().height);
}

// The drawn keyboard's window: it takes fingers only while a text input listens to it.
class UIKeyboardWindow : public UIWindow {
public:
    Ref<UIView> hitTest_withEvent(CGPoint point, const Ref<UIEvent>& event) override
    {
        // With no key input as first responder it returns null, so the window does not take the
        // touch.
        return UIKeyboard::inputResponder() ? UIWindow::hitTest_withEvent(point, event) : nullptr;
    }
};

// Keeps the drawn keyboard's window in the keyboard's frame, shown while the keyboard is.
void showKeyboardWindow(bool show)
{
    KeyboardState& s = state();
    ++s.slide;  // a slide under way no longer decides
    // A hide acts at once and drops the layer's animations, so a slide under way cannot move the
    // window again.
    if (!show) {
        if (s.window) {
            s.window->setHidden(true);
            s.window->layer()->removeAllAnimations();
        }
        return;
    }
    // The window and view are made on the first show and reused after that.
    if (!s.window) {
        s.window = UIView::makeWithFrame<UIKeyboardWindow>(shownFrame());
        s.window->setWindowLevel(UIKeyboard::kWindowLevel);
        s.view = UIKeyboardView::initWithFrame(CGRectMake(0, 0, shownFrame().size.width, shownFrame().size.height));
        s.window->addSubview(s.view);
    }
    // The frame is set again on each show because setHeight may have changed it in the meantime.
    s.window->setFrame(shownFrame());
    s.view->setFrame(CGRectMake(0, 0, shownFrame().size.width, shownFrame().size.height));
    // Only a window coming back from hidden reopens on the letters page; one already up keeps its
    // page.
    if (s.window->isHidden()) {
        s.view->setPage(UIKeyboardView::Letters);
    }
    s.view->setNeedsDisplay();
    s.window->setHidden(false);
}

// The drawn keyboard slides up from below the screen's bottom edge, or back down, with the duration
// and curve its notifications announce; its window hides once it is down. What `alongside` changes
// (the observers of the will-notifications) moves in the same animation, as on the phone.
void slideKeyboardWindow(bool show, const std::function<void()>& alongside)
{
    KeyboardState& s = state();
    const bool wasHidden = !s.window || s.window->isHidden();
    if (show) {
        showKeyboardWindow(true);
        if (wasHidden) {
            // Coming from hidden, it starts below the screen so it slides up; a window already up
            // slides from where it is.
            s.window->setFrame(hiddenFrame());
        }
    }
    // A hide while already hidden does not move the window, but alongside still runs, so the
    // will-notification is still posted.
    const bool slides = show || !wasHidden;
    // The earlier showKeyboardWindow call also bumped the counter, so this slide's number is the
    // newest when the animation starts.
    const unsigned slide = ++s.slide;
    const CGRect to = show ? shownFrame() : hiddenFrame();
    UIView::animateWithDuration_delay_options_animations_completion(
        UIKeyboard::kAnimationDuration, 0,
        UIViewAnimationOptionBeginFromCurrentState | UIViewAnimationOptionCurveEaseInOut,
        [&] {
            if (slides) {
                state().window->setFrame(to);
            }
            alongside();
        },
        [show, slide](bool) {
            KeyboardState& st = state();
            // Only a hide whose slide is still the newest hides the window; a show or reset begun
            // meanwhile keeps this one from acting.
            if (!show && st.slide == slide && st.window) {
                st.window->setHidden(true);
            }
        });
}

void animate(bool show)
{
    // The previous animation's did-notification goes out before this one's will-notification.
    flushPending();
    KeyboardState& s = state();
    s.visible = show;
    const Value info = show ? userInfo(hiddenFrame(), shownFrame()) : userInfo(shownFrame(), hiddenFrame());
    slideKeyboardWindow(show, [&] { post(show ? UIKeyboardWillShowNotification : UIKeyboardWillHideNotification, info); });
    if (s.pendingTimer) {
        return;  // an observer of the will-notification already moved the keyboard again
    }
    s.pendingName = show ? UIKeyboardDidShowNotification : UIKeyboardDidHideNotification;
    s.pendingInfo = info;
    // The timer clears itself before posting, in the same order as flushPending.
    s.pendingTimer = Clock::scheduleAfter(UIKeyboard::kAnimationDuration, [] {
        KeyboardState& st = state();
        st.pendingTimer = nullptr;
        const std::string name = std::move(st.pendingName);
        const Value pendingInfo = st.pendingInfo;
        st.pendingInfo = Value();
        post(name, pendingInfo);
    });
}

UIKeyInput* keyInput()
{
    return dynamic_cast<UIKeyInput*>(UIResponder::currentFirstResponder().get());
}

}  // namespace

bool UIKeyboard::isVisible() { return state().visible; }

CGRect UIKeyboard::frame() { return state().visible ? shownFrame() : CGRectZero; }

CGFloat UIKeyboard::height() { return state().height; }

void UIKeyboard::setHeight(CGFloat height) { state().height = height; }

Ref<UIResponder> UIKeyboard::inputResponder()
{
    Ref<UIResponder> responder = UIResponder::currentFirstResponder();
    // Returns the responder itself rather than the UIKeyInput pointer, so callers can hold it
    // alive.
    return dynamic_cast<UIKeyInput*>(responder.get()) != nullptr ? responder : nullptr;
}

bool UIKeyboard::typeText(const std::string& text)
{
    if (!inputResponder()) {
        return false;
    }
    // One insertion per code point: "abc" gives three insertText calls, and a character outside
    // ASCII counts as one.
    for (char32_t c : NSString::toUTF32(text)) {
        // The responder is looked up again for each character because an insertion such as a
        // newline can end the editing; keep holds it alive during insertText.
        Ref<UIResponder> keep = inputResponder();
        UIKeyInput* input = keyInput();
        if (!input) {
            break;  // a key (return) ended the editing
        }
        input->insertText(NSString::fromUTF32(std::u32string(1, c)));
    }
    // True even when the editing ended partway through the text.
    return true;
}

bool UIKeyboard::pasteText(const std::string& text)
{
    Ref<UIResponder> keep = inputResponder();
    if (!keep) {
        return false;
    }
    keyInput()->insertText(text);
    return true;
}

// Return is inserted as a single newline, the same way a paste is.
bool UIKeyboard::pressReturn() { return pasteText("\n"); }

bool UIKeyboard::pressCaretKey(UITextCaretKey key, bool shift)
{
    Ref<UIResponder> keep = inputResponder();
    // Caret keys need an editable key input, which is narrower than UIKeyInput; any other first
    // responder gives false.
    auto input = std::dynamic_pointer_cast<UIEditableKeyInput>(keep);
    if (!input) {
        return false;
    }
    input->moveCaret(key, shift);
    return true;
}

bool UIKeyboard::pressCommand(char command)
{
    Ref<UIResponder> keep = inputResponder();
    auto input = std::dynamic_pointer_cast<UIEditableKeyInput>(keep);
    if (!input) {
        return false;
    }
    // Only lower-case letters are commands; 'A' falls to the default and answers false.
    switch (command) {
    case 'a':
        // Select all always reports true; the clipboard commands report their own result.
        input->selectAll();
        return true;
    case 'c':
        return input->copySelection();
    case 'x':
        return input->cutSelection();
    case 'v':
        return input->pasteFromPasteboard();
    default:
        return false;
    }
}

bool UIKeyboard::pressDelete()
{
    Ref<UIResponder> keep = inputResponder();
    if (!keep) {
        return false;
    }
    keyInput()->deleteBackward();
    return true;
}

void UIKeyboard::reset()
{
    KeyboardState& s = state();
    // The pending did-notification is cancelled without being posted.
    if (s.pendingTimer) {
        s.pendingTimer->invalidate();
        s.pendingTimer = nullptr;
    }
    s.pendingName.clear();
    s.pendingInfo = Value();
    s.visible = false;
    s.height = kDefaultHeight;
    // Also bumps the slide counter, so a running slide's completion does nothing.
    showKeyboardWindow(false);
}

Ref<UIKeyboardView> UIKeyboard::keyboardView()
{
    // During a hide the flag is already false, so this is null while the keyboard slides down.
    return state().visible && state().window && !state().window->isHidden() ? state().view : nullptr;
}

void UIKeyboard::inputDidBegin()
{
    if (!state().visible) {
        animate(true);
    } else if (state().view) {
        showKeyboardWindow(true);  // the return key reads the new input's type
    }
    if (state().view) {
        state().view->setPageForInput(inputResponder());  // a phone field opens on the digits
    }
}

void UIKeyboard::inputDidEnd()
{
    // No animation runs if the keyboard is already down, or if a text input became the first
    // responder again.
    if (state().switching == 0 && state().visible && !inputResponder()) {
        animate(false);
    }
}

UIKeyboard::Switch::Switch() { ++state().switching; }

// Only the outermost Switch ending rechecks, so a hide held back during a takeover happens then
// only if no text input took over.
UIKeyboard::Switch::~Switch()
{
    if (--state().switching == 0) {
        inputDidEnd();
    }
}
