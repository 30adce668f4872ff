/*
 * Shows a scrolling list of sections and rows. A data source supplies the counts and cells, and a
 * delegate supplies heights, header views and event callbacks. queryStructure caches counts and
 * heights in sections_, and placeSections turns them into y positions and the content size. tile
 * keeps cells in visible_, and header and footer views, only for what intersects the bounds,
 * sending off-screen cells to the reuse pool by identifier. reloadData resets all of this. Row and
 * section updates, batched by beginUpdates/endUpdates, are checked against the new counts, then
 * visible cells and selection are remapped and optionally animated. Touches, a swipe recognizer
 * and the editing state drive selection and the delete-confirmation flow.
 */
#include "platform/uikit/UITableView.h"

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NSException.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITouch.h"

namespace {

// A sideways swipe on a row that shows its delete button.
constexpr CGFloat kSwipeToDeleteDistance = 10;

// Grouped style's default section header and footer height, used both as the standard height and
// for untitled headers.
constexpr CGFloat kGroupedSectionHeight = 10;
// Height of a grouped header or footer that has a title.
constexpr CGFloat kGroupedTitleHeight = 36;

// Sets a flag for a scope, clearing it however the scope ends.
struct FlagScope {
    bool& flag;
    // The flag is set on construction and cleared in the destructor. This is how tile detects and
    // refuses re-entry.
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};

// A section's title: the text kept off the table's edge as the rows' text is, the background across
// the whole width.
class SectionTitleLabel : public UILabel {
public:
    // Applied on both sides. Example: a 320-wide label draws its text at x + 10 in a 300-wide
    // rect. The width is clamped at 0 for narrow labels.
    CGFloat inset = 10;
    void drawTextInRect(CGRect rect) override
    {
        UILabel::drawTextInRect(CGRectMake(rect.origin.x + inset, rect.origin.y, std::max<CGFloat>(0, rect.size.width - 2 * inset),
                                           rect.size.height));
    }
};

// Only vertical overlap is tested. A zero-height rect never intersects, so empty rows and headers
// get no view. Edges that merely touch do not count.
bool intersects(CGRect rect, CGRect visible)
{
    return rect.size.height > 0 && rect.origin.y < CGRectGetMaxY(visible) && CGRectGetMaxY(rect) > visible.origin.y;
}

}  // namespace

// Example: header 10, rows 44 and 44, footer 10 give 108. rowY and y are filled separately by
// placeSections.
CGFloat UITableView::Section::height() const
{
    CGFloat h = headerHeight + footerHeight;
    for (CGFloat row : rowHeights) {
        h += row;
    }
    return h;
}

// A table made from a plain frame gets the plain style.
void UITableView::initWithFrameBody(CGRect frame) { initWithFrame_styleBody(frame, UITableViewStylePlain); }

// A sideways swipe on a row whose data source commits deletions: recognised once the finger went
// kSwipeToDeleteDistance across (and less than half as far down), it opens the row's delete button.
class UITableViewSwipeToDelete : public UIGestureRecognizer {
public:
    // Fails right away unless the data source commits deletions, the table is not editing and no
    // delete button is open. Otherwise it records the start point and the row under it, and fails
    // if there is no row there.
    void touchesBegan_withEvent(const UITouchSet& touches, const Ref<UIEvent>&) override
    {
        Ref<UITableView> table = std::dynamic_pointer_cast<UITableView>(view());
        Ref<UITouch> touch = touches.anyObject();
        Ref<UITableViewDataSource> dataSource = table ? table->dataSource_.lock() : nullptr;
        if (!touch || !dataSource || !dataSource->respondsToCommitEditingStyle() || table->editing_ ||
            table->confirming_) {
            setState(UIGestureRecognizerStateFailed);
            return;
        }
        start_ = touch->locationInView(table);
        row_ = table->indexPathForRowAtPoint(start_);
        if (!row_) {
            setState(UIGestureRecognizerStateFailed);
        }
    }
    void touchesMoved_withEvent(const UITouchSet& touches, const Ref<UIEvent>&) override
    {
        Ref<UITableView> table = std::dynamic_pointer_cast<UITableView>(view());
        Ref<UITouch> touch = touches.anyObject();
        if (!table || !touch) return;
        const CGPoint at = touch->locationInView(table);
        const CGFloat dx = std::fabs(at.x - start_.x);
        const CGFloat dy = std::fabs(at.y - start_.y);
        // Vertical travel of 10 or more always fails. A sideways swipe must keep dy below half of
        // dx. Example: dx 12, dy 7 fails (14 > 12), while dx 12, dy 5 succeeds (10 <= 12).
        if (dy >= kSwipeToDeleteDistance || (dx >= kSwipeToDeleteDistance && dy * 2 > dx)) {
            setState(UIGestureRecognizerStateFailed);
        } else if (dx >= kSwipeToDeleteDistance) {
            // The row must be deletable as canDeleteRow judges it: editable and with the delete
            // style.
            if (!table->canDeleteRow(row_)) {
                setState(UIGestureRecognizerStateFailed);
                return;
            }
            // The state is set to ended before the button opens. Whatever else tracks the touch
            // then sees the swipe as recognised.
            setState(UIGestureRecognizerStateEnded);
            table->showDeleteConfirmation(row_, true);
        }
    }
    void touchesEnded_withEvent(const UITouchSet&, const Ref<UIEvent>&) override
    {
        // A touch that lifts before moving far enough sideways fails the recognizer.
        if (state() == UIGestureRecognizerStatePossible) setState(UIGestureRecognizerStateFailed);
    }

private:
    CGPoint start_;
    Ref<NSIndexPath> row_;
};

// Grouped tables get 10-point section headers and footers and the grouped background. Plain ones
// get a white background and keep the stored header heights.
void UITableView::initWithFrame_styleBody(CGRect frame, UITableViewStyle style)
{
    UIScrollView::initWithFrameBody(frame);
    style_ = style;
    if (style == UITableViewStyleGrouped) {
        sectionHeaderHeight_ = kGroupedSectionHeight;
        sectionFooterHeight_ = kGroupedSectionHeight;
        setBackgroundColor(UIColor::groupTableViewBackgroundColor());
    } else {
        setBackgroundColor(UIColor::whiteColor());
    }
    setAlwaysBounceVertical(true);
    setSeparatorColor(UIColor::colorWithWhite_alpha(0.88, 1));
    // The recognizer has no target or action. It acts on the table itself through its private
    // members, once it is attached to the table as its view.
    swipeToDelete_ = UIGestureRecognizer::makeWithTarget<UITableViewSwipeToDelete>(nullptr, UISelector());
    swipeToDelete_->setView(self<UIView>());
}

UITableView::~UITableView() = default;

