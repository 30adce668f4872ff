// The credentials sheet of the HTTP client: the shared dialog, its waiting list, the sheet's layout and
// its buttons.
#include "net/http/HTTPAuthenticationDialog.h"

#include <cmath>
#include <utility>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSThread.h"
#include "platform/foundation/Perform.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIGeometryValue.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"
#include "platform/foundation/NSString.h"

namespace {

// The dialog on screen and the requests waiting for one (main thread only).
struct DialogState {
    // Set before the dialog's show() runs and cleared only by that same dialog in didGoAway, so at
    // most one dialog is shown at a time.
    Ref<HTTPAuthenticationDialog> shared;
    // Kept in arrival order; presentNextDialog takes the front entry.
    std::vector<Ref<HTTPRequest>> waiting;
};

DialogState& state()
{
    // Allocated once and never deleted, so no exit-time destructor runs while other code might
    // still reach the state.
    static DialogState* const s = new DialogState;  // lives for the process
    return *s;
}

bool isTablet()
{
    return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}

void removeWaiting(const Ref<HTTPRequest>& request)
{
    auto& waiting = state().waiting;
    // std::erase removes every equal entry, so a request that somehow appears twice leaves the
    // list entirely; a request not in the list is a no-op.
    std::erase(waiting, request);
}

}  // namespace

// ---- The shared dialog ---------------------------------------------------------------------------------

Ref<HTTPAuthenticationDialog> HTTPAuthenticationDialog::sharedDialog()
{
    return state().shared;
}

std::vector<Ref<HTTPRequest>> HTTPAuthenticationDialog::requestsNeedingAuthentication()
{
    // Returned by value, so callers get a snapshot that later pushes and erases do not change.
    return state().waiting;
}

void HTTPAuthenticationDialog::presentAuthenticationDialogForRequest(const Ref<HTTPRequest>& theRequest)
{
    if (!theRequest) {
        return;
    }
    DialogState& s = state();
    // While a dialog is on screen, a request is queued only if it is neither waiting already nor
    // the one being shown, so repeated challenges never stack duplicates.
    if (s.shared) {
        if (std::find(s.waiting.begin(), s.waiting.end(), theRequest) == s.waiting.end() &&
            s.shared->request() != theRequest) {
            s.waiting.push_back(theRequest);
        }
        return;
    }
    auto dialog = make<HTTPAuthenticationDialog>();
    dialog->request_ = theRequest;
    // An authenticationNeeded() value of 2 gives type 1 (proxy credentials); any other value gives
    // type 0 (server credentials).
    dialog->type_ = theRequest->authenticationNeeded() == 2 ? 1 : 0;
    // Published before show(): show() may cancel at once and reach didGoAway, which clears this
    // slot and schedules the next turn; publishing afterwards would leave a dead dialog in the
    // slot and block every later request.
    s.shared = dialog;
    dialog->show();
}

void HTTPAuthenticationDialog::presentNextDialog()
{
    DialogState& s = state();
    // A no-op while a dialog is shown; the turn then passes when that dialog goes away.
    if (s.waiting.empty() || s.shared) {
        return;
    }
    Ref<HTTPRequest> next = s.waiting.front();
    // The request leaves the list before its dialog is made, so it is never both waiting and
    // shown.
    s.waiting.erase(s.waiting.begin());
    presentAuthenticationDialogForRequest(next);
}

void HTTPAuthenticationDialog::dismissSharedDialog()
{
    if (Ref<HTTPAuthenticationDialog> dialog = state().shared) {
        dialog->dismiss();
    }
}

void HTTPAuthenticationDialog::resetForTesting()
{
    DialogState& s = state();
    // Both the list and the shared slot are emptied before any cancel runs. The loop works on its
    // own copy, and present calls made meanwhile start from an empty state.
    std::vector<Ref<HTTPRequest>> left = std::exchange(s.waiting, {});
    if (Ref<HTTPAuthenticationDialog> shown = std::exchange(s.shared, nullptr)) {
        // The shown dialog's request is cancelled along with the waiting ones.
        left.push_back(shown->request_);
        if (Ref<UIViewController> parent = shown->parentViewController()) {
            // When the later disappearance reaches didGoAway, the slot no longer holds this
            // dialog, so it is left alone. The scheduled presentNextDialog finds an empty list and
            // does nothing.
            parent->dismissModalViewControllerAnimated(false);
        }
    }
    for (const Ref<HTTPRequest>& request : left) {
        if (request) {
            request->cancel();
        }
    }
}

