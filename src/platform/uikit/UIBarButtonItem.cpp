/*
 * Builds bar items through the factories below, each starting from create(), and turns an item
 * into the view a bar shows. barView makes the item's button once, on first request, and wires its
 * touch-up to simulateTap. Until then the setters only store values, because updateButton returns
 * while no button exists. Afterwards each change of enabled state, title or image goes through
 * updateButton, which copies them onto the button and resizes it to barWidth. simulateTap sends
 * the stored target-action with the item as sender.
 */
#include "platform/uikit/UIBarButtonItem.h"

#include <cmath>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIStringDrawing.h"

namespace {

// Every non-back button that updateButton sizes gets this height; only its width follows barWidth.
constexpr CGFloat kButtonHeight = 30;
// Added to an image's or measured title's width to leave room around the content.
constexpr CGFloat kButtonPadding = 20;
// Width of an item with neither image nor title, such as a system item other than the four titled
// ones.
constexpr CGFloat kIconWidth = 40;

// The application speaks Chinese, so the system's own items do too, as the phone's do in its language.
std::string systemTitle(NSInteger item)
{
    // Only these four system items get a title; every other one, spaces included, gets an empty
    // string and is then sized as an image or icon.
    switch (item) {
    case UIBarButtonSystemItemDone:
        return "完成";
    case UIBarButtonSystemItemCancel:
        return "取消";
    case UIBarButtonSystemItemEdit:
        return "编辑";
    case UIBarButtonSystemItemSave:
        return "保存";
    default:
        return {};
    }
}

}  // namespace

// Each factory starts here and then writes fields directly; the base-class setters are called
// qualified, which skips the overrides and their updateButton call, though no button exists at
// that point anyway.
Ref<UIBarButtonItem> UIBarButtonItem::create() { return std::make_shared<UIBarButtonItem>(); }

Ref<UIBarButtonItem> UIBarButtonItem::initWithImage_style_target_action(const Ref<UIImage>& image,
                                                                         UIBarButtonItemStyle style,
                                                                         const Ref<NSObject>& target, UISelector action)
{
    auto item = create();
    item->UIBarItem::setImage(image);
    item->style_ = style;
    item->targetAction_ = UITargetAction(target, std::move(action));
    return item;
}

// The back item keeps no title or image of its own; its look comes from the back button that
// barView makes for it.
Ref<UIBarButtonItem> UIBarButtonItem::backItemWithTarget_action(const Ref<NSObject>& target, UISelector action)
{
    auto item = create();
    item->back_ = true;
    item->targetAction_ = UITargetAction(target, std::move(action));
    return item;
}

Ref<UIBarButtonItem> UIBarButtonItem::initWithTitle_style_target_action(const std::string& title,
                                                                         UIBarButtonItemStyle style,
                                                                         const Ref<NSObject>& target, UISelector action)
{
    auto item = create();
    item->UIBarItem::setTitle(title);
    item->style_ = style;
    item->targetAction_ = UITargetAction(target, std::move(action));
    return item;
}

Ref<UIBarButtonItem> UIBarButtonItem::initWithBarButtonSystemItem_target_action(UIBarButtonSystemItem systemItem,
                                                                                 const Ref<NSObject>& target,
                                                                                 UISelector action)
{
    auto item = create();
    item->systemItem_ = systemItem;
    item->UIBarItem::setTitle(systemTitle(systemItem));
    // Done gets the Done style; every other system item, spaces too, gets the Bordered style.
    item->style_ = systemItem == UIBarButtonSystemItemDone ? UIBarButtonItemStyleDone : UIBarButtonItemStyleBordered;
    item->targetAction_ = UITargetAction(target, std::move(action));
    return item;
}

Ref<UIBarButtonItem> UIBarButtonItem::initWithCustomView(const Ref<UIView>& view)
{
    // While the custom view is set it wins in barView and barWidth, so no button is made for this
    // item.
    auto item = create();
    item->customView_ = view;
    return item;
}

void UIBarButtonItem::setEnabled(bool enabled)
{
    UIBarItem::setEnabled(enabled);
    updateButton();
}

void UIBarButtonItem::setTitle(const std::string& title)
{
    UIBarItem::setTitle(title);
    updateButton();
}

void UIBarButtonItem::setImage(const Ref<UIImage>& image)
{
    UIBarItem::setImage(image);
    updateButton();
}

// Checked in order: the custom view's width, an explicit positive width (zero or negative falls
// through), zero for spaces, image width plus padding, measured title plus padding, else the icon
// width.
CGFloat UIBarButtonItem::barWidth()
{
    if (customView_) {
        return customView_->frame().size.width;
    }
    if (width_ > 0) {
        return width_;
    }
    if (systemItem_ == UIBarButtonSystemItemFixedSpace || systemItem_ == UIBarButtonSystemItemFlexibleSpace) {
        return 0;
    }
    if (image()) {
        return image()->size().width + kButtonPadding;
    }
    if (!title().empty()) {
        // Measured in the same bold 12-point font that barView gives the button's label, so the
        // two must change together; a title measuring 33.4 rounds up to 34 and gives 54.
        return std::ceil(UIStringDrawing::sizeWithFont(title(), UIFont::boldSystemFontOfSize(12)).width) +
               kButtonPadding;
    }
    return kIconWidth;
}

void UIBarButtonItem::updateButton()
{
    if (!button_) {
        return;
    }
    // Enabled state is copied even for a back button, so disabling a back item disables its
    // button.
    button_->setEnabled(isEnabled());
    if (back_) {
        return;  // titled and sized by the bar that shows it
    }
    button_->setTitle_forState(title(), UIControlStateNormal);
    button_->setImage_forState(image(), UIControlStateNormal);
    // Keeps the origin the bar has given the button and replaces only the size.
    button_->setFrame(CGRectMake(button_->frame().origin.x, button_->frame().origin.y, barWidth(), kButtonHeight));
}

Ref<UIView> UIBarButtonItem::barView()
{
    if (customView_) {
        return customView_;
    }
    if (isSpace()) {
        return nullptr;
    }
    // Made once and cached; later calls return the same button.
    if (!button_) {
        if (back_) {
            button_ = UINavigationBackButton::create();  // the bar titles and sizes it
        } else {
            button_ = UIButton::buttonWithType(UIButtonTypeCustom);
        }
        button_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(12));
        // The block holds only a weak reference, since the item owns the button and a strong
        // capture would keep both alive; a tap after the item is gone does nothing.
        Weak<UIBarButtonItem> weak = self<UIBarButtonItem>();
        button_->addTarget_action_forControlEvents(
            self<UIBarButtonItem>(),
            UIControlAction::block("_sendAction:",
                                   [weak](const Ref<UIControl>&, const Ref<UIEvent>&) {
                                       if (auto item = weak.lock()) item->simulateTap();
                                   }),
            UIControlEventTouchUpInside);
        // Pushes the title, image, enabled state and size stored so far onto the new button.
        updateButton();
    }
    return button_;
}

bool UIBarButtonItem::simulateTap()
{
    // Nothing is sent while disabled or without an action.
    if (!isEnabled() || !targetAction_.action) {
        return false;
    }
    // Held strongly for the duration of the send and passed as the sender.
    Ref<UIBarButtonItem> me = self<UIBarButtonItem>();
    // An item whose target was set but has since been destroyed sends nothing, rather than sending
    // with no target.
    if (targetAction_.hasTarget() && targetAction_.target.expired()) {
        return false;
    }
    targetAction_.send(me);
    return true;
}
