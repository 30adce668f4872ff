// The share dialog: the targets it starts with, the counter and the length limit, the share button's
// rule, binding a microblog on the way, the posts in their order and what the user is told at the end,
// the edition's switches, and the mail and text-message composers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AccountScreensSupport.h"
#include "fixtures/RefusingPort.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "platform/uikit/UIKeyboard.h"
#include "api/Categories.h"
#include "api/LumoWeiboClient.h"
#include "api/PZRequest.h"
#include "api/QQWeiboClient.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/screen/UIScreenInput.h"
#include "platform/uikit/UIKeyboardView.h"
#include "platform/uikit/UITextView.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationItem.h"
#include "social/Share.h"

namespace {
namespace ShareTest_cpp {

using accounttest::AccountScreenTest;

// Builds the video record the dialog is opened with: scid sc3001, a title and a page url. With
// withFn it also carries a file name, and the composer test shows what that changes: with "fn" the
// link becomes the service's show page for the scid, while without it the link is the record's own
// url.
Value record(bool withFn = true)
{
    Value channel = Value::dictionary({{"scid", Value("sc3001")},
                                       {"t", Value("西湖边的傍晚")},
                                       {"url", Value("http://video.example/v/sc3001")}});
    if (withFn) {
        channel.setObject_forKey(Value("sc3001.mp4"), "fn");
    }
    return channel;
}

class ShareTest : public AccountScreenTest {
protected:
    // Both composers are set able to send before each test, so every test starts from composers
    // that open. The flags are set on the classes, not on one dialog.
    void SetUp() override
    {
        AccountScreenTest::SetUp();
        MFMailComposeViewController::setCanSendMail(true);
        MFMessageComposeViewController::setCanSendText(true);
    }
    // Restores both flags before the base teardown, because the composer test turns them off for
    // one of its cases.
    void TearDown() override
    {
        MFMailComposeViewController::setCanSendMail(true);
        MFMessageComposeViewController::setCanSendText(true);
        AccountScreenTest::TearDown();
    }
    // Presents the dialog as the feed and the video panel do.
    Ref<Share> open(const Value& channel = record())
    {
        share = Share::myinit(channel);
        flow = CustomImage::MyNaviWithRoot(share);
        root->presentModalViewController_animated(flow, false);
        share->view();
        drainMain();
        return share;
    }
    // Sends the control's action directly, with no hit-testing, so a button works here even when
    // it is hidden or covered by the keyboard. A failing ASSERT only leaves this helper, not the
    // calling test.
    static void tap(const Ref<UIControl>& control)
    {
        ASSERT_TRUE(control);
        control->sendActionsForControlEvents(UIControlEventTouchUpInside);
    }
    // Uses a bundle whose edition list holds the "Share" entry given.
    void useEditionEntry(const Value& entry)
    {
        ASSERT_TRUE(PropertyList::writeFile(Value::dictionary({{"Share", entry}}), bundle / "lumo-OEM-config.plist"));
        NSBundle::setMainBundlePath(bundle.path());
    }
    // Answers a path with a body from now on.
    void answer(const std::string& path, const std::string& body)
    {
        service.server().route(path, [body](const standin::Request&) { return accounttest::jsonReply(body); });
    }
    // The paths of the share posts the service received, in order (a post the client sent again
    // after a dropped connection counts once).
    std::vector<std::string> posts() const
    {
        std::vector<std::string> paths;
        for (const auto& request : service.server().requests()) {
            if ((request.path == "/m/forward.json" || request.path == "/m/share-weibo.json" ||
                 request.path == "/m/share-qweibo.json") &&
                (paths.empty() || paths.back() != request.path)) {
                paths.push_back(request.path);
            }
        }
        return paths;
    }
    // Sends and waits until the dialog has closed.
    bool sendAndWaitForClose()
    {
        share->navigationItem()->rightBarButtonItem()->simulateTap();
        return pumpMainUntil([&] { return !root->modalViewController() && !share->progress(); });
    }
    // Sends and waits until the progress box has gone (the dialog may stay).
    bool sendAndWaitForTheBox()
    {
        share->navigationItem()->rightBarButtonItem()->simulateTap();
        return pumpMainUntil([&] { return share->progress() != nullptr; }) &&
               pumpMainUntil([&] { return !share->progress(); });
    }
    // The service targets chosen, as "转发 Lumo QQ".
    std::string chosenTargets() const
    {
        std::string names;
        for (const auto& [button, name] : {std::pair{share->repostBtn, "转发"}, std::pair{share->postToLumoBtn, "Lumo"},
                                           std::pair{share->postQQBtn, "QQ"}}) {
            if (button->isSelected()) {
                names += (names.empty() ? "" : " ") + std::string(name);
            }
        }
        return names;
    }
    // Title and message pairs in the order the alerts were recorded, so tests can compare the
    // whole sequence at once.
    static std::vector<std::pair<std::string, std::string>> alertsShown()
    {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const auto& alert : UIAlertView::shownAlerts()) {
            shown.emplace_back(alert->title(), alert->message());
        }
        return shown;
    }

