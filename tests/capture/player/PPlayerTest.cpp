// The inline player and the full-screen movie player, driven by taps against a movie recorded like the
// camera's and the stand-in service's cover images; time runs on a manual clock where movies play.

#include "capture/PPlayer.h"
#include "capture/PZMoviePlayer/PZMoviePlayerController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/LoginState.h"
#include "api/SessionHooks.h"
#include "capture/FeedbackPopup.h"
#include "fixtures/FrameNumber.h"
#include "fixtures/GrowingMovie.h"
#include "fixtures/TemporaryFolder.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVPlayer.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/media/SyntheticMedia.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIPhotoAlbum.h"
#include "platform/uikit/UIScreenHolding.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "service/HttpServer.h"
#include "widgets/StatusBarOverlay.h"

namespace {
namespace PPlayerTest_cpp {

int frameNumber(const CGImageRef& image) { return syntheticFrameNumber(image); }

void expectNear(CGRect a, CGRect b)
{
    EXPECT_NEAR(a.origin.x, b.origin.x, 1e-3);
    EXPECT_NEAR(a.origin.y, b.origin.y, 1e-3);
    EXPECT_NEAR(a.size.width, b.size.width, 1e-3);
    EXPECT_NEAR(a.size.height, b.size.height, 1e-3);
}

class TestAppDelegate : public UIApplicationDelegate, public ApplicationServices {
public:
    Ref<UIWindow> window() const override { return window_; }
    void presentLogin() override { ++logins; }

    Ref<UIWindow> window_;
    int logins = 0;
};

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TemporaryFolder("ombri-pplayer");
        GrowingMovieOptions options;
        options.seconds = 1;
        options.frameRate = 10;  // frame n is shown from n / 10 s
        GrowingMovie movie(moviePath(), options);
        recorded_ = movie.start() && movie.writeFrames(movie.totalFrames()) && movie.finish();
        // The cover: the movie's first frame as a PNG, as the review screen makes one.
        UIImage::installImageCodecs();
        auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(
            AVURLAsset::URLAssetWithURL_options(NSURL::fileURLWithPath(moviePath())));
        CGImageRef still = generator->copyCGImageAtTime_actualTime_error(kCMTimeZero, nullptr, nullptr);
        if (still) {
            auto png = UIImagePNGRepresentation(UIImage::imageWithCGImage(still));
            recorded_ = recorded_ && png && png->writeToFile_atomically(coverPath(), true);
        } else {
            recorded_ = false;
        }
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(recorded_);
        std::filesystem::create_directories(home_ / "home");
        ASSERT_TRUE(FoundationRoots::setHomeDirectory(home_ / "home"));
        NSUserDefaults::resetStandardUserDefaults();
        delegate_->window_ = window_;
        UIApplication::sharedApplication()->setDelegate(delegate_);
        window_->makeKeyAndVisible();
        FeedbackPopup::clearShown();
    }
    void TearDown() override
    {
        PPlayer::stop();
        UIApplication::sharedApplication()->setDelegate(nullptr);
        NSUserDefaults::resetStandardUserDefaults();
    }

    static std::string moviePath() { return *folder_ / "clip.mov"; }
    static std::string coverPath() { return *folder_ / "cover.png"; }

    // A tap at the middle of a view, as a finger on the window.
    void tap(const Ref<UIView>& view)
    {
        const CGRect b = view->bounds();
        window_->simulateTap(view->convertPoint_toView(CGPointMake(b.size.width / 2, b.size.height / 2), window_));
    }

    // A record of the service as the feed gives it.
    static Value record(int hot, int status, const std::string& coverBase = "http://127.0.0.1:9/pic/")
    {
        return Value::dictionary({
            {"scid", "sc3001"},
            {"pic", Value::dictionary({{"base", Value(coverBase)}, {"m", "sc3001.png"}})},
            {"stream", Value::dictionary({{"base", "http://127.0.0.1:9/"}, {"ios", "mp4"}})},
            {"ext", Value::dictionary({{"status", status}, {"lengthNice", "0:12"}})},
            {"stat", Value::dictionary({{"hcnt", hot}})},
        });
    }

    // The screen as the person holding the phone sees it, one pixel a point: turned while a view
    // turned for full screen fills it.
    static Ref<UIImage> heldPicture()
    {
        return UIScreenHeldPicture(UIScreenSnapshot(kPhone, 1), UIScreenHoldingNow(kPhone));
    }

    // The colour bars of the movie's frame `number` (the cover is frame 0) where a picture shows the
    // movie fitted whole into `frame`, as the decoder gave them: the right ones at the right places,
    // so the picture is the right way up.
    static void expectBarsFittedInto(const Ref<UIImage>& picture, CGRect frame, int number)
    {
        ASSERT_TRUE(picture && picture->CGImage());
        auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(
            AVURLAsset::URLAssetWithURL_options(NSURL::fileURLWithPath(moviePath())));
        CGImageRef still = generator->copyCGImageAtTime_actualTime_error(CMTimeMake(number, 10), nullptr, nullptr);
        ASSERT_TRUE(still);
        const double scale = std::min(frame.size.width / 480, frame.size.height / 360);
        const double left = CGRectGetMidX(frame) - 240 * scale, top = CGRectGetMidY(frame) - 180 * scale;
        const int y = CameraTestPicture::barsCentreY(360);
        for (int bar = 0; bar < CameraTestPicture::kBars; ++bar) {
            SCOPED_TRACE(bar);
            const int x = CameraTestPicture::barCentreX(480, bar);
            const uint32_t want = still->pixelAt(size_t(x), size_t(y));
            const uint32_t got = picture->CGImage()->pixelAt(size_t(left + x * scale), size_t(top + y * scale));
            for (int shift : {0, 8, 16}) {
                EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), 12) << "channel at bit " << shift;
            }
        }
    }

    static constexpr CGSize kPhone{320, 480};
    static inline TemporaryFolder* folder_ = nullptr;
    static inline bool recorded_ = false;
    TemporaryFolder home_{"ombri-pplayer-home"};
    MainThreadScope main_;
    Ref<UIWindow> window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    std::shared_ptr<TestAppDelegate> delegate_ = std::make_shared<TestAppDelegate>();
};

