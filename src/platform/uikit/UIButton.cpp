/*
 * Lays out a button from per-state values: titles, title and shadow colours, images and background
 * images are kept in maps keyed by control state and read through lookup, which falls back to the
 * normal state. Every setter and every state change calls refresh, which copies the current values
 * into the three subviews made in initWithFrameBody and asks for layout. layoutSubviews then puts
 * the background on the full bounds and the image and title inside the content rect, side by side
 * and aligned by the control's alignments. sizeThatFits measures the same pieces.
 */
#include "platform/uikit/UIButton.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIStringDrawing.h"

Ref<UIButton> UIButton::buttonWithType(UIButtonType type)
{
    auto button = std::make_shared<UIButton>();
    // The type is stored before the body runs because the body picks title colours or a fixed size
    // from it.
    button->buttonType_ = type;
    button->initWithFrameBody(CGRectZero);
    return button;
}

void UIButton::initWithFrameBody(CGRect frame)
{
    UIControl::initWithFrameBody(frame);
    backgroundView_ = UIImageView::create();
    imageView_ = UIImageView::create();
    titleLabel_ = UILabel::create();
    // Default label font; a bar item's button later overrides it with a 12-point bold one.
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(15));
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    titleLabel_->setOpaque(false);
    titleLabel_->setTextAlignment(UITextAlignmentCenter);
    titleLabel_->setLineBreakMode(UILineBreakModeMiddleTruncation);
    // Added in this order, so the title draws above the image and the image above the background.
    addSubview(backgroundView_);
    addSubview(imageView_);
    addSubview(titleLabel_);
    if (buttonType_ == UIButtonTypeRoundedRect) {
        setTitleColor_forState(UIColor::colorWithRed_green_blue_alpha(0.196, 0.31, 0.522, 1), UIControlStateNormal);
        setTitleColor_forState(UIColor::whiteColor(), UIControlStateHighlighted);
        setTitleColor_forState(UIColor::colorWithWhite_alpha(0.55, 1), UIControlStateDisabled);
    } else if (buttonType_ == UIButtonTypeContactAdd || buttonType_ == UIButtonTypeDetailDisclosure ||
               buttonType_ == UIButtonTypeInfoDark || buttonType_ == UIButtonTypeInfoLight) {
        const CGRect f = this->frame();
        // These types get a fixed 29 by 31 size, keeping the current origin.
        setFrame(CGRectMake(f.origin.x, f.origin.y, 29, 31));
    }
    // Runs once all subviews exist, so the colours just stored reach the label.
    refresh();
}

template <class T>
T UIButton::lookup(const std::map<UIControlState, T>& values, UIControlState state)
{
    // Exact state first, then the normal state, then an empty value: with only a normal title "OK"
    // the highlighted title is "OK"; with nothing stored it is an empty string or null.
    if (auto it = values.find(state); it != values.end()) {
        return it->second;
    }
    if (auto it = values.find(UIControlStateNormal); it != values.end()) {
        return it->second;
    }
    return T{};
}

void UIButton::setTitle_forState(const std::string& title, UIControlState state)
{
    // Unlike the colour and image setters, an empty title is stored rather than erased, so it
    // hides the title in that state instead of falling back to the normal one.
    titles_[state] = title;
    refresh();
}

std::string UIButton::titleForState(UIControlState state) const { return lookup(titles_, state); }

void UIButton::setTitleColor_forState(const Ref<UIColor>& color, UIControlState state)
{
    // A null colour removes the entry, so the state falls back to the normal colour again.
    if (color) {
        titleColors_[state] = color;
    } else {
        titleColors_.erase(state);
    }
    refresh();
}

Ref<UIColor> UIButton::titleColorForState(UIControlState state) const
{
    Ref<UIColor> color = lookup(titleColors_, state);
    // White when neither the state nor the normal state has a colour.
    return color ? color : UIColor::whiteColor();
}

void UIButton::setTitleShadowColor_forState(const Ref<UIColor>& color, UIControlState state)
{
    if (color) {
        titleShadowColors_[state] = color;
    } else {
        titleShadowColors_.erase(state);
    }
    refresh();
}

