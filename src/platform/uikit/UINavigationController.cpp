/*
 * Keeps its stack as its child view controllers and shows the top one's view in a content view
 * between a navigation bar and a toolbar. Every stack change, whether push, pop, pop-to or
 * setViewControllers, goes through replaceStack, which checks the new stack, sets parents,
 * rebuilds the bar's items and toolbar, and runs a transition that puts the new top's view in the
 * content view and slides it. Controllers that left are let go only when the transition ends. The
 * controller is the bar's delegate, so the bar's back button pops through it. Appearance calls are
 * passed on to the top controller.
 */
#include "platform/uikit/UINavigationController.h"

#include <algorithm>

#include "platform/foundation/NSException.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace {
// Height of both the navigation bar and the toolbar.
constexpr CGFloat kBarHeight = 44;
}

// The bars are made here, before any view loads, so pushes and navigationBar() work on an unloaded
// controller; the toolbar starts hidden.
void UINavigationController::initWithNibName_bundleBody(const std::string& nibName, const Ref<NSBundle>& bundle)
{
    UIViewController::initWithNibName_bundleBody(nibName, bundle);
    navigationBar_ = UINavigationBar::create();
    navigationBar_->setDelegate(std::static_pointer_cast<UINavigationBarDelegate>(self<UINavigationController>()));
    toolbar_ = UIToolbar::create();
    toolbar_->setHidden(true);
}

// The root is pushed without animation; a null root leaves the stack empty.
void UINavigationController::initWithRootViewControllerBody(const Ref<UIViewController>& root)
{
    initWithNibName_bundleBody(std::string(), nullptr);
    if (root) {
        pushViewController_animated(root, false);
    }
}

// The content view is added before the bars so the bars are drawn over it.
void UINavigationController::loadView()
{
    auto view = UIView::initWithFrame(UIScreen::mainScreen()->applicationFrame());
    const CGRect b = view->bounds();
    contentView_ = UIView::initWithFrame(b);
    contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->addSubview(contentView_);
    view->addSubview(navigationBar_);
    view->addSubview(toolbar_);
    setView(view);
    layoutBars();
}

Ref<UIView> UINavigationController::contentView()
{
    // Loads the view if needed, since loadView is what makes contentView_.
    view();
    return contentView_;
}

void UINavigationController::layoutBars()
{
    // Does nothing before the view loads; loadView calls it once the views exist.
    if (!isViewLoaded() || !contentView_) {
        return;
    }
    const CGRect b = view()->bounds();
    navigationBar_->setHidden(navigationBarHidden_);
    navigationBar_->setFrame(CGRectMake(0, 0, b.size.width, kBarHeight));
    toolbar_->setHidden(toolbarHidden_);
    toolbar_->setFrame(CGRectMake(0, b.size.height - kBarHeight, b.size.width, kBarHeight));
    // On a 320 x 460 view with both bars shown, the bar takes y 0 to 44, the toolbar 416 to 460,
    // and content y 44 with height 372; with both hidden, content takes all 460. The height never
    // goes below 0.
    const CGFloat top = navigationBarHidden_ ? 0 : kBarHeight;
    const CGFloat bottom = toolbarHidden_ ? 0 : kBarHeight;
    contentView_->setFrame(CGRectMake(0, top, b.size.width, std::max<CGFloat>(0, b.size.height - top - bottom)));
}

// Fills the content view and follows its size; the view is added only once, so a later call just
// resets its frame.
void UINavigationController::showInContent(const Ref<UIViewController>& controller)
{
    if (!controller || !contentView_) {
        return;
    }
    Ref<UIView> view = controller->view();
    view->setFrame(contentView_->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (view->superview() != contentView_) {
        contentView_->addSubview(view);
    }
}

void UINavigationController::prepareAppearanceChildren(bool appearing)
{
    // Before an appearance the view is loaded and the top controller's view put in place, so it is
    // in the hierarchy when it is told.
    if (appearing) {
        view();
        showInContent(topViewController());
    }
}

bool UINavigationController::onScreen()
{
    // Does not load the view: an unloaded controller counts as off screen.
    if (!isViewLoaded()) {
        return false;
    }
    Ref<UIWindow> window = view()->window();
    return window && !window->isHidden();
}

void UINavigationController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // The top view is placed before the top controller is told it will appear.
    if (Ref<UIViewController> top = topViewController()) {
        showInContent(top);
        top->beginAppearanceTransition(true, animated);
    }
}