TEST_F(PlayerTest, FillsItselfFromTheRecord)
{
    struct Case {
        int type;
        int hot;
        int status;
        std::string hotText;
        std::string timeText;
        bool deleted;
        bool feedbackHidden;
    };
    const Case cases[] = {
        {PPlayer::TypeFeed, 99, 1, "99", "0:12", false, false},
        {PPlayer::TypeFeed, 100, 1, "99+", "0:12", false, false},
        {PPlayer::TypeFeed, 7, 10, "7", "直播", false, false},
        {PPlayer::TypeFeed, 7, -1, "7", "0:12", true, false},
        {PPlayer::TypePage, 7, 1, "7", "0:12", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hotText + " " + std::to_string(c.status) + " type " + std::to_string(c.type));
        auto player = PPlayer::initWithFrame_andType(CGRectMake(0, 0, 300, 200), c.type);
        EXPECT_EQ(player->showFeedbackButton()->frame(), CGRectMake(256, 173, 44, 27));
        window_->addSubview(player);
        player->setChannel(record(c.hot, c.status));
        EXPECT_EQ(player->hotCountLable()->text(), c.hotText);
        EXPECT_EQ(player->videoLastTime()->text(), c.timeText);
        EXPECT_FALSE(player->videoLastTime()->isHidden());
        EXPECT_EQ(player->deletedCover()->isHidden(), !c.deleted);
        EXPECT_EQ(player->showFeedbackButton()->isHidden(), c.feedbackHidden);
        // A new frame keeps the feedback button in the top-right corner.
        player->setFrame(CGRectMake(10, 20, 280, 180));
        EXPECT_EQ(player->showFeedbackButton()->frame(), CGRectMake(236, 0, 44, 27));
        player->removeFromSuperview();
    }

    // The cover comes from the record's picture address through the image cache.
    standin::HttpServer server({.lifetime = std::chrono::seconds(30)});
    std::ifstream in(coverPath(), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server.route("/pic/sc3001.png", [png](const standin::Request&) {
        standin::Response response;
        response.body = png;
        return response.with("Content-Type", "image/png");
    });
    auto player = PPlayer::initWithFrame_andType(CGRectMake(0, 0, 320, 240), PPlayer::TypeFeed);
    window_->addSubview(player);
    player->setChannel(record(3, 1, "http://" + server.hostPort() + "/pic/"));
    player->setSelfmark(2);
    EXPECT_EQ(player->myEmotion()->image(), UIImage::imageNamed("emotion2.png"));
    ASSERT_TRUE(pumpMainUntil([&] { return player->coverImgv()->image() != nullptr; }));
    EXPECT_EQ(player->coverImgv()->image()->size(), CGSizeMake(480, 360));
}

// Playing: the movie's picture shows in place of the cover, as the decoder gave it.
TEST_F(PlayerTest, PlaysALocalClipInPlaceShowingItsFrames)
{
    ScopedManualClock clock;
    auto player = PPlayer::initWithFrame_andType(CGRectMake(0, 0, 320, 240), PPlayer::TypeFeed);
    window_->addSubview(player);
    player->setUrl(moviePath());
    player->setCover(coverPath());
    EXPECT_TRUE(player->showFeedbackButton()->isHidden());
    EXPECT_TRUE(player->videoLastTime()->isHidden());

    tap(player->playBtn());
    auto movie = PPlayer::sharedMoviePlayer();
    EXPECT_TRUE(player->isPlayer());
    EXPECT_TRUE(player->playBtn()->isHidden());
    EXPECT_FALSE(player->juhua()->isHidden());
    EXPECT_TRUE(player->juhua()->isAnimating());
    EXPECT_EQ(movie->view()->superview(), player);
    EXPECT_EQ(movie->view()->frame(), player->bounds());
    EXPECT_EQ(movie->controlStyle(), MPMovieControlStyleNone);
    EXPECT_EQ(movie->contentURL()->path(), moviePath());

    ASSERT_TRUE(pumpMainUntil([&] { return player->juhua()->isHidden(); }));
    EXPECT_FALSE(player->juhua()->isAnimating());
    // The cover went behind the movie.
    EXPECT_EQ(player->subviews()[0], player->coverImgv());
    EXPECT_EQ(player->subviews()[1], movie->view());

    // What the window shows at the bars of the test picture is the decoded first frame.
    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(
        AVURLAsset::URLAssetWithURL_options(NSURL::fileURLWithPath(moviePath())));
    CGImageRef still = generator->copyCGImageAtTime_actualTime_error(kCMTimeZero, nullptr, nullptr);
    ASSERT_TRUE(still);
    // The picture is fitted into the 320 x 240 view: two thirds of the movie's pixels each way.
    Ref<UIImage> shot = UIWindowSnapshot(window_, 1);
    ASSERT_TRUE(shot);
    const int y = CameraTestPicture::barsCentreY(360);
    for (int bar = 0; bar < CameraTestPicture::kBars; ++bar) {
        SCOPED_TRACE(bar);
        const int x = CameraTestPicture::barCentreX(480, bar);
        const uint32_t want = still->pixelAt(size_t(x), size_t(y));
        const uint32_t got = shot->CGImage()->pixelAt(size_t(x * 2 / 3), size_t(y * 2 / 3));
        for (int shift : {0, 8, 16}) {
            EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), 12) << "channel at bit " << shift;
        }
    }

    clock.advance(0.55);
    ASSERT_TRUE(pumpMainUntil([&] { return frameNumber(movie->view()->layer()->contents()) == 5; }));

    // At the end the player goes back to its cover and play button.
    clock.advance(1);
    ASSERT_TRUE(pumpMainUntil([&] { return !player->isPlayer(); }));
    EXPECT_FALSE(player->playBtn()->isHidden());
    EXPECT_FALSE(player->videoLastTime()->isHidden());
    EXPECT_EQ(movie->view()->superview(), nullptr);
}