// ---- Life --------------------------------------------------------------------------------------------

void HTTPAuthenticationDialog::initBody()
{
    HTTPAutorotatingViewController::initBody();
    auto me = self<HTTPAuthenticationDialog>();
    Ref<NSNotificationCenter> center = NSNotificationCenter::defaultCenter();
    center->addObserver_selector_name_object(me, &HTTPAuthenticationDialog::keyboardWillShow,
                                             UIKeyboardWillShowNotification);
    // Rotation is handled by hand only on phones. Device orientation notifications are switched on
    // only if they were off, and the flag records that this dialog did it.
    if (!isTablet()) {
        Ref<UIDevice> device = UIDevice::currentDevice();
        if (!device->isGeneratingDeviceOrientationNotifications()) {
            device->beginGeneratingDeviceOrientationNotifications();
            didEnableRotationNotifications_ = true;
        }
        center->addObserver_selector_name_object(me, &HTTPAuthenticationDialog::orientationChanged,
                                                 UIDeviceOrientationDidChangeNotification);
    }
}

HTTPAuthenticationDialog::~HTTPAuthenticationDialog()
{
    // The observers added in initBody are dropped before the dialog's memory goes.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Generation is ended only when this dialog began it, so notifications started by other code
    // keep flowing.
    if (didEnableRotationNotifications_) {
        UIDevice::currentDevice()->endGeneratingDeviceOrientationNotifications();
    }
    // The invisible presenter's view was added to the first window; it is taken out here so no
    // empty view stays behind.
    if (presentingController_ && presentingController_->isViewLoaded()) {
        presentingController_->view()->removeFromSuperview();
    }
}

Ref<UIViewController> HTTPAuthenticationDialog::presentingController()
{
    if (!presentingController_) {
        // Made lazily on the first show. Its view has zero size and takes no touches, so it never
        // blocks the window. With no windows the view is simply not added.
        presentingController_ = HTTPAutorotatingViewController::create();
        std::vector<Ref<UIWindow>> windows = UIApplication::sharedApplication()->windows();
        if (!windows.empty()) {
            Ref<UIView> view = presentingController_->view();
            view->setFrame(CGRectZero);
            view->setUserInteractionEnabled(false);
            windows.front()->addSubview(view);
        }
    }
    return presentingController_;
}

// ---- The sheet -----------------------------------------------------------------------------------------

std::string HTTPAuthenticationDialog::scheme() const
{
    if (!request_) {
        return std::string();
    }
    // Type 1 reads the proxy's challenge, type 0 the server's. With no request there is no scheme,
    // and needsDomain is false.
    return type_ == 1 ? request_->proxyAuthenticationScheme() : request_->authenticationScheme();
}

bool HTTPAuthenticationDialog::needsDomain() const
{
    return scheme() == kCFHTTPAuthenticationSchemeNTLM;
}

void HTTPAuthenticationDialog::setupTitle()
{
    Ref<UINavigationItem> item = navigationBar_ ? navigationBar_->topItem() : nullptr;
    if (!item) {
        return;
    }
    // Uses the physical device orientation. Face-up, face-down and unknown count as upright, so
    // the prompt is shown in those positions.
    const UIDeviceOrientation orientation = UIDevice::currentDevice()->orientation();
    const bool landscape =
        orientation == UIDeviceOrientationLandscapeLeft || orientation == UIDeviceOrientationLandscapeRight;
    if (landscape) {
        item->setPrompt(std::string());
    } else {
        item->setPrompt(type_ == 1 ? "Login to this secure proxy server." : "Login to this secure server.");
    }
}

