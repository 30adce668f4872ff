#pragma once
// How a person holds the phone. The screen is a portrait phone's; a view that the application turns a
// quarter and spreads over the whole screen (a movie shown full screen) is meant to be seen with the
// phone turned on its side, so that the view stands upright. A desktop shows the phone as a person
// holding it would see it: the window's picture (and the gallery's) is turned with the phone, and a
// point on that turned picture is mapped back onto the phone's screen.
//
// The phone is held turned while the frontmost view that covers the whole screen is turned a quarter:
// among the subviews of the visible windows, the highest window first, and inside an upright view that
// covers the screen among its own subviews (a screen's view may hold the turned one). It is upright
// otherwise (no such view, or one that is not turned). Views count as they are meant to stand (their
// model), not as a running animation shows them: the person turns the phone as soon as the
// application turns a view for full screen, and turns it back as soon as the view turns back, so the
// view's motion into full screen and out of it plays in the window as the phone is held, upright in
// every frame (a view beneath it would show on its side meanwhile: the full-screen player covers the
// page with black).
#include <cstddef>
#include <cstdint>

#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

class UIImage;

enum class UIScreenHolding {
    Upright,
    // Turned a quarter anticlockwise, the phone's right side up: how a view turned a quarter
    // clockwise (a rotation of +pi/2) stands upright.
    TurnedLeft,
    // Turned a quarter clockwise, the left side up: for a view turned by -pi/2.
    TurnedRight,
};

// How the phone is held now, for a screen of the size (points; the main screen's bounds).
UIScreenHolding UIScreenHoldingNow(CGSize screen);

// The picture's size as the person sees it: the screen's, or the screen's turned (width and height
// swapped).
CGSize UIScreenHeldSize(CGSize screen, UIScreenHolding holding);

// The point on the phone's screen under a point of the picture as the person sees it (both in
// points).
CGPoint UIScreenPointFromHeld(CGPoint held, CGSize screen, UIScreenHolding holding);

// Turns the screen's pixels (width x height words, `sourceStride` words a row) into the picture as the
// person sees it (height x width words when turned, `targetStride` words a row); an upright phone's
// picture is copied as it is.
void UIScreenTurnPixels(const uint32_t* source, size_t width, size_t height, size_t sourceStride,
                        uint32_t* target, size_t targetStride, UIScreenHolding holding);

// A picture of the screen as the person holding the phone sees it.
Ref<UIImage> UIScreenHeldPicture(const Ref<UIImage>& screen, UIScreenHolding holding);

// Fits a picture (width x height words, `sourceStride` words a row) whole into one of another shape
// (targetWidth x targetHeight words, `targetStride` a row): scaled smoothly keeping its aspect,
// centred, opaque black on the two sides left over. A window that turns with the phone shows this
// while the display server reshapes it: the turned picture whole inside the shape it still has, so
// the person sees the picture at once (neither black nor cut) until the turned window takes it.
void UIScreenFitPixels(const uint32_t* source, size_t width, size_t height, size_t sourceStride, uint32_t* target,
                       size_t targetWidth, size_t targetHeight, size_t targetStride);

// The picture a window of `shape` (points) shows while it turns to hold `held` (the screen as the
// phone is held now): `held` fitted whole into that shape, at the held picture's scale.
Ref<UIImage> UIScreenTurningPicture(const Ref<UIImage>& held, CGSize shape);
