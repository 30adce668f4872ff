/*
 * Gathers stateless helpers that the screens call directly: measuring wrapped text, building the
 * standard navigation, follow and load-more buttons, giving tables and cells their dark look,
 * finding the table row behind a touch or a view, and running hide-and-show transitions. Tool's
 * methods are all static and share no state. The free functions keep the only lasting value:
 * SetAdClosed writes the day the square's advertisement was closed into the user defaults under
 * kAdInSquareDateKey, and isAdClosed reads it back. getDeviceAndOSInfo builds the device string
 * from the configured or reported hardware model. getContacts turns the address book into one
 * Contact per accepted phone number.
 */
#include "api/Tool.h"
#include "platform/foundation/Configuration.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <map>

#include "api/Categories.h"
#include "api/FailureText.h"
#include "api/LoginState.h"
#include "api/ServiceReply.h"
#include "net/http/HTTPRequest.h"
#include "net/json/JSON.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/ABAddressBook.h"
#include "platform/uikit/CAAnimation.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITouch.h"

namespace {

// An opaque grey with the same value in each channel, level on the 0-255 scale: grey(77) gives
// 77/255, about 0.30, for red, green and blue.
Ref<UIColor> grey(int level)
{
    return UIColor::colorWithRed_green_blue_alpha(level / 255.0, level / 255.0, level / 255.0, 1);
}

// A plain view filled with the colour, used as a cell's normal and selected background.
Ref<UIView> viewWithColor(const Ref<UIColor>& color)
{
    auto view = UIView::create();
    view->setBackgroundColor(color);
    return view;
}

std::string dayText(const NSDate& date)
{
    // Only the calendar day, with literal hyphens, so two moments of the same day give equal
    // strings whatever their time.
    return NSDateFormatter::format(date, "yyyy'-'MM'-'dd");
}

// The hardware model: configuration first, as the machine's name says nothing about a phone.
std::string hardwareModel()
{
    // A non-empty configured model wins; an empty one falls through to the kernel's report.
    if (std::string configured = Configuration::deviceModel(); !configured.empty()) {
        return configured;
    }
    struct utsname name {};
    // uname answers 0 on success, and machine then holds the hardware identifier that
    // getDeviceAndOSInfo looks up.
    if (::uname(&name) == 0) {
        return name.machine;
    }
    // Empty when uname fails, which getDeviceAndOSInfo then reports as an unknown device.
    return {};
}

}  // namespace

// ---- Tool ---------------------------------------------------------------------------------------------

// The service's texts (comments, titles, captions) stand a few lines tall. One that would stand taller
// than this is measured to it, and the label that shows it lays out only that much: a megabyte without
// a break would otherwise cost thousands of lines on the main thread for a row nobody scrolls through.
constexpr CGFloat kTallestText = 4000;

CGFloat Tool::heightForText_width_font(const Value& text, CGFloat width, const Ref<UIFont>& font)
{
    // Nil and null values take no room.
    if (text.isNilOrNull()) {
        return 0;
    }
    // Values that are not strings, such as numbers, are measured by their description text.
    const std::string string = text.isString() ? text.string() : text.description();
    // The width wraps the text and kTallestText bounds the height, so with width 300 the answer is
    // the height of the text wrapped at 300 points.
    return UIStringDrawing::sizeWithFont_constrainedToSize(string, font, CGSize{width, kTallestText}).height;
}

Ref<UIView> Tool::getHeaderViewFromNib(int)
{
    // The nib is instantiated with no owner on each call, so every caller gets fresh views;
    // objects that are not views are skipped and the first view is returned.
    for (const Ref<NSObject>& object : UINibRegistry::instantiate("CommonViews", nullptr)) {
        if (auto view = std::dynamic_pointer_cast<UIView>(object)) {
            return view;
        }
    }
    // Nil when the nib holds no view.
    return nullptr;
}

Ref<NSIndexPath> Tool::getIndexPathWithTableView_andEvent(const Ref<UITableView>& tableView,
                                                          const Ref<UIEvent>& event)
{
    // With several touches, anyObject picks one of them; a nil event yields no touch.
    const Ref<UITouch> touch = event ? event->allTouches().anyObject() : nullptr;
    if (!tableView || !touch) {
        return nullptr;
    }
    // The touch is converted into the table's coordinates, so a button anywhere inside a cell maps
    // to that cell's row; nil when the point lies outside every row.
    return tableView->indexPathForRowAtPoint(touch->locationInView(tableView));
}

