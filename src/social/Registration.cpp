/*
 * Registration in steps. Reg1_InputPhoneNumber takes the account and the password in a two-row
 * table, checks them, and posts them to reg.json synchronously as the progress box's task; when
 * the box hides, hudWasHidden acts on the stored status, logging the new user in and pushing
 * RegSettingUserInfo. RegSettingUserInfo is a ProfileTopController that sets up the top area,
 * sends picked avatars as PNG, and dismisses the modal from its "完成" button. Reg lays out a
 * five-row form of labels and fields.
 */
#include "social/Registration.h"

#include "api/Categories.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/Tool.h"
#include "net/http/HTTPFormDataRequest.h"
#include "api/ServiceReply.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableViewCell.h"
#include "social/AccountHints.h"
#include "social/AccountInterfaceFiles.h"

// ---- Step 1: name and password -------------------------------------------------------------------

void Reg1_InputPhoneNumber::viewDidLoad()
{
    UITableViewController::viewDidLoad();
    view()->setBackgroundColor(CustomImage::yellowBkg());
    // The bar button runs done, which goes straight to reg.
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "下一步", UIBarButtonItemStyleDone, self<NSObject>(), UISelector::make("done", &Reg1_InputPhoneNumber::done)));
    setTitle("注册");
}

bool Reg1_InputPhoneNumber::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

Ref<UITableViewCell> Reg1_InputPhoneNumber::tableView_cellForRowAtIndexPath(const Ref<UITableView>&,
                                                                           const Ref<NSIndexPath>& indexPath)
{
    // A new cell on every call; the two fields are built once, kept in members and moved into the
    // new cell, so a rebuilt row keeps its field and the typed text.
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto label = SetImageView::customInputLable();
    cell->contentView()->addSubview(label);
    if (indexPath->row() == 0) {
        label->setText("账户");
        if (!acount_) {
            acount_ = SetImageView::customInputField();
            acount_->setPlaceholder(OmbriAcountHint(false));
            acount_->setKeyboardType(UIKeyboardTypeASCIICapable);
            acount_->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
            acount_->setReturnKeyType(UIReturnKeyNext);
            acount_->setDelegate(self<Reg1_InputPhoneNumber>());
        }
        cell->contentView()->addSubview(acount_);
        // Row 0 takes the keyboard each time it is built, so the account field is the one being
        // typed into.
        acount_->becomeFirstResponder();
    } else {
        label->setText("密码");
        if (!pwd_) {
            pwd_ = SetImageView::customInputField();
            pwd_->setPlaceholder(OmbriPasswordHint(false));
            pwd_->setSecureTextEntry(true);
            pwd_->setReturnKeyType(UIReturnKeyDone);
            pwd_->setDelegate(self<Reg1_InputPhoneNumber>());
        }
        cell->contentView()->addSubview(pwd_);
    }
    return cell;
}

CGFloat Reg1_InputPhoneNumber::tableView_heightForFooterInSection(const Ref<UITableView>&, NSInteger section)
{
    // A 40-point footer below section 0 only.
    return section == 0 ? 40 : UITableViewDefaultHeight;
}

bool Reg1_InputPhoneNumber::textFieldShouldReturn(const Ref<UITextField>& textField)
{
    // The account's Next key moves to the password and the password's Done key submits; returning
    // false leaves the fields to act on Return only as done here.
    if (textField == acount_) {
        if (pwd_) {
            pwd_->becomeFirstResponder();
        }
    } else if (textField == pwd_) {
        done();
    }
    return false;
}

void Reg1_InputPhoneNumber::done() { reg(); }

