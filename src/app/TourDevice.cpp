// The tour's steps through the device's own screens: a movie imported from the album's grid, a share
// sent by mail from its composer, a followed topic deleted from its list, and the phone number typed on
// the drawn keyboard.
#include <string>

#include "api/LoginState.h"
#include "app/TourHarness.h"
#include "capture/PPlayer.h"
#include "capture/VideoShareController.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/MessageUI.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImagePickerController.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKeyboardView.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedVC.h"
#include "shell/FeedbackPopupView.h"
#include "social/ChangePhoneController.h"
#include "social/MemberInfoController.h"
#include "social/SettingVC.h"
#include "social/Share.h"
#include "social/TopicFollowedCell.h"
#include "social/TopicFollowedVC.h"

namespace tour {
namespace {
namespace TourDevice_cpp {

// The new number typed on the drawn keyboard.
constexpr char kNewPhone[] = "13800138055";
// Typed into the composer's recipient field and then compared with that field's text, so the check
// passes only if every keystroke landed unchanged.
constexpr char kMailRecipient[] = "friend@example.com";

// The first view of a kind in a tree, depth first.
template <class T>
Ref<T> findView(const Ref<UIView>& view)
{
    if (!view) return nullptr;
    // A hidden match is not returned, but the loop below still searches its subviews, so a visible
    // match inside a hidden view can be found; collectViews instead drops a hidden view's whole
    // subtree.
    if (auto match = std::dynamic_pointer_cast<T>(view); match && !view->isHidden()) return match;
    for (const auto& sub : view->subviews()) {
        if (auto found = findView<T>(sub)) return found;
    }
    return nullptr;
}

// Every view of a kind in a tree, depth first.
template <class T>
void collectViews(const Ref<UIView>& view, std::vector<Ref<T>>& out)
{
    if (!view || view->isHidden()) return;
    // A match does not stop the descent, so a matching view and matching views nested inside it
    // are all collected, parents before children.
    if (auto match = std::dynamic_pointer_cast<T>(view)) out.push_back(match);
    for (const auto& sub : view->subviews()) collectViews(sub, out);
}

// A missing item gives null, and tour.tap(nullptr) returns false without touching, so taps on an
// absent bar button quietly do nothing.
Ref<UIView> barView(const Ref<UIBarButtonItem>& item) { return item ? item->barView() : nullptr; }

// A point near a field's right end: the caret goes after its text.
CGPoint fieldEnd(const Ref<UIView>& field)
{
    // The point lies 4 points inside the right edge at half height: for bounds of 200 by 30 it is
    // (196, 15) in the field's own space, then converted to window and then screen space. Without
    // a window, the window-space point is returned as is.
    const CGRect b = field->bounds();
    const CGPoint inWindow = field->convertPoint_toView(CGPointMake(CGRectGetMaxX(b) - 4, CGRectGetMidY(b)), nullptr);
    auto window = field->window();
    return window ? window->convertPoint_toWindow(inWindow, nullptr) : inWindow;
}

// Clicks a key of the drawn keyboard.
bool clickKey(Tour& tour, const std::string& label)
{
    // False when no drawn keyboard shows or it has no key with this label (a null frame). True
    // means only that the touch was sent, not that any text changed.
    auto keyboard = UIKeyboard::keyboardView();
    if (!keyboard) return false;
    const CGRect frame = keyboard->frameOfKey(label);
    if (CGRectIsNull(frame)) return false;
    const CGPoint inWindow = keyboard->convertPoint_toView(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)), nullptr);
    UIScreenInput::tap(keyboard->window()->convertPoint_toWindow(inWindow, nullptr));
    // The short settle lets each key press take effect before the next one, so fast typing is not
    // merged or lost.
    tour.settle(0.05);
    return true;
}

}  // namespace TourDevice_cpp
}  // namespace

