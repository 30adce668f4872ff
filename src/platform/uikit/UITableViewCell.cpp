/*
 * Manages a table view row cell: a content view with lazily created title, detail and image views,
 * plus an optional background and selected background, an accessory, and the delete control and
 * confirmation button used while editing. Setters record state and then call updateAccessory,
 * updateEditingControls or applyHighlight, which add or remove subviews and mark the cell for
 * layout. layoutSubviews then computes the frames from that state. Taps on the accessory button,
 * delete control and delete button reach the owning table view through weak cell references.
 * Editing and delete-confirmation changes call willTransitionToState before the state changes and
 * didTransitionToState afterwards.
 */
#include "platform/uikit/UITableViewCell.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIGraphics.h"

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UITableView.h"

namespace {

// Shared spacing in points: kMargin is the gap at the cell edges and between image, text and
// accessory; kEditingIndent is both the content shift while editing and the delete control's
// width.
constexpr CGFloat kMargin = 10;
constexpr CGFloat kEditingIndent = 32;
constexpr CGFloat kStandardAccessoryWidth = 20;
constexpr CGFloat kDetailButtonWidth = 29;
constexpr CGFloat kValue2TextWidth = 67;

// Used for the Value1 detail text and also for the Value2 title text.
Ref<UIColor> value1DetailColor() { return UIColor::colorWithRed_green_blue_alpha(0.22, 0.33, 0.53, 1); }

// Walks every descendant of the view, not only its direct children. Labels and image views are
// toggled, and any other view is still descended into, so labels nested inside custom subviews
// also follow the selection.
void highlightTree(const Ref<UIView>& view, bool highlighted)
{
    for (const Ref<UIView>& sub : view->subviews()) {
        if (auto label = std::dynamic_pointer_cast<UILabel>(sub)) {
            label->setHighlighted(highlighted);
        } else if (auto image = std::dynamic_pointer_cast<UIImageView>(sub)) {
            image->setHighlighted(highlighted);
        }
        highlightTree(sub, highlighted);
    }
}

constexpr CGFloat kDeleteButtonHeight = 30;
constexpr CGFloat kDeleteButtonMinWidth = 64;
constexpr double kDeleteButtonFadeDuration = 0.25;

// The red round delete control in the editing indent: a bar across, turned upright while the row's
// delete button shows.
class UITableViewCellDeleteControl : public UIControl {
public:
    bool turned = false;
    // Draws a circle of radius 10 around the bounds' center, rounded to whole points, with a 12 by
    // 3 white bar across it. When turned is set, the bar is drawn 3 by 12 instead.
    void drawRect(CGRect) override
    {
        const CGContextRef c = UIGraphicsGetCurrentContext();
        const CGRect b = bounds();
        const CGFloat r = 10;
        const CGPoint mid = CGPointMake(std::round(CGRectGetMidX(b)), std::round(CGRectGetMidY(b)));
        // Saving and restoring the graphics state keeps the fill colors set here from leaking into
        // later drawing in the same context.
        c->saveGState();
        c->setFillColor(CGColor::createRGB(0.87, 0.16, 0.13, 1));
        c->fillEllipseInRect(CGRectMake(mid.x - r, mid.y - r, 2 * r, 2 * r));
        c->setFillColor(CGColor::createGray(1, 1));
        c->fillRect(turned ? CGRectMake(mid.x - 1.5, mid.y - 6, 3, 12) : CGRectMake(mid.x - 6, mid.y - 1.5, 12, 3));
        c->restoreGState();
    }
};

}  // namespace

Ref<UITableViewCell> UITableViewCell::initWithFrame_reuseIdentifier(CGRect frame, const std::string& reuseIdentifier)
{
    // The convenience initializer always uses the default style. The frame is applied after
    // construction because the style initializer starts from a fixed 320 by 44 frame.
    auto cell = makeWithStyle<UITableViewCell>(UITableViewCellStyleDefault, reuseIdentifier);
    cell->setFrame(frame);
    return cell;
}

void UITableViewCell::initWithFrameBody(CGRect frame)
{
    initWithStyle_reuseIdentifierBody(UITableViewCellStyleDefault, std::string());
    setFrame(frame);
}