void UINavigationController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (Ref<UIViewController> top = topViewController(); top && top->isVisible()) {
        top->endAppearanceTransition();
    }
}

void UINavigationController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    if (Ref<UIViewController> top = topViewController()) {
        top->beginAppearanceTransition(false, animated);
    }
}

void UINavigationController::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    if (Ref<UIViewController> top = topViewController(); top && !top->isVisible()) {
        top->endAppearanceTransition();
    }
}

// Only a top controller whose view is in the content view takes part; a view not loaded or not yet
// placed gives an empty list.
std::vector<Ref<UIViewController>> UINavigationController::childrenForAppearance() const
{
    Ref<UIViewController> top = topViewController();
    if (top && top->isViewLoaded() && contentView_ && top->view()->superview() == contentView_) {
        return {top};
    }
    return {};
}

Ref<UIViewController> UINavigationController::topViewController() const
{
    const auto& stack = childViewControllers();
    return stack.empty() ? nullptr : stack.back();
}

Ref<UIViewController> UINavigationController::visibleViewController() const
{
    // A presented controller shows over the stack, so it comes before the top one.
    if (Ref<UIViewController> presented = modalViewController()) {
        return presented;
    }
    return topViewController();
}

void UINavigationController::updateBarItems(bool animated)
{
    // The bar's items are rebuilt from the whole stack each time; the bar decides the move's
    // direction from whether the new top was there before.
    std::vector<Ref<UINavigationItem>> items;
    for (const Ref<UIViewController>& controller : childViewControllers()) {
        items.push_back(controller->navigationItem());
    }
    // The bar's title and buttons move with the screens' slide when the change is animated.
    navigationBar_->setItems_animated(std::move(items), animated);
    Ref<UIViewController> top = topViewController();
    toolbar_->setItems(top ? top->toolbarItems() : std::vector<Ref<UIBarButtonItem>>{});
}

void UINavigationController::childBarItemsDidChange(UIViewController* child)
{
    // Only the top controller's toolbar items show; changes from others are ignored.
    if (topViewController().get() == child) {
        toolbar_->setItems(child->toolbarItems());
    }
}

