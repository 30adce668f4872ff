#pragma once
// The screen tests' scene: a white 320 x 480 key window with a red 40-point box at (0, 100), the one
// thing on it that moves or changes colour.
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

struct WindowWithRedBox {
    Ref<UIWindow> window;
    Ref<UIView> box;

    // Made on a fresh application, shown as the key window.
    static WindowWithRedBox show()
    {
        UIApplication::resetForTesting();
        WindowWithRedBox scene;
        scene.window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
        scene.window->setBackgroundColor(UIColor::whiteColor());
        scene.box = UIView::initWithFrame(CGRectMake(0, 100, 40, 40));
        scene.box->setBackgroundColor(UIColor::redColor());
        scene.window->addSubview(scene.box);
        scene.window->makeKeyAndVisible();
        return scene;
    }
};
