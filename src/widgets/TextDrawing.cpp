/*
 * Lays out UTF-16 text carrying attribute runs (font, colors, underline, strikethrough) and either
 * measures it or draws it into the current graphics context. Layout turns the runs into contiguous
 * pieces and maps each piece's glyphs and advances lazily, through a font table cache that lives
 * for one call. drawOrSizeTextConstrainedToSize fills lines greedily up to the width, breaking at
 * spaces, break opportunities or newlines, and stops at the line count or height limit; it can end
 * the last line with an ellipsis. drawTextInRect saves the context state, sets the text matrix and
 * origin, runs that walk, then restores the state. The two public namespaces wrap it, either
 * building a one-font run or taking an attributed string, while TextDefaultAttributes supplies any
 * attribute a run omits.
 */
#include "widgets/TextDrawing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/TextLayout.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "widgets/CustomFontManager.h"

namespace {
namespace TextDrawing_cpp {

// The character added by tail truncation; ellipsisIn maps it in the font of a given run.
constexpr char16_t kEllipsis = u'\u2026';

bool isNewline(char32_t c)
{
    // Covers LF through CR, so vertical tab and form feed too, plus NEL and the two Unicode
    // separators; only singleLineText uses this wider set, and the layout loop ends lines only at
    // LF, NEL and CR.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The number of units of the character at i (2 for a whole surrogate pair).
size_t unitsAt(const std::u16string& text, size_t i)
{
    // An unpaired surrogate, including a high surrogate in the last unit, counts as a one-unit
    // character, so each walk over the text still moves forward.
    return isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
}

char32_t codePointAt(const std::u16string& text, size_t i)
{
    if (unitsAt(text, i) == 2) {
        // Example: the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
    }
    return text[i];
}

// The start of the character that ends just before i.
size_t previousCharacter(const std::u16string& text, size_t i)
{
    // Requires i > 0; the ellipsis loops ensure this by checking line.end > line.start first.
    if (i >= 2 && isLowSurrogate(text[i - 1]) && isHighSurrogate(text[i - 2])) {
        return i - 2;
    }
    return i - 1;
}

Value attributeOrDefault(const Value& attributes, const char* key)
{
    Value v = attributes[key];
    // An attribute missing from the run, or one whose value tests false, comes from
    // TextDefaultAttributes, so a run may set only its font and still get colors and styles.
    return v ? v : TextDefaultAttributes()[key];
}

// One run as the layout reads it: its font, its font's character map (shared through the call's
// cache), and one glyph and one advance per code point, computed once per call.
struct LoadedRun {
    // Unit offsets [start, end) into the layout's text, clamped to its length.
    size_t start = 0;
    size_t end = 0;
    Value attributes;
    Ref<TextFont> font;
    // Owned by the Layout's FontTableCache and valid only while that Layout lives; null when the
    // run has no font.
    const fontTable* table = nullptr;
    // Set by Layout::load before mapping, so the glyph vectors are filled at most once.
    bool loaded = false;
    std::vector<CGGlyph> glyphs;    // by code point
    std::vector<float> advances;    // by code point
    // Indexed by unit offset from start; both units of a surrogate pair hold the same index into
    // glyphs and advances.
    std::vector<uint32_t> glyphAt;  // code point number of each unit of the run
};

// Reads each distinct CGFont's character map once per layout call and frees every table it read
// when destroyed; keys are raw font pointers, so runs sharing a CGFont share a table.
class FontTableCache {
public:
    ~FontTableCache()
    {
        for (auto& [font, table] : tables_) {
            releaseFontTable(table);
        }
    }
    const fontTable* tableFor(const CGFontRef& font)
    {
        auto it = tables_.find(font.get());
        if (it != tables_.end()) {
            return it->second;
        }
        fontTable* table = readFontTableFromCGFont(font);
        tables_.emplace(font.get(), table);
        return table;
    }

private:
    std::map<const CGFont*, fontTable*> tables_;
};

struct GlyphAndAdvance {
    CGGlyph glyph = 0;
    float advance = 0;
};

// Maps one character (one unit or a surrogate pair, hence the two-slot buffer) to its first glyph
// and that glyph's advance in the run's font; callers only reach it for runs with a font.
GlyphAndAdvance mapOne(const LoadedRun& run, const char16_t* units, size_t count)
{
    GlyphAndAdvance g;
    CGGlyph glyphs[2] = {0, 0};
    size_t written = 0;
    mapCharactersToGlyphsInFont(run.table, units, count, glyphs, &written);
    g.glyph = glyphs[0];
    mapGlyphsToAdvancesInFont(run.font, 1, &g.glyph, &g.advance);
    return g;
}

class Layout {
public:
    // Each run ends where the next starts and the last ends at the text end, so runs must come in
    // increasing index order; the text is held by reference and must outlive the Layout, and no
    // glyphs are mapped yet.
    Layout(const std::u16string& text, const TextAttributeRuns& runs) : text_(text)
    {
        for (size_t r = 0; r < runs.size(); ++r) {
            LoadedRun run;
            run.start = std::min<size_t>(runs[r]->index(), text_.size());
            run.end = r + 1 < runs.size() ? std::min<size_t>(runs[r + 1]->index(), text_.size()) : text_.size();
            run.attributes = runs[r]->attributes();
            run.font = attributeOrDefault(run.attributes, TextFontAttributeName).object<TextFont>();
            runs_.push_back(std::move(run));
        }
        // With no runs at all, one default-font run covers the whole text, so run(0) is valid for
        // later calls.
        if (runs_.empty()) {
            LoadedRun run;
            run.end = text_.size();
            run.attributes = Value::dictionary();
            run.font = attributeOrDefault(run.attributes, TextFontAttributeName).object<TextFont>();
            runs_.push_back(std::move(run));
        }
    }

    size_t runCount() const { return runs_.size(); }
    const std::u16string& text() const { return text_; }

    // Linear scan for the last run starting at or before i, or run 0 if none; of runs sharing a
    // start, the later wins. Example: starts 0, 5, 5, 9 and i = 5 give run 2.
    size_t runHolding(size_t i) const
    {
        size_t r = 0;
        while (r + 1 < runs_.size() && runs_[r + 1].start <= i) {
            ++r;
        }
        return r;
    }

    // Maps a run's glyphs on first access only, so runs no measured or drawn line reaches cost
    // nothing.
    LoadedRun& run(size_t r)
    {
        LoadedRun& run = runs_[r];
        if (!run.loaded) {
            load(run);
        }
        return run;
    }

    // i must lie in the run's [start, end); its unit offset selects the per-character entry shared
    // by both units of a pair.
    float advanceAt(size_t r, size_t i) { LoadedRun& lr = run(r); return lr.advances[lr.glyphAt[i - lr.start]]; }
    CGGlyph glyphAt(size_t r, size_t i) { LoadedRun& lr = run(r); return lr.glyphs[lr.glyphAt[i - lr.start]]; }

    // A run without a font gives glyph 0 and advance 0, so truncation then adds no width.
    GlyphAndAdvance ellipsisIn(size_t r)
    {
        LoadedRun& lr = run(r);
        if (!lr.font) {
            return {};
        }
        const char16_t e = kEllipsis;
        return mapOne(lr, &e, 1);
    }

private:
    void load(LoadedRun& run)
    {
        run.loaded = true;
        if (run.font) {
            run.table = cache_.tableFor(run.font->cgFont());
        }
        // One glyph and advance per character; a surrogate pair split by the run's end is clipped
        // to the units inside the run and mapped alone, and runs without a font get glyph 0 with
        // advance 0, so their characters take no width.
        run.glyphAt.resize(run.end - run.start);
        for (size_t i = run.start; i < run.end;) {
            const size_t n = std::min(unitsAt(text_, i), run.end - i);
            for (size_t k = 0; k < n; ++k) {
                run.glyphAt[i - run.start + k] = uint32_t(run.glyphs.size());
            }
            const GlyphAndAdvance g = run.font ? mapOne(run, text_.data() + i, n) : GlyphAndAdvance{};
            run.glyphs.push_back(g.glyph);
            run.advances.push_back(g.advance);
            i += n;
        }
    }

    const std::u16string& text_;
    std::vector<LoadedRun> runs_;
    FontTableCache cache_;
};

// A missing font contributes zero leading and ascender, so it neither grows a line nor trips the
// height checks.
float fontLeading(const Ref<TextFont>& f) { return f ? f->leading() : 0; }
float fontAscender(const Ref<TextFont>& f) { return f ? f->ascender() : 0; }

bool isClearColor(const Ref<UIColor>& c)
{
    // A missing color counts as clear, so no background is filled; other colors are compared with
    // clearColor through CGColorEqualToColor.
    return !c || CGColorEqualToColor(c->CGColor(), UIColor::clearColor()->CGColor());
}

// One line, as it is drawn: the characters [start, end) and, under tail truncation, an ellipsis after
// them in the font of the run that holds the last kept character.
struct LineToDraw {
    size_t start = 0;
    size_t end = 0;
    // Includes the ellipsis advance when one is added; alignment uses it.
    float width = 0;
    // Offset of the line's top from the rect's top; each line starts where the previous one's
    // height ends.
    float top = 0;
    float height = 0;
    // Largest ascender among the fonts met on the line; the baseline lies this far below top.
    float ascender = 0;
    bool ellipsis = false;
    // Run whose font the ellipsis was mapped in; drawLine appends the ellipsis after that run's
    // piece.
    size_t ellipsisRun = 0;
    GlyphAndAdvance ellipsisGlyph;
};

// Draws one line as one glyph batch per run it crosses, each batch placed at the running left
// edge; nothing is drawn without a current context.
void drawLine(Layout& layout, const LineToDraw& line, float widthLimit, int alignment, bool ignoreColors)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    if (!c) {
        return;
    }
    float left = 0;
    // Alignment 1 centers and 2 right-aligns, any other value starts at 0. Example: limit 100 and
    // width 60 give left 20 when centered and 40 when right-aligned.
    if (alignment == 1) {
        left = (widthLimit - line.width) / 2;
    } else if (alignment == 2) {
        left = widthLimit - line.width;
    }
    const float baseline = line.top + line.ascender;
    size_t i = line.start;
    size_t r = layout.runHolding(line.start);
    // With an ellipsis the last run is the ellipsis's run, which holds the last kept character; an
    // empty line stops at its first run.
    const size_t lastRun = line.ellipsis ? line.ellipsisRun : (line.end > line.start ? layout.runHolding(line.end - 1) : r);
    for (; r <= lastRun && r < layout.runCount(); ++r) {
        LoadedRun& run = layout.run(r);
        const size_t pieceEnd = std::min(run.end, line.end);
        std::vector<CGGlyph> glyphs;
        std::vector<CGPoint> positions;
        float width = 0;
        // Positions are relative to this piece, because the text position moves to left for each
        // run; surrogate pairs step two units.
        for (size_t k = std::max(i, run.start); k < pieceEnd; k += std::min(unitsAt(layout.text(), k), pieceEnd - k)) {
            glyphs.push_back(layout.glyphAt(r, k));
            positions.push_back({width, 0});
            width += layout.advanceAt(r, k);
        }
        if (line.ellipsis && r == line.ellipsisRun) {
            glyphs.push_back(line.ellipsisGlyph.glyph);
            positions.push_back({width, 0});
            width += line.ellipsisGlyph.advance;
        }
        i = pieceEnd;
        // Runs with nothing to show, or no font, draw nothing; their glyphs carry zero advance, so
        // left needs no update.
        if (glyphs.empty() || !run.font) {
            continue;
        }
        c->setFont(run.font->cgFont());
        c->setFontSize(run.font->pointSize());
        // With ignoreColors the fill color stays as the context has it, so the font wrappers draw
        // in the context's current color.
        if (!ignoreColors) {
            const Ref<UIColor> background = attributeOrDefault(run.attributes, TextBackgroundColorAttributeName).object<UIColor>();
            if (!isClearColor(background)) {
                c->setFillColor(background->CGColor());
                // The background spans the full line height but only this piece's width.
                c->fillRect(CGRectMake(left, line.top, width, line.height));
            }
            const Ref<UIColor> foreground = attributeOrDefault(run.attributes, TextForegroundColorAttributeName).object<UIColor>();
            if (foreground) {
                c->setFillColor(foreground->CGColor());
            }
        }
        c->setTextPosition(left, baseline);
        c->showGlyphsAtPositions(glyphs.data(), positions.data(), glyphs.size());
        // Underline and strikethrough use the current fill color, so they match the text; the
        // underline sits on the baseline, the strikethrough half the x-height above it.
        if (attributeOrDefault(run.attributes, TextUnderlineStyleAttributeName).intValue() != 0) {
            c->fillRect(CGRectMake(left, baseline, width, 1));
        }
        if (attributeOrDefault(run.attributes, TextStrikethroughStyleAttributeName).intValue() != 0) {
            c->fillRect(CGRectMake(left, baseline - run.font->xHeight() / 2, width, 2));
        }
        left += width;
    }
}

// With one line allowed, line breaks read as spaces (a CR LF pair as one): the text and the run
// starts are rewritten accordingly.
std::u16string singleLineText(const std::u16string& text, TextAttributeRuns& runs)
{
    std::u16string out;
    out.reserve(text.size());
    // Maps each old unit offset to its new one, with one extra slot for the end. Example: "a\r\nb"
    // becomes "a b" and offsets 0 to 4 map to 0, 1, 1, 2, 3, so a run starting at the LF moves
    // onto the space.
    std::vector<size_t> newIndex(text.size() + 1, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        newIndex[i] = out.size();
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.push_back(u' ');
            newIndex[++i] = out.size() - 1;
        } else {
            out.push_back(isNewline(text[i]) ? u' ' : text[i]);
        }
    }
    newIndex[text.size()] = out.size();
    // Only a CR LF pair shortens the text; otherwise every offset is unchanged and the runs are
    // kept.
    if (out.size() != text.size()) {
        TextAttributeRuns moved;
        for (const Ref<TextAttributeRun>& run : runs) {
            const size_t at = newIndex[std::min<size_t>(run->index(), text.size())];
            // Runs landing on the same new offset keep only the later run's attributes.
            if (!moved.empty() && moved.back()->index() == at) {
                moved.pop_back();
            }
            moved.push_back(TextAttributeRun::attributeRunWithIndex_attributes(at, run->attributes()));
        }
        runs = std::move(moved);
    }
    return out;
}

// Rounds up to whole points; only the sizing paths use it, while drawing returns the raw size.
CGSize ceilSize(CGSize s) { return CGSizeMake(std::ceil(s.width), std::ceil(s.height)); }

// One run covering the whole text with only a font set, so colors and styles come from the
// defaults.
TextAttributeRuns runForFont(const Ref<TextFont>& font)
{
    return {TextAttributeRun::attributeRunWithIndex_attributes(0, Value::dictionary({{TextFontAttributeName, Value(font)}}))};
}

// A null font yields a zero size without any layout; alignment is 0 since nothing is drawn.
CGSize sizeWith(const std::string& text, const Ref<TextFont>& font, CGSize size, NSUInteger lines, int mode)
{
    if (!font) {
        return CGSizeZero;
    }
    return ceilSize(drawOrSizeTextConstrainedToSize(false, NSString::toUTF16(text), runForFont(font), size, lines, mode, 0, true));
}

// Draws with ignoreColors set and returns the unrounded size; a null font draws nothing.
CGSize drawWith(const std::string& text, CGRect rect, const Ref<TextFont>& font, NSUInteger lines, int mode, int alignment)
{
    if (!font) {
        return CGSizeZero;
    }
    return drawTextInRect(rect, NSString::toUTF16(text), runForFont(font), mode, alignment, lines, true);
}

Ref<TextFont> fontAt(const CGFontRef& font, CGFloat size) { return TextFont::fontWithCGFont_size(font, float(size)); }

// Attributed strings keep their own runs and colors, so ignoreColors is false; a null string gives
// a zero size.
CGSize sizeOf(const Ref<const TextAttributedString>& s, CGSize size, NSUInteger lines, int mode)
{
    if (!s) {
        return CGSizeZero;
    }
    return ceilSize(drawOrSizeTextConstrainedToSize(false, s->utf16String(), s->attributes(), size, lines, mode, 0, false));
}

CGSize drawOf(const Ref<const TextAttributedString>& s, CGRect rect, NSUInteger lines, int mode, int alignment)
{
    if (!s) {
        return CGSizeZero;
    }
    return drawTextInRect(rect, s->utf16String(), s->attributes(), mode, alignment, lines, false);
}

}  // namespace TextDrawing_cpp
}  // namespace

