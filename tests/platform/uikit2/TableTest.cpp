/*
 * Exercises the table view, its controller and its cells against a scripted data source. Feed
 * serves rows from nested string vectors, counts how often the table asks for sections, rows,
 * heights and cells, and logs selection, deletion and scroll callbacks as strings. Most tests
 * build a TableStage, which puts a 320×200 plain table in the stage's window with one Feed as both
 * data source and delegate. They fill the Feed, call reloadData (or let a layout pass load the
 * table), then check geometry, cell reuse and the event log. Feed holds the model, so a test that
 * changes rows must edit sections before telling the table, or the table's row-count check throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Stage.h"
#include "platform/foundation/NSException.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewController.h"

namespace {

// Takes the section first and the row second, the reverse of the NSIndexPath factory it wraps, so
// path(0, 2) is row 2 of section 0.
Ref<NSIndexPath> path(NSInteger section, NSInteger row) { return NSIndexPath::indexPathForRow_inSection(row, section); }

// A data source and delegate over a list of sections, counting what the table asks.
class Feed : public NSObject, public UITableViewDataSource, public UITableViewDelegate {
public:
    // Starts as one empty section, so a fresh Feed reports one section of zero rows until fill
    // adds more.
    std::vector<std::vector<std::string>> sections{{}};
    // Rows not listed answer UITableViewDefaultHeight; the reload test's content height of 99 * 44
    // + 100 shows that default is 44 points.
    std::map<std::pair<NSInteger, NSInteger>, CGFloat> heights;  // (section, row) -> height
    // Indexed by section; sections past its end get an empty title.
    std::vector<std::string> headerTitles;
    // Sections not listed answer UITableViewDefaultHeight, which the table turns into its standard
    // header height: 22 points for a titled plain section in the content-size test.
    std::map<NSInteger, CGFloat> headerHeights;
    // Only sections listed here get a footer view, 320 wide and as tall as the mapped value.
    std::map<NSInteger, CGFloat> footerViewHeights;
    // Counters read by the reload test, which expects one section question, one row question per
    // section and one height question per row.
    int sectionQuestions = 0;
    int rowQuestions = 0;
    int heightQuestions = 0;
    // Text of each row the table asked a cell for, in order; takeCells empties it between checks.
    std::vector<std::string> cellsAskedFor;
    // Counts cells created because the reuse queue was empty, so a count that stays flat across
    // scrolling means every cell came back from the queue.
    int cellsMade = 0;
    std::vector<std::string> events;
    // When set, willSelect answers this path in place of the touched one, so the table selects the
    // redirected row.
    Ref<NSIndexPath> redirect;

    NSInteger numberOfSectionsInTableView(const Ref<UITableView>&) override
    {
        ++sectionQuestions;
        return NSInteger(sections.size());
    }
    NSInteger tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger section) override
    {
        ++rowQuestions;
        return NSInteger(sections[size_t(section)].size());
    }
    CGFloat tableView_heightForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& p) override
    {
        ++heightQuestions;
        auto it = heights.find({p->section(), p->row()});
        return it == heights.end() ? UITableViewDefaultHeight : it->second;
    }
    std::string tableView_titleForHeaderInSection(const Ref<UITableView>&, NSInteger section) override
    {
        return size_t(section) < headerTitles.size() ? headerTitles[size_t(section)] : std::string();
    }
    CGFloat tableView_heightForHeaderInSection(const Ref<UITableView>&, NSInteger section) override
    {
        auto it = headerHeights.find(section);
        return it == headerHeights.end() ? UITableViewDefaultHeight : it->second;
    }
    Ref<UIView> tableView_viewForFooterInSection(const Ref<UITableView>&, NSInteger section) override
    {
        auto it = footerViewHeights.find(section);
        return it == footerViewHeights.end() ? nullptr : UIView::initWithFrame(CGRectMake(0, 0, 320, it->second));
    }
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(const Ref<UITableView>& table,
                                                         const Ref<NSIndexPath>& p) override
    {
        // Logged before the dequeue, so each request is recorded whether the cell is reused or
        // new.
        const std::string& text = sections[size_t(p->section())][size_t(p->row())];
        cellsAskedFor.push_back(text);
        // The queue is tried first; a cell is made and counted only when it gives nothing back.
        Ref<UITableViewCell> cell = table->dequeueReusableCellWithIdentifier("Cell");
        if (!cell) {
            cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "Cell");
            ++cellsMade;
        }
        // The text is set every time, overwriting whatever a reused cell last showed.
        cell->textLabel()->setText(text);
        return cell;
    }
    Ref<NSIndexPath> tableView_willSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& p) override
    {
        events.push_back("will select " + sections[size_t(p->section())][size_t(p->row())]);
        // Returning the touched path selects it; with redirect at row 3, a tap on row 2 ends with
        // row 3 selected.
        return redirect ? redirect : p;
    }
    void tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& p) override
    {
        events.push_back("did select " + sections[size_t(p->section())][size_t(p->row())]);
    }
    void tableView_didDeselectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& p) override
    {
        events.push_back("did deselect " + sections[size_t(p->section())][size_t(p->row())]);
    }
    void tableView_commitEditingStyle_forRowAtIndexPath(const Ref<UITableView>& table, UITableViewCellEditingStyle,
                                                        const Ref<NSIndexPath>& p) override
    {
        // The row leaves the model before the table hears of it: the table compares the data
        // source's new count with the old count minus deletions and throws
        // NSInternalInconsistencyException on a mismatch.
        auto& rows = sections[size_t(p->section())];
        events.push_back("delete " + rows[size_t(p->row())]);
        rows.erase(rows.begin() + p->row());
        table->deleteRowsAtIndexPaths_withRowAnimation({p}, UITableViewRowAnimationFade);
    }
    bool tableView_canEditRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& p) override
    {
        // Row 0 of every section is not editable: it gets no delete control, a simulated delete on
        // it returns false, and a swipe on it acts as a tap.
        return p->row() != 0;
    }
    // One entry per scroll callback lets the shrinking-list test check that the table moved its
    // offset exactly once.
    void scrollViewDidScroll(const Ref<UIScrollView>&) override { events.push_back("scroll"); }

    // Replaces one section's rows with prefix0 … prefix(count − 1), adding empty sections before
    // it as needed and never removing sections; fill(1, 3, "b") on a one-section feed leaves
    // section 0 alone and makes section 1 b0, b1, b2.
    void fill(size_t section, size_t count, const std::string& prefix)
    {
        sections.resize(std::max(sections.size(), section + 1));
        sections[section].clear();
        for (size_t i = 0; i < count; ++i) {
            sections[section].push_back(prefix + std::to_string(i));
        }
    }
    // Hands back the request log and leaves it empty, so each check sees only requests made since
    // the previous call.
    std::vector<std::string> takeCells() { return std::exchange(cellsAskedFor, {}); }
};

// Shared fixture: 200 points tall, the table shows four to five 44-point rows, and being in the
// window it receives the stage's touches and layout passes.
struct TableStage : Stage {
    Ref<Feed> feed = std::make_shared<Feed>();
    Ref<UITableView> table = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 200), UITableViewStylePlain);
    TableStage()
    {
        table->setDataSource(feed);
        table->setDelegate(feed);
        window->addSubview(table);
    }
};

// Reads the label text of each cell, in the order given, so visible cells can be compared as
// strings.
std::vector<std::string> texts(const std::vector<Ref<UITableViewCell>>& cells)
{
    std::vector<std::string> out;
    for (const auto& cell : cells) {
        out.push_back(cell->textLabel()->text());
    }
    return out;
}

}  // namespace

TEST(UITableViewTest, ReloadAsksRowsAndHeightsButOnlyTheVisibleCells)
{
    TableStage stage;
    stage.feed->fill(0, 100, "r");
    // Rows 0 to 3 span 0–44, 44–144, 144–188 and 188–232, so the 200-point band shows exactly
    // those four.
    stage.feed->heights[{0, 1}] = 100;  // rows: 44, 100, 44, ... in a 200-point band
    stage.table->reloadData();
    // Heights are asked for all 100 rows although only four get cells, since the content size
    // needs every row's height.
    EXPECT_EQ(stage.feed->sectionQuestions, 1);
    EXPECT_EQ(stage.feed->rowQuestions, 1);
    EXPECT_EQ(stage.feed->heightQuestions, 100);
    EXPECT_EQ(stage.feed->takeCells(), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
    // 99 rows at 44 plus one at 100 gives 4456.
    EXPECT_EQ(stage.table->contentSize(), CGSizeMake(320, 99 * 44 + 100));
    EXPECT_EQ(texts(stage.table->visibleCells()), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
    EXPECT_EQ(stage.table->cellForRowAtIndexPath(path(0, 2))->frame(), CGRectMake(0, 144, 320, 44));
    // Row 4 starts at 232, below the band, so it has no cell.
    EXPECT_FALSE(stage.table->cellForRowAtIndexPath(path(0, 4)));

    // Scrolling past two rows (144 points): they go to the reuse queue and come back as new rows.
    stage.table->setContentOffset(CGPointMake(0, 144));
    // At offset 144 the band is 144–344: r0 and r1 (which ends exactly at 144) leave, and r4, r5,
    // r6 (232–364) enter; two freed cells plus one new one make five cells in all.
    EXPECT_EQ(stage.feed->takeCells(), (std::vector<std::string>{"r4", "r5", "r6"}));
    EXPECT_EQ(stage.feed->cellsMade, 5);
    EXPECT_EQ(texts(stage.table->visibleCells()), (std::vector<std::string>{"r2", "r3", "r4", "r5", "r6"}));
    // Both freed cells were taken again, so the queue is empty.
    EXPECT_EQ(stage.table->reusableCellCount("Cell"), 0u);
    stage.table->setContentOffset(CGPointMake(0, 1000));
    EXPECT_EQ(stage.feed->cellsMade, 5);  // every cell came from the queue
    // Row n ≥ 2 starts at 144 + (n − 2) × 44, so row 21 spans 980–1024 and is first at offset
    // 1000; rows 21 to 25 fit in the five existing cells.
    EXPECT_EQ(stage.table->indexPathsForVisibleRows().front()->row(), 21);

    // A reload gives every cell back to the queue before asking again.
    stage.feed->takeCells();
    stage.table->reloadData();
    // Because reload returns all cells to the queue first, the rows it asks for again need no new
    // cell.
    EXPECT_EQ(stage.feed->cellsMade, 5);
}

TEST(UITableViewTest, ContentSizeCountsHeadersFootersAndTheTableViews)
{
    TableStage stage;
    stage.feed->fill(0, 2, "a");
    stage.feed->fill(1, 3, "b");
    stage.feed->fill(2, 1, "c");
    // Section 1's empty title leaves its header height to headerHeights alone.
    stage.feed->headerTitles = {"First", "", "Third"};
    stage.feed->headerHeights[1] = 30;      // a height without a title or view
    stage.feed->footerViewHeights[2] = 15;  // a footer view without a height
    stage.table->setTableHeaderView(UIView::initWithFrame(CGRectMake(0, 0, 100, 50)));
    stage.table->setTableFooterView(UIView::initWithFrame(CGRectMake(0, 0, 100, 40)));
    stage.table->reloadData();
    // 50 + (22 + 88) + (30 + 132) + (22 + 44 + 15) + 40
    EXPECT_EQ(stage.table->contentSize().height, 443);
    // Section 0 spans 50 to 160 (a 22-point header and two rows), so section 1's 30-point header
    // starts at 160.
    EXPECT_EQ(stage.table->rectForHeaderInSection(1), CGRectMake(0, 160, 320, 30));
    // 160 + 30 + 3 × 44 = 322, plus section 2's 22-point header, puts its first row at 344.
    EXPECT_EQ(stage.table->rectForRowAtIndexPath(path(2, 0)), CGRectMake(0, 344, 320, 44));
    EXPECT_EQ(stage.table->rectForFooterInSection(2), CGRectMake(0, 388, 320, 15));
    // The table footer follows section 2's footer at 388 + 15 = 403 and, like the header view, is
    // widened to the table's 320 points.
    EXPECT_EQ(stage.table->tableFooterView()->frame(), CGRectMake(0, 403, 320, 40));
    EXPECT_EQ(stage.table->tableHeaderView()->frame().size.width, 320);
    auto header = std::dynamic_pointer_cast<UILabel>(stage.table->headerViewForSection(0));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text(), "First");
    // Its text keeps off the table's edge, as the rows' text does; its background spans the width.
    header->layer()->display();
    const auto records = header->layer()->drawing()->records();
    const auto text = std::find_if(records.begin(), records.end(),
                                   [](const CGDrawingRecord& r) { return r.kind == CGDrawingRecord::kText; });
    ASSERT_NE(text, records.end());
    // The header's text starts 10 points in from the table's left edge.
    EXPECT_EQ(text->rect.origin.x, 10);
    EXPECT_EQ(header->frame().size.width, 320);
    // y = 200 lies in section 1's first row, which spans 190 to 234.
    EXPECT_EQ(stage.table->indexPathForRowAtPoint(CGPointMake(10, 200))->row(), 0);
    EXPECT_EQ(stage.table->indexPathForRowAtPoint(CGPointMake(10, 200))->section(), 1);
    // y = 60 falls in section 0's header, 50 to 72, where no row is.
    EXPECT_FALSE(stage.table->indexPathForRowAtPoint(CGPointMake(10, 60)));  // a header
    EXPECT_FALSE(stage.table->indexPathForRowAtPoint(CGPointMake(10, 430)));  // the table footer

    // Grouped tables keep a gap for sections without a title, and more room for titles.
    auto grouped = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 480), UITableViewStyleGrouped);
    // A separate feed and grouped table, outside TableStage, so the plain-style numbers above are
    // not mixed in.
    auto feed = std::make_shared<Feed>();
    feed->fill(0, 1, "g");
    feed->fill(1, 1, "h");
    feed->headerTitles = {"", "Titled"};
    grouped->setDataSource(feed);
    grouped->setDelegate(feed);
    grouped->reloadData();
    // (10 + 44 + 10) + (36 + 44 + 10)
    EXPECT_EQ(grouped->contentSize().height, 154);
}

TEST(UITableViewTest, UpdatesKeepCellsAndRefuseInconsistentCounts)
{
    TableStage stage;
    stage.feed->fill(0, 3, "r");
    stage.table->reloadData();
    // Cells kept from before the update, to check by identity which ones survive it.
    Ref<UITableViewCell> r1 = stage.table->cellForRowAtIndexPath(path(0, 1));
    Ref<UITableViewCell> r2 = stage.table->cellForRowAtIndexPath(path(0, 2));
    // Row 2 is selected so the test can see the selection follow r2 through the update.
    stage.table->selectRowAtIndexPath_animated_scrollPosition(path(0, 2), false, UITableViewScrollPositionNone);
    stage.feed->takeCells();

    auto& rows = stage.feed->sections[0];
    // Inserting at the front moves r1 to index 2, so the erase removes r1 and the model becomes
    // new, r0, r2.
    rows.insert(rows.begin(), "new");
    rows.erase(rows.begin() + 2);  // r1 goes
    // Not animated: the deleted row's cell is free at once (animated, it fades out first).
    stage.table->beginUpdates();
    // Within one update block deletions use old indexes (r1 was row 1) and insertions new ones
    // ("new" at row 0); endUpdates applies both and checks 3 − 1 + 1 = 3 rows.
    stage.table->deleteRowsAtIndexPaths_withRowAnimation({path(0, 1)}, UITableViewRowAnimationNone);
    stage.table->insertRowsAtIndexPaths_withRowAnimation({path(0, 0)}, UITableViewRowAnimationNone);
    stage.table->endUpdates();
    // Only the inserted row needs a cell; r0 and r2 keep theirs.
    EXPECT_EQ(stage.feed->takeCells(), std::vector<std::string>{"new"});
    EXPECT_EQ(stage.table->cellForRowAtIndexPath(path(0, 2)), r2);  // r2 moved but kept its cell
    EXPECT_EQ(stage.table->cellForRowAtIndexPath(path(0, 0)), r1);  // the deleted row's cell, reused
    EXPECT_EQ(stage.table->indexPathForSelectedRow()->row(), 2);
    // Three rows of 44 points.
    EXPECT_EQ(stage.table->contentSize().height, 132);

    // The data source forgot to add the row it announces: the platform's exception.
    try {
        // The model was not changed, so the table expects four rows while the data source still
        // reports three.
        stage.table->insertRowsAtIndexPaths_withRowAnimation({path(0, 3)}, UITableViewRowAnimationNone);
        FAIL() << "an inconsistent update was accepted";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_NE(e.reason().find("invalid number of rows in section 0"), std::string::npos);
    }
}

TEST(UITableViewTest, TapsSelectThroughTheDelegate)
{
    TableStage stage;
    stage.feed->fill(0, 5, "r");
    stage.table->reloadData();
    // y = 50 lies in row 1 (44–88).
    stage.window->simulateTap(CGPointMake(100, 50));  // row 1
    EXPECT_EQ(stage.feed->events, (std::vector<std::string>{"will select r1", "did select r1"}));
    EXPECT_TRUE(stage.table->cellForRowAtIndexPath(path(0, 1))->isSelected());
    // Selecting the cell also highlights its label.
    EXPECT_TRUE(stage.table->cellForRowAtIndexPath(path(0, 1))->textLabel()->isHighlighted());

    // willSelect may send the selection elsewhere; the old row is deselected first.
    stage.feed->events.clear();
    stage.feed->redirect = path(0, 3);
    EXPECT_TRUE(stage.table->simulateTapOnRowAtIndexPath(path(0, 2)));
    // willSelect names the touched row; the old selection r1 is deselected before the redirected
    // r3 is selected.
    EXPECT_EQ(stage.feed->events,
              (std::vector<std::string>{"will select r2", "did deselect r1", "did select r3"}));
    EXPECT_FALSE(stage.table->cellForRowAtIndexPath(path(0, 1))->isSelected());
    EXPECT_EQ(stage.table->indexPathForSelectedRow()->row(), 3);

    // A touch that leaves its row (dragging the table) selects nothing.
    stage.feed->events.clear();
    // The touch starts in row 0 and moves 110 points down, out of its row, which the table takes
    // as a drag rather than a tap.
    stage.window->simulateTouchBegan(CGPointMake(100, 10));
    stage.window->simulateTouchMoved(CGPointMake(100, 120));
    stage.window->simulateTouchEnded();
    for (const std::string& event : stage.feed->events) {
        EXPECT_EQ(event.find("select"), std::string::npos) << event;
    }

    stage.table->setAllowsSelection(false);
    // With selection off, a simulated tap reports that nothing was selected.
    EXPECT_FALSE(stage.table->simulateTapOnRowAtIndexPath(path(0, 0)));
}

TEST(UITableViewTest, DeletingARowCommitsThroughTheDataSource)
{
    TableStage stage;
    stage.feed->fill(0, 3, "r");
    stage.table->reloadData();
    // canEdit refuses row 0, so the feed's commit is never called and no event is logged.
    EXPECT_FALSE(stage.table->simulateDeleteRowAtIndexPath(path(0, 0)));  // not editable
    // The feed's commit removes r1 from the model and then deletes the row from the table.
    EXPECT_TRUE(stage.table->simulateDeleteRowAtIndexPath(path(0, 1)));
    EXPECT_EQ(stage.feed->events, std::vector<std::string>{"delete r1"});
    EXPECT_EQ(stage.table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(texts(stage.table->visibleCells()), (std::vector<std::string>{"r0", "r2"}));
}

namespace {

// A list whose rows are deleted by touch: it hears the row's editing begin and end and titles the
// delete button itself.
class EditingFeed : public Feed {
public:
    // Answers true so the table treats this data source as handling commitEditingStyle.
    bool respondsToCommitEditingStyle() const override { return true; }
    void tableView_willBeginEditingRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& p) override
    {
        // Reads section 0 only; the tests that use this feed have a single section.
        events.push_back("will edit " + sections[0][size_t(p->row())]);
    }
    void tableView_didEndEditingRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& p) override
    {
        // didEnd can arrive after the row is deleted, so a path past the end logs "?"; after r2 is
        // deleted from r0, r2, r3, path (0, 1) names r3 and logs "did end r3".
        events.push_back("did end " + (size_t(p->row()) < sections[0].size() ? sections[0][size_t(p->row())] : "?"));
    }
    std::string tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(const Ref<UITableView>&,
                                                                           const Ref<NSIndexPath>&) override
    {
        // A custom title the test checks the delete button shows verbatim.
        return "取消关注";
    }
};

// Centre of the view converted with a nil target view, which UIKit takes as window coordinates, so
// a simulated tap there lands on that view.
CGPoint rowPartMiddle(const Ref<UIView>& view)
{
    const CGRect b = view->bounds();
    return view->convertPoint_toView(CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b)), nullptr);
}

}  // namespace

TEST(UITableViewTest, TouchesDeleteARowThroughItsDeleteControlOrASwipe)
{
    TableStage stage;
    auto feed = std::make_shared<EditingFeed>();
    stage.table->setDataSource(feed);
    stage.table->setDelegate(feed);
    feed->fill(0, 4, "r");
    stage.table->reloadData();
    // Looks the cell up on every call, since rows move to other cells after a deletion.
    auto cell = [&](NSInteger row) { return stage.table->cellForRowAtIndexPath(path(0, row)); };
    // Starts at x = 250 on the row's middle, moves in four equal steps to (250 + dx, mid + dy),
    // then lifts; swipe(1, −80, 4) ends at x = 170, 4 points lower.
    auto swipe = [&](NSInteger row, CGFloat dx, CGFloat dy) {
        const CGRect r = stage.table->rectForRowAtIndexPath(path(0, row));
        const CGPoint from = CGPointMake(250, CGRectGetMidY(r));
        stage.window->simulateTouchBegan(from);
        for (int step = 1; step <= 4; ++step) {
            stage.window->simulateTouchMoved(CGPointMake(from.x + dx * step / 4, from.y + dy * step / 4));
        }
        stage.window->simulateTouchEnded();
    };

    // Editing mode: the red control on the rows that may be edited; a tap on it opens the button.
    stage.table->setEditing(true);
    // canEdit refuses row 0, so it gets no control.
    EXPECT_FALSE(cell(0)->deleteControl());
    ASSERT_TRUE(cell(1)->deleteControl());
    EXPECT_FALSE(cell(1)->deleteConfirmationButton());
    // The content view is pushed right of the control so the two do not overlap.
    EXPECT_GE(cell(1)->contentView()->frame().origin.x, CGRectGetMaxX(cell(1)->deleteControl()->frame()));
    stage.window->simulateTap(rowPartMiddle(cell(1)->deleteControl()));
    ASSERT_TRUE(cell(1)->deleteConfirmationButton());
    EXPECT_EQ(cell(1)->deleteConfirmationButton()->titleForState(UIControlStateNormal), "取消关注");
    EXPECT_LE(CGRectGetMaxX(cell(1)->contentView()->frame()), cell(1)->deleteConfirmationButton()->frame().origin.x);
    // The table records which row shows the button.
    EXPECT_TRUE(NSIndexPathEqual(stage.table->indexPathForDeleteConfirmation(), path(0, 1)));
    // A touch anywhere else closes it and does nothing more.
    stage.window->simulateTap(rowPartMiddle(cell(2)));
    EXPECT_FALSE(cell(1)->deleteConfirmationButton());
    // The closing tap neither selects nor deletes anything.
    EXPECT_TRUE(feed->events.empty());
    // Control, then the button: the data source commits the deletion.
    stage.window->simulateTap(rowPartMiddle(cell(1)->deleteControl()));
    stage.window->simulateTap(rowPartMiddle(cell(1)->deleteConfirmationButton()));
    // In editing mode the button commits at once; no will-edit or did-end events are logged on
    // this path.
    EXPECT_EQ(feed->events, std::vector<std::string>{"delete r1"});
    EXPECT_EQ(texts(stage.table->visibleCells()), (std::vector<std::string>{"r0", "r2", "r3"}));

    // Out of editing mode no control shows, and a sideways swipe opens the button on editable rows.
    stage.table->setEditing(false);
    EXPECT_FALSE(cell(1)->deleteControl());
    feed->events.clear();
    swipe(0, -80, 2);  // r0 may not be edited: the row keeps its touch
    swipe(1, 0, 8);    // not sideways: a tap
    swipe(1, -8, 2);   // too short: a tap
    EXPECT_FALSE(stage.table->indexPathForDeleteConfirmation());
    // The swipe on r0 acts as a tap on r0; the vertical and short swipes are taps on row 1, now
    // r2: the first deselects r0, the second hits the already selected row, so no deselect is
    // logged.
    EXPECT_EQ(feed->events, (std::vector<std::string>{"will select r0", "did select r0", "will select r2",
                                                      "did deselect r0", "did select r2", "will select r2",
                                                      "did select r2"}));
    feed->events.clear();
    swipe(1, -80, 4);
    ASSERT_TRUE(cell(1)->deleteConfirmationButton());
    stage.window->simulateTap(rowPartMiddle(cell(1)->deleteConfirmationButton()));
    // A swipe brackets the deletion with willBegin and didEnd editing; didEnd gets the same path,
    // which now holds r3.
    EXPECT_EQ(feed->events, (std::vector<std::string>{"will edit r2", "delete r2", "did end r3"}));
    EXPECT_EQ(texts(stage.table->visibleCells()), (std::vector<std::string>{"r0", "r3"}));
    // A swipe the other way opens it too; a tap beside it ends the row's editing without deleting.
    feed->events.clear();
    swipe(1, 60, 0);
    ASSERT_TRUE(cell(1)->deleteConfirmationButton());
    // x = 100 in row 0 is beside the open button, so the tap closes it, logs did end and selects
    // nothing.
    stage.window->simulateTap(CGPointMake(100, CGRectGetMidY(stage.table->rectForRowAtIndexPath(path(0, 0)))));
    EXPECT_FALSE(cell(1)->deleteConfirmationButton());
    EXPECT_EQ(feed->events, (std::vector<std::string>{"will edit r3", "did end r3"}));
}

TEST(UITableViewTest, ScrollingToARowClampsToTheContent)
{
    TableStage stage;
    stage.feed->fill(0, 20, "r");
    stage.table->reloadData();
    // Row 10's top is 10 × 44 = 440, within the largest offset 880 − 200 = 680.
    stage.table->scrollToRowAtIndexPath_atScrollPosition_animated(path(0, 10), UITableViewScrollPositionTop, false);
    EXPECT_EQ(stage.table->contentOffset().y, 440);
    // Row 19's top would be 836, so the offset is clamped to 680.
    stage.table->scrollToRowAtIndexPath_atScrollPosition_animated(path(0, 19), UITableViewScrollPositionTop, false);
    EXPECT_EQ(stage.table->contentOffset().y, 880 - 200);
    // Centring row 1 (middle at 66) in a 200-point band asks for −34, clamped to 0.
    stage.table->scrollToRowAtIndexPath_atScrollPosition_animated(path(0, 1), UITableViewScrollPositionMiddle, false);
    EXPECT_EQ(stage.table->contentOffset().y, 0);
    // From offset 680 row 6 (264–308) is above the band, so the least scroll puts its bottom at
    // the band's bottom: 308 − 200 = 108.
    stage.table->scrollToRowAtIndexPath_atScrollPosition_animated(path(0, 6), UITableViewScrollPositionNone, false);
    EXPECT_EQ(stage.table->contentOffset().y, 7 * 44 - 200);
    EXPECT_EQ(texts(stage.table->visibleCells()).back(), "r6");
    // Row 20 is past the last row, so the call throws instead of clamping.
    EXPECT_THROW(stage.table->scrollToRowAtIndexPath_atScrollPosition_animated(path(0, 20),
                                                                               UITableViewScrollPositionTop, false),
                 NSException);
}

// A list that becomes shorter than where it stands shows its rows, never the blank past its end: at
// rest, whether it was reloaded or a row was deleted, it stands at its new end (and tells its delegate
// so). A list held by a finger, or moving by itself, is brought there by the drag or the motion.
TEST(UITableViewTest, AListThatBecomesShorterThanWhereItStandsShowsItsRows)
{
    // Every case starts 50 rows down (offset 2200) in a 100-row list, then reloads with rowsAfter
    // rows.
    const struct {
        const char* name;
        size_t rowsAfter;
        CGFloat offsetAfter;  // 44-point rows in a 200-point table
        const char* lastShown;
    } cases[] = {
        {"a page of rows", 20, 20 * 44 - 200, "r19"},
        {"fewer rows than fill the table", 3, 0, "r2"},
        {"no rows", 0, 0, nullptr},
        {"rows enough to stay", 80, 50 * 44, nullptr},
    };
    // 20 rows make 880 points, largest offset 680, reached with one scroll event; 3 rows fit in
    // 200, giving 0; 80 rows allow up to 3320, so 2200 stands and nothing scrolls.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableStage stage;
        stage.feed->fill(0, 100, "r");
        stage.table->reloadData();
        stage.table->setContentOffset(CGPointMake(0, 50 * 44));
        stage.feed->fill(0, c.rowsAfter, "r");
        stage.feed->events.clear();
        stage.table->reloadData();
        EXPECT_EQ(stage.table->contentOffset().y, c.offsetAfter);
        const auto shown = texts(stage.table->visibleCells());
        // A null lastShown skips the end check; with no rows only the offset is checked.
        if (c.lastShown) {
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(), c.lastShown);
            EXPECT_EQ(stage.feed->events, std::vector<std::string>{"scroll"});
        } else if (c.rowsAfter > 0) {
            EXPECT_FALSE(shown.empty());
            EXPECT_TRUE(stage.feed->events.empty());
        }
    }
    {
        SCOPED_TRACE("a row deleted at the end");
        TableStage stage;
        stage.feed->fill(0, 10, "r");
        stage.table->reloadData();
        // Ten rows stand at their largest offset, 240; deleting the last lowers it to 196.
        stage.table->setContentOffset(CGPointMake(0, 10 * 44 - 200));
        stage.feed->sections[0].pop_back();
        stage.table->deleteRowsAtIndexPaths_withRowAnimation({path(0, 9)}, UITableViewRowAnimationNone);
        EXPECT_EQ(stage.table->contentOffset().y, 9 * 44 - 200);
        EXPECT_EQ(texts(stage.table->visibleCells()).back(), "r8");
    }
    {
        SCOPED_TRACE("held by a finger");
        TableStage stage;
        stage.feed->fill(0, 100, "r");
        stage.table->reloadData();
        // The finger stays down after this drag, so the reload leaves the offset where the finger
        // holds it.
        stage.table->simulateDragToContentOffset(CGPointMake(0, 50 * 44));
        stage.feed->fill(0, 20, "r");
        stage.table->reloadData();
        EXPECT_EQ(stage.table->contentOffset().y, 50 * 44);
    }
}

TEST(UITableViewTest, AMissingCellThrowsAsOnThePhone)
{
    class Empty : public NSObject, public UITableViewDataSource {
    public:
        // Only a row count is given and no cell, so the reload throws when it needs a cell for
        // that one row.
        NSInteger tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger) override { return 1; }
    };
    Stage stage;
    auto table = UITableView::initWithFrame(CGRectMake(0, 0, 320, 100));
    auto source = std::make_shared<Empty>();
    table->setDataSource(source);
    EXPECT_THROW(table->reloadData(), NSException);
}

TEST(UITableViewTest, TheTableLoadsItselfWhenLaidOut)
{
    TableStage stage;
    stage.feed->fill(0, 2, "r");
    // Nothing is loaded until the table is first laid out.
    EXPECT_FALSE(stage.table->hasLoadedData());
    // Runs the main queue, where the window's layout pass loads the table.
    drainMain();  // the layout pass
    EXPECT_TRUE(stage.table->hasLoadedData());
    // Two 44-point rows both fit in the 200-point band.
    EXPECT_EQ(stage.table->visibleCells().size(), 2u);
}

TEST(UITableViewControllerTest, LoadsOnFirstAppearanceAndClearsTheSelectionLater)
{
    class List : public UITableViewController {
    public:
        NSInteger tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger) override { return 3; }
        Ref<UITableViewCell> tableView_cellForRowAtIndexPath(const Ref<UITableView>& table,
                                                             const Ref<NSIndexPath>&) override
        {
            ++cells;
            // A new cell per request, counted, so any reload would show as a rise in cells.
            return UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleSubtitle, "c");
        }
        int cells = 0;
    };
    Stage stage;
    // Builds the controller with a table of the given style and sets itself as that table's data
    // source.
    auto list = UITableViewController::makeWithStyle<List>(UITableViewStyleGrouped);
    EXPECT_EQ(list->tableView()->style(), UITableViewStyleGrouped);
    EXPECT_EQ(list->tableView()->dataSource(), std::static_pointer_cast<UITableViewDataSource>(list));
    // Being shown as root is the first appearance, which loads the three rows.
    stage.window->setRootViewController(list);
    EXPECT_EQ(list->cells, 3);
    list->tableView()->simulateTapOnRowAtIndexPath(path(0, 1));
    // Disappearing and reappearing clears the selection made by the tap, without reloading: cells
    // stays at 3.
    list->beginAppearanceTransition(false, false);
    list->endAppearanceTransition();
    list->beginAppearanceTransition(true, false);
    list->endAppearanceTransition();
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
    EXPECT_EQ(list->cells, 3);
    list->setEditing(true);
    EXPECT_TRUE(list->tableView()->isEditing());
    EXPECT_TRUE(list->tableView()->visibleCells().front()->isEditing());
    // In editing mode each visible cell's content view is pushed 32 points right.
    EXPECT_EQ(list->tableView()->visibleCells().front()->contentView()->frame().origin.x, 32);
}

TEST(UITableViewCellTest, StylesLayOutTheirLabelsAndAccessories)
{
    Stage stage;
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleValue1, "v");
    cell->setFrame(CGRectMake(0, 0, 320, 44));
    cell->textLabel()->setText("Name");
    cell->detailTextLabel()->setText("x");
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    cell->layoutIfNeeded();
    // The disclosure indicator takes 40 of the 320 points, leaving the content view 280.
    EXPECT_EQ(cell->contentView()->frame(), CGRectMake(0, 0, 280, 44));
    // The 20×20 indicator is centred vertically (12 + 20 + 12 = 44) and ends 10 points from the
    // right edge.
    EXPECT_EQ(cell->currentAccessoryView()->frame(), CGRectMake(290, 12, 20, 20));
    const CGRect detail = cell->detailTextLabel()->frame();
    // The detail label is right-aligned, ending 10 points inside the content view.
    EXPECT_EQ(CGRectGetMaxX(detail), 270);
    EXPECT_EQ(CGRectGetMaxX(cell->textLabel()->frame()), detail.origin.x);
    // Only some styles have a detail label; the default style has none.
    EXPECT_FALSE(UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "d")->detailTextLabel());
    EXPECT_EQ(cell->contentView()->className(), "UITableViewCellContentView");

    // A selected cell shows its selected background unless its selection style is none.
    auto selected = UIView::create();
    cell->setSelectedBackgroundView(selected);
    cell->setSelected(true);
    EXPECT_EQ(selected->superview(), cell);
    EXPECT_TRUE(cell->textLabel()->isHighlighted());
    // Setting the style to none removes the selected background and the label's highlight while
    // the cell stays selected.
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    EXPECT_FALSE(selected->superview());
    EXPECT_FALSE(cell->textLabel()->isHighlighted());
    EXPECT_TRUE(cell->isSelected());
}

// The chevron and the check mark are drawn by the cell itself: a cell drawn once with one accessory and
// then given another (as a reused cell is) shows the new one, not the picture it kept.
TEST(UITableViewCellTest, ACellGivenAnotherAccessoryDrawsIt)
{
    Stage stage;
    // Lays out and renders the cell into a 320×44 image, then counts pixels in columns 292–307 and
    // rows 15–29, the mark's area left of the 15-point margin around the middle row 22, whose red
    // channel is below 200.
    const auto darkInMark = [](const Ref<UITableViewCell>& cell) {
        cell->layer()->layoutAndDisplayTreeIfNeeded();
        const CGContextRef picture = CGContext::createImageContext(CGSizeMake(320, 44), 1);
        cell->layer()->renderInContext(picture);
        int dark = 0;  // pixels of the mark's stroke where the chevron or the check stands
        for (int x = 320 - 15 - 13; x <= 320 - 15 + 2; ++x) {
            for (int y = 22 - 7; y <= 22 + 7; ++y) {
                dark += ((picture->pixelAt(x, y) >> 16) & 0xFF) < 200 ? 1 : 0;
            }
        }
        return dark;
    };
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "r");
    cell->setFrame(CGRectMake(0, 0, 320, 44));
    cell->setBackgroundColor(UIColor::whiteColor());
    cell->textLabel()->setText("通知");
    // A 1×1 accessory view covers no pixel of the counted area, so a blank count shows no mark was
    // drawn.
    cell->setAccessoryView(UIView::initWithFrame(CGRectMake(0, 0, 1, 1)));  // a switch row's own view
    EXPECT_EQ(darkInMark(cell), 0);
    const UITableViewCellAccessoryType types[] = {UITableViewCellAccessoryDisclosureIndicator,
                                                  UITableViewCellAccessoryNone, UITableViewCellAccessoryCheckmark};
    for (const UITableViewCellAccessoryType type : types) {
        SCOPED_TRACE(int(type));
        // The accessory view is cleared first so the accessory type is what gets drawn.
        cell->setAccessoryView(nullptr);
        cell->setAccessoryType(type);
        if (type == UITableViewCellAccessoryNone) {
            EXPECT_EQ(darkInMark(cell), 0);
        } else {
            EXPECT_GT(darkInMark(cell), 6) << "the mark is drawn";
        }
    }
}

TEST(UITableViewCellTest, TheLineUnderACellFollowsItsTablesSeparatorSettings)
{
    // The colour of the cell's bottom row of pixels, drawn inside a table with the given settings
    // (nullptr: a cell on its own).
    const auto lineUnder = [](const std::function<void(UITableView&)>& settings) {
        auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "c");
        cell->setFrame(CGRectMake(0, 0, 100, 20));
        cell->setBackgroundColor(UIColor::whiteColor());
        Ref<UITableView> table;
        // An empty function leaves the cell on its own, with no table.
        if (settings) {
            table = UITableView::initWithFrame_style(CGRectMake(0, 0, 100, 100), UITableViewStylePlain);
            settings(*table);
            table->addSubview(cell);
        }
        cell->layer()->layoutAndDisplayTreeIfNeeded();
        const CGContextRef picture = CGContext::createImageContext(CGSizeMake(100, 20), 1);
        cell->layer()->renderInContext(picture);
        return picture->pixelAt(50, 19) & 0xFFFFFF;
    };
    const uint32_t white = 0xFFFFFF;
    // A cell outside any table draws a line under itself too.
    EXPECT_NE(lineUnder(nullptr), white);
    EXPECT_NE(lineUnder([](UITableView&) {}), white);
    // With separators off nothing is drawn, leaving the white background.
    EXPECT_EQ(lineUnder([](UITableView& t) { t.setSeparatorStyle(UITableViewCellSeparatorStyleNone); }), white);
    // The table's separator colour reaches the cell's line as pure red.
    EXPECT_EQ(lineUnder([](UITableView& t) { t.setSeparatorColor(UIColor::redColor()); }), 0xFF0000u);
}
