#pragma once
// One page of the web view: parsed once, laid out at the view's width, drawn through the graphics
// context and touched by the view. The HTML and CSS engine does the layout; this file is its document
// container (fonts, text, images, borders and backgrounds on CGContext) and the page's live form
// controls. The view keeps the network and the history; a page knows nothing of either.
//
// Pages from the network are hostile: boundMarkup() cuts what the engine is given before it parses
// (elements per page, attributes per element, nesting), and boundStyleSheet() leaves out the style
// rules whose selectors are too deep or too complex, since the engine's parse, its style matching and
// its recursive layout are not bounded by themselves. What is left is still charged as it runs: every
// element the engine builds is one of the container's, which counts the work of matching styles and of
// layout (and the words of the text) against a budget of the page's own operations and memory; a page
// that spends it is refused (refusal() says why) and never shown half made. Parsing, and a rebuild
// (the page made and laid out anew beside the one shown), are safe off the main thread (each page has
// its own container; the fonts are shared and immutable); everything else belongs to the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Charset.h"
#include "platform/foundation/NSObjCRuntime.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"

class UIImage;

namespace webpage {

struct Limits {
    size_t maxElements = 50000;     // tags kept per page; the rest of the page is cut
    size_t maxAttributes = 64;      // attributes kept per tag
    size_t maxDepth = 200;          // open elements inside each other; deeper tags are dropped
    size_t maxTextPieces = 200000;  // words and blanks of the page's text; the rest of the text is cut
    // Style rules: a selector longer than this, nesting parentheses deeper, or joining more parts by
    // combinators leaves its rule out; a page keeps at most maxSelectors selectors in all its sheets.
    size_t maxSelectorLength = 256;
    size_t maxSelectorNesting = 3;
    size_t maxSelectorCombinators = 8;
    size_t maxSelectors = 4096;
    // The budget of one parse or one layout, counted in the page's own work and memory so that a page
    // gets the same answer on a loaded phone or beside a thread that allocates: the engine's operations
    // (style matching, property look-ups, boxes laid out, text measured by its length), and the bytes
    // of what the page makes the engine build (elements with their attributes and styles, words of
    // text, style sheets, tables' grids).
    uint64_t maxOperations = 40'000'000;
    size_t maxPageBytes = size_t(256) << 20;
    // The decoded pictures one page keeps (bytes of pixels); a picture past it stays blank.
    size_t maxPictureBytes = size_t(128) << 20;
};

// The markup with the limits applied (text is kept; tags past the limits are not; style elements keep
// only the rules boundStyleSheet keeps).
std::string boundMarkup(std::string_view html, const Limits& limits);
// A style sheet with the rules whose selectors pass the limits; `selectorsLeft` counts down the
// selectors the page may still have. At-rules other than @media and @import are left out.
std::string boundStyleSheet(std::string_view css, const Limits& limits, size_t& selectorsLeft);

// A page's bytes as the UTF-8 text the engine reads, and the encoding they were read in (forms are
// sent back in it). The encoding is the first that applies of: a byte-order mark; the charset the
// response named (`charset`, when known); for markup, a <meta charset> or <meta http-equiv
// content="...; charset=..."> in the first 1024 bytes; UTF-8 when the bytes are valid UTF-8; Windows
// Latin-1 otherwise. Labels are read as browsers read them: Latin-1 and ASCII as Windows Latin-1, GB2312
// and GBK as GB 18030 (their superset); a <meta> naming UTF-16 means UTF-8. Bytes not valid in the
// encoding show as U+FFFD.
struct DecodedText {
    std::string text;
    NSStringEncoding encoding = NSUTF8StringEncoding;
};
DecodedText decodePage(std::string_view bytes, std::string_view charset, bool isMarkup);
// The charset a <meta> in the first 1024 bytes of markup names ("" when none).
std::string metaCharset(std::string_view markup);

// The style sheets a page links (<link rel="stylesheet" href>), as absolute addresses in document order,
// at most `limit` of them; only addresses the page may load (http and https, or files beside a file).
std::vector<std::string> styleSheetLinks(std::string_view markup, const std::string& baseURL, size_t limit);
// Style sheets fetched for a page, by absolute address.
using StyleSheets = std::map<std::string, std::string>;

// Escapes text for HTML (&, <, >, ").
std::string escapeHTML(std::string_view text);

class Control;
class Container;
// The markup and style sheets a page was made from (kept for a rebuild).
struct Source;

// A field of a form, as submitted: name and value.
using Field = std::pair<std::string, std::string>;

// What lies under a point of the page.
struct Hit {
    std::string href;               // a link's address, as written
    Control* control = nullptr;     // a form control
};

class Document {
public:
    // Parses the markup (UTF-8) of the page at baseURL, with the linked style sheets that arrived (a
    // sheet missing from `sheets` is left out). Safe on any thread.
    static std::shared_ptr<Document> parse(std::string_view html, const std::string& baseURL, const Limits& limits,
                                           const StyleSheets& sheets = {});
    ~Document();

