/*
 * Shows one comment under a video as a table cell: the "nick: text" line, its time underneath and
 * the commenter's avatar, which opens that person's page. fromNib takes the cell from the shared
 * "CommonViews" nib. fullfillWithInfo_andNavigationController lays the two labels out from the
 * record. getHeightByInfo answers the row height from the same text and fonts. The navigation
 * controller is held weakly and read again only when the avatar is tapped.
 */
#include "shell/CommentCell.h"

#include <algorithm>
#include <cmath>

#include "api/Categories.h"
#include "api/RecordAccessors.h"
#include "api/Tool.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINib.h"
#include "shell/FeedCellRoutes.h"
#include "shell/VideoPageViews.h"

namespace {
namespace CommentCell_cpp {

// The text is measured at this width whatever the label's: the row heights assume it.
constexpr CGFloat kTextWidth = 250;
// Floor for text plus time line, so a one-line comment still gets a row tall enough for the
// 35-point avatar area.
constexpr CGFloat kLowestContent = 35;

}  // namespace CommentCell_cpp
}  // namespace

Ref<UIFont> CommentStrFont() { return UIFont::boldSystemFontOfSize(13); }

Ref<UIFont> CommentTimeStrFont() { return UIFont::systemFontOfSize(12); }

Ref<CommentCell> CommentCell::fromNib()
{
    registerVideoPageViews();
    // Registration runs before each instantiation; the result is null when the nib yields too few
    // objects or the object at the index is not a CommentCell.
    const auto objects = UINibRegistry::instantiate("CommonViews", nullptr);
    if (objects.size() > kCommentCellNibIndex) {
        return std::dynamic_pointer_cast<CommentCell>(objects[kCommentCellNibIndex]);
    }
    return nullptr;
}

std::string CommentCell::descriptionOf(const Value& info)
{
    // A record without text (a caption row of a video with neither title, place nor people, or an odd
    // reply) keeps the "nick:" shape of every row rather than showing a placeholder word after it.
    const Value text = Comment_getContent(info);
    // Only a nil or null content takes this branch; an empty string still goes to
    // Comment_getDescription.
    if (text.isNilOrNull()) {
        return stringWithFormat("%@:", User_getNick(Comment_getUser(info)));
    }
    return Comment_getDescription(info);
}

void CommentCell::fullfillWithInfo_andNavigationController(const Value& info,
                                                           const Ref<UINavigationController>& navigationController)
{
    navigationController_ = navigationController;
    commentInfo_ = info;
    setSelectionStyle(UITableViewCellSelectionStyleNone);

    const std::string text = descriptionOf(info);
    content->setText(text);
    content->setFont(CommentStrFont());
    CGRect frame = content->frame();
    // Measured at the label's own width, while getHeightByInfo uses kTextWidth.
    frame.size.height = Tool::heightForText_width_font(Value(text), frame.size.width, CommentStrFont());
    content->setFrame(frame);

    time->setTextColor(UIColor::grayColor());
    time->setFont(CommentTimeStrFont());
    time->setText(Comment_getCreateTime(info));
    CGRect timeFrame = time->frame();
    // The time label sits right under the content label's new bottom, so it moves down as the text
    // wraps.
    timeFrame.origin.y = CGRectGetMaxY(frame);
    time->setFrame(timeFrame);

    SetImageView::setImageWithUrl(head, User_geticon(Comment_getUser(info)));
    SetImageView::setRoundRect(head);
    // Removing first keeps a reused cell at one viewProfile target rather than one more per fill.
    Control_removeAllTarget(head, "viewProfile");
    head->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("viewProfile", &CommentCell::viewProfile),
                                            UIControlEventTouchUpInside);
}

CGFloat CommentCell::getHeightByInfo(const Value& info)
{
    using namespace CommentCell_cpp;
    const CGFloat text = Tool::heightForText_width_font(Value(descriptionOf(info)), kTextWidth, CommentStrFont()) +
                         CommentTimeStrFont()->lineHeight();
    const CGFloat content = std::max(text, kLowestContent);
    // Example: text 18 plus a 15-point time line gives 33, raised to 35; floor(45) + 10 = 55. A
    // 40.6 sum gives floor(50.6) + 10 = 60.
    return std::floor(content + 10) + 10;
}

void CommentCell::viewProfile()
{
    // The controller may be gone by the tap; lock() then yields null and that is what is passed
    // on.
    FeedCellRoutes::openUserPageOf(navigationController_.lock(), Comment_getUser(commentInfo_));
}
