/*
 * Drives the login screen. viewDidLoad builds either the partner button (lumo edition) or a
 * two-section grouped table, whose cells and footers come from the data-source methods. Buttons
 * and row taps lead to the login, registration, microblog and skip actions. The own-account login
 * copies the field text into sentAcount_ and sentPassword_, then runs sendRequest under a progress
 * box. hudWasHidden then reads result_, and either stores the session or shows the refusal. The
 * forgotten-password flow asks for an email in an alert and sends an asynchronous request. Its
 * answer is shown only while the screen still exists.
 */
#include "social/Login.h"

#include "api/Categories.h"
#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/LumoWeiboClient.h"
#include "api/PZRequest.h"
#include "api/QQWeiboClient.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITouch.h"
#include "social/AccountHints.h"
#include "social/AccountInterfaceFiles.h"
#include "social/Registration.h"
#include "social/ScreenEdition.h"

namespace {
namespace Login_cpp {

void showMainScreen(int index)
{
    // Does nothing when no application services are available. skip passes 1 and a successful
    // login passes 0.
    if (auto services = SessionHooks::applicationServices()) {
        services->displayMainWindowBy(index);
    }
}

// The registration buttons' background; nil when a damaged install lacks the picture.
Ref<UIImage> registerButtonBackground()
{
    const Ref<UIImage> image = UIImage::imageNamed("fast-reg-button");
    // Caps 13 points on the left and none on the top, so the picture stretches horizontally. A
    // missing picture leaves the buttons with no background.
    return image ? image->stretchableImageWithLeftCapWidth_topCapHeight(13, 0) : nullptr;
}

}  // namespace Login_cpp
}  // namespace

Ref<Login> Login::create()
{
    // Registers the interface files before the "Login" file is loaded by name.
    registerAccountInterfaceFiles();
    return makeWithNibName<Login>("Login");
}

void Login::presentLoginUI(const Ref<UIViewController>& presenter)
{
    auto navigation = CustomImage::MyNaviWithRoot(create());
    navigation->setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
    presenter->presentModalViewController_animated(navigation, true);
}

void Login::viewDidLoad()
{
    PZViewController::viewDidLoad();
    setTitle("登录");
    view()->setBackgroundColor(CustomImage::yellowBkg());
    if (ScreenEdition::isLumo()) {
        // The shared views file is instantiated with this screen as owner. The index is
        // bounds-checked before the cast, so a shorter object list or a non-view object simply
        // leaves no partner view.
        auto objects = UINibRegistry::instantiate(kCommonViewsNib, self<NSObject>());
        Ref<UIView> partner =
            objects.size() > kPartnerLoginObject ? std::dynamic_pointer_cast<UIView>(objects[kPartnerLoginObject]) : nullptr;
        if (partner) {
            partnerButton_ = std::dynamic_pointer_cast<UIButton>(partner->viewWithTag(kPartnerLoginButtonTag));
            // Without a button under the tag, the partner view is still shown, just with no action
            // wired.
            if (partnerButton_) {
                partnerButton_->setBackgroundImage_forState(Login_cpp::registerButtonBackground(), UIControlStateNormal);
                partnerButton_->addTarget_action_forControlEvents(
                    self<NSObject>(), UIControlAction::make("lumo_oem_login", &Login::lumo_oem_login),
                    UIControlEventTouchUpInside);
            }
            partner->setCenter(CGPointMake(160, 150));
            view()->addSubview(partner);
        }
    } else {
        makeFields();
        // The table has a clear background and no background view, so the yellow screen background
        // shows through. Scrolling is off because the form fits in 420 points.
        table_ = UITableView::initWithFrame_style(CGRectMake(0, 10, 320, 420), UITableViewStyleGrouped);
        table_->setBackgroundColor(UIColor::clearColor());
        // Removing the background view is what lets the clear colour take effect on a grouped
        // table.
        table_->setBackgroundView(nullptr);
        table_->setScrollEnabled(false);
        table_->setDelegate(self<Login>());
        table_->setDataSource(self<Login>());
        view()->addSubview(table_);
    }
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "跳过", UIBarButtonItemStylePlain, self<NSObject>(), UISelector::make("skip", &Login::skip)));

    // The tap and the swipe both dismiss the keyboard. Only the tap has this screen as its
    // delegate, so only the tap is filtered by gestureRecognizer_shouldReceiveTouch.
    tap_ = UITapGestureRecognizer::initWithTarget_action(self<NSObject>(),
                                                        UISelector::make("hideKeybord:", &Login::hideKeybord));
    tap_->setDelegate(self<Login>());
    view()->addGestureRecognizer(tap_);
    swipe_ = UISwipeGestureRecognizer::initWithTarget_action(self<NSObject>(),
                                                            UISelector::make("hideKeybord:", &Login::hideKeybord));
    swipe_->setDirection(15);
    // The swipe is attached only in the form edition, since the partner edition has no table.
    if (table_) {
        table_->addGestureRecognizer(swipe_);
    }
}