    // Why the page is not shown ("" while it is): its parse or a layout spent the budget. A refused
    // page has no content; it stays refused.
    const std::string& refusal() const { return refusal_; }

    // Lays the page out for a view of this size (points); answers the page's height (0 when refused).
    int layout(int width, int viewHeight);
    int width() const;
    int height() const;
    bool laidOut() const { return laidOutWidth_ > 0; }
    // The view width the page was last laid out for (0 before any layout).
    int layoutWidth() const { return laidOutWidth_; }
    // The budget the last parse or layout spent: the engine's operations and the bytes of the page.
    uint64_t spentOperations() const { return spentOperations_; }
    size_t spentBytes() const { return spentBytes_; }

    // Laying a shown page out again (its pictures arrived, its width changed) without touching it: a
    // new page is made from the same markup and style sheets with the pictures arrived so far, and
    // laid out for the view, away from the main thread; the view goes on showing (and taking touches
    // on) this one meanwhile. rebuild() takes what the new page needs on the main thread; build() is
    // safe on any thread. A new page that spends its budget comes back refused and is dropped.
    class Rebuild {
    public:
        std::shared_ptr<Document> build() const;

    private:
        friend class Document;
        std::shared_ptr<const Source> source_;
        std::map<std::string, std::shared_ptr<UIImage>> images_;
        size_t pictureBytes_ = 0;
        Limits limits_;
        int width_ = 0;
        int viewHeight_ = 0;
    };
    Rebuild rebuild(int width, int viewHeight, uint64_t maxOperations) const;
    // Main thread: the new page built from this one takes over what the person did on this one (the
    // fields' values, checks, choices, carets and focus) and the pictures that arrived since.
    void takeStateFrom(const Document& old);
    // Draws the part of the page within clip (page coordinates) into the context.
    void draw(const CGContextRef& context, CGRect clip);

    const std::string& baseURL() const { return baseURL_; }
    // The address a link or form action resolves against (the page's <base href> when it has one).
    std::string resolveBase() const;
    std::string title() const;
    // The page's text as a reader sees it: one line per block, blanks collapsed.
    std::string text() const;
    bool hasForm() const;

    // Scripts the view answers: the elements of a tag, document order; their markup and text.
    size_t countTag(const std::string& tag) const;
    std::string innerHTML(const std::string& tag, size_t index) const;
    std::string textContent(const std::string& tag, size_t index) const;

    Hit hitTest(CGPoint point) const;
    // The box of the n-th element of a tag on the page (its content box; CGRectNull when none).
    CGRect frameOfElement(const std::string& tag, size_t index) const;
    // The box of the first link to this address as written (CGRectNull when none).
    CGRect frameOfLink(const std::string& href) const;
    // The page's form controls in document order, and the fields a tap, Tab or Return can reach.
    std::vector<Control*> controls() const;
    std::vector<Control*> focusableControls() const;
    // The frame of a control on the page (points).
    CGRect frameOf(const Control* control) const;
    // A text entry's caret: where it stands on the page for a position in the value (UTF-16 units),
    // and the position nearest a point of the page (a tap).
    CGRect caretRect(const Control* control, NSUInteger index) const;
    NSUInteger characterIndexNearestPoint(const Control* control, CGPoint point) const;
    // Draws one control as it is now, over whatever the page drew there before (page coordinates),
    // with the caret when caretShown and the control has the focus.
    void drawControl(const CGContextRef& context, const Control* control, bool caretShown);

