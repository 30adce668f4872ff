#pragma once
// Where the screen's picture goes in a desktop window of any size: scaled to fit while keeping its
// aspect, centred, with black bars on the two sides left over (letter-boxed); and the way back from a
// mouse position in the window to a point on the screen. While the phone is held turned the picture is
// the turned one (UIScreenHolding.h), and the way back goes through the turn.
#include <algorithm>
#include <cmath>

#include "platform/graphics/CGGeometry.h"
#include "platform/uikit/UIScreenHolding.h"

struct UIScreenLetterbox {
    // The picture's place in the window, in window pixels.
    int x = 0, y = 0, width = 0, height = 0;
    CGSize screen;  // the screen in points
    UIScreenHolding holding = UIScreenHolding::Upright;

    // The screen (points) drawn as a picture of pixels, as the phone held so shows it, fitted into a
    // window of windowWidth x windowHeight pixels.
    static UIScreenLetterbox fit(CGSize screen, int windowWidth, int windowHeight,
                                 UIScreenHolding holding = UIScreenHolding::Upright)
    {
        UIScreenLetterbox box;
        box.screen = screen;
        box.holding = holding;
        const CGSize picture = UIScreenHeldSize(screen, holding);
        if (picture.width <= 0 || picture.height <= 0 || windowWidth <= 0 || windowHeight <= 0) {
            return box;
        }
        const double scale = std::min(windowWidth / picture.width, windowHeight / picture.height);
        box.width = std::max(1, int(std::lround(picture.width * scale)));
        box.height = std::max(1, int(std::lround(picture.height * scale)));
        box.x = (windowWidth - box.width) / 2;
        box.y = (windowHeight - box.height) / 2;
        return box;
    }

    // The window size a screen opens at: its pixels at `scale` per point, shrunk (keeping the aspect)
    // so that it is at most `maxHeight` pixels high.
    static CGSize openingSize(CGSize screen, double scale, double maxHeight)
    {
        double width = screen.width * scale, height = screen.height * scale;
        if (maxHeight > 0 && height > maxHeight) {
            width = std::floor(width * maxHeight / height);
            height = std::floor(maxHeight);
        }
        return {width, height};
    }

    bool contains(int windowX, int windowY) const
    {
        return windowX >= x && windowX < x + width && windowY >= y && windowY < y + height;
    }

    // The screen point under a window pixel (kept on the screen: a drag that leaves the picture stays
    // at its edge).
    CGPoint pointAt(double windowX, double windowY) const
    {
        if (width <= 0 || height <= 0) {
            return {0, 0};
        }
        const CGSize picture = UIScreenHeldSize(screen, holding);
        const double px = (windowX - x) * picture.width / width;
        const double py = (windowY - y) * picture.height / height;
        const CGPoint held{std::clamp(px, 0.0, double(picture.width)), std::clamp(py, 0.0, double(picture.height))};
        return UIScreenPointFromHeld(held, screen, holding);
    }
};