void UITableViewCell::initWithStyle_reuseIdentifierBody(UITableViewCellStyle style, const std::string& reuseIdentifier)
{
    // Every cell starts at 320 by 44, so layout has a nonzero size to work with before the table
    // sizes the row.
    UIView::initWithFrameBody(CGRectMake(0, 0, 320, 44));
    style_ = style;
    reuseIdentifier_ = reuseIdentifier;
    // Autoresizing is off because layoutSubviews sets each subview's frame explicitly from the
    // current state.
    setAutoresizesSubviews(false);
    contentView_ = UITableViewCellContentView::initWithFrame(bounds());
    contentView_->setBackgroundColor(UIColor::clearColor());
    addSubview(contentView_);
}

Ref<UILabel> UITableViewCell::textLabel()
{
    // The label is created on first access, with a font chosen by style_. Its frame stays unset
    // until the next layout pass, which is why setNeedsLayout follows.
    if (!textLabel_) {
        textLabel_ = UILabel::create();
        textLabel_->setBackgroundColor(UIColor::clearColor());
        textLabel_->setHighlightedTextColor(UIColor::whiteColor());
        switch (style_) {
        case UITableViewCellStyleSubtitle:
            textLabel_->setFont(UIFont::boldSystemFontOfSize(18));
            break;
        case UITableViewCellStyleValue1:
            textLabel_->setFont(UIFont::boldSystemFontOfSize(17));
            break;
        case UITableViewCellStyleValue2:
            textLabel_->setFont(UIFont::boldSystemFontOfSize(12));
            textLabel_->setTextAlignment(UITextAlignmentRight);
            textLabel_->setTextColor(value1DetailColor());
            break;
        default:
            textLabel_->setFont(UIFont::boldSystemFontOfSize(20));
            break;
        }
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

Ref<UILabel> UITableViewCell::detailTextLabel()
{
    // The default style has no detail label, so callers get null here and must check for it.
    if (style_ == UITableViewCellStyleDefault) {
        return nullptr;
    }
    if (!detailTextLabel_) {
        detailTextLabel_ = UILabel::create();
        detailTextLabel_->setBackgroundColor(UIColor::clearColor());
        detailTextLabel_->setHighlightedTextColor(UIColor::whiteColor());
        switch (style_) {
        case UITableViewCellStyleSubtitle:
            detailTextLabel_->setFont(UIFont::systemFontOfSize(14));
            detailTextLabel_->setTextColor(UIColor::grayColor());
            break;
        case UITableViewCellStyleValue1:
            detailTextLabel_->setFont(UIFont::systemFontOfSize(17));
            detailTextLabel_->setTextColor(value1DetailColor());
            detailTextLabel_->setTextAlignment(UITextAlignmentRight);
            break;
        // Value2 falls through to this case and gets a bold 15-point detail font.
        default:
            detailTextLabel_->setFont(UIFont::boldSystemFontOfSize(15));
            break;
        }
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

Ref<UIImageView> UITableViewCell::imageView()
{
    if (!imageView_) {
        imageView_ = UIImageView::create();
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

void UITableViewCell::setBackgroundView(const Ref<UIView>& view)
{
    // The old background view is detached before it is replaced. It is inserted at index 0 so it
    // lies under the content view and any other subview.
    if (backgroundView_) {
        backgroundView_->removeFromSuperview();
    }
    backgroundView_ = view;
    if (view) {
        insertSubview_atIndex(view, 0);
    }
    setNeedsLayout();
    // Reapplying the highlight lets a selected background that is showing be re-placed above the
    // new background view.
    applyHighlight();
}

void UITableViewCell::setSelectedBackgroundView(const Ref<UIView>& view)
{
    if (selectedBackgroundView_) {
        selectedBackgroundView_->removeFromSuperview();
    }
    // The view is not inserted here. applyHighlight adds it only while the cell is selected or
    // highlighted.
    selectedBackgroundView_ = view;
    setNeedsLayout();
    applyHighlight();
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type)
{
    accessoryType_ = type;
    updateAccessory();
}

void UITableViewCell::setAccessoryView(const Ref<UIView>& view)
{
    accessoryView_ = view;
    updateAccessory();
}

void UITableViewCell::accessoryButtonTapped()
{
    // The table is held weakly. A cell that has been detached, or that the table cannot find an
    // index path for, ignores the tap.
    Ref<UITableView> table = tableView_.lock();
    if (!table) {
        return;
    }
    if (Ref<NSIndexPath> path = table->indexPathForCell(self<UITableViewCell>())) {
        table->simulateAccessoryButtonTapOnRowAtIndexPath(path);
    }
}

void UITableViewCell::setRowEditingStyle(UITableViewCellEditingStyle style)
{
    // Rebuilding is skipped when the style is unchanged, so repeated calls during reloads do not
    // mark the cell for layout again.
    if (rowEditingStyle_ != style) {
        rowEditingStyle_ = style;
        updateEditingControls();
    }
}

void UITableViewCell::setDeleteConfirmationTitle(const std::string& title)
{
    deleteTitle_ = title;
    // Without a button, the title is only stored. It is applied when updateEditingControls first
    // creates the button.
    if (deleteButton_) {
        deleteButton_->setTitle_forState(title, UIControlStateNormal);
        setNeedsLayout();
    }
}

Ref<UIView> UITableViewCell::deleteControl() const
{
    // Both controls are kept after being removed, for reuse. These accessors report them only
    // while they are attached to a superview.
    return deleteControl_ && deleteControl_->superview() ? deleteControl_ : nullptr;
}

Ref<UIButton> UITableViewCell::deleteConfirmationButton() const
{
    return deleteButton_ && deleteButton_->superview() ? deleteButton_ : nullptr;
}

void UITableViewCell::deleteControlTapped()
{
    if (Ref<UITableView> table = tableView_.lock()) {
        table->cellDeleteControlTapped(self<UITableViewCell>());
    }
}

void UITableViewCell::deleteButtonTapped()
{
    if (Ref<UITableView> table = tableView_.lock()) {
        table->cellDeleteButtonTapped(self<UITableViewCell>());
    }
}

// The delete control shows while editing a row whose style is delete; the delete button while the
// deletion waits for confirmation.
void UITableViewCell::updateEditingControls()
{
    // The action blocks capture this weak reference, so a control held by the cell does not keep
    // the cell alive through its own action.
    Weak<UITableViewCell> weak = self<UITableViewCell>();
    const bool control = editing_ && rowEditingStyle_ == UITableViewCellEditingStyleDelete;
    if (control && !deleteControl_) {
        deleteControl_ = makeWithFrame<UITableViewCellDeleteControl>(CGRectZero);
        deleteControl_->setBackgroundColor(UIColor::clearColor());
        deleteControl_->addTarget_action_forControlEvents(
            self<UITableViewCell>(),
            UIControlAction::block("deleteControlTapped:",
                                   [weak](const Ref<UIControl>&, const Ref<UIEvent>&) {
                                       if (auto cell = weak.lock()) cell->deleteControlTapped();
                                   }),
            UIControlEventTouchUpInside);
    }
    if (deleteControl_) {
        if (control && !deleteControl_->superview()) {
            addSubview(deleteControl_);
        } else if (!control && deleteControl_->superview() && !deleteControlLeaving_) {
            deleteControl_->removeFromSuperview();
        }
        // This cast relies on deleteControl_ having been created above as a
        // UITableViewCellDeleteControl. The bar turns upright exactly while the confirmation
        // button shows, and it redraws only when that changes.
        auto drawn = std::static_pointer_cast<UITableViewCellDeleteControl>(deleteControl_);
        if (drawn->turned != showingDeleteConfirmation_) {
            drawn->turned = showingDeleteConfirmation_;
            drawn->setNeedsDisplay();
        }
    }
    // The button is built once, on the first confirmation. Later confirmations reattach it, and
    // the title comes from deleteTitle_.
    if (showingDeleteConfirmation_ && !deleteButton_) {
        deleteButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
        deleteButton_->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.87, 0.16, 0.13, 1));
        deleteButton_->layer()->setCornerRadius(6);
        deleteButton_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(15));
        deleteButton_->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
        deleteButton_->setTitle_forState(deleteTitle_, UIControlStateNormal);
        deleteButton_->addTarget_action_forControlEvents(
            self<UITableViewCell>(),
            UIControlAction::block("deleteButtonTapped:",
                                   [weak](const Ref<UIControl>&, const Ref<UIEvent>&) {
                                       if (auto cell = weak.lock()) cell->deleteButtonTapped();
                                   }),
            UIControlEventTouchUpInside);
    }
    if (deleteButton_) {
        if (showingDeleteConfirmation_ && !deleteButton_->superview()) {
            addSubview(deleteButton_);
        } else if (!showingDeleteConfirmation_ && deleteButton_->superview()) {
            deleteButton_->removeFromSuperview();
        }
    }
    setNeedsLayout();
}

void UITableViewCell::updateAccessory()
{
    // An explicit accessoryView always takes precedence over accessoryType_. The standard
    // accessory is used only when no view is set and the type is not None.
    Ref<UIView> wanted = accessoryView_;
    if (!wanted && accessoryType_ != UITableViewCellAccessoryNone) {
        // The cached standard accessory is rebuilt only when the requested type differs from the
        // type it was made for. Toggling between views and types therefore reuses it.
        if (!standardAccessory_ || standardAccessoryType_ != accessoryType_) {
            if (accessoryType_ == UITableViewCellAccessoryDetailDisclosureButton) {
                auto button = UIButton::buttonWithType(UIButtonTypeDetailDisclosure);
                button->setFrame(CGRectMake(0, 0, kDetailButtonWidth, 31));
                Weak<UITableViewCell> weak = self<UITableViewCell>();
                button->addTarget_action_forControlEvents(
                    self<UITableViewCell>(),
                    UIControlAction::block("accessoryButtonTapped:",
                                           [weak](const Ref<UIControl>&, const Ref<UIEvent>&) {
                                               if (auto cell = weak.lock()) cell->accessoryButtonTapped();
                                           }),
                    UIControlEventTouchUpInside);
                standardAccessory_ = button;
            } else {
                standardAccessory_ =
                    UIView::initWithFrame(CGRectMake(0, 0, kStandardAccessoryWidth, kStandardAccessoryWidth));
                // The plain accessory is drawn by the cell, so it is made non-interactive and
                // touches pass through to the row.
                standardAccessory_->setUserInteractionEnabled(false);
            }
            standardAccessoryType_ = accessoryType_;
        }
        wanted = standardAccessory_;
    }
    // Only the accessory actually shown is attached. Swapping detaches the previous one, whether
    // it was custom or standard.
    if (shownAccessory_ != wanted) {
        if (shownAccessory_) {
            shownAccessory_->removeFromSuperview();
        }
        shownAccessory_ = wanted;
        if (wanted) {
            addSubview(wanted);
        }
    }
    setNeedsLayout();
    // The chevron and the check mark are the cell's own drawing: a cell reused for a row with another
    // accessory (a switch row becoming a disclosure row on a reload) draws again, or it kept the old
    // picture and showed no chevron.
    setNeedsDisplay();
}

void UITableViewCell::setSelectionStyle(UITableViewCellSelectionStyle style)
{
    selectionStyle_ = style;
    applyHighlight();
}

void UITableViewCell::applyHighlight()
{
    // Selection and highlight both light the cell, unless the selection style is None. Then
    // neither does, and a selected background that is showing is removed.
    const bool on = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyleNone;
    highlightTree(contentView_, on);
    if (!selectedBackgroundView_) {
        return;
    }
    // The superview comparison tells whether the selected background is currently attached to this
    // cell, as opposed to detached or attached elsewhere.
    const bool shown = selectedBackgroundView_->superview().get() == this;
    if (on && !shown) {
        // The selected background goes directly above the background view when that view is
        // attached. Otherwise it goes to the bottom, so it always stays under the content view.
        if (backgroundView_ && backgroundView_->superview().get() == this) {
            insertSubview_aboveSubview(selectedBackgroundView_, backgroundView_);
        } else {
            insertSubview_atIndex(selectedBackgroundView_, 0);
        }
        selectedBackgroundView_->setFrame(bounds());
    } else if (!on && shown) {
        selectedBackgroundView_->removeFromSuperview();
    }
}

void UITableViewCell::setSelected_animated(bool selected, bool animated)
{
    selected_ = selected;
    applyHighlight();
}

void UITableViewCell::setHighlighted_animated(bool highlighted, bool animated)
{
    highlighted_ = highlighted;
    applyHighlight();
}

UITableViewCellStateMask UITableViewCell::stateMask() const
{
    // The mask is built from editing_ and showingDeleteConfirmation_. The transition methods
    // adjust one bit of it to describe the state being entered.
    UITableViewCellStateMask mask = UITableViewCellStateDefaultMask;
    if (editing_) mask |= UITableViewCellStateShowingEditControlMask;
    if (showingDeleteConfirmation_) mask |= UITableViewCellStateShowingDeleteConfirmationMask;
    return mask;
}

void UITableViewCell::setEditing_animated(bool editing, bool animated)
{
    // Returning early on no change keeps the transition callbacks from firing for redundant calls.
    if (editing_ == editing) {
        return;
    }
    UITableViewCellStateMask next = stateMask();
    next = editing ? (next | UITableViewCellStateShowingEditControlMask)
                   : (next & ~UITableViewCellStateShowingEditControlMask);
    willTransitionToState(next);
    editing_ = editing;
    // Leaving edit mode also cancels any pending delete confirmation. The computed mask does not
    // clear that bit.
    if (!editing) {
        showingDeleteConfirmation_ = false;
    }
    if (!animated) {
        // A non-animated change clears any slide-out still pending from an earlier animated call,
        // so updateEditingControls can detach the control immediately.
        deleteControlLeaving_ = false;
        updateEditingControls();
        setNeedsLayout();
        layoutIfNeeded();
        didTransitionToState(next);
        return;
    }
    // The delete control comes in from the left edge as the contents slide aside, and leaves the same way.
    const bool hadControl = deleteControl_ && deleteControl_->superview();
    // Marking the control as leaving keeps updateEditingControls from detaching it at once. It
    // then slides and fades out in the animation below.
    deleteControlLeaving_ = !editing && hadControl;
    updateEditingControls();
    const Ref<UIControl> control = deleteControl_ && deleteControl_->superview() ? deleteControl_ : nullptr;
    const CGRect outside = CGRectMake(-kEditingIndent, 0, kEditingIndent, bounds().size.height);
    // A newly attached control starts fully transparent at x = -32, just left of the cell. The
    // layout inside the animation moves it to x = 0 while it fades in.
    if (control && editing && !hadControl) {
        control->setFrame(outside);
        control->setAlpha(0);
    }
    Weak<UITableViewCell> weak = self<UITableViewCell>();
    UIView::animateWithDuration_delay_options_animations_completion(
        UITableView::kEditingAnimationDuration, 0,
        UIViewAnimationOptionBeginFromCurrentState | UIViewAnimationOptionCurveEaseInOut,
        [&] {
            setNeedsLayout();
            layoutIfNeeded();
            if (control) {
                control->setAlpha(editing ? 1 : 0);
                // layoutSubviews only places the control while editing_ is true, so on the way out
                // its frame is set here to slide it back off the left edge.
                if (!editing) control->setFrame(outside);
            }
        },
        [weak, weakControl = Weak<UIControl>(control)](bool) {
            auto cell = weak.lock();
            auto control = weakControl.lock();
            // If editing was turned back on before the animation finished, the control must stay
            // attached. The completion then does nothing.
            if (!cell || !control || cell->editing_) {
                return;
            }
            cell->deleteControlLeaving_ = false;
            control->removeFromSuperview();
            // Alpha is reset to 1 after removal so that a later non-animated reattachment shows
            // the control.
            control->setAlpha(1);
        });
    didTransitionToState(next);
}

void UITableViewCell::setShowingDeleteConfirmation(bool showing)
{
    if (showingDeleteConfirmation_ == showing) {
        return;
    }
    UITableViewCellStateMask next = stateMask();
    next = showing ? (next | UITableViewCellStateShowingDeleteConfirmationMask)
                   : (next & ~UITableViewCellStateShowingDeleteConfirmationMask);
    willTransitionToState(next);
    showingDeleteConfirmation_ = showing;
    const bool hadButton = deleteButton_ && deleteButton_->superview();
    updateEditingControls();
    // The fade runs only for a button that has just been attached in a cell that is in a window.
    // Otherwise the button simply appears at its laid-out frame.
    if (showing && !hadButton && deleteButton_ && window()) {
        // The button fades in where it stands while the contents make room for it.
        layoutIfNeeded();
        deleteButton_->setAlpha(0);
        const Ref<UIButton> button = deleteButton_;
        UIView::animateWithDuration_animations(kDeleteButtonFadeDuration, [button] { button->setAlpha(1); });
    } else {
        layoutIfNeeded();
    }
    didTransitionToState(next);
}

void UITableViewCell::layoutSubviews()
{
    const CGRect b = bounds();
    CGFloat right = b.size.width;
    // The control fills the editing indent, for example 32 by 44 in a 44-point row.
    if (deleteControl_ && deleteControl_->superview() && editing_) {
        deleteControl_->setFrame(CGRectMake(0, 0, kEditingIndent, b.size.height));
    }
    if (showingDeleteConfirmation_ && deleteButton_) {
        // The delete button takes the accessory's place.
        const CGFloat width = std::max(
            kDeleteButtonMinWidth, std::ceil(UIStringDrawing::sizeWithFont(deleteTitle_, deleteButton_->titleLabel()->font()).width) + 24);
        const CGFloat x = b.size.width - kMargin - width;
        deleteButton_->setFrame(CGRectMake(x, std::round((b.size.height - kDeleteButtonHeight) / 2), width,
                                           kDeleteButtonHeight));
        // The accessory is hidden only if it was visible, and the flag records that. The branch
        // below then unhides only an accessory this code hid, not one hidden by the caller.
        if (shownAccessory_ && !shownAccessory_->isHidden()) {
            shownAccessory_->setHidden(true);
            accessoryHiddenForDelete_ = true;
        }
        right = x - 4;
    } else if (shownAccessory_) {
        if (accessoryHiddenForDelete_) {
            shownAccessory_->setHidden(false);
            accessoryHiddenForDelete_ = false;
        }
        const CGSize size = shownAccessory_->frame().size;
        // The accessory keeps its own size and is right-aligned and vertically centered. A 20-wide
        // accessory in a 320-wide cell sits at x = 290, leaving content up to x = 280.
        const CGFloat x = b.size.width - kMargin - size.width;
        shownAccessory_->setFrame(CGRectMake(x, std::round((b.size.height - size.height) / 2), size.width, size.height));
        right = x - kMargin;
    }
    // The left edge is indentationLevel_ times indentationWidth_, plus 32 while editing when
    // shouldIndentWhileEditing_ is set. For example, level 2 at width 10 while editing gives 52,
    // and a content width of 280 - 52 = 228.
    CGFloat left = CGFloat(indentationLevel_) * indentationWidth_;
    if (editing_ && shouldIndentWhileEditing_) {
        left += kEditingIndent;
    }
    // The width is clamped at 0, so a narrow cell or a wide delete button cannot produce a
    // negative content frame.
    contentView_->setFrame(CGRectMake(left, 0, std::max<CGFloat>(0, right - left), b.size.height));
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);

    const CGRect content = contentView_->bounds();
    CGFloat x = kMargin;
    // An image is shown at its natural size and vertically centered, and the text moves past it. A
    // 30 by 30 image in a 44-high content view lands at y = 7, and the text starts at x = 50.
    if (imageView_ && imageView_->image()) {
        const CGSize size = imageView_->image()->size();
        imageView_->setFrame(CGRectMake(kMargin, std::round((content.size.height - size.height) / 2), size.width,
                                        size.height));
        x = kMargin + size.width + kMargin;
    } else if (imageView_) {
        // An image view without an image collapses to a zero frame so it takes no space.
        imageView_->setFrame(CGRectZero);
    }
    const CGFloat width = std::max<CGFloat>(0, content.size.width - x - kMargin);
    const CGFloat height = content.size.height;
    switch (style_) {
    case UITableViewCellStyleSubtitle: {
        // The labels are stacked and centered as a block. Line heights of 22 and 17 in 44 points
        // give top = round(2.5) = 3. An empty detail text takes no height, which centers the title
        // alone.
        const CGFloat textHeight = textLabel_ ? std::ceil(textLabel_->font()->lineHeight()) : 0;
        const CGFloat detailHeight =
            detailTextLabel_ && !detailTextLabel_->text().empty() ? std::ceil(detailTextLabel_->font()->lineHeight()) : 0;
        const CGFloat top = std::round((height - textHeight - detailHeight) / 2);
        if (textLabel_) textLabel_->setFrame(CGRectMake(x, top, width, textHeight));
        if (detailTextLabel_) detailTextLabel_->setFrame(CGRectMake(x, top + textHeight, width, detailHeight));
        break;
    }
    case UITableViewCellStyleValue1: {
        CGFloat detailWidth = 0;
        if (detailTextLabel_) {
            // The detail label is sized to its text, capped at the available width, and
            // right-aligned. The title gets what is left: with width 168 and detail text 60 wide,
            // the title is 108 wide.
            detailWidth = std::min(width, UIStringDrawing::sizeWithFont(detailTextLabel_->text(), detailTextLabel_->font()).width);
            detailTextLabel_->setFrame(CGRectMake(x + width - detailWidth, 0, detailWidth, height));
        }
        if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, std::max<CGFloat>(0, width - detailWidth), height));
        break;
    }
    case UITableViewCellStyleValue2: {
        // Value2 ignores the image offset. The title always fills a fixed 67-point column at the
        // margin, and the detail label starts at x = 83, which is that column plus a 6-point gap.
        if (textLabel_) textLabel_->setFrame(CGRectMake(kMargin, 0, kValue2TextWidth, height));
        const CGFloat detailX = kMargin + kValue2TextWidth + 6;
        if (detailTextLabel_) {
            detailTextLabel_->setFrame(
                CGRectMake(detailX, 0, std::max<CGFloat>(0, content.size.width - detailX - kMargin), height));
        }
        break;
    }
    default:
        if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, width, height));
        break;
    }
}
