#pragma once
// The sentence a list shows in place of rows that could not come ("连接不上服务器，请检查网络后再试。"):
// grey bold text centred under the list's top, wrapped to the width, on a view as tall as the text
// needs. A screen puts it as its table's header or footer while the list holds nothing, so the empty
// list says what went wrong instead of staying blank.
//
// A list the person cannot otherwise ask again from where they stand (no pull, no new search) offers
// it in the notice: a second, lighter line says a tap loads the list again, and a tap anywhere on the
// notice sends its action to the screen.
#include <string>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

namespace ListNotice {

// The line under the sentence of a notice that can be tapped, and what it says once tapped.
inline constexpr char kRetryHint[] = "轻触这里重新加载";
inline constexpr char kReloadingHint[] = "正在重新加载…";

// The view holding the sentence, `width` wide; its label is its only subview.
Ref<UIView> viewWithText(const std::string& text, CGFloat width = 320);
// The sentence and the retry line on a control `width` wide whose touch-up inside sends `action` to
// `target` (held weakly, as a control's targets are).
Ref<UIControl> viewWithText_target_action(const std::string& text, const Ref<NSObject>& target,
                                          const UIControlAction& action, CGFloat width = 320);
// The label of the sentence in a view made here, or in a view holding one (nullptr otherwise).
Ref<UILabel> labelOf(const Ref<UIView>& notice);
// The retry line of a notice that can be tapped (nullptr for one that cannot).
Ref<UILabel> hintOf(const Ref<UIView>& notice);
// Says on the retry line that the list is being asked again, until the screen takes the notice away
// or puts a new one (nothing for a notice without that line, or none).
void showReloading(const Ref<UIView>& notice);
// Gives the sentence `color` and the retry line a fainter one, for a list on a dark ground.
void setTextColor(const Ref<UIView>& notice, const Ref<UIColor>& color);

}  // namespace ListNotice