void Tool::setButtonStatus_withRelation(const Ref<UIButton>& button, int relation)
{
    if (!button) {
        return;
    }
    // Relation 4 hides the button and leaves its image as it was.
    if (relation == 4) {
        button->setHidden(true);
        return;
    }
    button->setHidden(false);
    // The -1 test comes first because -1 % 2 is -1 in C++, which is non-zero and would otherwise
    // pick "unfollowHe"; 3 gives "unfollowHe" and 2 gives "followHe".
    const char* image = relation == -1 ? "invite" : (relation % 2 != 0 ? "unfollowHe" : "followHe");
    button->setBackgroundImage_forState(UIImage::imageNamed(image), UIControlStateNormal);
}

// A 52 x 31 custom button on the back image, with "返回" drawn as a label subview in bold 13-point
// white on a clear background, starting 16 points in.
Ref<UIButton> Tool::backButton()
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, 52, 31));
    button->setBackgroundImage_forState(UIImage::imageNamed("back-button.png"), UIControlStateNormal);
    auto label = UILabel::initWithFrame(CGRectMake(16, 0, 42, 31));
    label->setText("返回");
    label->setFont(UIFont::boldSystemFontOfSize(13));
    label->setTextColor(UIColor::whiteColor());
    label->setBackgroundColor(UIColor::clearColor());
    button->addSubview(label);
    return button;
}

// The same 52 x 31 frame as backButton, but the text is the button's own title, so callers can
// change it later with setTitle_forState.
Ref<UIButton> Tool::sendButton(const std::string& title)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, 52, 31));
    button->setBackgroundImage_forState(UIImage::imageNamed("blue-button.png"), UIControlStateNormal);
    button->setTitle_forState(title, UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(13));
    return button;
}

Ref<UILabel> Tool::titleLableWithTitle(const std::string& title)
{
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, 200, 44));
    label->setFont(UIFont::boldSystemFontOfSize(18));
    label->setTextColor(UIColor::colorWithRed_green_blue_alpha(102 / 255.0, 102 / 255.0, 102 / 255.0, 1));
    label->setBackgroundColor(UIColor::clearColor());
    label->setTextAlignment(UITextAlignmentCenter);
    // Flexible margins and size let the 200 x 44 label follow the bar it is placed in, while the
    // centred text stays in the middle.
    label->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                               UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    label->setText(title);
    return label;
}

// These three pass the global accessors' answers through unchanged.
Value Tool::getSelfToken()
{
    return ::getSelfToken();
}

Value Tool::getSelfUsername()
{
    return ::getUserName();
}

std::string Tool::getUserMediaFolder()
{
    return ::getUserMediaFolder();
}

void Tool::performTransitionWithView1_view2_container(const Ref<UIView>& view1, const Ref<UIView>& view2,
                                                     const Ref<UIView>& container)
{
    // A move-in from the top lasting 0.75 s, with ease-in-ease-out timing.
    auto transition = CATransition::animation();
    transition->setDuration(0.75);
    transition->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    transition->setType(kCATransitionMoveIn);
    transition->setSubtype(kCATransitionFromTop);
    // The animation goes on the container's layer and the visibility changes follow in the same
    // pass, so the transition presents view 2 sliding in over view 1; without a container, the
    // views switch at once.
    if (container) {
        container->layer()->addAnimation_forKey(transition, "transition");
    }
    if (view1) {
        view1->setHidden(true);
    }
    if (view2) {
        view2->setHidden(false);
    }
}

void Tool::setSmallButtonStatus_withRelation(const Ref<UIButton>& button, int relation)
{
    if (!button) {
        return;
    }
    // Relation 4 hides the button, as in setButtonStatus_withRelation.
    if (relation == 4) {
        button->setHidden(true);
        return;
    }
    button->setHidden(false);
    // Odd relations count as following. Because -1 % 2 is -1, relation -1 also counts as following
    // here, while 0 and 2 do not.
    const bool following = relation % 2 != 0;
    button->setTitle_forState(following ? "取消关注" : "关注", UIControlStateNormal);
    button->setBackgroundImage_forState(UIImage::imageNamed(following ? "blue-button-small" : "follow-button-small"),
                                        UIControlStateNormal);
}

