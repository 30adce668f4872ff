// A video of the home feed taken full screen as a person does it: play pressed in its row, then a tap
// on the picture. The movie goes along and plays on, seen with the phone turned, and comes back to its
// row still playing. And every frame of the turn, from the feed and from the video page.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "FeedTestSupport.h"
#include "capture/PPlayer.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/foundation/Clock.h"
#include "platform/screen/UIScreenRenderer.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIScreenHolding.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "shell/FeedCellFull.h"
#include "shell/VideoMainPage.h"

namespace {
namespace FeedFullScreenTest_cpp {

class FeedFullScreenTest : public feedtest::FeedTest {
protected:
    CGPoint onScreen(const Ref<UIView>& view, CGPoint point) const { return view->convertPoint_toView(point, window); }

    // The home feed shown, and the player of its first video row, dragged into the upper half of the
    // screen below the bar.
    Ref<PPlayer> feedPlayer()
    {
        auto home = FeedVC::myinitWithType_andSuid(FeedTypeHome, Value());
        show(home);
        EXPECT_TRUE(firstPage(home));
        if (home->firstTipView()) {
            window->simulateTap(CGPointMake(300, 420));
            EXPECT_TRUE(waitFor([&] { return !home->firstTipView(); }));
        }
        Ref<PPlayer> player;
        for (NSInteger index = 0; index < 5 && !player; ++index) {
            const auto item = std::dynamic_pointer_cast<FeedCellFull>(
                home->table()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(index, 0)));
            const auto view = item ? std::dynamic_pointer_cast<PPlayer>(item->playerViewAsView()) : nullptr;
            if (view && !view->isHidden()) {
                player = view;
            }
        }
        if (!player) {
            return nullptr;
        }
        const Ref<UITableView> table = home->table();
        table->simulateBeginDragging();
        table->simulateDragToContentOffset(
            CGPointMake(0, std::max<CGFloat>(0, onScreen(player, CGPointMake(0, player->bounds().size.height / 2)).y - 240)));
        table->simulateEndDragging(false);
        EXPECT_TRUE(waitFor([&] { return onScreen(player, CGPointZero).y > 64 && onScreen(player, CGPointZero).y < 240; }));
        return player;
    }

    // The video page of a video, pushed, with its record come: its header's player.
    Ref<PPlayer> videoPagePlayer()
    {
        auto navigation = show(UIViewController::create());
        page = VideoMainPage::myinitWithType_data(VideoPageTypeVideo, Value("sc3001"));
        navigation->pushViewController_animated(page, false);
        page->view();
        EXPECT_TRUE(waitFor([&] { return !page->getVideoFullInfo(); }));
        page->view()->layoutIfNeeded();
        return page->player();
    }

