// Hostile texts from the service (a megabyte word without a space, a title of 300 KB, runs of
// characters that take no room): a layout reads only what its lines can show, counted in characters
// read, and the lines it gives are those a full reading gives.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/graphics/TextLayout.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIStringDrawing.h"

namespace {
namespace LongTextTest_cpp {

// Passed as a width or height, this leaves that dimension unlimited, so only the line count, the
// height or the per-line reading can bound the layout.
constexpr CGFloat kInfinity = std::numeric_limits<CGFloat>::infinity();
// 1 << 20 is 1048576; "spaces after a word" is 4 + 1048576 + 3 = 1048583 bytes.
constexpr size_t kMegabyte = 1 << 20;

// Appends whole copies of piece until there are at least bytes bytes, so the result can overshoot
// by up to piece.size() - 1. Reserving bytes + piece.size() covers that in one allocation. For a
// 3-byte piece and 1 << 20 bytes, that is 349526 copies and 1048578 bytes. piece must not be
// empty, or the loop never ends.
std::string repeated(const std::string& piece, size_t bytes)
{
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) {
        out += piece;
    }
    return out;
}

// The characters read by what `work` does on this thread.
template <class Work>
size_t charactersReadBy(Work&& work)
{
    // Only the difference of the counter is used, so whatever earlier code read does not count.
    const size_t before = textlayout::charactersRead();
    work();
    return textlayout::charactersRead() - before;
}

// One hostile text, with the name printed beside every failing expectation about it.
struct Hostile {
    const char* name;
    std::string text;
};

const std::vector<Hostile>& hostileTexts()
{
    // Built once, on first call, and shared by both tests that use it. ATitleLabelReadsALinesWorth
    // takes the last entry, so the 300 KB title must stay at the end.
    static const std::vector<Hostile> texts = {
        {"a word of a megabyte", std::string(kMegabyte, 'a')},
        {"Chinese without a break", repeated("长", kMegabyte)},
        {"spaces after a word", "word" + std::string(kMegabyte, ' ') + "end"},
        {"zero-width spaces", repeated("\u200b", kMegabyte) + "end"},
        {"a title of 300 KB", repeated("超长的标题 a very long title ", 300 * 1024)},
    };
    return texts;
}

}  // namespace LongTextTest_cpp
}  // namespace

using namespace LongTextTest_cpp;

TEST(LongTextTest, LimitedLayoutsReadOnlyWhatTheirLinesCanShow)
{
    const textlayout::FontAtSize font = UIFont::boldSystemFontOfSize(12)->metrics();
    // layout is a plain function pointer, so every lambda in the table must capture nothing; text
    // and font arrive as arguments.
    struct Call {
        const char* name;
        size_t lines;  // lines the call may give
        textlayout::Layout (*layout)(const std::string&, const textlayout::FontAtSize&);
    };
    // Each call is bounded by a line count of 2, a height of 40 points with no line count (0), or
    // a single line. The last call has unlimited width. lines is the most each may return, and the
    // 40-point case is expected to fit two.
    const Call calls[] = {
        {"two lines, tail", 2,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutText(t, f, 270, kInfinity, 2, textlayout::kTailTruncation);
         }},
        {"two lines, head", 2,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutText(t, f, 270, kInfinity, 2, textlayout::kHeadTruncation);
         }},
        {"two lines, middle", 2,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutText(t, f, 270, kInfinity, 2, textlayout::kMiddleTruncation);
         }},
        {"40 points tall, word wrap", 2,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutText(t, f, 270, 40, 0, textlayout::kWordWrap);
         }},
        {"one line, tail", 1,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutSingleLine(t, f, 246, textlayout::kTailTruncation);
         }},
        {"one line, middle", 1,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutSingleLine(t, f, 246, textlayout::kMiddleTruncation);
         }},
        {"one line, clipped", 1,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutSingleLine(t, f, 246, textlayout::kClip);
         }},
        {"one line, unlimited width", 1,
         [](const std::string& t, const textlayout::FontAtSize& f) {
             return textlayout::layoutSingleLine(t, f, kInfinity, textlayout::kClip);
         }},
    };
    for (const Hostile& hostile : hostileTexts()) {
        for (const Call& call : calls) {
            textlayout::Layout layout;
            // layout is filled inside the measured lambda and checked afterwards, so the checks
            // add nothing to the count.
            const size_t read = charactersReadBy([&] { layout = call.layout(hostile.text, font); });
            // A few lines' worth, against the hundreds of thousands of characters of the text.
            EXPECT_LE(read, 32 * textlayout::kLineCharacterLimit) << hostile.name << ", " << call.name;
            // At least one line, even for a text of spaces or zero-width characters, and never
            // more than the call allows.
            EXPECT_GE(layout.lines.size(), 1u) << hostile.name << ", " << call.name;
            EXPECT_LE(layout.lines.size(), call.lines) << hostile.name << ", " << call.name;
        }
    }
}