void UITableView::setDataSource(const Ref<UITableViewDataSource>& dataSource)
{
    // Clearing loaded_ makes the next layoutSubviews reload from the new data source rather than
    // tile stale sections.
    dataSource_ = dataSource;
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setDelegate(const Ref<UIScrollViewDelegate>& delegate)
{
    UIScrollView::setDelegate(delegate);
    // The cast leaves delegate_ empty when the scroll-view delegate is not a table delegate, so
    // table callbacks are skipped. A loaded table re-lays out, since heights may differ.
    delegate_ = std::dynamic_pointer_cast<UITableViewDelegate>(delegate);
    if (loaded_) {
        setNeedsLayout();
    }
}

void UITableView::setBackgroundView(const Ref<UIView>& view)
{
    if (backgroundView_) {
        backgroundView_->removeFromSuperview();
    }
    backgroundView_ = view;
    if (view) {
        // Index 0 keeps the background behind every cell. tile inserts cells at index 1 whenever a
        // background exists.
        insertSubview_atIndex(view, 0);
        placeFixedViews();
    }
}

// A new table header shifts every section down by its height. placeSections runs even before
// loading, but cells are tiled only once data is loaded.
void UITableView::setTableHeaderView(const Ref<UIView>& view)
{
    if (tableHeaderView_) {
        tableHeaderView_->removeFromSuperview();
    }
    tableHeaderView_ = view;
    if (view) {
        addSubview(view);
    }
    placeSections();
    if (loaded_) {
        tile();
    }
}

// Same as the header: the footer is placed below the last section, and the content size includes
// it.
void UITableView::setTableFooterView(const Ref<UIView>& view)
{
    if (tableFooterView_) {
        tableFooterView_->removeFromSuperview();
    }
    tableFooterView_ = view;
    if (view) {
        addSubview(view);
    }
    placeSections();
    if (loaded_) {
        tile();
    }
}

// --- Structure ---

CGFloat UITableView::headerHeight(NSInteger section, bool footer)
{
    Ref<UITableView> me = self<UITableView>();
    Ref<UITableViewDelegate> delegate = delegate_.lock();
    Ref<UITableViewDataSource> dataSource = dataSource_.lock();
    // Resolution order: a delegate height is used if it is at least 0. Otherwise the delegate's
    // view supplies its frame height. Otherwise a title gives 36 in grouped style or the standard
    // height in plain style. With no title, grouped uses the standard height and plain uses 0.
    CGFloat height = UITableViewDefaultHeight;
    if (delegate) {
        height = footer ? delegate->tableView_heightForFooterInSection(me, section)
                        : delegate->tableView_heightForHeaderInSection(me, section);
    }
    if (height >= 0) {
        return height;
    }
    Ref<UIView> view;
    if (delegate) {
        view = footer ? delegate->tableView_viewForFooterInSection(me, section)
                      : delegate->tableView_viewForHeaderInSection(me, section);
    }
    if (view) {
        return view->frame().size.height;
    }
    std::string title;
    if (dataSource) {
        title = footer ? dataSource->tableView_titleForFooterInSection(me, section)
                       : dataSource->tableView_titleForHeaderInSection(me, section);
    }
    const CGFloat standard = footer ? sectionFooterHeight_ : sectionHeaderHeight_;
    // In plain style, a titled header takes the stored standard height: sectionHeaderHeight_ or
    // sectionFooterHeight_.
    if (!title.empty()) {
        return style_ == UITableViewStyleGrouped ? kGroupedTitleHeight : standard;
    }
    return style_ == UITableViewStyleGrouped ? standard : 0;
}

void UITableView::queryStructure()
{
    Ref<UITableView> me = self<UITableView>();
    Ref<UITableViewDataSource> dataSource = dataSource_.lock();
    Ref<UITableViewDelegate> delegate = delegate_.lock();
    // Fresh Section records carry no header or footer views. Callers therefore remove the old ones
    // from the view first (reloadData and apply call clearHeaders). With no data source the table
    // ends up with no sections.
    sections_.clear();
    if (!dataSource) {
        return;
    }
    // Negative counts from the data source are treated as 0, both for sections and, below, for
    // rows.
    const NSInteger count = std::max<NSInteger>(0, dataSource->numberOfSectionsInTableView(me));
    std::vector<Section> sections(static_cast<size_t>(count));
    for (NSInteger s = 0; s < count; ++s) {
        Section& section = sections[size_t(s)];
        section.headerHeight = headerHeight(s, false);
        section.footerHeight = headerHeight(s, true);
        section.rows = std::max<NSInteger>(0, dataSource->tableView_numberOfRowsInSection(me, s));
        section.rowHeights.resize(size_t(section.rows));
        for (NSInteger r = 0; r < section.rows; ++r) {
            CGFloat height = UITableViewDefaultHeight;
            if (delegate) {
                height = delegate->tableView_heightForRowAtIndexPath(me, NSIndexPath::indexPathForRow_inSection(r, s));
            }
            // A negative delegate height, or the default without a delegate, falls back to
            // rowHeight_.
            section.rowHeights[size_t(r)] = height >= 0 ? height : rowHeight_;
        }
    }
    sections_ = std::move(sections);
}

void UITableView::placeSections()
{
    // Example: table header 50, one section with header 10, rows 44 and 44, footer 10. section.y =
    // 50, rowY = 60 and 104, and the content height is 158 before any footer view.
    const CGFloat width = bounds().size.width;
    CGFloat y = 0;
    if (tableHeaderView_) {
        const CGFloat h = tableHeaderView_->frame().size.height;
        // The table header and footer keep their own heights but always span the full bounds
        // width.
        tableHeaderView_->setFrame(CGRectMake(0, 0, width, h));
        y = h;
    }
    for (Section& section : sections_) {
        section.y = y;
        y += section.headerHeight;
        section.rowY.resize(section.rowHeights.size());
        for (size_t r = 0; r < section.rowHeights.size(); ++r) {
            section.rowY[r] = y;
            y += section.rowHeights[r];
        }
        y += section.footerHeight;
    }
    if (tableFooterView_) {
        const CGFloat h = tableFooterView_->frame().size.height;
        tableFooterView_->setFrame(CGRectMake(0, y, width, h));
        y += h;
    }
    // Content width equals the bounds width, so the table never scrolls sideways.
    setContentSize(CGSizeMake(width, y));
}

void UITableView::placeFixedViews()
{
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
    }
}

void UITableView::enqueue(const Ref<UITableViewCell>& cell)
{
    // A cell without a reuse identifier is removed and not pooled, so the table drops its
    // reference to it.
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) {
        reuse_[cell->reuseIdentifier()].push_back(cell);
    }
}

Ref<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier)
{
    auto it = reuse_.find(identifier);
    if (it == reuse_.end() || it->second.empty()) {
        return nullptr;
    }
    // The pool is last in, first out. Cell state is reset before prepareForReuse so the data
    // source sees a plain cell.
    Ref<UITableViewCell> cell = it->second.back();
    it->second.pop_back();
    cell->setSelected(false);
    cell->setHighlighted(false);
    cell->setShowingDeleteConfirmation(false);
    cell->prepareForReuse();
    return cell;
}

