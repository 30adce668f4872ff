#pragma once
// The sentence a list shows in place of rows that could not come ("连接不上服务器，请检查网络后再试。"):
// grey bold text centred under the list's top, wrapped to the width, on a view as tall as the text
// needs. A screen puts it as its table's header or footer while the list holds nothing, so the empty
// list says what went wrong instead of staying blank.
#include <string>

#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"

namespace ListNotice {

// The view holding the sentence, `width` wide; its label is its only subview.
Ref<UIView> viewWithText(const std::string& text, CGFloat width = 320);
// The label of a view made by viewWithText (nullptr for any other view).
Ref<UILabel> labelOf(const Ref<UIView>& notice);

}  // namespace ListNotice
