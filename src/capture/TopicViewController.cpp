/*
 * Drives the topic picker. startPage asks the service for one page of topics at a time, using the
 * request's tag as its page number. requestFinished appends each record that has a topic text to
 * allTopics_, and rebuildSections puts the last picked record in front as its own section before
 * the list is reloaded. Scrolling near the end of a full page asks for the next page, and the
 * search table is served from searchTopics_, which is rebuilt from the loaded topics on each
 * keystroke. Picking a row hands its topic to the delegate, stores the record in the user defaults
 * and pops the screen.
 */
#include "capture/TopicViewController.h"

#include "api/FailureText.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITableViewCell.h"
#include "widgets/ListNotice.h"

namespace {
namespace TopicViewController_cpp {

// A page that comes back with exactly this many records is taken as a sign that more may follow;
// see complete_ in requestFinished.
constexpr int kTopicsPerPage = 20;
constexpr char kNoTopicYet[] = "还没有话题。";

// A reply record as the user defaults can keep it: JSON nulls are not property-list values, so they are
// left out (of nested dictionaries and arrays too); the topic's text is what is read back.
Value withoutNulls(const Value& value)
{
    // Dictionaries and arrays are rebuilt item by item and any other value is returned as it is.
    // For example, {"topic":"#a#","id":null,"tags":[null,"x"]} becomes
    // {"topic":"#a#","tags":["x"]}.
    if (value.isDictionary()) {
        Value kept = Value::dictionary();
        for (const std::string& key : value.allKeys()) {
            const Value item = value[key];
            if (!item.isNilOrNull()) {
                kept.setObject_forKey(withoutNulls(item), key);
            }
        }
        return kept;
    }
    if (value.isArray()) {
        Value kept = Value::array();
        for (const Value& item : value.arrayItems()) {
            if (!item.isNilOrNull()) {
                kept.addObject(withoutNulls(item));
            }
        }
        return kept;
    }
    return value;
}

}  // namespace TopicViewController_cpp
}  // namespace

TopicViewController::~TopicViewController()
{
    // The pending request is told to drop its delegates before it is cancelled, so it does not
    // call back into a controller that is being destroyed.
    if (topicRequest_) {
        topicRequest_->clearDelegatesAndCancel();
    }
}

void TopicViewController::viewDidLoad()
{
    PZViewController::viewDidLoad();
    setTitle("话题");
    // This same shared pointer is the delegate and data source of the search bar, the search
    // display controller and the list.
    const auto self = std::static_pointer_cast<TopicViewController>(shared_from_this());

    searchBar_ = UISearchBar::initWithFrame(CGRectMake(0, 0, 320, 44));
    searchBar_->setShowsCancelButton(false);
    // An empty field says what it searches.
    searchBar_->setPlaceholder("搜索话题");
    searchBar_->setAutocorrectionType(UITextAutocorrectionTypeNo);
    searchBar_->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
    searchBar_->setDelegate(self);
    view()->addSubview(searchBar_);

    // The search display controller shows its own results table. The table methods below tell that
    // table from tableView_ by comparing pointers, and serve it from searchTopics_.
    searchDisplayController_ = UISearchDisplayController::initWithSearchBar_contentsController(searchBar_, self);
    searchDisplayController_->setDelegate(self);
    searchDisplayController_->setSearchResultsDataSource(self);
    searchDisplayController_->setSearchResultsDelegate(self);

    // The list starts right under the 44-point search bar, so the two together fill 44 + 372 = 416
    // points.
    tableView_ = UITableView::initWithFrame_style(CGRectMake(0, 44, 320, 372), UITableViewStylePlain);
    tableView_->setDelegate(self);
    tableView_->setDataSource(self);
    view()->addSubview(tableView_);

    // Page numbers start at 1. Only a reply to page 1 can set or clear the failure text.
    startPage(1);
}

void TopicViewController::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    // This is read on every appearance, but it enters the sections only when rebuildSections runs,
    // which happens after the next page arrives.
    lastSelectedTopic_ = NSUserDefaults::standardUserDefaults()->objectForKey(kLastSelectedTopicKey);
    NSLog("lastSelectedTopic %@", lastSelectedTopic_);
}