Ref<UIColor> UIButton::titleShadowColorForState(UIControlState state) const { return lookup(titleShadowColors_, state); }

void UIButton::setImage_forState(const Ref<UIImage>& image, UIControlState state)
{
    if (image) {
        images_[state] = image;
    } else {
        images_.erase(state);
    }
    refresh();
}

Ref<UIImage> UIButton::imageForState(UIControlState state) const { return lookup(images_, state); }

void UIButton::setBackgroundImage_forState(const Ref<UIImage>& image, UIControlState state)
{
    if (image) {
        backgroundImages_[state] = image;
    } else {
        backgroundImages_.erase(state);
    }
    refresh();
}

Ref<UIImage> UIButton::backgroundImageForState(UIControlState state) const { return lookup(backgroundImages_, state); }

void UIButton::setContentEdgeInsets(UIEdgeInsets insets)
{
    contentEdgeInsets_ = insets;
    // Insets only move subviews, so layout is enough and refresh is not needed.
    setNeedsLayout();
}

void UIButton::setTitleEdgeInsets(UIEdgeInsets insets)
{
    titleEdgeInsets_ = insets;
    setNeedsLayout();
}

void UIButton::setImageEdgeInsets(UIEdgeInsets insets)
{
    imageEdgeInsets_ = insets;
    setNeedsLayout();
}

// Runs on every control state change so the per-state values follow highlighting and enabling.
void UIButton::stateDidChange() { refresh(); }

void UIButton::refresh()
{
    if (!titleLabel_) {
        return;  // still being made
    }
    const std::string title = currentTitle();
    titleLabel_->setText(title);
    Ref<UIColor> titleColor = currentTitleColor();
    // A disabled button looks disabled: its pictures are drawn faded (unless told not to), and a title
    // without a colour of its own for the state is faded too.
    const bool disabled = !isEnabled();
    // The fallback that gets faded includes the white default from titleColorForState.
    if (disabled && titleColor && !titleColors_.count(state())) {
        titleColor = titleColor->colorWithAlphaComponent(titleColor->alpha() * kDisabledTitleAlpha);
    }
    titleLabel_->setTextColor(titleColor);
    titleLabel_->setShadowColor(currentTitleShadowColor());
    // An empty title hides the label and a missing image hides its view.
    titleLabel_->setHidden(title.empty());
    // The same fade is applied to the background image as well as the image.
    const CGFloat imageAlpha = disabled && adjustsImageWhenDisabled_ ? kDisabledImageAlpha : 1;
    imageView_->setImage(currentImage());
    imageView_->setHidden(!currentImage());
    imageView_->setAlpha(imageAlpha);
    backgroundView_->setImage(currentBackgroundImage());
    backgroundView_->setHidden(!currentBackgroundImage());
    backgroundView_->setAlpha(imageAlpha);
    setNeedsLayout();
}

CGSize UIButton::titleSize() const
{
    const std::string title = currentTitle();
    // An empty title measures zero, which titleRectForContentRect reads as no title to place.
    if (title.empty()) {
        return CGSizeZero;
    }
    return UIStringDrawing::sizeWithFont(title, titleLabel_->font());
}

CGRect UIButton::backgroundRectForBounds(CGRect bounds) { return bounds; }

// Only image and title are inset; the background ignores content insets.
CGRect UIButton::contentRectForBounds(CGRect bounds) { return UIEdgeInsetsInsetRect(bounds, contentEdgeInsets_); }

namespace {
// Where a box of `size` goes along one axis of `area` by the control's alignment (0 centre, 1 start,
// 2 end, 3 fill).
CGFloat place(CGFloat start, CGFloat extent, CGFloat size, NSInteger alignment)
{
    // With start 0, extent 100 and size 31, centring gives 0 + floor(69 / 2) = 34 and end
    // alignment gives 69; fill is placed like start and the size is not stretched, and any other
    // value centres.
    switch (alignment) {
    case 1:
    case 3:
        return start;
    case 2:
        return start + extent - size;
    default:
        return start + std::floor((extent - size) / 2);
    }
}

// A picture larger than the content is shrunk whole, keeping its shape (a video's thumbnail in a
// square button stays a thumbnail, not a squeezed picture); a smaller one keeps its own size.
CGSize shownImageSize(CGSize image, CGSize content)
{
    // Example: a 120 by 90 image in 60 by 60 content shrinks by min(60/120, 60/90) = 0.5 to 60 by
    // 45; content of negative size is clamped to zero, giving a zero-size image.
    CGFloat shrink = 1;
    if (image.width > content.width && image.width > 0) {
        shrink = std::min(shrink, std::max(CGFloat(0), content.width) / image.width);
    }
    if (image.height > content.height && image.height > 0) {
        shrink = std::min(shrink, std::max(CGFloat(0), content.height) / image.height);
    }
    return CGSizeMake(image.width * shrink, image.height * shrink);
}
}  // namespace