TEST_F(PlayerTest, ALocalClipsCoverKeepsItsShapeInAFrameOfAnotherShape)
{
    // A portrait cover (60 x 80, red) in the landscape frame the own page gives a local entry.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(60, 80), true, 1);
    UIColor::colorWithRed_green_blue_alpha(0.86, 0.16, 0.16, 1)->setFill();
    UIRectFill(CGRectMake(0, 0, 60, 80));
    auto portrait = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    const std::string path = *folder_ / "portrait.png";
    const auto png = UIImagePNGRepresentation(portrait);
    ASSERT_TRUE(png && png->writeToFile_atomically(path, true));

    auto player = PPlayer::initWithFrame_andType(CGRectMake(0, 0, 288, 195), PPlayer::TypeFeed);
    window_->addSubview(player);
    player->setUrl(moviePath());
    player->setCover(path);
    Ref<UIImage> shot = UIWindowSnapshot(window_, 1);
    ASSERT_TRUE(shot);
    auto channels = [&](int x, int y) {
        const uint32_t pixel = shot->CGImage()->pixelAt(size_t(x), size_t(y));
        return std::vector<int>{int(pixel & 0xFF), int((pixel >> 8) & 0xFF), int((pixel >> 16) & 0xFF)};
    };
    // Fitted: 146 points wide in the middle, the picture's colour there; black bars either side,
    // where a stretched cover would still be red.
    for (int x : {90, 144, 198}) {
        const std::vector<int> c = channels(x, 20);
        EXPECT_GT(*std::max_element(c.begin(), c.end()), 180) << "inside, at x " << x;
    }
    for (int x : {20, 60, 228, 270}) {
        const std::vector<int> c = channels(x, 20);
        EXPECT_LT(*std::max_element(c.begin(), c.end()), 30) << "beside, at x " << x;
    }
}

// One video plays at a time: a second player starting takes the movie from the first, which is idle
// again by the time the second one holds the movie's view.
TEST_F(PlayerTest, SecondPlayerTakesTheMovieOverFromTheFirst)
{
    ScopedManualClock clock;
    auto first = PPlayer::initWithFrame_andType(CGRectMake(0, 0, 320, 200), PPlayer::TypeFeed);
    auto second = PPlayer::initWithFrame_andType(CGRectMake(0, 240, 320, 200), PPlayer::TypeFeed);
    for (const auto& player : {first, second}) {
        window_->addSubview(player);
        player->setUrl(moviePath());
    }
    auto movie = PPlayer::sharedMoviePlayer();
    tap(first->playBtn());
    ASSERT_TRUE(pumpMainUntil([&] { return first->juhua()->isHidden(); }));

    tap(second->playBtn());
    // Nothing was pumped: the hand-over happened within the tap.
    EXPECT_FALSE(first->isPlayer());
    EXPECT_FALSE(first->playBtn()->isHidden());
    EXPECT_FALSE(first->videoLastTime()->isHidden());
    EXPECT_TRUE(second->isPlayer());
    EXPECT_EQ(movie->view()->superview(), second);
    ASSERT_TRUE(pumpMainUntil([&] { return second->juhua()->isHidden(); }));
    // Nothing that arrives later changes that.
    EXPECT_TRUE(second->isPlayer());
    EXPECT_EQ(movie->view()->superview(), second);
    EXPECT_FALSE(first->isPlayer());
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStatePlaying);

    // The class-wide stop sends the second one back to its cover too.
    PPlayer::stop();
    EXPECT_FALSE(second->isPlayer());
    EXPECT_FALSE(second->playBtn()->isHidden());

    // Releasing any player stops the movie.
    tap(first->playBtn());
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStatePlaying);
    second->removeFromSuperview();
    second.reset();
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStateStopped);
    EXPECT_FALSE(first->isPlayer());
}