void Tool::customTableView(const Ref<UITableView>& tableView)
{
    if (!tableView) {
        return;
    }
    tableView->setBackgroundColor(UIColor::blackColor());
    // Grey 77 separators on black, with white scroll indicators so that they show against the dark
    // background.
    tableView->setSeparatorColor(grey(77));
    tableView->setIndicatorStyle(UIScrollViewIndicatorStyleWhite);
}

void Tool::customCell(const Ref<UITableViewCell>& cell)
{
    if (!cell) {
        return;
    }
    // Each call builds new background views: grey 45 normally and grey 61 when selected, with grey
    // 157 text.
    cell->setBackgroundView(viewWithColor(grey(45)));
    cell->textLabel()->setTextColor(grey(157));
    cell->setSelectedBackgroundView(viewWithColor(grey(61)));
}

NSInteger Tool::getCellIndexBy(const Ref<UIView>& view)
{
    // Walks up from the view itself through its superviews and answers the tag of the first table
    // cell met.
    for (Ref<UIView> v = view; v; v = v->superview()) {
        if (std::dynamic_pointer_cast<UITableViewCell>(v)) {
            return v->tag();
        }
    }
    // The answer is 0 both outside any cell and for a cell whose tag is 0.
    return 0;
}

void Tool::setNavibarBackground(const Ref<UINavigationController>& navigationController)
{
    if (navigationController) {
        navigationController->navigationBar()->setTintColor(
            UIColor::colorWithRed_green_blue_alpha(105 / 255.0, 108 / 255.0, 76 / 255.0, 1));
    }
}

Ref<UIButton> Tool::loadMoreButton(const std::string& title)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, 80, 31));
    // A missing image leaves the button without a background; when present, 10-point caps keep its
    // corners while the middle stretches to 80 x 31.
    if (auto image = UIImage::imageNamed("gray-button.png")) {
        button->setBackgroundImage_forState(image->stretchableImageWithLeftCapWidth_topCapHeight(10, 10),
                                            UIControlStateNormal);
    }
    button->setTitle_forState(title, UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(13));
    button->setTitleColor_forState(UIColor::whiteColor(), UIControlStateNormal);
    return button;
}

void Tool::performTransition_andSubType_isHidden_theViewIs_duration(const std::string& type,
                                                                   const std::string& subType, bool isHidden,
                                                                   const Ref<UIView>& view, int duration)
{
    // Nothing is animated when the view is nil or already in the wanted state, so repeated calls
    // do not restart the transition.
    if (!view || view->isHidden() == isHidden) {
        return;
    }
    auto transition = CATransition::animation();
    // The int is taken as whole seconds: 2 gives a two-second transition.
    transition->setDuration(duration);
    transition->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseOut));
    transition->setFillMode(kCAFillModeForwards);
    transition->setType(type);
    transition->setSubtype(subType);
    view->layer()->addAnimation_forKey(transition, "transition");
    // The state changes after the animation is added, so the transition of the given type covers
    // the change.
    view->setHidden(isHidden);
}

// ---- Free functions -----------------------------------------------------------------------------------

void SetAdClosed()
{
    // Stores the full current moment; isAdClosed compares only its calendar day.
    NSUserDefaults::standardUserDefaults()->setObject_forKey(Value(NSDate::date()), kAdInSquareDateKey);
}

bool isAdClosed()
{
    const Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(kAdInSquareDateKey);
    // No stored value, or a value that is not a date, means the advertisement was never closed.
    if (!stored.isDate()) {
        return false;
    }
    // Closed only on the stored moment's own day: an advertisement closed late one evening shows
    // again after midnight, when the two day strings differ.
    return dayText(stored.date()) == dayText(NSDate::date());
}