    // Temporary folder that useEditionEntry writes the edition plist into.
    TemporaryFolder bundle{"share-bundle"};
    Ref<Share> share;
};

// The four bound combinations: repost is chosen in every one, and each microblog is chosen exactly
// when its account is bound.
TEST_F(ShareTest, OpensWithTheRepostAndTheBoundMicroblogsChosen)
{
    const struct {
        bool lumoBound, qqBound;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        logIn({{"bindLumoWeibo", Value(c.lumoBound)}, {"bindQWeibo", Value(c.qqBound)}});
        open();
        EXPECT_EQ(share->title(), "分享");
        EXPECT_EQ(share->navigationItem()->rightBarButtonItem()->title(), "分享");
        EXPECT_TRUE(share->navigationItem()->leftBarButtonItem()->isBackItem());
        EXPECT_EQ(share->wordLeft->text(), "140");
        EXPECT_TRUE(share->input->isFirstResponder());
        EXPECT_TRUE(share->repostBtn->isSelected());
        EXPECT_EQ(share->postToLumoBtn->isSelected(), c.lumoBound);
        EXPECT_EQ(share->postQQBtn->isSelected(), c.qqBound);
        EXPECT_FALSE(share->postByEmailBtn->isSelected());
        EXPECT_FALSE(share->postBySmsBtn->isSelected());
        EXPECT_TRUE(share->shareBtn->isEnabled());
        // The bundle's own edition shows both microblogs.
        EXPECT_FALSE(share->postToLumoBtn->isHidden());
        EXPECT_FALSE(share->postQQBtn->isHidden());
        // The back item closes the whole modal stack, which the wait checks before the next
        // combination opens a new dialog.
        share->navigationItem()->leftBarButtonItem()->simulateTap();
        ASSERT_TRUE(pumpMainUntil([&] { return !root->modalViewController(); }));
    }
}

TEST_F(ShareTest, TheEditionDecidesWhichMicroblogsShow)
{
    // Traced over these entries: hiding the Lumo button with no QQ entry hides both buttons. QQ
    // shows only where its entry has used true and hidden false. An empty entry shows Lumo and
    // hides QQ.
    const struct {
        Value entry;
        bool lumoHidden, qqHidden;
    } cases[] = {
        {Value::dictionary({{"postToLumoBtn", Value::dictionary({{"hidden", Value(true)}})}}), true, true},
        {Value::dictionary({{"postQQBtn", Value::dictionary({{"used", Value(true)}, {"hidden", Value(false)}})}}), false,
         false},
        {Value::dictionary({{"postQQBtn", Value::dictionary({{"used", Value(true)}, {"hidden", Value(true)}})}}), false,
         true},
        {Value::dictionary(), false, true},
    };
    // With QQ unbound, QQ is never chosen, whatever the edition shows.
    logIn({{"bindQWeibo", Value(false)}});
    for (const auto& c : cases) {
        useEditionEntry(c.entry);
        open();
        EXPECT_EQ(share->postToLumoBtn->isHidden(), c.lumoHidden) << c.entry.description();
        EXPECT_EQ(share->postQQBtn->isHidden(), c.qqHidden) << c.entry.description();
        EXPECT_FALSE(share->postQQBtn->isSelected());
        root->dismissModalViewControllerAnimated(false);
    }
    // With a QQ account bound the dialog chooses it whenever it shows, whether the edition shows the
    // button or not, and sends to it.
    logIn({{"bindQWeibo", Value(true)}});
    // Same entries with QQ bound: it is chosen even where the edition hides its button. Hidden and
    // chosen are decided separately.
    for (const auto& c : cases) {
        useEditionEntry(c.entry);
        open();
        EXPECT_TRUE(share->postQQBtn->isSelected()) << c.entry.description();
        EXPECT_EQ(share->postQQBtn->isHidden(), c.qqHidden) << c.entry.description();
        root->dismissModalViewControllerAnimated(false);
    }
}

TEST_F(ShareTest, TheCounterAllows140CharactersAndRefuses141)
{
    logIn();
    open();
    // Fourteen runs of a ten-character phrase make exactly 140, the limit, so the counter reads 0
    // in black.
    const std::string text140 = [] {
        std::string text;
        for (int i = 0; i < 14; ++i) {
            text += "西湖的晚霞真美啊！!";  // 10 characters
        }
        return text;
    }();
    UIKeyboard::pasteText(text140);
    EXPECT_EQ(share->wordLeft->text(), "0");
    EXPECT_TRUE(UIColorEqual(share->wordLeft->textColor(), UIColor::blackColor()));
    UIKeyboard::typeText("😀");  // one character of two UTF-16 units: 142
    EXPECT_EQ(share->wordLeft->text(), "-2");
    EXPECT_TRUE(UIColorEqual(share->wordLeft->textColor(), UIColor::redColor()));
    // The delete takes both units of the emoji back to 140, so the single 好 makes 141, shown as -1
    // in red.
    UIKeyboard::pressDelete();
    UIKeyboard::typeText("好");
    EXPECT_EQ(share->wordLeft->text(), "-1");
    EXPECT_TRUE(UIColorEqual(share->wordLeft->textColor(), UIColor::redColor()));

    // shareBtn, not the bar item, is tapped. The over-length alert stops the send: no progress box
    // appears and the dialog stays presented.
    tap(share->shareBtn);
    ASSERT_TRUE(alertShown());
    EXPECT_EQ(alert()->title(), "提示");
    EXPECT_EQ(alert()->message(), "您输入的内容过长，请重新编辑！");
    alert()->simulateClickButtonAtIndex(0);
    drainMain();
    EXPECT_FALSE(share->progress());
    EXPECT_EQ(root->modalViewController(), flow);

    // One delete returns to exactly 140, which is accepted. The forward post then carries the full
    // text and the record's scid.
    UIKeyboard::pressDelete();
    EXPECT_EQ(share->wordLeft->text(), "0");
    UIAlertView::resetRecords();
    ASSERT_TRUE(sendAndWaitForClose());
    ASSERT_EQ(posts(), std::vector<std::string>{"/m/forward.json"});
    const auto form = service.server().requests("/m/forward.json").back().formParams();
    EXPECT_EQ(standin::findParam(form, "content").value_or(""), text140);
    EXPECT_EQ(standin::findParam(form, "scid").value_or(""), "sc3001");
}

TEST_F(ShareTest, TheShareButtonFollowsRepostLumoAndQQButNotMailOrText)
{
    logIn({{"bindLumoWeibo", Value(true)}, {"bindQWeibo", Value(true)}});
    open();
    // Traced from repost, Lumo and QQ all chosen: three drops leave none and disable the button.
    // The mail's return chooses both bound microblogs again, enabling it. Dropping QQ then Lumo
    // disables it. The text's return does the same, and the last steps toggle QQ alone and then
    // the repost.
    const struct {
        const char* target;
        bool enabledAfter;
    } taps[] = {
        {"repost", true},  // Lumo and QQ still chosen
        {"lumo", true},    // QQ still chosen
        {"qq", false},     // nothing of the three
        {"mail", true},    // the mail counts for nothing, but each appearance chooses the bound microblogs
        {"qq", true},      // Lumo still chosen
        {"lumo", false},
        {"sms", true},     // the same on the way back from a text
        {"qq", true},      // Lumo still chosen
        {"lumo", false},
        {"qq", true},
        {"qq", false},
        {"repost", true},
    };
    // Mail and text finish their composer as sent and wait for it to leave before the button is
    // read, since the re-choosing happens as the dialog appears again.
    for (const auto& t : taps) {
        const std::string target = t.target;
        if (target == "repost") {
            tap(share->repostBtn);
        } else if (target == "lumo") {
            tap(share->postToLumoBtn);
        } else if (target == "qq") {
            tap(share->postQQBtn);
        } else if (target == "mail") {
            tap(share->postByEmailBtn);
            auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(flow->modalViewController());
            ASSERT_TRUE(composer);
            composer->simulateFinishWithResult(MFMailComposeResultSent);
            ASSERT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));
        } else {
            tap(share->postBySmsBtn);
            auto composer = std::dynamic_pointer_cast<MFMessageComposeViewController>(flow->modalViewController());
            ASSERT_TRUE(composer);
            composer->simulateFinishWithResult(MessageComposeResultSent);
            ASSERT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));
        }
        EXPECT_EQ(share->shareBtn->isEnabled(), t.enabledAfter) << target;
    }
    // Mail and text stay chosen even though they never enable the button alone. Lumo ends unchosen
    // because the last tap on it dropped it after the text's return.
    EXPECT_TRUE(share->postByEmailBtn->isSelected());
    EXPECT_TRUE(share->postBySmsBtn->isSelected());
    EXPECT_FALSE(share->postToLumoBtn->isSelected()) << "dropped by the user, bound or not";
}

