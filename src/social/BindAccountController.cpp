/*
 * Lists the two microblog services, each with the nickname from the stored account, and lets the
 * person bind or unbind them. A tap is refused when the stored account's unbind flag for that
 * service is off. It opens that service's client screen when the client says it is not bound, and
 * otherwise asks for confirmation, where a yes sends an unbind request. Each running unbind
 * request stays in running_ until its answer comes. On success the service's fields in the stored
 * account are cleared and the table is reread, as it also is every time the screen appears.
 */
#include "social/BindAccountController.h"

#include "api/Categories.h"
#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/LumoWeiboClient.h"
#include "api/PZRequest.h"
#include "api/QQWeiboClient.h"
#include "api/ServiceReply.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableViewCell.h"
#include "social/AccountHints.h"

namespace {
namespace BindAccountController_cpp {

// What each row reads: row 0 the Lumo microblog, row 1 the QQ microblog.
struct Service {
    const char* image;
    // Key in the stored account whose truth allows unbinding; when it is false the refusal text is
    // shown instead.
    const char* unbindKey;
    // Key of the service's entry in the stored account; its weiboNick is the row's detail text.
    const char* accountKey;
    const char* refusal;
    const char* confirmation;
};

// Indexed by row, so only rows 0 and 1 may reach it; both cellForRow and didSelectRow check that
// range first.
constexpr Service kServices[] = {
    {"ButtonLumo", "unbindLumoWeibo", "lumoWeibo", "Lumo微博登陆的用户无法解除绑定", "是否解除Lumo微博绑定"},
    {"ButtonQQ", "unbindQWeibo", "qWeibo", "腾讯微博登陆的用户无法解除绑定", "是否解除腾讯微博绑定"},
};

}  // namespace BindAccountController_cpp
}  // namespace

BindAccountController::~BindAccountController()
{
    // Each unbind request still running loses its delegate and is cancelled, so no answer reaches
    // the controller once it is gone.
    for (const Ref<HTTPRequest>& request : running_) {
        request->clearDelegatesAndCancel();
    }
}

void BindAccountController::viewDidLoad()
{
    PZViewController::viewDidLoad();
    menuList_ = {"绑定Lumo微博", "绑定腾讯微博"};
    tableView_ = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 414), UITableViewStyleGrouped);
    tableView_->setBackgroundView(nullptr);
    tableView_->setBackgroundColor(CustomImage::yellowBkg());
    tableView_->setDelegate(self<BindAccountController>());
    tableView_->setDataSource(self<BindAccountController>());
    tableView_->setScrollEnabled(false);
    view()->addSubview(tableView_);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::backItemWithTarget_action(self<NSObject>(), UISelector::make("back", &BindAccountController::back)));
    setTitle("绑定微博账号");
    readAccount();
}

void BindAccountController::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    // Reread on every appearance, so a binding made on a client screen shows when the person comes
    // back here.
    readAccount();
}

void BindAccountController::readAccount()
{
    userInfo_ = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    if (tableView_) {
        tableView_->reloadData();
    }
}

void BindAccountController::back()
{
    if (auto navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

Ref<UITableViewCell> BindAccountController::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                                           const Ref<NSIndexPath>& indexPath)
{
    using namespace BindAccountController_cpp;
    // Reused cells under the identifier bind get their image, title, detail and accessory set
    // again for each row, so nothing from an earlier row is left.
    auto cell = tableView->dequeueReusableCellWithIdentifier("bind");
    if (!cell) {
        cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleValue1, "bind");
    }
    const NSInteger row = indexPath->row();
    if (row < 0 || row > 1) {
        return cell;
    }
    const Service& service = kServices[row];
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->imageView()->setImage(UIImage::imageNamed(service.image));
    cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(15));
    // An empty title when menuList_ holds fewer entries than the row.
    cell->textLabel()->setText(menuList_.size() > size_t(row) ? menuList_[size_t(row)] : "");
    // The detail is the nickname inside the service's entry of the stored account.
    cell->detailTextLabel()->setText(userInfo_[service.accountKey]["weiboNick"].stringValue());
    return cell;
}

void BindAccountController::tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    using namespace BindAccountController_cpp;
    const NSInteger row = indexPath->row();
    if (row < 0 || row > 1) {
        return;
    }
    const Service& service = kServices[row];
    // The refusal alert has no delegate, so its button never reaches
    // alertView_clickedButtonAtIndex.
    if (!userInfo_[service.unbindKey].boolValue()) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", service.refusal, nullptr,
                                                                                        "确定")
            ->show();
        return;
    }
    // Whether the service is bound is asked of its client class, not read from the stored account.
    const bool bound = row == 0 ? LumoWeiboClient::isBind() : QQWeiboClient::isBind();
    if (!bound) {
        // An unbound service opens its client screen for binding; readAccount refreshes the rows
        // when this screen appears again.
        Ref<UIViewController> client;
        if (row == 0) {
            client = LumoWeiboClient::create();
        } else {
            client = QQWeiboClient::create();
        }
        if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(client, true);
        }
        return;
    }
    auto alert = UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "提示", service.confirmation, self<BindAccountController>(), "是", {"否"});
    // The tag carries the row, offset by kUnbindAlertTag, so the answer can tell which service to
    // unbind.
    alert->setTag(kUnbindAlertTag + row);
    alert->show();
}

void BindAccountController::alertView_clickedButtonAtIndex(const Ref<UIAlertView>& alertView, NSInteger buttonIndex)
{
    NSLog("%d", int(buttonIndex));
    // The cancel button carries 是, so index 0 is the yes answer; 否 and any other index send
    // nothing.
    if (buttonIndex != 0) {
        return;
    }
    // The service number sent is the alert's tag less 99.
    auto request = PZRequest::unbindUserWeibo(Value(stringWithFormat("%d", int(alertView->tag() - 99))));
    // Kept in running_ so the destructor can cancel it; forget drops it when its answer comes.
    running_.push_back(request);
    request->setDelegate(weakSelf<BindAccountController>());
    request->startAsynchronous();
}

// Removes every entry equal to the request; a request not in the list leaves it unchanged.
void BindAccountController::forget(const Ref<HTTPRequest>& request) { std::erase(running_, request); }

void BindAccountController::requestFinished(const Ref<HTTPRequest>& request)
{
    // A strong reference holds the controller until this handler returns, whatever its owners do
    // meanwhile.
    Ref<BindAccountController> keep = self<BindAccountController>();
    forget(request);
    const Value reply = ServiceReply::of(request);
    if (reply["status"].intValue() != 200) {
        // The binding stays: the person is told why it could not be undone.
        showPromptAlert(FailureText::forRequest(request));
        return;
    }
    // The reply names the service unbound: 1 clears the Lumo flag and entry, 2 the QQ ones; any
    // other value changes nothing, though the table is still reread.
    const int otherType = reply["othertype"].intValue();
    if (otherType == 1) {
        appendUserInfo(Value(0), "bindLumoWeibo");
        appendUserInfo(Value(), "lumoWeibo");
    } else if (otherType == 2) {
        appendUserInfo(Value(0), "bindQWeibo");
        appendUserInfo(Value(), "qWeibo");
    }
    readAccount();
}

void BindAccountController::requestFailed(const Ref<HTTPRequest>& request)
{
    forget(request);
    // Forgotten before the alert, so running_ holds only requests still waiting for an answer.
    showPromptAlert(FailureText::forRequest(request));
}
