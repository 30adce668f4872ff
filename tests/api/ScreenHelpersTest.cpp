/*
 * Tests the screen helpers in Tool, SetImageView, CustomImage and AlertResponse against the
 * UIKit-style platform layer. The helpers covered are finding a tapped row from a button inside a
 * cell, the dark styling of tables, cells and bars, wrapping a root controller in a navigation
 * controller loaded from a registered nib, loading the shared header view, alerting a failed
 * server reply, and setting a button's background from an image URL through the web image cache.
 * Each test builds its views in memory, drives them with simulated taps, synchronous requests or
 * main-loop pumping, and then checks the resulting state.
 */
#include "ApiTestSupport.h"
#include "api/Categories.h"
#include "api/Tool.h"
#include "net/http/HTTPRequest.h"
#include "net/webimage/WebImageManager.h"
#include "platform/foundation/Charset.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINib.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"
#include "service/HttpServer.h"

namespace apitest {
namespace {

class ScreenHelpersTest : public ApiTest {
protected:
    void TearDown() override
    {
        // Alert records are reset before the base teardown, because the reply test counts every
        // alert shown and expects exactly its own three.
        UIAlertView::resetRecords();
        ApiTest::TearDown();
    }
};

bool sameColor(const Ref<UIColor>& color, int red, int green, int blue)
{
    // Every channel must round to the given 0–255 value and alpha must be exactly 1. For example,
    // a component of 0.302 gives lround(77.01) = 77. A null color or a failed conversion returns
    // false before any component is compared.
    CGFloat r = -1, g = -1, b = -1, a = -1;
    return color && color->getRed_green_blue_alpha(&r, &g, &b, &a) && std::lround(r * 255) == red &&
           std::lround(g * 255) == green && std::lround(b * 255) == blue && a == 1;
}

// A list of people with a follow button in every row, as the feed's and the friend lists' cells have.
class PeopleList : public NSObject, public UITableViewDataSource {
public:
    // A new cell is built for every row, with no reuse. Its tag is the row, so the tag read back
    // through the button can be checked against the row found from the touch.
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(const Ref<UITableView>& tableView,
                                                         const Ref<NSIndexPath>& indexPath) override
    {
        auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "person");
        cell->setTag(indexPath->row());
        // The button spans x 250–310 and y 7–37 inside the cell, so the test's tap at x 270 lands
        // on it.
        auto follow = UIButton::initWithFrame(CGRectMake(250, 7, 60, 30));
        // The action takes both sender and event, because follow finds the row in two independent
        // ways.
        follow->addTarget_action_forControlEvents(self(), UIControlAction::make("follow:event:", &PeopleList::follow),
                                                  UIControlEventTouchUpInside);
        cell->contentView()->addSubview(follow);
        return cell;
    }
    // Five rows. The test's tap at y 108 falls in row 2 when rows are 44 points high (88–132).
    NSInteger tableView_numberOfRowsInSection(const Ref<UITableView>&, NSInteger) override { return 5; }

    void follow(const Ref<UIButton>& sender, const Ref<UIEvent>& event)
    {
        // This path uses the touch location carried by the event. lock() gives null once the table
        // is gone.
        tappedRow = Tool::getIndexPathWithTableView_andEvent(table.lock(), event);
        // This path walks up from the sender to its enclosing cell and reads that cell's tag.
        cellTag = Tool::getCellIndexBy(sender);
    }

    Weak<UITableView> table;
    Ref<NSIndexPath> tappedRow;
    // Stays -1 until a tap arrives. Tool answers 0 when it finds no cell, so -1 shows that follow
    // never ran.
    NSInteger cellTag = -1;
};

TEST_F(ScreenHelpersTest, AButtonInACellFindsItsRow)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    auto table = UITableView::initWithFrame(CGRectMake(0, 0, 320, 480));
    auto people = std::make_shared<PeopleList>();
    people->table = table;
    table->setDataSource(people);
    window->addSubview(table);
    window->makeKeyAndVisible();
    // Cells exist only after a reload, and a tap before it would hit nothing.
    table->reloadData();

