/*
 * Builds in code the views that interface files would otherwise hold, and registers them with
 * UINibRegistry. The comment cell and the feedback panel are single objects of the "CommonViews"
 * file at their index constants, and "VideoMainPage" is a whole file whose builder returns its top
 * objects. Every builder makes its views through the UINibBuilder it is given, with add for an
 * object made elsewhere and view for a view made at a frame. The page builder connects outlets and
 * actions only when the file has a VideoMainPage owner, so the same views can be built with no
 * owner and stay unconnected.
 */
#include "shell/VideoPageViews.h"

#include "platform/foundation/NSString.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UIPageControl.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextField.h"
#include "shell/CommentCell.h"
#include "shell/FeedbackPopupView.h"
#include "shell/VideoMainPage.h"

namespace {
namespace VideoPageViews_cpp {

// The file name the cell and the panel are registered under; loaders reach them by this name plus
// kCommentCellNibIndex or kFeedbackPanelNibIndex.
constexpr char kCommonViews[] = "CommonViews";

// Each button in this file starts here: a custom-type button added through the nib so it is among
// the file's objects, with only its frame set.
Ref<UIButton> customButton(UINibBuilder& nib, CGRect frame)
{
    const Ref<UIButton> button = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
    button->setFrame(frame);
    return button;
}

// A dark button with a white title, as the bars' buttons are.
Ref<UIButton> titledButton(UINibBuilder& nib, CGRect frame, const std::string& title)
{
    const Ref<UIButton> button = customButton(nib, frame);
    // The background is set only when the image exists; without it the button still gets its
    // title. Only the column after the first 9 points stretches, so the image's ends keep their
    // shape at any width, 56 points here; a top cap of 0 stretches it whole vertically.
    if (const Ref<UIImage> back = UIImage::imageNamed("black-button-bg.png")) {
        button->setBackgroundImage_forState(back->stretchableImageWithLeftCapWidth_topCapHeight(9, 0), UIControlStateNormal);
    }
    button->setTitle_forState(title, UIControlStateNormal);
    button->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(14));
    return button;
}

// The comment cell, 320 x 55: the avatar at the left, the text beside it (250 points wide, as the
// heights are measured) and the time under the text, on a light card.
Ref<NSObject> makeCommentCell(UINibBuilder& nib)
{
    // The cell carries kCommentCellReuseIdentifier, so a table can dequeue and reuse it under that
    // identifier.
    const Ref<CommentCell> cell =
        nib.add(UITableViewCell::makeWithStyle<CommentCell>(UITableViewCellStyleDefault, kCommentCellReuseIdentifier));
    cell->setFrame(CGRectMake(0, 0, 320, 55));
    // The cell and its content view are both clear, so only the card image below draws a
    // background and the window shows around it.
    cell->setBackgroundColor(UIColor::clearColor());
    cell->contentView()->setBackgroundColor(UIColor::clearColor());
    // The card is inset 5 points on each side (5 + 310 + 5 = 320). A flexible height lets it
    // follow the cell when a taller row height is set, while its width stays fixed.
    const Ref<UIImageView> card = nib.view<UIImageView>(CGRectMake(5, 0, 310, 55));
    if (const Ref<UIImage> middle = UIImage::imageNamed("comment_cell_middle.png")) {
        // With caps of 10 and 4 the card image's corners keep their look at any row height.
        card->setImage(middle->stretchableImageWithLeftCapWidth_topCapHeight(10, 4));
    }
    card->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    cell->contentView()->addSubview(card);

    cell->head = customButton(nib, CGRectMake(10, 10, 35, 35));
    cell->head->setTag(1001);
    cell->contentView()->addSubview(cell->head);

    // x 55 leaves room for the 35-point avatar at x 10 plus a 10-point gap. With no line limit the
    // label wraps the comment to as many lines as it needs; 17 points is the starting height.
    cell->content = nib.view<UILabel>(CGRectMake(55, 10, 250, 17));
    cell->content->setNumberOfLines(0);
    cell->content->setBackgroundColor(UIColor::clearColor());
    cell->content->setTextColor(UIColor::colorWithWhite_alpha(0.2, 1));
    cell->content->setFont(CommentStrFont());
    cell->contentView()->addSubview(cell->content);

    // y 27 is the content label's 10 plus its 17, so the time starts right under a one-line
    // comment.
    cell->time = nib.view<UILabel>(CGRectMake(55, 27, 250, 16));
    cell->time->setBackgroundColor(UIColor::clearColor());
    cell->time->setFont(CommentTimeStrFont());
    cell->contentView()->addSubview(cell->time);
    return cell;
}

// The panel: a clear cover of the window that closes it when tapped, and the 200 x 172 bubble with
// the viewer count, the avatar pages and their page control, the five emotions and the three actions.
Ref<NSObject> makeFeedbackPanel(UINibBuilder& nib)
{
    // The panel covers the whole 320 x 480 screen, so the dismiss control inside it catches taps
    // anywhere outside the bubble.
    const Ref<FeedbackPopupView> panel = nib.view<FeedbackPopupView>(CGRectMake(0, 0, 320, 480));
    panel->setBackgroundColor(UIColor::clearColor());
    // Added before popView, so it lies beneath the bubble: taps on the bubble reach its buttons
    // and any other tap reaches dismissSelf. The flexible size keeps it covering the panel if the
    // panel is resized.
    panel->dismissControl = nib.view<UIControl>(CGRectMake(0, 0, 320, 480));
    panel->dismissControl->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    panel->dismissControl->addTarget_action_forControlEvents(
        panel, UIControlAction::make("dismissSelf:", &FeedbackPopupView::dismissSelf), UIControlEventTouchUpInside);
    panel->addSubview(panel->dismissControl);

    panel->popView = nib.view<UIView>(CGRectMake(0, 0, 200, 172));
    // Opaque: through a translucent bubble the screen beneath (a card's picture, the page's own marks)
    // would show as stray grey shapes among the viewers' avatars.
    panel->popView->setBackgroundColor(UIColor::colorWithWhite_alpha(0.08, 1));
    panel->popView->layer()->setCornerRadius(8);
    panel->addSubview(panel->popView);

    panel->numberOfSeeThisVideo = nib.view<UILabel>(CGRectMake(10, 6, 180, 18));
    panel->numberOfSeeThisVideo->setBackgroundColor(UIColor::clearColor());
    panel->numberOfSeeThisVideo->setTextColor(UIColor::whiteColor());
    panel->numberOfSeeThisVideo->setFont(UIFont::boldSystemFontOfSize(13));
    panel->popView->addSubview(panel->numberOfSeeThisVideo);

    // The strip and the page control both start at x 10 with the width kVisitedPageWidth, so the
    // dots line up under the avatars. A dot change calls changePage:.
    panel->visitedScrollView = nib.view<UIScrollView>(CGRectMake(10, 28, kVisitedPageWidth, 55));
    panel->popView->addSubview(panel->visitedScrollView);
    panel->pageCtrl = nib.view<UIPageControl>(CGRectMake(10, 84, kVisitedPageWidth, 12));
    panel->pageCtrl->addTarget_action_forControlEvents(
        panel, UIControlAction::make("changePage:", &FeedbackPopupView::changePage), UIControlEventValueChanged);
    panel->popView->addSubview(panel->pageCtrl);

    // y 98 is the page control's 84 plus its 12 plus a 2-point gap, and the 74-point height fills
    // the rest of the 172-point bubble (98 + 74 = 172).
    panel->feedback = nib.view<UIView>(CGRectMake(0, 98, 200, 74));
    panel->feedback->setBackgroundColor(UIColor::clearColor());
    panel->popView->addSubview(panel->feedback);
    // Five 30-point buttons at 37-point steps sit at x 12, 49, 86, 123 and 160, the last ending at
    // 190 inside the 200-point bubble. All five share tagEmotion:, and each carries its number as
    // its tag and its image name, pushed in order so emotionButtons[i] has tag i + 1.
    for (int emotion = 1; emotion <= 5; ++emotion) {
        const Ref<UIButton> button = customButton(nib, CGRectMake(12 + (emotion - 1) * 37, 2, 30, 30));
        button->setImage_forState(UIImage::imageNamed(stringWithFormat("emotion%d.png", emotion)), UIControlStateNormal);
        button->setTag(emotion);
        button->addTarget_action_forControlEvents(
            panel, UIControlAction::make("tagEmotion:", &FeedbackPopupView::tagEmotion), UIControlEventTouchUpInside);
        panel->feedback->addSubview(button);
        panel->emotionButtons.push_back(button);
    }
    // The three actions are 56 points wide with 6-point gaps, at x 10, 72 and 134, ending at 190.
    // y 38 puts them below the 30-point emotion row that starts at y 2.
    panel->shareButton = titledButton(nib, CGRectMake(10, 38, 56, 28), "分享");
    panel->shareButton->addTarget_action_forControlEvents(
        panel, UIControlAction::make("share:", &FeedbackPopupView::share), UIControlEventTouchUpInside);
    panel->commentButton = titledButton(nib, CGRectMake(72, 38, 56, 28), "评论");
    panel->commentButton->addTarget_action_forControlEvents(
        panel, UIControlAction::make("addComment:", &FeedbackPopupView::addComment), UIControlEventTouchUpInside);
    panel->deleteButton = titledButton(nib, CGRectMake(134, 38, 56, 28), "删除");
    panel->deleteButton->addTarget_action_forControlEvents(
        panel, UIControlAction::make("deleteIt:", &FeedbackPopupView::deleteIt), UIControlEventTouchUpInside);
    for (const Ref<UIButton>& button : {panel->shareButton, panel->commentButton, panel->deleteButton}) {
        panel->feedback->addSubview(button);
    }
    return panel;
}

// The page's file: the list above the bottom bar (field and send button), and the viewers block (the
// strip and the emotion button) that the header takes in once the record has arrived.
std::vector<Ref<NSObject>> makeVideoPage(UINibBuilder& nib)
{
    const Ref<UIView> root = nib.view<UIView>(CGRectMake(0, 0, 320, 416));
    // The list runs from the top down to kVideoPageBarTop, where the bar begins, so no row lies
    // under the bar.
    const Ref<UITableView> table = nib.add(UITableView::initWithFrame_style(CGRectMake(0, 0, 320, kVideoPageBarTop),
                                                                          UITableViewStylePlain));
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    root->addSubview(table);

    // The bar around the field and the list's empty part below the rows are the page's background: a
    // touch there puts the keyboard away.
    const Ref<UIControl> listBackground = nib.view<UIControl>(table->bounds());
    table->setBackgroundView(listBackground);
    const Ref<UIControl> bar = nib.view<UIControl>(CGRectMake(0, kVideoPageBarTop, 320, kVideoPageBarHeight));
    root->addSubview(bar);
    // The bar's pattern is narrower than the screen; one stretched copy over it keeps its edge whole.
    const Ref<UIImageView> barFace = nib.view<UIImageView>(bar->bounds());
    if (const Ref<UIImage> face = UIImage::imageNamed("comment_bkg.png")) {
        // With caps of 12 on both axes the bar image's corners stay whole while its middle fills
        // the bar.
        barFace->setImage(face->stretchableImageWithLeftCapWidth_topCapHeight(12, 12));
    }
    bar->addSubview(barFace);
    // The field sits 8 points inside its backing (16 against 8) and ends at 244, within the
    // backing's end at 250. The send button, from 256 to 312, leaves the same 8-point margin on
    // the right as the backing does on the left.
    const Ref<UIImageView> fieldBack = nib.view<UIImageView>(CGRectMake(8, 7, 242, 30));
    bar->addSubview(fieldBack);
    const Ref<UITextField> field = nib.view<UITextField>(CGRectMake(16, 7, 228, 30));
    field->setFont(UIFont::systemFontOfSize(14));
    field->setPlaceholder("说点什么吧");
    field->setBorderStyle(UITextBorderStyleNone);
    bar->addSubview(field);
    const Ref<UIButton> send = titledButton(nib, CGRectMake(256, 7, 56, 30), "发送");
    bar->addSubview(send);

    // The viewers block is built detached, outside the root, and returned as the second top
    // object. Its strip spans x 50 to 260 and the mark x 262 to 306.
    const Ref<UIView> seen = nib.view<UIView>(CGRectMake(0, 0, 320, 33));
    const Ref<UIScrollView> strip = nib.view<UIScrollView>(CGRectMake(50, 0, 210, 33));
    seen->addSubview(strip);
    const Ref<UIButton> mark = customButton(nib, CGRectMake(262, 3, 44, 27));
    mark->setBackgroundImage_forState(UIImage::imageNamed("tag-emotion.png"), UIControlStateNormal);
    mark->setImage_forState(UIImage::imageNamed("emotion1.png"), UIControlStateNormal);
    seen->addSubview(mark);

    // Without a VideoMainPage owner the views are still built and returned, but no outlet or
    // action is connected.
    if (const Ref<VideoMainPage> page = nib.owner<VideoMainPage>()) {
        page->setView(root);
        page->setTable(table);
        page->inputBkg = bar;
        page->inputTextField_bkg = fieldBack;
        page->input = field;
        page->send = send;
        page->whoSeedView = seen;
        page->scrollSubView = strip;
        page->emotionButton = mark;
        mark->addTarget_action_forControlEvents(
            page, UIControlAction::make("tagVideoWithEmotion:", &VideoMainPage::tagVideoWithEmotion),
            UIControlEventTouchUpInside);        for (const Ref<UIControl>& background : {listBackground, bar}) {
            // Both backgrounds fire on touch down, not touch up, so backgroundTouched: runs as
            // soon as the touch starts.
            background->addTarget_action_forControlEvents(
                page, UIControlAction::make("backgroundTouched:", &VideoMainPage::backgroundTouched),
                UIControlEventTouchDown);
        }
    }
    // The top objects come back in this order: the page's root first, then the detached viewers
    // block.
    return {root, seen};
}

}  // namespace VideoPageViews_cpp
}  // namespace

// The cell and the panel go in as single objects at their indexes within CommonViews; the page
// goes in as a whole file whose builder returns several top objects.
void registerVideoPageViews()
{
    UINibRegistry::registerObject(VideoPageViews_cpp::kCommonViews, kCommentCellNibIndex,
                                  VideoPageViews_cpp::makeCommentCell);
    UINibRegistry::registerObject(VideoPageViews_cpp::kCommonViews, kFeedbackPanelNibIndex,
                                  VideoPageViews_cpp::makeFeedbackPanel);
    UINibRegistry::registerNib("VideoMainPage", VideoPageViews_cpp::makeVideoPage);
}
