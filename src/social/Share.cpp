/*
 * Builds and runs the share dialog for one channel or video. On first use, myinit registers a view
 * builder under the "Share" name; the builder lays out the text box, count label, five target rows
 * and share button, and wires them to this controller. The repost, Lumo and QQ rows are toggles
 * whose selected state picks the targets, and the microblog rows open an account binding first
 * when needed; the mail and SMS rows open composers at once. done checks the length, copies the
 * text and chosen targets into members, and runs sendRequest under a progress HUD, which posts to
 * each target in turn. hudWasHidden then either closes the dialog or keeps it with only the failed
 * targets chosen, and announces where the share went.
 */
#include "social/Share.h"

#include <utility>

#include "api/Categories.h"
#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/PZRequest.h"
#include "api/QQWeiboClient.h"
#include "api/ServiceReply.h"
#include "net/http/HTTPFormDataRequest.h"
#include "net/json/JsonParser.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/Perform.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UINib.h"
#include "social/AccountHints.h"

namespace {
namespace Share_cpp {

constexpr char kNib[] = "Share";
constexpr char kChannelGone[] = "频道不存在";

// One target: a white row with its switch (off and on pictures), the target's mark and its name.
Ref<UIButton> targetRow(UINibBuilder& nib, CGFloat y, const std::string& title, const char* mark)
{
    // Each row is a custom button whose selected state is the target's on/off: the off and on
    // pictures are its normal and selected images.
    auto button = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
    button->setFrame(CGRectMake(10, y, 300, 40));
    button->setBackgroundColor(UIColor::colorWithWhite_alpha(1, 0.9));
    button->layer()->setCornerRadius(6);
    button->setImage_forState(UIImage::imageNamed("share-toggle-off"), UIControlStateNormal);
    button->setImage_forState(UIImage::imageNamed("share-toggle-on"), UIControlStateSelected);
    button->setTitle_forState(title, UIControlStateNormal);
    button->setTitleColor_forState(UIColor::colorWithWhite_alpha(0.15, 1), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    button->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    // The switch at the row's left edge, the mark beside it, and the name after the mark.
    button->setImageEdgeInsets(UIEdgeInsetsMake(0, 8, 0, -8));
    button->setTitleEdgeInsets(UIEdgeInsetsMake(0, 52, 0, -52));
    button->setAdjustsImageWhenHighlighted(false);
    // The mark is a plain image view laid over the button; with interaction off, touches on it
    // still reach the button.
    auto markView = nib.view<UIImageView>(CGRectMake(42, 6, 28, 28));
    markView->setImage(UIImage::imageNamed(mark));
    markView->setUserInteractionEnabled(false);
    button->addSubview(markView);
    return button;
}

std::vector<Ref<NSObject>> shareFile(UINibBuilder& nib)
{
    // The layout is built in code for the builder registered under kNib; the returned list holds
    // the top-level objects, here only the root view.
    auto root = nib.view<UIView>(CGRectMake(0, 0, 320, 416));

    auto paper = nib.view<UIView>(CGRectMake(10, 10, 300, 110));
    paper->setBackgroundColor(UIColor::whiteColor());
    paper->layer()->setCornerRadius(6);
    root->addSubview(paper);
    auto input = nib.view<UITextView>(CGRectMake(14, 12, 292, 84));
    input->setFont(UIFont::systemFontOfSize(15));
    input->setBackgroundColor(UIColor::clearColor());
    root->addSubview(input);
    auto wordLeft = nib.view<UILabel>(CGRectMake(230, 102, 74, 16));
    wordLeft->setBackgroundColor(UIColor::clearColor());
    wordLeft->setFont(UIFont::systemFontOfSize(13));
    wordLeft->setTextAlignment(UITextAlignmentRight);
    root->addSubview(wordLeft);

    auto repost = targetRow(nib, 130, "转发到我的Ombri主页", "share-target-repost");
    auto lumo = targetRow(nib, 174, "Lumo微博", "share-target-lumo");
    auto qq = targetRow(nib, 218, "腾讯微博", "share-target-qq");
    auto mail = targetRow(nib, 262, "发送邮件", "share-target-mail");
    auto sms = targetRow(nib, 306, "发送短信", "share-target-sms");
    for (const auto& row : {repost, lumo, qq, mail, sms}) {
        root->addSubview(row);
    }

    auto shareBtn = nib.add(UIButton::buttonWithType(UIButtonTypeCustom));
    shareBtn->setFrame(CGRectMake(10, 358, 300, 44));
    if (auto plate = UIImage::imageNamed("done-button-bg")) {
        shareBtn->setBackgroundImage_forState(plate->stretchableImageWithLeftCapWidth_topCapHeight(8, 15),
                                              UIControlStateNormal);
    }
    shareBtn->setTitle_forState("分享", UIControlStateNormal);
    shareBtn->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
    shareBtn->setTitleColor_forState(UIColor::colorWithWhite_alpha(1, 0.45), UIControlStateDisabled);
    shareBtn->titleLabel()->setFont(UIFont::boldSystemFontOfSize(17));
    root->addSubview(shareBtn);

    // The owner is the controller being loaded; without one, the views are built but no outlet or
    // action is connected.
    if (auto owner = nib.owner<Share>()) {
        owner->setView(root);
        owner->wordLeft = wordLeft;
        owner->input = input;
        owner->repostBtn = repost;
        owner->postToLumoBtn = lumo;
        owner->postQQBtn = qq;
        owner->postByEmailBtn = mail;
        owner->postBySmsBtn = sms;
        owner->shareBtn = shareBtn;
        const auto touchUp = UIControlEventTouchUpInside;
        repost->addTarget_action_forControlEvents(owner, UIControlAction::make("repost", &Share::repost), touchUp);
        lumo->addTarget_action_forControlEvents(owner, UIControlAction::make("postToLumo", &Share::postToLumo), touchUp);
        qq->addTarget_action_forControlEvents(owner, UIControlAction::make("postToQQ", &Share::postToQQ), touchUp);
        mail->addTarget_action_forControlEvents(owner, UIControlAction::make("postByEmail", &Share::postByEmail),
                                                touchUp);
        sms->addTarget_action_forControlEvents(owner, UIControlAction::make("postBySms", &Share::postBySms), touchUp);
        shareBtn->addTarget_action_forControlEvents(owner, UIControlAction::make("done", &Share::done), touchUp);
    }
    return {root};
}

void registerNib()
{
    // A function-local static is initialised once, so the builder is registered by the first
    // myinit only, however many dialogs are made.
    static const bool registered = [] {
        UINibRegistry::registerNib(kNib, shareFile);
        return true;
    }();
    (void)registered;
}

// The targets' names in what the person is told. The repost's is the edition's ("oemString"), or
// the person's own page on the service when the edition names it nothing.
constexpr char kRepostName[] = "我的Ombri主页";
constexpr char kLumoName[] = "Lumo微博";
constexpr char kQQName[] = "腾讯微博";

// An alert naming the target that did not take the share and why (the service's message, or no
// network when there was no reply), on the main thread.
void failureOnMain(const std::string& target, const Value& message)
{
    // No reply at all (a nil or null message) is reported as no network, while a reply with an
    // empty message gets the unreadable-reply text.
    std::string reason = message.isNilOrNull() ? std::string(kNoNetworkMessage) : message.stringValue();
    if (reason.empty()) {
        reason = FailureText::unreadableReply();
    }
    const std::string text = "分享到" + target + "没有成功：" + reason;
    // The text is captured by value so the alert can be built later on the main queue, whatever
    // thread the post ran on.
    dispatch_async(dispatch_get_main_queue(), [text] {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("提示", text, nullptr, "确定")
            ->show();
    });
}

// Runs a post and answers its reply (nil when there was none).
Value post(const Ref<HTTPFormDataRequest>& request)
{
    // The post blocks until its reply arrives, so in sendRequest each target waits for the one
    // before it.
    request->startSynchronous();
    return ServiceReply::of(request);
}

// A missing button counts as not chosen.
bool selected(const Ref<UIButton>& button) { return button && button->isSelected(); }

}  // namespace Share_cpp
}  // namespace

Ref<Share> Share::myinit(const Value& channel)
{
    Share_cpp::registerNib();
    auto controller = makeWithNibName<Share>(Share_cpp::kNib);
    // getVideoURL, the composers and sendRequest read this channel.
    controller->videoInfo_ = channel;
    return controller;
}

Share::~Share()
{
    // The HUD is held only weakly; clearing its delegate keeps it from calling back into a
    // controller that is being destroyed.
    if (auto hud = progress_.lock()) {
        hud->setDelegate(nullptr);
    }
}

void Share::viewDidLoad()
{
    PZViewController::viewDidLoad();
    view()->setBackgroundColor(CustomImage::bkg());
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::backItemWithTarget_action(self<NSObject>(), UISelector::make("back", &Share::back)));
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
        "分享", UIBarButtonItemStylePlain, self<NSObject>(), UISelector::make("done", &Share::done)));
    setTitle("分享");

    if (input) {
        input->setDelegate(self<Share>());
    }
    if (wordLeft) {
        // Shows how many characters are left before the limit; with no text box it counts from an
        // empty string.
        wordLeft->setText(stringWithFormat("%d", kMaxLength - static_cast<int>(NSString::length(input ? input->text() : ""))));
    }
    // The repost starts chosen.
    repost();
    applyConfig();
}