void HTTPAuthenticationDialog::show()
{
    auto me = self<HTTPAuthenticationDialog>();
    std::vector<Ref<UIWindow>> windows = UIApplication::sharedApplication()->windows();
    // A missing or hidden first window makes show() cancel at once. Since isVisible is false,
    // dismiss passes the turn on immediately.
    if (windows.empty() || windows.front()->isHidden()) {
        // Nobody could ever answer a sheet that cannot be seen: the requests give up (code 3) rather
        // than wait for ever, and the next one gets its turn.
        cancelAuthenticationFromDialog(nullptr);
        return;
    }
    Ref<UIView> root = view();
    // The subviews are copied first because removing them changes the list being iterated. A
    // second show() therefore rebuilds the sheet from scratch.
    for (const Ref<UIView>& subview : std::vector<Ref<UIView>>(root->subviews())) {
        subview->removeFromSuperview();
    }
    const CGRect bounds = root->bounds();

    navigationBar_ = UINavigationBar::initWithFrame(CGRectMake(0, 0, bounds.size.width, 44));
    navigationBar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    Ref<NSURL> theURL = request_->url();
    auto item = UINavigationItem::initWithTitle(type_ == 1 ? request_->proxyHost()
                                                           : (theURL ? theURL->host() : std::string()));
    item->setLeftBarButtonItem(UIBarButtonItem::initWithBarButtonSystemItem_target_action(
        UIBarButtonSystemItemCancel, me,
        UISelector::make("cancelAuthenticationFromDialog:", &HTTPAuthenticationDialog::cancelAuthenticationFromDialog)));
    item->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "Login", UIBarButtonItemStyleDone, me,
        UISelector::make("loginWithCredentialsFromDialog:", &HTTPAuthenticationDialog::loginWithCredentialsFromDialog)));
    navigationBar_->setItems({item});
    root->addSubview(navigationBar_);
    // Called after setItems, because setupTitle needs topItem to exist.
    setupTitle();

    const CGFloat top = navigationBar_->frame().size.height;
    // The table fills everything below the bar. For example, bounds of 320×460 with a 44-point bar
    // give a table frame of (0, 44, 320, 416).
    tableView_ = UITableView::initWithFrame_style(
        CGRectMake(0, top, bounds.size.width, bounds.size.height - top), UITableViewStyleGrouped);
    tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    tableView_->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    tableView_->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    root->addSubview(tableView_);
    tableView_->reloadData();
    // Reloading and laying out now creates the cells before usernameField looks one up;
    // cellForRowAtIndexPath returns nil for rows that have no cell yet.
    tableView_->layoutIfNeeded();

    if (isTablet()) {
        setModalPresentationStyle(UIModalPresentationFormSheet);
    }
    presentingController()->presentModalViewController_animated(me, true);
    if (Ref<UITextField> field = usernameField()) {
        field->becomeFirstResponder();
    }
}

void HTTPAuthenticationDialog::dismiss()
{
    auto me = self<HTTPAuthenticationDialog>();
    // Without a window to show in, no disappearance will be heard: the turn passes on at once.
    const bool onShow = isVisible();
    if (Ref<UIViewController> parent = parentViewController()) {
        parent->dismissModalViewControllerAnimated(true);
    }
    if (!onShow) {
        didGoAway();
    }
}

void HTTPAuthenticationDialog::viewDidDisappear(bool animated)
{
    HTTPAutorotatingViewController::viewDidDisappear(animated);
    didGoAway();
}

void HTTPAuthenticationDialog::didGoAway()
{
    // The strong reference keeps the dialog alive through this step even if the shared slot held
    // the last one.
    auto me = self<HTTPAuthenticationDialog>();  // alive until this step ends
    DialogState& s = state();
    // Compared so that a dialog already forgotten (after resetForTesting) cannot clear a newer
    // one.
    if (s.shared == me) {
        s.shared = nullptr;
    }
    // A zero delay runs presentNextDialog on a later run-loop turn, after the dismissal has
    // unwound, rather than presenting a new sheet from inside it.
    performSelectorAfterDelay(PerformRequest{this, "presentNextDialog", nullptr},
                              [] { HTTPAuthenticationDialog::presentNextDialog(); }, 0);
}

// ---- The buttons ---------------------------------------------------------------------------------------

