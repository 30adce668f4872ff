/*
 * Lets the signed-in person change the account's email address and shows whether the stored one is
 * verified. viewDidLoad builds a grouped table whose one cell holds the text field, and fills the
 * header and the text from the account info in user defaults. 保存 runs changeEmail, which checks
 * the text, skips an unchanged verified address and starts one editUserEmail request. Its reply
 * comes back to requestFinished or requestFailed. dropRequest cancels that request and clears its
 * delegates, both before a new one starts and on destruction.
 */
#include "social/CheckEmailController.h"

#include "api/Categories.h"
#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableViewCell.h"
#include "social/AccountHints.h"

namespace {
namespace CheckEmailController_cpp {

// Makes the centred 320 by 80 label, in one blue text colour on a clear background, that the
// header and the footer share.
Ref<UILabel> blueLabel(const std::string& text)
{
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, 320, 80));
    label->setTextAlignment(UITextAlignmentCenter);
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(UIColor::colorWithRed_green_blue_alpha(0, 0.49, 0.85, 1));
    label->setText(text);
    return label;
}

}  // namespace CheckEmailController_cpp
}  // namespace

CheckEmailController::~CheckEmailController() { dropRequest(); }

// Clearing the delegates before cancelling keeps a late answer of the old request from reaching
// this controller. Emptying the field makes a second call do nothing.
void CheckEmailController::dropRequest()
{
    if (changeEmailRequest_) {
        changeEmailRequest_->clearDelegatesAndCancel();
        changeEmailRequest_ = nullptr;
    }
}

void CheckEmailController::viewDidLoad()
{
    using namespace CheckEmailController_cpp;
    PZViewController::viewDidLoad();
    tableView_ = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 414), UITableViewStyleGrouped);
    tableView_->setBackgroundView(nullptr);
    tableView_->setBackgroundColor(CustomImage::yellowBkg());

    // The stored account info decides both the header and the prefill: with emailv false the field
    // starts empty, so only a verified address is offered for editing.
    const Value account = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    const bool verified = account["emailv"].boolValue();
    stateLabel_ = blueLabel(verified ? "已验证邮箱地址" : "未验证邮箱地址");
    tableView_->setTableHeaderView(stateLabel_);
    tableView_->setTableFooterView(blueLabel("用于找回密码，请填写正确的邮箱地址"));

    textField_ = UITextField::initWithFrame(CGRectMake(70, 10, 200, 30));
    textField_->setPlaceholder("请填写常用邮箱");
    textField_->setKeyboardType(UIKeyboardTypeEmailAddress);
    textField_->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
    textField_->setText(verified ? account["email"].stringValue() : "");

    tableView_->setDelegate(self<CheckEmailController>());
    tableView_->setDataSource(self<CheckEmailController>());
    tableView_->setScrollEnabled(false);
    // A tap anywhere on the table, which cannot scroll, ends editing through hideKeyborder.
    tableView_->addGestureRecognizer(UITapGestureRecognizer::initWithTarget_action(
        self<NSObject>(), UISelector::make("hideKeyborder:", &CheckEmailController::hideKeyborder)));
    view()->addSubview(tableView_);

    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::backItemWithTarget_action(self<NSObject>(), UISelector::make("back", &CheckEmailController::back)));
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "保存", UIBarButtonItemStyleDone, self<NSObject>(), UISelector::make("changeEmail", &CheckEmailController::changeEmail)));
    setTitle("邮箱验证");
}

// The views are dropped here and built again by the next viewDidLoad, which is why hideKeyborder
// and changeEmail check textField_ for null.
void CheckEmailController::viewDidUnload()
{
    PZViewController::viewDidUnload();
    tableView_ = nullptr;
    textField_ = nullptr;
    stateLabel_ = nullptr;
}

Ref<UITableViewCell> CheckEmailController::tableView_cellForRowAtIndexPath(const Ref<UITableView>&,
                                                                          const Ref<NSIndexPath>&)
{
    // An empty reuse identifier gives a fresh cell each time. The one textField_ ends up in
    // whichever cell is made last, since adding a view moves it out of its former superview.
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->textLabel()->setText("邮箱:");
    // Written as the phone screen's label, so the two forms read alike.
    cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(17));
    cell->contentView()->addSubview(textField_);
    return cell;
}

void CheckEmailController::back()
{
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

void CheckEmailController::hideKeyborder(const Ref<UIGestureRecognizer>&)
{
    if (textField_ && textField_->isFirstResponder()) {
        textField_->resignFirstResponder();
    }
}

void CheckEmailController::changeEmail()
{
    const std::string address = textField_ ? textField_->text() : "";
    if (address.empty()) {
        showPromptAlert("请填写邮箱");
        return;
    }
    if (!PhoneNumberTest::isEmail(address)) {
        showPromptAlert("请检查邮箱格式");
        return;
    }
    // The verified address kept as it is: nothing to save, and no activation mail to send again.
    const Value account = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    if (account["emailv"].boolValue() && address == account["email"].stringValue()) {
        dropRequest();
        back();
        return;
    }
    // A second save while one runs replaces it: only the newest answer is heard.
    dropRequest();
    changeEmailRequest_ = PZRequest::editUserEmail(Value(address));
    changeEmailRequest_->setDelegate(weakSelf<CheckEmailController>());
    changeEmailRequest_->startAsynchronous();
}

void CheckEmailController::requestFinished(const Ref<HTTPRequest>& request)
{
    // keep holds a strong reference to this controller until the method returns, so popping it in
    // back() cannot free it while this method still runs.
    Ref<CheckEmailController> keep = self<CheckEmailController>();
    // The field is cleared only for the current request's reply, so an older reply cannot erase a
    // newer request.
    if (request == changeEmailRequest_) {
        changeEmailRequest_ = nullptr;
    }
    const Value reply = ServiceReply::of(request);
    NSLog("data %@", reply);
    // A 200 status always goes back. The activation prompt is added only when the reply's email
    // field reads need verify.
    if (reply["status"].intValue() == 200) {
        if (reply["email"].stringValue() == "need verify") {
            showPromptAlert("激活邮件已发送至你的邮箱");
        }
        back();
        return;
    }
    // Any other status shows this request's failure text and stays on the screen with the typed
    // address.
    showPromptAlert(FailureText::forRequest(request));
}

void CheckEmailController::requestFailed(const Ref<HTTPRequest>& request)
{
    // Failures of a request already replaced are ignored, so their message does not show over the
    // newer attempt.
    if (request != changeEmailRequest_) {
        return;
    }
    changeEmailRequest_ = nullptr;
    NSLog("%@", request->error());
    // The address was not saved: the person is told why, and 保存 sends it again.
    showPromptAlert(FailureText::forRequest(request));
}
