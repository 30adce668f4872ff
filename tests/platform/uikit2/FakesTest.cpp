/*
 * Drives the test doubles of the web view, image picker, mail and message composers and pasteboard
 * through their simulate calls, simulated taps and typed keys, on a Stage whose window and clock
 * the tests control. Small delegate classes turn each callback into an entry in a list, and each
 * test compares that list with the expected sequence. The outbox helpers read back the files a
 * composer writes and parse them as MIME text. The picker stage installs callbacks that supply
 * camera frames, movie posters and recordings. Availability flags, pasteboards and the outbox are
 * process-wide, so the fixtures reset them on entry and restore them on exit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Stage.h"
#include "platform/cfnetwork/NSURLConnection.h"
#include "fixtures/TemporaryFolder.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/NSException.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/MessageUI.h"
#include "platform/uikit/UIGeometryValue.h"
#include "platform/uikit/UIImagePickerController.h"
#include "platform/uikit/UIPasteboard.h"
#include "platform/uikit/UIWebView.h"

namespace {

// Builds a request from a URL string; every load and navigation below goes through it.
Ref<NSURLRequest> requestFor(const std::string& url) { return NSURLRequest::requestWithURL(NSURL::URLWithString(url)); }

// Web view delegate that logs each callback as a string in events and turns down the URL held in
// refuse.
class Browser : public NSObject, public UIWebViewDelegate {
public:
    std::vector<std::string> events;
    std::string refuse;
    bool webView_shouldStartLoadWithRequest_navigationType(const Ref<UIWebView>&, const Ref<NSURLRequest>& request,
                                                           UIWebViewNavigationType type) override
    {
        // The navigation type is logged as its integer, so the expectations read 5 for
        // loadRequest, 0 for a clicked link and 2 for goBack, UIKit's Other, LinkClicked and
        // BackForward values.
        events.push_back("should " + request->URL()->absoluteString() + " " + std::to_string(int(type)));
        // Returning false stops the load before webViewDidStartLoad, so a refused URL leaves no
        // "start" entry.
        return request->URL()->absoluteString() != refuse;
    }
    void webViewDidStartLoad(const Ref<UIWebView>&) override { events.push_back("start"); }
    void webViewDidFinishLoad(const Ref<UIWebView>& web) override
    {
        // This evaluation is what fills the web view's evaluatedScripts list; the answer comes
        // from the result set with setScriptResult.
        events.push_back("finish " + web->stringByEvaluatingJavaScriptFromString("document.title"));
    }
    void webView_didFailLoadWithError(const Ref<UIWebView>&, const Ref<NSError>& error) override
    {
        events.push_back("fail " + std::to_string(error->code()));
    }
};

// Keeps the latest info dictionary and dismisses at once. It has no cancel handler of its own, and
// the cancel check in the picker test relies on that.
class Picker : public NSObject, public UIImagePickerControllerDelegate {
public:
    Value info;
    void imagePickerController_didFinishPickingMediaWithInfo(const Ref<UIImagePickerController>& picker,
                                                             const Value& i) override
    {
        info = i;
        picker->dismissModalViewControllerAnimated(false);
    }
};

// One view controller acts as delegate for both composers, so results holds mail and text outcomes
// in arrival order. Each outcome dismisses without animation, so the presenter has no modal right
// afterwards.
class Composer : public UIViewController,
                 public MFMailComposeViewControllerDelegate,
                 public MFMessageComposeViewControllerDelegate {
public:
    std::vector<NSInteger> results;
    void mailComposeController_didFinishWithResult_error(const Ref<MFMailComposeViewController>& controller,
                                                         MFMailComposeResult result, const Ref<NSError>&) override
    {
        results.push_back(result);
        controller->dismissModalViewControllerAnimated(false);
    }
    void messageComposeViewController_didFinishWithResult(const Ref<MFMessageComposeViewController>& controller,
                                                          MessageComposeResult result) override
    {
        results.push_back(result);
        controller->dismissModalViewControllerAnimated(false);
    }
};

}  // namespace

TEST(UIWebViewTest, LoadsRunTheDelegateAndTheTestPlaysThePage)
{
    Stage stage;
    auto browser = std::make_shared<Browser>();
    auto web = UIWebView::initWithFrame(CGRectMake(0, 0, 320, 416));
    web->setDelegate(browser);
    // Scripted answer for document.title, returned at every finish, which is why both finishes log
    // "finish Home".
    web->setScriptResult("document.title", "Home");

    web->loadRequest(requestFor("http://127.0.0.1/a"));
    // The load stays pending until the test plays a finish or a failure.
    EXPECT_TRUE(web->isLoading());
    EXPECT_EQ(browser->events, (std::vector<std::string>{"should http://127.0.0.1/a 5", "start"}));
    // Finishing at a different URL acts as a redirect: request() then reports the final URL, and
    // the later goBack returns to /a/home rather than to /a.
    EXPECT_TRUE(web->simulateFinishLoad(NSURL::URLWithString("http://127.0.0.1/a/home")));
    EXPECT_EQ(web->request()->URL()->absoluteString(), "http://127.0.0.1/a/home");
    EXPECT_EQ(browser->events.back(), "finish Home");
    // A single load leaves no history to go back to.
    EXPECT_FALSE(web->canGoBack());

    browser->events.clear();
    // simulateNavigation returns the delegate's answer.
    EXPECT_TRUE(web->simulateNavigation(requestFor("http://127.0.0.1/b"), UIWebViewNavigationTypeLinkClicked));
    web->simulateFinishLoad();
    EXPECT_TRUE(web->canGoBack());
    web->goBack();
    EXPECT_EQ(web->request()->URL()->absoluteString(), "http://127.0.0.1/a/home");
    // Stopping the back navigation makes the delegate hear code -999, Foundation's cancelled-load
    // code, and ends loading.
    web->stopLoading();
    EXPECT_EQ(browser->events, (std::vector<std::string>{"should http://127.0.0.1/b 0", "start", "finish Home",
                                                         "should http://127.0.0.1/a/home 2", "start", "fail -999"}));
    EXPECT_FALSE(web->isLoading());

    // The delegate may refuse a navigation; failures reach it with their error.
    browser->refuse = "http://127.0.0.1/blocked";
    // Refused, so there is no "start" entry and no entry in startedRequests.
    EXPECT_FALSE(web->simulateNavigation(requestFor("http://127.0.0.1/blocked"), UIWebViewNavigationTypeFormSubmitted));
    web->reload();
    // reload starts the current page again; the played failure carries NSURLErrorTimedOut, which
    // the delegate logs as -1001.
    EXPECT_TRUE(web->simulateFailLoad(NSError::errorWithDomain_code_userInfo(NSURLErrorDomain, NSURLErrorTimedOut)));
    EXPECT_EQ(browser->events.back(), "fail -1001");
    // Only the two finished loads evaluated a script; the stopped and the failed loads did not.
    EXPECT_EQ(web->evaluatedScripts(), (std::vector<std::string>{"document.title", "document.title"}));
    // Four loads started: /a, /b, the way back to /a/home and the reload. The refused /blocked is
    // not counted.
    EXPECT_EQ(web->startedRequests().size(), 4u);
}

TEST(UIImagePickerControllerTest, AvailabilityIsSetByTestsAndPickingIsFinishedByThem)
{
    Stage stage;
    // Availability is static. Resetting here keeps settings of earlier tests out, and the reset at
    // the end keeps this test's settings out of later ones.
    UIImagePickerController::resetAvailability();
    auto picker = UIImagePickerController::create();
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
    // The setter checks availability and throws NSException for a source that is not available.
    EXPECT_THROW(picker->setSourceType(UIImagePickerControllerSourceTypeCamera), NSException);
    UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, true);
    UIImagePickerController::setCameraDeviceAvailable(UIImagePickerControllerCameraDeviceFront, true);
    picker->setSourceType(UIImagePickerControllerSourceTypeCamera);
    picker->setMediaTypes({kUTTypeMovie});
    picker->setCameraDevice(UIImagePickerControllerCameraDeviceFront);
    // Only the front device was made available, so the rear one is rejected.
    EXPECT_THROW(picker->setCameraDevice(UIImagePickerControllerCameraDeviceRear), NSException);
    UIImagePickerController::setAvailableMediaTypes(UIImagePickerControllerSourceTypeCamera, {kUTTypeImage});
    // Narrowing the camera's media types to images makes the movie type throw, although it was
    // accepted a moment before.
    EXPECT_THROW(picker->setMediaTypes({kUTTypeMovie}), NSException);

    auto screen = UIViewController::create();
    stage.window->setRootViewController(screen);
    auto delegate = std::make_shared<Picker>();
    picker->setDelegate(delegate);
    screen->presentModalViewController_animated(picker, false);
    // The dictionary reaches the delegate as given; Picker dismisses without animation, so the
    // modal is gone at once.
    picker->simulateFinishPickingMediaWithInfo(
        Value::dictionary({{UIImagePickerControllerMediaType, kUTTypeMovie},
                           {UIImagePickerControllerMediaURL, Value(NSURL::fileURLWithPath("/tmp/clip.mov"))}}));
    EXPECT_EQ(delegate->info[UIImagePickerControllerMediaURL].object<NSURL>()->path(), "/tmp/clip.mov");
    EXPECT_FALSE(screen->modalViewController());

    // A delegate without a cancel of its own lets the picker dismiss itself.
    screen->presentModalViewController_animated(picker, false);
    // Picker has no cancel override, so the picker dismisses itself with animation and stays the
    // modal until the clock passes UIModalTransitionDuration.
    picker->simulateCancel();
    EXPECT_TRUE(picker->isBeingDismissed());
    stage.clock.advance(UIModalTransitionDuration);
    EXPECT_FALSE(screen->modalViewController());
    UIImagePickerController::resetAvailability();
}

TEST(MessageUITest, ComposersRecordTheirFieldsAndFinishWithTheTestsResult)
{
    Stage stage;
    auto screen = UIViewController::make<Composer>();
    stage.window->setRootViewController(screen);
    // canSendMail starts out true; the static flag is set false and then back to true, so later
    // tests see the default.
    EXPECT_TRUE(MFMailComposeViewController::canSendMail());
    MFMailComposeViewController::setCanSendMail(false);
    EXPECT_FALSE(MFMailComposeViewController::canSendMail());
    MFMailComposeViewController::setCanSendMail(true);

    auto mail = MFMailComposeViewController::create();
    mail->setMailComposeDelegate(screen);
    mail->setSubject("Title");
    mail->setMessageBody_isHTML("http://127.0.0.1/page", false);
    mail->setModalPresentationStyle(UIModalPresentationFormSheet);
    // Presented with animation as a form sheet; the one-second advance lets the transition finish
    // before the fields are read.
    screen->presentModalViewController_animated(mail, true);
    stage.clock.advance(1);
    EXPECT_EQ(mail->subject(), "Title");
    EXPECT_FALSE(mail->isBodyHTML());
    mail->simulateFinishWithResult(MFMailComposeResultSent);

    auto text = MFMessageComposeViewController::create();
    text->setMessageComposeDelegate(screen);
    text->setBody("hi");
    screen->presentModalViewController_animated(text, false);
    text->simulateFinishWithResult(MessageComposeResultSent);
    // MFMailComposeResultSent is 2 and MessageComposeResultSent is 1, listed in the order the two
    // composers finished.
    EXPECT_EQ(screen->results, (std::vector<NSInteger>{2, 1}));
    EXPECT_FALSE(screen->modalViewController());
}

TEST(UIPasteboardTest, TheGeneralPasteboardKeepsTheLastString)
{
    auto board = UIPasteboard::generalPasteboard();
    // generalPasteboard returns the same object on every call.
    EXPECT_EQ(board, UIPasteboard::generalPasteboard());
    const NSInteger before = board->changeCount();
    board->setString("http://127.0.0.1/x");
    EXPECT_EQ(UIPasteboard::generalPasteboard()->string(), "http://127.0.0.1/x");
    // One setString counts as exactly one change.
    EXPECT_EQ(board->changeCount(), before + 1);
    UIPasteboard::removePasteboardWithName("other");  // made by an earlier run in this process
    // With create false, a missing named pasteboard yields null; with create true, a new one
    // starts with no string.
    EXPECT_FALSE(UIPasteboard::pasteboardWithName_create("other", false));
    EXPECT_TRUE(UIPasteboard::pasteboardWithName_create("other", true)->string().empty());
}

namespace outboxtest {

// Reads a whole file as bytes. Binary mode keeps the CRLF line ends as written, which the MIME
// parsing depends on. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lists a folder's entries as full paths. The error_code overload turns a missing folder into an
// empty list instead of a throw. The order is unspecified, so callers sort when it matters.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        out.push_back(entry.path().string());
    }
    return out;
}

// A MIME entity: its headers by lower-case name (unfolded) and its body.
struct Entity {
    // Header pairs in file order; parseEntity lower-cases the names, so lookups must use lower
    // case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Returns the value of the first header with exactly this name, or an empty string when there
    // is none.
    std::string header(const std::string& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key == name) return value;
        }
        return {};
    }
    // Base64 bodies are wrapped into CRLF lines, so all line breaks are dropped before decoding. A
    // body that fails to decode yields a marker that no expectation equals.
    std::string decodedBody() const
    {
        std::string compact;
        for (char c : body) {
            if (c != '\r' && c != '\n') compact += c;
        }
        return Base64::decode(compact).value_or("(not base64)");
    }
};

Entity parseEntity(const std::string& text)
{
    Entity entity;
    // The head ends at the first empty line. Without one the whole text is headers and the body is
    // empty.
    const size_t split = text.find("\r\n\r\n");
    const std::string head = text.substr(0, split);
    entity.body = split == std::string::npos ? "" : text.substr(split + 4);
    std::string line;
    std::istringstream lines(head);
    // getline splits only on LF, so each line's trailing CR is removed separately.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line starting with a space or tab continues the previous header. It is appended with
        // its leading whitespace, so "Subject: a" followed by " b" gives "a b".
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !entity.headers.empty()) {
            entity.headers.back().second += line;
            continue;
        }
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        // The value starts two characters after the colon, which assumes one space follows it. A
        // line with no colon becomes a header whose name is the whole lower-cased line and whose
        // value is empty.
        entity.headers.push_back({name, colon == std::string::npos ? "" : line.substr(colon + 2)});
    }
    return entity;
}

// Splits a multipart body at its delimiter. The delimiter is the quoted boundary parameter of
// content-type with two dashes in front.
std::vector<Entity> parts(const Entity& message)
{
    const std::string type = message.header("content-type");
    const size_t at = type.find("boundary=\"");
    // The length is the closing quote's position minus the value's start: for boundary="xyz" the
    // delimiter becomes "--xyz".
    const std::string boundary = "--" + type.substr(at + 10, type.find('"', at + 10) - at - 10);
    std::vector<Entity> out;
    size_t from = message.body.find(boundary);
    // Any preamble before the first delimiter is skipped. Each delimiter is followed either by
    // "--", which ends the list, or by CRLF, which the +2 skips. A part runs up to the next
    // delimiter, so it keeps the CRLF before it, and decodedBody drops that CRLF.
    while (from != std::string::npos) {
        from += boundary.size();
        if (message.body.compare(from, 2, "--") == 0) break;
        const size_t next = message.body.find(boundary, from);
        out.push_back(parseEntity(message.body.substr(from + 2, next - from - 2)));
        from = next;
    }
    return out;
}

// Decodes the encoded words of a header value (only the UTF-8 Base64 kind the composer writes).
std::string decodedHeader(const std::string& value)
{
    std::string out;
    size_t at = 0;
    while (true) {
        // Plain text between encoded words is copied as it is. Each encoded word is replaced by
        // its decoded bytes, or by "?" when decoding fails.
        const size_t start = value.find("=?UTF-8?B?", at);
        if (start == std::string::npos) {
            out += value.substr(at);
            return out;
        }
        const size_t end = value.find("?=", start + 10);
        out += Base64::decode(value.substr(start + 10, end - start - 10)).value_or("?");
        // Spaces after an encoded word are skipped so adjacent words join: "=?UTF-8?B?aGk=?=
        // =?UTF-8?B?IHRoZXJl?=" decodes to "hi there".
        at = end + 2;
        while (at < value.size() && value[at] == ' ') ++at;
    }
}

// Centre of a view's bounds in window coordinates (the nullptr target), the form that simulateTap
// takes.
CGPoint composerFieldMiddle(const Ref<UIView>& view)
{
    const CGRect b = view->bounds();
    return view->convertPoint_toView(CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b)), nullptr);
}

// Stage with its own temporary home, so the outbox and sent files land in a folder of this test,
// and with a Composer as root view controller to collect results.
struct OutboxStage : Stage {
    TemporaryFolder home{"outbox-test"};
    Ref<Composer> screen = UIViewController::make<Composer>();
    OutboxStage()
    {
        // The home is set before anything resolves outboxPath, so every path stays inside the
        // temporary folder.
        FoundationRoots::setHomeDirectory(home.path());
        // After these resets the answer is no longer a fixed flag; a test below sees it turn false
        // once the outbox path is a plain file.
        MFMailComposeViewController::resetCanSend();
        MFMessageComposeViewController::resetCanSend();
        window->setRootViewController(screen);
    }
    ~OutboxStage()
    {
        // Both answers are set to true again, so tests that run later start with sending allowed.
        MFMailComposeViewController::setCanSendMail(true);
        MFMessageComposeViewController::setCanSendText(true);
    }
    void present(const Ref<UIViewController>& composer)
    {
        // Presented without animation. The clock advance and the layout give the form's fields and
        // bar items their frames before any tap is aimed.
        screen->presentModalViewController_animated(composer, false);
        clock.advance(1);
        window->layoutIfNeeded();
    }
    void tapBarItem(const Ref<UINavigationItem>& item, bool right)
    {
        // Layout first, so the bar view has a frame. right picks the right bar button, which is
        // send in the composers; otherwise the left one, which is cancel.
        window->layoutIfNeeded();
        window->simulateTap(composerFieldMiddle((right ? item->rightBarButtonItem() : item->leftBarButtonItem())->barView()));
    }
};

}  // namespace outboxtest

using namespace outboxtest;

TEST(MessageUITest, AMailSentFromItsFormIsWrittenToTheOutboxAsAMimeMessage)
{
    OutboxStage stage;
    EXPECT_TRUE(MFMailComposeViewController::canSendMail());
    auto mail = MFMailComposeViewController::create();
    mail->setMailComposeDelegate(stage.screen);
    // The Chinese text plus the long English tail needs several encoded words, and the header is
    // checked again after folding.
    mail->setSubject("来自您的朋友的视频 on a long line that needs more than one encoded word to carry it");
    mail->setToRecipients({"first@example.com"});
    mail->setCcRecipients({"copy@example.com"});
    const std::string html = "看看<a href='http://127.0.0.1/show/sc1.htm'>视频</a>";
    mail->setMessageBody_isHTML(html, true);
    std::string picture(3000, '\0');
    // i * 7 truncated to a char runs through all 256 byte values, zero included, because 7 and 256
    // share no factor; so the attachment checks a binary round trip.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7);
    // The non-ASCII file name is checked below in its encoded form.
    mail->addAttachmentData_mimeType_fileName(NSData::dataWithString(picture), "image/jpeg", "封面.jpg");
    stage.present(mail);

    // The form shows what the screen gave: the HTML body as its text, the attachment by name.
    ASSERT_TRUE(mail->toField());
    EXPECT_EQ(mail->toField()->text(), "first@example.com");
    // The form shows the HTML as plain text: tags are dropped and a link's URL follows its text in
    // parentheses.
    EXPECT_EQ(mail->bodyView()->text(), "看看视频 (http://127.0.0.1/show/sc1.htm)");
    // A person adds a recipient and sends.
    // A click at the field's right end, past its text, puts the caret at the end.
    const CGRect toBounds = mail->toField()->bounds();
    // Tapping 4 points inside the right edge, past the text, focuses the field with the caret at
    // its end.
    stage.window->simulateTap(
        mail->toField()->convertPoint_toView(CGPointMake(CGRectGetMaxX(toBounds) - 4, CGRectGetMidY(toBounds)), nullptr));
    ASSERT_TRUE(mail->toField()->isFirstResponder());
    UIKeyboard::typeText(", second@example.com");
    // The right bar item sends: the message is written to the outbox, then the delegate hears
    // Sent.
    stage.tapBarItem(mail->topViewController()->navigationItem(), true);
    EXPECT_EQ(stage.screen->results, std::vector<NSInteger>{MFMailComposeResultSent});
    const auto files = filesIn(MFMailComposeViewController::outboxPath());
    ASSERT_EQ(files.size(), 1u);
    // Exactly one file was written, and it is the path the controller reports as sent.
    EXPECT_EQ(files[0], mail->sentPath());

    const std::string text = readFile(files[0]);
    const Entity message = parseEntity(text);
    EXPECT_EQ(message.header("to"), "first@example.com, second@example.com");
    EXPECT_EQ(message.header("cc"), "copy@example.com");
    EXPECT_EQ(decodedHeader(message.header("subject")), "来自您的朋友的视频 on a long line that needs more than one encoded word to carry it");
    EXPECT_FALSE(message.header("date").empty());
    EXPECT_FALSE(message.header("from").empty());
    EXPECT_EQ(message.header("mime-version"), "1.0");
    // Walks every CRLF-terminated line and checks that its length without the CRLF is at most 78,
    // the limit RFC 5322 recommends. Text after the last CRLF is not checked.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        EXPECT_LE(end - at, 78u) << "line " << text.substr(at, end - at);
    }
    const auto entities = parts(message);
    // The HTML body and the attachment, in that order.
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[0].header("content-type"), "text/html; charset=UTF-8");
    // The decoded body is the HTML string set on the controller, not the plain text the form
    // shows.
    EXPECT_EQ(entities[0].decodedBody(), html) << "an untouched HTML body goes as the page gave it";
    EXPECT_EQ(entities[1].header("content-type"), "image/jpeg");
    // The name is sent under filename* as percent-encoded UTF-8 bytes, the form defined by RFC
    // 2231.
    EXPECT_EQ(entities[1].header("content-disposition"), "attachment; filename*=UTF-8''%E5%B0%81%E9%9D%A2.jpg");
    EXPECT_EQ(entities[1].decodedBody(), picture);
}

TEST(MessageUITest, CancelLeavesNothingAndAnOutboxThatCannotBeWrittenFails)
{
    OutboxStage stage;
    auto mail = MFMailComposeViewController::create();
    mail->setMailComposeDelegate(stage.screen);
    // The CRLF inside the subject must not start a Bcc header of its own.
    mail->setSubject("line\r\nBcc: hidden@example.com");  // a break in a field starts no header
    stage.present(mail);
    // The left bar item cancels: the delegate hears Cancelled and nothing is written.
    stage.tapBarItem(mail->topViewController()->navigationItem(), false);
    EXPECT_EQ(stage.screen->results, std::vector<NSInteger>{MFMailComposeResultCancelled});
    EXPECT_TRUE(filesIn(MFMailComposeViewController::outboxPath()).empty());

    // messageText builds the text for a given date and message id without writing a file, so the
    // header check does not depend on sending.
    const std::string sent = mail->messageText("Fri, 11 Dec 2026 10:00:00 +0000", "id@here");
    EXPECT_EQ(sent.find("\r\nBcc:"), std::string::npos);
    // Parsed back, the break shows as two spaces and the Bcc text stays inside the subject.
    EXPECT_EQ(parseEntity(sent).header("subject"), "line  Bcc: hidden@example.com");

    // Text messages: recipients typed, the body as the screen gave it, one small file.
    auto text = MFMessageComposeViewController::create();
    text->setMessageComposeDelegate(stage.screen);
    text->setBody("来看我的视频：http://127.0.0.1/show/sc1.htm");
    stage.present(text);
    // The tap focuses the recipients field so that the typed text lands there.
    stage.window->simulateTap(composerFieldMiddle(text->recipientsField()));
    UIKeyboard::typeText("13800138000; 13900139000");
    stage.tapBarItem(text->topViewController()->navigationItem(), true);
    EXPECT_EQ(stage.screen->results.back(), MessageComposeResultSent);
    // The text file holds a To line with the typed recipients joined by ", " in place of the typed
    // "; ", then a blank line, the body and a final newline.
    EXPECT_EQ(readFile(text->sentPath()), "To: 13800138000, 13900139000\n\n来看我的视频：http://127.0.0.1/show/sc1.htm\n");

    // The outbox is a file, not a folder: nothing can be sent, and a send that is tried fails.
    std::filesystem::remove_all(MFMailComposeViewController::outboxPath());
    std::ofstream(MFMailComposeViewController::outboxPath()) << "in the way";
    EXPECT_FALSE(MFMailComposeViewController::canSendMail());
    EXPECT_FALSE(MFMessageComposeViewController::canSendText());
    stage.screen->results.clear();
    auto failing = MFMailComposeViewController::create();
    failing->setMailComposeDelegate(stage.screen);
    failing->setToRecipients({"first@example.com"});
    stage.present(failing);
    // Send stays enabled because a recipient is set; the write fails and the delegate hears
    // Failed.
    stage.tapBarItem(failing->topViewController()->navigationItem(), true);
    EXPECT_EQ(stage.screen->results, std::vector<NSInteger>{MFMailComposeResultFailed});
}

// A composer with nobody to send to cannot send: "发送" is disabled, a tap on it (or a send asked by
// the program) leaves the form open and tells the delegate nothing; it comes alive with the first
// recipient typed and goes again when the field is emptied. A mail's copies count as recipients.
TEST(MessageUITest, SendWaitsForARecipient)
{
    OutboxStage stage;
    struct Case {
        const char* what;
        bool mail;
        std::vector<std::string> cc;
    };
    const Case cases[] = {{"mail", true, {}}, {"text", false, {}}, {"mail with a copy", true, {"copy@example.com"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Results are cleared for each case, so counts refer to this composer only.
        stage.screen->results.clear();
        Ref<UINavigationController> composer;
        Ref<UITextField> to;
        if (c.mail) {
            auto mail = MFMailComposeViewController::create();
            mail->setMailComposeDelegate(stage.screen);
            mail->setCcRecipients(c.cc);
            stage.present(mail);
            to = mail->toField();
            composer = mail;
        } else {
            auto text = MFMessageComposeViewController::create();
            text->setMessageComposeDelegate(stage.screen);
            stage.present(text);
            to = text->recipientsField();
            composer = text;
        }
        ASSERT_TRUE(to);
        // The right bar item is the send button whose enabled state each case checks.
        const Ref<UIBarButtonItem> send = composer->topViewController()->navigationItem()->rightBarButtonItem();
        ASSERT_TRUE(send);
        // With a copy set, send is enabled from the start. The case sends once, then clears the
        // outbox so the next case's empty check holds.
        if (!c.cc.empty()) {
            EXPECT_TRUE(send->isEnabled()) << "a copy is somebody to send to";
            stage.tapBarItem(composer->topViewController()->navigationItem(), true);
            EXPECT_EQ(stage.screen->results.size(), 1u);
            stage.clock.advance(1);
            std::filesystem::remove_all(MFMailComposeViewController::outboxPath());
            continue;
        }
        EXPECT_FALSE(send->isEnabled());
        // Both a tap on the disabled button and a direct send() call must do nothing.
        stage.tapBarItem(composer->topViewController()->navigationItem(), true);
        if (c.mail) {
            std::static_pointer_cast<MFMailComposeViewController>(composer)->send();
        } else {
            std::static_pointer_cast<MFMessageComposeViewController>(composer)->send();
        }
        EXPECT_TRUE(stage.screen->results.empty()) << "nothing is sent to nobody";
        // The composer is still presented, because nothing dismissed it.
        EXPECT_EQ(stage.screen->presentedViewController(), composer) << "the form stays open";
        EXPECT_TRUE(filesIn(MFMailComposeViewController::outboxPath()).empty());

        stage.window->simulateTap(composerFieldMiddle(to));
        // One typed character enables send; pressDelete empties the field and disables it again.
        UIKeyboard::typeText("a");
        EXPECT_TRUE(send->isEnabled());
        UIKeyboard::pressDelete();
        EXPECT_FALSE(send->isEnabled()) << "emptied again";
        // The text is typed into the emptied field with a leading space and still counts as a
        // recipient.
        UIKeyboard::typeText(" 13800138000");
        EXPECT_TRUE(send->isEnabled());
        stage.tapBarItem(composer->topViewController()->navigationItem(), true);
        ASSERT_EQ(stage.screen->results.size(), 1u);
        // The mail and message results are different enum types, so both are cast to NSInteger
        // before comparing.
        EXPECT_EQ(stage.screen->results[0], c.mail ? NSInteger(MFMailComposeResultSent) : NSInteger(MessageComposeResultSent));
        // The clock advances and the outbox is cleared before the next case presents.
        stage.clock.advance(1);
        std::filesystem::remove_all(MFMailComposeViewController::outboxPath());
    }
}

namespace pickertest {

// What the picker's screens hear back, and what they asked of the media.
class PickerScreen : public UIViewController, public UIImagePickerControllerDelegate {
public:
    // Every info dictionary received, in arrival order.
    std::vector<Value> picked;
    int cancels = 0;
    void imagePickerController_didFinishPickingMediaWithInfo(const Ref<UIImagePickerController>& picker,
                                                             const Value& info) override
    {
        picked.push_back(info);
        // Dismissed without animation, so the screen has no modal right afterwards.
        picker->dismissModalViewControllerAnimated(false);
    }
    void imagePickerControllerDidCancel(const Ref<UIImagePickerController>& picker) override
    {
        ++cancels;
        picker->dismissModalViewControllerAnimated(false);
    }
};

// The views of a kind under a view, in order.
template <class T>
std::vector<Ref<T>> viewsUnder(const Ref<UIView>& view)
{
    // Depth-first: each match comes before the matches inside it, and the starting view itself is
    // never included.
    std::vector<Ref<T>> found;
    for (const Ref<UIView>& sub : view->subviews()) {
        if (auto match = std::dynamic_pointer_cast<T>(sub)) found.push_back(match);
        for (const auto& deeper : viewsUnder<T>(sub)) found.push_back(deeper);
    }
    return found;
}

// Returns the first button, in viewsUnder order, whose normal title contains the text, or nullptr
// if there is none; tap() turns nullptr into a failed assertion.
Ref<UIButton> buttonTitled(const Ref<UIView>& view, const std::string& title)
{
    for (const auto& button : viewsUnder<UIButton>(view)) {
        if (button->titleForState(UIControlStateNormal).find(title) != std::string::npos) return button;
    }
    return nullptr;
}

// A picture of one colour, the size given.
Ref<UIImage> plainPicture(CGSize size, CGFloat grey)
{
    // Opaque context at scale 1, so the image's size in points equals its size in pixels.
    UIGraphicsBeginImageContextWithOptions(size, true, 1);
    UIGraphicsGetCurrentContext()->setFillColor(CGColor::createGray(grey, 1));
    UIGraphicsGetCurrentContext()->fillRect(CGRectMake(0, 0, size.width, size.height));
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Picker stage with a temporary home that holds the media folder, a PickerScreen as root, and
// recorded, which logs each movie recording.
struct PickerStage : Stage {
    TemporaryFolder home{"picker-test"};
    Ref<PickerScreen> screen = UIViewController::make<PickerScreen>();
    std::vector<std::string> recorded;  // "device seconds"
    PickerStage()
    {
        FoundationRoots::setHomeDirectory(home.path());
        // Image codecs are installed before any media is written or read.
        UIImage::installImageCodecs();
        UIImagePickerController::resetAvailability();
        // The three callbacks supply a movie's poster and length, the live camera frame, and the
        // recording of a movie.
        UIImagePickerController::setMediaSupport({
            [](const std::string&, Ref<UIImage>* poster, double* seconds) {
                *poster = plainPicture(CGSizeMake(160, 120), 0.3);
                *seconds = 3.4;
                // Every movie reports a 160x120 poster and 3.4 seconds; the grid tests below look
                // for "0:03" on movie labels.
                return true;
            },
            [](NSInteger device, int64_t frame) {
                // Every live frame is 480x360: light grey (0.9) for the front device and dark
                // (0.1) for the rear one.
                return plainPicture(CGSizeMake(480, 360), device == UIImagePickerControllerCameraDeviceFront ? 0.9 : 0.1);
            },
            [this](const std::string& path, NSInteger device, double seconds) {
                // The length is logged in rounded tenths: 1.5 seconds gives "15" and 2.0 seconds
                // "20". Device 0 is UIKit's rear camera value.
                recorded.push_back(std::to_string(device) + " " + std::to_string(std::lround(seconds * 10)));
                // Every recording writes the same bytes, which the tests read back through the
                // picked movie URLs.
                std::ofstream(path) << "movie bytes";
                return true;
            },
        });
        window->setRootViewController(screen);
    }
    ~PickerStage()
    {
        // Clearing the callbacks removes lambdas that capture this stage before the stage is gone;
        // availability is reset for later tests.
        UIImagePickerController::setMediaSupport({});
        UIImagePickerController::resetAvailability();
    }
    Ref<UIImagePickerController> present(UIImagePickerControllerSourceType source, std::vector<std::string> types,
                                         bool editing)
    {
        auto picker = UIImagePickerController::create();
        picker->setSourceType(source);
        picker->setMediaTypes(std::move(types));
        picker->setAllowsEditing(editing);
        picker->setDelegate(screen);
        screen->presentModalViewController_animated(picker, false);
        // The clock advance and the layout run before any tap is aimed at the picker's controls.
        clock.advance(0.5);
        window->layoutIfNeeded();
        return picker;
    }
    void tapBarItemOf(const Ref<UIImagePickerController>& picker)
    {
        // The source screen's right bar item; in these tests a tap on it cancels the picker.
        tap(picker->sourceScreen()->navigationItem()->rightBarButtonItem()->barView());
    }
    void tap(const Ref<UIView>& view)
    {
        // ASSERT_TRUE ends this void helper early on a null view, and the test records a failure.
        ASSERT_TRUE(view);
        const CGRect b = view->bounds();
        window->simulateTap(view->convertPoint_toView(CGPointMake(CGRectGetMidX(b), CGRectGetMidY(b)), nullptr));
    }
};

}  // namespace pickertest

using namespace pickertest;

TEST(UIImagePickerControllerTest, TheLibraryShowsTheMediaFolderByTypeAndATapPicksFromIt)
{
    PickerStage stage;
    // Seeding writes the library only when it is missing: true the first time, false after.
    ASSERT_TRUE(UIImagePickerController::seedMediaLibraryIfNeeded());
    EXPECT_FALSE(UIImagePickerController::seedMediaLibraryIfNeeded()) << "only at the first start";
    std::vector<std::string> seeded = filesIn(UIImagePickerController::mediaFolderPath() + "/DCIM");
    std::sort(seeded.begin(), seeded.end());
    ASSERT_EQ(seeded.size(), 4u);  // three pictures and the movie the camera recorded
    // Seeding made the camera record one 2.0-second movie on device 0.
    EXPECT_EQ(stage.recorded, std::vector<std::string>{"0 20"});

    // For each media-type filter: the expected number of thumbnail controls and of labels showing
    // the movie's "0:03".
    const struct {
        std::vector<std::string> types;
        size_t thumbs;
        size_t movieLabels;
    } filters[] = {{{kUTTypeImage, kUTTypeMovie}, 4, 1}, {{kUTTypeImage}, 3, 0}, {{kUTTypeMovie}, 1, 1}};
    for (const auto& filter : filters) {
        auto picker = stage.present(UIImagePickerControllerSourceTypeSavedPhotosAlbum, filter.types, false);
        auto grid = picker->sourceScreen()->view();
        EXPECT_EQ(picker->sourceScreen()->title(), "相机胶卷");
        size_t movies = 0;
        for (const auto& label : viewsUnder<UILabel>(grid)) {
            movies += label->text().find("0:03") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(viewsUnder<UIControl>(grid).size(), filter.thumbs);
        EXPECT_EQ(movies, filter.movieLabels);
        // Each picker is cancelled through its bar item, so there are three cancels in total.
        stage.tapBarItemOf(picker);
    }
    EXPECT_EQ(stage.screen->cancels, 3);

    // A picture: the original, and with editing (the move-and-scale screen left as it starts) its centre square.
    auto picker = stage.present(UIImagePickerControllerSourceTypePhotoLibrary, {kUTTypeImage, kUTTypeMovie}, true);
    // The photo library has a different title from the saved photos album.
    EXPECT_EQ(picker->sourceScreen()->title(), "照片");
    // With editing on, tapping the first thumbnail opens the move-and-scale screen instead of
    // picking.
    stage.tap(viewsUnder<UIControl>(picker->sourceScreen()->view()).at(0));
    EXPECT_TRUE(stage.screen->picked.empty());
    stage.tap(buttonTitled(picker->topViewController()->view(), "选取"));
    ASSERT_EQ(stage.screen->picked.size(), 1u);
    Value info = stage.screen->picked[0];
    EXPECT_EQ(info[UIImagePickerControllerMediaType].stringValue(), kUTTypeImage);
    ASSERT_TRUE(info[UIImagePickerControllerOriginalImage].object<UIImage>());
    EXPECT_EQ(info[UIImagePickerControllerOriginalImage].object<UIImage>()->size(), CGSizeMake(480, 360));
    ASSERT_TRUE(info[UIImagePickerControllerEditedImage].object<UIImage>());
    // The edited image is the 360x360 centre square, the shorter side of the 480x360 camera frame.
    EXPECT_EQ(info[UIImagePickerControllerEditedImage].object<UIImage>()->size(), CGSizeMake(360, 360));

    // A movie: a copy of its own in the temporary folder.
    picker = stage.present(UIImagePickerControllerSourceTypeSavedPhotosAlbum, {kUTTypeMovie}, true);
    // Even with editing on, a movie is picked at the tap, with no editing screen.
    stage.tap(viewsUnder<UIControl>(picker->sourceScreen()->view()).at(0));
    ASSERT_EQ(stage.screen->picked.size(), 2u);
    info = stage.screen->picked[1];
    EXPECT_EQ(info[UIImagePickerControllerMediaType].stringValue(), kUTTypeMovie);
    auto url = info[UIImagePickerControllerMediaURL].object<NSURL>();
    ASSERT_TRUE(url);
    // rfind(prefix, 0) == 0 tests that the path starts with the temporary directory.
    EXPECT_EQ(url->path().rfind(NSTemporaryDirectory(), 0), 0u) << url->path();
    EXPECT_EQ(readFile(url->path()), "movie bytes");
    EXPECT_TRUE(std::filesystem::exists(seeded.back())) << "the library keeps its movie";
}

TEST(UIImagePickerControllerTest, TheCameraTakesAPictureOrAMovieThenUseOrRetake)
{
    PickerStage stage;
    UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, true);
    UIImagePickerController::setCameraDeviceAvailable(UIImagePickerControllerCameraDeviceRear, true);
    UIImagePickerController::setCameraDeviceAvailable(UIImagePickerControllerCameraDeviceFront, true);
    UIImagePickerController::setFlashAvailable(UIImagePickerControllerCameraDeviceRear, true);

    auto picker = stage.present(UIImagePickerControllerSourceTypeCamera, {kUTTypeImage}, true);
    auto view = picker->sourceScreen()->view();
    // The first image view is the live picture from the rear camera callback.
    auto live = viewsUnder<UIImageView>(view);
    ASSERT_FALSE(live.empty());
    ASSERT_TRUE(live[0]->image()) << "the live picture shows";
    EXPECT_EQ(live[0]->image()->size(), CGSizeMake(480, 360));
    bool flashShown = false;
    for (const auto& label : viewsUnder<UILabel>(view)) {
        // Only a visible label counts, so a hidden flash label would not pass.
        flashShown = flashShown || (!label->isHidden() && label->text().find("自动") != std::string::npos);
    }
    EXPECT_TRUE(flashShown) << "the rear camera has a flash, in the picker's mode";

    // The shutter (the one control that is no titled button), then retake, then shutter and use.
    auto shutter = [&] {
        for (const auto& control : viewsUnder<UIControl>(view)) {
            if (!std::dynamic_pointer_cast<UIButton>(control)) return control;
        }
        return Ref<UIControl>();
    };
    // 重拍 stays hidden until a picture is taken.
    EXPECT_TRUE(buttonTitled(view, "重拍")->isHidden());
    stage.tap(shutter());
    EXPECT_FALSE(buttonTitled(view, "重拍")->isHidden());
    EXPECT_FALSE(buttonTitled(view, "使用")->isHidden());
    stage.tap(buttonTitled(view, "重拍"));
    EXPECT_TRUE(buttonTitled(view, "使用")->isHidden());
    // The switch turns to the front camera, whose picture is lighter.
    stage.tap(buttonTitled(view, "切换"));
    // The front device's frames are the light ones from the stage's callback.
    EXPECT_EQ(picker->cameraDevice(), UIImagePickerControllerCameraDeviceFront);
    stage.tap(shutter());
    // With editing on, 使用 leads to the move-and-scale screen instead of picking.
    stage.tap(buttonTitled(view, "使用"));
    // With editing the picture goes through the move-and-scale screen: "重拍" there takes another.
    ASSERT_TRUE(buttonTitled(picker->topViewController()->view(), "重拍"));
    stage.tap(buttonTitled(picker->topViewController()->view(), "重拍"));
    // 重拍 there returns to the camera screen with 使用 hidden again.
    EXPECT_EQ(picker->topViewController(), picker->sourceScreen());
    EXPECT_TRUE(buttonTitled(view, "使用")->isHidden());
    stage.tap(shutter());
    stage.tap(buttonTitled(view, "使用"));
    stage.tap(buttonTitled(picker->topViewController()->view(), "选取"));
    ASSERT_EQ(stage.screen->picked.size(), 1u);
    auto edited = stage.screen->picked[0][UIImagePickerControllerEditedImage].object<UIImage>();
    ASSERT_TRUE(edited);
    // The edited picture is again the 360x360 centre square of a 480x360 frame.
    EXPECT_EQ(edited->size(), CGSizeMake(360, 360));

    // Movies: record, stop after a second and a half, use.
    picker = stage.present(UIImagePickerControllerSourceTypeCamera, {kUTTypeMovie}, false);
    view = picker->sourceScreen()->view();
    // The first shutter tap starts recording and the second, after 1.5 seconds of clock time,
    // stops it; the rear device is logged as "0 15".
    stage.tap(shutter());
    stage.clock.advance(1.5);
    stage.tap(shutter());
    EXPECT_EQ(stage.recorded, std::vector<std::string>{"0 15"});
    stage.tap(buttonTitled(view, "使用"));
    ASSERT_EQ(stage.screen->picked.size(), 2u);
    auto url = stage.screen->picked[1][UIImagePickerControllerMediaURL].object<NSURL>();
    ASSERT_TRUE(url);
    EXPECT_EQ(readFile(url->path()), "movie bytes");

    // Cancel.
    picker = stage.present(UIImagePickerControllerSourceTypeCamera, {kUTTypeImage}, false);
    // 取消 on the camera screen reaches the delegate's cancel handler.
    stage.tap(buttonTitled(picker->sourceScreen()->view(), "取消"));
    EXPECT_EQ(stage.screen->cancels, 1);
}

// Move and scale: the picture under the frame follows a finger, two fingers and the scale buttons, never
// uncovering the frame, and what the frame holds comes back with its place in the original.
TEST(UIImagePickerControllerTest, MoveAndScaleHandsBackWhatTheFrameHolds)
{
    PickerStage stage;
    // A picture whose every pixel says where it is: red is x / 2, green is y / 2.
    std::vector<uint32_t> pixels(480 * 360);
    for (uint32_t y = 0; y < 360; ++y)
        for (uint32_t x = 0; x < 480; ++x) pixels[y * 480 + x] = 0xFF000000u | (x / 2) << 16 | (y / 2) << 8;
    const auto original = UIImage::imageWithCGImage(CGImage::create(480, 360, pixels));
    // The library is not seeded here, so the folder is created before the PNG is written into it.
    std::filesystem::create_directories(UIImagePickerController::mediaFolderPath());
    ASSERT_TRUE(UIImagePNGRepresentation(original)->writeToFile_atomically(
        UIImagePickerController::mediaFolderPath() + "/IMG_0001.PNG", true));

    Ref<UIImagePickerController> picker;
    Ref<UIView> edit;
    // Presents the library with editing on and opens the move-and-scale screen for the first
    // thumbnail.
    auto open = [&] {
        picker = stage.present(UIImagePickerControllerSourceTypePhotoLibrary, {kUTTypeImage}, true);
        stage.tap(viewsUnder<UIControl>(picker->sourceScreen()->view()).at(0));
        edit = picker->topViewController()->view();
        stage.clock.advance(0.5);  // the bar goes, the screen takes its room
        stage.window->layoutIfNeeded();
    };
    open();
    ASSERT_TRUE(buttonTitled(edit, "选取"));
    // The edit screen hides the navigation bar, and 取消 shows it again.
    EXPECT_TRUE(picker->isNavigationBarHidden());
    // "取消" goes back to the grid, which picks again.
    stage.tap(buttonTitled(edit, "取消"));
    EXPECT_EQ(picker->topViewController(), picker->sourceScreen());
    EXPECT_TRUE(stage.screen->picked.empty());
    EXPECT_FALSE(picker->isNavigationBarHidden());
    stage.tapBarItemOf(picker);
    EXPECT_EQ(stage.screen->cancels, 1);

    // The frame is the canvas's middle square, 320 points across (a 72-point bar below the canvas).
    auto frameCentre = [&] {
        // The canvas is the edit view's first subview.
        const Ref<UIView> canvas = edit->subviews().at(0);
        EXPECT_EQ(canvas->bounds().size.width, 320);
        return canvas->convertPoint_toView(CGPointMake(CGRectGetMidX(canvas->bounds()), CGRectGetMidY(canvas->bounds())),
                                           nullptr);
    };
    // The touch moves in four equal steps to the end point.
    auto drag = [&](CGPoint from, CGPoint by) {
        stage.window->simulateTouchBegan(from);
        for (int i = 1; i <= 4; ++i) stage.window->simulateTouchMoved(CGPointMake(from.x + by.x * i / 4, from.y + by.y * i / 4));
        stage.window->simulateTouchEnded();
    };
    // Two touches told apart by index move apart and then lift.
    auto pinch = [&](CGPoint a0, CGPoint b0, CGPoint a1, CGPoint b1) {
        stage.window->simulateTouchBegan(a0, 0);
        stage.window->simulateTouchBegan(b0, 1);
        stage.window->simulateTouchMoved(a1, 0);
        stage.window->simulateTouchMoved(b1, 1);
        stage.window->simulateTouchEnded(0);
        stage.window->simulateTouchEnded(1);
    };
    auto press = [&](const char* title) { stage.tap(buttonTitled(edit, title)); };
    // The frame shows 360 original pixels across 320 points, 1.125 pixels per point. A 40-point
    // drag right moves the crop from x 60 to 15; the 200-point drag would move it 225 but stops at
    // 0. "＋" shrinks the crop to 288 around (180, 180), origin 36. Doubling with the pinch halves
    // it to 144, origin 108. Eight "－" presses return to the smallest scale, where 360 pixels
    // still cover the frame.
    struct Step {
        const char* what;
        std::function<void()> act;
        CGRect crop;  // in the original's points
    } steps[] = {
        {"as it starts: the centre square", [] {}, CGRectMake(60, 0, 360, 360)},
        {"dragged right", [&] { drag(CGPointMake(160, 200), CGPointMake(40, 0)); }, CGRectMake(15, 0, 360, 360)},
        {"dragged down: the top already lies on the frame", [&] { drag(CGPointMake(160, 200), CGPointMake(0, 30)); },
         CGRectMake(15, 0, 360, 360)},
        {"dragged far right: the left edge stops at the frame", [&] { drag(CGPointMake(100, 200), CGPointMake(200, 0)); },
         CGRectMake(0, 0, 360, 360)},
        {"scaled up by a button", [&] { press("＋"); }, CGRectMake(36, 36, 288, 288)},
        {"pinched open twice as wide",
         [&] {
             const CGPoint centre = frameCentre();
             // Fingers 100 points apart end up 200 apart around the frame's centre, doubling the
             // scale.
             pinch(CGPointMake(centre.x - 50, centre.y), CGPointMake(centre.x + 50, centre.y),
                   CGPointMake(centre.x - 100, centre.y), CGPointMake(centre.x + 100, centre.y));
         },
         CGRectMake(108, 108, 144, 144)},
        {"scaled down by the button past the smallest: the frame stays covered",
         [&] { for (int i = 0; i < 8; ++i) press("－"); }, CGRectMake(0, 0, 360, 360)},
    };
    // Each step is played from a fresh start up to it, then the frame's content is picked.
    for (size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE(steps[k].what);
        open();
        // Steps are cumulative: case k replays steps 0 to k on a freshly opened screen.
        for (size_t i = 0; i <= k; ++i) steps[i].act();
        const size_t before = stage.screen->picked.size();
        press("选取");
        ASSERT_EQ(stage.screen->picked.size(), before + 1);
        const Value info = stage.screen->picked.back();
        // The crop comes back as a rect boxed in a UIGeometryValue, in the original's pixels.
        const CGRect crop = info[UIImagePickerControllerCropRect].object<UIGeometryValue>()->CGRectValue();
        // A tolerance of one point allows for rounding in the scale.
        EXPECT_NEAR(crop.origin.x, steps[k].crop.origin.x, 1);
        EXPECT_NEAR(crop.origin.y, steps[k].crop.origin.y, 1);
        EXPECT_NEAR(crop.size.width, steps[k].crop.size.width, 1);
        EXPECT_EQ(crop.size.width, crop.size.height);
        ASSERT_TRUE(info[UIImagePickerControllerOriginalImage].object<UIImage>());
        EXPECT_EQ(info[UIImagePickerControllerOriginalImage].object<UIImage>()->size(), CGSizeMake(480, 360));
        auto edited = info[UIImagePickerControllerEditedImage].object<UIImage>();
        ASSERT_TRUE(edited);
        // The edited image has the crop's size, so it keeps the original's resolution.
        EXPECT_EQ(edited->size(), crop.size);
        // The edited picture's corner is the original's pixel at the crop's corner.
        const uint32_t corner = edited->CGImage()->pixelAt(0, 0);
        // Red at the corner is half the crop's x: a crop at x 15 gives red 7.
        EXPECT_NEAR(int((corner >> 16) & 0xFF), int(crop.origin.x / 2), 1);
        EXPECT_NEAR(int((corner >> 8) & 0xFF), int(crop.origin.y / 2), 1);
    }
}