std::vector<Ref<HTTPRequest>> HTTPAuthenticationDialog::requestsRequiringTheseCredentials()
{
    std::vector<Ref<HTTPRequest>> served;
    if (!request_) {
        return served;
    }
    Ref<NSURL> theURL = request_->url();
    const int needed = request_->authenticationNeeded();
    const std::string realm = type_ == 1 ? request_->proxyAuthenticationRealm() : request_->authenticationRealm();
    for (const Ref<HTTPRequest>& waiting : state().waiting) {
        Ref<NSURL> otherURL = waiting->url();
        // The dialog's own request is skipped here because it is appended last. A request without
        // a URL, or a dialog without one, matches nothing.
        if (waiting == request_ || waiting->authenticationNeeded() != needed || !theURL || !otherURL) {
            continue;
        }
        const std::string otherRealm =
            type_ == 1 ? waiting->proxyAuthenticationRealm() : waiting->authenticationRealm();
        // Host and scheme match regardless of ASCII letter case, while the port and the realm must
        // be equal exactly. A waiting request for the same host over another scheme therefore gets
        // its own dialog later.
        if (NSString::asciiLowercaseString(otherURL->host()) == NSString::asciiLowercaseString(theURL->host()) && otherURL->port() == theURL->port() &&
            NSString::asciiLowercaseString(otherURL->scheme()) == NSString::asciiLowercaseString(theURL->scheme()) && otherRealm == realm) {
            served.push_back(waiting);
        }
    }
    served.push_back(request_);
    return served;
}

void HTTPAuthenticationDialog::loginWithCredentialsFromDialog(const Ref<NSObject>&)
{
    auto me = self<HTTPAuthenticationDialog>();
    Ref<UITextField> userField = usernameField();
    Ref<UITextField> passField = passwordField();
    // A field whose row has no cell yields an empty string rather than failing.
    const std::string user = userField ? userField->text() : std::string();
    const std::string pass = passField ? passField->text() : std::string();
    std::string accountDomain;
    // The domain is read and set only for NTLM; other schemes leave each request's domain
    // untouched.
    if (needsDomain()) {
        Ref<UITextField> field = domainField();
        accountDomain = field ? field->text() : std::string();
    }
    for (const Ref<HTTPRequest>& served : requestsRequiringTheseCredentials()) {
        if (type_ == 1) {
            served->setProxyUsername(user);
            served->setProxyPassword(pass);
            if (needsDomain()) {
                served->setProxyDomain(accountDomain);
            }
        } else {
            served->setUsername(user);
            served->setPassword(pass);
            if (needsDomain()) {
                served->setDomain(accountDomain);
            }
        }
        served->retryUsingSuppliedCredentials();
        // Each served request leaves the waiting list, so it does not get a dialog of its own
        // later. For the dialog's own request this is a no-op.
        removeWaiting(served);
    }
    // Dismissing hands the turn on through didGoAway.
    dismiss();
}

void HTTPAuthenticationDialog::cancelAuthenticationFromDialog(const Ref<NSObject>&)
{
    auto me = self<HTTPAuthenticationDialog>();
    for (const Ref<HTTPRequest>& served : requestsRequiringTheseCredentials()) {
        // Every request these credentials would have served gives up too, not only the dialog's
        // own.
        served->cancelAuthentication();
        removeWaiting(served);
    }
    dismiss();
}

// ---- Screen handling -----------------------------------------------------------------------------------

void HTTPAuthenticationDialog::keyboardWillShow(const Ref<NSNotification>& notification)
{
    // Tablets show a form sheet and need no inset. The observer is registered on every device,
    // hence this check.
    if (isTablet() || !tableView_) {
        return;
    }
    auto frame = notification->userInfo()[UIKeyboardFrameEndUserInfoKey].object<UIGeometryValue>();
    if (!frame) {
        return;
    }
    // Only the bottom inset grows, so the fields can scroll above the keyboard. For example, a
    // keyboard 216 points high gives insets (0, 0, 216, 0).
    const UIEdgeInsets insets = UIEdgeInsetsMake(0, 0, frame->CGRectValue().size.height, 0);
    tableView_->setContentInset(insets);
    tableView_->setScrollIndicatorInsets(insets);
}

void HTTPAuthenticationDialog::orientationChanged(const Ref<NSNotification>&)
{
    setupTitle();
    // Uses the status bar's orientation, unlike setupTitle. Upside-down turns the view by π; the
    // values 3 and 4 turn it a quarter either way and mark landscape; anything else leaves it
    // unrotated.
    const UIInterfaceOrientation orientation = UIApplication::sharedApplication()->statusBarOrientation();
    double angle = 0;
    bool landscape = false;
    if (orientation == UIInterfaceOrientationPortraitUpsideDown) {
        angle = M_PI;
    } else if (orientation == 3) {
        angle = M_PI / 2;
        landscape = true;
    } else if (orientation == 4) {
        angle = -M_PI / 2;
        landscape = true;
    }
    Ref<UIView> root = view();
    CGRect frame = UIScreen::mainScreen()->applicationFrame();
    if (landscape) {
        // In landscape the screen's application frame is swapped, for example 320×460 becomes
        // 460×320, so the rotated view covers it.
        std::swap(frame.size.width, frame.size.height);
    }
    // The captured view, angle and frame are applied together inside one 0.3-second animation.
    UIView::animateWithDuration_animations(0.3, [root, angle, frame] {
        root->setTransform(CGAffineTransformMakeRotation(angle));
        root->setFrame(frame);
    });
}