void Share::applyConfig()
{
    const Value& config = controllerConfig();
    if (postToLumoBtn) {
        // A bound Lumo account starts chosen, but the config can still hide its row.
        if (LumoWeiboClient::isBind()) {
            postToLumoBtn->setSelected(true);
        }
        postToLumoBtn->setHidden(config["postToLumoBtn"]["hidden"].boolValue());
    }
    if (postQQBtn) {
        const Value qq = config["postQQBtn"];
        // QQ is offered only when the config marks it used; otherwise the row is hidden whether or
        // not an account is bound.
        if (!qq["used"].boolValue()) {
            postQQBtn->setHidden(true);
        } else {
            if (QQWeiboClient::isBind()) {
                postQQBtn->setSelected(true);
            }
            postQQBtn->setHidden(qq["hidden"].boolValue());
        }
    }
    // This runs after the choices above so the share button's state matches them.
    updateShareBtn();
}

void Share::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    // Every time the dialog shows, the bound microblogs are chosen: on first show, on the way back
    // from binding an account, and on the way back from a composer alike.
    if (postToLumoBtn && LumoWeiboClient::isBind()) {
        postToLumoBtn->setSelected(true);
    }
    if (postQQBtn && QQWeiboClient::isBind()) {
        postQQBtn->setSelected(true);
    }
    updateShareBtn();
    if (input) {
        input->becomeFirstResponder();
    }
}