// A stream that cannot be loaded (the service answers 404): the person is told on the status bar and
// the player goes back to its cover, which a tap still takes full screen and back. Playing again
// starts afresh.
TEST_F(PlayerTest, AStreamThatCannotLoadIsReportedAndItsCoverStillGoesFullScreen)
{
    standin::HttpServer server({.lifetime = std::chrono::seconds(30)});  // no route: every stream is 404
    Value channel = record(3, 1);
    channel.setObject_forKey(Value::dictionary({{"base", Value("http://" + server.hostPort() + "/stream/")}, {"ios", "mp4"}}),
                             "stream");
    auto holder = UIView::initWithFrame(window_->bounds());
    window_->addSubview(holder);
    auto player = PPlayer::initWithFrame_andType(CGRectMake(10, 50, 300, 200), PPlayer::TypeFeed);
    holder->addSubview(player);
    player->setChannel(channel);

    tap(player->playBtn());
    EXPECT_TRUE(player->isPlayer());
    ASSERT_TRUE(pumpMainUntil([&] { return !player->isPlayer(); }));
    EXPECT_EQ(server.requests("/stream/sc3001.mp4").size(), 1u);
    EXPECT_TRUE(player->playbackFailed());
    EXPECT_FALSE(player->playBtn()->isHidden());
    EXPECT_EQ(PPlayer::sharedMoviePlayer()->view()->superview(), nullptr);
    bool told = false;
    for (const Value& message : StatusBarOverlay::sharedOverlay()->messageQueue()) {
        told = told || message[kStatusBarOverlayMessageKey].stringValue() == PPlayer::kLoadFailedMessage;
    }
    EXPECT_TRUE(told);

    window_->simulateTap(CGPointMake(40, 110));  // the cover, the second click
    EXPECT_TRUE(player->isFull());
    EXPECT_EQ(player->superview(), window_);
    EXPECT_TRUE(UIApplication::sharedApplication()->isStatusBarHidden());
    window_->simulateTap(CGPointMake(300, 400));
    EXPECT_FALSE(player->isFull());
    EXPECT_FALSE(UIApplication::sharedApplication()->isStatusBarHidden());
    // Back in its place once the way back is over.
    EXPECT_TRUE(pumpMainUntil([&] { return player->superview() == holder; }));

    // A new play starts afresh: it is not marked failed while it loads.
    tap(player->playBtn());
    EXPECT_FALSE(player->playbackFailed());
    ASSERT_TRUE(pumpMainUntil([&] { return !player->isPlayer(); }));
    EXPECT_TRUE(player->playbackFailed());
    holder->removeFromSuperview();
}

TEST_F(PlayerTest, GoesFullScreenByItsTypeAndComesBack)
{
    struct Case {
        int type;
        CGRect frame;
        bool goesFull;
        bool rotates;
    };
    const Case cases[] = {
        {PPlayer::TypeFeed, CGRectMake(10, 50, 300, 200), true, true},
        {PPlayer::TypeFeed, CGRectMake(10, 50, 200, 300), true, false},
        {PPlayer::TypeReview, CGRectMake(10, 50, 300, 200), false, false},
        {PPlayer::TypePage, CGRectMake(10, 50, 300, 200), true, true},
    };
    auto app = UIApplication::sharedApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.rotates ? " wide" : " tall"));
        auto holder = UIView::initWithFrame(window_->bounds());
        window_->addSubview(holder);
        auto player = PPlayer::initWithFrame_andType(c.frame, c.type);
        holder->addSubview(player);
        player->setChannel(record(5, 1));
        const bool feedbackShown = c.type != PPlayer::TypePage;
        EXPECT_EQ(!player->showFeedbackButton()->isHidden(), feedbackShown);

        window_->simulateTap(CGPointMake(c.frame.origin.x + 30, c.frame.origin.y + 60));  // the cover
        EXPECT_EQ(player->isFull(), c.goesFull);
        EXPECT_EQ(player->superview(), c.goesFull ? Ref<UIView>(window_) : holder);
        EXPECT_EQ(player->isLandscape(), c.rotates);
        EXPECT_EQ(app->isStatusBarHidden(), c.goesFull);
        if (c.goesFull) {
            EXPECT_TRUE(player->showFeedbackButton()->isHidden());
            expectNear(player->bounds(), c.rotates ? CGRectMake(0, 0, 480, 320) : CGRectMake(0, 0, 320, 480));
            window_->simulateTap(CGPointMake(300, 400));  // away from the middle's play button
            EXPECT_FALSE(player->isFull());
            EXPECT_TRUE(pumpMainUntil([&] { return player->superview() == holder; }));
            expectNear(player->frame(), c.frame);
            EXPECT_FALSE(app->isStatusBarHidden());
            EXPECT_EQ(!player->showFeedbackButton()->isHidden(), feedbackShown);
        } else {
            EXPECT_EQ(player->frame(), c.frame);
        }
        holder->removeFromSuperview();
    }
}

// Full screen goes with the movie wherever it is: a tap while it loads takes it there, it plays on,
// and it comes back playing. Full screen of another player stops it.
TEST_F(PlayerTest, FullScreenTakesThePlayingMovieAlongWhileItLoadsAndPlays)
{
    ScopedManualClock clock;
    auto holder = UIView::initWithFrame(window_->bounds());
    window_->addSubview(holder);
    auto player = PPlayer::initWithFrame_andType(CGRectMake(10, 50, 300, 200), PPlayer::TypeFeed);
    auto other = PPlayer::initWithFrame_andType(CGRectMake(10, 270, 300, 200), PPlayer::TypeFeed);
    for (const auto& p : {player, other}) {
        holder->addSubview(p);
        p->setUrl(moviePath());
    }
    auto movie = PPlayer::sharedMoviePlayer();
    tap(player->playBtn());
    ASSERT_FALSE(player->juhua()->isHidden()) << "still loading";

    window_->simulateTap(CGPointMake(40, 110));  // the picture, beside the spinner
    EXPECT_TRUE(player->isFull());
    EXPECT_EQ(player->superview(), window_);
    EXPECT_TRUE(player->isPlayer());
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStatePlaying);
    EXPECT_TRUE(movie->view()->isDescendantOfView(player));
    ASSERT_TRUE(pumpMainUntil([&] { return player->juhua()->isHidden(); }));
    clock.advance(0.35);
    ASSERT_TRUE(pumpMainUntil([&] { return frameNumber(movie->view()->layer()->contents()) == 3; }));

    window_->simulateTap(CGPointMake(300, 400));
    EXPECT_FALSE(player->isFull());
    clock.advance(PPlayer::kTurnDuration);
    EXPECT_EQ(player->superview(), holder);
    EXPECT_TRUE(player->isPlayer());
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStatePlaying);

    window_->simulateTap(CGPointMake(40, 330));  // the other player's cover
    EXPECT_TRUE(other->isFull());
    EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStateStopped);
    EXPECT_FALSE(player->isPlayer());
    EXPECT_FALSE(player->playBtn()->isHidden());
    window_->simulateTap(CGPointMake(300, 400));
    EXPECT_FALSE(other->isFull());
    holder->removeFromSuperview();
}