    // y = 2 * 44 + 20 = 108 lies 20 points into row 2, inside the button's 7–37 band. x 270 lies
    // inside 250–310.
    window->simulateTap(CGPointMake(270, 2 * 44 + 20));
    ASSERT_TRUE(people->tappedRow);
    EXPECT_EQ(people->tappedRow->section(), 0);
    EXPECT_EQ(people->tappedRow->row(), 2);
    EXPECT_EQ(people->cellTag, 2);

    // Without an event there is no touch location, so no index path is returned.
    EXPECT_FALSE(Tool::getIndexPathWithTableView_andEvent(table, nullptr));
    EXPECT_EQ(Tool::getCellIndexBy(UIView::create()), 0);  // outside any cell
    EXPECT_EQ(Tool::getCellIndexBy(nullptr), 0);
}

TEST_F(ScreenHelpersTest, TheDarkLookOfTablesCellsAndBars)
{
    auto table = UITableView::initWithFrame(CGRectMake(0, 0, 320, 400));
    Tool::customTableView(table);
    EXPECT_TRUE(UIColorEqual(table->backgroundColor(), UIColor::blackColor()));
    // The separator is mid grey 77/77/77, lighter than the black table background.
    EXPECT_TRUE(sameColor(table->separatorColor(), 77, 77, 77));
    EXPECT_EQ(table->indicatorStyle(), UIScrollViewIndicatorStyleWhite);

    auto cell = UITableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, "c");
    Tool::customCell(cell);
    // Three greys are used: the cell background at 45, the selected background at 61 and the text
    // at 157.
    EXPECT_TRUE(sameColor(cell->backgroundView()->backgroundColor(), 45, 45, 45));
    EXPECT_TRUE(sameColor(cell->textLabel()->textColor(), 157, 157, 157));
    EXPECT_TRUE(sameColor(cell->selectedBackgroundView()->backgroundColor(), 61, 61, 61));

    auto navigation = UINavigationController::initWithRootViewController(UIViewController::create());
    Tool::setNavibarBackground(navigation);
    EXPECT_TRUE(sameColor(navigation->navigationBar()->tintColor(), 105, 108, 76));

    auto field = SetImageView::customInputField();
    // The field sits at x 50, leaving room on its left, 240 points wide.
    EXPECT_EQ(field->frame(), CGRectMake(50, 10, 240, 30));
    EXPECT_EQ(field->clearButtonMode(), UITextFieldViewModeWhileEditing);
}

// An empty subclass, so a controller built from the nib can be told from a plain one by
// dynamic_pointer_cast.
class CustomBar : public UINavigationController {};

TEST_F(ScreenHelpersTest, ModalFlowsAreWrappedInTheSharedNavigationController)
{
    auto root = UIViewController::create();
    auto plain = CustomImage::MyNaviWithRoot(root);  // nobody registered the file: a plain one
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->viewControllers(), (std::vector<Ref<UIViewController>>{root}));
    // The fallback controller gets the same 320×460 frame as the nib path checks below.
    EXPECT_EQ(plain->view()->frame(), CGRectMake(0, 0, 320, 460));

    UINibRegistry::registerNib("MyNav", [](UINibBuilder& nib) {
        auto navigation = nib.add(UINavigationController::make<CustomBar>());
        // The nib's own root is replaced, so the test checks that only the given controller
        // remains.
        navigation->setViewControllers({UIViewController::create()});  // the file's placeholder root
        return std::vector<Ref<NSObject>>{navigation};
    });
    auto other = UIViewController::create();
    auto custom = CustomImage::MyNaviWithRoot(other);
    EXPECT_TRUE(std::dynamic_pointer_cast<CustomBar>(custom));
    EXPECT_EQ(custom->viewControllers(), (std::vector<Ref<UIViewController>>{other}));
    EXPECT_EQ(custom->view()->frame(), CGRectMake(0, 0, 320, 460));
    // Unregistered so later tests again see no "MyNav" nib.
    UINibRegistry::unregisterNib("MyNav");
}