TEST_F(ShareTest, AnUnboundMicroblogOpensItsBindingAndIsChosenOnlyOnceBound)
{
    const struct {
        const char* key;
        bool lumo;
    } cases[] = {{"bindLumoWeibo", true}, {"bindQWeibo", false}};
    // Each case starts from both accounts unbound, so the first tap pushes the microblog's client
    // screen instead of choosing the button.
    for (const auto& c : cases) {
        logIn({{"bindLumoWeibo", Value(false)}, {"bindQWeibo", Value(false)}});
        open();
        const Ref<UIButton> button = c.lumo ? share->postToLumoBtn : share->postQQBtn;
        tap(button);
        drainMain();
        const Ref<UIViewController> pushed = flow->topViewController();
        EXPECT_TRUE(c.lumo ? std::dynamic_pointer_cast<LumoWeiboClient>(pushed) != nullptr
                           : std::dynamic_pointer_cast<QQWeiboClient>(pushed) != nullptr)
            << c.key;
        EXPECT_FALSE(button->isSelected());
        // Back without binding: still not chosen.
        flow->popViewControllerAnimated(false);
        drainMain();
        EXPECT_FALSE(button->isSelected()) << c.key;
        // Bound on a second visit: chosen on the way back.
        tap(button);
        drainMain();
        // Binding is represented by writing the case's flag into the stored account while the
        // client screen is on top. The selection only shows after the pop back to the dialog.
        Value bound = account().mutableCopy();
        bound.setObject_forKey(Value(true), c.key);
        storeUserInfo(bound);
        flow->popViewControllerAnimated(false);
        drainMain();
        EXPECT_EQ(flow->topViewController(), share);
        EXPECT_TRUE(button->isSelected()) << c.key;
        // A chosen target is simply dropped by a tap.
        tap(button);
        EXPECT_FALSE(button->isSelected()) << c.key;
        EXPECT_EQ(flow->topViewController(), share);
        root->dismissModalViewControllerAnimated(false);
    }
}

