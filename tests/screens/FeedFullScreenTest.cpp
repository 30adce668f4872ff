// A video of the home feed taken full screen as a person does it: play pressed in its row, then a tap
// on the picture. The movie goes along and plays on, seen with the phone turned, and comes back to its
// row still playing. And every frame of the turn, from the feed and from the video page.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "FeedTestSupport.h"
#include "capture/PPlayer.h"
#include "fixtures/UnderVirtualDisplay.h"
#include "platform/screen/UIScreenDisplay.h"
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

// The desktop window as a person sees it turn with the phone, from a feed's row and from the video
// page's header: the first picture the window shows after each switch into full screen and out of it
// is the picture (the player growing from its place, the page it goes back to), never black; and no
// picture of the way is all black. Run under a virtual X server.
TEST_F(FeedFullScreenTest, TheFirstPictureAfterEachSwitchShowsThePicture)
{
    if (!underVirtualDisplay()) {
        if (!hasVirtualDisplayRunner()) {
            GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
        }
        runInVirtualDisplay("FeedFullScreenTest.TheFirstPictureAfterEachSwitchShowsThePicture");
        return;
    }
    // Each picture the window was given: its shape, its share of black pixels and its mean luminance.
    struct Shown {
        size_t width = 0, height = 0;
        double black = 0, luminance = 0;
    };
    std::vector<Shown> shown;
    UIScreenDisplay::Options options;
    options.oneToOne = true;
    options.framePresented = [&](const CGContextRef& pixels) {
        Shown picture{pixels->pixelWidth(), pixels->pixelHeight()};
        size_t count = 0, black = 0;
        double luminance = 0;
        for (size_t y = 0; y < picture.height; y += 2) {
            for (size_t x = 0; x < picture.width; x += 2) {
                const uint32_t p = pixels->pixelAt(x, y);
                black += (p & 0xFFFFFF) == 0 ? 1 : 0;
                luminance += 0.2126 * ((p >> 16) & 0xFF) + 0.7152 * ((p >> 8) & 0xFF) + 0.0722 * (p & 0xFF);
                ++count;
            }
        }
        picture.black = count > 0 ? double(black) / double(count) : 1;
        picture.luminance = count > 0 ? luminance / double(count) : 0;
        shown.push_back(picture);
    };
    ASSERT_TRUE(UIScreenDisplay::open(options));
    logIn();
    struct Case {
        const char* name;
        std::function<Ref<PPlayer>()> open;
    };
    const Case cases[] = {
        {"the feed", [&] { return feedPlayer(); }},
        {"the video page", [&] { return videoPagePlayer(); }},
    };
    // A tap, then the pictures the window shows until it has turned and the motion has ended: the
    // first of them, and none all black.
    const auto switchBy = [&](const std::string& what, const std::function<void()>& tap, size_t turnedWidth,
                              const std::function<bool()>& ended) {
        SCOPED_TRACE(what);
        const size_t from = shown.size();
        tap();
        ASSERT_TRUE(waitFor([&] {
            return ended() && shown.size() > from && shown.back().width == turnedWidth;
        })) << shown.size() - from << " pictures";
        const Shown& first = shown[from];
        std::printf("first picture after %s: %zu x %zu, %.1f%% black, mean luminance %.1f\n", what.c_str(),
                    first.width, first.height, 100 * first.black, first.luminance);
        for (size_t i = from; i < shown.size(); ++i) {
            if (shown[i].width == turnedWidth) {
                std::printf("  first picture of the turned window (picture %zu): %.1f%% black, mean luminance %.1f\n",
                            i - from, 100 * shown[i].black, shown[i].luminance);
                break;
            }
        }
        EXPECT_LT(first.black, 0.95) << "the first picture after the switch is black";
        for (size_t i = from; i < shown.size(); ++i) {
            EXPECT_LT(shown[i].black, 0.999) << "picture " << i - from << " of the switch is all black";
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ref<PPlayer> player = c.open();
        ASSERT_TRUE(player);
        const Ref<UIView> home = player->superview();
        ASSERT_TRUE(waitFor([&] { return player->coverImgv()->image() != nullptr; }));
        ASSERT_TRUE(waitFor([&] { return shown.size() > 0 && shown.back().width == 640; }));
        switchBy(std::string("going full screen from ") + c.name,
                 [&] { window->simulateTap(onScreen(player, CGPointMake(30, 30))); }, 960, [&] {
                     return player->isFull() && player->layer()->shownLayer()->bounds().size.width == 480;
                 });
        switchBy(std::string("leaving full screen to ") + c.name,
                 [&] { window->simulateTap(CGPointMake(300, 400)); }, 640,
                 [&] { return !player->isFull() && player->superview() == home; });
    }
    UIScreenDisplay::close();
}

}  // namespace FeedFullScreenTest_cpp
}  // namespace