// ---- The table -----------------------------------------------------------------------------------------

NSInteger HTTPAuthenticationDialog::numberOfSectionsInTableView(const Ref<UITableView>&)
{
    // The second section holds only the domain field, so it exists only for NTLM.
    return needsDomain() ? 2 : 1;
}

NSInteger HTTPAuthenticationDialog::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger section)
{
    return section == 0 ? 2 : 1;
}

Ref<UITableViewCell> HTTPAuthenticationDialog::tableView_cellForRowAtIndexPath(const Ref<UITableView>&,
                                                                               const Ref<NSIndexPath>& indexPath)
{
    // Each row gets a new cell with no reuse, so every cell holds exactly the one text field added
    // below.
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, std::string());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    Ref<UIView> content = cell->contentView();
    // The field is inset 10 points on every side of the content view and resizes with it.
    auto field = UITextField::initWithFrame(CGRectInset(content->bounds(), 10, 10));
    field->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    field->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
    field->setAutocorrectionType(UITextAutocorrectionTypeNo);
    const NSInteger section = indexPath->section();
    const NSInteger row = indexPath->row();
    if (section == 0) {
        field->setPlaceholder(row == 0 ? "User" : "Password");
        // Only the password row hides its text.
        field->setSecureTextEntry(row == 1);
    } else {
        field->setPlaceholder("Domain");
    }
    content->addSubview(field);
    return cell;
}

std::string HTTPAuthenticationDialog::tableView_titleForHeaderInSection(const Ref<UITableView>&, NSInteger section)
{
    if (section != 0 || !request_) {
        return std::string();
    }
    // Section 0's header names the realm of the challenge being answered.
    return type_ == 1 ? request_->proxyAuthenticationRealm() : request_->authenticationRealm();
}

CGFloat HTTPAuthenticationDialog::tableView_heightForHeaderInSection(const Ref<UITableView>&, NSInteger section)
{
    if (section != 0) {
        return 0;
    }
    return isTablet() ? 54 : 30;
}

std::string HTTPAuthenticationDialog::tableView_titleForFooterInSection(const Ref<UITableView>& table,
                                                                        NSInteger section)
{
    // The footer goes under whichever section is last: section 0 normally, section 1 when NTLM
    // adds the domain.
    if (section != numberOfSectionsInTableView(table) - 1 || !request_) {
        return std::string();
    }
    // A proxy is reached without TLS here, so Basic credentials for it always travel in the clear.
    Ref<NSURL> theURL = request_->url();
    // Only a server challenge on an https URL counts as encrypted.
    const bool https = type_ == 0 && theURL && NSString::asciiLowercaseString(theURL->scheme()) == "https";
    // The warning appears only for Basic. Any other scheme reports a secure send even over plain
    // http.
    if (scheme() == kCFHTTPAuthenticationSchemeBasic && !https) {
        return "Password will be sent in the clear.";
    }
    return "Password will be sent securely.";
}

CGFloat HTTPAuthenticationDialog::tableView_heightForFooterInSection(const Ref<UITableView>& table, NSInteger section)
{
    // Matches the footer title: 30 points under the last section and none elsewhere.
    return section == numberOfSectionsInTableView(table) - 1 ? 30 : 0;
}

Ref<UITextField> HTTPAuthenticationDialog::textFieldInRow_section(NSInteger row, NSInteger section)
{
    if (!tableView_) {
        return nullptr;
    }
    Ref<UITableViewCell> cell = tableView_->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, section));
    // Returns nil when the row has no cell, such as one scrolled off screen, or when the cell has
    // no subviews.
    if (!cell || cell->contentView()->subviews().empty()) {
        return nullptr;
    }
    // Relies on the text field being the first subview of the content view, as
    // cellForRowAtIndexPath adds it; any other first view gives nil.
    return std::dynamic_pointer_cast<UITextField>(cell->contentView()->subviews().front());
}
