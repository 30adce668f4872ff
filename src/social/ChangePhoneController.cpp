/*
 * Edits the account's phone number in a grouped table whose cells hold the number field, framed by
 * blue header and footer labels and prefilled from the stored account. 保存 checks the number, hides
 * the keyboard and sends an edit request, replacing any still running. A 200 answer stores the
 * phone from the reply and returns. Any other answer, or a failure of the current request, shows
 * the failure text and keeps the screen. A tap on the table hides the keyboard.
 */
#include "social/ChangePhoneController.h"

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
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableViewCell.h"
#include "social/AccountHints.h"

namespace {
namespace ChangePhoneController_cpp {

// A centered 320 by 80 label in blue on a clear background, used for both the table's header and
// its footer.
Ref<UILabel> blueLabel(const std::string& text)
{
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, 320, 80));
    label->setTextAlignment(UITextAlignmentCenter);
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextColor(UIColor::colorWithRed_green_blue_alpha(0, 0.49, 0.85, 1));
    label->setText(text);
    return label;
}

}  // namespace ChangePhoneController_cpp
}  // namespace

ChangePhoneController::~ChangePhoneController() { dropRequest(); }

void ChangePhoneController::dropRequest()
{
    if (changePhoneRequest_) {
        changePhoneRequest_->clearDelegatesAndCancel();
        changePhoneRequest_ = nullptr;
    }
}

void ChangePhoneController::viewDidLoad()
{
    using namespace ChangePhoneController_cpp;
    PZViewController::viewDidLoad();
    // Named as the profile row that opens it.
    setTitle("手机号填写");
    tableView_ = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 414), UITableViewStyleGrouped);
    tableView_->setBackgroundView(nullptr);
    tableView_->setBackgroundColor(CustomImage::yellowBkg());
    tableView_->setTableHeaderView(blueLabel("手机号码"));
    tableView_->setTableFooterView(blueLabel("手机号码,通过手机号码查找好友.."));

    // Kept in textField_ so every built cell takes this same field and changePhone reads its text.
    textField_ = UITextField::initWithFrame(CGRectMake(100, 10, 200, 30));
    textField_->setFont(UIFont::systemFontOfSize(17));
    textField_->setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
    // The phone pad has no return key, so the keyboard is hidden by the table's tap gesture or by
    // saving.
    textField_->setKeyboardType(UIKeyboardTypePhonePad);
    textField_->setPlaceholder("填写手机号码");
    textField_->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
    const Value account = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    NSLog("%@", account);
    // Prefilled with the phone stored in the account, so saving unchanged sends the same number
    // again.
    textField_->setText(account["phone"].stringValue());

    tableView_->setDelegate(self<ChangePhoneController>());
    tableView_->setDataSource(self<ChangePhoneController>());
    tableView_->setScrollEnabled(false);
    // A tap anywhere on the table reaches hideKeyborder, which hides the keyboard only while the
    // field is editing.
    tableView_->addGestureRecognizer(UITapGestureRecognizer::initWithTarget_action(
        self<NSObject>(), UISelector::make("hideKeyborder:", &ChangePhoneController::hideKeyborder)));
    view()->addSubview(tableView_);

    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "保存", UIBarButtonItemStyleDone, self<NSObject>(),
        UISelector::make("changePhone", &ChangePhoneController::changePhone)));
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::backItemWithTarget_action(self<NSObject>(), UISelector::make("back", &ChangePhoneController::back)));
}

// The field goes with the view; changePhone then reads an empty number and only prompts.
void ChangePhoneController::viewDidUnload()
{
    PZViewController::viewDidUnload();
    tableView_ = nullptr;
    textField_ = nullptr;
}

Ref<UITableViewCell> ChangePhoneController::tableView_cellForRowAtIndexPath(const Ref<UITableView>&,
                                                                           const Ref<NSIndexPath>&)
{
    // A new cell on every call; adding textField_ here moves it out of any earlier cell into this
    // one.
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->textLabel()->setText("手机号码:");
    // The cell's own 20-point label runs up to the number's field; at 17 points a gap stands between.
    cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(17));
    cell->contentView()->addSubview(textField_);
    return cell;
}

void ChangePhoneController::back()
{
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

void ChangePhoneController::hideKeyborder(const Ref<UIGestureRecognizer>&)
{
    if (textField_ && textField_->isFirstResponder()) {
        textField_->resignFirstResponder();
    }
}

void ChangePhoneController::changePhone()
{
    // No field, as after the view unloaded, counts as an empty number.
    const std::string phone = textField_ ? textField_->text() : "";
    if (phone.empty()) {
        showPromptAlert("手机号码");
        return;
    }
    // PhoneNumberTest::isPhoneNumber decides what a valid number is; an empty entry is refused
    // before it is asked.
    if (!PhoneNumberTest::isPhoneNumber(phone)) {
        showPromptAlert("请输入正确的手机号");
        return;
    }
    textField_->resignFirstResponder();
    // A second save while one runs replaces it: only the newest answer is heard.
    dropRequest();
    changePhoneRequest_ = PZRequest::editUserPhone(Value(phone));
    changePhoneRequest_->setDelegate(weakSelf<ChangePhoneController>());
    changePhoneRequest_->startAsynchronous();
}

void ChangePhoneController::requestFinished(const Ref<HTTPRequest>& request)
{
    Ref<ChangePhoneController> keep = self<ChangePhoneController>();
    // Every finished request is handled below; only the current one is also cleared from
    // changePhoneRequest_.
    if (request == changePhoneRequest_) {
        changePhoneRequest_ = nullptr;
    }
    NSLog("data %@", request->responseString());
    const Value reply = ServiceReply::of(request);
    if (reply["status"].intValue() == 200) {
        // The number the service keeps; an answer without one leaves the account without a number.
        appendUserInfo(reply["phone"], "phone");
        back();
        return;
    }
    // The service's words, or what went wrong with a reply that says none; the number stays typed.
    showPromptAlert(FailureText::forRequest(request));
}

void ChangePhoneController::requestFailed(const Ref<HTTPRequest>& request)
{
    // Only the current request's failure is shown; any other is ignored.
    if (request != changePhoneRequest_) {
        return;
    }
    changePhoneRequest_ = nullptr;
    NSLog("%@", request->error());
    // The number was not saved: the person is told why, and 保存 sends it again.
    showPromptAlert(FailureText::forRequest(request));
}
