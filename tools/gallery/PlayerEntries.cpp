// Gallery entries of the inline player, the full-screen movie player and the review screen after a
// recording, each showing a decoded frame of a short movie recorded from the synthetic camera once for
// the run (the camera's colour bars with its frame counter).
#include <memory>
#include <string>

#include "capture/PPlayer.h"
#include "capture/PZMoviePlayer/PZMoviePlayerController.h"
#include "capture/PZVideoCaptureEditController.h"
#include "fixtures/GrowingMovie.h"
#include "fixtures/TemporaryFolder.h"
#include "platform/foundation/NSURL.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVPlayer.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGallery.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace gallery {

namespace {
namespace PlayerEntries_cpp {

// The movie, written on first use; "" when it could not be written. Kept for the whole run.
const std::string& clip()
{
    static const std::string path = [] {
        static auto* folder = new TemporaryFolder("ombri-gallery-player");
        const std::string file = *folder / "clip.mov";
        GrowingMovieOptions options;
        options.seconds = 2;
        options.frameRate = 10;
        GrowingMovie movie(file, options);
        return movie.start() && movie.writeFrames(movie.totalFrames()) && movie.finish() ? file : std::string();
    }();
    return path;
}

// The clip's first frame as a PNG, as the review screen makes a cover; "" when it could not be made.
const std::string& cover()
{
    static const std::string path = [] {
        if (clip().empty()) {
            return std::string();
        }
        const std::string file = clip().substr(0, clip().size() - 4) + "-cover.png";
        auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(
            AVURLAsset::URLAssetWithURL_options(NSURL::fileURLWithPath(clip())));
        CGImageRef still = generator->copyCGImageAtTime_actualTime_error(kCMTimeZero, nullptr, nullptr);
        if (!still) {
            return std::string();
        }
        const auto png = UIImagePNGRepresentation(UIImage::imageWithCGImage(still));
        return png && png->writeToFile_atomically(file, true) ? file : std::string();
    }();
    return path;
}

// A tap on the middle of a view, as a finger on its window.
void tapMiddle(const Ref<UIView>& view)
{
    const CGRect b = view->bounds();
    view->window()->simulateTap(view->convertPoint_toView(CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b)), nullptr));
}

// A feed item's player in a list, taken full screen by a person: play pressed, the movie shown, the
// picture tapped. With `toTheEnd` the movie then plays out and the player rests on its cover.
void addFullScreenEntry(const std::string& name, bool toTheEnd)
{
    struct State {
        Weak<PPlayer> player;
        int step = 0;
    };
    auto state = std::make_shared<State>();
    UIGallery::add({name, CGSizeMake(320, 480),
                    [state](const Ref<UIWindow>& window) {
                        auto list = UIView::initWithFrame(window->bounds());
                        window->addSubview(list);
                        auto player = PPlayer::initWithFrame_andType(CGRectMake(10, 60, 300, 208), PPlayer::TypeFeed);
                        list->addSubview(player);
                        player->setUrl(clip());
                        player->setCover(cover());
                        *state = State{player, 0};
                        tapMiddle(player->playBtn());
                    },
                    [state, toTheEnd] {
                        const auto player = state->player.lock();
                        const auto movie = PPlayer::sharedMoviePlayer();
                        if (!player || !player->window()) {
                            return false;
                        }
                        const bool showing = player->juhua()->isHidden() && movie->view()->superview() == player &&
                                             movie->view()->layer()->contents() != nullptr;
                        if (state->step == 0 && showing) {
                            tapMiddle(player);
                            state->step = 1;
                            if (toTheEnd) {
                                movie->setCurrentPlaybackTime(movie->duration() - 0.15);
                            }
                            return false;
                        }
                        if (state->step == 0 || !player->isFull()) {
                            return false;
                        }
                        return toTheEnd ? !player->isPlayer() : showing;
                    }});
}

}  // namespace PlayerEntries_cpp
}  // namespace

void registerPlayerEntries()
{
    using PlayerEntries_cpp::clip;
    // The same, full screen, as the person holding the phone turned sees it: the movie upright across
    // the width; and after its end, resting on its cover.
    PlayerEntries_cpp::addFullScreenEntry("inline-player-full-screen", false);
    PlayerEntries_cpp::addFullScreenEntry("inline-player-full-screen-ended", true);
    // A feed item's player playing the clip in place.
    auto inline_ = std::make_shared<Weak<PPlayer>>();
    UIGallery::add({"inline-player-playing", CGSizeMake(320, 240),
                    [inline_](const Ref<UIWindow>& window) {
                        auto player = PPlayer::initWithFrame_andType(CGRectMake(0, 0, 320, 240), PPlayer::TypeFeed);
                        window->addSubview(player);
                        player->setUrl(clip());
                        player->play();
                        *inline_ = player;
                    },
                    [inline_] {
                        const auto player = inline_->lock();
                        const auto movie = PPlayer::sharedMoviePlayer();
                        return player && player->juhua()->isHidden() && movie->view()->superview() == player &&
                               movie->view()->layer()->contents() != nullptr;
                    }});
    // The review screen after a recording: the clip the recording screen left, played by a tap on the
    // player's play button as a person starts it.
    struct Review {
        Weak<PZVideoCaptureEditController> screen;
        bool tapped = false;
    };
    auto review_ = std::make_shared<Review>();
    UIGallery::add({"review-screen", CGSizeMake(320, 480),
                    [review_](const Ref<UIWindow>& window) {
                        auto review = PZVideoCaptureEditController::create();
                        review->setMovileFilePath(Value(clip()));
                        window->setRootViewController(UINavigationController::initWithRootViewController(review));
                        *review_ = Review{review, false};
                    },
                    [review_] {
                        const auto review = review_->screen.lock();
                        const Ref<PPlayer> player = review ? review->player() : nullptr;
                        if (!player || !player->window()) {
                            return false;
                        }
                        if (!review_->tapped) {
                            const Ref<UIButton> play = player->playBtn();
                            const CGRect frame = play->convertRect_toView(play->bounds(), nullptr);
                            player->window()->simulateTap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
                            review_->tapped = true;
                            return false;
                        }
                        const auto movie = PPlayer::sharedMoviePlayer();
                        return player->juhua()->isHidden() && movie->view()->superview() == player &&
                               movie->view()->layer()->contents() != nullptr;
                    }});
    // The full-screen player on the phone turned sideways, paused on the first frame with its controls.
    auto screen_ = std::make_shared<Weak<PZMoviePlayerController>>();
    UIGallery::add({"full-screen-player", CGSizeMake(480, 320),
                    [screen_](const Ref<UIWindow>& window) {
                        auto root = UIViewController::create();
                        window->setRootViewController(root);
                        auto screen = PZMoviePlayerController::initwithFile(NSURL::fileURLWithPath(clip())->absoluteString());
                        root->presentModalViewController_animated(screen, false);
                        *screen_ = screen;
                    },
                    [screen_] {
                        const auto screen = screen_->lock();
                        return screen && screen->player()->currentItem() &&
                               screen->player()->currentItem()->status() == AVPlayerItemStatusReadyToPlay &&
                               screen->playerLayer()->contents() != nullptr;
                    }});
}

}  // namespace gallery
