#include "platform/uikit/UIScreenHolding.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace {
namespace UIScreenHolding_cpp {

// Frames placed by arithmetic on points may miss the screen's edges by a rounding error.
constexpr CGFloat kEdgeSlack = 0.5;
constexpr CGFloat kTurnSlack = 1e-3;

bool coversScreen(CGRect rect, CGSize screen)
{
    return rect.origin.x <= kEdgeSlack && rect.origin.y <= kEdgeSlack &&
           rect.origin.x + rect.size.width >= screen.width - kEdgeSlack &&
           rect.origin.y + rect.size.height >= screen.height - kEdgeSlack;
}

UIScreenHolding holdingFor(const CGAffineTransform& t)
{
    if (std::abs(t.a) > kTurnSlack || std::abs(t.d) > kTurnSlack || std::abs(t.b) <= kTurnSlack) {
        return UIScreenHolding::Upright;
    }
    return t.b > 0 ? UIScreenHolding::TurnedLeft : UIScreenHolding::TurnedRight;
}

// The holding the frontmost of the view's subviews that covers the screen asks for, looking into
// upright ones that hold others (a screen's view holding a view turned for full screen); null when no
// subview covers the screen. `origin` is where the view's coordinates start on the screen.
// Every view is taken as it is meant to stand (its model), not as a running animation shows it: the
// person turns the phone as the application turns a view, before it moves, so that the view's motion
// plays in the window as the person holds it - upright in every frame.
std::optional<UIScreenHolding> holdingAmong(const Ref<UIView>& view, CGPoint origin, CGSize screen)
{
    const CGRect bounds = view->layer()->bounds();
    const auto& views = view->subviews();
    for (auto sub = views.rbegin(); sub != views.rend(); ++sub) {
        const Ref<const CALayer> layer = (*sub)->layer();
        if (layer->isHidden() || layer->opacity() <= 0) {
            continue;
        }
        const CGRect frame = CGRectOffset(layer->frame(), origin.x - bounds.origin.x, origin.y - bounds.origin.y);
        if (!coversScreen(frame, screen)) {
            continue;
        }
        const UIScreenHolding holding = holdingFor(layer->affineTransform());
        if (holding != UIScreenHolding::Upright) {
            return holding;
        }
        return holdingAmong(*sub, frame.origin, screen).value_or(UIScreenHolding::Upright);
    }
    return std::nullopt;
}

}  // namespace UIScreenHolding_cpp
}  // namespace

UIScreenHolding UIScreenHoldingNow(CGSize screen)
{
    using namespace UIScreenHolding_cpp;
    const std::vector<Ref<UIWindow>> windows = UIApplication::sharedApplication()->windows();  // lowest first
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        if ((*window)->isHidden()) {
            continue;
        }
        if (const auto holding = holdingAmong(*window, (*window)->frame().origin, screen)) {
            return *holding;
        }
    }
    return UIScreenHolding::Upright;
}

CGSize UIScreenHeldSize(CGSize screen, UIScreenHolding holding)
{
    return holding == UIScreenHolding::Upright ? screen : CGSizeMake(screen.height, screen.width);
}

CGPoint UIScreenPointFromHeld(CGPoint held, CGSize screen, UIScreenHolding holding)
{
    switch (holding) {
    case UIScreenHolding::TurnedLeft:  // the screen's right edge is at the top
        return CGPointMake(screen.width - held.y, held.x);
    case UIScreenHolding::TurnedRight:  // the screen's left edge is at the top
        return CGPointMake(held.y, screen.height - held.x);
    case UIScreenHolding::Upright:
        break;
    }
    return held;
}

void UIScreenTurnPixels(const uint32_t* source, size_t width, size_t height, size_t sourceStride,
                        uint32_t* target, size_t targetStride, UIScreenHolding holding)
{
    if (holding == UIScreenHolding::Upright) {
        for (size_t y = 0; y < height; ++y) {
            std::copy(source + y * sourceStride, source + y * sourceStride + width, target + y * targetStride);
        }
        return;
    }
    // The turned picture is height pixels wide and width pixels high. Each of its rows is a column of
    // the screen: read down the screen's last column for the left turn, up its first for the right.
    for (size_t row = 0; row < width; ++row) {
        uint32_t* out = target + row * targetStride;
        if (holding == UIScreenHolding::TurnedLeft) {
            const uint32_t* in = source + (width - 1 - row);
            for (size_t x = 0; x < height; ++x) {
                out[x] = in[x * sourceStride];
            }
        } else {
            const uint32_t* in = source + row;
            for (size_t x = 0; x < height; ++x) {
                out[x] = in[(height - 1 - x) * sourceStride];
            }
        }
    }
}