// Full screen is seen as on the phone turned on its side: the movie upright, across the width; after
// its end the player rests there on its cover, upright too; back in the list the phone is upright.
TEST_F(PlayerTest, AFullScreenMovieIsSeenUprightWithThePhoneTurnedAndRestsOnItsCover)
{
    ScopedManualClock clock;
    auto holder = UIView::initWithFrame(window_->bounds());
    window_->addSubview(holder);
    auto player = PPlayer::initWithFrame_andType(CGRectMake(10, 50, 300, 200), PPlayer::TypeFeed);
    holder->addSubview(player);
    player->setUrl(moviePath());
    player->setCover(coverPath());
    tap(player->playBtn());
    ASSERT_TRUE(pumpMainUntil([&] { return player->juhua()->isHidden(); }));
    EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::Upright);

    window_->simulateTap(CGPointMake(40, 110));
    ASSERT_TRUE(player->isFull());
    // The phone turns with the view at once, before the view grows over the screen.
    EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::TurnedLeft);
    clock.advance(PPlayer::kTurnDuration);
    EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::TurnedLeft);
    clock.advance(0.45 - PPlayer::kTurnDuration);  // the movie is at its fourth frame
    auto movie = PPlayer::sharedMoviePlayer();
    ASSERT_TRUE(pumpMainUntil([&] { return frameNumber(movie->view()->layer()->contents()) == 4; }));
    Ref<UIImage> seen = heldPicture();
    ASSERT_EQ(seen->size(), CGSizeMake(480, 320));
    expectBarsFittedInto(seen, CGRectMake(0, 0, 480, 320), 4);

    clock.advance(1);
    ASSERT_TRUE(pumpMainUntil([&] { return !player->isPlayer(); }));
    EXPECT_TRUE(player->isFull());
    EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::TurnedLeft);
    EXPECT_FALSE(player->playBtn()->isHidden());
    EXPECT_EQ(movie->view()->superview(), nullptr);
    seen = heldPicture();
    ASSERT_EQ(seen->size(), CGSizeMake(480, 320));
    expectBarsFittedInto(seen, CGRectMake(0, 0, 480, 320), 0);

    window_->simulateTap(CGPointMake(300, 400));
    EXPECT_FALSE(player->isFull());
    clock.advance(1.0 / 60);  // the view starts to turn back: the phone is upright
    EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::Upright);
    holder->removeFromSuperview();
}

