/*
 * Tests the platform's view controllers against the phone's callback order. Covered are navigation
 * pushes and pops, modal presentation and dismissal, child swaps in containers, the navigation bar
 * and its back button, the toolbar, the edit button, memory warnings and rotation. Screen writes
 * each appearance callback, prefixed by its name, into a Log, and tests compare drained batches of
 * that log with the expected order. ControllerStage puts a navigation controller rooted at screen
 * A into the stage's window and drains A's first callbacks, so a test starts from an empty log.
 * Animated transitions finish only when a test advances the stage's clock, so will- and
 * did-callbacks can be checked apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stage.h"
#include "platform/foundation/NSException.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UIToolbar.h"

namespace {

// Every controller writes its callbacks, prefixed with its name, into one shared log.
struct Log {
    std::vector<std::string> lines;
    // The lines are moved out and then cleared, since a moved-from vector is valid but its
    // contents are unspecified. The caller gets every line written since the last take, in order.
    std::vector<std::string> take()
    {
        std::vector<std::string> out = std::move(lines);
        lines.clear();
        return out;
    }
};

class Screen : public UIViewController {
public:
    // This is the only place shown that sets log, which write dereferences, so each Screen is made
    // here. The title is set to the name, which the navigation bar and the back buttons then show.
    static Ref<Screen> named(const std::string& name, Log& log)
    {
        auto screen = make<Screen>();
        screen->name = name;
        screen->log = &log;
        screen->setTitle(name);
        return screen;
    }
    void viewDidLoad() override { write("load"); }
    void viewWillAppear(bool) override { write("will appear"); }
    void viewDidAppear(bool) override { write("did appear"); }
    void viewWillDisappear(bool) override { write("will disappear"); }
    void viewDidDisappear(bool) override { write("did disappear"); }
    void viewDidUnload() override { write("unload"); }
    void done() { write("done"); }

    std::string name;
    // Not owned: the Log must outlive every callback the screen can still receive.
    Log* log = nullptr;

private:
    void write(const std::string& what) { log->lines.push_back(name + " " + what); }
};

using Lines = std::vector<std::string>;

// Members initialize in declaration order. log therefore exists before root writes to it, and root
// exists before navigation takes it; reordering them would hand a controller a log not yet built.
struct ControllerStage : Stage {
    Log log;
    Ref<Screen> root = Screen::named("A", log);
    Ref<UINavigationController> navigation = UINavigationController::initWithRootViewController(root);
    ControllerStage()
    {
        // Making the navigation the window's root loads and shows A; take() throws those lines
        // away.
        window->setRootViewController(navigation);
        log.take();
    }
    // The controllers write to the log until the window is gone.
    ~ControllerStage() { window->setHidden(true); }
};

}  // namespace

TEST(UIViewControllerTest, NavigationTransitionsCallAppearanceInThePhonesOrder)
{
    ControllerStage stage;
    auto b = Screen::named("B", stage.log);
    auto c = Screen::named("C", stage.log);

    // Without animation the whole sequence runs inside the call. The new screen loads first, then
    // come both will-callbacks, then both did-callbacks, the outgoing screen before the incoming
    // one.
    stage.navigation->pushViewController_animated(b, false);
    EXPECT_EQ(stage.log.take(), (Lines{"B load", "A will disappear", "B will appear", "A did disappear", "B did appear"}));
    EXPECT_EQ(b->navigationController(), stage.navigation);
    EXPECT_EQ(b->view()->superview(), stage.navigation->contentView());
    // The covered screen's view leaves the hierarchy; only the top screen's view sits in the
    // content view.
    EXPECT_FALSE(stage.root->view()->superview());

    // Animated: the stack changes at once, the did-callbacks come when the transition has run.
    stage.navigation->pushViewController_animated(c, true);
    EXPECT_EQ(stage.navigation->topViewController(), c);
    EXPECT_EQ(stage.log.take(), (Lines{"C load", "B will disappear", "C will appear"}));
    stage.clock.advance(UINavigationTransitionDuration);
    EXPECT_EQ(stage.log.take(), (Lines{"B did disappear", "C did appear"}));

    // A pop returns the removed controller and clears its navigationController.
    EXPECT_EQ(stage.navigation->popViewControllerAnimated(false), c);
    EXPECT_EQ(stage.log.take(), (Lines{"C will disappear", "B will appear", "C did disappear", "B did appear"}));
    EXPECT_FALSE(c->navigationController());

    stage.navigation->pushViewController_animated(c, false);
    stage.log.take();
    // The removed controllers come back in stack order, bottom first.
    const auto popped = stage.navigation->popToRootViewControllerAnimated(false);
    EXPECT_EQ(popped, (std::vector<Ref<UIViewController>>{b, c}));
    // Only the controller on show disappears; B had already.
    EXPECT_EQ(stage.log.take(), (Lines{"C will disappear", "A will appear", "C did disappear", "A did appear"}));
    EXPECT_EQ(stage.navigation->popViewControllerAnimated(false), nullptr);  // the root stays
}

TEST(UIViewControllerTest, ANewTransitionEndsTheRunningOneFirst)
{
    ControllerStage stage;
    auto b = Screen::named("B", stage.log);
    auto c = Screen::named("C", stage.log);
    stage.navigation->pushViewController_animated(b, true);
    // B's animated push is still running when C's starts, so B's push is finished at once. A's and
    // B's did-callbacks are logged before C loads.
    stage.navigation->pushViewController_animated(c, true);
    EXPECT_EQ(stage.log.take(), (Lines{"B load", "A will disappear", "B will appear", "A did disappear",
                                       "B did appear", "C load", "B will disappear", "C will appear"}));
    // One second of clock completes the second transition.
    stage.clock.advance(1);
    EXPECT_EQ(stage.log.take(), (Lines{"B did disappear", "C did appear"}));
}

TEST(UIViewControllerTest, PushingOffScreenCallsNothingAndTheStackAppearsWithTheWindow)
{
    // There is no Stage object here: the test resets the shared stage and builds its own window,
    // so nothing is on screen to begin with.
    MainThreadScope main;
    Stage::reset();
    Log log;
    auto a = Screen::named("A", log);
    auto b = Screen::named("B", log);
    auto navigation = UINavigationController::initWithRootViewController(a);
    // Neither screen loads while the navigation controller has no window.
    navigation->pushViewController_animated(b, true);
    EXPECT_TRUE(log.take().empty());
    auto window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    window->setRootViewController(navigation);
    // Only B, the top screen, loads and appears when the window shows; A's view stays unloaded.
    window->makeKeyAndVisible();
    EXPECT_EQ(log.take(), (Lines{"B load", "B will appear", "B did appear"}));
    EXPECT_FALSE(a->isViewLoaded());
    // Hiding the window runs the disappear callbacks of the screen on show.
    window->setHidden(true);
    EXPECT_EQ(log.take(), (Lines{"B will disappear", "B did disappear"}));
}

TEST(UIViewControllerTest, ThePlatformRefusesBadPushes)
{
    ControllerStage stage;
    // Three refused calls, each throwing NSException: a controller already in the stack, a null
    // controller, and a pop target not in the stack. The stack keeps just the root.
    EXPECT_THROW(stage.navigation->pushViewController_animated(stage.root, false), NSException);
    EXPECT_THROW(stage.navigation->pushViewController_animated(nullptr, false), NSException);
    EXPECT_THROW(stage.navigation->popToViewController_animated(Screen::named("X", stage.log), false), NSException);
    EXPECT_EQ(stage.navigation->viewControllers().size(), 1u);
}

TEST(UIViewControllerTest, PresentAndDismissCallAppearanceInThePhonesOrder)
{
    ControllerStage stage;
    auto modal = Screen::named("M", stage.log);
    modal->setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
    stage.root->presentModalViewController_animated(modal, true);
    // The navigation controller, the root's container, presents.
    EXPECT_EQ(stage.navigation->modalViewController(), modal);
    EXPECT_EQ(stage.root->modalViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), stage.navigation);
    EXPECT_EQ(modal->parentViewController(), stage.navigation);
    // The modal loads first, then the presenter's will disappear, then the modal's will appear.
    EXPECT_EQ(stage.log.take(), (Lines{"M load", "A will disappear", "M will appear"}));
    stage.clock.advance(UIModalTransitionDuration);
    // Unlike a push, the did-callbacks come incoming first: M did appear before A did disappear.
    EXPECT_EQ(stage.log.take(), (Lines{"M did appear", "A did disappear"}));
    EXPECT_EQ(modal->view()->window(), stage.window);
    // The modal view takes the navigation view's frame, 20 points down and 460 tall, and the
    // navigation view leaves the window while the modal shows.
    EXPECT_EQ(modal->view()->frame(), CGRectMake(0, 20, 320, 460));
    EXPECT_FALSE(stage.navigation->view()->superview());

    // A second presentation from the same context is refused while the first shows.
    auto other = Screen::named("O", stage.log);
    // The second presentation is refused without an exception: the first modal stays, and the
    // other's view is never loaded.
    stage.root->presentModalViewController_animated(other, false);
    EXPECT_EQ(stage.navigation->modalViewController(), modal);
    EXPECT_FALSE(other->isViewLoaded());

    modal->dismissModalViewControllerAnimated(false);
    // Dismissal also runs the did-callbacks incoming first, and it puts the navigation view back
    // into the window.
    EXPECT_EQ(stage.log.take(), (Lines{"M will disappear", "A will appear", "A did appear", "M did disappear"}));
    EXPECT_FALSE(stage.navigation->modalViewController());
    EXPECT_FALSE(modal->presentingViewController());
    EXPECT_EQ(stage.navigation->view()->superview(), stage.window);
    EXPECT_FALSE(modal->view()->superview());
}

TEST(UIViewControllerTest, AChildDismissesTheWholeFlowItsNavigationControllerPresents)
{
    ControllerStage stage;
    auto first = Screen::named("F", stage.log);
    auto second = Screen::named("S", stage.log);
    auto flow = UINavigationController::initWithRootViewController(first);
    // flow is itself a navigation controller, presented by the stage's navigation on the root's
    // behalf.
    stage.root->presentModalViewController_animated(flow, false);
    flow->pushViewController_animated(second, false);
    // The second screen presents a third from the flow.
    auto third = Screen::named("T", stage.log);
    // second asks, but flow, its container, holds the modal, as the root's container did in the
    // presentation test.
    second->presentModalViewController_animated(third, false);
    EXPECT_EQ(flow->modalViewController(), third);
    stage.log.take();

    // Dismissing from a screen of the flow closes what the flow presents first...
    second->dismissModalViewControllerAnimated(false);
    // Only T and S, the screen T covered, get callbacks; flow stays presented.
    EXPECT_EQ(stage.log.take(), (Lines{"T will disappear", "S will appear", "S did appear", "T did disappear"}));
    EXPECT_EQ(stage.navigation->modalViewController(), flow);
    // ...then the flow itself, from any of its screens.
    first->dismissModalViewControllerAnimated(true);
    // Animated: S, flow's top screen, disappears and A appears, and the did-callbacks wait for the
    // modal duration.
    EXPECT_EQ(stage.log.take(), (Lines{"S will disappear", "A will appear"}));
    stage.clock.advance(UIModalTransitionDuration);
    EXPECT_EQ(stage.log.take(), (Lines{"A did appear", "S did disappear"}));
    EXPECT_FALSE(stage.navigation->modalViewController());
    EXPECT_FALSE(flow->view()->window());
    // The navigation's lastPresentationAnimated returns true after this animated dismissal.
    EXPECT_TRUE(stage.navigation->lastPresentationAnimated());
}

TEST(UIViewControllerTest, DismissingFromBelowClosesEveryPresentationAbove)
{
    ControllerStage stage;
    auto b = Screen::named("B", stage.log);
    auto c = Screen::named("C", stage.log);
    // Two stacked presentations: the navigation presents B, and B presents C.
    stage.navigation->presentModalViewController_animated(b, false);
    b->presentModalViewController_animated(c, false);
    stage.log.take();
    // Dismissing from the bottom presenter removes B and C together.
    stage.navigation->dismissModalViewControllerAnimated(false);
    // Only the top one shows and disappears; B had disappeared when C came.
    EXPECT_EQ(stage.log.take(), (Lines{"C will disappear", "A will appear", "A did appear", "C did disappear"}));
    // B's own presentation is cleared too, and B's view is out of the hierarchy.
    EXPECT_FALSE(b->modalViewController());
    EXPECT_FALSE(b->view()->superview());
}

TEST(UIViewControllerTest, ContainersSwappingChildrenCallOldDisappearBeforeNewAppear)
{
    Log log;
    // A bare Stage with no navigation controller; the container becomes the window's root.
    Stage stage;
    auto container = Screen::named("P", log);
    auto a = Screen::named("A", log);
    auto b = Screen::named("B", log);
    // Child containment in the order the platform expects: add the child, add its view, then
    // report the move.
    container->addChildViewController(a);
    container->view()->addSubview(a->view());
    a->didMoveToParentViewController(container);
    stage.window->setRootViewController(container);
    // At each step the parent's callback comes before the child's.
    EXPECT_EQ(log.take(), (Lines{"P load", "A load", "P will appear", "A will appear", "P did appear", "A did appear"}));

    // B must be a child of the container before the transition from A to B.
    container->addChildViewController(b);
    bool completed = false;
    // Duration 0.3, options 0. B's view goes into the container at once, the animation block sets
    // its alpha, and the completion gets true once the clock has run 0.3.
    container->transitionFromViewController_toViewController_duration_options_animations_completion(
        a, b, 0.3, 0, [&] { b->view()->setAlpha(1); }, [&](bool finished) { completed = finished; });
    EXPECT_EQ(log.take(), (Lines{"B load", "A will disappear", "B will appear"}));
    EXPECT_EQ(b->view()->superview(), container->view());
    stage.clock.advance(0.3);
    EXPECT_EQ(log.take(), (Lines{"A did disappear", "B did appear"}));
    EXPECT_TRUE(completed);
    // The transition removes A's view but not A itself: A stays a child until
    // removeFromParentViewController.
    EXPECT_FALSE(a->view()->superview());
    a->removeFromParentViewController();
    EXPECT_EQ(container->childViewControllers(), (std::vector<Ref<UIViewController>>{b}));
}

TEST(UIViewControllerTest, NavigationBarShowsTheTopItemAndItsBackButtonPops)
{
    ControllerStage stage;
    auto b = Screen::named("B", stage.log);
    // The Done item targets b with a selector bound to Screen::done, so a tap on it logs "B done".
    auto done = UIBarButtonItem::initWithBarButtonSystemItem_target_action(UIBarButtonSystemItemDone, b,
                                                                            UISelector::make("done", &Screen::done));
    b->navigationItem()->setRightBarButtonItem(done);
    stage.navigation->pushViewController_animated(b, false);
    stage.log.take();
    Ref<UINavigationBar> bar = stage.navigation->navigationBar();
    EXPECT_EQ(bar->topItem(), b->navigationItem());
    EXPECT_EQ(bar->titleLabel()->text(), "B");
    // The back button carries the title of the controller below, A.
    EXPECT_EQ(bar->backButtonTitle(), "A");
    EXPECT_EQ(bar->rightView(), done->barView());

    // Items are real views: a tap on the right item sends its action; the title follows the controller.
    const CGRect doneFrame = bar->rightView()->convertRect_toView(bar->rightView()->bounds(), nullptr);
    stage.window->simulateTap(CGPointMake(CGRectGetMidX(doneFrame), CGRectGetMidY(doneFrame)));
    EXPECT_EQ(stage.log.take(), Lines{"B done"});
    b->setTitle("Bee");
    EXPECT_EQ(bar->titleLabel()->text(), "Bee");
    done->setEnabled(false);
    // A disabled item's simulated tap reports false.
    EXPECT_FALSE(done->simulateTap());

    const CGRect backFrame = bar->backButton()->convertRect_toView(bar->backButton()->bounds(), nullptr);
    // The back button pops with animation: the stack and the bar's items change at once, and all
    // four callbacks are read after the transition duration.
    stage.window->simulateTap(CGPointMake(CGRectGetMidX(backFrame), CGRectGetMidY(backFrame)));
    EXPECT_EQ(stage.navigation->topViewController(), stage.root);
    EXPECT_EQ(bar->items().size(), 1u);
    stage.clock.advance(UINavigationTransitionDuration);
    EXPECT_EQ(stage.log.take(), (Lines{"B will disappear", "A will appear", "B did disappear", "A did appear"}));
    // Afterwards there is either no back button or one outside the bar.
    EXPECT_FALSE(bar->backButton() && bar->backButton()->superview());
}

TEST(UIViewControllerTest, TheTitleIsCentredOnTheBarAndMovesAsideOnlyForAWideButton)
{
    ControllerStage stage;
    const Ref<UINavigationBar> bar = stage.navigation->navigationBar();
    const CGFloat middle = bar->bounds().size.width / 2;
    // Wraps a custom button, width points wide and 30 tall, in a bar item.
    auto button = [](CGFloat width) {
        const Ref<UIButton> view = UIButton::buttonWithType(UIButtonTypeCustom);
        view->setFrame(CGRectMake(0, 0, width, 30));
        return UIBarButtonItem::initWithCustomView(view);
    };
    struct Case {
        const char* title;
        CGFloat left, right;  // custom buttons' widths (0: none)
        bool centred;
    } const cases[] = {
        {"最新", 0, 0, true},
        {"消息", 80, 0, true},  // a button on one side only does not push it off centre
        {"个人设置", 0, 60, true},
        {"登录", 40, 120, true},
        {"一个很长很长的标题", 130, 0, false},  // the button needs the room: the title moves right of it
    };
    // Every case reuses one bar and sets or clears both items, so no button from the case before
    // is left in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        stage.root->setTitle(c.title);
        stage.root->navigationItem()->setLeftBarButtonItem(c.left > 0 ? button(c.left) : nullptr);
        stage.root->navigationItem()->setRightBarButtonItem(c.right > 0 ? button(c.right) : nullptr);
        bar->layoutIfNeeded();
        const CGRect title = bar->titleLabel()->frame();
        EXPECT_GT(title.size.width, 0);
        if (c.centred) {
            // Centred means within one point of the bar's middle.
            EXPECT_NEAR(CGRectGetMidX(title), middle, 1);
        } else {
            EXPECT_GT(CGRectGetMidX(title), middle);
        }
        // left is fetched whatever the case, but checked only when the case has a left button: the
        // title must start at or after its right edge.
        if (const Ref<UIView> left = bar->leftView(); c.left > 0) {
            EXPECT_GE(CGRectGetMinX(title), CGRectGetMaxX(left->frame()));
        }
        if (const Ref<UIView> right = bar->rightView(); c.right > 0) {
            EXPECT_LE(CGRectGetMaxX(title), CGRectGetMinX(right->frame()));
        }
    }
}

TEST(UIViewControllerTest, TheBackButtonShowsItsWholeTitleRightOfItsPoint)
{
    // A title too long for the tile becomes the word the phone uses, as does no title.
    const struct {
        const char* title;
        const char* shown;
    } cases[] = {{"A", "A"}, {"Back", "Back"}, {"分享视频", "分享视频"}, {"找朋友", "找朋友"},
                 {"一个很长的上一页", "返回"}, {"", "返回"}};
    for (const auto& [title, shown] : cases) {
        SCOPED_TRACE(title);
        // A new stage per case, so each back button is built fresh.
        ControllerStage stage;
        stage.root->setTitle(title);
        // The pushed controller has no title; the back button shows the root's title.
        stage.navigation->pushViewController_animated(UIViewController::create(), false);
        const Ref<UINavigationBar> bar = stage.navigation->navigationBar();
        bar->layoutIfNeeded();
        const Ref<UIButton> back = bar->backButton();
        ASSERT_TRUE(back);
        back->layoutIfNeeded();
        const CGRect label = back->titleLabel()->frame();
        EXPECT_EQ(back->titleForState(UIControlStateNormal), shown);
        // Width of the shown title in the label's own font, which the label's frame must reach.
        const CGFloat text =
            UIStringDrawing::sizeWithFont(back->titleForState(UIControlStateNormal), back->titleLabel()->font()).width;
        EXPECT_GE(label.size.width, text);  // not cut short to "B..."
        EXPECT_GE(CGRectGetMinX(label), 10);  // clear of the point
        EXPECT_LE(CGRectGetMaxX(label), back->bounds().size.width);
    }
}

// The bar keeps one back button for every screen pushed; its tile is drawn again at each new width, so a
// longer title than the last stays inside the arrow (the tile of a shorter one kept its old drawing).
TEST(UIViewControllerTest, TheBackTileIsDrawnAtTheWidthOfEachNewTitle)
{
    ControllerStage stage;
    stage.root->setTitle("首页");
    const Ref<UINavigationBar> bar = stage.navigation->navigationBar();
    // Each push must change the tile's width; the titles go long, short, then longer, so each step
    // gives a new width.
    CGFloat lastWidth = 0;
    for (const char* title : {"分享视频", "找", "一二三四五"}) {
        SCOPED_TRACE(title);
        auto next = UIViewController::create();
        next->setTitle(title);
        stage.navigation->pushViewController_animated(next, false);
        bar->layoutIfNeeded();
        // Lays out and displays the whole layer tree, so the tile is drawn at its new size before
        // it is rendered below.
        stage.window->layer()->layoutAndDisplayTreeIfNeeded();
        const Ref<UIButton> back = bar->backButton();
        ASSERT_TRUE(back);
        const CGSize size = back->bounds().size;
        EXPECT_NE(size.width, lastWidth);
        lastWidth = size.width;
        auto picture = CGContext::createImageContext(size, 1);
        back->layer()->renderInContext(picture);
        // The tile's body reaches its right end, under and past the title.
        for (const CGPoint at : {CGPointMake(size.width / 2, size.height - 5), CGPointMake(size.width - 4, size.height / 2)}) {
            // The two samples are mid-width 5 points above the bottom, and 4 points in from the
            // right edge at mid-height. At each, the pixel's top byte must exceed 0xF0, and its
            // low byte must exceed the byte in bits 16–23 by more than 40.
            const uint32_t pixel = picture->pixelAt(int(at.x), int(at.y));
            EXPECT_GT(pixel >> 24, 0xF0u) << "x " << at.x << " of " << size.width << ": " << std::hex << pixel;
            EXPECT_GT(pixel & 0xFF, ((pixel >> 16) & 0xFF) + 40) << "x " << at.x << ": " << std::hex << pixel;
        }
    }
}

TEST(UIViewControllerTest, AScreensOwnWayBackLooksLikeTheBarsBackButtonAndSendsItsAction)
{
    ControllerStage stage;
    stage.root->setTitle("找朋友");
    auto pushed = UIViewController::create();
    int backs = 0;
    auto target = UIView::create();
    // The screen's own left item, from backItemWithTarget_action, takes the back button's place;
    // its block counts calls and ignores its argument.
    pushed->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::backItemWithTarget_action(
        target, UISelector::block("back", [&backs](const Ref<NSObject>&) { ++backs; })));
    stage.navigation->pushViewController_animated(pushed, false);
    const Ref<UINavigationBar> bar = stage.navigation->navigationBar();
    bar->layoutIfNeeded();
    // The bar's own back button is absent or not in the bar.
    EXPECT_EQ(bar->backButton() ? bar->backButton()->superview() : nullptr, nullptr);
    // The left view must be a UINavigationBackButton showing the title of the screen below, as the
    // bar's own back button would.
    auto left = std::dynamic_pointer_cast<UINavigationBackButton>(bar->leftView());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->titleForState(UIControlStateNormal), "找朋友");
    // Touch-up-inside runs the block once.
    left->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(backs, 1);
}

TEST(UIViewControllerTest, BarsHideAndTheContentFills)
{
    ControllerStage stage;
    Ref<UIView> content = stage.navigation->contentView();
    // The navigation view starts 20 points down and is 460 tall. The 44-point bar leaves the
    // content 460 - 44 = 416 points, and the root's view fills the content from its origin.
    EXPECT_EQ(stage.navigation->view()->frame(), CGRectMake(0, 20, 320, 460));
    EXPECT_EQ(content->frame(), CGRectMake(0, 44, 320, 416));
    EXPECT_EQ(stage.root->view()->frame(), CGRectMake(0, 0, 320, 416));
    // A flexible space, then a titled item, both without a target.
    stage.root->setToolbarItems({UIBarButtonItem::initWithBarButtonSystemItem_target_action(
                                     UIBarButtonSystemItemFlexibleSpace, nullptr, {}),
                                 UIBarButtonItem::initWithTitle_style_target_action(
                                     "Go", UIBarButtonItemStylePlain, nullptr, {})});
    stage.navigation->setToolbarHidden(false);
    Ref<UIToolbar> toolbar = stage.navigation->toolbar();
    ASSERT_EQ(toolbar->items().size(), 2u);
    // The toolbar fills the bottom of the navigation view (416 + 44 = 460), and the content
    // shrinks by the toolbar's height to 372.
    EXPECT_EQ(toolbar->frame(), CGRectMake(0, 416, 320, 44));
    // The flexible space pushes the item to the right edge, less the 12-point margin.
    const CGRect go = toolbar->items()[1]->barView()->frame();
    EXPECT_EQ(CGRectGetMaxX(go), 308);
    // The item's view is exactly as wide as the item's barWidth.
    EXPECT_EQ(go.size.width, toolbar->items()[1]->barWidth());
    EXPECT_EQ(content->frame(), CGRectMake(0, 44, 320, 372));
    // Hidden with animation but no clock advance, yet the frames change at once. The content moves
    // up to y 0 and regains the bar's 44 points: 372 + 44 = 416.
    stage.navigation->setNavigationBarHidden_animated(true, true);
    EXPECT_TRUE(stage.navigation->navigationBar()->isHidden());
    EXPECT_EQ(content->frame(), CGRectMake(0, 0, 320, 416));
    EXPECT_EQ(stage.root->view()->frame(), CGRectMake(0, 0, 320, 416));
}

TEST(UIViewControllerTest, EditButtonTogglesEditing)
{
    ControllerStage stage;
    Ref<UIBarButtonItem> edit = stage.root->editButtonItem();
    EXPECT_EQ(edit->title(), "编辑");
    // One tap turns editing on, switches the item's title and gives it the Done style.
    EXPECT_TRUE(edit->simulateTap());
    EXPECT_TRUE(stage.root->isEditing());
    EXPECT_EQ(edit->title(), "完成");
    EXPECT_EQ(edit->style(), UIBarButtonItemStyleDone);
}

TEST(UIViewControllerTest, MemoryWarningsUnloadViewsThatAreOffScreen)
{
    ControllerStage stage;
    auto b = Screen::named("B", stage.log);
    stage.navigation->pushViewController_animated(b, false);
    stage.log.take();
    // Only A, covered by B, unloads and logs it; B is on show and keeps its view.
    UIApplication::sharedApplication()->simulateMemoryWarning();
    EXPECT_EQ(stage.log.take(), Lines{"A unload"});
    EXPECT_FALSE(stage.root->isViewLoaded());
    EXPECT_TRUE(b->isViewLoaded());
    // Popping shows A again, so its view loads before any other callback.
    stage.navigation->popViewControllerAnimated(false);
    EXPECT_EQ(stage.log.take().front(), "A load");
}

TEST(UIViewControllerTest, RotationFollowsTheDeviceWhenTheTopControllerAgrees)
{
    // Accepts every orientation and records the one it rotated from.
    class Turning : public UIViewController {
    public:
        bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override { return true; }
        void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override { rotatedFrom = from; }
        UIInterfaceOrientation rotatedFrom = UIInterfaceOrientation(0);
    };
    ControllerStage stage;
    auto application = UIApplication::sharedApplication();
    // The device turns to landscape-left, but A, the top screen, declines the turn.
    UIDevice::currentDevice()->simulateOrientation(UIDeviceOrientationLandscapeLeft);
    UIViewController::attemptRotationToDeviceOrientation();
    EXPECT_EQ(application->statusBarOrientation(), UIInterfaceOrientationPortrait);  // A is portrait only
    auto turning = UIViewController::make<Turning>();
    stage.navigation->pushViewController_animated(turning, false);
    UIViewController::attemptRotationToDeviceOrientation();
    // With Turning on top, the same device orientation gives the landscape-right interface
    // orientation, the usual mirroring between the two enums. Turning is told it rotated from
    // portrait.
    EXPECT_EQ(application->statusBarOrientation(), UIInterfaceOrientationLandscapeRight);
    EXPECT_EQ(turning->rotatedFrom, UIInterfaceOrientationPortrait);
    EXPECT_EQ(turning->interfaceOrientation(), UIInterfaceOrientationLandscapeRight);
    // The device is shared, so it is turned back to portrait for later tests.
    UIDevice::currentDevice()->simulateOrientation(UIDeviceOrientationPortrait);
    UIViewController::attemptRotationToDeviceOrientation();
}

TEST(UIViewControllerTest, ContainersThatCallAppearanceThemselvesReachTheTopOfTheirStacks)
{
    // A screen that swaps navigation controllers by hand, calling their appearance methods itself.
    Log log;
    Stage stage;
    auto host = Screen::named("H", log);
    stage.window->setRootViewController(host);
    auto a = Screen::named("A", log);
    auto b = Screen::named("B", log);
    auto first = UINavigationController::initWithRootViewController(a);
    auto second = UINavigationController::initWithRootViewController(b);
    // The host adds first's view itself and calls first's appearance methods by hand; first passes
    // them on to its top screen, A.
    host->view()->addSubview(first->view());
    first->viewWillAppear(false);
    first->viewDidAppear(false);
    log.take();

    // The manual swap runs in this order: both will-callbacks, then the views are swapped, then
    // both did-callbacks. second's will-appear loads B.
    first->viewWillDisappear(false);
    second->viewWillAppear(false);
    host->view()->addSubview(second->view());
    first->view()->removeFromSuperview();
    first->viewDidDisappear(false);
    second->viewDidAppear(false);
    EXPECT_EQ(log.take(), (Lines{"A will disappear", "B load", "B will appear", "A did disappear", "B did appear"}));

    // The stack on show pushes with callbacks and presents into the window.
    auto c = Screen::named("C", log);
    second->pushViewController_animated(c, false);
    EXPECT_EQ(log.take(), (Lines{"C load", "B will disappear", "C will appear", "B did disappear", "C did appear"}));
    auto m = Screen::named("M", log);
    // C asks and second presents. M did appear comes before C did disappear, as in the
    // presentation test.
    c->presentModalViewController_animated(m, false);
    EXPECT_EQ(m->view()->window(), stage.window);
    EXPECT_EQ(log.take(), (Lines{"M load", "C will disappear", "M will appear", "M did appear", "C did disappear"}));
    // Hides the window before the test ends, as ControllerStage's destructor does, while the log
    // is still alive.
    stage.window->setHidden(true);
}