void UINavigationController::replaceStack(std::vector<Ref<UIViewController>> controllers, bool animated)
{
    Ref<UINavigationController> me = self<UINavigationController>();
    // An earlier transition is ended first so its completion runs against the stack it was made
    // for.
    finishTransition();
    // Every check runs before the stack changes: null entries, a controller listed twice, and a
    // presented controller with no parent raise.
    for (size_t i = 0; i < controllers.size(); ++i) {
        if (!controllers[i]) {
            NSException::raise(NSInvalidArgumentException, "Application tried to push a nil view controller");
        }
        for (size_t j = 0; j < i; ++j) {
            if (controllers[i] == controllers[j]) {
                NSException::raise(NSInvalidArgumentException,
                                   "Pushing the same view controller instance more than once is not supported");
            }
        }
        Ref<UIViewController> parent = controllers[i]->parentViewController();
        if (controllers[i]->presentingViewController() && !parent) {
            NSException::raise(NSInvalidArgumentException, "Pushing a presented view controller is not supported");
        }
    }
    // Copied before the children are replaced, to find who joined and who left.
    const std::vector<Ref<UIViewController>> old = childViewControllers();
    Ref<UIViewController> oldTop = topViewController();
    Ref<UIViewController> newTop = controllers.empty() ? nullptr : controllers.back();
    std::vector<Ref<UIViewController>> removed;
    for (const Ref<UIViewController>& controller : old) {
        if (std::find(controllers.begin(), controllers.end(), controller) == controllers.end()) {
            removed.push_back(controller);
        }
    }
    // Every controller, new or kept, is parented here; did-move is called below only for
    // newcomers.
    for (const Ref<UIViewController>& controller : controllers) {
        controller->setParentViewControllerDirect(me);
    }
    setChildViewControllersDirect(controllers);
    // Each screen hears when it joins the stack and when it has left it (a screen that runs work for
    // the person drops it then), as the phone's containers tell their children.
    for (const Ref<UIViewController>& controller : controllers) {
        if (std::find(old.begin(), old.end(), controller) == old.end()) {
            controller->didMoveToParentViewController(me);
        }
    }
    updateBarItems(animated);

    // Runs at the transition's end, so a leaving controller keeps its parent while its view slides
    // out. One pushed back in, or parented elsewhere, in the meantime is skipped.
    auto release = [me, removed] {
        for (const Ref<UIViewController>& controller : removed) {
            if (controller->parentViewController() == me &&
                std::find(me->childViewControllers().begin(), me->childViewControllers().end(), controller) ==
                    me->childViewControllers().end()) {
                controller->setParentViewControllerDirect(nullptr);
                controller->didMoveToParentViewController(nullptr);
            }
        }
    };
    // The same top, for instance when only screens under it change, needs no transition: the
    // removed ones are let go at once.
    if (oldTop == newTop) {
        release();
        return;
    }
    const bool onShow = onScreen();
    if (onShow && newTop) {
        if (auto delegate = delegate_.lock()) {
            delegate->navigationController_willShowViewController_animated(me, newTop, animated);
        }
    }
    runTransition(
        oldTop, newTop, animated && onShow, UINavigationTransitionDuration, TransitionOrder::Navigation, onShow,
        [me, oldTop, newTop, onShow, animated, pushing = oldTop && newTop &&
                                                          std::find(old.begin(), old.end(), newTop) == old.end()] {
            // The new top's view is placed when on screen or already loaded, so an off-screen
            // stack change does not load views.
            if (me->isViewLoaded() && (onShow || newTop->isViewLoaded())) {
                me->showInContent(newTop);
            }
            // On a 320-wide content view a push slides the new view from x + 320 to its place and
            // the old from its place to x - 320; a pop uses -320, so both move right.
            if (animated && onShow && oldTop && newTop && oldTop->isViewLoaded() &&
                newTop->view()->superview() == me->contentView_) {
                // A push slides the new screen in from the right and the old one out to the left; a pop
                // the other way round.
                const CGFloat width = me->contentView_->bounds().size.width;
                const CGFloat shift = pushing ? width : -width;
                const CGPoint in = newTop->view()->layer()->position();
                const CGPoint out = oldTop->view()->layer()->position();
                addTransitionSlide(newTop->view(), CGPointMake(in.x + shift, in.y), in, UINavigationTransitionDuration);
                addTransitionSlide(oldTop->view(), out, CGPointMake(out.x - shift, out.y),
                                   UINavigationTransitionDuration);
            }
        },
        [me, oldTop, newTop, release] {
            // After the slides end, the old top's view is taken out unless it is the top again,
            // then the removed controllers are let go.
            if (oldTop && oldTop->isViewLoaded()) removeTransitionSlide(oldTop->view());
            if (newTop && newTop->isViewLoaded()) removeTransitionSlide(newTop->view());
            if (oldTop && oldTop != me->topViewController() && oldTop->isViewLoaded() &&
                oldTop->view()->superview() == me->contentView_) {
                oldTop->view()->removeFromSuperview();
            }
            release();
        },
        [me, newTop, animated, onShow] {
            // Did-show is sent only when will-show was, on screen and with a new top.
            if (!onShow || !newTop) {
                return;
            }
            if (auto delegate = me->delegate_.lock()) {
                delegate->navigationController_didShowViewController_animated(me, newTop, animated);
            }
        });
}