TEST_F(ShareTest, PostsRunInOrderAndOnlyASuccessIsAnnounced)
{
    const char* ok = R"({"status":200,"msg":"操作成功"})";
    const struct {
        const char* name;
        const char* forward;
        const char* weibo;
        const char* qweibo;
        std::vector<std::string> sent;
        std::vector<std::pair<std::string, std::string>> alerts;
        // After a failure the dialog stays with the targets that did not take the share chosen; null:
        // the dialog closed.
        const char* stillChosen;
        // Set only for the case whose forward connection is closed without an answer. The repost
        // then fails with the network message even though its route would answer ok.
        bool repostUnanswered = false;
    } cases[] = {
        {"all succeed", ok, ok, ok,
         {"/m/forward.json", "/m/share-weibo.json", "/m/share-qweibo.json"},
         {{"分享成功！", "已成功分享到Lumo微博  腾讯微博  西湖视频"}},
         nullptr},
        {"repost fails, Lumo succeeds", R"({"status":500,"msg":"服务器忙，请稍后再试"})", ok,
         R"({"status":400,"msg":"腾讯微博授权已过期"})",
         {"/m/forward.json", "/m/share-weibo.json", "/m/share-qweibo.json"},
         {{"提示", "分享到西湖视频没有成功：服务器忙，请稍后再试"},
          {"提示", "分享到腾讯微博没有成功：腾讯微博授权已过期"},
          {"分享成功！", "已成功分享到Lumo微博  "}},
         "转发 QQ"},
        {"every target fails", R"({"status":500,"msg":"服务器忙，请稍后再试"})",
         R"({"status":400,"msg":"Lumo微博授权已过期"})", R"({"status":400,"msg":"腾讯微博授权已过期"})",
         {"/m/forward.json", "/m/share-weibo.json", "/m/share-qweibo.json"},
         {{"提示", "分享到西湖视频没有成功：服务器忙，请稍后再试"},
          {"提示", "分享到Lumo微博没有成功：Lumo微博授权已过期"},
          {"提示", "分享到腾讯微博没有成功：腾讯微博授权已过期"}},
         "转发 Lumo QQ"},
        {"the video is gone", R"({"status":404,"msg":"频道不存在"})", ok, ok,
         {"/m/forward.json"},
         {{"提示", "分享到西湖视频没有成功：频道不存在"}},
         nullptr},
        {"the repost is not answered", ok, ok, ok,
         {"/m/forward.json", "/m/share-weibo.json", "/m/share-qweibo.json"},
         {{"提示", "分享到西湖视频没有成功：当前无可用网络，请检查网络"}, {"分享成功！", "已成功分享到Lumo微博  腾讯微博  "}},
         "转发", true},
        {"a refusal without a message", ok, R"({"status":400,"msg":""})", ok,
         {"/m/forward.json", "/m/share-weibo.json", "/m/share-qweibo.json"},
         {{"提示", "分享到Lumo微博没有成功：服务器的回复无法识别，请稍后再试。"},
          {"分享成功！", "已成功分享到腾讯微博  西湖视频"}},
         "Lumo"},
    };
    // The edition names the repost target 西湖视频 in the messages and shows QQ. In the success text
    // each microblog name is followed by two spaces, and the repost name comes last without them.
    // For example, "repost fails" ends with "Lumo微博  ".
    useEditionEntry(Value::dictionary({{"postQQBtn", Value::dictionary({{"used", Value(true)}})},
                                       {"oemString", Value("西湖视频")}}));
    logIn({{"bindLumoWeibo", Value(true)}, {"bindQWeibo", Value(true)}});
    for (const auto& c : cases) {
        // Recorded requests, alerts, routes and faults are all reset per case. Otherwise a
        // persistent fault or an earlier alert would carry into the next case.
        service.server().clearRequests();
        UIAlertView::resetRecords();
        answer("/m/forward.json", c.forward);
        answer("/m/share-weibo.json", c.weibo);
        answer("/m/share-qweibo.json", c.qweibo);
        service.server().clearFaults("/m/forward.json");
        if (c.repostUnanswered) {
            // Closed twice: the client tries a dropped connection once more.
            service.server().addFault("/m/forward.json", standin::Fault::closeWithoutAnswer().persistent());
        }
        open();
        share->input->setText("一起来看");
        // A null stillChosen means the dialog must close. Otherwise it must stay, with the typed
        // text kept, only the failed targets chosen, and the share button usable again.
        if (c.stillChosen == nullptr) {
            ASSERT_TRUE(sendAndWaitForClose()) << c.name;
        } else {
            ASSERT_TRUE(sendAndWaitForTheBox()) << c.name;
            EXPECT_EQ(root->modalViewController(), flow) << c.name;
            EXPECT_EQ(share->input->text(), "一起来看") << c.name;
            EXPECT_EQ(chosenTargets(), c.stillChosen) << c.name;
            EXPECT_TRUE(share->shareBtn->isEnabled()) << c.name;
        }
        EXPECT_EQ(posts(), c.sent) << c.name;
        // Runs what is still queued on the main loop before the recorded alerts are compared.
        drainMain();
        EXPECT_EQ(alertsShown(), c.alerts) << c.name;
        // Among these cases only the 404 reply marks the video as gone. That case also stops after
        // the forward post, so no microblog post is sent.
        EXPECT_EQ(share->videoNotExist(), std::string(c.name) == "the video is gone") << c.name;
        // Dismissed only when the dialog stayed, so the next case opens on an empty stack.
        if (root->modalViewController()) {
            root->dismissModalViewControllerAnimated(false);
        }
    }
}