std::string getDeviceAndOSInfo()
{
    // Built once on first use. The keys are hardware identifiers, and the %@ in each format takes
    // the system version.
    static const std::map<std::string, std::string, std::less<>> formats = {
        {"i386", "ios_%@_apple_Simulator"},     {"iPhone1,1", "ios_%@_apple_iPhone"},
        {"iPhone1,2", "ios_%@_apple_iPhone3G"}, {"iPhone2,1", "ios_%@_apple_iPhone3GS"},
        {"iPhone3,1", "ios_%@_apple_iPhone4"},  {"iPhone4,1", "ios_%@_apple_iPhone4S"},
        {"iPad1,1", "ios_%@_apple_iPad"},       {"iPad2,1", "ios_%@_apple_iPad2"},
        {"iPod1,1", "ios_%@_apple_Touch1"},     {"iPod2,1", "ios_%@_apple_Touch2"},
        {"iPod3,1", "ios_%@_apple_Touch3"},     {"iPod4,1", "ios_%@_apple_Touch4"},
    };
    // Both values are logged before the lookup.
    const std::string model = hardwareModel();
    const std::string version = UIDevice::currentDevice()->systemVersion();
    NSLog("device %@", model);
    NSLog("system version %@", version);
    const auto found = formats.find(model);
    // A model absent from the table, an empty one included, gets the unknown format: "iPad2,1"
    // gives "ios_<version>_apple_iPad2", while any unlisted model gives
    // "ios_<version>_apple_unknown".
    return stringWithFormat(found != formats.end() ? found->second : std::string("ios_%@_apple_unknown"), version);
}

void AlertResponse(const Ref<HTTPRequest>& request)
{
    // The reply's own message; when it has none (a failed request, a reply that is no JSON or no
    // text), what went wrong in words, never an empty alert.
    auto alert = UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "网络失败", FailureText::forRequest(request), nullptr, "确定");
    // The alert has no delegate, so dismissing it only closes it.
    alert->show();
}

CGRect CGRectZoomBy(CGRect rect, CGFloat)
{
    // Fixed insets: a 100 x 80 rect at (0, 0) becomes 88 x 67 at (6, 5), so the right edge loses 6
    // points and the bottom edge 8.
    return CGRectMake(rect.origin.x + 6, rect.origin.y + 5, rect.size.width - 12, rect.size.height - 13);
}

void Control_removeAllTarget(const Ref<UIControl>& control, const std::string& action)
{
    if (!control) {
        return;
    }
    // Each target loses only the action of that name for touch-up-inside; other events and actions
    // stay.
    for (const Ref<NSObject>& target : control->allTargets()) {
        control->removeTarget_action_forControlEvents(target, action, UIControlEventTouchUpInside);
    }
}

std::vector<Ref<Contact>> Tool::getContacts()
{
    Ref<ABAddressBook> book = ABAddressBook::create();
    // Access is requested only while the user has not answered. No completion handler is passed,
    // and the people are read right after.
    if (ABAddressBook::authorizationStatus() == kABAuthorizationStatusNotDetermined) {
        book->requestAccessWithCompletion(nullptr);
    }
    std::vector<Ref<Contact>> contacts;
    // Each number of a person is checked on its own, so a person with two accepted numbers yields
    // two contacts under the same name.
    for (const ABPerson& person : book->copyArrayOfAllPeople()) {
        for (std::string phone : person.phoneNumbers) {
            // Hyphens and spaces go first so that the prefixes can be found: "+86 123-4567"
            // becomes "+861234567", and then "1234567" below.
            std::erase_if(phone, [](char c) { return c == '-' || c == ' '; });
            // A country prefix is looked for only where it can stand: "86" in the first two
            // characters, then "+86" in the first three.
            if (phone.compare(0, 2, "86") == 0) {
                phone.erase(0, 2);
            }
            if (phone.compare(0, 3, "+86") == 0) {
                phone.erase(0, 3);
            }
            // Only numbers that isPhoneNumber accepts after stripping become contacts.
            if (PhoneNumberTest::isPhoneNumber(phone)) {
                Ref<Contact> contact = Contact::create();
                contact->setName(person.compositeName);
                contact->setPhone(phone);
                contacts.push_back(contact);
            }
        }
    }
    // Empty when the book has no people or no accepted numbers.
    return contacts;
}