Ref<UIImage> UIScreenHeldPicture(const Ref<UIImage>& screen, UIScreenHolding holding)
{
    const CGImageRef image = screen ? screen->CGImage() : nullptr;
    if (holding == UIScreenHolding::Upright || !image || !image->hasPixels()) {
        return screen;
    }
    const size_t width = image->width(), height = image->height();
    std::vector<uint32_t> turned(width * height);
    UIScreenTurnPixels(image->pixels().data(), width, height, width, turned.data(), height, holding);
    return UIImage::imageWithCGImage_scale_orientation(CGImage::create(height, width, std::move(turned)),
                                                       screen->scale(), UIImageOrientationUp);
}

void UIScreenFitPixels(const uint32_t* source, size_t width, size_t height, size_t sourceStride, uint32_t* target,
                       size_t targetWidth, size_t targetHeight, size_t targetStride)
{
    constexpr uint32_t kBlack = 0xFF000000u;
    for (size_t y = 0; y < targetHeight; ++y) {
        std::fill(target + y * targetStride, target + y * targetStride + targetWidth, kBlack);
    }
    if (width == 0 || height == 0 || targetWidth == 0 || targetHeight == 0) {
        return;
    }
    const double scale = std::min(double(targetWidth) / double(width), double(targetHeight) / double(height));
    const size_t boxWidth = std::clamp<size_t>(size_t(std::lround(double(width) * scale)), 1, targetWidth);
    const size_t boxHeight = std::clamp<size_t>(size_t(std::lround(double(height) * scale)), 1, targetHeight);
    const size_t left = (targetWidth - boxWidth) / 2, top = (targetHeight - boxHeight) / 2;
    // Each pixel of the box averages the source pixels it covers (a picture made smaller keeps its
    // thin lines and text as greys, not broken dots); a larger one takes the nearest.
    const double stepX = double(width) / double(boxWidth), stepY = double(height) / double(boxHeight);
    for (size_t y = 0; y < boxHeight; ++y) {
        const size_t y0 = std::min(height - 1, size_t(double(y) * stepY));
        const size_t y1 = std::clamp<size_t>(size_t(std::ceil(double(y + 1) * stepY)), y0 + 1, height);
        uint32_t* out = target + (top + y) * targetStride + left;
        for (size_t x = 0; x < boxWidth; ++x) {
            const size_t x0 = std::min(width - 1, size_t(double(x) * stepX));
            const size_t x1 = std::clamp<size_t>(size_t(std::ceil(double(x + 1) * stepX)), x0 + 1, width);
            uint64_t red = 0, green = 0, blue = 0;
            for (size_t sy = y0; sy < y1; ++sy) {
                const uint32_t* in = source + sy * sourceStride;
                for (size_t sx = x0; sx < x1; ++sx) {
                    red += (in[sx] >> 16) & 0xFF;
                    green += (in[sx] >> 8) & 0xFF;
                    blue += in[sx] & 0xFF;
                }
            }
            // The screen's pixels lie over opaque black: premultiplied, their colours are plain.
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            out[x] = kBlack | uint32_t((red + n / 2) / n) << 16 | uint32_t((green + n / 2) / n) << 8 |
                     uint32_t((blue + n / 2) / n);
        }
    }
}

Ref<UIImage> UIScreenTurningPicture(const Ref<UIImage>& held, CGSize shape)
{
    const CGImageRef image = held ? held->CGImage() : nullptr;
    if (!image || !image->hasPixels()) {
        return held;
    }
    const double scale = held->scale() > 0 ? held->scale() : 1;
    const size_t width = size_t(std::lround(shape.width * scale)), height = size_t(std::lround(shape.height * scale));
    std::vector<uint32_t> fitted(width * height);
    UIScreenFitPixels(image->pixels().data(), image->width(), image->height(), image->width(), fitted.data(), width,
                      height, width);
    return UIImage::imageWithCGImage_scale_orientation(CGImage::create(width, height, std::move(fitted)), scale,
                                                       UIImageOrientationUp);
}