size_t UITableView::reusableCellCount(const std::string& identifier) const
{
    auto it = reuse_.find(identifier);
    return it == reuse_.end() ? 0 : it->second.size();
}

// A delegate view wins. Otherwise a title becomes a SectionTitleLabel styled for the table style.
// With neither, there is no view and that header shows nothing.
Ref<UIView> UITableView::makeHeaderView(NSInteger section, bool footer)
{
    Ref<UITableView> me = self<UITableView>();
    Ref<UIView> view;
    if (Ref<UITableViewDelegate> delegate = delegate_.lock()) {
        view = footer ? delegate->tableView_viewForFooterInSection(me, section)
                      : delegate->tableView_viewForHeaderInSection(me, section);
    }
    if (view) {
        return view;
    }
    std::string title;
    if (Ref<UITableViewDataSource> dataSource = dataSource_.lock()) {
        title = footer ? dataSource->tableView_titleForFooterInSection(me, section)
                       : dataSource->tableView_titleForHeaderInSection(me, section);
    }
    if (title.empty()) {
        return nullptr;
    }
    auto label = makeWithFrame<SectionTitleLabel>(CGRectZero);
    label->setText(title);
    if (style_ == UITableViewStyleGrouped) {
        label->setFont(footer ? UIFont::systemFontOfSize(15) : UIFont::boldSystemFontOfSize(17));
        label->setBackgroundColor(UIColor::clearColor());
    } else {
        label->setFont(UIFont::boldSystemFontOfSize(18));
        label->setTextColor(UIColor::whiteColor());
        label->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.57, 0.62, 0.67, 0.9));
    }
    return label;
}

void UITableView::clearHeaders()
{
    for (Section& section : sections_) {
        if (section.header) {
            section.header->removeFromSuperview();
            section.header = nullptr;
        }
        if (section.footer) {
            section.footer->removeFromSuperview();
            section.footer = nullptr;
        }
    }
}

// Cell setup and delegate callbacks can trigger layout, which would call tile again. The guard
// turns such nested calls into no-ops.
void UITableView::tile()
{
    if (tiling_) {
        return;
    }
    FlagScope guard(tiling_);
    Ref<UITableView> me = self<UITableView>();
    placeFixedViews();
    const CGRect visible = bounds();
    const CGFloat width = visible.size.width;

    CellMap keep;
    // First pass: a cell whose path still exists and still intersects the bounds is moved to its
    // row's current rect and kept. All others go back to the reuse pool.
    for (auto& [path, cell] : visible_) {
        const NSInteger s = path->section();
        const NSInteger r = path->row();
        const bool valid = s < NSInteger(sections_.size()) && r < sections_[size_t(s)].rows;
        if (valid) {
            const Section& section = sections_[size_t(s)];
            const CGRect rect = CGRectMake(0, section.rowY[size_t(r)], width, section.rowHeights[size_t(r)]);
            if (intersects(rect, visible)) {
                cell->setFrame(rect);
                keep[path] = cell;
                continue;
            }
        }
        enqueue(cell);
    }
    visible_.clear();

    Ref<UITableViewDataSource> dataSource = dataSource_.lock();
    // Second pass: sections lying wholly above or below the bounds are skipped before their rows
    // are checked.
    for (size_t s = 0; s < sections_.size() && dataSource; ++s) {
        Section& section = sections_[s];
        if (section.y >= CGRectGetMaxY(visible) || section.y + section.height() <= visible.origin.y) {
            continue;
        }
        for (NSInteger r = 0; r < section.rows; ++r) {
            const CGRect rect = CGRectMake(0, section.rowY[size_t(r)], width, section.rowHeights[size_t(r)]);
            if (!intersects(rect, visible)) {
                continue;
            }
            Ref<NSIndexPath> path = NSIndexPath::indexPathForRow_inSection(r, NSInteger(s));
            // Rows kept in the first pass are not asked for again, so the data source is called
            // only for rows that just scrolled in.
            if (keep.count(path) != 0) {
                continue;
            }
            Ref<UITableViewCell> cell = dataSource->tableView_cellForRowAtIndexPath(me, path);
            // A missing cell raises an NSInternalInconsistencyException with the message below.
            if (!cell) {
                NSException::raise(NSInternalInconsistencyException,
                                   "UITableView dataSource must return a cell from tableView:cellForRowAtIndexPath:");
            }
            cell->setFrame(rect);
            cell->setTableView(me);
            // A new or reused cell takes the table's current state: editing style, editing flag,
            // an open delete button, and selection.
            configureEditing(cell, path);
            cell->setEditing(editing_);
            if (NSIndexPathEqual(path, confirming_)) {
                cell->setShowingDeleteConfirmation(true);
            }
            cell->setSelected(NSIndexPathEqual(path, selected_));
            if (cell->superview().get() != this) {
                // Cells sit at the bottom of the subviews, above only the background. Headers and
                // footers are added on top later.
                insertSubview_atIndex(cell, backgroundView_ ? 1 : 0);
            }
            // Laying out at once keeps the cell's subviews from appearing out of place for a
            // frame.
            cell->layoutIfNeeded();  // a shown cell's subviews are in place at once
            keep[path] = cell;
            if (Ref<UITableViewDelegate> delegate = delegate_.lock()) {
                delegate->tableView_willDisplayCell_forRowAtIndexPath(me, cell, path);
            }
        }
    }
    visible_ = std::move(keep);

    // Header and footer views are made lazily when their rect comes into view. They are removed
    // and released when it leaves, so makeHeaderView runs again when it returns.
    for (size_t s = 0; s < sections_.size(); ++s) {
        for (bool footer : {false, true}) {
            Section& section = sections_[s];
            Ref<UIView>& view = footer ? section.footer : section.header;
            const CGRect rect = footer ? rectForFooterInSection(NSInteger(s)) : rectForHeaderInSection(NSInteger(s));
            if (intersects(rect, visible)) {
                if (!view) {
                    view = makeHeaderView(NSInteger(s), footer);
                }
                if (view) {
                    view->setFrame(rect);
                    if (view->superview().get() != this) {
                        addSubview(view);
                    }
                }
            } else if (view) {
                view->removeFromSuperview();
                view = nullptr;
            }
        }
    }
}

// Every shown cell is pooled and the selection and any open delete button are cleared before the
// structure is queried again.
void UITableView::reloadData()
{
    Ref<UITableView> me = self<UITableView>();
    for (auto& [path, cell] : visible_) {
        enqueue(cell);
    }
    visible_.clear();
    clearHeaders();
    loaded_ = true;
    selected_ = nullptr;
    confirming_ = nullptr;
    queryStructure();
    placeSections();
    tile();
}