void Share::updateShareBtn()
{
    using Share_cpp::selected;
    if (shareBtn) {
        // Sharing needs at least one of repost, Lumo or QQ; mail and SMS go through their own
        // composers and do not count.
        shareBtn->setEnabled(selected(repostBtn) || selected(postToLumoBtn) || selected(postQQBtn));
    }
}

void Share::textViewDidChange(const Ref<UITextView>& textView)
{
    if (!wordLeft || !textView) {
        return;
    }
    const int length = static_cast<int>(NSString::length(textView->text()));
    wordLeft->setText(stringWithFormat("%d", kMaxLength - length));
    // Up to kMaxLength characters the count is black and reaches 0 at exactly the limit; one more
    // character shows -1 in red, and done refuses such text.
    wordLeft->setTextColor(length < kMaxLength + 1 ? UIColor::blackColor() : UIColor::redColor());
}

void Share::repost()
{
    if (repostBtn) {
        repostBtn->setSelected(!repostBtn->isSelected());
    }
    updateShareBtn();
}

void Share::postToLumo()
{
    if (!postToLumoBtn) {
        return;
    }
    // A chosen row is simply unchosen. An unchosen row with no bound account opens the binding
    // screen instead of being chosen, and viewWillAppear chooses it on the way back once the
    // account is bound.
    if (postToLumoBtn->isSelected()) {
        postToLumoBtn->setSelected(false);
    } else if (!LumoWeiboClient::isBind()) {
        // Binding an account first; the way back chooses it once bound.
        if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(LumoWeiboClient::create(), true);
        }
    } else {
        postToLumoBtn->setSelected(true);
    }
    updateShareBtn();
}

void Share::postToQQ()
{
    if (!postQQBtn) {
        return;
    }
    // These are the same three cases as postToLumo, for the QQ account.
    if (postQQBtn->isSelected()) {
        postQQBtn->setSelected(false);
    } else if (!QQWeiboClient::isBind()) {
        if (auto navigation = navigationController()) {
            navigation->pushViewController_animated(QQWeiboClient::create(), true);
        }
    } else {
        postQQBtn->setSelected(true);
    }
    updateShareBtn();
}