// The dialog as the application ships it, against the stand-in service: 转发, Lumo微博 and 发送邮件
// chosen and no comment. The service takes the repost and refuses the microblog post without a message,
// in its own words; the person is told which target did not take the share and why, and then which did,
// by a name that is never empty.
TEST_F(ShareTest, AShareWithoutACommentNamesTheTargetsThatTookItAndThoseThatDidNot)
{
    logIn({{"bindLumoWeibo", Value(true)}});
    open();
    ASSERT_TRUE(share->repostBtn->isSelected());
    ASSERT_TRUE(share->postToLumoBtn->isSelected());
    // Sending the mail chooses its button. The later share posts still go only to the repost and
    // Lumo, since mail posts nothing to the service.
    tap(share->postByEmailBtn);
    auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(flow->modalViewController());
    ASSERT_TRUE(mail);
    mail->simulateFinishWithResult(MFMailComposeResultSent);
    ASSERT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));
    ASSERT_TRUE(share->postByEmailBtn->isSelected());
    ASSERT_EQ(share->input->text(), "");

    ASSERT_TRUE(sendAndWaitForTheBox());
    // QQ was never bound here, so only two posts are sent.
    EXPECT_EQ(posts(), (std::vector<std::string>{"/m/forward.json", "/m/share-weibo.json"}));
    drainMain();
    // The refusal text is the service's own message for an empty post. Without an edition entry,
    // the repost is named 我的Ombri主页 in both messages.
    EXPECT_EQ(alertsShown(), (std::vector<std::pair<std::string, std::string>>{
                                 {"提示", "分享到Lumo微博没有成功：分享内容不能为空"},
                                 {"分享成功！", "已成功分享到我的Ombri主页"}}));
    // The dialog stays for the microblog, which alone is still chosen.
    EXPECT_EQ(root->modalViewController(), flow);
    EXPECT_EQ(chosenTargets(), "Lumo");
}