bool importMovie(Tour& tour)
{
    using namespace TourDevice_cpp;
    // The home feed is opened through the menu only when something else shows, so this step can
    // run straight after the previous one.
    if (!shown<FeedVC>() || shown<FeedVC>()->type() != FeedTypeHome) {
        if (!openMenuRow(tour, MenuRowHome) ||
            !tour.waitFor([] { return shown<FeedVC>() && shown<FeedVC>()->type() == FeedTypeHome; })) {
            return tour.report("import", false, "expected the home feed, saw " + describe(shownController()));
        }
        tour.settle();
    }
    auto feed = shown<FeedVC>();
    auto menu = feed->coolMenu();
    // The items are tapped only once the menu is unfolding and not folding, within 5 seconds; a
    // tap during its animation could miss them.
    if (!menu || !tour.tap(menu->addButton()) || !tour.waitFor([&] { return menu->isExpanding() && !menu->isFolding(); }, 5)) {
        return tour.report("import", false, "the record menu did not unfold");
    }
    tour.settle();
    // The menu's third item: the album's movies.
    if (menu->menusArray().size() < 3 || !tour.tap(menu->menusArray()[2])) {
        return tour.report("import", false, "no import item on the record menu");
    }
    Ref<UIImagePickerController> picker;
    // The picker is fetched again on each turn because it is presented after the tap; the grid
    // counts only once its source screen's view has loaded.
    if (!tour.waitFor([&] {
            picker = std::dynamic_pointer_cast<UIImagePickerController>(feed->modalViewController());
            return picker && picker->sourceScreen() && picker->sourceScreen()->isViewLoaded();
        })) {
        return tour.report("import", false, "expected the album, saw " + describe(shownController()));
    }
    tour.settle();
    std::vector<Ref<UIControl>> movies;
    // Every visible UIControl in the grid counts as a movie, and the first one found depth first
    // is the movie that gets imported.
    collectViews(picker->sourceScreen()->view(), movies);
    // This report records the grid even when it is empty; the check after it then ends the step
    // without a second report.
    tour.report("album", !movies.empty(),
                "the album's grid (\"" + picker->sourceScreen()->title() + "\") shows " + std::to_string(movies.size()) +
                    " movie(s) of the media folder");
    if (movies.empty() || !tour.tap(movies.front())) {
        return false;
    }
    // Importing goes through the engine before the publish screen appears, hence the longer
    // 30-second wait.
    if (!tour.waitFor([] { return shown<VideoShareController>() != nullptr; }, 30)) {
        return tour.report("import", false, "expected the publish screen, saw " + describe(shownController()));
    }
    tour.settle();
    auto share = shown<VideoShareController>();
    // An empty job id marks the import as failed even though the publish screen appeared.
    const std::string guid = share->guid().stringValue();
    const bool ok = tour.report("import", !guid.empty(),
                                "the album's movie went to the engine (job " + guid + ") and the publish screen");
    // Back to the feed without publishing it.
    tour.tap(barView(share->navigationItem()->leftBarButtonItem()));
    // The outcome of returning to the feed is not checked; ok depends only on the job id.
    tour.waitFor([] { return shown<FeedVC>() != nullptr; }, 10);
    tour.settle();
    return ok;
}