void Login::viewDidAppear(bool animated)
{
    PZViewController::viewDidAppear(animated);
    // The logo is shown on appear and hidden before disappearing. Both steps are null-guarded
    // because the outlet may be unset.
    if (logo_) {
        logo_->setHidden(false);
    }
}

void Login::viewWillDisappear(bool animated)
{
    PZViewController::viewWillDisappear(animated);
    if (logo_) {
        logo_->setHidden(true);
    }
}

void Login::makeFields()
{
    // The fields are created before the table exists, so cellForRow can place them. Both share one
    // frame because each sits in its own row container.
    acountPhontNumber_ = UITextField::initWithFrame(CGRectMake(80, 5, 200, 30));
    acountPhontNumber_->setPlaceholder("请输入账号");
    acountPhontNumber_->setReturnKeyType(UIReturnKeyNext);
    acountPhontNumber_->setKeyboardType(UIKeyboardTypeASCIICapable);
    acountPhontNumber_->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
    acountPhontNumber_->setClearButtonMode(UITextFieldViewModeWhileEditing);
    acountPhontNumber_->setDelegate(self<Login>());

    password_ = UITextField::initWithFrame(CGRectMake(80, 5, 200, 30));
    password_->setPlaceholder("请输入密码");
    password_->setSecureTextEntry(true);
    password_->setReturnKeyType(UIReturnKeyDone);
    password_->setClearButtonMode(UITextFieldViewModeWhileEditing);
    password_->setDelegate(self<Login>());
}

Ref<UIView> Login::inputRow(const std::string& title, const Ref<UITextField>& field)
{
    auto container = UIView::initWithFrame(CGRectMake(10, 5, 280, 30));
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, 65, 30));
    label->setText(title);
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(UIColor::blackColor());
    label->setFont(UIFont::boldSystemFontOfSize(17));
    container->addSubview(label);
    container->addSubview(field);
    return container;
}

Ref<UITableViewCell> Login::tableView_cellForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    // Every call builds a fresh cell under an empty reuse identifier instead of dequeuing one.
    // Section 0 holds the account and password fields; section 1 holds the Lumo and QQ logins.
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    const NSInteger section = indexPath->section();
    const NSInteger row = indexPath->row();
    if (section == 0) {
        cell->contentView()->addSubview(row == 0 ? inputRow("账号", acountPhontNumber_) : inputRow("密码", password_));
    } else {
        cell->imageView()->setImage(UIImage::imageNamed(row == 0 ? "ButtonLumo" : "ButtonQQ"));
        cell->textLabel()->setText(row == 0 ? "用Lumo微博登录" : "用腾讯微博登录");
        cell->textLabel()->setTextColor(UIColor::grayColor());
    }
    return cell;
}

CGFloat Login::tableView_heightForFooterInSection(const Ref<UITableView>&, NSInteger section)
{
    return section == 0 ? 60 : 90;
}

Ref<UIView> Login::tableView_viewForFooterInSection(const Ref<UITableView>&, NSInteger section)
{
    auto footer = UIView::initWithFrame(CGRectMake(0, 0, 320, 80));
    if (section == 0) {
        // Each call makes new buttons and replaces the stored ones, so these members always hold
        // the buttons of the footer built most recently.
        forgotButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
        forgotButton_->setFrame(CGRectMake(10, 5, 90, 30));
        forgotButton_->setTitle_forState("忘记密码?", UIControlStateNormal);
        forgotButton_->setTitleColor_forState(UIColor::blueColor(), UIControlStateNormal);
        forgotButton_->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("forgot", &Login::forgot),
                                                         UIControlEventTouchUpInside);
        footer->addSubview(forgotButton_);

        loginButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
        // Exclusive touch keeps this button from being pressed together with another control.
        loginButton_->setFrame(CGRectMake(204, 5, 96.5, 28));
        loginButton_->setBackgroundImage_forState(UIImage::imageNamed("login-button"), UIControlStateNormal);
        loginButton_->setTitle_forState("登录", UIControlStateNormal);
        loginButton_->setExclusiveTouch(true);
        loginButton_->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("login", &Login::login),
                                                        UIControlEventTouchUpInside);
        footer->addSubview(loginButton_);
    } else {
        auto label = UILabel::initWithFrame(CGRectMake(10, 35, 180, 30));
        label->setBackgroundColor(UIColor::clearColor());
        label->setTextColor(UIColor::grayColor());
        label->setText("注册Ombri账号");
        footer->addSubview(label);

        registerButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
        registerButton_->setFrame(CGRectMake(10, 65, 300, 45));
        registerButton_->setBackgroundImage_forState(Login_cpp::registerButtonBackground(), UIControlStateNormal);
        registerButton_->setTitle_forState("注册", UIControlStateNormal);
        registerButton_->setTitleColor_forState(UIColor::grayColor(), UIControlStateNormal);
        registerButton_->setTitleColor_forState(UIColor::blackColor(), UIControlStateHighlighted);
        registerButton_->addTarget_action_forControlEvents(
            self<NSObject>(), UIControlAction::make("createAcount", &Login::createAcount), UIControlEventTouchUpInside);
        footer->addSubview(registerButton_);
    }
    return footer;
}