// The first layout with a data source performs the initial load. Later layouts re-place sections,
// for example after a width change, and re-tile.
void UITableView::layoutSubviews()
{
    UIScrollView::layoutSubviews();
    if (!loaded_) {
        if (dataSource_.lock()) {
            reloadData();
        }
        return;
    }
    placeSections();
    tile();
}

// Scrolling re-tiles so cells follow the visible region. Before loading, only the background view
// needs refitting.
void UITableView::contentOffsetDidChange()
{
    if (loaded_) {
        tile();
    } else {
        placeFixedViews();
    }
}

NSInteger UITableView::numberOfRowsInSection(NSInteger section) const
{
    if (section < 0 || section >= NSInteger(sections_.size())) {
        return 0;
    }
    return sections_[size_t(section)].rows;
}

// --- Geometry ---

void UITableView::checkIndexPath(const Ref<NSIndexPath>& path, const char* what) const
{
    // A null path, a negative index or one past the current counts raises NSRangeException naming
    // the calling method.
    if (!path || path->section() < 0 || path->section() >= NSInteger(sections_.size()) || path->row() < 0 ||
        path->row() >= sections_[size_t(path->section())].rows) {
        NSException::raise(NSRangeException,
                           stringWithFormat("-[UITableView %s]: invalid index path %@", what,
                                            path ? path->description() : std::string("(null)")));
    }
}

CGRect UITableView::rectForSection(NSInteger section) const
{
    if (section < 0 || section >= NSInteger(sections_.size())) {
        return CGRectZero;
    }
    const Section& s = sections_[size_t(section)];
    return CGRectMake(0, s.y, bounds().size.width, s.height());
}

CGRect UITableView::rectForHeaderInSection(NSInteger section) const
{
    if (section < 0 || section >= NSInteger(sections_.size())) {
        return CGRectZero;
    }
    const Section& s = sections_[size_t(section)];
    return CGRectMake(0, s.y, bounds().size.width, s.headerHeight);
}

CGRect UITableView::rectForFooterInSection(NSInteger section) const
{
    if (section < 0 || section >= NSInteger(sections_.size())) {
        return CGRectZero;
    }
    const Section& s = sections_[size_t(section)];
    // The footer is the bottom footerHeight of the section's rect.
    return CGRectMake(0, s.y + s.height() - s.footerHeight, bounds().size.width, s.footerHeight);
}

CGRect UITableView::rectForRowAtIndexPath(const Ref<NSIndexPath>& path) const
{
    checkIndexPath(path, "rectForRowAtIndexPath:");
    const Section& s = sections_[size_t(path->section())];
    return CGRectMake(0, s.rowY[size_t(path->row())], bounds().size.width, s.rowHeights[size_t(path->row())]);
}

// Linear scan over cached row positions. A point in a header, a footer or past the last row yields
// nil.
Ref<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) const
{
    for (size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        for (size_t r = 0; r < section.rowY.size(); ++r) {
            if (point.y >= section.rowY[r] && point.y < section.rowY[r] + section.rowHeights[r]) {
                return NSIndexPath::indexPathForRow_inSection(NSInteger(r), NSInteger(s));
            }
        }
    }
    return nullptr;
}

std::vector<Ref<NSIndexPath>> UITableView::indexPathsForRowsInRect(CGRect rect) const
{
    std::vector<Ref<NSIndexPath>> paths;
    for (size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        for (size_t r = 0; r < section.rowY.size(); ++r) {
            // Width 1 is enough, since intersects compares only vertical extents.
            if (intersects(CGRectMake(0, section.rowY[r], 1, section.rowHeights[r]), rect)) {
                paths.push_back(NSIndexPath::indexPathForRow_inSection(NSInteger(r), NSInteger(s)));
            }
        }
    }
    return paths;
}

Ref<UITableViewCell> UITableView::cellForRowAtIndexPath(const Ref<NSIndexPath>& path) const
{
    if (!path) {
        return nullptr;
    }
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

Ref<NSIndexPath> UITableView::indexPathForCell(const Ref<UITableViewCell>& cell) const
{
    for (const auto& [path, shown] : visible_) {
        if (shown == cell) {
            return path;
        }
    }
    return nullptr;
}

std::vector<Ref<UITableViewCell>> UITableView::visibleCells() const
{
    std::vector<Ref<UITableViewCell>> cells;
    for (const auto& [path, cell] : visible_) {
        cells.push_back(cell);
    }
    return cells;
}

std::vector<Ref<NSIndexPath>> UITableView::indexPathsForVisibleRows() const
{
    std::vector<Ref<NSIndexPath>> paths;
    for (const auto& [path, cell] : visible_) {
        paths.push_back(path);
    }
    return paths;
}

Ref<UIView> UITableView::headerViewForSection(NSInteger section) const
{
    return section >= 0 && section < NSInteger(sections_.size()) ? sections_[size_t(section)].header : nullptr;
}

Ref<UIView> UITableView::footerViewForSection(NSInteger section) const
{
    return section >= 0 && section < NSInteger(sections_.size()) ? sections_[size_t(section)].footer : nullptr;
}

void UITableView::scrollToRowAtIndexPath_atScrollPosition_animated(const Ref<NSIndexPath>& path,
                                                                   UITableViewScrollPosition position, bool animated)
{
    // An invalid path raises here, before any scrolling.
    const CGRect rect = rectForRowAtIndexPath(path);
    const CGFloat height = bounds().size.height;
    if (position == UITableViewScrollPositionNone) {
        scrollRectToVisible_animated(rect, animated);
        return;
    }
    CGFloat y = rect.origin.y;
    if (position == UITableViewScrollPositionMiddle) {
        // Example: bounds height 400, row at y 1000 with height 44. Middle gives 1022 - 200 = 822
        // and bottom gives 1044 - 400 = 644. The offset is then clamped to the content range and x
        // is kept.
        y = CGRectGetMidY(rect) - height / 2;
    } else if (position == UITableViewScrollPositionBottom) {
        y = CGRectGetMaxY(rect) - height;
    }
    setContentOffset_animated(CGPointMake(contentOffset().x, clampedContentOffset(CGPointMake(0, y)).y), animated);
}

void UITableView::scrollToNearestSelectedRowAtScrollPosition_animated(UITableViewScrollPosition position,
                                                                      bool animated)
{
    if (selected_) {
        scrollToRowAtIndexPath_atScrollPosition_animated(selected_, position, animated);
    }
}

// --- Selection ---

void UITableView::selectRowAtIndexPath_animated_scrollPosition(const Ref<NSIndexPath>& path, bool animated,
                                                               UITableViewScrollPosition position)
{
    // The row is handed over by value: deselecting clears selected_, which a reference would follow.
    const Ref<NSIndexPath> old = selected_;
    if (!path) {
        if (old) {
            deselectRowAtIndexPath_animated(old, animated);
        }
        return;
    }
    // An invalid path raises after any nil-path deselection has been handled.
    checkIndexPath(path, "selectRowAtIndexPath:animated:scrollPosition:");
    if (old && !NSIndexPathEqual(old, path)) {
        deselectRowAtIndexPath_animated(old, animated);
    }
    // A fresh path object is stored, so a caller's path object is not kept.
    selected_ = NSIndexPath::indexPathForRow_inSection(path->row(), path->section());
    // Only a visible cell is updated now. An off-screen row picks up its selection when tile
    // creates its cell.
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) {
        cell->setSelected_animated(true, animated);
    }
    if (position != UITableViewScrollPositionNone) {
        scrollToRowAtIndexPath_atScrollPosition_animated(path, position, animated);
    }
}

