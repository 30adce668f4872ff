/*
 * Drives how alert and sheet overlays appear and leave, and the dimming shared behind them.
 * overlayDidShow and overlayDidGo set each overlay layer's model values at once, then add
 * animations that start from what is currently drawn. One process-wide State holds the dimming
 * layer and the dismissed overlays still moving out, each with its end time. leavingOverlays
 * prunes that list against the clock. animatesAfter and animationsEndTime check the dimming, the
 * leaving list and every visible alert and sheet, so a caller can tell how long to keep redrawing.
 */
#include "platform/uikit/UIOverlayMotion.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/uikit/CAAnimation.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/CATransform3D.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIScreen.h"

namespace {
namespace UIOverlayMotion_cpp {

// A dismissed overlay that stays drawn until `end`, the process-clock time its exit animation
// finishes.
struct Leaving {
    Ref<UIView> overlay;
    double end;
};

struct State {
    std::vector<Leaving> leaving;
    // A layer of its own whose opacity is the dimming, so that it animates like any other.
    Ref<CALayer> dim = CALayer::layer();
};

// The interface runs on the main thread; the state lives for the whole process.
State& state()
{
    // Created once and never deleted; the dim opacity starts at 0, so nothing is dimmed before the
    // first overlay shows.
    static State* instance = [] {
        auto* s = new State;
        s->dim->setOpacity(0);
        return s;
    }();
    return *instance;
}

// True while any alert or sheet record is on show; overlayDidGo asks after the record has left, so
// the dimming clears only with the last overlay.
bool anyOnShow() { return !UIAlertView::visibleAlerts().empty() || !UIActionSheet::visibleSheets().empty(); }

bool isSheet(const Ref<UIView>& overlay) { return std::dynamic_pointer_cast<UIActionSheet>(overlay) != nullptr; }

CGFloat sheetHeight(const Ref<UIView>& sheet)
{
    // The sheet's fitted height for the full screen, used as the distance it slides up from below
    // the bottom edge.
    return sheet->sizeThatFits(UIScreen::mainScreen()->bounds().size).height;
}

Ref<CABasicAnimation> basic(const std::string& key, CAValue from, CAValue to, double duration, const char* curve)
{
    auto animation = CABasicAnimation::animationWithKeyPath(key);
    animation->setFromValue(std::move(from));
    animation->setToValue(std::move(to));
    animation->setDuration(duration);
    animation->setTimingFunction(CAMediaTimingFunction::functionWithName(curve));
    return animation;
}

// The dimming goes to the level from where it shows now.
void dimTo(double level, double duration, bool animated)
{
    const Ref<CALayer>& dim = state().dim;
    // The shown opacity is read before the animations are removed, so an interrupted fade carries
    // on from what is on screen: a fade-out caught at 0.4 and reversed animates from 0.4 to 1
    // instead of jumping.
    const double shown = dim->shownLayer()->opacity();
    dim->removeAllAnimations();
    dim->setOpacity(float(level));
    // No animation when already at the level, so an overlay that follows another keeps the screen
    // dimmed without a flicker.
    if (animated && shown != level) {
        dim->addAnimation_forKey(basic("opacity", shown, level, duration, kCAMediaTimingFunctionEaseInEaseOut), "dim");
    }
}

void prune(double now)
{
    auto& leaving = state().leaving;
    // An entry ending exactly at `now` counts as finished.
    leaving.erase(std::remove_if(leaving.begin(), leaving.end(), [now](const Leaving& l) { return l.end <= now; }),
                  leaving.end());
}

}  // namespace UIOverlayMotion_cpp
}  // namespace

void UIOverlayMotion::overlayDidShow(const Ref<UIView>& overlay, bool animated)
{
    using namespace UIOverlayMotion_cpp;
    auto& leaving = state().leaving;
    // An overlay shown again stops being drawn as leaving; its exit animation is replaced below.
    leaving.erase(std::remove_if(leaving.begin(), leaving.end(), [&](const Leaving& l) { return l.overlay == overlay; }),
                  leaving.end());
    const Ref<CALayer>& layer = overlay->layer();
    layer->removeAllAnimations();
    // Final values go on the model first, so the layer stands fully shown with no animation and
    // after any animation ends.
    layer->setOpacity(1);
    layer->setTransform(CATransform3DIdentity);
    const bool sheet = isSheet(overlay);
    const double duration = sheet ? kSheetDuration : kAlertInDuration;
    dimTo(1, duration, animated);
    if (!animated) {
        return;
    }
    if (sheet) {
        layer->addAnimation_forKey(basic("transform", CATransform3DMakeTranslation(0, sheetHeight(overlay), 0),
                                         CATransform3DIdentity, duration, kCAMediaTimingFunctionEaseOut),
                                   "overlayIn");
        return;
    }
    // The alert swells past its size and settles back, as it fades in.
    auto swell = CAKeyframeAnimation::animationWithKeyPath("transform");
    // With keyTimes scaled by the 0.3 s duration, the scale runs 0.7 at 0 s, 1.05 at 0.15 s, 0.97
    // at 0.24 s and 1 at 0.3 s.
    swell->setValues({CATransform3DMakeScale(0.7, 0.7, 1), CATransform3DMakeScale(1.05, 1.05, 1),
                      CATransform3DMakeScale(0.97, 0.97, 1), CATransform3DIdentity});
    swell->setKeyTimes({0, 0.5, 0.8, 1});
    swell->setDuration(duration);
    auto fade = basic("opacity", 0.0, 1.0, duration * 0.5, kCAMediaTimingFunctionEaseOut);
    // The fade covers only the first half of the group; fill mode both holds its end opacity of 1
    // for the rest.
    fade->setFillMode(kCAFillModeBoth);
    auto group = CAAnimationGroup::animation();
    group->setAnimations({swell, fade});
    group->setDuration(duration);
    layer->addAnimation_forKey(group, "overlayIn");
}