// A share sent with the service gone keeps the dialog and the comment the person typed, and says which
// targets did not take it; once the service is back, 分享 sends the same comment and the dialog closes
// with the success. A share that reached some targets sends again only to the others.
TEST_F(ShareTest, AShareThatFailsKeepsTheDialogAndTheTypedComment)
{
    logIn({{"bindLumoWeibo", Value(true)}});
    open();
    ASSERT_TRUE(share->input->becomeFirstResponder());
    UIKeyboard::typeText("西湖的傍晚真美");
    ASSERT_EQ(share->input->text(), "西湖的傍晚真美");
    ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    // Both posts meet a refused connection, so each target reports the network message and stays
    // chosen.
    ASSERT_TRUE(sendAndWaitForTheBox());
    drainMain();
    EXPECT_EQ(alertsShown(), (std::vector<std::pair<std::string, std::string>>{
                                 {"提示", "分享到我的Ombri主页没有成功：当前无可用网络，请检查网络"},
                                 {"提示", "分享到Lumo微博没有成功：当前无可用网络，请检查网络"}}));
    EXPECT_EQ(root->modalViewController(), flow);
    UIWindowSnapshotToSnapshotDir(window, "share-failed-offline");
    EXPECT_EQ(share->input->text(), "西湖的傍晚真美");
    EXPECT_EQ(chosenTargets(), "转发 Lumo");
    // Each alert is closed before the service comes back, so the next send does not start under
    // open alerts.
    for (const auto& alert : UIAlertView::shownAlerts()) {
        alert->simulateClickButtonAtIndex(0);
    }

    // Back online: the service refuses the microblog post, takes the repost; then takes the post.
    ::setenv("OMBRI_SERVICE_HOST", service.hostPort().c_str(), 1);
    UIAlertView::resetRecords();
    answer("/m/share-weibo.json", R"({"status":400,"msg":"Lumo微博授权已过期"})");
    // The repost succeeds and is no longer chosen. Only Lumo, refused, stays chosen for the third
    // send.
    ASSERT_TRUE(sendAndWaitForTheBox());
    drainMain();
    EXPECT_EQ(alertsShown(), (std::vector<std::pair<std::string, std::string>>{
                                 {"提示", "分享到Lumo微博没有成功：Lumo微博授权已过期"},
                                 {"分享成功！", "已成功分享到我的Ombri主页"}}));
    EXPECT_EQ(root->modalViewController(), flow);
    EXPECT_EQ(chosenTargets(), "Lumo");

    // Clears the requests so posts() shows that the third send goes to Lumo alone, carrying the
    // comment typed before the first failure.
    service.server().clearRequests();
    UIAlertView::resetRecords();
    answer("/m/share-weibo.json", R"({"status":200,"msg":"操作成功"})");
    ASSERT_TRUE(sendAndWaitForClose());
    EXPECT_EQ(posts(), std::vector<std::string>{"/m/share-weibo.json"});
    const auto sent = service.server().requests("/m/share-weibo.json");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(standin::findParam(sent.back().formParams(), "msg").value_or(""), "西湖的傍晚真美");
    drainMain();
    EXPECT_EQ(alertsShown(), (std::vector<std::pair<std::string, std::string>>{{"分享成功！", "已成功分享到Lumo微博  "}}));
}

