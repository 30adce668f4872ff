/*
 * Implements the mail and text composers on one shared form and writes what they send as files in
 * the outbox folder. create builds a navigation stack whose only root is an MFMailComposeForm that
 * points back weakly at its composer. The form's buttons call the composer's send or cancel, and
 * both end by telling the delegate. When the view has loaded, send first copies the form's fields
 * into the composer. It then builds the file text (an RFC 5322 message for mail, a short plain
 * text for texts) and hands it to writeToOutbox. The helpers in the anonymous namespace encode
 * headers, split recipients and name files.
 */
#include "platform/uikit/MessageUI.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>

#include "platform/foundation/Base64.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"

namespace {
namespace MessageUI_cpp {

// -1: ask the outbox; 0 or 1: a test's answer.
std::atomic<int> g_canSendMail{-1};
// The text composer has its own override, so tests can force mail and text separately.
std::atomic<int> g_canSendText{-1};

bool outboxWritable()
{
    const std::string path = MFMailComposeViewController::outboxPath();
    auto files = NSFileManager::defaultManager();
    // Creating the folder first lets an outbox that is missing but can be created count as
    // writable. The result of the creation is ignored, and access decides.
    files->createDirectoryAtPath_withIntermediateDirectories_attributes_error(path, true, Value(), nullptr);
    // Creating a file inside a directory needs both write and search permission on it.
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

// A header's value on one line: a line break inside would start another header.
std::string oneLine(std::string text)
{
    // Each CR or LF becomes a space, so the length is kept and the value cannot end the header
    // early.
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

bool isAscii(std::string_view text)
{
    for (unsigned char c : text) {
        // Control characters other than tab count as non-ASCII, so such a value is encoded instead
        // of written raw.
        if (c >= 0x80 || (c < 0x20 && c != '\t')) return false;
    }
    return true;
}

// Where a UTF-8 text may be cut without splitting a character, at or before limit.
size_t characterBoundary(std::string_view text, size_t limit)
{
    // Bytes of the form 10xxxxxx continue a character. Stepping back past them lands on the lead
    // byte, so the cut falls before the whole character. For a two-byte character at offsets 38
    // and 39 with limit 39, the result is 38.
    if (limit >= text.size()) return text.size();
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    return limit;
}

// A header value: as it stands when it is ASCII, else encoded words of whole characters, folded.
std::string headerValue(const std::string& raw)
{
    const std::string text = oneLine(raw);
    if (isAscii(text)) {
        return text;
    }
    std::string out;
    std::string_view rest = text;
    while (!rest.empty()) {
        // 39 bytes become 52 Base64 characters, so each encoded word is 64 characters, inside the
        // 75 allowed. The max with 1 keeps the loop moving when no boundary is found before the
        // limit.
        const size_t cut = std::max<size_t>(1, characterBoundary(rest, 39));
        // Each continuation line of a folded header starts with whitespace.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64::encode(rest.substr(0, cut)) + "?=";
        rest.remove_prefix(cut);
    }
    return out;
}

// Base64 in lines of 76 characters.
std::string base64Lines(std::string_view bytes)
{
    const std::string encoded = Base64::encode(bytes);
    std::string out;
    // Empty input gives no lines at all, and the last line may be shorter than 76.
    for (size_t i = 0; i < encoded.size(); i += 76) {
        out += encoded.substr(i, 76) + "\r\n";
    }
    return out;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        const std::string one = oneLine(item);
        // Entries that are empty or all spaces after oneLine are dropped, so they add no stray
        // comma.
        if (one.find_first_not_of(' ') == std::string::npos) continue;
        if (!out.empty()) out += ", ";
        out += one;
    }
    return out;
}

// Recipients as a person types them: separated by commas, semicolons or spaces.
std::vector<std::string> splitRecipients(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    // The trailing comma flushes the last name. Runs of separators produce no empty entries, and
    // empty text gives an empty list.
    for (char c : text + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return out;
}

// A file name parameter: quoted ASCII, else RFC 2231's UTF-8 percent form.
std::string fileNameParameter(const std::string& name)
{
    const std::string clean = oneLine(name);
    if (isAscii(clean)) {
        std::string quoted;
        for (char c : clean) {
            // Inside the quotes only the quote and the backslash need escaping.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return "filename=\"" + quoted + "\"";
    }
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : clean) {
        // Every other byte, including each byte of a multibyte character, becomes %XX; a space,
        // for example, becomes %20.
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "filename*=UTF-8''" + encoded;
}

std::string rfc5322Date(time_t when)
{
    std::tm utc{};
    // The time is always UTC, hence the fixed +0000 zone.
    gmtime_r(&when, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return buffer;
}

std::string stamp(time_t when)
{
    std::tm utc{};
    gmtime_r(&when, &utc);
    char buffer[32];
    // Year, month and day, then hour, minute and second in UTC, so names sort by time. Two writes
    // in the same second share a stamp, and writeToOutbox tells them apart with a counter.
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &utc);
    return buffer;
}

std::string randomHex(size_t digits)
{
    // One generator per thread, seeded once. Each hex digit takes the low four bits of a fresh
    // 64-bit draw.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < digits; ++i) out += hex[random() & 15];
    return out;
}

// Writes the bytes to a new file in the outbox named prefix-stamp[-n].extension; the path, or nullopt
// with errno's error.
std::optional<std::string> writeToOutbox(const std::string& prefix, const std::string& extension,
                                         const std::string& bytes, Ref<NSError>& error)
{
    const std::string folder = MFMailComposeViewController::outboxPath();
    auto files = NSFileManager::defaultManager();
    files->createDirectoryAtPath_withIntermediateDirectories_attributes_error(folder, true, Value(), nullptr);
    // The stamp is taken once, so every candidate name shares it.
    const std::string base = folder + "/" + prefix + "-" + stamp(std::time(nullptr));
    // Tries the plain name, then suffixes -1 up to -999, skipping names already taken. The first
    // failed write ends the search.
    for (int n = 0; n < 1000; ++n) {
        const std::string path = base + (n == 0 ? "" : "-" + std::to_string(n)) + extension;
        if (files->fileExistsAtPath(path)) {
            continue;
        }
        if (NSData::dataWithString(bytes).writeToFile_atomically(path, true)) {
            return path;
        }
        break;
    }
    // Reached after a failed write or when all 1000 names exist. EACCES is used when errno is
    // zero.
    error = NSError::posixError(errno ? errno : EACCES, folder);
    return std::nullopt;
}

// What an HTML body shows a person in the form: the text, with a link's address after its words.
std::string textOfHtml(const std::string& html)
{
    std::string out;
    std::string pendingLink;
    for (size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            const size_t end = html.find('>', i);
            // A '<' with no closing '>' ends the conversion, and the rest of the text is dropped.
            if (end == std::string::npos) break;
            std::string tag = html.substr(i + 1, end - i - 1);
            std::string lower = tag;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            // Only tags that start with "a " are links. The address after href= is held until the
            // closing tag.
            if (lower.rfind("a ", 0) == 0) {
                size_t at = lower.find("href=");
                if (at != std::string::npos) {
                    at += 5;
                    // Without a quote, the address runs to the next space or to the end of the
                    // tag.
                    const char quote = tag[at] == '"' || tag[at] == '\'' ? tag[at] : ' ';
                    const size_t from = quote == ' ' ? at : at + 1;
                    const size_t to = tag.find(quote, from);
                    pendingLink = tag.substr(from, to == std::string::npos ? std::string::npos : to - from);
                }
            } else if (lower == "/a" && !pendingLink.empty()) {
                out += " (" + pendingLink + ")";
                pendingLink.clear();
            } else if (lower == "br" || lower == "br/" || lower == "br /" || lower == "p" || lower == "/p") {
                out += "\n";
            }
            i = end + 1;
            continue;
        }
        if (html[i] == '&') {
            // Only these six entities are decoded; any other '&' is copied as it stands.
            static const std::pair<const char*, const char*> entities[] = {
                {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
            bool matched = false;
            for (const auto& [entity, text] : entities) {
                if (html.compare(i, std::strlen(entity), entity) == 0) {
                    out += text;
                    i += std::strlen(entity);
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        out += html[i++];
    }
    return out;
}

}  // namespace MessageUI_cpp
}  // namespace

// --- The form both composers show ---

class MFMailComposeForm : public UIViewController {
public:
    // create sets only one of mail and text. Both are weak, so the form, which its composer owns
    // through the navigation stack, does not keep the composer alive.
    Weak<MFMailComposeViewController> mail;
    Weak<MFMessageComposeViewController> text;
    Ref<UITextField> to;
    Ref<UITextField> subject;
    Ref<UITextView> body;
    std::string bodyShown;  // what the body view showed first (an HTML body's text)

    void viewDidLoad() override
    {
        using namespace MessageUI_cpp;
        UIViewController::viewDidLoad();
        const Ref<UIView> root = view();
        root->setBackgroundColor(UIColor::whiteColor());
        // A view that has no size yet gets 320 points of width, so the frames below stay positive.
        const CGFloat width = root->bounds().size.width > 0 ? root->bounds().size.width : 320;
        CGFloat y = 0;
        // Each row is a 40-point label and field plus a 1-point line, and y advances by 41 for the
        // next row.
        auto row = [&](const std::string& title, const std::string& value) {
            auto label = UILabel::initWithFrame(CGRectMake(10, y, 60, 40));
            label->setText(title);
            label->setFont(UIFont::systemFontOfSize(15));
            label->setTextColor(UIColor::grayColor());
            root->addSubview(label);
            auto field = UITextField::initWithFrame(CGRectMake(72, y + 5, width - 82, 30));
            field->setFont(UIFont::systemFontOfSize(15));
            field->setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
            field->setText(value);
            field->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            root->addSubview(field);
            auto line = UIView::initWithFrame(CGRectMake(0, y + 40, width, 1));
            line->setBackgroundColor(UIColor::colorWithWhite_alpha(0.85, 1));
            line->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            root->addSubview(line);
            y += 41;
            return field;
        };
        std::string bodyText;
        if (auto composer = mail.lock()) {
            setTitle(composer->subject().empty() ? "新邮件" : composer->subject());
            to = row("收件人:", joined(composer->toRecipients()));
            subject = row("主题:", composer->subject());
            if (!composer->attachments().empty()) {
                std::string names;
                for (const auto& attachment : composer->attachments()) {
                    if (!names.empty()) names += ", ";
                    // Sizes round up to whole kilobytes: 1025 bytes shows as 2 KB, 0 bytes as 0
                    // KB.
                    names += attachment.fileName + " (" +
                             std::to_string((attachment.data.length() + 1023) / 1024) + " KB)";
                }
                auto label = UILabel::initWithFrame(CGRectMake(10, y, width - 20, 36));
                label->setFont(UIFont::systemFontOfSize(13));
                label->setTextColor(UIColor::darkGrayColor());
                label->setText("附件: " + names);
                root->addSubview(label);
                y += 36;
            }
            // An HTML body is shown as its text, while the HTML itself stays in the composer.
            bodyText = composer->isBodyHTML() ? textOfHtml(composer->messageBody()) : composer->messageBody();
        } else if (auto composer = text.lock()) {
            setTitle("新信息");
            to = row("收件人:", joined(composer->recipients()));
            bodyText = composer->body();
        }
        // Falls back to 200 points when the view is no taller than the rows above it.
        const CGFloat height = root->bounds().size.height > y ? root->bounds().size.height - y : 200;
        body = UITextView::initWithFrame(CGRectMake(0, y, width, height));
        body->setFont(UIFont::systemFontOfSize(15));
        body->setText(bodyText);
        body->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        root->addSubview(body);
        // Kept so send can tell whether the person changed the body.
        bodyShown = bodyText;

        navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
            "取消", UIBarButtonItemStyleBordered, self<NSObject>(),
            UISelector::make("cancel", &MFMailComposeForm::cancelTapped)));
        navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle_style_target_action(
            "发送", UIBarButtonItemStyleDone, self<NSObject>(), UISelector::make("send", &MFMailComposeForm::sendTapped)));
        // Nothing goes without somebody to send it to: "发送" waits for a recipient, as it follows
        // what is typed into the recipients' field.
        to->addTarget_action_forControlEvents(
            self<NSObject>(), UIControlAction::make("recipientsChanged:", &MFMailComposeForm::recipientsChanged),
            UIControlEventEditingChanged);
        // Sets the first state from prefilled recipients; later changes arrive through the editing
        // event.
        updateSendButton();
    }

    // Whether the form as it now reads names anybody to send to (a mail's copies count too).
    bool hasRecipient() const
    {
        using namespace MessageUI_cpp;
        if (to && !splitRecipients(to->text()).empty()) return true;
        // Copies cannot be typed into this form, so they come from the composer as set.
        if (auto composer = mail.lock()) return !composer->ccRecipients().empty() || !composer->bccRecipients().empty();
        return false;
    }
    void updateSendButton()
    {
        if (auto item = navigationItem()->rightBarButtonItem()) item->setEnabled(hasRecipient());
    }
    void recipientsChanged(const Ref<UIControl>&) { updateSendButton(); }

    void cancelTapped()
    {
        // Only the link that create set resolves, so one composer acts.
        if (auto composer = mail.lock()) composer->cancel();
        if (auto composer = text.lock()) composer->cancel();
    }
    void sendTapped()
    {
        if (auto composer = mail.lock()) composer->send();
        if (auto composer = text.lock()) composer->send();
    }
};

// --- Mail ---

Ref<MFMailComposeViewController> MFMailComposeViewController::create()
{
    auto composer = make<MFMailComposeViewController>();
    auto form = UIViewController::make<MFMailComposeForm>();
    form->mail = composer;
    // The form becomes the stack's root, where formOf looks for it.
    composer->setViewControllers({form});
    return composer;
}

std::string MFMailComposeViewController::outboxPath() { return NSHomeDirectory() + "/Outbox"; }

bool MFMailComposeViewController::canSendMail()
{
    // A forced answer of 0 or 1 wins; -1 asks the file system on each call.
    const int forced = MessageUI_cpp::g_canSendMail;
    return forced >= 0 ? forced == 1 : MessageUI_cpp::outboxWritable();
}

void MFMailComposeViewController::setCanSendMail(bool can) { MessageUI_cpp::g_canSendMail = can ? 1 : 0; }

void MFMailComposeViewController::resetCanSend() { MessageUI_cpp::g_canSendMail = -1; }

void MFMailComposeViewController::simulateFinishWithResult(MFMailComposeResult result, const Ref<NSError>& error)
{
    // With no delegate, or one already released, nothing happens.
    if (auto delegate = mailDelegate_.lock()) {
        delegate->mailComposeController_didFinishWithResult_error(self<MFMailComposeViewController>(), result, error);
    }
}

namespace {
Ref<MFMailComposeForm> formOf(const std::vector<Ref<UIViewController>>& stack)
{
    // The form is the stack's root. The result is null when the stack is empty or its root is some
    // other controller.
    return stack.empty() ? nullptr : std::dynamic_pointer_cast<MFMailComposeForm>(stack.front());
}
}  // namespace

Ref<UITextField> MFMailComposeViewController::toField() const
{
    auto form = formOf(viewControllers());
    return form ? form->to : nullptr;
}

Ref<UITextField> MFMailComposeViewController::subjectField() const
{
    auto form = formOf(viewControllers());
    return form ? form->subject : nullptr;
}

Ref<UITextView> MFMailComposeViewController::bodyView() const
{
    auto form = formOf(viewControllers());
    return form ? form->body : nullptr;
}

std::string MFMailComposeViewController::messageText(const std::string& date, const std::string& messageId) const
{
    using namespace MessageUI_cpp;
    std::string m;
    m += "From: Ombri <ombri@localhost>\r\n";
    // To, Cc and Bcc appear only when joined leaves some entry. Recipients go through oneLine
    // only, not encoded words.
    if (!joined(to_).empty()) m += "To: " + joined(to_) + "\r\n";
    if (!joined(cc_).empty()) m += "Cc: " + joined(cc_) + "\r\n";
    if (!joined(bcc_).empty()) m += "Bcc: " + joined(bcc_) + "\r\n";
    // Subject is always written, even when it is empty.
    m += "Subject: " + headerValue(subject_) + "\r\n";
    m += "Date: " + date + "\r\n";
    m += "Message-ID: <" + messageId + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    const std::string bodyType =
        std::string(bodyIsHTML_ ? "text/html" : "text/plain") + "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n";
    if (attachments_.empty()) {
        // The empty line after the content headers separates them from the Base64 body.
        m += "Content-Type: " + bodyType + "\r\n" + base64Lines(body_);
        return m;
    }
    // Base64 never holds "-", so a boundary made of it cannot occur in the parts.
    const std::string boundary = "--ombri-" + messageId.substr(0, messageId.find('@'));
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    // The body is the first part and carries the same headers as a single-part message.
    m += "--" + boundary + "\r\nContent-Type: " + bodyType + "\r\n" + base64Lines(body_);
    for (const Attachment& attachment : attachments_) {
        // A missing MIME type becomes application/octet-stream.
        const std::string type = oneLine(attachment.mimeType.empty() ? "application/octet-stream" : attachment.mimeType);
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + type + "\r\n";
        m += "Content-Disposition: attachment; " + fileNameParameter(attachment.fileName) + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        const auto& bytes = attachment.data.vector();
        m += base64Lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // The closing delimiter adds -- after the boundary.
    m += "--" + boundary + "--\r\n";
    return m;
}

void MFMailComposeViewController::send()
{
    using namespace MessageUI_cpp;
    // Holds a strong reference, so the composer survives a delegate that drops its last reference
    // while handling the result.
    Ref<MFMailComposeViewController> keep = self<MFMailComposeViewController>();
    // Before the view loads the form has no fields, so the properties are sent as they were set.
    if (auto form = formOf(viewControllers()); form && form->isViewLoaded()) {
        if (!form->hasRecipient()) {
            return;  // the form stays open: a mail to nobody is not sent
        }
        // The typed field replaces to_, while Cc and Bcc stay as set.
        to_ = splitRecipients(form->to->text());
        subject_ = form->subject->text();
        // An unchanged body keeps the original, HTML included. Once the person edits it, the plain
        // text from the view is sent instead.
        if (form->body->text() != form->bodyShown) {
            body_ = form->body->text();  // what the person wrote replaces the page's HTML
            bodyIsHTML_ = false;
        }
    }
    const time_t now = std::time(nullptr);
    Ref<NSError> error;
    const std::optional<std::string> path =
        writeToOutbox("mail", ".eml", messageText(rfc5322Date(now), randomHex(24) + "@ombri.localhost"), error);
    if (path) {
        // On failure sentPath_ keeps the previous path.
        sentPath_ = *path;
    }
    // error is still null on success.
    simulateFinishWithResult(path ? MFMailComposeResultSent : MFMailComposeResultFailed, error);
}

void MFMailComposeViewController::cancel() { simulateFinishWithResult(MFMailComposeResultCancelled); }

// --- Text messages ---

Ref<MFMessageComposeViewController> MFMessageComposeViewController::create()
{
    auto composer = make<MFMessageComposeViewController>();
    auto form = UIViewController::make<MFMailComposeForm>();
    form->text = composer;
    composer->setViewControllers({form});
    return composer;
}

bool MFMessageComposeViewController::canSendText()
{
    const int forced = MessageUI_cpp::g_canSendText;
    return forced >= 0 ? forced == 1 : MessageUI_cpp::outboxWritable();
}

void MFMessageComposeViewController::setCanSendText(bool can) { MessageUI_cpp::g_canSendText = can ? 1 : 0; }

void MFMessageComposeViewController::resetCanSend() { MessageUI_cpp::g_canSendText = -1; }

void MFMessageComposeViewController::simulateFinishWithResult(MessageComposeResult result)
{
    if (auto delegate = messageDelegate_.lock()) {
        delegate->messageComposeViewController_didFinishWithResult(self<MFMessageComposeViewController>(), result);
    }
}

Ref<UITextField> MFMessageComposeViewController::recipientsField() const
{
    auto form = formOf(viewControllers());
    return form ? form->to : nullptr;
}

Ref<UITextView> MFMessageComposeViewController::bodyView() const
{
    auto form = formOf(viewControllers());
    return form ? form->body : nullptr;
}

void MFMessageComposeViewController::send()
{
    using namespace MessageUI_cpp;
    // Kept alive for the same reason as in the mail composer's send.
    Ref<MFMessageComposeViewController> keep = self<MFMessageComposeViewController>();
    if (auto form = formOf(viewControllers()); form && form->isViewLoaded()) {
        if (!form->hasRecipient()) {
            return;  // the form stays open: a message to nobody is not sent
        }
        recipients_ = splitRecipients(form->to->text());
        // The view's text always replaces body_, since a text body has no HTML form.
        body_ = form->body->text();
    }
    Ref<NSError> error;
    const std::optional<std::string> path =
        writeToOutbox("text", ".txt", "To: " + joined(recipients_) + "\n\n" + body_ + "\n", error);
    if (path) {
        sentPath_ = *path;
    }
    // No error is passed: the text delegate hears only the result.
    simulateFinishWithResult(path ? MessageComposeResultSent : MessageComposeResultFailed);
}

void MFMessageComposeViewController::cancel() { simulateFinishWithResult(MessageComposeResultCancelled); }