const Value& TextDefaultAttributes()
{
    // Built once on first use: the 12-point system font is tried first, and a throw or null result
    // falls back to a named 12-point font from CustomFontManager.
    static const Value defaults = [] {
        Ref<TextFont> font;
        try {
            font = TextFont::fontWithUIFont(UIFont::systemFontOfSize(12));
        } catch (...) {
        }
        if (!font) {
            font = CustomFontManager::sharedManager()->textFontWithName_pointSize("Helvetica", 12);
        }
        return Value::dictionary({{TextFontAttributeName, Value(font)},
                                  {TextForegroundColorAttributeName, Value(UIColor::blackColor())},
                                  {TextBackgroundColorAttributeName, Value(UIColor::clearColor())},
                                  {TextUnderlineStyleAttributeName, Value(0)},
                                  {TextStrikethroughStyleAttributeName, Value(0)}});
    }();
    return defaults;
}

CGSize drawOrSizeTextConstrainedToSize(bool performDraw, const std::u16string& string, const TextAttributeRuns& runs,
                                       CGSize constrainedSize, NSUInteger maxLines, int lineBreakMode, int alignment,
                                       bool ignoreColors)
{
    using namespace TextDrawing_cpp;
    // Copied so singleLineText can rewrite run starts without touching the caller's runs; the
    // Layout references the local text for the whole call.
    TextAttributeRuns lineRuns = runs;
    const std::u16string text = maxLines == 1 ? singleLineText(string, lineRuns) : string;
    Layout layout(text, lineRuns);
    // One flag per unit offset, read as a place where a line may begin.
    const std::vector<bool> opportunity = textlayout::lineBreaksOf(text).allowed;
    const float widthLimit = float(constrainedSize.width);
    const float heightLimit = float(constrainedSize.height);
    const size_t length = text.size();

    size_t i = 0;
    size_t r = 0;  // the run loaded last: its font is the current font
    // A maxLines of 0 means no line limit; the count starts at 1 for the line being built.
    NSUInteger lineCount = 1;
    float totalHeight = 0;
    float widthUsed = 0;
    bool lastLine = false;
    // Empty text lays out no line and returns a zero size.
    while (i < length && !lastLine) {
        if (maxLines != 0 && lineCount == maxLines) {
            lastLine = true;
        }
        LineToDraw line;
        line.start = i;
        // The line starts in the run where the previous line stopped, since r carries over, so
        // that font sets the first height; later runs can only raise it.
        Ref<TextFont> font = layout.run(r).font;
        // The height is the font's leading, plus 4 when its point size is exactly 15.
        float lineHeight = fontLeading(font) + (font && font->pointSize() == 15.0f ? 4 : 0);
        float lineAscender = fontAscender(font);
        float lineWidth = 0;
        bool haveBreak = false;
        size_t breakPos = 0, breakRun = 0;
        float breakWidth = 0, breakHeight = 0, breakAscender = 0;
        size_t skip = 0;
        while (true) {
            if (i >= length) {
                break;
            }
            // Entering another run: the line takes the tallest leading met, and if the taller
            // font's ascender no longer fits below totalHeight, the line ends before this
            // character as the last one.
            if (i >= layout.run(r).end) {
                r = layout.runHolding(i);
                const Ref<TextFont>& next = layout.run(r).font;
                if (fontLeading(next) > lineHeight) {
                    lineHeight = fontLeading(next);
                    if (totalHeight + fontAscender(next) > heightLimit) {
                        lastLine = true;
                        break;
                    }
                }
                lineAscender = std::max(lineAscender, fontAscender(next));
            }
            const char32_t ch = codePointAt(text, i);
            const size_t units = unitsAt(text, i);
            const bool space = ch == u' ';
            // A line may end at a space (the spaces from there on are skipped), or where the next line may
            // start when no space comes before (a space already offered the break).
            if (space || (opportunity[i] && !(i > 0 && text[i - 1] == u' '))) {
                // The break records the line as it stands before this character, so breaking there
                // leaves the character for the next line.
                haveBreak = true;
                breakPos = i;
                breakRun = r;
                breakWidth = lineWidth;
                breakHeight = lineHeight;
                breakAscender = lineAscender;
            }
            // LF and NEL end the line before themselves and skip lets the next line start after
            // them; other characters isNewline accepts are laid out as ordinary ones here.
            if (ch == 0x0A || ch == 0x85) {
                skip = 1;
                break;
            }
            if (ch == 0x0D) {
                // A CR followed by LF is skipped as one break.
                skip = i + 1 < length && text[i + 1] == u'\n' ? 2 : 1;
                break;
            }
            const float advance = layout.advanceAt(r, i);
            if (lineWidth + advance > widthLimit) {
                const float ascender = fontAscender(layout.run(r).font);
                // The line is the last when one more line of this height plus the current font's
                // ascender would pass the limit. Example: limit 40, height 18, ascender 14: the
                // first line gives 32 and fits, the second 18 + 18 + 14 = 50 and does not.
                if (totalHeight + lineHeight + ascender > heightLimit) {
                    lastLine = true;
                }
                // Back up only to a break after the line start, outside mode 1, and not on the
                // last line under mode 2; otherwise the line ends before the overflowing
                // character. Example with advances of 10 and limit 50: in "ab cde" the e reaches
                // 60, so the line returns to the space at 2 with width 20 and skip 1, and the next
                // line starts at c.
                if (haveBreak && breakPos > line.start && lineBreakMode != 1 && !(lastLine && lineBreakMode == 2)) {
                    i = breakPos;
                    r = breakRun;
                    lineWidth = breakWidth;
                    lineHeight = breakHeight;
                    lineAscender = breakAscender;
                    // The break's run may have another ascender, so the height check is redone for
                    // it.
                    if (!lastLine && totalHeight + lineHeight + fontAscender(layout.run(r).font) > heightLimit) {
                        lastLine = true;
                    }
                    // Counts the spaces from the break on; skip is still 0 here because only
                    // newlines set it, and they leave the loop first.
                    while (i + skip < length && text[i + skip] == u' ') {
                        ++skip;
                    }
                } else if (i == line.start) {
                    // A width below this character's advance: the line still takes it, so the layout
                    // always moves on.
                    lineWidth += advance;
                    i += units;
                }
                break;
            }
            lineWidth += advance;
            i += units;
        }
        line.end = i;

        // Mode 4 ends the last line with an ellipsis, only when text remains past the line and its
        // skipped units.
        if (lastLine && i + skip < length && lineBreakMode == 4) {
            size_t er = r;
            GlyphAndAdvance e = layout.ellipsisIn(er);
            // Drops characters from the end until the ellipsis fits, never the first one,
            // following each dropped character's run for its advance and the ellipsis font.
            // Example: advances of 10, limit 50, ellipsis 12: "abcde" at 50 drops e (52 still too
            // wide) and d, leaving "abc" and a width of 42 with the ellipsis.
            while (line.end > line.start && previousCharacter(text, line.end) > line.start &&
                   lineWidth + e.advance > widthLimit) {
                const size_t p = previousCharacter(text, line.end);
                if (p < layout.run(er).start) {
                    er = layout.runHolding(p);
                    e = layout.ellipsisIn(er);
                }
                lineWidth -= layout.advanceAt(er, p);
                line.end = p;
            }
            // Trailing spaces go next, so the ellipsis follows a visible character; the first
            // character stays.
            while (line.end > line.start && previousCharacter(text, line.end) > line.start &&
                   text[line.end - 1] == u' ') {
                const size_t p = line.end - 1;
                if (p < layout.run(er).start) {
                    er = layout.runHolding(p);
                    e = layout.ellipsisIn(er);
                }
                lineWidth -= layout.advanceAt(er, p);
                line.end = p;
            }
            // Moves the ellipsis into the run holding the last kept character, even when no
            // trimming moved er there.
            if (line.end > line.start && line.end - 1 < layout.run(er).start) {
                er = layout.runHolding(line.end - 1);
                e = layout.ellipsisIn(er);
            }
            lineWidth += e.advance;
            line.ellipsis = true;
            line.ellipsisRun = er;
            line.ellipsisGlyph = e;
        }

        // The result is the widest line by the sum of line heights, unrounded here.
        widthUsed = std::max(widthUsed, lineWidth);
        line.width = lineWidth;
        line.top = totalHeight;
        line.height = lineHeight;
        line.ascender = lineAscender;
        totalHeight += lineHeight;
        if (performDraw) {
            drawLine(layout, line, widthLimit, alignment, ignoreColors);
        }
        // Skipped newline or spaces move i before the next line; r is corrected once that line
        // reaches past its run's end.
        i += skip;
        ++lineCount;
    }
    return CGSizeMake(widthUsed, totalHeight);
}