    // The fields a submission of control's form sends (the submitter's own name=value when it has a
    // name), the form's method ("get"/"post") and action as written; false when control is in no form.
    struct Submission {
        std::string method;
        std::string action;
        std::vector<Field> fields;
    };
    bool submission(const Control* submitter, Submission& out) const;
    // The form of the first form on the page with its first submit button (null when none).
    Control* firstSubmitter(bool& hasForm) const;
    // The first form on the page: its fields as a submission without a submitter's name.
    bool firstFormSubmission(Submission& out) const;

    // Images the page asked for (absolute addresses), and their arrival (null: it failed).
    std::vector<std::string> takeImageRequests();
    // True when the layout must run again (the image's size may change the page). A picture past the
    // page's share of picture memory (Limits::maxPictureBytes) is not kept: it stays blank.
    bool setImage(const std::string& url, const std::shared_ptr<UIImage>& image);

private:
    Document() = default;
    static std::shared_ptr<Document> make(const std::shared_ptr<const Source>& source,
                                          const std::map<std::string, std::shared_ptr<UIImage>>* images);
    void refuse(const char* why);
    std::unique_ptr<Container> container_;
    std::shared_ptr<void> doc_;  // the engine's document (kept opaque here)
    std::shared_ptr<const Source> source_;  // what the page was made from, for a rebuild
    std::string baseURL_;
    std::string refusal_;
    Limits limits_;
    int laidOutWidth_ = 0;
    int viewHeight_ = 0;
    uint64_t spentOperations_ = 0;
    size_t spentBytes_ = 0;
    size_t pictureBytes_ = 0;
    friend class Container;
};

// A live form control of a page.
class Control {
public:
    enum class Kind { Text, Password, TextArea, Checkbox, Radio, Select, Submit, Reset, Button, Hidden, File };
    virtual ~Control() = default;

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    // A new value; the caret goes to its end.
    void setValue(std::string value);
    // A text entry's caret or selection (UTF-16 units of the value), kept within the value.
    NSRange selection() const { return selection_; }
    void setSelection(NSRange range);
    bool checked() const { return checked_; }
    void setChecked(bool checked) { checked_ = checked; }
    bool disabled() const { return disabled_; }
    bool focused() const { return focused_; }
    void setFocused(bool focused) { focused_ = focused; }
    // A select's choices (label, value) and the one chosen.
    const std::vector<std::pair<std::string, std::string>>& options() const { return options_; }
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index) { selected_ = index; }
    // What a button says.
    std::string label() const;

    bool isTextEntry() const { return kind_ == Kind::Text || kind_ == Kind::Password || kind_ == Kind::TextArea; }
    bool isSubmit() const { return kind_ == Kind::Submit; }
    bool focusable() const { return !disabled_ && kind_ != Kind::Hidden; }

protected:
    Kind kind_ = Kind::Text;
    std::string name_;
    std::string value_;
    std::string label_;
    bool checked_ = false;
    bool disabled_ = false;
    bool focused_ = false;
    std::vector<std::pair<std::string, std::string>> options_;
    int selected_ = -1;
    NSRange selection_{0, 0};
    bool caretShown_ = true;
    // How far a one-line entry's text is shifted left so the caret stays inside the box.
    mutable CGFloat scrollX_ = 0;
    friend class Container;
    friend class Document;
};

// ASCII lower case; runs of HTML white space collapsed to one space, none at the ends.
std::string lowerASCII(std::string s);
std::string collapseWhiteSpace(std::string_view text);

}  // namespace webpage