// The turn into full screen and back, frame by frame as the screen shows it with the phone held as
// the person holds it: the phone turns as the tap goes in and as it comes out, and in every frame
// the player stands upright as the phone is held, lies within the screen, is whole and in front
// (above the page's bar, not cut by the list it sits in), its picture filling it, somewhere on one
// motion between its place and the whole screen. Never tilted, never sideways, never larger than
// the screen, never jumping off its way.
TEST_F(PlayerTest, TheTurnIntoFullScreenAndBackShowsNoWrongFrame)
{
    ScopedManualClock clock;
    // A page as the video page is built: a bar over a list that clips, scrolled a little, whose
    // header holds the player; the colours are the page's own, hardly found in the movie.
    const auto colour = [](int r, int g, int b) { return UIColor::colorWithRed_green_blue_alpha(r / 255.0, g / 255.0, b / 255.0, 1); };
    const std::vector<uint32_t> pageColours = {0xFF8000, 0x8000FF, 0x0080FF};
    auto list = UIScrollView::initWithFrame(CGRectMake(0, 64, 320, 416));
    list->setBackgroundColor(colour(0xFF, 0x80, 0x00));
    list->setContentSize(CGSizeMake(320, 1000));
    list->setContentOffset(CGPointMake(0, 10));
    window_->addSubview(list);
    auto bar = UIView::initWithFrame(CGRectMake(0, 0, 320, 64));
    bar->setBackgroundColor(colour(0x80, 0x00, 0xFF));
    window_->addSubview(bar);
    auto header = UIView::initWithFrame(CGRectMake(0, 0, 320, 300));
    header->setBackgroundColor(colour(0x00, 0x80, 0xFF));
    list->addSubview(header);
    const CGRect place = CGRectMake(56, 15, 248, 186);
    auto player = PPlayer::initWithFrame_andType(place, PPlayer::TypePage);
    header->addSubview(player);
    player->setUrl(moviePath());
    player->setCover(coverPath());
    tap(player->playBtn());
    ASSERT_TRUE(pumpMainUntil([&] { return player->juhua()->isHidden(); }));
    auto movie = PPlayer::sharedMoviePlayer()->view();

    // The player as the screen shows it now: its middle on the phone's screen, its turn, its size.
    struct Shown {
        CGPoint middle;
        double angle;
        CGSize size;
    };
    const auto shownPlayer = [&] {
        const Ref<const CALayer> own = player->layer()->shownLayer();
        CGAffineTransform toScreen = own->transformToSuperlayer();
        for (Ref<UIView> up = player->superview(); up && up != window_; up = up->superview()) {
            toScreen = CGAffineTransformConcat(toScreen, up->layer()->shownLayer()->transformToSuperlayer());
        }
        const CGRect b = own->bounds();
        return Shown{CGPointApplyAffineTransform(CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b)), toScreen),
                     std::atan2(toScreen.b, toScreen.a), b.size};
    };
    const CGPoint placeMiddle = CGPointMake(CGRectGetMidX(place), CGRectGetMidY(place) + 64 - 10);
    const CGPoint screenMiddle = CGPointMake(160, 240);
    const auto between = [](double v, double a, double b) { return v >= std::min(a, b) - 0.5 && v <= std::max(a, b) + 0.5; };
    const auto isPageColour = [&](uint32_t pixel) {
        return std::any_of(pageColours.begin(), pageColours.end(), [&](uint32_t c) {
            for (int shift : {0, 8, 16}) {
                if (std::abs(int((pixel >> shift) & 0xFF) - int((c >> shift) & 0xFF)) > 3) return false;
            }
            return true;
        });
    };

    // One frame: returns how far along the way the player shows (0 at its place, 1 over the screen).
    const auto checkFrame = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const UIScreenHolding holding = UIScreenHoldingNow(kPhone);
        const Shown s = shownPlayer();
        // Upright as the phone is held: turned a quarter clockwise exactly when the phone is turned
        // left, not at all when it is upright.
        const double upright = holding == UIScreenHolding::TurnedLeft ? 1.5707963 : holding == UIScreenHolding::TurnedRight ? -1.5707963 : 0;
        EXPECT_NEAR(s.angle, upright, 1e-3) << "the player is not upright as the phone is held";
        // Within the screen.
        const bool across = std::abs(std::sin(s.angle)) > 0.5;
        const CGSize extent = across ? CGSizeMake(s.size.height, s.size.width) : s.size;
        EXPECT_GE(s.middle.x - extent.width / 2, -0.5);
        EXPECT_GE(s.middle.y - extent.height / 2, -0.5);
        EXPECT_LE(s.middle.x + extent.width / 2, 320.5);
        EXPECT_LE(s.middle.y + extent.height / 2, 480.5);
        // On its way between its place and the whole screen.
        EXPECT_TRUE(between(s.middle.x, placeMiddle.x, screenMiddle.x)) << s.middle.x;
        EXPECT_TRUE(between(s.middle.y, placeMiddle.y, screenMiddle.y)) << s.middle.y;
        EXPECT_TRUE(between(s.size.width, place.size.width, 480)) << s.size.width;
        EXPECT_TRUE(between(s.size.height, place.size.height, 320)) << s.size.height;
        // Its picture fills it as it moves: the movie's view is the player's bounds as they show.
        const CGRect movieShown = movie->layer()->shownLayer()->frame();
        EXPECT_NEAR(movieShown.size.width, s.size.width, 0.5);
        EXPECT_NEAR(movieShown.size.height, s.size.height, 0.5);
        // Whole and in front: inside the player nothing of the page shows (no bar over it, no list
        // cutting it off). The screen's own pixels, as the phone shows them whichever way it is held.
        const CGImageRef pixels = UIScreenSnapshot(kPhone, 1)->CGImage();
        const CGAffineTransform turn = CGAffineTransformMakeRotation(s.angle);
        int page = 0, all = 0;
        for (int i = -9; i <= 9; ++i) {
            for (int j = -9; j <= 9; ++j) {
                const CGPoint off = CGPointApplyAffineTransform(CGPointMake(i / 20.0 * s.size.width, j / 20.0 * s.size.height), turn);
                const double x = s.middle.x + off.x, y = s.middle.y + off.y;
                if (x >= 0 && y >= 0 && x < 320 && y < 480) {
                    ++all;
                    page += isPageColour(pixels->pixelAt(size_t(x), size_t(y))) ? 1 : 0;
                }
            }
        }
        EXPECT_LT(page, all / 50 + 1) << "the page shows inside the player: " << page << " of " << all;
        return (s.size.width - place.size.width) / (480 - place.size.width);
    };

    // In: the phone turns at once, then the player grows from its place over the screen, never back.
    double last = -1;
    window_->simulateTap(CGPointMake(100, 120));
    ASSERT_TRUE(player->isFull());
    for (int frame = 0; frame <= 20; ++frame) {
        if (frame == 0) {
            EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::TurnedLeft) << "the phone turns first";
        }
        const double along = checkFrame("in, frame " + std::to_string(frame));
        EXPECT_GE(along, last - 1e-6) << "frame " << frame;
        last = along;
        clock.advance(1.0 / 60);
    }
    EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::TurnedLeft);
    EXPECT_NEAR(last, 1, 1e-6) << "over the whole screen";

    // Out: the phone turns back at once, then the player shrinks onto its place, never back.
    window_->simulateTap(CGPointMake(300, 400));
    ASSERT_FALSE(player->isFull());
    last = 2;
    for (int frame = 0; frame <= 20; ++frame) {
        if (frame == 0) {
            EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::Upright) << "the phone turns back first";
        }
        const double along = checkFrame("out, frame " + std::to_string(frame));
        EXPECT_LE(along, last + 1e-6) << "frame " << frame;
        last = along;
        clock.advance(1.0 / 60);
    }
    EXPECT_EQ(UIScreenHoldingNow(kPhone), UIScreenHolding::Upright);
    EXPECT_EQ(player->superview(), header);
    expectNear(player->frame(), place);
    EXPECT_TRUE(movie->isDescendantOfView(player));
    list->removeFromSuperview();
    bar->removeFromSuperview();
}