bool shareByMail(Tour& tour)
{
    using namespace TourDevice_cpp;
    auto feed = shown<FeedVC>();
    // With no feed or no table, the loop below runs over an empty list and the step reports the
    // missing feedback button.
    auto table = feed ? feed->table() : nullptr;
    // A video's feedback button (on its player) opens the panel whose share button opens the dialog. A
    // person taps one they see: not one under the bars or the notice over the list's top.
    Ref<UIButton> feedback;
    for (const auto& cell : table ? table->visibleCells() : std::vector<Ref<UITableViewCell>>{}) {
        auto full = std::dynamic_pointer_cast<FeedCellFull>(cell);
        auto player = full ? full->playerView() : nullptr;
        // The button must be in a window before its screen position means anything; the first row
        // whose button lies between the bounds and is reachable is chosen.
        if (player && player->showFeedbackButton() && player->showFeedbackButton()->window()) {
            const CGPoint at = middleOnScreen(player->showFeedbackButton());
            if (at.y > 70 && at.y < 470 && reachable(player->showFeedbackButton())) {
                feedback = player->showFeedbackButton();
                break;
            }
        }
    }
    if (!feedback || !tour.tap(feedback)) {
        return tour.report("mail", false, "no video with a feedback button on " + describe(shownController()));
    }
    tour.settle();
    Ref<FeedbackPopupView> panel;
    // The panel may sit in any window, so every window is searched and the first panel found is
    // kept.
    for (const auto& window : UIApplication::sharedApplication()->windows()) {
        if (!panel) panel = findView<FeedbackPopupView>(window);
    }
    if (!panel || !tour.tap(panel->shareButton)) {
        return tour.report("mail", false, "the video's panel did not open");
    }
    if (!tour.waitFor([] { return shown<Share>() != nullptr; }, 10)) {
        return tour.report("mail", false, "expected the share dialog, saw " + describe(shownController()));
    }
    tour.settle();
    auto dialog = shown<Share>();
    // The dialog's text takes the keyboard, which covers the targets: "收起" puts it away.
    if (UIKeyboard::keyboardView()) {
        // The result of the key press is not checked; the following tap on the mail button shows
        // whether the targets are uncovered.
        clickKey(tour, "hide");
        tour.settle();
    }
    if (!tour.tap(dialog->postByEmailBtn)) {
        return tour.report("mail", false, "no mail button on the share dialog");
    }
    Ref<MFMailComposeViewController> composer;
    // The composer is presented by the dialog's navigation controller, and the wait lasts until
    // its recipient field is in a window, so the field can be tapped.
    if (!tour.waitFor([&] {
            auto stack = dialog->navigationController();
            composer = std::dynamic_pointer_cast<MFMailComposeViewController>(stack ? stack->modalViewController() : nullptr);
            return composer && composer->toField() && composer->toField()->window();
        })) {
        return tour.report("mail", false, "expected the mail composer, saw " + describe(shownController()));
    }
    tour.settle();
    // The tap at the field's end puts the caret after any existing text before typing.
    UIScreenInput::tap(fieldEnd(composer->toField()));
    UIScreenInput::typeText(kMailRecipient);
    tour.report("mail-composer", composer->toField()->text() == kMailRecipient,
                "the mail composer: to \"" + composer->toField()->text() + "\", subject \"" +
                    composer->subjectField()->text() + "\"");
    // The subject is kept now, because the report after sending needs it once the composer has
    // closed.
    const std::string subject = composer->subjectField()->text();
    tour.tap(barView(composer->topViewController()->navigationItem()->rightBarButtonItem()));
    // Sending counts only when the composer has recorded an outbox path and the same dialog shows
    // again.
    const bool sent = tour.waitFor([&] { return !composer->sentPath().empty() && shown<Share>() == dialog; }, 10);
    tour.settle();
    // The dialog's mail button must also be selected, which marks the share as sent on the dialog
    // itself.
    const bool ok = tour.report("mail", sent && dialog->postByEmailBtn->isSelected(),
                                sent ? "sent \"" + subject + "\" to the outbox: " + composer->sentPath()
                                     : "the mail was not sent");
    // The dialog closes by its bar's left button.
    tour.tap(barView(dialog->navigationItem()->leftBarButtonItem()));
    tour.waitFor([] { return shown<FeedVC>() != nullptr; }, 10);
    tour.settle();
    return ok;
}

bool unfollowTopic(Tour& tour)
{
    using namespace TourDevice_cpp;
    if (!openMenuRow(tour, MenuRowTopics) || !tour.waitFor([] { return shown<TopicFollowedVC>() != nullptr; })) {
        return tour.report("unfollow", false, "expected the followed topics, saw " + describe(shownController()));
    }
    auto topics = shown<TopicFollowedVC>();
    auto table = topics->tableView();
    // The list loads from the service, so the step waits (20 seconds by default) for at least one
    // row before reading the first one.
    if (!tour.waitFor([&] { return table->numberOfRowsInSection(0) > 0; })) {
        return tour.report("unfollow", false, "no followed topic to delete");
    }
    tour.settle();
    // The person watches the topic of the first row go; the list's length alone may change meanwhile as
    // its next page arrives.
    const auto titleOf = [](const Ref<UITableViewCell>& cell) {
        // A row that is not a topic cell gives an empty title; a step with an empty topic is
        // reported as failed in the final report.
        auto topic = std::dynamic_pointer_cast<TopicFollowedCell>(cell);
        return topic ? topic->myTitleLabel()->text() : std::string();
    };
    const NSInteger before = table->numberOfRowsInSection(0);
    // The cell object is kept so its delete control and confirmation button can be reached after
    // edit mode starts.
    auto first = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
    const std::string topic = titleOf(first);
    tour.tap(barView(topics->editItem()));
    tour.settle();
    // All four checks must pass in order: edit mode on, a first row, its delete control, then a
    // tap on it.
    if (!table->isEditing() || !first || !first->deleteControl() || !tour.tap(first->deleteControl())) {
        return tour.report("unfollow", false, "\"编辑\" showed no delete control on the rows");
    }
    tour.settle();
    auto button = first->deleteConfirmationButton();
    tour.report("topic-delete-button", button != nullptr,
                button ? "the row's delete control opened its \"" + button->titleForState(UIControlStateNormal) +
                             "\" button"
                       : "no delete button");
    // The confirmation button slides in, so the tap waits up to 5 seconds until nothing covers its
    // middle.
    if (!button || !tour.waitFor([&] { return reachable(button); }, 5) || !tour.tap(button)) {
        return false;
    }
    const bool gone = tour.waitFor(
        [&] {
            // The topic counts as gone when no visible row carries its title; this check is
            // repeated for up to 15 seconds while the service answers.
            for (const auto& cell : table->visibleCells()) {
                if (titleOf(cell) == topic) {
                    return false;
                }
            }
            return true;
        },
        15);
    // A second tap on the same item leaves edit mode; the final report requires the table to be
    // out of editing.
    tour.tap(barView(topics->editItem()));
    tour.settle();
    return tour.report("unfollow", !topic.empty() && gone && !table->isEditing(),
                       gone ? "unfollowed \"" + topic + "\": " + std::to_string(before) + " topics, now " +
                                  std::to_string(table->numberOfRowsInSection(0))
                            : "the row of \"" + topic + "\" stayed after the service was asked");
}