std::string Share::getVideoURL() const
{
    // A video with an "fn" entry links to its page on the service, built from its "scid";
    // otherwise the channel's own "url" is used.
    if (!videoInfo_["fn"].isNil()) {
        return PZRequest::apiBaseURL() + stringWithFormat("show/%@.htm", videoInfo_["scid"]);
    }
    return videoInfo_["url"].stringValue();
}

void Share::postByEmail()
{
    // Without a mail account set up, the row does nothing.
    if (!MFMailComposeViewController::canSendMail()) {
        return;
    }
    auto composer = MFMailComposeViewController::create();
    composer->setMailComposeDelegate(self<Share>());
    composer->setSubject(stringWithFormat("来自您的朋友%@在Ombri的视频", getSelfNick()));
    const std::string link = getVideoURL();
    composer->setMessageBody_isHTML(
        stringWithFormat("我在Ombri手机视频分享软件的视频，点击看Ombri吧^_^<a href='%@'>%@</a>", link, videoInfo_["t"]),
        true);
    // The composer is presented from the navigation controller when there is one, otherwise from
    // the dialog itself.
    if (auto navigation = navigationController()) {
        navigation->presentModalViewController_animated(composer, true);
    } else {
        presentModalViewController_animated(composer, true);
    }
}

void Share::postBySms()
{
    if (!MFMessageComposeViewController::canSendText()) {
        return;
    }
    auto composer = MFMessageComposeViewController::create();
    composer->setMessageComposeDelegate(self<Share>());
    composer->setBody(stringWithFormat("来看我在Ombri手机视频分享软件的视频，%@：%@", videoInfo_["t"], getVideoURL()));
    if (auto navigation = navigationController()) {
        navigation->presentModalViewController_animated(composer, true);
    } else {
        presentModalViewController_animated(composer, true);
    }
}

void Share::mailComposeController_didFinishWithResult_error(const Ref<MFMailComposeViewController>& controller,
                                                            MFMailComposeResult result, const Ref<NSError>&)
{
    // The row is marked only once a mail is actually sent; a cancelled or saved mail leaves it as
    // it was.
    if (result == MFMailComposeResultSent && postByEmailBtn) {
        postByEmailBtn->setSelected(true);
    }
    if (controller) {
        controller->dismissModalViewControllerAnimated(true);
    }
}

void Share::messageComposeViewController_didFinishWithResult(const Ref<MFMessageComposeViewController>& controller,
                                                             MessageComposeResult result)
{
    // The same rule holds for text messages: only a sent message marks the row.
    if (result == MessageComposeResultSent && postBySmsBtn) {
        postBySmsBtn->setSelected(true);
    }
    if (controller) {
        controller->dismissModalViewControllerAnimated(false);
    }
}

void Share::done()
{
    const std::string comment = input ? input->text() : "";
    // This is the same limit test as in textViewDidChange: text of kMaxLength + 1 characters or
    // more is refused before anything is sent.
    if (static_cast<int>(NSString::length(comment)) >= kMaxLength + 1) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            "提示", "您输入的内容过长，请重新编辑！", nullptr, "确定")
            ->show();
        return;
    }
    // Everything sendRequest needs is copied into members here, so the posts use the text and
    // targets as they stood when the button was pressed, whatever the buttons do afterwards.
    sentComment_ = comment;
    repostName_ = controllerConfig()["oemString"].stringValue();
    if (repostName_.empty()) {
        repostName_ = Share_cpp::kRepostName;
    }
    sendRepost_ = Share_cpp::selected(repostBtn);
    sendLumo_ = Share_cpp::selected(postToLumoBtn);
    sendQQ_ = Share_cpp::selected(postQQBtn);

    auto navigation = navigationController();
    // The HUD goes over the navigation controller's view when there is one, otherwise over the
    // dialog's own view.
    const Ref<UIView> host = navigation ? navigation->view() : view();
    auto hud = ProgressHUD::initWithView(host);
    hud->setLabelText("正在发送请求...");
    host->addSubview(hud);
    progress_ = hud;
    hud->showWhileExecuting_onTarget_withObject_animated(UISelector::make("sendRequest", &Share::sendRequest),
                                                         self<NSObject>(), nullptr, true);
    // Set as delegate so that hudWasHidden runs when the HUD hides.
    hud->setDelegate(self<Share>());
    if (input) {
        input->resignFirstResponder();
    }
}

