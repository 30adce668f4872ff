/*
 * Builds the profile's top area view and drives it from the controller base that the screens
 * share. setUpTopArea fills the cover, the avatar and the nick from the stored account, and wires
 * the buttons, the nick field's delegate and a tap recogniser. Every change to the nick, avatar or
 * cover goes through startRequest, which keeps the request in running_ until requestFinished or
 * requestFailed calls forgetRequest; the destructor cancels whatever is left. marked tags each
 * change request, so a failure can name what was not saved, while the profile read is told apart
 * by being the request held in profileReadRequest_.
 */
#include "social/ProfileTopView.h"

#include <algorithm>

#include "api/Categories.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/ServiceReply.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JsonParser.h"
#include "net/webimage/UIImageViewWebCache.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSThread.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UITouch.h"

namespace {
namespace ProfileTopView_cpp {

// The alert text sendNick shows when the nick's byte count falls outside
// kNickMinBytes..kNickMaxBytes.
constexpr char kNickRule[] = "昵称为4-16个字符之间的大小写英文、数字、符号、中文组合";

// What a change request changes, kept in its userInfo: said when the change did not reach the service.
constexpr char kChangeKey[] = "change";
// name is the tag stored under kChangeKey by marked and compared in requestFailed; notSaved is the
// message requestFailed shows for that change.
struct Change {
    const char* name;
    const char* notSaved;
};
constexpr Change kNickChange{"nick", "网络连接有问题，昵称未保存"};
constexpr Change kAvatarChange{"icon", "网络连接有问题，头像未保存"};
constexpr Change kCoverChange{"cover", "网络连接有问题，封面未保存"};

// Passes the request through after tagging its userInfo; a null request from a PZRequest builder
// stays null, and startRequest then ignores it.
Ref<HTTPRequest> marked(const Ref<HTTPRequest>& request, const Change& change)
{
    if (request) {
        request->setUserInfo(Value::dictionary({{kChangeKey, Value(change.name)}}));
    }
    return request;
}

// Only the title is styled here; setUpTopArea later gives these buttons their stretchable
// background and their targets.
Ref<UIButton> blackButton(CGRect frame, const std::string& title)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(frame);
    button->setTitle_forState(title, UIControlStateNormal);
    button->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(14));
    return button;
}

// The text without its last character (a whole code point, never half of a surrogate pair).
std::string withoutLastCharacter(const std::string& text)
{
    // Popping one element of the UTF-32 form drops one whole code point; empty text comes back
    // empty.
    std::u32string characters = NSString::toUTF32(text);
    if (!characters.empty()) {
        characters.pop_back();
    }
    return NSString::fromUTF32(characters);
}

void showAlert(const std::string& title, const std::string& message)
{
    UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(title, message, nullptr, "确定")
        ->show();
}

// A nil account or reply value gives a null URL instead of being turned into a string.
Ref<NSURL> urlOf(const Value& text) { return text.isNil() ? nullptr : NSURL::URLWithString(text.stringValue()); }

}  // namespace ProfileTopView_cpp
}  // namespace

// ---- The view ------------------------------------------------------------------------------------

Ref<ProfileTopView> ProfileTopView::create() { return makeWithFrame<ProfileTopView>(CGRectMake(0, 0, 320, kHeight)); }

// Fixed layout on a 320-wide area whatever frame is passed: the cover is 155 high at the top, the
// 60-point avatar is centred (130 + 30 = 160), and the two 145-wide buttons sit side by side at y
// 163 (10..155 and 165..310). Styling, targets and delegates are left to the controller's
// setUpTopArea.
void ProfileTopView::initWithFrameBody(CGRect frame)
{
    using namespace ProfileTopView_cpp;
    UIView::initWithFrameBody(frame);
    coverView_ = UIImageView::initWithFrame(CGRectMake(0, 0, 320, 155));
    coverView_->setContentMode(UIViewContentModeScaleAspectFill);
    coverView_->setClipsToBounds(true);
    addSubview(coverView_);

    avatarButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    avatarButton_->setFrame(CGRectMake(130, 25, 60, 60));
    addSubview(avatarButton_);

    nickField_ = UITextField::initWithFrame(CGRectMake(85, 100, 150, 30));
    nickField_->setFont(UIFont::boldSystemFontOfSize(16));
    nickField_->setTextColor(UIColor::whiteColor());
    nickField_->setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
    nickField_->setReturnKeyType(UIReturnKeyDone);
    addSubview(nickField_);

    changeAvatarButton_ = blackButton(CGRectMake(10, 163, 145, 30), "更换头像");
    addSubview(changeAvatarButton_);
    reloadButton_ = blackButton(CGRectMake(165, 163, 145, 30), "换个封面");
    addSubview(reloadButton_);
}

