/*
 * Shows a fixed-size web view titled 关于 that loads url_ when one is set, with a back button that
 * dismisses the screen as a modal; editionPageAddress builds the service's oem.html page address
 * for this edition.
 */
#include "social/AboutViewController.h"

#include "api/PZRequest.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationItem.h"
#include "social/ScreenEdition.h"

std::string AboutViewController::editionPageAddress()
{
    return PZRequest::apiBaseURL() + stringWithFormat("oem.html?vend=%@", ScreenEdition::word());
}

void AboutViewController::viewDidLoad()
{
    PZViewController::viewDidLoad();
    setTitle("关于");
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::backItemWithTarget_action(self<NSObject>(), UISelector::make("back", &AboutViewController::back)));
    auto web = UIWebView::initWithFrame(CGRectMake(0, 0, 320, 416));
    web->setScalesPageToFit(true);
    // With no url_ the web view is added but stays blank.
    if (url_) {
        web->loadRequest(NSURLRequest::requestWithURL(url_));
    }
    view()->addSubview(web);
    webView_ = web;
}

void AboutViewController::back() { dismissModalViewControllerAnimated(true); }
