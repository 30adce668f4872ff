#pragma once
// How alerts and action sheets come and go over the screen, as the phone moved them: an alert fades
// in while it swells a little past its size and settles (0.3 s) and fades out (0.25 s); a sheet slides
// up from the bottom edge (0.3 s) and back down; the screen behind dims in and out with the first to
// come and the last to go, and stays dimmed when one follows another.
//
// The records of alerts and sheets change at once (the one dismissed takes no more touches and its
// delegate hears of the dismissal at once); only the picture lingers: a dismissed overlay is drawn,
// moving out, until its animation has ended (leavingOverlays()). Everything runs on the process clock.
#include <vector>

#include "platform/foundation/NSObject.h"

class CALayer;
class UIView;

namespace UIOverlayMotion {

inline constexpr double kAlertInDuration = 0.3;
inline constexpr double kAlertOutDuration = 0.25;
inline constexpr double kSheetDuration = 0.3;

// The overlay was put on show (its record is already among those on show).
void overlayDidShow(const Ref<UIView>& overlay, bool animated);
// The overlay left the records; it is drawn moving out for a while when animated.
void overlayDidGo(const Ref<UIView>& overlay, bool animated);
// Overlays drawn while they move out, oldest first.
std::vector<Ref<UIView>> leavingOverlays();
// How dim the screen behind the overlays is now, from 0 (not at all) to 1 (fully).
double dimming();
// Whether anything here still moves after the time.
bool animatesAfter(double time);
// When the last of their movements ends (0: none).
double animationsEndTime();
// Forgets what is leaving and settles the dimming on what is on show (for tests and the gallery).
void reset();

}  // namespace UIOverlayMotion