TEST_F(ScreenHelpersTest, TheFeedHeaderIsTheFirstSharedView)
{
    UINibRegistry::registerObject("CommonViews", 0, [](UINibBuilder& nib) {
        auto header = nib.view<UIView>(CGRectMake(0, 0, 320, 120));
        header->setTag(4242);
        return header;
    });
    // Object 3 is a different view with tag 0, so a helper that honoured the index would fail the
    // loop below.
    UINibRegistry::registerObject("CommonViews", 3, [](UINibBuilder& nib) { return nib.view<UIView>(CGRectZero); });
    // Indices 0, 3 and 7, including the unregistered 7, all yield the tag-4242 view, so
    // getHeaderViewFromNib always loads object 0.
    for (int index : {0, 3, 7}) {  // whatever is asked for
        auto header = Tool::getHeaderViewFromNib(index);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->tag(), 4242);
    }
    // Compares references, so each call must build its own view instead of returning a cached one.
    EXPECT_NE(Tool::getHeaderViewFromNib(0), Tool::getHeaderViewFromNib(0));  // a new one each time
    UINibRegistry::unregisterNib("CommonViews");
}

TEST_F(ScreenHelpersTest, AFailedReplyIsShownUnderNetworkFailure)
{
    // A local HTTP server that stays up for 20 seconds and answers the three routes below.
    standin::HttpServer server({.lifetime = std::chrono::seconds(20)});
    server.route("/m/reply.json", [](const standin::Request&) {
        // A JSON error reply that carries its own message, which becomes the alert's text.
        return standin::Response::json(R"({"status":403,"msg":"没有权限"})");
    });
    // A body that is not JSON at all.
    server.route("/m/broken.json", [](const standin::Request&) { return standin::Response::text("<html>"); });
    // Bytes that are no UTF-8 where the message should be.
    server.route("/m/bytes.json", [](const standin::Request&) {
        return standin::Response::json("{\"status\":500,\"msg\":\"\xff\xfe\xc0\"}");
    });

    // A reply without a message of its own is never an empty alert: it says the reply cannot be read.
    const std::string unreadable = "服务器的回复无法识别，请稍后再试。";
    // Each path is paired with the message the alert must carry. Only the first reply supplies one
    // of its own.
    for (const auto& [path, message] : {std::pair<const char*, std::string>{"/m/reply.json", "没有权限"},
                                        std::pair<const char*, std::string>{"/m/broken.json", unreadable},
                                        std::pair<const char*, std::string>{"/m/bytes.json", unreadable}}) {
        auto request = HTTPRequest::requestWithURL(NSURL::URLWithString("http://" + server.hostPort() + path));
        request->setDefaultResponseEncoding(NSUTF8StringEncoding);  // the reply names no charset
        // The request finishes before AlertResponse reads it, so no run loop is needed.
        request->startSynchronous();
        AlertResponse(request);
        auto alert = UIAlertView::currentAlert();
        ASSERT_TRUE(alert) << path;
        EXPECT_TRUE(alert->isVisible());
        // The title and the single button are the same for every kind of failure.
        EXPECT_EQ(alert->title(), "网络失败");
        EXPECT_EQ(alert->message(), message) << path;
        EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"确定"}));
        // The alert is dismissed before the next request, so currentAlert in the next round is
        // that round's new alert.
        alert->simulateClickButtonAtIndex(0);
    }
    // Dismissed alerts stay in the records: one per path.
    EXPECT_EQ(UIAlertView::shownAlerts().size(), 3u);
}