void UIOverlayMotion::overlayDidGo(const Ref<UIView>& overlay, bool animated)
{
    using namespace UIOverlayMotion_cpp;
    const bool sheet = isSheet(overlay);
    const double duration = sheet ? kSheetDuration : kAlertOutDuration;
    if (!anyOnShow()) {
        dimTo(0, duration, animated);
    }
    const Ref<CALayer>& layer = overlay->layer();
    // Read before the model changes (with no animation the shown layer is the model).
    const Ref<const CALayer> shown = layer->shownLayer();
    const CATransform3D shownTransform = shown->transform();
    const double shownOpacity = shown->opacity();
    layer->removeAllAnimations();
    // Without animation the overlay is not added to the leaving list, so it disappears at once.
    if (!animated) {
        return;
    }
    if (sheet) {
        const CATransform3D down = CATransform3DMakeTranslation(0, sheetHeight(overlay), 0);
        // The model stays translated below the screen after the slide. Starting from
        // shownTransform lets a sheet dismissed mid-slide go back down from where it is.
        layer->setTransform(down);
        layer->addAnimation_forKey(basic("transform", shownTransform, down, duration, kCAMediaTimingFunctionEaseIn),
                                   "overlayOut");
    } else {
        layer->setOpacity(0);
        layer->addAnimation_forKey(basic("opacity", shownOpacity, 0.0, duration,
                                         kCAMediaTimingFunctionEaseIn),
                                   "overlayOut");
    }
    // leavingOverlays keeps returning it until now plus the duration.
    state().leaving.push_back({overlay, Clock::now() + duration});
}

std::vector<Ref<UIView>> UIOverlayMotion::leavingOverlays()
{
    using namespace UIOverlayMotion_cpp;
    prune(Clock::now());
    std::vector<Ref<UIView>> out;
    for (const Leaving& l : state().leaving) {
        out.push_back(l.overlay);
    }
    return out;
}

double UIOverlayMotion::dimming() { return UIOverlayMotion_cpp::state().dim->shownLayer()->opacity(); }

bool UIOverlayMotion::animatesAfter(double time)
{
    using namespace UIOverlayMotion_cpp;
    State& s = state();
    if (s.dim->hasAnimations() && s.dim->animatesAfter(time)) {
        return true;
    }
    for (const Leaving& l : s.leaving) {
        // A leaving entry whose end is after `time` counts as moving, even if its layer's
        // animation was removed elsewhere.
        if (l.end > time) return true;
    }
    for (const auto& alert : UIAlertView::visibleAlerts()) {
        if (alert->layer()->hasAnimations() && alert->layer()->animatesAfter(time)) return true;
    }
    for (const auto& sheet : UIActionSheet::visibleSheets()) {
        if (sheet->layer()->hasAnimations() && sheet->layer()->animatesAfter(time)) return true;
    }
    return false;
}

double UIOverlayMotion::animationsEndTime()
{
    using namespace UIOverlayMotion_cpp;
    State& s = state();
    // Starts from the dimming's end time and keeps the latest among the leaving entries and the
    // layers of overlays on show.
    double end = s.dim->animationsEndTime();
    for (const Leaving& l : s.leaving) {
        end = std::max(end, l.end);
    }
    for (const auto& alert : UIAlertView::visibleAlerts()) {
        end = std::max(end, alert->layer()->animationsEndTime());
    }
    for (const auto& sheet : UIActionSheet::visibleSheets()) {
        end = std::max(end, sheet->layer()->animationsEndTime());
    }
    return end;
}

void UIOverlayMotion::reset()
{
    using namespace UIOverlayMotion_cpp;
    for (const Leaving& l : state().leaving) {
        // Exit animations are stopped before the entries are dropped, so no forgotten layer keeps
        // animating.
        l.overlay->layer()->removeAllAnimations();
    }
    state().leaving.clear();
    // Dimming jumps without animation to 1 if any overlay is on show, otherwise to 0.
    dimTo(anyOnShow() ? 1 : 0, 0, false);
}