TEST_F(ShareTest, EachPostCarriesTheCommentTheVideoAndTheSession)
{
    logIn({{"bindLumoWeibo", Value(true)}, {"bindQWeibo", Value(true)}});
    open();
    share->input->setText("西湖 & 断桥|一起来看");
    ASSERT_TRUE(sendAndWaitForClose());
    // The session token is read from the stored account, and each post must carry the same one.
    const std::string token = account()["token"].stringValue();
    const struct {
        const char* path;
        standin::Params expected;
    } cases[] = {
        {"/m/forward.json", {{"scid", "sc3001"}, {"content", "西湖 & 断桥|一起来看"}, {"token", token}}},
        {"/m/share-weibo.json", {{"othertype", "3"}, {"scid", "sc3001"}, {"msg", "西湖 & 断桥|一起来看"}, {"token", token}}},
        {"/m/share-qweibo.json", {{"scid", "sc3001"}, {"msg", "西湖 & 断桥|一起来看"}, {"token", token}}},
    };
    for (const auto& c : cases) {
        const auto requests = service.server().requests(c.path);
        ASSERT_EQ(requests.size(), 1u) << c.path;
        EXPECT_EQ(requests[0].method, "POST");
        for (const auto& [name, value] : c.expected) {
            // A missing parameter reads as "(absent)", so it fails against any expected value
            // instead of matching an empty one. Only the Lumo post carries othertype 3.
            EXPECT_EQ(standin::findParam(requests[0].formParams(), name).value_or("(absent)"), value) << c.path << name;
        }
    }
    ASSERT_TRUE(alertShown());
    EXPECT_EQ(alert()->title(), "分享成功！");
}

TEST_F(ShareTest, MailAndTextMessageComposersCarryTheLinkAndMarkWhatWasSent)
{
    logIn({{"nick", Value("小明")}});
    const std::string page = PZRequest::apiBaseURL() + "show/sc3001.htm";
    // Cases: with a file name and able to send, results of 2 for the mail and sent for the text
    // choose both buttons. Result 0 and a cancelled text choose neither. When sending is off,
    // neither composer opens at all.
    const struct {
        bool withFn;
        bool canSend;
        int result;  // the composer's result
        bool chosen;
    } cases[] = {
        {true, true, 2, true},
        {false, true, 0, false},
        {true, false, 0, false},
    };
    for (const auto& c : cases) {
        MFMailComposeViewController::setCanSendMail(c.canSend);
        MFMessageComposeViewController::setCanSendText(c.canSend);
        open(record(c.withFn));
        const std::string link = c.withFn ? page : "http://video.example/v/sc3001";
        EXPECT_EQ(share->getVideoURL(), link);

        tap(share->postByEmailBtn);
        auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(flow->modalViewController());
        // Unable to send: both taps present nothing, and the dialog is dismissed before the next
        // case.
        if (!c.canSend) {
            EXPECT_FALSE(flow->modalViewController());
            tap(share->postBySmsBtn);
            EXPECT_FALSE(flow->modalViewController());
            root->dismissModalViewControllerAnimated(false);
            continue;
        }
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->subject(), "来自您的朋友小明在Ombri的视频");
        EXPECT_EQ(mail->messageBody(),
                  "我在Ombri手机视频分享软件的视频，点击看Ombri吧^_^<a href='" + link + "'>西湖边的傍晚</a>");
        EXPECT_TRUE(mail->isBodyHTML());
        mail->simulateFinishWithResult(static_cast<MFMailComposeResult>(c.result));
        ASSERT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));
        EXPECT_EQ(share->postByEmailBtn->isSelected(), c.chosen);

        tap(share->postBySmsBtn);
        auto text = std::dynamic_pointer_cast<MFMessageComposeViewController>(flow->modalViewController());
        ASSERT_TRUE(text);
        EXPECT_EQ(text->body(), "来看我在Ombri手机视频分享软件的视频，西湖边的傍晚：" + link);
        // A text message counts as sent with result 1.
        text->simulateFinishWithResult(c.chosen ? MessageComposeResultSent : MessageComposeResultCancelled);
        // The text composer is gone right after the result, without pumping the main loop.
        EXPECT_FALSE(flow->modalViewController()) << "dismissed without animation";
        EXPECT_EQ(share->postBySmsBtn->isSelected(), c.chosen);
        root->dismissModalViewControllerAnimated(false);
    }
}

TEST_F(ShareTest, AMicroblogClientsPostClosesTheDialogHalfASecondLater)
{
    // A manual clock lets the test step through the delay and the closing animation without
    // waiting in real time.
    ScopedManualClock clock;
    logIn();
    open();
    share->LumoWeiboClient_didPostStatus(nullptr, R"({"status":200})");
    // The status reply is given directly with no client. At 0.4 s the dialog is still shown. At
    // 0.6 s the close starts, and the extra second lets its animation end.
    clock.advance(0.4);
    EXPECT_EQ(root->modalViewController(), flow);
    clock.advance(0.2);
    clock.advance(1.0);  // the closing animation
    EXPECT_FALSE(root->modalViewController());
}