void Share::sendRequest()
{
    const Value scid = videoInfo_["scid"];
    const Value comment(sentComment_);
    // The posts run in a fixed order: the repost first, then Lumo, then QQ.
    if (sendRepost_) {
        const Value reply = Share_cpp::post(PZRequest::shareMedia_content(scid, comment));
        sharedTopz_ = reply["status"].intValue() == 200;
        if (!sharedTopz_) {
            Share_cpp::failureOnMain(repostName_, reply["msg"]);
        }
        // A reply whose message equals kChannelGone marks the video as gone, and then the Lumo and
        // QQ posts below are skipped.
        videoNotExist_ = reply["msg"].stringValue() == Share_cpp::kChannelGone;
    }
    if (sendLumo_ && !videoNotExist_) {
        const auto request = PZRequest::shareWeibo_withMessage_otherType(scid, comment, Value(stringWithFormat("%d", 1)));
        const Value reply = Share_cpp::post(request);
        NSLog("weibo %@", request->responseString());
        sharedToLumo_ = reply["status"].intValue() == 200;
        if (!sharedToLumo_) {
            Share_cpp::failureOnMain(Share_cpp::kLumoName, reply["msg"]);
        }
    }
    if (sendQQ_ && !videoNotExist_) {
        const auto request = PZRequest::shareQQWeiboWithScid_withMsg(scid, comment);
        const Value reply = Share_cpp::post(request);
        NSLog("weibo %@", request->responseString());
        sharedToQQ_ = reply["status"].intValue() == 200;
        if (!sharedToQQ_) {
            Share_cpp::failureOnMain(Share_cpp::kQQName, reply["msg"]);
        }
    }
}

void Share::hudWasHidden()
{
    // Keeps the dialog alive while it leaves.
    const Ref<Share> keep = self<Share>();
    // A share that failed somewhere keeps the dialog and what was typed; the targets that took it are no
    // longer chosen, so sending again posts only where it did not go. A video that is gone has nothing
    // to send again.
    const bool tookRepost = sendRepost_ && sharedTopz_;
    const bool tookLumo = sendLumo_ && sharedToLumo_;
    const bool tookQQ = sendQQ_ && sharedToQQ_;
    // Example: repost and Lumo chosen, the repost taken and Lumo failed. tookRepost is true and
    // anyFailed is true through Lumo, so the dialog stays with the repost unchosen and Lumo still
    // chosen, and the alert below names only the repost target.
    const bool anyFailed = (sendRepost_ && !tookRepost) || (sendLumo_ && !tookLumo) || (sendQQ_ && !tookQQ);
    if (videoNotExist_ || !anyFailed) {
        back();
    } else {
        for (const auto& [took, button] : {std::pair{tookRepost, repostBtn}, std::pair{tookLumo, postToLumoBtn},
                                           std::pair{tookQQ, postQQBtn}}) {
            if (took && button) {
                button->setSelected(false);
            }
        }
        updateShareBtn();
    }
    // Only a share that reached somewhere is announced, naming every target that took it; each
    // failure has had its own alert naming its target.
    if (!videoNotExist_ && (tookRepost || tookLumo || tookQQ)) {
        const std::string message =
            stringWithFormat("已成功分享到%@%@%@", std::string(tookLumo ? "Lumo微博  " : ""),
                             std::string(tookQQ ? "腾讯微博  " : ""), tookRepost ? repostName_ : std::string());
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("分享成功！", message, nullptr,
                                                                                        "确定")
            ->show();
    }
    // In both outcomes the HUD is removed here, and progress_ is reset so the destructor finds no
    // HUD.
    if (auto hud = progress_.lock()) {
        hud->removeFromSuperview();
    }
    progress_.reset();
}

void Share::LumoWeiboClient_didPostStatus(const Ref<LumoWeiboClient>&, const std::string&)
{
    const Weak<Share> weak = weakSelf<Share>();
    // The dialog is held only weakly through the half-second delay, so one already gone is not
    // touched; hideProgress then closes it and removes the HUD.
    performSelectorAfterDelay({this, "hideProgress", nullptr}, [weak] {
        if (auto share = weak.lock()) {
            share->hideProgress();
        }
    }, 0.5);
}

void Share::hideProgress()
{
    // Held so that the dismissal in back cannot release the dialog before the HUD is removed.
    const Ref<Share> keep = self<Share>();
    back();
    if (auto hud = progress_.lock()) {
        hud->removeFromSuperview();
    }
}

void Share::back() { dismissModalViewControllerAnimated(true); }