void TopicViewController::startPage(int page)
{
    // Only one page request is kept at a time: the previous one is cancelled and replaced.
    if (topicRequest_) {
        topicRequest_->clearDelegatesAndCancel();
    }
    topicRequest_ = PZRequest::getTopic_withPer(page, TopicViewController_cpp::kTopicsPerPage);
    // The tag carries the page number. firstPageFailed reads it back to tell page 1 from later
    // pages, and scrollViewDidScroll reads it to compute the next page.
    topicRequest_->setTag(page);
    topicRequest_->setDelegate(std::static_pointer_cast<TopicViewController>(shared_from_this()));
    topicRequest_->startAsynchronous();
}

void TopicViewController::rebuildSections()
{
    // topics_ is rebuilt from scratch each time. With a dictionary stored as the last pick it is
    // [[last], allTopics_], two sections; otherwise it is [allTopics_], one section. The header
    // titles depend on this count.
    topics_ = Value::array();
    if (lastSelectedTopic_.isDictionary()) {
        topics_.addObject(Value::array({lastSelectedTopic_}));
    }
    topics_.addObject(allTopics_);
}

void TopicViewController::requestFinished(const Ref<HTTPRequest>& request)
{
    // Any status other than 200 is handled like a failed request; firstPageFailed ignores it
    // unless it answers page 1 of the current request.
    const Value reply = ServiceReply::of(request);
    if (reply["status"].intValue() != 200) {
        firstPageFailed(request);
        return;
    }
    const Value result = reply["result"];
    size_t usable = 0;
    // Records accumulate across pages. A reply whose result is not an array adds nothing.
    if (result.isArray()) {
        for (const Value& record : result.arrayItems()) {
            // Only records naming a topic can be shown and picked.
            if (record.isDictionary() && !record["topic"].stringValue().empty()) {
                allTopics_.addObject(record);
                ++usable;
            }
        }
    }
    if (request->tag() == 1) {
        // A first page that came but lists no topic says so, instead of a blank list: a reply without a
        // usable record cannot be read; an empty list has no topic yet.
        if (usable > 0) {
            // For example, page 1 returns 20 records and 18 of them have a topic: usable is 18,
            // the failure text is cleared, and showFailureNotice removes any notice.
            firstPageFailure_.clear();
        } else if (result.isArray() && result.count() == 0) {
            firstPageFailure_ = TopicViewController_cpp::kNoTopicYet;
        } else {
            firstPageFailure_ = FailureText::unreadableReply();
        }
    }
    rebuildSections();
    // This counts the raw result, not the usable records. Twenty records, some without a topic,
    // still count as a full page, while 13 records end the paging.
    complete_ = result.isArray() && result.count() == TopicViewController_cpp::kTopicsPerPage;
    tableView_->reloadData();
    showFailureNotice();
}

void TopicViewController::requestFailed(const Ref<HTTPRequest>& request)
{
    // A failure of a request that has since been replaced is ignored.
    if (request == topicRequest_) {
        ShowNetError();
        firstPageFailed(request);
    }
}

void TopicViewController::firstPageFailed(const Ref<HTTPRequest>& request)
{
    // A later page that fails leaves the topics listed as they are.
    if (request != topicRequest_ || request->tag() != 1) {
        return;
    }
    // The text stays until page 1 is answered again; showFailureNotice decides whether it is
    // shown.
    firstPageFailure_ = FailureText::forRequest(request);
    showFailureNotice();
}

void TopicViewController::showFailureNotice()
{
    // The notice is shown only when there is a failure text and no topic at all. Once any topic is
    // listed, an old text is no longer shown.
    if (firstPageFailure_.empty() || allTopics_.count() > 0) {
        if (failureNotice_) {
            failureNotice_ = nullptr;
            tableView_->setTableHeaderView(nullptr);
        }
        return;
    }
    // A new notice is built each time, as wide as the list, with its tap wired to reloadFirstPage.
    failureNotice_ = ListNotice::viewWithText_target_action(
        firstPageFailure_, shared_from_this(),
        UIControlAction::make("reloadFirstPage", &TopicViewController::reloadFirstPage), tableView_->bounds().size.width);
    tableView_->setTableHeaderView(failureNotice_);
}

void TopicViewController::reloadFirstPage()
{
    // The notice stays in its reloading state until the reply to page 1 either clears it or
    // replaces it with a new one.
    ListNotice::showReloading(failureNotice_);
    startPage(1);
}