// Uses the rect's origin as the layout origin and restores the context afterwards; without a
// context it only measures, still returning the size.
CGSize drawTextInRect(CGRect rect, const std::u16string& string, const TextAttributeRuns& runs, int lineBreakMode,
                      int alignment, NSUInteger numberOfLines, bool ignoreColors)
{
    const CGContextRef c = UIGraphicsGetCurrentContext();
    if (c) {
        c->saveGState();
        // Flips the text space vertically to match the layout, where tops and baselines increase
        // down the rect.
        c->setTextMatrix(CGAffineTransform{1, 0, 0, -1, 0, 0});
        c->translateCTM(rect.origin.x, rect.origin.y);
        c->setTextDrawingMode(kCGTextFill);
    }
    const CGSize used = drawOrSizeTextConstrainedToSize(c != nullptr, string, runs, rect.size, numberOfLines,
                                                        lineBreakMode, alignment, ignoreColors);
    if (c) {
        c->restoreGState();
    }
    return used;
}

namespace CustomFontLabelStringDrawing {

using namespace TextDrawing_cpp;

// Single-line measure in a TextHugeSize box with mode 2; the constrained forms below allow any
// number of lines with mode 0 unless told otherwise.
CGSize sizeWithZFont(const std::string& text, const Ref<TextFont>& font)
{
    return sizeWith(text, font, CGSizeMake(TextHugeSize, TextHugeSize), 1, 2);
}
CGSize sizeWithZFont_constrainedToSize(const std::string& text, const Ref<TextFont>& font, CGSize size)
{
    return sizeWith(text, font, size, 0, 0);
}
CGSize sizeWithZFont_constrainedToSize_lineBreakMode(const std::string& text, const Ref<TextFont>& font, CGSize size,
                                                     int lineBreakMode)
{
    return sizeWith(text, font, size, 0, lineBreakMode);
}
CGSize sizeWithZFont_constrainedToSize_lineBreakMode_numberOfLines(const std::string& text, const Ref<TextFont>& font,
                                                                   CGSize size, int lineBreakMode,
                                                                   NSUInteger numberOfLines)
{
    return sizeWith(text, font, size, numberOfLines, lineBreakMode);
}
// At-point forms draw one line, left-aligned, in a box TextHugeSize wide unless a width is given.
CGSize drawAtPoint_withZFont(const std::string& text, CGPoint point, const Ref<TextFont>& font)
{
    return drawWith(text, CGRectMake(point.x, point.y, TextHugeSize, TextHugeSize), font, 1, 2, 0);
}
CGSize drawAtPoint_forWidth_withZFont_lineBreakMode(const std::string& text, CGPoint point, CGFloat width,
                                                    const Ref<TextFont>& font, int lineBreakMode)
{
    return drawWith(text, CGRectMake(point.x, point.y, width, TextHugeSize), font, 1, lineBreakMode, 0);
}
CGSize drawInRect_withZFont(const std::string& text, CGRect rect, const Ref<TextFont>& font)
{
    return drawWith(text, rect, font, 0, 0, 0);
}
CGSize drawInRect_withZFont_lineBreakMode(const std::string& text, CGRect rect, const Ref<TextFont>& font,
                                          int lineBreakMode)
{
    return drawWith(text, rect, font, 0, lineBreakMode, 0);
}
CGSize drawInRect_withZFont_lineBreakMode_alignment(const std::string& text, CGRect rect, const Ref<TextFont>& font,
                                                    int lineBreakMode, int alignment)
{
    return drawWith(text, rect, font, 0, lineBreakMode, alignment);
}
CGSize drawInRect_withZFont_lineBreakMode_alignment_numberOfLines(const std::string& text, CGRect rect,
                                                                  const Ref<TextFont>& font, int lineBreakMode,
                                                                  int alignment, NSUInteger numberOfLines)
{
    return drawWith(text, rect, font, numberOfLines, lineBreakMode, alignment);
}

// CGFont forms wrap the font at pointSize through fontAt and delegate to the matching font form.
CGSize sizeWithCGFont_pointSize(const std::string& text, const CGFontRef& font, CGFloat pointSize)
{
    return sizeWithZFont(text, fontAt(font, pointSize));
}
CGSize sizeWithCGFont_pointSize_constrainedToSize(const std::string& text, const CGFontRef& font, CGFloat pointSize,
                                                  CGSize size)
{
    return sizeWithZFont_constrainedToSize(text, fontAt(font, pointSize), size);
}
CGSize sizeWithCGFont_pointSize_constrainedToSize_lineBreakMode(const std::string& text, const CGFontRef& font,
                                                                CGFloat pointSize, CGSize size, int lineBreakMode)
{
    return sizeWithZFont_constrainedToSize_lineBreakMode(text, fontAt(font, pointSize), size, lineBreakMode);
}
CGSize drawAtPoint_withCGFont_pointSize(const std::string& text, CGPoint point, const CGFontRef& font,
                                        CGFloat pointSize)
{
    return drawAtPoint_withZFont(text, point, fontAt(font, pointSize));
}
CGSize drawInRect_withCGFont_pointSize(const std::string& text, CGRect rect, const CGFontRef& font, CGFloat pointSize)
{
    return drawInRect_withZFont(text, rect, fontAt(font, pointSize));
}
CGSize drawInRect_withCGFont_pointSize_lineBreakMode(const std::string& text, CGRect rect, const CGFontRef& font,
                                                     CGFloat pointSize, int lineBreakMode)
{
    return drawInRect_withZFont_lineBreakMode(text, rect, fontAt(font, pointSize), lineBreakMode);
}
CGSize drawInRect_withCGFont_pointSize_lineBreakMode_alignment(const std::string& text, CGRect rect,
                                                               const CGFontRef& font, CGFloat pointSize,
                                                               int lineBreakMode, int alignment)
{
    return drawInRect_withZFont_lineBreakMode_alignment(text, rect, fontAt(font, pointSize), lineBreakMode, alignment);
}

}  // namespace CustomFontLabelStringDrawing