void UITableView::deselectRowAtIndexPath_animated(const Ref<NSIndexPath>& path, bool animated)
{
    if (!path) {
        return;
    }
    if (NSIndexPathEqual(path, selected_)) {
        selected_ = nullptr;
    }
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) {
        cell->setSelected_animated(false, animated);
    }
}

// The delegate can redirect or veto: willSelect returning nil cancels. A different previous
// selection is deselected only if willDeselect returns a path, and didDeselect gets that path.
// Selection then happens without animation, and didSelect follows.
void UITableView::selectByUser(const Ref<NSIndexPath>& path)
{
    Ref<UITableView> me = self<UITableView>();
    Ref<UITableViewDelegate> delegate = delegate_.lock();
    Ref<NSIndexPath> target = delegate ? delegate->tableView_willSelectRowAtIndexPath(me, path) : path;
    if (!target) {
        return;
    }
    if (selected_ && !NSIndexPathEqual(selected_, target)) {
        Ref<NSIndexPath> old = selected_;
        Ref<NSIndexPath> deselect = delegate ? delegate->tableView_willDeselectRowAtIndexPath(me, old) : old;
        if (deselect) {
            deselectRowAtIndexPath_animated(deselect, false);
            if (delegate) {
                delegate->tableView_didDeselectRowAtIndexPath(me, deselect);
            }
        }
    }
    selectRowAtIndexPath_animated_scrollPosition(target, false, UITableViewScrollPositionNone);
    if (delegate) {
        delegate->tableView_didSelectRowAtIndexPath(me, target);
    }
}

bool UITableView::simulateTapOnRowAtIndexPath(const Ref<NSIndexPath>& path)
{
    checkIndexPath(path, "simulateTapOnRowAtIndexPath:");
    // Returns false, doing nothing, when selection is off or editing forbids it.
    if (!allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) {
        return false;
    }
    Ref<NSIndexPath> before = selected_;
    selectByUser(path);
    // True if selected_ now holds a different object than before, or if selected_ now equals path.
    return selected_ != before || (selected_ && NSIndexPathEqual(selected_, path));
}

void UITableView::simulateAccessoryButtonTapOnRowAtIndexPath(const Ref<NSIndexPath>& path)
{
    checkIndexPath(path, "simulateAccessoryButtonTapOnRowAtIndexPath:");
    if (Ref<UITableViewDelegate> delegate = delegate_.lock()) {
        delegate->tableView_accessoryButtonTappedForRowWithIndexPath(self<UITableView>(), path);
    }
}

// --- Touches: a touch that begins and ends on one row selects it (a drag cancels it first) ---

void UITableView::touchesBegan_withEvent(const UITouchSet& touches, const Ref<UIEvent>& event)
{
    Ref<UITouch> touch = touches.anyObject();
    // touchedRow_ is cleared up front so a touch that only closes a delete button can never
    // select.
    touchedRow_ = nullptr;
    // A touch beside an open delete button only closes it.
    touchHidConfirmation_ = confirming_ != nullptr;
    if (touchHidConfirmation_) {
        hideDeleteConfirmation();
        return;
    }
    // Only the row under the touch is highlighted, and only when a tap could select it.
    touchedRow_ = touch ? indexPathForRowAtPoint(touch->locationInView(self<UIView>())) : nullptr;
    if (touchedRow_ && allowsSelection_ && (!editing_ || allowsSelectionDuringEditing_)) {
        if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(touchedRow_)) {
            cell->setHighlighted(true);
        }
    }
}

void UITableView::touchesMoved_withEvent(const UITouchSet& touches, const Ref<UIEvent>& event)
{
    Ref<UITouch> touch = touches.anyObject();
    if (!touch || !touchedRow_ || touchHidConfirmation_) {
        return;
    }
    // Leaving the row drops the highlight and gives up the tap for good, even if the finger comes
    // back.
    if (!NSIndexPathEqual(indexPathForRowAtPoint(touch->locationInView(self<UIView>())), touchedRow_)) {
        if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(touchedRow_)) {
            cell->setHighlighted(false);
        }
        touchedRow_ = nullptr;
    }
}

void UITableView::touchesEnded_withEvent(const UITouchSet& touches, const Ref<UIEvent>& event)
{
    // The row is taken and cleared first, so every ending leaves no tracked row.
    Ref<NSIndexPath> row = touchedRow_;
    touchedRow_ = nullptr;
    Ref<UITouch> touch = touches.anyObject();
    if (touchHidConfirmation_ || !row || !touch) {
        touchHidConfirmation_ = false;
        return;
    }
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(row)) {
        cell->setHighlighted(false);
    }
    // Selection needs the touch to end on the same row, with selection still allowed by the
    // current editing state.
    if (NSIndexPathEqual(indexPathForRowAtPoint(touch->locationInView(self<UIView>())), row) && allowsSelection_ &&
        (!editing_ || allowsSelectionDuringEditing_)) {
        selectByUser(row);
    }
}

void UITableView::touchesCancelled_withEvent(const UITouchSet& touches, const Ref<UIEvent>& event)
{
    // (a drag of the content or a swipe cancels the touch: it selects nothing)
    touchHidConfirmation_ = false;
    if (touchedRow_) {
        if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(touchedRow_)) {
            cell->setHighlighted(false);
        }
        touchedRow_ = nullptr;
    }
}

// --- Editing ---

void UITableView::setEditing_animated(bool editing, bool animated)
{
    // An open delete button closes first. Each visible cell then gets a style for the new mode
    // before switching.
    hideDeleteConfirmation();
    editing_ = editing;
    for (auto& [path, cell] : visible_) {
        configureEditing(cell, path);
        cell->setEditing_animated(editing, animated);
    }
}

