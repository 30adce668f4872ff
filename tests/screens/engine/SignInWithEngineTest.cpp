// Signing in on the login screen with the engine running. The engine asks the service for its codec
// header when it gets the person's folders; a service that holds that answer must not hold the person:
// the login flow closes and the home feed is asked for while the engine's request is still out, and the
// header is taken once the answer comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "../AccountScreensSupport.h"
#include "bridge/PZFFmpeg.h"
#include "engine/transformat.h"
#include "platform/foundation/Dispatch.h"
#include "platform/uikit/UIButton.h"
#include "service/HeldReplies.h"
#include "service/MetaRoutes.h"
#include "social/Login.h"

namespace {
namespace SignInWithEngineTest_cpp {

using namespace std::chrono_literals;

class SignInWithEngine : public accounttest::AccountScreenTest {
protected:
    void SetUp() override
    {
        ::setenv("OMBRI_ENGINE_TIME_SCALE", "1000", 1);
        AccountScreenTest::SetUp();
    }
    void TearDown() override
    {
        PZFFmpeg::globleUninit();
        AccountScreenTest::TearDown();
    }
    Ref<UINavigationController> loginFlow()
    {
        return std::dynamic_pointer_cast<UINavigationController>(root->modalViewController());
    }
    // A finger on the middle of a view.
    void tap(const Ref<UIView>& view)
    {
        const CGRect bounds = view->bounds();
        window->simulateTap(view->convertPoint_toView(CGPointMake(CGRectGetMidX(bounds), CGRectGetMidY(bounds)), nullptr));
    }
};

TEST_F(SignInWithEngine, TheLoginFlowClosesWhileTheServiceHoldsTheCodecHeader)
{
    standin::HeldReplies held(service.server(), standin::kMetaPath);
    PZFFmpeg::globleInit();  // nobody signed in yet: the engine has no folder, nothing is asked

    ScreenEdition::setWordForTesting("ombri");
    Login::presentLoginUI(root);
    ASSERT_TRUE(pumpMainUntil([&] { return loginFlow() && !root->view()->window(); }));
    auto login = std::dynamic_pointer_cast<Login>(loginFlow()->topViewController());
    ASSERT_TRUE(login);
    type(login->acountPhontNumber(), "xiaoming");
    type(login->password(), "secret");
    UIKeyboard::pressReturn();  // the keyboard leaves the button free
    tap(login->loginButton());

    // Signed in and the flow closed, the engine's request still out and its answer held.
    ASSERT_TRUE(pumpMainUntil([&] { return !root->modalViewController() && root->isVisible(); }));
    EXPECT_TRUE(isLogin());
    EXPECT_EQ(shell->calls, std::vector<std::string>{"displayMainWindowBy 0"});
    ASSERT_TRUE(held.waitUntilHeld(1, 20s));
    EXPECT_TRUE(transformat_headerrequestrunning());
    bool served = false;
    dispatch_async(dispatch_get_main_queue(), [&served] { served = true; });
    ASSERT_TRUE(pumpMainUntil([&] { return served; }));
    EXPECT_TRUE(transformat_headerrequestrunning());
    EXPECT_TRUE(transformat_getheader().empty());

    held.release();
    ASSERT_TRUE(transformat_waitheaderrequest(30000));
    EXPECT_EQ(transformat_getheader(), transformat_hexdecode(standin::kMetaHeaderHex));
}

}  // namespace SignInWithEngineTest_cpp
}  // namespace