namespace TextAttributedStringDrawing {

using namespace TextDrawing_cpp;

// Mirrors the font wrappers but keeps the string's own colors; sizes are rounded up, draw results
// are not.
CGSize size(const Ref<const TextAttributedString>& s)
{
    return sizeOf(s, CGSizeMake(TextHugeSize, TextHugeSize), 1, 2);
}
CGSize sizeConstrainedToSize(const Ref<const TextAttributedString>& s, CGSize size)
{
    return sizeOf(s, size, 0, 0);
}
CGSize sizeConstrainedToSize_lineBreakMode(const Ref<const TextAttributedString>& s, CGSize size, int lineBreakMode)
{
    return sizeOf(s, size, 0, lineBreakMode);
}
CGSize sizeConstrainedToSize_lineBreakMode_numberOfLines(const Ref<const TextAttributedString>& s, CGSize size,
                                                         int lineBreakMode, NSUInteger numberOfLines)
{
    return sizeOf(s, size, numberOfLines, lineBreakMode);
}
CGSize drawAtPoint(const Ref<const TextAttributedString>& s, CGPoint point)
{
    return drawOf(s, CGRectMake(point.x, point.y, TextHugeSize, TextHugeSize), 1, 2, 0);
}
CGSize drawAtPoint_forWidth_lineBreakMode(const Ref<const TextAttributedString>& s, CGPoint point, CGFloat width,
                                          int lineBreakMode)
{
    return drawOf(s, CGRectMake(point.x, point.y, width, TextHugeSize), 1, lineBreakMode, 0);
}
CGSize drawInRect(const Ref<const TextAttributedString>& s, CGRect rect)
{
    return drawOf(s, rect, 0, 0, 0);
}
CGSize drawInRect_withLineBreakMode(const Ref<const TextAttributedString>& s, CGRect rect, int lineBreakMode)
{
    return drawOf(s, rect, 0, lineBreakMode, 0);
}
CGSize drawInRect_withLineBreakMode_alignment(const Ref<const TextAttributedString>& s, CGRect rect,
                                              int lineBreakMode, int alignment)
{
    return drawOf(s, rect, 0, lineBreakMode, alignment);
}
CGSize drawInRect_withLineBreakMode_alignment_numberOfLines(const Ref<const TextAttributedString>& s, CGRect rect,
                                                            int lineBreakMode, int alignment,
                                                            NSUInteger numberOfLines)
{
    return drawOf(s, rect, numberOfLines, lineBreakMode, alignment);
}

}  // namespace TextAttributedStringDrawing