void UITableView::configureEditing(const Ref<UITableViewCell>& cell, const Ref<NSIndexPath>& path)
{
    // Asked only while editing, as the phone does: out of it nothing shows the style.
    UITableViewCellEditingStyle style = UITableViewCellEditingStyleDelete;
    if (editing_) {
        Ref<UITableView> me = self<UITableView>();
        Ref<UITableViewDataSource> dataSource = dataSource_.lock();
        Ref<UITableViewDelegate> delegate = delegate_.lock();
        // A row the data source cannot edit shows no style. Otherwise the delegate chooses, and
        // without a delegate the style stays delete.
        if (dataSource && !dataSource->tableView_canEditRowAtIndexPath(me, path)) {
            style = UITableViewCellEditingStyleNone;
        } else if (delegate) {
            style = delegate->tableView_editingStyleForRowAtIndexPath(me, path);
        }
    }
    cell->setRowEditingStyle(style);
}

// Shared by the swipe recognizer, the delete control and simulated deletes. Without a data source
// nothing is deletable.
bool UITableView::canDeleteRow(const Ref<NSIndexPath>& path)
{
    Ref<UITableView> me = self<UITableView>();
    Ref<UITableViewDataSource> dataSource = dataSource_.lock();
    Ref<UITableViewDelegate> delegate = delegate_.lock();
    if (!dataSource || !dataSource->tableView_canEditRowAtIndexPath(me, path)) {
        return false;
    }
    const UITableViewCellEditingStyle style =
        delegate ? delegate->tableView_editingStyleForRowAtIndexPath(me, path) : UITableViewCellEditingStyleDelete;
    return style == UITableViewCellEditingStyleDelete;
}

void UITableView::showDeleteConfirmation(const Ref<NSIndexPath>& path, bool swipe)
{
    // Any open button closes first, so at most one row shows a delete button. willBegin is sent
    // only for swipes.
    hideDeleteConfirmation();
    Ref<UITableView> me = self<UITableView>();
    Ref<UITableViewDelegate> delegate = delegate_.lock();
    if (swipe && delegate) {
        delegate->tableView_willBeginEditingRowAtIndexPath(me, path);
    }
    confirming_ = path;
    confirmingBySwipe_ = swipe;
    // confirming_ is set even when the row has no visible cell. tile then opens the button once
    // the row scrolls in.
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) {
        cell->setDeleteConfirmationTitle(
            delegate ? delegate->tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(me, path) : "删除");
        cell->setShowingDeleteConfirmation(true);
    }
}

void UITableView::hideDeleteConfirmation()
{
    if (!confirming_) {
        return;
    }
    Ref<UITableView> me = self<UITableView>();
    Ref<NSIndexPath> path = confirming_;
    confirming_ = nullptr;
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) {
        cell->setShowingDeleteConfirmation(false);
    }
    // didEnd is sent only for buttons opened by swipe, pairing with the willBegin sent for them.
    if (Ref<UITableViewDelegate> delegate = delegate_.lock(); confirmingBySwipe_ && delegate) {
        delegate->tableView_didEndEditingRowAtIndexPath(me, path);
    }
}

void UITableView::commitDelete(const Ref<NSIndexPath>& path)
{
    Ref<UITableView> me = self<UITableView>();
    const bool swipe = confirmingBySwipe_;
    // The button state is cleared before the data source commits. A deleteRows call from the
    // commit then finds no open button to close.
    confirming_ = nullptr;
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) {
        cell->setShowingDeleteConfirmation(false);
    }
    if (Ref<UITableViewDataSource> dataSource = dataSource_.lock()) {
        dataSource->tableView_commitEditingStyle_forRowAtIndexPath(me, UITableViewCellEditingStyleDelete, path);
    }
    if (Ref<UITableViewDelegate> delegate = delegate_.lock(); swipe && delegate) {
        delegate->tableView_didEndEditingRowAtIndexPath(me, path);
    }
}

void UITableView::cellDeleteControlTapped(const Ref<UITableViewCell>& cell)
{
    Ref<NSIndexPath> path = indexPathForCell(cell);
    // The delete control works only while editing. Tapping it again on the open row closes the
    // button.
    if (!path || !editing_) {
        return;
    }
    if (NSIndexPathEqual(path, confirming_)) {
        hideDeleteConfirmation();
    } else if (canDeleteRow(path)) {
        showDeleteConfirmation(path, false);
    }
}

void UITableView::cellDeleteButtonTapped(const Ref<UITableViewCell>& cell)
{
    Ref<NSIndexPath> path = indexPathForCell(cell);
    // Only the row whose button is open can be committed.
    if (path && NSIndexPathEqual(path, confirming_)) {
        commitDelete(path);
    }
}

// Performs a deletion directly. Outside editing it sends the swipe-style willBegin/didEnd pair.
// The data source is known to exist because canDeleteRow checked it.
bool UITableView::simulateDeleteRowAtIndexPath(const Ref<NSIndexPath>& path)
{
    checkIndexPath(path, "simulateDeleteRowAtIndexPath:");
    if (!canDeleteRow(path)) {
        return false;
    }
    Ref<UITableView> me = self<UITableView>();
    Ref<UITableViewDataSource> dataSource = dataSource_.lock();
    Ref<UITableViewDelegate> delegate = delegate_.lock();
    const bool swipe = !editing_;
    if (swipe && delegate) {
        delegate->tableView_willBeginEditingRowAtIndexPath(me, path);
    }
    Ref<UITableViewCell> cell = cellForRowAtIndexPath(path);
    if (cell) {
        // The button is shown for the duration of the commit, so the cell looks as it does during
        // a real deletion.
        cell->setShowingDeleteConfirmation(true);
    }
    dataSource->tableView_commitEditingStyle_forRowAtIndexPath(me, UITableViewCellEditingStyleDelete, path);
    if (cell) {
        cell->setShowingDeleteConfirmation(false);
    }
    if (swipe && delegate) {
        delegate->tableView_didEndEditingRowAtIndexPath(me, path);
    }
    return true;
}

// --- Updates ---

void UITableView::beginUpdates() { ++updateDepth_; }

void UITableView::endUpdates()
{
    // An unmatched endUpdates is ignored. Nested batches apply together once the outermost one
    // ends.
    if (updateDepth_ == 0) {
        return;
    }
    if (--updateDepth_ == 0) {
        // pending_ is taken and left empty before apply runs.
        std::vector<Update> updates = std::move(pending_);
        pending_.clear();
        apply(updates);
    }
}

void UITableView::insertRowsAtIndexPaths_withRowAnimation(const std::vector<Ref<NSIndexPath>>& paths,
                                                          UITableViewRowAnimation animation)
{
    Update update{Update::InsertRows, paths, {}, animation};
    // Outside a batch, each change applies at once. Inside one it waits for the outermost
    // endUpdates. The other update methods below follow the same pattern.
    updateDepth_ > 0 ? pending_.push_back(update) : apply({update});
}

void UITableView::deleteRowsAtIndexPaths_withRowAnimation(const std::vector<Ref<NSIndexPath>>& paths,
                                                          UITableViewRowAnimation animation)
{
    Update update{Update::DeleteRows, paths, {}, animation};
    updateDepth_ > 0 ? pending_.push_back(update) : apply({update});
}