CGRect UIButton::imageRectForContentRect(CGRect content)
{
    const Ref<UIImage> image = currentImage();
    if (!image) {
        // With no image, a zero-size rect at the content's centre.
        return CGRectMake(CGRectGetMidX(content), CGRectGetMidY(content), 0, 0);
    }
    const CGSize size = image->size();
    const CGSize title = titleSize();
    const CGSize shown = shownImageSize(size, content.size);
    const CGFloat width = shown.width;
    const CGFloat height = shown.height;
    // Image and title are aligned horizontally as one run with the image at its start, so the
    // title's width shifts the image.
    const CGFloat x = place(content.origin.x, content.size.width, width + title.width, contentHorizontalAlignment());
    // Vertically each is aligned on its own height.
    const CGFloat y = place(content.origin.y, content.size.height, height, contentVerticalAlignment());
    // Edge insets apply after placing, so they move or resize the image without moving the title.
    return UIEdgeInsetsInsetRect(CGRectMake(x, y, width, height), imageEdgeInsets_);
}

CGRect UIButton::titleRectForContentRect(CGRect content)
{
    const CGSize title = titleSize();
    if (title.width == 0) {
        return CGRectMake(CGRectGetMidX(content), CGRectGetMidY(content), 0, 0);
    }
    const Ref<UIImage> image = currentImage();
    const CGFloat imageWidth = image ? shownImageSize(image->size(), content.size).width : 0;
    // The title gets only the width left after the image, never less than zero.
    const CGFloat width = std::min(title.width, std::max(CGFloat(0), content.size.width - imageWidth));
    const CGFloat height = std::min(title.height, content.size.height);
    // Placed as the same image-plus-title run, then moved past the image: content at 0 with width
    // 100, a 20-wide image and a 40-wide title make a run of 60 that centres at 20, so the image
    // sits at 20 and the title at 40.
    const CGFloat x =
        place(content.origin.x, content.size.width, imageWidth + width, contentHorizontalAlignment()) + imageWidth;
    const CGFloat y = place(content.origin.y, content.size.height, height, contentVerticalAlignment());
    return UIEdgeInsetsInsetRect(CGRectMake(x, y, width, height), titleEdgeInsets_);
}

void UIButton::layoutSubviews()
{
    const CGRect b = bounds();
    // The background fills the bounds; image and title share the content rect, which is the bounds
    // minus contentEdgeInsets.
    backgroundView_->setFrame(backgroundRectForBounds(b));
    const CGRect content = contentRectForBounds(b);
    imageView_->setFrame(imageRectForContentRect(content));
    titleLabel_->setFrame(titleRectForContentRect(content));
}

CGSize UIButton::sizeThatFits(CGSize) const
{
    // The offered size is ignored. A 40 by 18 title, a 20 by 20 image and insets of 5 on every
    // side give 70 by 30; a larger background image raises the size before the insets are added,
    // and title and image edge insets are not counted.
    const CGSize title = titleSize();
    const Ref<UIImage> image = currentImage();
    const CGSize imageSize = image ? image->size() : CGSizeZero;
    CGSize size{title.width + imageSize.width, std::max(title.height, imageSize.height)};
    if (const Ref<UIImage> background = currentBackgroundImage()) {
        size.width = std::max(size.width, background->size().width);
        size.height = std::max(size.height, background->size().height);
    }
    size.width += contentEdgeInsets_.left + contentEdgeInsets_.right;
    size.height += contentEdgeInsets_.top + contentEdgeInsets_.bottom;
    return size;
}