// The service's cover of 4:3 shown full screen (3:2) keeps its shape: a square in it stays square,
// and stands upright.
TEST_F(PlayerTest, ACoverShownFullScreenKeepsItsShape)
{
    // Blue, with a red square of 120 pixels from (60, 60): the picture's top left.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(480, 360), true, 1);
    UIColor::blueColor()->setFill();
    UIRectFill(CGRectMake(0, 0, 480, 360));
    UIColor::redColor()->setFill();
    UIRectFill(CGRectMake(60, 60, 120, 120));
    const auto png = UIImagePNGRepresentation(UIGraphicsGetImageFromCurrentImageContext());
    UIGraphicsEndImageContext();
    ASSERT_TRUE(png);
    const std::string body(reinterpret_cast<const char*>(png->bytes()), png->length());
    standin::HttpServer server({.lifetime = std::chrono::seconds(30)});
    server.route("/pic/sc3001.png", [body](const standin::Request&) {
        standin::Response response;
        response.body = body;
        return response.with("Content-Type", "image/png");
    });
    auto holder = UIView::initWithFrame(window_->bounds());
    window_->addSubview(holder);
    auto player = PPlayer::initWithFrame_andType(CGRectMake(10, 50, 300, 200), PPlayer::TypeFeed);
    holder->addSubview(player);
    player->setChannel(record(3, 1, "http://" + server.hostPort() + "/pic/"));
    ASSERT_TRUE(pumpMainUntil([&] { return player->coverImgv()->image() != nullptr; }));

    ScopedManualClock clock;
    window_->simulateTap(CGPointMake(40, 110));
    ASSERT_TRUE(player->isFull());
    clock.advance(1);
    const Ref<UIImage> seen = heldPicture();
    ASSERT_EQ(seen->size(), CGSizeMake(480, 320));
    // Where the red is: fitted into 480 x 320 the cover is 426.7 x 320 from x 26.7, so the square is
    // 106.7 points each way from (80, 53.3).
    int left = 480, right = -1, top = 320, bottom = -1;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 480; ++x) {
            const uint32_t pixel = seen->CGImage()->pixelAt(size_t(x), size_t(y));
            if (((pixel >> 16) & 0xFF) > 200 && (pixel & 0xFF) < 60) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_NEAR(right - left + 1, 107, 2);
    EXPECT_NEAR(bottom - top + 1, 107, 2);
    EXPECT_NEAR(left, 80, 2);
    EXPECT_NEAR(top, 53, 2);
    window_->simulateTap(CGPointMake(300, 400));
    EXPECT_FALSE(player->isFull());
    holder->removeFromSuperview();
}

// A record is the service's word, and a hostile one may name any stream: the player opens only web
// addresses (http, https) and refuses the rest - a local file, no base at all (a path in the working
// folder), another scheme, no host - telling the person, and staying on its cover.
TEST_F(PlayerTest, ARecordWhoseStreamIsNotAWebAddressIsRefused)
{
    // A movie where the hostile record points, which would play if opened.
    const std::filesystem::path local = *folder_ / "sc3001.mp4";
    std::filesystem::copy_file(moviePath(), local, std::filesystem::copy_options::overwrite_existing);
    standin::HttpServer server({.lifetime = std::chrono::seconds(30)});  // no route: a stream asked for is 404
    struct Case {
        std::string name;
        Value stream;
        bool opened;
    };
    const auto stream = [](const std::string& base) {
        return Value::dictionary({{"base", Value(base)}, {"ios", "mp4"}});
    };
    const Case cases[] = {
        {"a local folder", stream("file://" + local.parent_path().string() + "/"), false},
        {"no base", Value::dictionary({{"ios", "mp4"}}), false},
        {"an empty base", stream(""), false},
        {"a relative base", stream("./"), false},
        {"another scheme", stream("ftp://" + server.hostPort() + "/stream/"), false},
        {"no host", stream("http:///stream/"), false},
        {"the service's web", stream("http://" + server.hostPort() + "/stream/"), true},
        {"the service's web, upper case", stream("HTTPS://" + server.hostPort() + "/stream/"), true},
    };
    auto movie = PPlayer::sharedMoviePlayer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusBarOverlay::sharedOverlay()->resetForTesting();
        auto player = PPlayer::initWithFrame_andType(CGRectMake(10, 50, 300, 200), PPlayer::TypeFeed);
        window_->addSubview(player);
        Value channel = record(3, 1);
        channel.setObject_forKey(c.stream, "stream");
        player->setChannel(channel);
        tap(player->playBtn());
        EXPECT_EQ(player->isPlayer(), c.opened);
        EXPECT_EQ(player->playbackFailed(), !c.opened);
        EXPECT_EQ(player->playBtn()->isHidden(), c.opened);
        EXPECT_EQ(player->juhua()->isHidden(), !c.opened);
        bool told = false;
        for (const Value& message : StatusBarOverlay::sharedOverlay()->messageQueue()) {
            told = told || message[kStatusBarOverlayMessageKey].stringValue() == PPlayer::kRefusedAddressMessage;
        }
        EXPECT_EQ(told, !c.opened);
        if (c.opened) {
            ASSERT_TRUE(movie->contentURL());
            EXPECT_EQ(movie->contentURL()->host(), "127.0.0.1");
            EXPECT_EQ(movie->view()->superview(), player);
        } else {
            EXPECT_EQ(movie->playbackState(), MPMoviePlaybackStateStopped);
            EXPECT_EQ(movie->view()->superview(), nullptr);
        }
        PPlayer::stop();
        player->removeFromSuperview();
    }
}

