// The publish screen without the engine: what it shows, the title rules, the sharing switches and the
// edition's hidden switches, the creator's topic, and a video without a job that publishes nothing.
#include "PublishStage.h"

#include <fstream>

#include "capture/VideoShareController.h"
#include "api/LumoWeiboClient.h"
#include "api/QQWeiboClient.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationItem.h"

namespace {
namespace PublishScreenTest_cpp {

using publishtest::PublishStage;

// Each test starts logged in, and screens are built through show so the publish screen always has
// a screen below it to go back to.
class PublishScreenTest : public PublishStage {
protected:
    void SetUp() override
    {
        PublishStage::SetUp();
        logIn();
    }
    // Copies the stored account dictionary, overwrites only its two bind flags and writes it back,
    // so the account's other keys survive; the sharing switches are expected to follow these flags
    // the next time the screen appears.
    static void link(bool lumo, bool qq)
    {
        Value account = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey).mutableCopy();
        account.setObject_forKey(Value(lumo), "bindLumoWeibo");
        account.setObject_forKey(Value(qq), "bindQWeibo");
        NSUserDefaults::standardUserDefaults()->setObject_forKey(account, kAcountInfoKey);
    }
    // Pushes the publish screen, animated, onto a fresh root controller; the nil defaults for guid
    // and topic stand for a video without a job and a creator without a topic, and settle lets the
    // push finish before the screen is returned.
    Ref<VideoShareController> show(const Value& guid = Value(), const Value& topic = Value())
    {
        auto share = VideoShareController::create();
        share->setGuid(guid);
        share->setTopic(topic);
        showInNavigation(UIViewController::create());
        navigation->pushViewController_animated(share, true);
        settle();
        return share;
    }
    // Yields null both when the bar has no item and when its custom view is not a UIButton, so a
    // caller's ASSERT_TRUE catches either case.
    static Ref<UIButton> barButton(const Ref<UIBarButtonItem>& item)
    {
        return item ? std::dynamic_pointer_cast<UIButton>(item->customView()) : nullptr;
    }
};

TEST_F(PublishScreenTest, ShowsItsTitleBarHintTopicButtonAndAHiddenMap)
{
    auto share = show();
    EXPECT_EQ(share->title(), "分享视频");
    auto publish = barButton(share->navigationItem()->rightBarButtonItem());
    // The way back looks like every other: the bar's arrow-shaped tile, titled with the screen before.
    const Ref<UIBarButtonItem> backItem = share->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(backItem && backItem->isBackItem());
    auto back = std::dynamic_pointer_cast<UINavigationBackButton>(backItem->barView());
    ASSERT_TRUE(publish && back);
    EXPECT_EQ(publish->titleForState(UIControlStateNormal), "分享");
    EXPECT_FALSE(back->titleForState(UIControlStateNormal).empty());
    EXPECT_TRUE(CGSizeEqualToSize(publish->frame().size, CGSizeMake(52, 31)));  // the bar places it
    EXPECT_TRUE(publish->backgroundImageForState(UIControlStateNormal));
    EXPECT_EQ(share->placeHolder->text(), "请输入文字...");
    EXPECT_TRUE(CGRectEqualToRect(share->placeHolder->frame(), CGRectMake(0, 0, 100, 30)));
    EXPECT_FALSE(share->placeHolder->isHidden());
    EXPECT_TRUE(CGRectEqualToRect(share->topicButton->frame(), CGRectMake(85, 160, 21, 20)));
    EXPECT_TRUE(share->topicButton->imageForState(UIControlStateNormal));
    EXPECT_TRUE(share->mapView->isHidden());
    // The hidden map sits exactly where the bottom location button is.
    EXPECT_TRUE(CGRectEqualToRect(share->mapView->frame(), share->locationBottomButton->frame()));
    EXPECT_EQ(share->withSomebodyButton->layer()->cornerRadius(), 10);
    EXPECT_EQ(share->withSomebodyButton1->layer()->cornerRadius(), 12);

    // The way back goes back to the root without publishing.
    back->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settle();
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(PublishScreenTest, BackAfterAnImportReturnsToTheScreenThatPushedIt)
{
    // The square's stack with a topic page on it, from which the person imported a movie.
    showInNavigation(UIViewController::create());
    auto topicPage = UIViewController::create();
    navigation->pushViewController_animated(topicPage, false);
    auto share = VideoShareController::create();
    navigation->pushViewController_animated(share, false);
    settle();
    const Ref<UIBarButtonItem> backItem = share->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(backItem && backItem->isBackItem());
    auto back = std::dynamic_pointer_cast<UINavigationBackButton>(backItem->barView());
    ASSERT_TRUE(back);
    // The way back pops one screen only: the stack was root, topic page and publish screen, so two
    // remain with the topic page on top, not the root.
    back->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settle();
    EXPECT_EQ(navigation->topViewController(), topicPage);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
}

TEST_F(PublishScreenTest, AnEmptyTitleOrAVideoWithoutAJobPublishesNothing)
{
    struct Case {
        const char* name;
        Value guid;
        std::string title;
        std::string message;
    };
    const std::string longTitle(600, 'a');
    // The first case also has no job, yet its message is about the title, which pins the order of
    // the checks; the third shows that an empty string as guid counts as no job, and that a
    // 600-character title is kept whole.
    const std::vector<Case> cases = {
        {"empty title", Value(), "", "标题不能为空"},  // checked before the job
        {"no job", Value(), "西湖的晚霞", "视频导入失败，无法分享"},
        {"empty job", Value(""), longTitle, "视频导入失败，无法分享"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UIAlertView::resetRecords();
        auto share = show(c.guid);
        share->message->setText(c.title);
        EXPECT_EQ(share->message->text(), c.title);  // the title has no length limit
        barButton(share->navigationItem()->rightBarButtonItem())->sendActionsForControlEvents(
            UIControlEventTouchUpInside);
        settle();
        auto alert = UIAlertView::currentAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "提示");
        EXPECT_EQ(alert->message(), c.message);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "确定");
        // After the only button is clicked, the screen must still be on top, so a failed publish
        // never leaves the screen.
        alert->simulateClickButtonAtIndex(0);
        EXPECT_EQ(top(), share);  // it stays
    }
}

TEST_F(PublishScreenTest, SharingSwitchesFollowTheLinkedAccountsOnEveryAppearance)
{
    struct Case {
        bool lumo, qq;
    };
    // Every screen here is new, so the switch states come from the flags stored at that
    // appearance, for all four combinations of the two accounts.
    for (const Case& c : std::vector<Case>{{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::to_string(c.lumo) + std::to_string(c.qq));
        link(c.lumo, c.qq);
        auto share = show();
        EXPECT_EQ(share->shareLumoButton->isSelected(), c.lumo);
        EXPECT_EQ(share->shareQQButton->isSelected(), c.qq);
        EXPECT_FALSE(share->shareLumoButton->isHidden() || share->shareQQButton->isHidden() ||
                     share->shareTipLable->isHidden());
    }

    // A linked service's switch turns off and on; leaving for a picker and coming back turns it on again.
    link(true, false);
    auto share = show();
    share->shareLumoButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_FALSE(share->shareLumoButton->isSelected());
    // The topic picker is opened only to make the screen disappear and reappear; coming back
    // re-selects the Lumo switch because its account is still linked, undoing the manual
    // switch-off.
    share->topicButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settle();
    navigation->popViewControllerAnimated(false);
    settle();
    EXPECT_EQ(top(), share);
    EXPECT_TRUE(share->shareLumoButton->isSelected());

    // An unlinked service opens its client to link an account.
    share->shareQQButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<QQWeiboClient>(top()));
    EXPECT_FALSE(share->shareQQButton->isSelected());
}

TEST_F(PublishScreenTest, TheEditionConfigurationHidesTheSharingSwitches)
{
    TemporaryFolder bundle("publish-bundle");
    // The configuration is keyed by controller name, then by outlet name, then by the property to
    // set; an explicit false for the Lumo button must keep it shown.
    Value config = Value::dictionary(
        {{"VideoShareController",
          Value::dictionary({{"shareQQButton", Value::dictionary({{"hidden", Value(true)}})},
                             {"shareTipLable", Value::dictionary({{"hidden", Value(true)}})},
                             {"shareLumoButton", Value::dictionary({{"hidden", Value(false)}})}})}});
    ASSERT_TRUE(PropertyList::writeFile(config, bundle / "lumo-OEM-config.plist"));
    // The bundle path is swapped only around show, so the hidden values must be applied while the
    // screen is built and shown, and later tests read the normal bundle again.
    NSBundle::setMainBundlePath(bundle.path());
    auto share = show();
    NSBundle::setMainBundlePath("");
    EXPECT_TRUE(share->shareQQButton->isHidden());
    EXPECT_TRUE(share->shareTipLable->isHidden());
    EXPECT_FALSE(share->shareLumoButton->isHidden());
}

TEST_F(PublishScreenTest, TheCreatorsTopicIsAppendedOnce)
{
    // The creator's topic fills the message and hides the placeholder because text is present.
    auto share = show(Value(), Value("#西湖#"));
    EXPECT_EQ(share->message->text(), "#西湖#");
    EXPECT_TRUE(share->placeHolder->isHidden());
    share->topicButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    settle();
    // Returning from the topic picker without a choice must not append the topic again; the topic
    // is cleared to nil after its first use, which is what keeps it to one appearance.
    navigation->popViewControllerAnimated(false);  // back without choosing
    settle();
    EXPECT_EQ(share->message->text(), "#西湖#");
    EXPECT_TRUE(share->topic().isNil());

    // The thumbnail fills the screen while it is held.
    share->videoThumbButton->sendActionsForControlEvents(UIControlEventTouchDown);
    EXPECT_TRUE(CGRectEqualToRect(share->videoThumbButton->frame(), CGRectMake(0, 0, 320, 480)));
    EXPECT_EQ(share->videoThumbButton->superview(), window);
    share->videoThumbButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(CGRectEqualToRect(share->videoThumbButton->frame(), CGRectMake(245, 15, 54, 54)));
    EXPECT_EQ(share->videoThumbButton->superview(), share->view());
}

}  // namespace PublishScreenTest_cpp
}  // namespace