bool changePhone(Tour& tour)
{
    using namespace TourDevice_cpp;
    if (!openMenuRow(tour, MenuRowSettings) || !tour.waitFor([] { return shown<SettingVC>() != nullptr; })) {
        return tour.report("phone", false, "expected the settings, saw " + describe(shownController()));
    }
    tour.settle();
    auto settings = shown<SettingVC>();
    // Row 0 of section 0 of the settings opens the profile; a null cell makes the tap fail and the
    // step report.
    if (!tour.tap(settings->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0))) ||
        !tour.waitFor([] { return shown<MemberInfoController>() != nullptr; })) {
        return tour.report("phone", false, "expected the profile, saw " + describe(shownController()));
    }
    // A longer settle than usual before the profile's table is read.
    tour.settle(1);
    auto profile = shown<MemberInfoController>();
    // Row 2 of section 0 of the profile opens the phone form.
    if (!tour.tap(profile->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(2, 0))) ||
        !tour.waitFor([] { return shown<ChangePhoneController>() != nullptr; })) {
        return tour.report("phone", false, "expected the phone form, saw " + describe(shownController()));
    }
    tour.settle();
    auto form = shown<ChangePhoneController>();
    auto field = form->textField();
    // The field takes the click though the form's table has a tap recogniser; the old number goes
    // (select all, delete) and the new one is clicked on the keyboard's digits page.
    UIScreenInput::tap(fieldEnd(field));
    // Focus and a shown keyboard are both needed; without them the key presses below would go
    // nowhere.
    if (!field->isFirstResponder() || !UIKeyboard::keyboardView()) {
        return tour.report("phone", false, "the phone field did not take the click");
    }
    // Select all followed by delete clears whatever number the field held before.
    UIScreenInput::pressCommand('a');
    UIScreenInput::pressDelete();
    clickKey(tour, "123");
    for (const char digit : std::string(kNewPhone)) {
        // Each digit is clicked as its own key label; single failures are not checked here,
        // because the report compares the field's final text.
        clickKey(tour, std::string(1, digit));
    }
    tour.report("phone-keyboard", field->text() == kNewPhone,
                "typed \"" + field->text() + "\" on the drawn keyboard's digits page");
    // The bar's right button sends the number; the form closing within 15 seconds is the only
    // proof that the service accepted it.
    tour.tap(barView(form->navigationItem()->rightBarButtonItem()));
    // The form closes once the service accepted the number.
    const bool saved = tour.waitFor([] { return shown<ChangePhoneController>() == nullptr; }, 15);
    tour.settle();
    // The stored account is read only for the report's text; ok depends solely on whether the form
    // closed.
    const Value account = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    const bool ok = tour.report("phone", saved,
                                saved ? std::string("the service took the new number ") + kNewPhone +
                                            "; the account's number now reads \"" + account["phone"].stringValue() + "\""
                                      : "the new number was not saved");
    // Back to the settings, whose bar has the menu's button again.
    if (auto shownProfile = shown<MemberInfoController>(); shownProfile && shownProfile->navigationController()) {
        auto bar = shownProfile->navigationController()->navigationBar();
        tour.tap(bar->backButton() ? Ref<UIView>(bar->backButton()) : bar->leftView());
        tour.waitFor([] { return shown<SettingVC>() != nullptr; }, 5);
        tour.settle();
    }
    return ok;
}

}  // namespace tour
