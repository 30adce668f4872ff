// A video of the home feed taken full screen as a person does it: play pressed in its row, then a tap
// on the picture. The movie goes along and plays on, seen with the phone turned, and comes back to its
// row still playing.
#include <gtest/gtest.h>

#include "FeedTestSupport.h"
#include "capture/PPlayer.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIScreenHolding.h"
#include "platform/uikit/UITableView.h"
#include "shell/FeedCellFull.h"

namespace {
namespace FeedFullScreenTest_cpp {

class FeedFullScreenTest : public feedtest::FeedTest {};

TEST_F(FeedFullScreenTest, APlayingFeedVideoGoesFullScreenAndPlaysOn)
{
    logIn();
    auto home = FeedVC::myinitWithType_andSuid(FeedTypeHome, Value());
    show(home);
    ASSERT_TRUE(firstPage(home));
    if (home->firstTipView()) {
        window->simulateTap(CGPointMake(300, 420));
        ASSERT_TRUE(waitFor([&] { return !home->firstTipView(); }));
    }
    Ref<PPlayer> player;
    Ref<UIView> row;
    for (NSInteger index = 0; index < 5 && !player; ++index) {
        const auto item = std::dynamic_pointer_cast<FeedCellFull>(
            home->table()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(index, 0)));
        const auto view = item ? std::dynamic_pointer_cast<PPlayer>(item->playerViewAsView()) : nullptr;
        if (view && !view->isHidden()) {
            player = view;
        }
    }
    ASSERT_TRUE(player);
    row = player->superview();
    const auto onScreen = [&](const Ref<UIView>& view, CGPoint point) { return view->convertPoint_toView(point, window); };
    const Ref<UITableView> table = home->table();
    table->simulateBeginDragging();
    table->simulateDragToContentOffset(
        CGPointMake(0, std::max<CGFloat>(0, onScreen(player, CGPointMake(0, player->bounds().size.height / 2)).y - 240)));
    table->simulateEndDragging(false);
    ASSERT_TRUE(waitFor([&] { return onScreen(player, CGPointZero).y > 64 && onScreen(player, CGPointZero).y < 240; }));

    const CGRect button = player->playBtn()->bounds();
    window->simulateTap(onScreen(player->playBtn(), CGPointMake(CGRectGetMidX(button), CGRectGetMidY(button))));
    ASSERT_TRUE(player->isPlayer());
    const auto movie = PPlayer::sharedMoviePlayer();
    CGImageRef shown = nullptr;
    ASSERT_TRUE(waitFor([&] {
        shown = movie->view()->layer()->contents();
        return shown != nullptr;
    }));

    // A tap on the picture, away from the middle.
    window->simulateTap(onScreen(player, CGPointMake(30, 30)));
    ASSERT_TRUE(player->isFull());
    EXPECT_EQ(player->superview(), window);
    // The phone turns once the view has turned and grown over the screen.
    EXPECT_TRUE(waitFor([&] { return UIScreenHoldingNow(window->bounds().size) == UIScreenHolding::TurnedLeft; }));
    EXPECT_TRUE(player->isPlayer());
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStatePlaying);
    EXPECT_TRUE(movie->view()->isDescendantOfView(player));
    // It plays on: the picture moves.
    EXPECT_TRUE(waitFor([&] {
        const CGImageRef now = movie->view()->layer()->contents();
        return now != nullptr && now != shown;
    }));
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStatePlaying);

    // A tap takes it back to its row, still playing.
    window->simulateTap(CGPointMake(300, 400));
    EXPECT_FALSE(player->isFull());
    EXPECT_TRUE(waitFor([&] { return player->superview() == row; }));
    EXPECT_EQ(UIScreenHoldingNow(window->bounds().size), UIScreenHolding::Upright);
    if (player->isPlayer()) {  // (unless the clip came to its end meanwhile)
        EXPECT_TRUE(movie->view()->isDescendantOfView(player));
    }
    PPlayer::stop();
}

}  // namespace FeedFullScreenTest_cpp
}  // namespace
