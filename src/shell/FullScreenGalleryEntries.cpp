#include "shell/FullScreenGalleryEntries.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/LoginState.h"
#include "bridge/PZFFmpeg.h"
#include "capture/PPlayer.h"
#include "net/json/JsonParser.h"
#include "net/webimage/WebImageManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGallery.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreenHolding.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "shell/FeedCellFull.h"
#include "shell/FeedVC.h"
#include "shell/VideoMainPage.h"
#include "shell/ombriAppDelegate.h"

namespace {
namespace FullScreenGalleryEntries_cpp {

constexpr CGSize kScreen{320, 480};

// The account the screens are shown for, with the application delegate whose window the player goes
// full screen on; taken away after the entry.
constexpr char kAccount[] =
    R"({"status":200,"msg":"登录成功","token":"5f2b7c0e9a1d4e3f","suid":"1001","nick":"小明",)"
    R"("icon":"http://img.example/avatar/1001.jpg","canlive":true,"otherLoginMode":0,)"
    R"("kFirstLogTipKey":"kFirstLogTipValue"})";

struct Session {
    explicit Session(const Ref<UIWindow>& window)
    {
        NSUserDefaults::standardUserDefaults()->setObject_forKey(NSString_JsonParsing::JSONValue(kAccount), kAcountInfoKey);
        hadEngine = g_ffmpeg.get() != nullptr;
        if (!hadEngine) {
            g_ffmpeg.set(PZFFmpeg::create());
        }
        delegate = ombriAppDelegate::create();
        delegate->setWindow(window);
        UIApplication::sharedApplication()->setDelegate(delegate);
    }
    ~Session()
    {
        PPlayer::stop();
        UIApplication::sharedApplication()->setDelegate(nullptr);
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(kAcountInfoKey);
        if (!hadEngine) {
            g_ffmpeg.set(nullptr);
        }
    }
    Ref<ombriAppDelegate> delegate;
    bool hadEngine = false;
};

bool noPictureOnItsWay()
{
    const Ref<WebImageManager> images = WebImageManager::sharedManager();
    return images->downloaders().empty() && images->pendingQueryCount() == 0;
}

// The home feed at the root of a navigation stack in the window.
Ref<FeedVC> buildHome(const Ref<UIWindow>& window)
{
    UIGallery::keep(std::make_shared<Session>(window));
    const Ref<FeedVC> home = FeedVC::myinitWithType_andSuid(FeedTypeHome, Value("1001"));
    const Ref<UINavigationController> navigation = UINavigationController::initWithRootViewController(home);
    window->setRootViewController(navigation);
    UIGallery::keep(navigation);
    UIGallery::keep(home);
    return home;
}

// The players of the home feed's cards on show.
std::vector<Ref<PPlayer>> playersOnShow(const Ref<FeedVC>& home)
{
    std::vector<Ref<PPlayer>> players;
    home->view()->layoutIfNeeded();
    home->table()->layoutIfNeeded();
    for (const Ref<UITableViewCell>& cell : home->table()->visibleCells()) {
        const auto card = std::dynamic_pointer_cast<FeedCellFull>(cell);
        const auto player = card ? std::dynamic_pointer_cast<PPlayer>(card->playerViewAsView()) : nullptr;
        if (player && !player->isHidden()) {
            players.push_back(player);
        }
    }
    return players;
}

// The same, once the first page and the cards' pictures are there (none before).
std::vector<Ref<PPlayer>> cardsShown(const Ref<FeedVC>& home)
{
    if (!home || home->getNewRequest() || home->channels().isNil()) {
        return {};
    }
    const auto players = playersOnShow(home);
    for (const Ref<PPlayer>& player : players) {
        if (!player->coverImgv()->image()) {
            return {};
        }
    }
    return noPictureOnItsWay() ? players : std::vector<Ref<PPlayer>>{};
}

// --- The switch into full screen and back, as the window shows it ---

constexpr int kColumns = 4;
constexpr CGFloat kCell = 240, kCaption = 20;

struct Switch {
    Ref<UIWindow> sheet;  // the gallery's window: the frames go into it
    Ref<UIWindow> scene;  // where the screen runs
    std::function<Ref<PPlayer>()> player;  // the player to take full screen, once the screen is ready
    bool done = false;
};

// What the window shows now, as the phone is held for the player.
Ref<UIImage> held(const Switch& s, const Ref<PPlayer>& player)
{
    const UIScreenHolding holding =
        player->isFull() && player->isLandscape() ? UIScreenHolding::TurnedLeft : UIScreenHolding::Upright;
    return UIScreenHeldPicture(UIWindowSnapshot(s.scene, 2), holding);
}

void addFrame(const Switch& s, int index, const Ref<UIImage>& frame, const char* caption)
{
    const CGFloat x = (index % kColumns) * kCell, y = (index / kColumns) * (kCell + kCaption);
    auto view = UIImageView::initWithImage(frame);
    view->setFrame(CGRectMake(x + 4, y + 4, kCell - 8, kCell - 8));
    view->setContentMode(UIViewContentModeScaleAspectFit);
    view->setBackgroundColor(UIColor::colorWithWhite_alpha(0.85, 1));
    s.sheet->addSubview(view);
    auto label = UILabel::initWithFrame(CGRectMake(x, y + kCell, kCell, kCaption));
    label->setText(caption);
    label->setFont(UIFont::systemFontOfSize(12));
    label->setTextAlignment(UITextAlignmentCenter);
    s.sheet->addSubview(label);
}

// Taps the player into full screen and back on a manual clock and lays out, in the sheet, what the
// window shows: before, the first frame after each switch (the turned picture fitted whole into the
// window's old shape, while the window turns), and the motion after it.
void takeFrames(Switch& s, const Ref<PPlayer>& player)
{
    const std::shared_ptr<ClockSource> previous = Clock::installed();
    auto manual = std::make_shared<ManualClock>(Clock::now(), Clock::wallNow());
    Clock::install(manual);
    addFrame(s, 0, held(s, player), "before");
    s.scene->simulateTap(player->convertPoint_toView(CGPointMake(30, 30), nullptr));
    addFrame(s, 1, UIScreenTurningPicture(held(s, player), kScreen), "in: first frame");
    manual->advance(PPlayer::kTurnDuration / 2);
    addFrame(s, 2, held(s, player), "in: half way");
    manual->advance(PPlayer::kTurnDuration);
    addFrame(s, 3, held(s, player), "in: full screen");
    s.scene->simulateTap(CGPointMake(300, 400));
    addFrame(s, 4, UIScreenTurningPicture(held(s, player), CGSizeMake(kScreen.height, kScreen.width)),
             "out: first frame");
    manual->advance(PPlayer::kTurnDuration / 2);
    addFrame(s, 5, held(s, player), "out: half way");
    manual->advance(PPlayer::kTurnDuration);
    addFrame(s, 6, held(s, player), "out: back in place");
    manual->advance(1);  // whatever the motion left running ends before the real clock returns
    Clock::install(previous);
    s.scene->setHidden(true);
    s.done = true;
}

UIGalleryEntry switchEntry(const std::string& name, std::function<std::function<Ref<PPlayer>()>(const Ref<UIWindow>&)> build)
{
    auto state = std::make_shared<Switch>();
    const CGSize size = CGSizeMake(kColumns * kCell, 2 * (kCell + kCaption));
    return {name, size,
            [state, build](const Ref<UIWindow>& window) {
                *state = Switch();
                state->sheet = window;
                state->scene = UIWindow::initWithFrame(CGRectMake(0, 0, kScreen.width, kScreen.height));
                state->scene->setBackgroundColor(UIColor::whiteColor());
                state->scene->makeKeyAndVisible();
                UIGallery::keep(state->scene);
                state->player = build(state->scene);
            },
            [state] {
                if (!state->done) {
                    if (const Ref<PPlayer> player = state->player ? state->player() : nullptr) {
                        takeFrames(*state, player);
                    }
                }
                return state->done;
            }};
}

}  // namespace FullScreenGalleryEntries_cpp
}  // namespace