TEST(LongTextTest, TruncatedLinesKeepTheTextsStartAndEnd)
{
    const textlayout::FontAtSize font = UIFont::systemFontOfSize(14)->metrics();
    const std::string text = "start " + std::string(kMegabyte, 'x') + " end";
    // At 200 points the run of x cannot join "start" on a line. The first line therefore ends at
    // the space and holds only "start", and the second is the cut start of the run, closed by an
    // ellipsis (U+2026).
    const auto tail = textlayout::layoutText(text, font, 200, kInfinity, 2, textlayout::kTailTruncation);
    ASSERT_EQ(tail.lines.size(), 2u);
    EXPECT_EQ(tail.lines[0].text, "start");
    EXPECT_TRUE(tail.lines[1].truncated);
    EXPECT_TRUE(tail.lines[1].text.ends_with("x\u2026")) << tail.lines[1].text;

    // Head truncation drops the front: the line opens with the ellipsis and keeps the text's end,
    // " end" included, within 200 points.
    const auto head = textlayout::layoutSingleLine(text, font, 200, textlayout::kHeadTruncation);
    ASSERT_EQ(head.lines.size(), 1u);
    EXPECT_TRUE(head.lines[0].text.starts_with("\u2026x")) << head.lines[0].text;
    EXPECT_TRUE(head.lines[0].text.ends_with("x end")) << head.lines[0].text;
    EXPECT_LE(head.size.width, 200);

    const auto middle = textlayout::layoutSingleLine(text, font, 200, textlayout::kMiddleTruncation);
    EXPECT_TRUE(middle.lines[0].text.starts_with("start x")) << middle.lines[0].text;
    EXPECT_TRUE(middle.lines[0].text.ends_with("x end")) << middle.lines[0].text;
}

TEST(LongTextTest, LimitedLinesAreTheFirstLinesOfTheWholeLayout)
{
    // Lines as long as a line may read, so the first reading falls short and more is read.
    const textlayout::FontAtSize font = UIFont::systemFontOfSize(14)->metrics();
    // whole.lines is indexed up to 59 without a size check, so this text must give at least 60
    // full lines at both widths.
    const std::string text = repeated("一段很长的文字 with words, ", 512 * 1024);
    // At infinite width no line ends for lack of room, yet each limit must still give exactly that
    // many lines, equal to the whole layout's.
    for (const CGFloat width : {CGFloat(300), kInfinity}) {
        // A line count of 0 means no limit: this is the full reading the limited layouts are
        // compared with.
        const auto whole = textlayout::layoutText(text, font, width, kInfinity, 0, textlayout::kWordWrap);
        for (const size_t limit : {size_t(1), size_t(7), size_t(60)}) {
            const auto some = textlayout::layoutText(text, font, width, kInfinity, limit, textlayout::kWordWrap);
            ASSERT_EQ(some.lines.size(), limit) << width;
            for (size_t i = 0; i < limit; ++i) {
                EXPECT_EQ(some.lines[i].text, whole.lines[i].text) << "width " << width << ", line " << i;
            }
        }
    }
}

TEST(LongTextTest, AFeedRowWithAMegabyteWordDrawsOnlyTheLinesOnTheScreen)
{
    const std::string word(kMegabyte, 'a');
    const Ref<UIFont> font = UIFont::boldSystemFontOfSize(12);
    // The row's height as the feed measures it, then its label drawn into a screen-sized picture.
    const CGFloat height = UIStringDrawing::sizeWithFont_constrainedToSize(word, font, CGSizeMake(270, 100000)).height;
    const auto label = UILabel::initWithFrame(CGRectMake(0, 0, 270, height));
    label->setNumberOfLines(0);
    label->setFont(font);
    label->setText(word);
    UIGraphicsBeginImageContext(CGSizeMake(270, 480));
    label->drawTextInRect(label->bounds());
    const auto records = UIGraphicsGetCurrentContext()->records();
    UIGraphicsEndImageContext();
    // At most the lines that fit in 480 points, plus one cut by the bottom edge; with a 15-point
    // line height that would be 33. The floor of 20 rules out drawing only a line or two.
    EXPECT_LE(records.size(), size_t(480 / font->metrics().roundedLineHeight()) + 1);
    EXPECT_GE(records.size(), 20u);
}

TEST(LongTextTest, ATitleLabelReadsALinesWorth)
{
    const std::string title = hostileTexts().back().text;
    const auto label = UILabel::initWithFrame(CGRectMake(0, 0, 246, 22));
    label->setFont(UIFont::boldSystemFontOfSize(17));
    // Font shrinking down to 10 points may measure the line at several sizes, hence a bound of 64
    // lines' worth rather than the 32 used above.
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumFontSize(10);
    label->setText(title);
    // Both the size query and the layer's display are counted, since either could read the whole
    // title.
    const size_t read = charactersReadBy([&] {
        label->sizeThatFits(CGSizeMake(246, 22));
        label->layer()->display();
    });
    EXPECT_LE(read, 64 * textlayout::kLineCharacterLimit);  // a few dozen measures of one line
    const auto& records = label->layer()->drawing()->records();
    // One drawn record ending in an ellipsis: the title is cut to a single line.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].text.ends_with("\u2026")) << records[0].text;
}