// ---- The screens that show it --------------------------------------------------------------------

ProfileTopController::~ProfileTopController()
{
    // Detaches and cancels each request still kept, so no reply reaches a released controller.
    for (const Ref<HTTPRequest>& request : running_) {
        request->clearDelegatesAndCancel();
    }
}

void ProfileTopController::setUpTopArea(CGFloat frameY, const Ref<UIView>& tapView)
{
    using namespace ProfileTopView_cpp;
    // The account is read before the outlet check, so account() holds the stored record even when
    // the top view is not connected.
    account_ = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    if (!topView_) {
        return;
    }
    WebCache::setImageWithURL_placeholderImage(coverView(), urlOf(account_["cover"]),
                                               UIImage::imageNamed("default_cover.png"));

    auto avatar = avatarButton();
    // A radius of 30, half of the 60-point side, makes the avatar round.
    avatar->layer()->setCornerRadius(30);
    avatar->layer()->setMasksToBounds(true);
    SetImageView::setImageWithUrl(avatar, account_["icon"]);
    // Tapping the avatar itself opens the same sheet as the change-avatar button.
    avatar->addTarget_action_forControlEvents(
        self<NSObject>(), UIControlAction::make("changeAvatar:", &ProfileTopController::changeAvatar),
        UIControlEventTouchUpInside);

    avatarFrame_ = UIImageView::initWithImage(UIImage::imageNamed("feed-cover-large-user-icon-frame"));
    // The frame lies on the screen's view rather than on the top view, so frameY is in the
    // screen's coordinates; 64 wide at x 127.8 centres it near 160, as the avatar is.
    avatarFrame_->setFrame(CGRectMake(127.8, frameY, 64, 64));
    view()->addSubview(avatarFrame_);

    auto nick = nickField();
    nick->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0.4));
    // The version strings are compared as text; on a system ordering below "5.0" the nick is drawn
    // black instead of white.
    if (UIDevice::currentDevice()->systemVersion() < std::string("5.0")) {
        nick->setTextColor(UIColor::blackColor());
    }
    nick->layer()->setBorderColor(UIColor::blackColor()->CGColor());
    nick->layer()->setBorderWidth(2);
    nick->layer()->setCornerRadius(5);
    nick->layer()->setMasksToBounds(true);
    nick->setTextAlignment(UITextAlignmentCenter);
    // With the controller as delegate, every edit goes through the byte check and every ending
    // through the handlers below.
    nick->setDelegate(self<ProfileTopController>());
    nick->setText(account_["nick"].stringValue());

    const Ref<UIImage> black = UIImage::imageNamed("black-button-bg");  // missing in a damaged install
    // A left cap of 20 keeps the left 20 points unstretched; a missing image leaves both buttons
    // with no background.
    auto buttonBackground = black ? black->stretchableImageWithLeftCapWidth_topCapHeight(20, 0) : nullptr;
    changeAvatarButton()->setBackgroundImage_forState(buttonBackground, UIControlStateNormal);
    changeAvatarButton()->addTarget_action_forControlEvents(
        self<NSObject>(), UIControlAction::make("changeAvatar:", &ProfileTopController::changeAvatar),
        UIControlEventTouchUpInside);
    reloadButton()->setBackgroundImage_forState(buttonBackground, UIControlStateNormal);
    reloadButton()->addTarget_action_forControlEvents(
        self<NSObject>(), UIControlAction::make("flushCover:", &ProfileTopController::flushCover),
        UIControlEventTouchUpInside);

    // One tap anywhere on the area ends the nick editing; the tap itself has no action.
    nickTap_ = UITapGestureRecognizer::initWithTarget_action(nullptr, UISelector());
    nickTap_->setNumberOfTapsRequired(1);
    // The delegate decides: gestureRecognizer_shouldReceiveTouch ends the editing and lets the
    // recogniser take the touch only while the nick was being edited.
    nickTap_->setDelegate(self<ProfileTopController>());
    tapView->addGestureRecognizer(nickTap_);
}