void Login::tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    // Only the microblog rows act on selection: row 0 goes to Lumo and row 1 to QQ. The form rows
    // ignore it.
    if (indexPath->section() != 1) {
        return;
    }
    if (indexPath->row() == 0) {
        logByLumoWeibo(nullptr);
    } else if (indexPath->row() == 1) {
        logByQQ(nullptr);
    }
}

bool Login::textFieldShouldReturn(const Ref<UITextField>& textField)
{
    // Return in the account field moves to the password field; return in the password field closes
    // the keyboard. The method returns false in both cases.
    if (textField == acountPhontNumber_) {
        password_->becomeFirstResponder();
    } else if (textField == password_) {
        password_->resignFirstResponder();
    }
    return false;
}

bool Login::gestureRecognizer_shouldReceiveTouch(const Ref<UIGestureRecognizer>&, const Ref<UITouch>& touch)
{
    // Taps on the form's buttons and rows go to them, not to the keyboard dismissal.
    auto touched = touch ? touch->view() : nullptr;
    // A null touch yields a null view, which matches neither test, so the tap is received.
    if (std::dynamic_pointer_cast<UIButton>(touched)) {
        return false;
    }
    if (touched && touched->className() == "UITableViewCellContentView") {
        return false;
    }
    return true;
}

void Login::hideKeybord(const Ref<UIGestureRecognizer>&)
{
    // Each field resigns only while it is first responder. The null checks cover the partner
    // edition, where the fields are never made.
    if (acountPhontNumber_ && acountPhontNumber_->isFirstResponder()) {
        acountPhontNumber_->resignFirstResponder();
    }
    if (password_ && password_->isFirstResponder()) {
        password_->resignFirstResponder();
    }
}

void Login::touchesEnded_withEvent(const UITouchSet& touches, const Ref<UIEvent>& event)
{
    // A touch ending anywhere on the view also dismisses the keyboard before the base class
    // handles it.
    hideKeybord(nullptr);
    PZViewController::touchesEnded_withEvent(touches, event);
}

void Login::skip()
{
    using namespace Login_cpp;
    showMainScreen(1);
    // Dismisses through the navigation controller when there is one, since the screen is presented
    // inside it; otherwise dismisses itself.
    if (auto navigation = navigationController()) {
        navigation->dismissModalViewControllerAnimated(true);
    } else {
        dismissModalViewControllerAnimated(true);
    }
}

void Login::login()
{
    const std::string account = acountPhontNumber_ ? acountPhontNumber_->text() : "";
    const std::string password = password_ ? password_->text() : "";
    // The account and password are checked before anything is sent. An error text is shown, and no
    // request is made.
    if (auto error = accountFormError(account, password)) {
        showPromptAlert(*error);
        return;
    }
    acountPhontNumber_->resignFirstResponder();
    password_->resignFirstResponder();
    // The values are copied on the main thread so the worker reads these strings rather than the
    // fields.
    sentAcount_ = account;
    sentPassword_ = password;
    auto navigation = navigationController();
    // The progress box goes over the navigation controller's view when there is one, so the bar is
    // covered too.
    auto host = navigation ? navigation->view() : view();
    auto hud = ProgressHUD::initWithView(host);
    host->addSubview(hud);
    hud->setDelegate(self<Login>());
    // sendRequest runs while the box is shown. hudWasHidden follows once the box hides, and
    // result_ is read only after that.
    hud->showWhileExecuting_onTarget_withObject_animated(UISelector::make("sendRequest", &Login::sendRequest),
                                                         self<NSObject>(), nullptr, true);
}

void Login::sendRequest()
{
    auto request = PZRequest::loginWithAcount_andPassword(Value(sentAcount_), Value(sentPassword_));
    // A synchronous call: it blocks the box's worker thread, not the main thread.
    request->startSynchronous();
    const Value reply = ServiceReply::of(request);
    // A reply that is not a dictionary is stored as nil, which hudWasHidden reports as a network
    // failure.
    result_ = reply.isDictionary() ? reply : Value();
}