void UITableView::reloadRowsAtIndexPaths_withRowAnimation(const std::vector<Ref<NSIndexPath>>& paths,
                                                          UITableViewRowAnimation animation)
{
    Update update{Update::ReloadRows, paths, {}, animation};
    updateDepth_ > 0 ? pending_.push_back(update) : apply({update});
}

void UITableView::insertSections_withRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation animation)
{
    Update update{Update::InsertSections, {}, sections, animation};
    updateDepth_ > 0 ? pending_.push_back(update) : apply({update});
}

void UITableView::deleteSections_withRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation animation)
{
    Update update{Update::DeleteSections, {}, sections, animation};
    updateDepth_ > 0 ? pending_.push_back(update) : apply({update});
}

void UITableView::reloadSections_withRowAnimation(const std::set<NSInteger>& sections, UITableViewRowAnimation animation)
{
    Update update{Update::ReloadSections, {}, sections, animation};
    updateDepth_ > 0 ? pending_.push_back(update) : apply({update});
}

void UITableView::apply(const std::vector<Update>& updates)
{
    // Rows move under an open delete button: it closes.
    if (confirming_) {
        if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(confirming_)) {
            cell->setShowingDeleteConfirmation(false);
        }
        confirming_ = nullptr;
    }
    // Before the first load there is no old state to map from, so the whole table simply loads.
    if (!loaded_) {
        // Nothing was shown yet: there is no old state to move from.
        reloadData();
        return;
    }
    Ref<UITableView> me = self<UITableView>();
    // Old counts and row positions are copied now, because queryStructure below replaces
    // sections_.
    const NSInteger oldCount = NSInteger(sections_.size());
    std::vector<NSInteger> oldRows;
    std::vector<std::vector<CGFloat>> oldRowY;
    for (const Section& section : sections_) {
        oldRows.push_back(section.rows);
        oldRowY.push_back(section.rowY);
    }
    // One animated update makes the whole batch animated.
    const bool animated = std::any_of(updates.begin(), updates.end(), [](const Update& update) {
        return update.animation != UITableViewRowAnimationNone;
    });
    std::map<const UITableViewCell*, CGRect> oldFrames;
    // Frames are keyed by cell so a cell that moves can start from where it was on screen.
    for (const auto& [path, cell] : visible_) {
        oldFrames[cell.get()] = cell->frame();
    }
    std::set<NSInteger> deletedSections;   // old indexes (reloads count as deleted and inserted)
    std::set<NSInteger> insertedSections;  // new indexes
    std::map<NSInteger, std::set<NSInteger>> deletedRows;   // by old section
    std::map<NSInteger, std::set<NSInteger>> insertedRows;  // by new section
    std::set<Ref<NSIndexPath>, NSIndexPathLess> reloadedRows;
    for (const Update& update : updates) {
        switch (update.kind) {
        case Update::DeleteSections:
        case Update::ReloadSections:
            for (NSInteger s : update.sections) {
                // Deletes and reloads name old sections, and are checked against the old count.
                if (s < 0 || s >= oldCount) {
                    NSException::raise(NSInternalInconsistencyException,
                                       stringWithFormat("attempt to delete section %ld, but there are only %ld "
                                                        "sections before the update",
                                                        long(s), long(oldCount)));
                }
                deletedSections.insert(s);
                if (update.kind == Update::ReloadSections) {
                    insertedSections.insert(s);
                }
            }
            break;
        case Update::InsertSections:
            insertedSections.insert(update.sections.begin(), update.sections.end());
            break;
        case Update::DeleteRows:
        case Update::ReloadRows:
            for (const Ref<NSIndexPath>& path : update.rows) {
                // Deleted or reloaded rows must exist before the update. A bad path raises, with
                // -1 standing in for a nil path in the message.
                if (!path || path->section() < 0 || path->section() >= oldCount || path->row() < 0 ||
                    path->row() >= oldRows[size_t(path->section())]) {
                    NSException::raise(
                        NSInternalInconsistencyException,
                        stringWithFormat("attempt to delete row %ld from section %ld which only contains %ld rows "
                                         "before the update",
                                         long(path ? path->row() : -1), long(path ? path->section() : -1),
                                         long(path && path->section() >= 0 && path->section() < oldCount
                                                  ? oldRows[size_t(path->section())]
                                                  : 0)));
                }
                if (update.kind == Update::DeleteRows) {
                    deletedRows[path->section()].insert(path->row());
                } else {
                    reloadedRows.insert(path);
                }
            }
            break;
        case Update::InsertRows:
            for (const Ref<NSIndexPath>& path : update.rows) {
                // Inserted rows are checked only after the new structure is known.
                if (path) {
                    insertedRows[path->section()].insert(path->row());
                }
            }
            break;
        }
    }

    // Headers belong to the old Section records, so they are removed before queryStructure
    // discards them.
    clearHeaders();
    queryStructure();
    const NSInteger newCount = NSInteger(sections_.size());
    // Example: 3 old sections, delete {1} and insert {0, 2}, so the data source must now report 4.
    if (oldCount - NSInteger(deletedSections.size()) + NSInteger(insertedSections.size()) != newCount) {
        NSException::raise(
            NSInternalInconsistencyException,
            stringWithFormat("Invalid update: invalid number of sections.  The number of sections contained in the "
                             "table view after the update (%ld) must be equal to the number of sections contained in "
                             "the table view before the update (%ld), plus or minus the number of sections inserted "
                             "or deleted (%ld inserted, %ld deleted).",
                             long(newCount), long(oldCount), long(insertedSections.size()),
                             long(deletedSections.size())));
    }
    // Old sections that stay, in order, become the new sections that were not inserted, in order.
    std::map<NSInteger, NSInteger> sectionMap;
    // Example: old 3 sections, deleted {1}, inserted {0}. Old 0 maps to new 1 and old 2 maps to
    // new 2.
    NSInteger next = 0;
    for (NSInteger s = 0; s < oldCount; ++s) {
        if (deletedSections.count(s) != 0) {
            continue;
        }
        while (insertedSections.count(next) != 0) {
            ++next;
        }
        sectionMap[s] = next++;
    }
    for (const auto& [oldSection, newSection] : sectionMap) {
        const NSInteger inserted = NSInteger(insertedRows[newSection].size());
        const NSInteger deleted = NSInteger(deletedRows[oldSection].size());
        // Each surviving section's new count must be its old count plus inserted rows minus
        // deleted ones. Reloaded rows leave the count alone.
        const NSInteger expected = oldRows[size_t(oldSection)] + inserted - deleted;
        const NSInteger actual = sections_[size_t(newSection)].rows;
        if (actual != expected) {
            NSException::raise(
                NSInternalInconsistencyException,
                stringWithFormat("Invalid update: invalid number of rows in section %ld.  The number of rows "
                                 "contained in an existing section after the update (%ld) must be equal to the number "
                                 "of rows contained in that section before the update (%ld), plus or minus the number "
                                 "of rows inserted or deleted from that section (%ld inserted, %ld deleted).",
                                 long(newSection), long(actual), long(oldRows[size_t(oldSection)]), long(inserted),
                                 long(deleted)));
        }
    }
    for (const auto& [section, rows] : insertedRows) {
        // Inserted rows must lie within their new section. Since the sets are ordered, checking
        // the largest and smallest index is enough.
        if (section < 0 || section >= newCount || (!rows.empty() && *rows.rbegin() >= sections_[size_t(section)].rows) ||
            (!rows.empty() && *rows.begin() < 0)) {
            NSException::raise(NSInternalInconsistencyException,
                               stringWithFormat("attempt to insert row into section %ld, but there are only %ld rows "
                                                "in section %ld after the update",
                                                long(section),
                                                long(section >= 0 && section < newCount ? sections_[size_t(section)].rows
                                                                                        : 0),
                                                long(section)));
        }
    }

    // Where an old row is now (nil: it went).
    auto move = [&](const Ref<NSIndexPath>& path) -> Ref<NSIndexPath> {
        if (!path) {
            return nullptr;
        }
        auto mapped = sectionMap.find(path->section());
        if (mapped == sectionMap.end()) {
            return nullptr;
        }
        const std::set<NSInteger>& gone = deletedRows[path->section()];
        if (gone.count(path->row()) != 0) {
            return nullptr;
        }
        // Example: old row 5 with deleted {1, 3} becomes 3. Inserted {0, 4} then shift it: 0 <= 3
        // gives 4, and 4 <= 4 gives 5. The ascending order lets each insertion count against the
        // row as it has grown.
        NSInteger row = path->row() - NSInteger(std::distance(gone.begin(), gone.lower_bound(path->row())));
        for (NSInteger inserted : insertedRows[mapped->second]) {
            if (inserted <= row) {
                ++row;
            }
        }
        return NSIndexPath::indexPathForRow_inSection(row, mapped->second);
    };

    CellMap moved;
    std::vector<Ref<UITableViewCell>> gone;
    for (auto& [path, cell] : visible_) {
        // A reloaded row never keeps its cell. The cell is pooled and tile asks the data source
        // again. A deleted row's cell fades out when animated and is pooled at once otherwise.
        Ref<NSIndexPath> to = reloadedRows.count(path) != 0 ? nullptr : move(path);
        if (to) {
            moved[to] = cell;
        } else if (animated && reloadedRows.count(path) == 0) {
            gone.push_back(cell);
        } else {
            enqueue(cell);
        }
    }
    visible_ = std::move(moved);
    // The selection follows its row. It becomes nil if that row or its section was deleted.
    selected_ = move(selected_);
    placeSections();
    // tile keeps the remapped cells, moving them to their new rects, and creates cells for rows
    // that came into view.
    tile();
    if (!animated) {
        return;
    }
    // Where each row shown now was before the update (rows that were not shown included), so that
    // rows move from there to their new places, as the rows under a deleted one move up.
    std::map<Ref<NSIndexPath>, CGRect, NSIndexPathLess> before;
    const CGFloat width = bounds().size.width;
    for (NSInteger s = 0; s < oldCount; ++s) {
        for (NSInteger r = 0; r < oldRows[size_t(s)]; ++r) {
            const Ref<NSIndexPath> old = NSIndexPath::indexPathForRow_inSection(r, s);
            if (Ref<NSIndexPath> now = move(old); now && visible_.count(now) != 0) {
                const size_t row = size_t(r);
                const CGFloat y = oldRowY[size_t(s)][row];
                // A row's old height is the gap to the next row's y, and the last row in a section
                // gets 0. Only the y is used as a starting point later.
                const CGFloat next = row + 1 < oldRowY[size_t(s)].size() ? oldRowY[size_t(s)][row + 1] : y;
                before[now] = CGRectMake(0, y, width, std::max<CGFloat>(next - y, 0));
            }
        }
    }
    animateRowUpdate(before, oldFrames, gone);
}