void ProfileTopController::showActionSheet(bool withRefresh)
{
    // The picture's buttons end a nick being typed as a tap beside the field does, so the keyboard does
    // not stay up behind the sheet; a nick the rule refuses keeps its alert, and no sheet comes over it.
    if (endNickEditing() == NickEnding::Refused) {
        return;
    }
    // actionSheet_clickedButtonAtIndex reads index 0 as the camera and 1 as the album, so these
    // two titles must stay first.
    std::vector<std::string> titles{"拍照", "相册"};
    if (withRefresh) {
        titles.push_back("刷新");
    }
    auto sheet = UIActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        "", self<ProfileTopController>(), "取消", "", titles);
    auto navigation = navigationController();
    // Over the navigation controller's view when there is one, so the sheet covers the whole
    // screen.
    sheet->showInView(navigation ? navigation->view() : view());
}

void ProfileTopController::changeAvatar(const Ref<UIButton>&) { showActionSheet(false); }

void ProfileTopController::changeCover(const Ref<UIButton>&) { showActionSheet(true); }

void ProfileTopController::flushCover(const Ref<UIButton>&)
{
    // Asks the service for a new cover with no value; the accepted reply carries newCover, which
    // requestFinished applies.
    startRequest(ProfileTopView_cpp::marked(PZRequest::editUserCover(Value()), ProfileTopView_cpp::kCoverChange));
}

void ProfileTopController::actionSheet_clickedButtonAtIndex(const Ref<UIActionSheet>&, NSInteger buttonIndex)
{
    using namespace ProfileTopView_cpp;
    if (buttonIndex == 0) {
        // Both cameras are checked before the picker is built, since the camera source needs at
        // least one.
        const bool front = UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceFront);
        const bool rear = UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceRear);
        if (!front && !rear) {
            showAlert("没找到摄像头", "必须需要摄像头");
            return;
        }
        auto picker = UIImagePickerController::create();
        picker->setDelegate(self<ProfileTopController>());
        picker->setAllowsEditing(true);
        picker->setSourceType(UIImagePickerControllerSourceTypeCamera);
        // The front camera for a self-portrait; a device with only the rear one uses that.
        picker->setCameraDevice(front ? UIImagePickerControllerCameraDeviceFront : UIImagePickerControllerCameraDeviceRear);
        presentModalViewController_animated(picker, true);
    } else if (buttonIndex == 1) {
        auto picker = UIImagePickerController::create();
        picker->setDelegate(self<ProfileTopController>());
        picker->setAllowsEditing(true);
        picker->setSourceType(UIImagePickerControllerSourceTypeSavedPhotosAlbum);
        presentModalViewController_animated(picker, true);
    }
}

void ProfileTopController::imagePickerController_didFinishPickingMediaWithInfo(
    const Ref<UIImagePickerController>& picker, const Value& info)
{
    // With editing allowed the edited image comes first; the original is the fallback when none
    // was made.
    Value picked = info[UIImagePickerControllerEditedImage];
    if (picked.isNil()) {
        picked = info[UIImagePickerControllerOriginalImage];
    }
    // Without an image, or when avatarData gives nil, nothing is sent, yet the picker is still
    // dismissed.
    if (auto image = picked.object<UIImage>()) {
        const Value data = avatarData(image);
        if (!data.isNil()) {
            startRequest(
                ProfileTopView_cpp::marked(PZRequest::editUserAvatar(data), ProfileTopView_cpp::kAvatarChange));
        }
    }
    picker->dismissModalViewControllerAnimated(true);
}