void Login::hudWasHidden(const Ref<ProgressHUD>&)
{
    using namespace Login_cpp;
    // Nothing came back, or nothing that reads as a reply: the network is what the person is told of.
    // A reply that is no login (refused, or without the account it claims) is refused with its reason.
    const std::string refusal = result_.isNil() ? std::string(kNoNetworkMessage) : loginReplyRefusal(result_);
    // An empty refusal means the login was accepted.
    if (refusal.empty()) {
        auto navigation = navigationController();
        if (navigation) {
            navigation->setModalTransitionStyle(UIModalTransitionStyleCoverVertical);
        }
        // The stored session is the service's reply plus the username and password that were sent.
        Value account = result_.mutableCopy();
        account.setObject_forKey(Value(sentAcount_), "username");
        account.setObject_forKey(Value(sentPassword_), "pwd");
        storeUserInfo(account);
        // The login flow is dismissed first; then the main screen is shown with index 0.
        dismissModalViewControllerAnimated(true);
        showMainScreen(0);
        return;
    }
    showPromptAlert(refusal);
}

Login::~Login()
{
    // A forgotten-password request still outstanding is cancelled, with its delegates cleared,
    // when the screen is destroyed.
    if (forgetRequest_) {
        forgetRequest_->clearDelegatesAndCancel();
    }
}

void Login::forgot()
{
    // The cancel button is index 0 and the confirm button is index 1. The weak forgotAlert_ lets
    // the click handler recognise this alert later.
    auto alert = UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "请输入Email", "this gets covered", self<Login>(), "取消", {"确定"});
    myTextField_ = UITextField::initWithFrame(CGRectMake(12, 45, 260, 25));
    myTextField_->setBackgroundColor(UIColor::whiteColor());
    myTextField_->setKeyboardType(UIKeyboardTypeEmailAddress);
    myTextField_->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
    alert->addSubview(myTextField_);
    myTextField_->becomeFirstResponder();
    forgotAlert_ = alert;
    alert->show();
}

void Login::alertView_clickedButtonAtIndex(const Ref<UIAlertView>& alertView, NSInteger buttonIndex)
{
    // Only the confirm button of the forgotten-password alert acts; every other alert and button
    // is ignored.
    if (alertView != forgotAlert_.lock() || buttonIndex != 1) {
        return;
    }
    const std::string address = myTextField_ ? myTextField_->text() : "";
    // An invalid address shows an error alert and sends no request.
    if (!PhoneNumberTest::isEmail(address)) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("错误", "邮箱格式有错！", nullptr,
                                                                                        "确定")
            ->show();
        return;
    }
    // Asked in the background, so that a slow service does not hold the screen; the answer is told when
    // it comes. Nothing is told once the screen has gone.
    auto request = PZRequest::forget(Value(address));
    // The block captures weak references, so it keeps neither the screen nor the request alive.
    // The request is held by forgetRequest_, and a gone screen makes the block return silently.
    Weak<Login> weak = std::static_pointer_cast<Login>(shared_from_this());
    Weak<HTTPRequest> weakRequest = request;
    const auto answered = [weak, weakRequest] {
        auto screen = weak.lock();
        auto finished = weakRequest.lock();
        if (!screen || !finished) {
            return;
        }
        const std::string text = ServiceReply::text(*finished);
        NSLog("%@", text);
        const Value reply = NSString_JsonParsing::JSONValue(text);
        if (reply["stauts"].intValue() == 200) {
            showPromptAlert("请到邮箱查收");
        } else {
            // The reply's own message, or what went wrong in words: never an empty alert.
            showPromptAlert(FailureText::forRequest(finished));
        }
    };
    // One block handles both success and failure. It decides by the status field of the parsed
    // reply.
    request->setCompletionBlock(answered);
    request->setFailedBlock(answered);
    // Storing the request replaces any earlier one, and the destructor cancels whichever request
    // is current.
    forgetRequest_ = request;
    request->startAsynchronous();
}

void Login::createAcount()
{
    // The registration screen is pushed only when this screen sits in a navigation controller.
    if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(Reg1_InputPhoneNumber::initWithStyle(UITableViewStyleGrouped), true);
    }
}

void Login::logByLumoWeibo(const Ref<NSObject>&)
{
    auto client = LumoWeiboClient::create();
    // The client is marked as a login, and is pushed only when a navigation controller exists.
    client->setIsLogin(true);
    if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(client, true);
    }
}

void Login::logByQQ(const Ref<NSObject>&)
{
    auto client = QQWeiboClient::create();
    client->setIsLogin(true);
    if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(client, true);
    }
}

// The partner button's action, which leads into the Lumo microblog login.
void Login::lumo_oem_login() { logByLumoWeibo(nullptr); }