void registerFullScreenGalleryEntries()
{
    using namespace FullScreenGalleryEntries_cpp;
    // A card of 首页 and the video page's header taken full screen and back, frame by frame as the
    // window shows them.
    UIGallery::add(switchEntry("feed-full-screen-switch", [](const Ref<UIWindow>& scene) {
        const Ref<FeedVC> home = buildHome(scene);
        return std::function<Ref<PPlayer>()>([home] {
            const auto cards = cardsShown(home);
            return cards.empty() ? nullptr : cards.front();
        });
    }));
    UIGallery::add(switchEntry("video-page-full-screen-switch", [](const Ref<UIWindow>& scene) {
        UIGallery::keep(std::make_shared<Session>(scene));
        const Ref<VideoMainPage> page = VideoMainPage::myinitWithType_data(VideoPageTypeVideo, Value("sc3002"));
        const Ref<UINavigationController> navigation = UINavigationController::initWithRootViewController(page);
        scene->setRootViewController(navigation);
        UIGallery::keep(navigation);
        return std::function<Ref<PPlayer>()>([page]() -> Ref<PPlayer> {
            if (page->getVideoFullInfo() || page->videoInfo().isNil() || !noPictureOnItsWay()) {
                return nullptr;
            }
            page->view()->layoutIfNeeded();
            const Ref<PPlayer> player = page->player();
            return player && player->coverImgv()->image() ? player : nullptr;
        });
    }));

    // 首页 after the person marked a video (its rows filled again with the mark, as after a mark made on
    // the video's page), scrolled to the second video's card (a 16:9 cover on a 4:3 record, black above
    // and below it): every duration badge on its card's corner.
    auto home = std::make_shared<Ref<FeedVC>>();
    auto step = std::make_shared<int>(0);
    UIGallery::add({"feed-home-after-a-mark", kScreen,
                    [home, step](const Ref<UIWindow>& window) {
                        *step = 0;
                        *home = buildHome(window);
                    },
                    [home, step] {
                        const auto cards = cardsShown(*home);
                        if (cards.empty()) {
                            return false;
                        }
                        if (*step == 0) {
                            const Ref<UITableView> table = (*home)->table();
                            for (int i = 0; i < 40; ++i) {
                                bool shown = false;
                                for (const Ref<PPlayer>& player : playersOnShow(*home)) {
                                    const CGRect frame = player->convertRect_toView(player->bounds(), nullptr);
                                    shown = shown || (player->channel()["scid"].stringValue() == "sc3002" &&
                                                      CGRectGetMinY(frame) > 64 && CGRectGetMaxY(frame) < 480);
                                }
                                if (shown) {
                                    break;
                                }
                                table->setContentOffset(CGPointMake(0, table->contentOffset().y + 20));
                                table->layoutIfNeeded();
                            }
                            *step = 1;
                            return false;
                        }
                        if (*step == 1) {
                            // As the application delegate tells the feeds when the service took the mark.
                            NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
                                kVideoMarkedNotification, Value(), Value::dictionary({{"scid", "sc3002"}, {"mark", 3}}));
                            *step = 2;
                            return false;
                        }
                        *home = nullptr;
                        return true;
                    }});
}