void Reg1_InputPhoneNumber::back()
{
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

void Reg1_InputPhoneNumber::reg()
{
    // A field not built yet counts as empty text for the check.
    const std::string account = acount_ ? acount_->text() : "";
    const std::string password = pwd_ ? pwd_->text() : "";
    // accountFormError gives a message only for a form that fails the rules; nothing is sent then.
    if (auto error = accountFormError(account, password)) {
        showPromptAlert(*error);
        return;
    }
    // Kept because sendReg runs later as the box's task and hudWasHidden stores them in the
    // account.
    sentAcount_ = account;
    sentPassword_ = password;
    auto navigation = navigationController();
    auto host = navigation ? navigation->view() : view();
    auto hud = ProgressHUD::initWithView(host);
    host->addSubview(hud);
    hud->setDelegate(self<Reg1_InputPhoneNumber>());
    // sendReg runs while the box is shown; the box's delegate, this screen, gets hudWasHidden once
    // it hides.
    hud->showWhileExecuting_onTarget_withObject_animated(UISelector::make("sendReg", &Reg1_InputPhoneNumber::sendReg),
                                                         self<NSObject>(), nullptr, true);
    if (acount_) {
        acount_->resignFirstResponder();
    }
}

void Reg1_InputPhoneNumber::sendReg()
{
    // The synchronous request blocks until the reply; its results go into members for hudWasHidden
    // instead of into the interface here.
    auto request = HTTPFormDataRequest::requestWithURL(NSURL::URLWithString(PZRequest::apiBaseURL() + "m/reg.json"));
    request->setPostValue_forKey(Value(sentAcount_), "user");
    request->setPostValue_forKey(Value(sentPassword_), "pwd");
    ServiceReply::prepare(request);
    request->startSynchronous();
    const Value reply = ServiceReply::of(request);
    status_ = reply["status"].intValue();
    msg_ = reply["msg"];
    // The reply is kept only on status 200, as a mutable copy so hudWasHidden can add the sent
    // name and password to it.
    reply_ = status_ == 200 ? reply.mutableCopy() : Value();
}

void Reg1_InputPhoneNumber::hudWasHidden(const Ref<ProgressHUD>& hud)
{
    if (status_ == 200) {
        // The new user is logged in here, on the main thread, because the observers of the login
        // update the interface; it has happened before the next step shows.
        Value account = reply_;
        // The stored account is the service's reply plus the name and the password exactly as they
        // were sent.
        account.setObject_forKey(Value(sentAcount_), "username");
        account.setObject_forKey(Value(sentPassword_), "pwd");
        storeUserInfo(account);
        if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(RegSettingUserInfo::create(), true);
        }
    } else {
        // A failure with no message from the service shows the no-network message.
        if (msg_.isNil()) {
            msg_ = Value(kNoNetworkMessage);
        }
        showPromptAlert(msg_.stringValue());
    }
    // The box is taken off its superview here whatever the outcome.
    if (hud) {
        hud->removeFromSuperview();
    }
}

// ---- Step 2: avatar, cover and nick --------------------------------------------------------------

Ref<RegSettingUserInfo> RegSettingUserInfo::create()
{
    // The interface files are registered before the nib that needs them is loaded.
    registerAccountInterfaceFiles();
    return makeWithNibName<RegSettingUserInfo>("RegSettingUserInfo");
}

void RegSettingUserInfo::viewDidLoad()
{
    ProfileTopController::viewDidLoad();
    navigationItem()->setHidesBackButton(true);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "完成", UIBarButtonItemStyleDone, self<NSObject>(), UISelector::make("strip:", &RegSettingUserInfo::strip)));
    view()->setBackgroundColor(CustomImage::yellowBkg());
    // The avatar frame sits at y 22.8 on this screen's view, and a tap anywhere on the view ends
    // the nick editing.
    setUpTopArea(22.8, view());
}

void RegSettingUserInfo::strip(const Ref<NSObject>&) { dismissModalViewControllerAnimated(true); }

Value RegSettingUserInfo::avatarData(const Ref<UIImage>& image)
{
    auto png = UIImagePNGRepresentation(image);
    // A nil value when the image has no PNG form, and then no avatar request is sent.
    return png ? Value(*png) : Value();
}

// ---- The five-row form ---------------------------------------------------------------------------

void Reg::viewDidLoad()
{
    UITableViewController::viewDidLoad();
    view()->setBackgroundColor(CustomImage::bkg());
    navigationItem()->setLeftBarButtonItem(
        UIBarButtonItem::backItemWithTarget_action(self<NSObject>(), UISelector::make("back", &Reg::back)));
    auto sendButton = Tool::sendButton("完成");
    sendButton->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("done", &Reg::done),
                                                  UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(sendButton));
    navigationItem()->setTitleView(Tool::titleLableWithTitle("注册"));
}

bool Reg::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

void Reg::back()
{
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

void Reg::done() {}

Ref<UITableViewCell> Reg::tableView_cellForRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    // Five labels but only four placeholders: row 4 gets a label and no field, and the bounds
    // checks below keep every other row within both arrays.
    static const char* const kLabels[] = {"用户名", "密码", "昵称", "邮箱", "头像"};
    static const char* const kPlaceholders[] = {"必填", "必填", "可选", "可选"};
    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    const NSInteger row = indexPath->row();
    auto label = SetImageView::customInputLable();
    label->setText(row >= 0 && row < 5 ? kLabels[row] : "");
    cell->contentView()->addSubview(label);
    if (row >= 0 && row < 4) {
        auto field = SetImageView::customInputField();
        field->setPlaceholder(kPlaceholders[row]);
        cell->contentView()->addSubview(field);
    }
    return cell;
}