void TopicViewController::scrollViewDidScroll(const Ref<UIScrollView>& scrollView)
{
    // The list's own scrolling pages; the search results do not.
    if (scrollView != tableView_ || !topicRequest_) {
        return;
    }
    // This is the distance in points from the visible bottom to the end of the content. For
    // content 880 high, a 372-point view and offset 470, left is 38, so the next page is asked
    // for.
    const CGFloat left = scrollView->contentSize().height - scrollView->bounds().size.height -
                         scrollView->contentOffset().y;
    if (left < 50 && complete_) {
        // This is cleared before the request goes out, so further scroll events before the reply
        // start no second request for the same page.
        complete_ = false;
        // The next page number is the current request's tag plus one: after page 3 came back full,
        // page 4 is asked for.
        startPage(topicRequest_->tag() + 1);
        NSLog("%d", topicRequest_->tag());
    }
}

NSInteger TopicViewController::numberOfSectionsInTableView(const Ref<UITableView>& tableView)
{
    // The search results table always has one section.
    return tableView == tableView_ ? NSInteger(topics_.count()) : 1;
}

NSInteger TopicViewController::tableView_numberOfRowsInSection(const Ref<UITableView>& tableView, NSInteger section)
{
    return tableView == tableView_ ? NSInteger(topics_[section].count()) : NSInteger(searchTopics_.count());
}

Value TopicViewController::recordAt(const Ref<UITableView>& tableView, const Ref<NSIndexPath>& indexPath) const
{
    // For the search table only the row matters, since it has a single section.
    return tableView == tableView_ ? topics_[indexPath->section()][indexPath->row()] : searchTopics_[indexPath->row()];
}

Ref<UITableViewCell> TopicViewController::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                          const Ref<NSIndexPath>& indexPath)
{
    // Both tables use the same identifier; each table keeps its own pool of reusable cells.
    static const std::string identifier = "TopicCell";
    Ref<UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, identifier);
    }
    cell->textLabel()->setText(recordAt(tableView, indexPath)["topic"].stringValue());
    return cell;
}

std::string TopicViewController::tableView_titleForHeaderInSection(const Ref<UITableView>& tableView,
                                                                   NSInteger section)
{
    if (tableView != tableView_) {
        return {};
    }
    // With two sections, the first holds the last picked topic; in every other case the section
    // holds all topics.
    return section == 0 && topics_.count() == 2 ? "最近使用" : "全部话题";
}

void TopicViewController::tableView_didSelectRowAtIndexPath(const Ref<UITableView>& tableView,
                                                            const Ref<NSIndexPath>& indexPath)
{
    const Value record = recordAt(tableView, indexPath);
    // delegate_ is weak. When its owner is gone or is not a TopicViewControllerDelegate, nothing
    // is stored, and the screen still pops.
    if (auto delegate = std::dynamic_pointer_cast<TopicViewControllerDelegate>(delegate_.lock())) {
        delegate->setSelectedTopic(record["topic"].stringValue());
        NSUserDefaults::standardUserDefaults()->setObject_forKey(TopicViewController_cpp::withoutNulls(record),
                                                                 kLastSelectedTopicKey);
    }
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

bool TopicViewController::searchDisplayController_shouldReloadTableForSearchString(
    const Ref<UISearchDisplayController>& controller, const std::string& searchString)
{
    NSLog("%@", searchString);
    // Typing 西湖 gives #西湖#, which is always offered as the first row so a topic not in the list
    // can be picked.
    const std::string typed = stringWithFormat("#%@#", searchString);
    Value found = Value::array({Value::dictionary({{"topic", Value(typed)}})});
    for (const Value& record : allTopics_.arrayItems()) {
        const std::string topic = record["topic"].stringValue();
        // The match is a substring match over the loaded pages only. A record whose text equals
        // the typed entry is left out so it is not listed twice. An empty search string matches
        // every topic, because find of an empty string returns 0.
        if (topic.find(searchString) != std::string::npos && topic != typed) {
            found.addObject(record);
        }
    }
    searchTopics_ = found;
    controller->searchResultsTableView()->reloadData();
    return true;
}

bool TopicViewController::searchDisplayController_shouldReloadTableForSearchScope(
    const Ref<UISearchDisplayController>& controller, NSInteger searchOption)
{
    NSLog("%d", int(searchOption));
    // A scope change rebuilds nothing; the current results are only redrawn.
    controller->searchResultsTableView()->reloadData();
    return true;
}

void TopicViewController::searchDisplayControllerWillEndSearch(const Ref<UISearchDisplayController>& controller)
{
    NSLog("%@", controller->searchBar()->text());
}