std::string nameOf(const Ref<UIImage>& image)
{
    // A missing image maps to "(none)", so tables can compare image names as text.
    return image ? image->name() : std::string("(none)");
}

TEST_F(ScreenHelpersTest, ButtonsShowAPlaceholderThenTheImageOfTheirUrl)
{
    // Registers the two placeholder images by name, so placeholders resolve to "<name>.png".
    addImages({"missing-video-thumb", "missing-avatar"});
    auto cache = WebImageManager::sharedManager()->imageCache();
    const std::string url = "http://127.0.0.1:9/a.png";
    auto remote = UIImage::imageWithData(NSData::dataWithString(pngOfSize(3, 3)));
    ASSERT_TRUE(remote);
    // The remote image is put in the memory cache under its URL, so nothing is fetched for that
    // address.
    cache->storeImage_forKey_toDisk(remote, url, false);  // in memory: shown within the call

    const struct {
        NSInteger tag;
        const char* placeholder;
    } cases[] = {{kCoverButtonTag, "missing-video-thumb.png"}, {kAvatarButtonTag, "missing-avatar.png"}, {0, "(none)"}};
    for (const auto& c : cases) {
        auto button = UIButton::initWithFrame(CGRectMake(0, 0, 50, 50));
        button->setTag(c.tag);
        SetImageView::setImageWithUrl(button, Value());  // nothing to load: the placeholder stays
        EXPECT_EQ(nameOf(button->backgroundImageForState(UIControlStateNormal)), c.placeholder) << c.tag;
        EXPECT_TRUE(button->isUserInteractionEnabled());

        // clickable=false turns off user interaction and highlight dimming, as the three checks
        // below show.
        SetImageView::setImageWithUrl_clickable(button, Value(url), false);
        // The exact cached object is set, compared by reference.
        EXPECT_EQ(button->backgroundImageForState(UIControlStateNormal), remote) << c.tag;
        EXPECT_FALSE(button->isUserInteractionEnabled());
        EXPECT_FALSE(button->adjustsImageWhenHighlighted());
    }
}

TEST_F(ScreenHelpersTest, AReusedButtonNeverShowsItsEarlierImage)
{
    standin::HttpServer server({.lifetime = std::chrono::seconds(20)});
    server.route("/old.png", [](const standin::Request&) {
        return standin::Response::text(pngOfSize(2, 2)).with("Content-Type", "image/png");
    });
    // old.png is held back for 300 ms, so its download is still pending when the button is reused.
    server.addFault("/old.png", standin::Fault::hang(std::chrono::milliseconds(300)));
    auto manager = WebImageManager::sharedManager();
    // fresh.png has no route, so it can only come from the memory cache.
    const std::string fresh = "http://" + server.hostPort() + "/fresh.png";
    auto freshImage = UIImage::imageWithData(NSData::dataWithString(pngOfSize(4, 4)));
    manager->imageCache()->storeImage_forKey_toDisk(freshImage, fresh, false);

    auto button = UIButton::initWithFrame(CGRectMake(0, 0, 50, 50));
    SetImageView::setImageWithUrl(button, Value("http://" + server.hostPort() + "/old.png"));
    // Waits until the shared manager has a downloader, meaning the old request is in flight.
    ASSERT_TRUE(pumpMainUntil([&] { return !manager->downloaders().empty(); }));  // the old image is on its way
    SetImageView::setImageWithUrl(button, Value(fresh));  // the cell shows another record now
    EXPECT_EQ(button->backgroundImageForState(UIControlStateNormal), freshImage);

    // Whatever becomes of the old download, the button keeps the fresh image.
    ASSERT_TRUE(pumpMainUntil([&] { return manager->downloaders().empty(); }));
    // Checked again after every downloader has finished, so a late old image would have shown up
    // here.
    EXPECT_EQ(button->backgroundImageForState(UIControlStateNormal), freshImage);
}

}  // namespace
}  // namespace apitest