TEST_F(PlayerTest, FeedbackAsksForLoginFirst)
{
    auto screen = UIViewController::create();
    auto navigation = UINavigationController::initWithRootViewController(screen);
    window_->setRootViewController(navigation);
    auto player = PPlayer::initWithFrame_andType(CGRectMake(0, 10, 320, 240), PPlayer::TypeFeed);
    screen->view()->addSubview(player);
    player->setNavigationController(navigation);
    const Value channel = record(5, 1);
    player->setChannel(channel);

    tap(player->showFeedbackButton());
    EXPECT_EQ(delegate_->logins, 1);
    EXPECT_FALSE(FeedbackPopup::lastShown());

    storeUserInfo(Value::dictionary({{"status", 200}, {"token", "t1"}, {"suid", "1001"}}));
    tap(player->showFeedbackButton());
    EXPECT_EQ(delegate_->logins, 1);
    const auto shown = FeedbackPopup::lastShown();
    ASSERT_TRUE(shown);
    // The button's place in the navigation controller's view: the player sits 10 points down the screen.
    const CGPoint expected =
        player->convertPoint_toView(player->showFeedbackButton()->frame().origin, navigation->view());
    EXPECT_EQ(shown->point, expected);
    EXPECT_EQ(shown->point.y - screen->view()->convertPoint_toView(CGPointMake(0, 0), navigation->view()).y,
              10 + 240 - 27);
    EXPECT_EQ(shown->channel["scid"].stringValue(), "sc3001");
    EXPECT_EQ(shown->navigation.lock(), navigation);
}

// --- The full-screen movie player ---

TEST(MoviePlayerTimeText, MinutesWithSecondsAsHundredths)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0.00"}, {5.9, "0.05"}, {59.99, "0.59"}, {65, "1.05"}, {600, "10.00"}, {-1, "0.00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(PZMoviePlayerController::timeText(seconds), text) << seconds;
    }
}

TEST_F(PlayerTest, FullScreenMoviePlayerPlaysSeeksSwitchesSizeAndSavesAFrame)
{
    ScopedManualClock clock;
    UIPhotoAlbum::setFolder(home_ / "album");
    UIPhotoAlbum::clearRecord();
    // A landscape screen: the window is turned as the phone turns it.
    window_->setFrame(CGRectMake(0, 0, 480, 320));
    auto root = UIViewController::create();
    window_->setRootViewController(root);
    auto screen = PZMoviePlayerController::initwithFile(NSURL::fileURLWithPath(moviePath())->absoluteString());
    root->presentModalViewController_animated(screen, false);
    EXPECT_TRUE(UIApplication::sharedApplication()->isStatusBarHidden());
    EXPECT_EQ(screen->videoCurrentTimeLable()->text(), "0");
    EXPECT_EQ(screen->progressSlider()->maximumValue(), 100);
    EXPECT_EQ(screen->contolsLayer()->frame(), CGRectMake(20, 280, 440, 40));
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
    EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
    auto item = screen->player()->currentItem();
    ASSERT_TRUE(pumpMainUntil([&] { return item->status() == AVPlayerItemStatusReadyToPlay; }));
    ASSERT_TRUE(pumpMainUntil([&] { return frameNumber(screen->playerLayer()->contents()) == 0; }));

    tap(screen->playButton());
    EXPECT_TRUE(screen->isPlayer());
    EXPECT_NEAR(screen->progressSlider()->maximumValue(), 1.0, 0.05);
    EXPECT_EQ(screen->playButton()->imageForState(UIControlStateNormal), UIImage::imageNamed("icon-pause"));
    clock.advance(0.5);
    ASSERT_TRUE(pumpMainUntil([&] { return frameNumber(screen->playerLayer()->contents()) == 5; }));
    tap(screen->playButton());
    EXPECT_FALSE(screen->isPlayer());
    EXPECT_EQ(screen->playButton()->imageForState(UIControlStateNormal), UIImage::imageNamed("icon-play"));

    // The slider seeks to whole seconds: 0.9 goes back to the start.
    screen->progressSlider()->setValue(0.9f);
    screen->progressSlider()->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(CMTimeGetSeconds(screen->player()->currentTime()), 0);
    ASSERT_TRUE(pumpMainUntil([&] { return frameNumber(screen->playerLayer()->contents()) == 0; }));
    ASSERT_TRUE(pumpMainUntil([&] { return screen->videoCurrentTimeLable()->text() == "0.00"; }));

    // The snapshot button keeps the picture on show in the album.
    screen->player()->seekToTime(CMTimeMake(3, 10));
    tap(screen->snapButton());
    const auto saved = UIPhotoAlbum::savedImages();
    ASSERT_EQ(saved.size(), 1u);
    auto image = UIImage::imageWithContentsOfFile(saved[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), CGSizeMake(480, 360));
    EXPECT_EQ(frameNumber(image->CGImage()), 3);

    // The size switch: the 480-wide screen shrinks into a corner and back.
    tap(screen->sizeButton());
    EXPECT_EQ(screen->view()->frame(), CGRectMake(150, 0, 330, 275));
    EXPECT_EQ(screen->playerLayer()->frame(), CGRectMake(0, 0, 330, 275));
    EXPECT_EQ(screen->contolsLayer()->frame(), CGRectMake(20, 235, 290, 40));
    tap(screen->sizeButton());
    EXPECT_EQ(screen->view()->frame(), CGRectMake(0, 0, 480, 320));

    // A tap on the video hides the controls and the next shows them.
    window_->simulateTap(CGPointMake(240, 150));
    EXPECT_TRUE(screen->playerControlsView()->isHidden());
    window_->simulateTap(CGPointMake(240, 150));
    EXPECT_FALSE(screen->playerControlsView()->isHidden());

    // Done leaves, and leaving pauses.
    tap(screen->playButton());
    EXPECT_EQ(screen->player()->rate(), 1.0f);
    tap(screen->doneButton());
    clock.advance(1);
    ASSERT_TRUE(pumpMainUntil([&] { return root->modalViewController() == nullptr; }));
    EXPECT_EQ(screen->player()->rate(), 0.0f);
}

}  // namespace PPlayerTest_cpp
}  // namespace

