// Text layout and drawing: a paragraph of 2,000 characters of mixed Chinese and Latin text, laid out
// 300 points wide and drawn into a 300 x 2400 pixel bitmap at 15 points, in the bundle's Chinese font
// (WenQuanYi Micro Hei, as "STHeitiSC-Light").
//   BM_KitText          the kit's line breaker and glyph drawing (drawInRect_withZFont)
//   BM_AttributedLabel  the framesetter (shaping and ICU line breaks) through the attributed label
//   BM_Pango            the peer: Pango laying out and drawing the same text in the same font with cairo
// Paragraphs per second are the items per second.
// Hostile texts from the service, as a feed row shows them (system font, 12 points):
//   BM_LongWordRow      a 1 MB word without a space: the row's height measured as the feed does
//                       (270 points wide, at most 100,000 tall), then a label of that height drawn
//   BM_LongTitleLabel   a 300 KB title in a one-line label, measured and drawn
#include <benchmark/benchmark.h>

#include <cmath>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "../tests/support/fixtures/MixedParagraph.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/CGContext.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "widgets/AttributedLabel.h"
#include "widgets/CustomFontManager.h"
#include "widgets/TextDrawing.h"
#include "widgets/TextFont.h"

namespace {
namespace bench_text_cpp {

constexpr double kWidth = 300;
constexpr double kHeight = 2400;
constexpr float kSize = 15;

// 2,000 characters: sentences of a video description, Chinese with Latin words and numbers.
const std::string& paragraph()
{
    static const std::string text = NSString::fromUTF16(mixedParagraph());
    return text;
}

CGContextRef bitmap()
{
    return CGContext::createImageContext(CGSizeMake(kWidth, kHeight), 1);
}

void BM_KitText(benchmark::State& state)
{
    MainThreadScope main;
    const Ref<TextFont> font = CustomFontManager::sharedManager()->textFontWithName_pointSize("STHeitiSC-Light", kSize);
    if (!font) {
        state.SkipWithError("no bundle font");
        return;
    }
    const CGContextRef c = bitmap();
    UIGraphicsPushContext(c);
    CGFloat height = 0;
    for (auto _ : state) {
        c->clearRect(CGRectMake(0, 0, kWidth, kHeight));
        const CGSize size = CustomFontLabelStringDrawing::drawInRect_withZFont(paragraph(), CGRectMake(0, 0, kWidth, kHeight), font);
        benchmark::DoNotOptimize(size);
        height = size.height;
    }
    UIGraphicsPopContext();
    state.SetItemsProcessed(state.iterations());
    // The paragraph's height and lines, to compare the line breaks of the two paths. A line of the
    // kit's drawing at 15 points is the font's leading and 4 points more, so the heights differ by
    // the lines' spacing even where the lines break alike.
    state.counters["height_px"] = height;
    state.counters["lines"] = std::round(height / (font->leading() + 4));
}
BENCHMARK(BM_KitText)->Unit(benchmark::kMillisecond);

void BM_AttributedLabel(benchmark::State& state)
{
    MainThreadScope main;
    const Ref<AttributedLabel> label = AttributedLabel::initWithFrame(CGRectMake(0, 0, kWidth, kHeight));
    label->setFont(UIFont::fontWithName_size("STHeitiSC-Light", kSize));
    label->setNumberOfLines(0);
    label->setVerticalAlignment(1);
    const CGContextRef c = bitmap();
    UIGraphicsPushContext(c);
    for (auto _ : state) {
        c->clearRect(CGRectMake(0, 0, kWidth, kHeight));
        label->setText(paragraph());  // a new text: shaped and laid out again
        label->drawTextInRect(label->bounds());
    }
    UIGraphicsPopContext();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AttributedLabel)->Unit(benchmark::kMillisecond);

void BM_Pango(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth), int(kHeight));
    cairo_t* cr = cairo_create(surface);
    PangoFontDescription* description = pango_font_description_from_string("WenQuanYi Micro Hei");
    pango_font_description_set_absolute_size(description, kSize * PANGO_SCALE);
    int height = 0;
    int lines = 0;
    for (auto _ : state) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        PangoLayout* layout = pango_cairo_create_layout(cr);  // a new layout: shaped and broken again
        pango_layout_set_font_description(layout, description);
        pango_layout_set_width(layout, int(kWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, paragraph().data(), int(paragraph().size()));
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, layout);
        pango_layout_get_pixel_size(layout, nullptr, &height);
        lines = pango_layout_get_line_count(layout);
        g_object_unref(layout);
    }
    state.counters["height_px"] = height;
    state.counters["lines"] = lines;
    pango_font_description_free(description);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Pango)->Unit(benchmark::kMillisecond);

void BM_LongWordRow(benchmark::State& state)
{
    MainThreadScope main;
    const std::string word(1 << 20, 'a');
    const Ref<UIFont> font = UIFont::boldSystemFontOfSize(12);
    const CGContextRef c = CGContext::createImageContext(CGSizeMake(270, 480), 1);
    UIGraphicsPushContext(c);
    for (auto _ : state) {
        const CGFloat height = UIStringDrawing::sizeWithFont_constrainedToSize(word, font, CGSizeMake(270, 100000)).height;
        const Ref<UILabel> label = UILabel::initWithFrame(CGRectMake(0, 0, 270, height));
        label->setNumberOfLines(0);
        label->setFont(font);
        label->setText(word);
        label->drawTextInRect(label->bounds());
        benchmark::DoNotOptimize(height);
    }
    UIGraphicsPopContext();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongWordRow)->Unit(benchmark::kMillisecond);

void BM_LongTitleLabel(benchmark::State& state)
{
    MainThreadScope main;
    std::string title;
    while (title.size() < 300 * 1024) {
        title += "超长的标题 a very long title ";
    }
    const CGContextRef c = CGContext::createImageContext(CGSizeMake(246, 22), 1);
    UIGraphicsPushContext(c);
    for (auto _ : state) {
        const Ref<UILabel> label = UILabel::initWithFrame(CGRectMake(0, 0, 246, 22));
        label->setFont(UIFont::boldSystemFontOfSize(17));
        label->setText(title);
        benchmark::DoNotOptimize(label->sizeThatFits(CGSizeMake(246, 22)));
        label->drawTextInRect(label->bounds());
    }
    UIGraphicsPopContext();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongTitleLabel)->Unit(benchmark::kMillisecond);

}  // namespace bench_text_cpp
}  // namespace

BENCHMARK_MAIN();