    Ref<VideoMainPage> page;
};

TEST_F(FeedFullScreenTest, APlayingFeedVideoGoesFullScreenAndPlaysOn)
{
    logIn();
    const Ref<PPlayer> player = feedPlayer();
    ASSERT_TRUE(player);
    const Ref<UIView> row = player->superview();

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

// Every frame of the turn into full screen and back, from a feed's row and from the video page's
// header, as the window shows it (the window plays the phone's turn): the picture stands upright as
// the phone is held - never tilted, never sideways - and lies within the screen, never larger than
// it; while the phone is held turned nothing but the player shows (the page beneath would lie on its
// side): the screen's pixels around it are black. The way in ends over the whole screen with the
// phone turned, the duration on the picture (not on the black beside a picture of another shape), the
// way out in the player's place.
TEST_F(FeedFullScreenTest, EveryFrameOfTheTurnShowsThePictureUprightWithinTheScreen)
{
    logIn();
    struct Case {
        const char* name;
        std::function<Ref<PPlayer>()> open;
    };
    const Case cases[] = {
        {"the feed", [&] { return feedPlayer(); }},
        {"the video page", [&] { return videoPagePlayer(); }},
    };
    const CGSize screen = window->bounds().size;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ref<PPlayer> player = c.open();
        ASSERT_TRUE(player);
        const Ref<UIView> home = player->superview();
        const CGRect place = player->frame();
        ASSERT_GT(place.size.width, place.size.height) << "a wide picture, which turns";

        // The screen's pixels, one a point, drawn as the window draws them.
        UIScreenRenderer renderer(screen, 1);
        // One frame as the screen shows it.
        const auto checkFrame = [&](const std::string& when) {
            SCOPED_TRACE(when);
            const Ref<const CALayer> own = player->layer()->shownLayer();
            CGAffineTransform toScreen = own->transformToSuperlayer();
            for (Ref<UIView> up = player->superview(); up && up != window; up = up->superview()) {
                toScreen = CGAffineTransformConcat(toScreen, up->layer()->shownLayer()->transformToSuperlayer());
            }
            const UIScreenHolding holding = UIScreenHoldingNow(screen);
            const double upright = holding == UIScreenHolding::TurnedLeft    ? M_PI_2
                                   : holding == UIScreenHolding::TurnedRight ? -M_PI_2
                                                                             : 0;
            EXPECT_NEAR(std::atan2(toScreen.b, toScreen.a), upright, 1e-3) << "not upright as the phone is held";
            const CGRect shown = CGRectApplyAffineTransform(own->bounds(), toScreen);
            EXPECT_GE(CGRectGetMinX(shown), -0.5);
            EXPECT_GE(CGRectGetMinY(shown), -0.5);
            EXPECT_LE(CGRectGetMaxX(shown), screen.width + 0.5);
            EXPECT_LE(CGRectGetMaxY(shown), screen.height + 0.5);
            // The picture is the player's: the cover fills it as it moves.
            const CGRect cover = player->coverImgv()->layer()->shownLayer()->bounds();
            EXPECT_NEAR(cover.size.width, own->bounds().size.width, 0.5);
            EXPECT_NEAR(cover.size.height, own->bounds().size.height, 0.5);
            if (holding != UIScreenHolding::Upright) {
                renderer.renderFrame();
                const CGContextRef& pixels = renderer.context();
                int uncovered = 0;  // pixels beside the player that are not black
                for (size_t y = 0; y < pixels->pixelHeight(); ++y) {
                    for (size_t x = 0; x < pixels->pixelWidth(); ++x) {
                        const bool beside = x + 1 < CGRectGetMinX(shown) || x > CGRectGetMaxX(shown) + 1 ||
                                            y + 1 < CGRectGetMinY(shown) || y > CGRectGetMaxY(shown) + 1;
                        uncovered += beside && (pixels->pixelAt(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
                    }
                }
                EXPECT_EQ(uncovered, 0) << "the page shows on its side beside the player";
            }
            return shown;
        };

        // The person taps the cover they see.
        ASSERT_TRUE(waitFor([&] { return player->coverImgv()->image() != nullptr; }));
        ScopedManualClock clock;
        window->simulateTap(onScreen(player, CGPointMake(30, 30)));  // the picture, away from its buttons
        ASSERT_TRUE(player->isFull());
        CGRect shown;
        for (int frame = 0; frame <= 15; ++frame) {
            shown = checkFrame("in, frame " + std::to_string(frame));
            clock.advance(1.0 / 60);
        }
        EXPECT_EQ(UIScreenHoldingNow(screen), UIScreenHolding::TurnedLeft);
        EXPECT_NEAR(shown.size.width, screen.width, 0.5);
        EXPECT_NEAR(shown.size.height, screen.height, 0.5);
        // The cover (4:3) fitted whole into the turned screen (3:2) leaves black at its sides; the
        // duration lies on the picture.
        const Ref<UIImage> image = player->coverImgv()->image();
        ASSERT_TRUE(image);
        const CGSize full = player->bounds().size;
        const CGFloat fit = std::min(full.width / image->size().width, full.height / image->size().height);
        const CGRect picture = CGRectMake((full.width - image->size().width * fit) / 2,
                                          (full.height - image->size().height * fit) / 2,
                                          image->size().width * fit, image->size().height * fit);
        ASSERT_GT(CGRectGetMinX(picture), 1) << "a picture of the full screen's shape has no bars";
        const Ref<UILabel> badge = player->videoLastTime();
        EXPECT_FALSE(badge->isHidden());
        EXPECT_TRUE(CGRectContainsRect(CGRectInset(picture, -0.5, -0.5), badge->frame()))
            << "the duration lies on the black bar beside the picture";

        window->simulateTap(CGPointMake(300, 400));
        ASSERT_FALSE(player->isFull());
        for (int frame = 0; frame <= 15; ++frame) {
            checkFrame("out, frame " + std::to_string(frame));
            clock.advance(1.0 / 60);
        }
        EXPECT_EQ(UIScreenHoldingNow(screen), UIScreenHolding::Upright);
        EXPECT_EQ(player->superview(), home);
        EXPECT_EQ(player->frame(), place);
    }
}

}  // namespace FeedFullScreenTest_cpp
}  // namespace
