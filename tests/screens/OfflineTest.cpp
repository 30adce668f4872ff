// The application with the service gone: every screen a person can reach, opened while nothing answers
// on the service's port, tells them so (the network box, with the screen's own text where it has one),
// and a comment that cannot be sent is told too and kept in the field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "fixtures/RefusingPort.h"
#include "net/http/HTTPRequest.h"
#include "platform/foundation/NSOperation.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITextField.h"
#include "shell/FeedVC.h"
#include "shell/HeaderView.h"
#include "shell/VideoMainPage.h"
#include "social/FindFriendVC.h"
#include "social/FriendVC.h"
#include "social/IdolTVC.h"
#include "social/MapVC.h"

namespace {
namespace OfflineTest_cpp {

class OfflineTest : public shelltest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        logIn();
        root = showRoot();
        useAppDelegate();
        // Whatever the first screen asked for was answered; from now on nothing answers.
        ASSERT_TRUE(pumpMainUntil([&] { return root->myFeed() && !root->myFeed()->getNewRequest(); }));
        told(false);
        ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    }

    bool boxShown() const
    {
        for (const Ref<UIView>& view : window->subviews()) {
            if (std::dynamic_pointer_cast<ProgressHUD>(view)) {
                return true;
            }
        }
        return false;
    }
    // Once a box shows and every request running has ended and its failure was handled, the texts of
    // the network boxes shown since the last look (taken away). Nothing is left to arrive later and be
    // counted for the next screen.
    std::vector<std::string> told(bool expectBox = true)
    {
        if (expectBox) {
            // The clock moves on while waiting: the message box asks once its list has scrolled.
            EXPECT_TRUE(pumpMainUntil([&] {
                if (boxShown()) {
                    return true;
                }
                clock.advance(0.05);
                return false;
            }));
        }
        EXPECT_TRUE(pumpMainUntil([] { return HTTPRequest::sharedQueue()->operationCount() == 0; }));
        drainMain();
        std::vector<std::string> texts;
        for (const Ref<UIView>& view : window->subviews()) {
            if (auto box = std::dynamic_pointer_cast<ProgressHUD>(view)) {
                texts.push_back(box->labelText());
                box->removeFromSuperview();
            }
        }
        return texts;
    }
    static std::vector<std::string> once(const char* text) { return {text}; }

    // Pushes a screen on the stack on show, as a tap on a row or a button does.
    void push(const Ref<UIViewController>& screen)
    {
        root->lastDisplayedNavi()->pushViewController_animated(screen, false);
    }

    Ref<RootViewController> root;
};

TEST_F(OfflineTest, EveryRowOfTheMenuTellsThePerson)
{
    const struct {
        int row;
        const char* says;
    } cases[] = {
        {MenuRowHome, "网络连接有问题"},  {MenuRowSquare, "网络连接有问题"},   {MenuRowNewest, "网络连接有问题"},
        {MenuRowTopics, "网络连接有问题"}, {MenuRowMine, "网络连接有问题"},     {MenuRowMessages, "消息获取失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        root->displayMainWindowBy(c.row);
        EXPECT_EQ(told(), once(c.says));
    }
    // The refresh mark on the home feed's header asks again, and is told again.
    root->displayMainWindowBy(MenuRowHome);
    EXPECT_EQ(told(), once("网络连接有问题"));
    root->myFeed()->headerView()->refresh->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(told(), once("网络连接有问题"));
    // So does the people panel.
    root->rightDidShow();
    EXPECT_EQ(told(), once("网络连接有问题"));
}

TEST_F(OfflineTest, EveryScreenOpenedFromARowTellsThePerson)
{
    const struct {
        const char* name;
        std::function<Ref<UIViewController>()> make;
        const char* says;
    } cases[] = {
        {"a person's page", [] { return FeedVC::myinitWithType_andSuid(FeedTypeUser, Value("1002")); }, "网络连接有问题"},
        {"the plaza", [] { return FeedVC::myinitWithType_andSuid(FeedTypePlaza, Value()); }, "网络连接有问题"},
        {"a topic", [] { return FeedVC::myinitWithType_andSuid(FeedTypeTopic, Value("t401")); }, "网络连接有问题"},
        {"a video's page", [] { return VideoMainPage::myinitWithType_data(0, Value("c9001")); }, "评论获取失败"},
        {"find friends", [] { return FindFriendVC::create(); }, "网络连接有问题"},
        {"recommended people", [] { return IdolTVC::create(); }, "网络连接有问题"},
        {"a place's map",
         [] {
             return MapVC::myinitWithChannel(Value::dictionary(
                 {{"scid", Value("sc3001")}, {"ext", Value::dictionary({{"location", Value("30.25,120.16")}})}}));
         },
         "网络连接有问题"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root->displayMainWindowBy(MenuRowSquare);
        ASSERT_EQ(told(), once("网络连接有问题"));
        const Ref<UIViewController> screen = c.make();
        push(screen);
        EXPECT_EQ(told(), once(c.says));
        root->lastDisplayedNavi()->popToRootViewControllerAnimated(false);
    }
}

// 发送 on a page whose video never came: nothing can be sent, the text stays and the person is told;
// and a comment on a page that did load, sent once the service is gone, leaves the field as it goes and
// comes back into it when the send fails, told as a failed send.
TEST_F(OfflineTest, ACommentThatCannotBeSentKeepsItsTextAndIsTold)
{
    root->displayMainWindowBy(MenuRowSquare);
    ASSERT_EQ(told(), once("网络连接有问题"));
    const Ref<VideoMainPage> lost = VideoMainPage::myinitWithType_data(0, Value("c9001"));
    push(lost);
    ASSERT_EQ(told(), once("评论获取失败"));
    lost->input->setText("好看");
    lost->send->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(lost->input->text(), "好看");
    EXPECT_FALSE(lost->input->isFirstResponder());
    EXPECT_EQ(told(), once("评论发送失败"));
    root->lastDisplayedNavi()->popToRootViewControllerAnimated(false);

    ::setenv("OMBRI_SERVICE_HOST", service.hostPort().c_str(), 1);
    const Ref<VideoMainPage> loaded = VideoMainPage::myinitWithType_data(VideoPageTypeVideo, Value("sc3001"));
    push(loaded);
    ASSERT_TRUE(pumpMainUntil([&] { return !loaded->scid().isNil(); }));
    ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    const size_t comments = loaded->comments().count();
    loaded->input->setText("明天还去吗？");
    loaded->send->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(told(), once("评论发送失败"));
    EXPECT_FALSE(loaded->sendCommentRequest());
    EXPECT_EQ(loaded->input->text(), "明天还去吗？");
    EXPECT_EQ(loaded->comments().count(), comments);
}

}  // namespace OfflineTest_cpp
}  // namespace
