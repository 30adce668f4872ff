// After an offline spell the application rests: a feed video that could not be played while the
// service's streams were gone, and one played to its end once they came back, leave nothing moving
// on the screen. The window's frame timer runs while anything on show animates (the renderer's
// isAnimating), 60 times a second, so something left moving keeps the idle application busy.
#include <gtest/gtest.h>

#include <string>

#include "ShellTestSupport.h"
#include "capture/PPlayer.h"
#include "platform/screen/UIScreenRenderer.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "service/Fault.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedVC.h"

namespace {
namespace RestAfterOfflineTest_cpp {

class RestAfterOfflineTest : public shelltest::ShellTest {};

TEST_F(RestAfterOfflineTest, AVideoThatFailedOfflineAndOnePlayedAfterLeaveNothingMoving)
{
    logIn();
    const Ref<RootViewController> root = showRoot();
    useAppDelegate();
    ASSERT_TRUE(pumpMainUntil([&] { return root->myFeed() && !root->myFeed()->getNewRequest(); }));
    const Ref<UITableView> table = root->myFeed()->table();
    // Going down the feed from where it shows, the first player on show other than `not_`.
    const auto playerBelow = [&](const Ref<PPlayer>& not_) -> Ref<PPlayer> {
        for (CGFloat y = table->contentOffset().y; y < table->contentSize().height; y += 40) {
            table->setContentOffset(CGPointMake(0, y));
            table->layoutIfNeeded();
            for (const Ref<UITableViewCell>& cell : table->visibleCells()) {
                const auto item = std::dynamic_pointer_cast<FeedCellFull>(cell);
                const auto player = item ? std::dynamic_pointer_cast<PPlayer>(item->playerViewAsView()) : nullptr;
                if (player && !player->isHidden() && player != not_) {
                    return player;
                }
            }
        }
        return nullptr;
    };

    // Offline: no stream answers. A video's play fails.
    for (int n = 1; n <= 5; ++n) {
        service.server().addFault("/stream/sc300" + std::to_string(n) + ".mp4", standin::Fault::closeWithoutAnswer().persistent());
    }
    const Ref<PPlayer> failed = playerBelow(nullptr);
    ASSERT_TRUE(failed);
    failed->playBtn()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(pumpMainUntil([&] { return !failed->isPlayer(); }));
    EXPECT_TRUE(failed->playbackFailed());

    // Back online: another video of the feed plays to its end.
    service.server().clearAllFaults();
    const Ref<PPlayer> played = playerBelow(failed);
    ASSERT_TRUE(played);
    played->playBtn()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(pumpMainUntil([&] { return played->juhua()->isHidden(); }));
    EXPECT_TRUE(played->isPlayer());
    ASSERT_TRUE(pumpMainUntil([&] {
        clock.advance(0.1);
        return !played->isPlayer();
    }));
    EXPECT_FALSE(played->playbackFailed());

    // Messages and motions end; then nothing on show moves, and nothing spins unseen.
    clock.advance(10);
    drainMain();
    UIScreenRenderer renderer(window->bounds().size, 1);
    renderer.renderFrame();
    EXPECT_FALSE(renderer.isAnimating());
    for (const Ref<PPlayer>& player : {failed, played}) {
        EXPECT_FALSE(player->juhua()->isAnimating());
    }
}

}  // namespace RestAfterOfflineTest_cpp
}  // namespace