bool ProfileTopController::textField_shouldChangeCharactersInRange_replacementString(
    const Ref<UITextField>& textField, NSRange range, const std::string& string)
{
    using namespace ProfileTopView_cpp;
    // A lone newline is let through without counting its bytes.
    if (string == "\n") {
        return true;
    }
    if (textField != nickField()) {
        return true;
    }
    // The text as it would be after the edit, measured in GB 18030 bytes, where an ASCII character
    // counts 1 and a common Chinese character 2: 7 Chinese characters and 2 letters make 16 and
    // pass, 8 Chinese characters and 1 letter make 17 and do not.
    const std::string changed = NSString::stringByReplacingCharactersInRange_withString(textField->text(), range, string);
    if (NSString::gb18030Length(changed) <= kNickMaxBytes) {
        return true;
    }
    // Over the limit the field takes the changed text minus its last character, which is the typed
    // one only when typing at the end, and the edit itself is refused. Typing a letter into 16
    // bytes gives 17, and the letter is dropped back to 16.
    textField->setText(withoutLastCharacter(changed));
    return false;
}

bool ProfileTopController::gestureRecognizer_shouldReceiveTouch(const Ref<UIGestureRecognizer>&, const Ref<UITouch>&)
{
    // Asking also ends the editing. When the nick was not being edited, the recogniser declines
    // the touch, so it goes on to the views beneath.
    return endNickEditing() != NickEnding::NotEditing;
}

ProfileTopController::NickEnding ProfileTopController::endNickEditing()
{
    using namespace ProfileTopView_cpp;
    auto nick = nickField();
    // A missing outlet or a field not being edited ends nothing and sends nothing.
    if (!nick || !nick->isFirstResponder()) {
        return NickEnding::NotEditing;
    }
    // Resigning calls textFieldDidEndEditing during the call; the flag makes that callback skip,
    // so sendNick below is the single send and its result is what this method returns.
    endingNick_ = true;
    nick->resignFirstResponder();
    endingNick_ = false;
    return sendNick();
}

void ProfileTopController::textFieldDidEndEditing(const Ref<UITextField>& textField)
{
    // Without this the field would keep a nick typed but never sent, as if it were saved.
    if (textField == nickField() && !endingNick_) {
        sendNick();
    }
}

bool ProfileTopController::textFieldShouldReturn(const Ref<UITextField>& textField)
{
    if (textField == nickField()) {
        // The result is not needed: a refused nick already shows its alert. Returning false keeps
        // the field from acting on Return itself.
        endNickEditing();
        return false;
    }
    return true;
}

ProfileTopController::NickEnding ProfileTopController::sendNick()
{
    using namespace ProfileTopView_cpp;
    auto nick = nickField();
    // Bounds 4..16 are inclusive: two Chinese characters (4 bytes) pass, "abc" (3 bytes) is
    // refused.
    const NSUInteger bytes = NSString::gb18030Length(nick->text());
    if (bytes >= kNickMinBytes && bytes <= kNickMaxBytes) {
        // nickRequest_ holds the latest nick request until forgetRequest clears it; a new send
        // replaces it here while the older request stays in running_ until its own reply.
        nickRequest_ = marked(PZRequest::editUserNick(Value(nick->text())), kNickChange);
        startRequest(nickRequest_);
        return NickEnding::Sent;
    }
    // A refusal leaves the typed text in the field and sends nothing.
    showAlert("提示", kNickRule);
    return NickEnding::Refused;
}

void ProfileTopController::startRequest(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // Kept in running_ so the destructor can cancel it; the delegate is a weak reference to the
    // controller.
    running_.push_back(request);
    request->setDelegate(weakSelf<ProfileTopController>());
    request->startAsynchronous();
}

void ProfileTopController::startProfileRead(const Ref<HTTPRequest>& request)
{
    if (!request) {
        return;
    }
    // An older read still running would answer as a change (its reply carries "nick").
    if (profileReadRequest_) {
        // Cancelling alone would leave the old read in running_ and in profileReadRequest_;
        // forgetRequest drops both before the new one takes its place.
        profileReadRequest_->clearDelegatesAndCancel();
        forgetRequest(profileReadRequest_);
    }
    profileReadRequest_ = request;
    startRequest(request);
}