void UITableView::animateRowUpdate(const std::map<Ref<NSIndexPath>, CGRect, NSIndexPathLess>& before,
                                   const std::map<const UITableViewCell*, CGRect>& oldFrames,
                                   const std::vector<Ref<UITableViewCell>>& gone)
{
    std::vector<std::pair<Ref<UITableViewCell>, CGRect>> moving;
    std::vector<Ref<UITableViewCell>> arriving;
    for (const auto& [path, cell] : visible_) {
        const CGRect to = cell->frame();
        auto shown = oldFrames.find(cell.get());
        auto was = before.find(path);
        // The starting frame is the cell's own on-screen frame if it was visible, else its row's
        // old rect, else none, which marks it as arriving.
        const CGRect from = shown != oldFrames.end() ? shown->second : was != before.end() ? was->second : CGRectNull;
        if (CGRectIsNull(from)) {
            arriving.push_back(cell);  // a new row fades in where it stands
            cell->setAlpha(0);
        } else if (!CGRectEqualToRect(from, to)) {
            // The cell keeps its new width and height and starts at the old y, so only its
            // vertical position animates.
            cell->setFrame(CGRectMake(to.origin.x, from.origin.y, to.size.width, to.size.height));
            moving.push_back({cell, to});
        }
    }
    for (const Ref<UITableViewCell>& cell : gone) {
        // Deleted rows go to the back, behind the rows sliding over them, and the background goes
        // behind everything.
        sendSubviewToBack(cell);  // the rows moving up pass over it
    }
    if (backgroundView_) {
        sendSubviewToBack(backgroundView_);
    }
    // The completion lives in the cells' own animations: it holds them weakly (the table holds them).
    Weak<UITableView> weak = weakSelf<UITableView>();
    std::vector<Weak<UITableViewCell>> leaving(gone.begin(), gone.end());
    UIView::animateWithDuration_delay_options_animations_completion(
        kRowAnimationDuration, 0, UIViewAnimationOptionCurveEaseInOut,
        [&] {
            for (const auto& [cell, to] : moving) cell->setFrame(to);
            for (const Ref<UITableViewCell>& cell : arriving) cell->setAlpha(1);
            for (const Ref<UITableViewCell>& cell : gone) cell->setAlpha(0);
        },
        [weak, leaving](bool) {
            // The completion pools each leaving cell only if it is still in the table, then
            // restores its alpha so a reused cell is not invisible.
            Ref<UITableView> table = weak.lock();
            for (const Weak<UITableViewCell>& weakCell : leaving) {
                const Ref<UITableViewCell> cell = weakCell.lock();
                if (!cell) {
                    continue;
                }
                if (table && cell->superview() == table) {
                    table->enqueue(cell);
                }
                cell->setAlpha(1);
            }
        });
}