void UINavigationController::pushViewController_animated(const Ref<UIViewController>& controller, bool animated)
{
    // A null controller, a navigation controller, or a child of another controller that is not
    // presented raises before the stack changes.
    if (!controller) {
        NSException::raise(NSInvalidArgumentException, "Application tried to push a nil view controller on target " +
                                                            description() + ".");
    }
    if (std::dynamic_pointer_cast<UINavigationController>(controller)) {
        NSException::raise(NSInvalidArgumentException, "Pushing a navigation controller is not supported");
    }
    Ref<UIViewController> parent = controller->parentViewController();
    if (parent && parent.get() != this && !controller->presentingViewController()) {
        NSException::raise(NSInvalidArgumentException,
                           "Pushing a view controller that is the child of another controller is not supported");
    }
    std::vector<Ref<UIViewController>> stack = childViewControllers();
    stack.push_back(controller);
    replaceStack(std::move(stack), animated);
}

Ref<UIViewController> UINavigationController::popViewControllerAnimated(bool animated)
{
    std::vector<Ref<UIViewController>> stack = childViewControllers();
    // The root is never popped: with one controller or none this returns null.
    if (stack.size() <= 1) {
        return nullptr;
    }
    Ref<UIViewController> popped = stack.back();
    stack.pop_back();
    replaceStack(std::move(stack), animated);
    return popped;
}

std::vector<Ref<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated)
{
    // An empty stack pops nothing and returns an empty list.
    if (childViewControllers().empty()) {
        return {};
    }
    return popToViewController_animated(childViewControllers().front(), animated);
}

std::vector<Ref<UIViewController>> UINavigationController::popToViewController_animated(
    const Ref<UIViewController>& controller, bool animated)
{
    std::vector<Ref<UIViewController>> stack = childViewControllers();
    auto it = std::find(stack.begin(), stack.end(), controller);
    // A controller not in the stack raises; popping to the top returns an empty list without any
    // transition.
    if (it == stack.end()) {
        NSException::raise(NSInvalidArgumentException, "Tried to pop to a view controller that doesn't exist.");
    }
    // Returned bottom to top, as they stood in the stack.
    std::vector<Ref<UIViewController>> popped(it + 1, stack.end());
    if (popped.empty()) {
        return popped;
    }
    stack.erase(it + 1, stack.end());
    replaceStack(std::move(stack), animated);
    return popped;
}

void UINavigationController::setViewControllers_animated(std::vector<Ref<UIViewController>> controllers,
                                                         bool animated)
{
    replaceStack(std::move(controllers), animated);
}

Ref<UINavigationBar> UINavigationController::navigationBar() { return navigationBar_; }

Ref<UIToolbar> UINavigationController::toolbar() { return toolbar_; }

void UINavigationController::setNavigationBarHidden_animated(bool hidden, bool animated)
{
    // The flag, the bar and the layout change at once.
    navigationBarHidden_ = hidden;
    navigationBar_->setHidden(hidden);
    layoutBars();
}

void UINavigationController::setToolbarHidden_animated(bool hidden, bool animated)
{
    toolbarHidden_ = hidden;
    toolbar_->setHidden(hidden);
    layoutBars();
}

bool UINavigationController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    Ref<UIViewController> top = topViewController();
    // The top controller decides; with an empty stack the base rule does.
    return top ? top->shouldAutorotateToInterfaceOrientation(orientation)
               : UIViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

bool UINavigationController::navigationBar_shouldPopItem(const Ref<UINavigationBar>& bar,
                                                         const Ref<UINavigationItem>& item)
{
    Ref<UIViewController> top = topViewController();
    // The bar's own pop of the top item becomes an animated pop of the top controller, and the
    // bar's pop is refused; the bar's items then follow through updateBarItems. With only the
    // root, or another item, the bar pops by itself.
    if (top && childViewControllers().size() > 1 && top->navigationItem() == item) {
        popViewControllerAnimated(true);
        return false;  // the bar's items follow the stack
    }
    return true;
}