void ProfileTopController::forgetRequest(const Ref<HTTPRequest>& request)
{
    // Removes every entry equal to the request; a request that is not kept changes nothing.
    std::erase(running_, request);
    if (request == nickRequest_) {
        nickRequest_ = nullptr;
    }
    if (request == profileReadRequest_) {
        profileReadRequest_ = nullptr;
    }
}

void ProfileTopController::requestFinished(const Ref<HTTPRequest>& request)
{
    using namespace ProfileTopView_cpp;
    // A strong reference held to the end, so the controller outlives this handler even if
    // something done below drops its last other reference.
    Ref<ProfileTopController> keep = self<ProfileTopController>();
    // Taken before forgetRequest clears profileReadRequest_, which would make the comparison
    // false.
    const bool profileRead = request == profileReadRequest_;
    forgetRequest(request);
    const Value reply = ServiceReply::of(request);
    // A refused reply, to a read or to a change, only shows the service's message; changeAccepted
    // is not called.
    if (reply["status"].intValue() != 200) {
        showFailure(reply["msg"]);
        return;
    }
    if (profileRead) {
        profileReplyFinished(request, reply);
    } else if (!reply["newCover"].isNil()) {
        appendUserInfo(reply["newCover"], "cover");
        WebCache::setImageWithURL_placeholderImage(coverView(), urlOf(reply["newCover"]),
                                                   UIImage::imageNamed("default_cover.png"));
    } else if (!reply["newIcon"].isNil()) {
        SetImageView::setImageWithUrl(avatarButton(), reply["newIcon"]);
        appendUserInfo(reply["newIcon"], "icon");
    } else if (!reply["nick"].isNil()) {
        nickField()->setText(reply["nick"].stringValue());
        appendUserInfo(reply["nick"], "nick");
    }
    // Called for every accepted reply that is not the profile read, even when none of the three
    // keys is present.
    changeAccepted();
}

void ProfileTopController::requestFailed(const Ref<HTTPRequest>& request)
{
    using namespace ProfileTopView_cpp;
    Ref<ProfileTopController> keep = self<ProfileTopController>();
    forgetRequest(request);
    NSLog("%@", request->error());
    // A change that did not reach the service was not saved: the screen says so and shows what is saved
    // (the avatar and the cover only change when the service accepts them).
    const std::string change = request->userInfo()[kChangeKey].stringValue();
    for (const Change& known : {kNickChange, kAvatarChange, kCoverChange}) {
        if (change == known.name) {
            // The stored nick is put back only while the field is not being edited, so a nick
            // being typed is not overwritten.
            if (change == kNickChange.name && nickField() && !nickField()->isFirstResponder()) {
                nickField()->setText(
                    NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey)["nick"].stringValue());
            }
            showFailure(Value(known.notSaved));
        }
    }
}

void ProfileTopController::showFailure(const Value& message)
{
    auto hud = ProgressHUD::initWithView(view());
    view()->addSubview(hud);
    auto font = UIFont::systemFontOfSize(14);
    const std::string text = message.stringValue();
    // The label is measured against 320 by 20, so the message is laid out on one line at most 320
    // wide.
    const CGSize size = UIStringDrawing::sizeWithFont_constrainedToSize(text, font, CGSizeMake(320, 20));
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, size.width, size.height));
    label->setFont(font);
    label->setTextColor(UIColor::whiteColor());
    label->setBackgroundColor(UIColor::clearColor());
    label->setText(text);
    hud->setCustomView(label);
    hud->setMode(ProgressHUDModeCustom);
    hud->setRemoveFromSuperViewOnHide(true);
    // The box stays up while hideMbp runs and, with removeFromSuperViewOnHide, leaves its
    // superview when it hides.
    hud->showWhileExecuting_onTarget_withObject_animated(
        UISelector::make("hideMbp:", &ProfileTopController::hideMbp), self<NSObject>(), nullptr, true);
}

// The two-second sleep is the whole time the failure box is shown.
void ProfileTopController::hideMbp(const Ref<NSObject>&) { NSThread::sleepForTimeInterval(2); }
