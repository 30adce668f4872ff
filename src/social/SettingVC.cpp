/*
 * Drives the settings table: viewDidLoad builds the fixed section and row titles, each appearance
 * reads the notice settings from the service, and the data-source methods turn those titles and
 * settings into disclosure rows and switches. A switch change goes either to the user defaults
 * (upload) or, for a notice, to the service as all five states joined by commas. The read and the
 * writes are tracked apart so their replies and failures can be told apart. userSetting_ is what
 * the switches show, and savedSetting_ is what the service last confirmed, which the switches
 * return to when a write fails.
 */
#include "social/SettingVC.h"

#include <algorithm>

#include "api/Categories.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "api/SessionHooks.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableViewCell.h"
#include "shell/RootViewController.h"
#include "social/BindAccountController.h"
#include "social/MemberInfoController.h"
#include "social/ScreenEdition.h"

SettingVC::~SettingVC()
{
    // Both the read and every write still in flight lose their delegate before this object goes,
    // so no reply reaches a destroyed controller.
    if (getUserSettingRequest_) {
        getUserSettingRequest_->clearDelegatesAndCancel();
    }
    for (const Ref<HTTPRequest>& request : writes_) {
        request->clearDelegatesAndCancel();
    }
}

void SettingVC::viewDidLoad()
{
    PZViewController::viewDidLoad();
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithImage_style_target_action(
        UIImage::imageNamed("menu_icon"), UIBarButtonItemStylePlain, self<NSObject>(),
        UISelector::make("showMenu", &SettingVC::showMenu)));
    setTitle("个人设置");
    // These titles and rowData_ are positional: section 0 holds the account rows, section 1 the
    // single upload switch, and section 2 the five notices in the order of the service's comma
    // list.
    sectionData_ = {"账号", "上传", "消息提醒"};
    std::vector<std::string> account = {"个人资料"};
    // The binding row exists only outside the lumo edition, so section 0 has one or two rows, and
    // tableView_didSelectRowAtIndexPath checks the count for that reason.
    if (!ScreenEdition::isLumo()) {
        account.push_back("账号绑定");
    }
    rowData_ = {account,
                {"非wifi自动上传"},
                {"用户访问通知", "新评论通知", "新分享通知", "新转发通知", "新标记通知"}};
    tableView_ = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 414), UITableViewStyleGrouped);
    tableView_->setBackgroundView(nullptr);
    tableView_->setBackgroundColor(CustomImage::yellowBkg());
    tableView_->setDelegate(self<SettingVC>());
    tableView_->setDataSource(self<SettingVC>());
    view()->addSubview(tableView_);
    defaults_ = NSUserDefaults::standardUserDefaults();
}

void SettingVC::viewDidUnload()
{
    PZViewController::viewDidUnload();
    // With the read settings cleared, notice switches drawn before the next reply show on, which
    // is the default cellForRow uses for a missing entry.
    userSetting_.clear();
}

void SettingVC::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    // Paired with the call in viewWillDisappear, so it is enabled only while this screen is
    // showing.
    SliderSetMenuEnable(true);
    if (getUserSettingRequest_) {
        // A read still on its way is superseded by this one.
        getUserSettingRequest_->clearDelegatesAndCancel();
    }
    getUserSettingRequest_ = PZRequest::getUserSetting();
    getUserSettingRequest_->setDelegate(weakSelf<SettingVC>());
    getUserSettingRequest_->startAsynchronous();
}

void SettingVC::viewWillDisappear(bool animated)
{
    PZViewController::viewWillDisappear(animated);
    SliderSetMenuEnable(false);
}

void SettingVC::showMenu()
{
    // g_root may be null, and then the menu button does nothing.
    if (g_root) {
        g_root->showMenu();
    }
}

NSInteger SettingVC::numberOfSectionsInTableView(const Ref<UITableView>&) { return NSInteger(sectionData_.size()); }

NSInteger SettingVC::tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger section)
{
    return section >= 0 && size_t(section) < rowData_.size() ? NSInteger(rowData_[size_t(section)].size()) : 0;
}

std::string SettingVC::tableView_titleForHeaderInSection(const Ref<UITableView>&, NSInteger section)
{
    return section >= 0 && size_t(section) < sectionData_.size() ? sectionData_[size_t(section)] : "";
}

Ref<UITableViewCell> SettingVC::tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                               const Ref<NSIndexPath>& indexPath)
{
    auto cell = tableView->dequeueReusableCellWithIdentifier("setting");
    if (!cell) {
        cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "setting");
    }
    const NSInteger section = indexPath->section();
    const NSInteger row = indexPath->row();
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    // An index path outside the titles gets a blank cell instead of an out-of-range access.
    if (section < 0 || size_t(section) >= rowData_.size() || row < 0 || size_t(row) >= rowData_[size_t(section)].size()) {
        return cell;
    }
    cell->textLabel()->setText(rowData_[size_t(section)][size_t(row)]);
    if (section == 0) {
        // A reused cell may still carry a switch from a switch row, so account rows drop it before
        // showing the disclosure arrow.
        cell->setAccessoryView(nullptr);
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        return cell;
    }
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    auto toggle = UISwitch::initWithFrame(CGRectMake(0, 0, 79, 27));
    toggle->addTarget_action_forControlEvents(self<NSObject>(), UIControlAction::make("toggleSwitch:", &SettingVC::toggleSwitch),
                                              UIControlEventValueChanged);
    // The tag is the section's digits followed by the row's. Section 1 row 0 gives 10, which is
    // kUploadTag, and section 2 rows 0 to 4 give 20 to 24, kFirstNoticeTag plus the notice index.
    // toggleSwitch finds switches by these numbers.
    const NSInteger tag = NSInteger(std::stol(stringWithFormat("%d%d", int(section), int(row))));
    toggle->setTag(tag);
    if (tag == kUploadTag) {
        toggle->setOn(defaults_ && defaults_->boolForKey(kUploadSettingKey));
    } else {
        const size_t index = size_t(tag - kFirstNoticeTag);
        // The notice index is the tag minus kFirstNoticeTag, so tag 23 reads userSetting_[3]. A
        // setting not yet read, or a list too short for that index, shows the switch on.
        toggle->setOn(userSetting_.size() > index ? Value(userSetting_[index]).boolValue() : true);
    }
    cell->setAccessoryView(toggle);
    return cell;
}