// "发送邮件" as a person uses it: the composer shows what the dialog gave, a recipient is typed and
// the mail is sent; it lands in the outbox. A cancelled composer leaves nothing there.
TEST_F(ShareTest, AMailWrittenFromTheShareIsSentToTheOutbox)
{
    // Here the composer is driven by screen taps and typing rather than simulated results, so what
    // it writes ends up in the outbox folder.
    MFMailComposeViewController::resetCanSend();
    logIn();
    open();
    // Centre of a view in window coordinates, where UIScreenInput taps land.
    auto middle = [](const Ref<UIView>& view) {
        return view->convertPoint_toView(CGPointMake(CGRectGetMidX(view->bounds()), CGRectGetMidY(view->bounds())),
                                         nullptr);
    };
    // The error_code overload of the iterator does not throw. A missing outbox folder therefore
    // lists as empty, and the cancel round can expect zero files.
    auto outbox = [] {
        std::vector<std::string> files;
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator(MFMailComposeViewController::outboxPath(), ignored)) {
            files.push_back(entry.path().string());
        }
        return files;
    };
    // Waits until the mail composer is presented, loaded and has its recipient field. The window
    // is laid out afterwards so the taps hit final frames. It returns null if the wait ends first.
    auto composer = [&] {
        Ref<MFMailComposeViewController> shown;
        pumpMainUntil([&] {
            shown = std::dynamic_pointer_cast<MFMailComposeViewController>(flow->modalViewController());
            return shown && shown->isViewLoaded() && shown->toField();
        });
        if (shown) window->layoutIfNeeded();
        return shown;
    };

    // Cancel runs first, so the single file in the outbox afterwards belongs to the sent round,
    // and at(0) reads it.
    for (const bool send : {false, true}) {
        SCOPED_TRACE(send ? "send" : "cancel");
        window->layoutIfNeeded();
        // The dialog's text takes the keyboard, which covers the targets: "收起" puts it away.
        if (auto keyboard = UIKeyboard::keyboardView()) {
            // The key's frame is in the keyboard's own coordinates, so it is shifted by the
            // keyboard frame's origin before the tap.
            const CGRect key = keyboard->frameOfKey("hide");
            UIScreenInput::tap(CGPointMake(CGRectGetMidX(key) + UIKeyboard::frame().origin.x,
                                           CGRectGetMidY(key) + UIKeyboard::frame().origin.y));
        }
        EXPECT_FALSE(share->input->isFirstResponder());
        window->layoutIfNeeded();
        UIScreenInput::tap(middle(share->postByEmailBtn));
        auto mail = composer();
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->subjectField()->text(), "来自您的朋友" + account()["nick"].stringValue() + "在Ombri的视频");
        EXPECT_NE(mail->bodyView()->text().find("西湖边的傍晚"), std::string::npos);
        UIScreenInput::tap(middle(mail->toField()));
        UIScreenInput::typeText("friend@example.com");
        Ref<UINavigationItem> item = mail->topViewController()->navigationItem();
        // The right bar item sends and the left one cancels, in the composer's own top screen.
        UIScreenInput::tap(middle((send ? item->rightBarButtonItem() : item->leftBarButtonItem())->barView()));
        ASSERT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));
        EXPECT_EQ(outbox().size(), send ? 1u : 0u);
        EXPECT_EQ(share->postByEmailBtn->isSelected(), send);
    }
    // at(0) throws if the send left no file, which makes the test fail here.
    std::ifstream in(outbox().at(0), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string message = text.str();
    EXPECT_NE(message.find("\r\nTo: friend@example.com\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Content-Type: text/html; charset=UTF-8"), std::string::npos);
    // The body as the dialog wrote it, with the video's page.
    const size_t body = message.find("\r\n\r\n");
    std::string encoded;
    // The body starts after the first blank line. Line breaks are dropped so the wrapped Base64
    // decodes as one block, and a failed decode yields an empty string that fails both searches.
    for (char c : message.substr(body + 4)) {
        if (c != '\r' && c != '\n') encoded += c;
    }
    const std::string html = Base64::decode(encoded).value_or("");
    EXPECT_NE(html.find("西湖边的傍晚</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("show/sc3001.htm"), std::string::npos) << html;
}

}  // namespace ShareTest_cpp
}  // namespace