void SettingVC::tableView_didSelectRowAtIndexPath(const Ref<UITableView>&, const Ref<NSIndexPath>& indexPath)
{
    if (indexPath->section() != 0) {
        return;
    }
    auto navigation = navigationController();
    if (!navigation) {
        return;
    }
    if (indexPath->row() == 0) {
        navigation->pushViewController_animated(MemberInfoController::create(), true);
    } else if (indexPath->row() == 1 && tableView_numberOfRowsInSection(tableView_, 0) > 1) {
        navigation->pushViewController_animated(BindAccountController::create(), true);
    }
}

void SettingVC::toggleSwitch(const Ref<UIControl>& sender)
{
    auto toggle = std::dynamic_pointer_cast<UISwitch>(sender);
    if (!toggle) {
        return;
    }
    if (toggle->tag() == kUploadTag) {
        // The upload choice stays on this device in the user defaults and sends nothing to the
        // service.
        defaults_ = defaults_ ? defaults_ : NSUserDefaults::standardUserDefaults();
        defaults_->setBool_forKey(toggle->isOn(), kUploadSettingKey);
        return;
    }
    // Every write carries all five notices, not just the one changed, because the service takes
    // them as one comma list.
    int states[kNoticeCount] = {};
    for (int i = 0; i < kNoticeCount; ++i) {
        // A row scrolled out of sight has no switch in the view: it keeps the state it showed, not off.
        auto found = std::dynamic_pointer_cast<UISwitch>(view()->viewWithTag(kFirstNoticeTag + i));
        if (found) {
            states[i] = found->isOn() ? 1 : 0;
        } else {
            states[i] = userSetting_.size() > size_t(i) ? (Value(userSetting_[size_t(i)]).boolValue() ? 1 : 0) : 1;
        }
    }
    // For example, the second notice turned off with the others on gives "1,0,1,1,1".
    const std::string value =
        stringWithFormat("%d,%d,%d,%d,%d", states[0], states[1], states[2], states[3], states[4]);
    // What was sent is what the screen now shows, so a reload before the reply keeps the person's choice.
    userSetting_ = NSString::componentsSeparatedByString(value, ",");
    auto request = PZRequest::userSetting_withValue(Value(stringWithFormat("%d", 1)), Value(value));
    request->setUserInfo(Value::dictionary({{"value", Value(value)}}));
    // writes_ keeps the request so the destructor can cancel it and requestFailed can tell a write
    // from the read. userInfo carries the sent list so a plain acknowledgement can still update
    // savedSetting_.
    writes_.push_back(request);
    request->setDelegate(weakSelf<SettingVC>());
    request->startAsynchronous();
}

void SettingVC::forget(const Ref<HTTPRequest>& request)
{
    if (request == getUserSettingRequest_) {
        getUserSettingRequest_ = nullptr;
    }
    // std::erase removes every matching entry and does nothing when the request is not a write.
    std::erase(writes_, request);
}

void SettingVC::requestFinished(const Ref<HTTPRequest>& request)
{
    Ref<SettingVC> keep = self<SettingVC>();
    forget(request);
    const Value reply = ServiceReply::of(request);
    // Only a 200 status changes state; every reply is logged below either way.
    if (reply["status"].intValue() == 200) {
        // A reply that does not carry the settings (the write's plain acknowledgement) leaves the
        // switches as they are: taking it as "nothing set" would show every notice on and send ones for
        // notices the person had turned off at the next change.
        const Value setting = reply["result"]["data"]["1"];
        if (setting.isString()) {
            userSetting_ = NSString::componentsSeparatedByString(setting.stringValue(), ",");
            // A read-back list is both what the switches show and the state to fall back to.
            savedSetting_ = userSetting_;
            if (tableView_) {
                tableView_->reloadData();
            }
        } else if (request->userInfo()["value"].isString()) {
            // An acknowledged write makes the list it sent the new fallback, with no redraw, since
            // the switches already show it.
            savedSetting_ = NSString::componentsSeparatedByString(request->userInfo()["value"].stringValue(), ",");
        }
    }
    NSLog("%@", reply.description());
}

void SettingVC::requestFailed(const Ref<HTTPRequest>& request)
{
    Ref<SettingVC> keep = self<SettingVC>();
    // This must be checked before forget, which removes the request from writes_.
    const bool write = std::find(writes_.begin(), writes_.end(), request) != writes_.end();
    forget(request);
    NSLog("setting failed %@", request->responseString());
    // A change that did not reach the service is not kept: the switches go back to what the service has,
    // and the person is told why. A later change still on its way carries this one too and decides.
    if (write && writes_.empty()) {
        userSetting_ = savedSetting_;
        if (tableView_) {
            tableView_->reloadData();
        }
        ShowNetError();
    }
}
