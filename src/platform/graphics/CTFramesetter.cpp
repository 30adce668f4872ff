/*
 * Shapes UTF-16 text once with HarfBuzz and lays it out into lines on request. create shapes each
 * style run and records, for every UTF-16 unit, the glyphs and advance of the cluster it starts,
 * its style run and the line-break opportunities before it, all in a shared Shaped table. layLines
 * then fits lines greedily into a width, truncating, justifying, aligning and spacing them, and
 * stops when the height is full. createFrame turns those lines into baseline origins, and
 * suggestFrameSizeWithConstraints turns them into a size. CTTextLine maps between x positions and
 * string indices using the glyph runs that layLines builds.
 */
#include "platform/graphics/CTFramesetter.h"
#include "platform/graphics/TextLayout.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {
namespace CTFramesetter_cpp {

// HarfBuzz reads the font's tables through the font object, so shaping and drawing agree on the face.
hb_blob_t* referenceTable(hb_face_t*, hb_tag_t tag, void* userData)
{
    // The user data is the CGFont passed to hb_face_create_for_tables in create. It returns
    // nullptr when the font has no table with this tag.
    const auto* font = static_cast<const CGFont*>(userData);
    auto bytes = font->copyTableForTag(tag);
    if (!bytes) {
        return nullptr;
    }
    // The copied bytes live on the heap and the blob owns them: HarfBuzz calls the destroy lambda
    // when it releases the blob.
    auto* held = new std::vector<uint8_t>(std::move(*bytes));
    return hb_blob_create(reinterpret_cast<const char*>(held->data()), unsigned(held->size()),
                          HB_MEMORY_MODE_READONLY, held, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
}

// One shaped glyph, already scaled to points by the run's pointSize over unitsPerEm.
struct GlyphAt {
    CGGlyph glyph = 0;
    CGFloat xOffset = 0;  // from the pen position of its cluster
    CGFloat yOffset = 0;
    CGFloat advance = 0;
};

// Space, tab and ideographic space: they may hang past the line's room and take justification
// space.
bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; }
// LF, CR, NEL, line separator and paragraph separator: each ends a paragraph.
bool isHardBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace CTFramesetter_cpp
}  // namespace

// Units that do not start a cluster keep an advance of 0 and no glyphs, so a cluster's whole width
// sits on its first unit.
struct CTFramesetter::Shaped {
    std::vector<CGFloat> advance;                 // per unit: the advances of the glyphs of its cluster
    std::vector<std::vector<CTFramesetter_cpp::GlyphAt>> glyphs;  // per unit: glyphs of the cluster it starts
    std::vector<size_t> styleRun;                 // per unit
    std::vector<bool> canBreakBefore;             // per unit (and one past the end)
    std::vector<bool> mustBreakBefore;
    std::vector<std::vector<CTFramesetter_cpp::GlyphAt>> ellipsis;  // per style run: "…", or "..." without it
    std::vector<CGFloat> ellipsisWidth;
};

// Runs are clamped to the text. Units covered by no run keep style run 0, and where runs overlap
// the later one wins.
std::shared_ptr<CTFramesetter> CTFramesetter::create(std::u16string text, std::vector<CTStyleRun> runs)
{
    using namespace CTFramesetter_cpp;
    auto f = std::make_shared<CTFramesetter>();
    f->text_ = std::move(text);
    const size_t n = f->text_.size();
    auto shaped = std::make_shared<Shaped>();
    shaped->advance.assign(n, 0);
    shaped->glyphs.assign(n, {});
    shaped->styleRun.assign(n, 0);
    shaped->canBreakBefore.assign(n + 1, false);
    shaped->mustBreakBefore.assign(n + 1, false);
    for (CTStyleRun& run : runs) {
        run.location = std::min<NSUInteger>(run.location, n);
        // location is clamped first, so n - run.location cannot underflow.
        run.length = std::min<NSUInteger>(run.length, n - run.location);
    }
    f->runs_ = runs;
    shaped->ellipsis.assign(runs.size(), {});
    shaped->ellipsisWidth.assign(runs.size(), 0);

    for (size_t r = 0; r < runs.size(); ++r) {
        const CTStyleRun& run = runs[r];
        for (size_t i = run.location; i < run.location + run.length; ++i) {
            shaped->styleRun[i] = r;
        }
        // A run without a font or without characters gets no glyphs or ellipsis, and its units
        // keep advance 0.
        if (!run.font || run.length == 0) {
            continue;
        }
        {
            const CGFloat unit = run.pointSize / run.font->unitsPerEm();
            const CGGlyph ellipsis = run.font->glyphForCharacter(U'\u2026');
            const CGGlyph dot = run.font->glyphForCharacter(U'.');
            // Glyph 0 means the font lacks U+2026, so three periods are laid side by side, each
            // offset by the width of those before it.
            for (const CGGlyph g : ellipsis != 0 ? std::vector<CGGlyph>{ellipsis} : std::vector<CGGlyph>{dot, dot, dot}) {
                const CGFloat advance = run.font->advanceForGlyph(g) * unit;
                shaped->ellipsis[r].push_back({g, shaped->ellipsisWidth[r], 0, advance});
                shaped->ellipsisWidth[r] += advance;
            }
        }
        // No destroy callback is given, so the face only borrows the font. It is destroyed at the
        // end of this iteration, while the run still holds the font.
        hb_face_t* face = hb_face_create_for_tables(referenceTable, const_cast<CGFont*>(run.font.get()), nullptr);
        hb_face_set_upem(face, unsigned(run.font->unitsPerEm()));
        hb_font_t* font = hb_font_create(face);
        // The scale equals the em size, so positions come back in font units. For example, with
        // pointSize 12 and unitsPerEm 1000, unit is 0.012 and an advance of 500 becomes 6 points.
        hb_font_set_scale(font, run.font->unitsPerEm(), run.font->unitsPerEm());
        hb_buffer_t* buffer = hb_buffer_create();
        // The whole text is passed as context, but only the run's range is shaped, so neighbouring
        // characters can still affect the shaping at the run's edges.
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(f->text_.data()), int(n),
                            unsigned(run.location), int(run.length));
        hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
        hb_buffer_guess_segment_properties(buffer);
        // Script and language are guessed, but the direction is then forced to left-to-right.
        // layLines places glyphs in logical order.
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_shape(font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        const CGFloat unit = run.pointSize / run.font->unitsPerEm();
        for (unsigned g = 0; g < count; ++g) {
            // Clusters are UTF-16 indices into the text. n is at least 1 here because the run is
            // non-empty.
            const size_t cluster = std::min<size_t>(info[g].cluster, n - 1);
            // A cluster with several glyphs stacks them along x: each glyph's offset starts after
            // the advances of the glyphs already stored for that cluster.
            CGFloat before = 0;
            for (const GlyphAt& earlier : shaped->glyphs[cluster]) {
                before += earlier.advance;
            }
            shaped->glyphs[cluster].push_back(
                {CGGlyph(info[g].codepoint), before + pos[g].x_offset * unit, pos[g].y_offset * unit, pos[g].x_advance * unit});
            shaped->advance[cluster] += pos[g].x_advance * unit;
        }
        hb_buffer_destroy(buffer);
        hb_font_destroy(font);
        hb_face_destroy(face);
    }

    // The break tables from lineBreaksOf replace the ones sized above.
    textlayout::LineBreaks breaks = textlayout::lineBreaksOf(std::u16string_view(f->text_.data(), n));
    shaped->canBreakBefore = std::move(breaks.allowed);
    shaped->mustBreakBefore = std::move(breaks.forced);
    f->shaped_ = std::move(shaped);
    return f;
}

// Settings are compared in order, so the same settings listed in a different order count as
// unequal. An object that is not a CTParagraphStyle is never equal.
bool CTParagraphStyle::isEqual(const NSObject* other) const
{
    const auto* style = dynamic_cast<const CTParagraphStyle*>(other);
    if (!style || style->settings_.size() != settings_.size()) {
        return false;
    }
    for (size_t i = 0; i < settings_.size(); ++i) {
        if (settings_[i].spec != style->settings_[i].spec || settings_[i].value != style->settings_[i].value) {
            return false;
        }
    }
    return true;
}

CTParagraphStyleRef CTParagraphStyle::create(const std::vector<CTParagraphStyleSetting>& settings)
{
    auto style = std::make_shared<CTParagraphStyle>();
    style->settings_ = settings;
    for (const CTParagraphStyleSetting& setting : settings) {
        switch (setting.spec) {
        case kCTParagraphStyleSpecifierAlignment:
            // Values outside 0 to 4 fall back to natural alignment. When a specifier repeats, the
            // last setting wins, and unknown specifiers are ignored.
            style->alignment = setting.value >= 0 && setting.value <= 4 ? CTTextAlignment(int(setting.value)) : kCTNaturalTextAlignment;
            break;
        case kCTParagraphStyleSpecifierLineBreakMode:
            style->lineBreakMode = setting.value >= 0 && setting.value <= 5 ? CTLineBreakMode(int(setting.value)) : kCTLineBreakByWordWrapping;
            break;
        case kCTParagraphStyleSpecifierFirstLineHeadIndent: style->firstLineHeadIndent = setting.value; break;
        case kCTParagraphStyleSpecifierHeadIndent: style->headIndent = setting.value; break;
        case kCTParagraphStyleSpecifierTailIndent: style->tailIndent = setting.value; break;
        case kCTParagraphStyleSpecifierLineHeightMultiple: style->lineHeightMultiple = setting.value; break;
        case kCTParagraphStyleSpecifierLineSpacing: style->lineSpacing = setting.value; break;
        case kCTParagraphStyleSpecifierParagraphSpacingBefore: style->paragraphSpacingBefore = setting.value; break;
        case kCTParagraphStyleSpecifierParagraphSpacing: style->paragraphSpacing = setting.value; break;
        }
    }
    return style;
}

// Greedy line filling from range.location. Every line takes at least one unit, so the loop always
// advances. The first line is kept even when it is taller than height.
std::vector<CTTextLine> CTFramesetter::layLines(NSRange range, CGFloat width, CGFloat height) const
{
    using namespace CTFramesetter_cpp;
    const Shaped& s = *shaped_;
    // A zero length means everything up to the end of the text.
    const size_t end = range.length == 0 ? text_.size() : std::min<size_t>(text_.size(), range.location + range.length);
    // suggestFrameSizeWithConstraints passes the largest CGFloat for "no width". Unbounded lines
    // ignore indents, tail indent and alignment.
    const bool unbounded = width >= std::numeric_limits<CGFloat>::max() / 2;
    static const CTParagraphStyleRef plain = CTParagraphStyle::create({});
    const auto styleAt = [&](size_t unit) -> const CTParagraphStyle& {
        // With no runs, or past the end of the text, the default style is used. It is made once
        // from no settings.
        const CTParagraphStyleRef& style = runs_.empty() || unit >= text_.size() ? nullptr : runs_[s.styleRun[unit]].paragraphStyle;
        return style ? *style : *plain;
    };
    const auto isLow = [&](size_t k) { return k < text_.size() && text_[k] >= 0xDC00 && text_[k] <= 0xDFFF; };

    std::vector<CTTextLine> lines;
    CGFloat used = 0;
    size_t i = std::min<size_t>(range.location, end);
    size_t paragraphStart = i;
    // Starting mid-paragraph, the style still comes from the paragraph's first unit.
    while (paragraphStart > 0 && !isHardBreak(text_[paragraphStart - 1])) {
        --paragraphStart;
    }
    CGFloat spacingAfterParagraph = 0;  // of the paragraph before, once it has ended
    while (i < end) {
        const bool firstOfParagraph = i == 0 || isHardBreak(text_[i - 1]);
        if (firstOfParagraph) {
            paragraphStart = i;
        }
        const CTParagraphStyle& style = styleAt(paragraphStart);
        const CGFloat indent = firstOfParagraph ? style.firstLineHeadIndent : style.headIndent;
        // A positive tail indent is measured from the leading edge, and a zero or negative one
        // from the width. For example, width 300 with tail indent -20 gives an edge of 280; a head
        // indent of 10 then leaves a room of 270.
        const CGFloat lineEndEdge = unbounded ? width : style.tailIndent > 0 ? style.tailIndent : width + style.tailIndent;
        const CGFloat room = unbounded ? width : lineEndEdge - indent;
        // In the enum's order, clipping and the truncating modes follow word and character
        // wrapping. These paragraphs break only at forced breaks.
        const bool oneLine = style.lineBreakMode >= kCTLineBreakByClipping;

        // Take characters while they fit; remember the last place a line may end.
        CGFloat lineWidth = 0;
        size_t k = i;
        size_t lastBreak = i;
        bool hard = false;
        while (k < end) {
            // The k > i tests keep at least one unit on each line.
            if (k > i && s.mustBreakBefore[k]) {
                hard = true;
                break;
            }
            // Character wrapping allows a break before any unit except a low surrogate.
            if (k > i && (s.canBreakBefore[k] || (style.lineBreakMode == kCTLineBreakByCharWrapping && !isLow(k)))) {
                lastBreak = k;
            }
            // Spaces and line breaks never push a line over its room: they hang. One-line modes
            // never break for width.
            if (!oneLine && !isSpace(text_[k]) && !isHardBreak(text_[k]) && lineWidth + s.advance[k] > room && k > i) {
                break;
            }
            lineWidth += s.advance[k];
            ++k;
        }
        size_t lineEnd = k;
        // On overflow, the line falls back to the last break opportunity. Without one, it cuts the
        // word at the unit that overflowed.
        if (!hard && k < end) {
            if (lastBreak > i) {
                lineEnd = lastBreak;
            }
            while (lineEnd < end && isLow(lineEnd)) {
                ++lineEnd;  // never split a surrogate pair
            }
            while (lineEnd < end && isSpace(text_[lineEnd])) {
                ++lineEnd;  // spaces hang at the end of the line
            }
        }
        size_t visibleEnd = lineEnd;
        // Trailing spaces and the line break stay in the line's range but are not measured or
        // drawn.
        while (visibleEnd > i && (isSpace(text_[visibleEnd - 1]) || isHardBreak(text_[visibleEnd - 1]))) {
            --visibleEnd;
        }

        // What the line shows: its characters, or for a one-line paragraph wider than the room, the part
        // that fits, with an ellipsis where the text was cut when truncating.
        std::vector<size_t> shown;  // units; kEllipsis marks the ellipsis
        constexpr size_t kEllipsis = std::numeric_limits<size_t>::max();
        CGFloat visibleWidth = 0;
        for (size_t u = i; u < visibleEnd; ++u) {
            visibleWidth += s.advance[u];
        }
        // Only one-line paragraphs wider than the room are cut, and only when they have more than
        // one unit.
        if (oneLine && visibleWidth > room && visibleEnd > i + 1) {
            const CTLineBreakMode mode = style.lineBreakMode;
            // Head truncation puts the ellipsis at the start, so it is measured in the font of the
            // first unit; the other modes use the last visible unit.
            const size_t styleRunAtCut = runs_.empty() ? 0 : s.styleRun[mode == kCTLineBreakByTruncatingHead ? i : visibleEnd - 1];
            const CGFloat ellipsis = mode == kCTLineBreakByClipping || runs_.empty() ? 0 : s.ellipsisWidth[styleRunAtCut];
            // Units from the start that fit in `space`, at least `atLeast` of them, whole surrogate pairs.
            const auto fromStart = [&](CGFloat space, size_t atLeast) {
                std::vector<size_t> kept;
                CGFloat x = 0;
                for (size_t u = i; u < visibleEnd; ++u) {
                    // It never stops just before a low surrogate, so the pair's high half is never
                    // kept alone.
                    if (x + s.advance[u] > space && kept.size() >= atLeast && !isLow(u)) break;
                    x += s.advance[u];
                    kept.push_back(u);
                }
                return kept;
            };
            const auto fromEnd = [&](CGFloat space) {
                std::vector<size_t> kept;
                CGFloat x = 0;
                for (size_t u = visibleEnd; u > i; --u) {
                    // When the unit already kept is a low surrogate, its high half is taken
                    // regardless of space.
                    if (x + s.advance[u - 1] > space && !isLow(u)) break;
                    x += s.advance[u - 1];
                    kept.insert(kept.begin(), u - 1);
                }
                return kept;
            };
            if (mode == kCTLineBreakByClipping) {
                shown = fromStart(room, 1);
            } else if (mode == kCTLineBreakByTruncatingHead) {
                shown = fromEnd(room - ellipsis);
                shown.insert(shown.begin(), kEllipsis);
            } else if (mode == kCTLineBreakByTruncatingMiddle) {
                // For example, room 100 and an ellipsis of 10 give a head of at most 45. The tail
                // then gets whatever the head left unused: 90 minus the head's width.
                const CGFloat half = std::floor((room - ellipsis) / 2);
                shown = fromStart(half, 0);
                CGFloat taken = 0;
                for (size_t u : shown) taken += s.advance[u];
                std::vector<size_t> tail = fromEnd(room - ellipsis - taken);
                shown.push_back(kEllipsis);
                shown.insert(shown.end(), tail.begin(), tail.end());
            } else {
                shown = fromStart(room - ellipsis, 0);
                shown.push_back(kEllipsis);
            }
        } else {
            for (size_t u = i; u < visibleEnd; ++u) {
                shown.push_back(u);
            }
        }

        CTTextLine line;
        line.range = NSMakeRange(i, lineEnd - i);
        CGFloat x = 0;
        // A new glyph run starts whenever the style run changes. Each run's font raises the line's
        // ascent, descent and leading to the largest seen. Descent is negated because the font
        // reports it below the baseline.
        const auto runFor = [&](size_t r, size_t at) -> CTGlyphRun& {
            const CTStyleRun& styleRun = runs_.empty() ? CTStyleRun{} : runs_[r];
            if (line.runs.empty() || line.runs.back().styleRun != r) {
                CTGlyphRun run;
                run.range = NSMakeRange(at, 0);
                run.styleRun = r;
                run.font = styleRun.font;
                run.pointSize = styleRun.pointSize;
                line.runs.push_back(std::move(run));
                if (styleRun.font) {
                    const CGFloat unit = styleRun.pointSize / styleRun.font->unitsPerEm();
                    line.ascent = std::max(line.ascent, styleRun.font->ascent() * unit);
                    line.descent = std::max(line.descent, -styleRun.font->descent() * unit);
                    line.leading = std::max(line.leading, styleRun.font->leading() * unit);
                }
            }
            return line.runs.back();
        };
        size_t next = i;  // the first unit not yet in a run's range
        for (size_t p = 0; p < shown.size(); ++p) {
            if (shown[p] == kEllipsis) {
                // The ellipsis run's range stretches over the cut-out text up to the next shown
                // unit, so the glyph ranges still cover the text contiguously.
                const size_t cut = p + 1 < shown.size() ? shown[p + 1] : visibleEnd;
                const size_t r = runs_.empty() ? 0 : s.styleRun[std::min(next, text_.size() - 1)];
                CTGlyphRun& run = runFor(r, next);
                run.range.length = cut - run.range.location;
                next = cut;
                if (!runs_.empty()) {
                    for (const GlyphAt& g : s.ellipsis[r]) {
                        run.glyphs.push_back(g.glyph);
                        run.positions.push_back({x + g.xOffset, 0});
                        // The ellipsis glyphs point at the first unit after the cut, kept within
                        // the visible units. Hit testing then lands there.
                        run.stringIndices.push_back(std::min(cut, visibleEnd - 1));
                    }
                    x += s.ellipsisWidth[r];
                }
                continue;
            }
            const size_t u = shown[p];
            const size_t r = runs_.empty() ? 0 : s.styleRun[u];
            CTGlyphRun& run = runFor(r, next);
            // Growing the range to u + 1 also covers earlier units that have no glyphs of their
            // own.
            run.range.length = u + 1 - run.range.location;
            next = u + 1;
            for (const GlyphAt& g : s.glyphs[u]) {
                run.glyphs.push_back(g.glyph);
                run.positions.push_back({x + g.xOffset, g.yOffset});
                run.stringIndices.push_back(u);
            }
            x += s.advance[u];
        }
        // The hidden rest of the line (cut text, hanging spaces, the line break) joins the last run.
        if (next < lineEnd) {
            const size_t r = runs_.empty() ? 0 : s.styleRun[next];
            // A line of only spaces or a line break has no runs yet, so one is made to hold its
            // range.
            CTGlyphRun& run = line.runs.empty() ? runFor(r, next) : line.runs.back();
            run.range.length = lineEnd - run.range.location;
        }
        line.width = x;
        // A justified line that the paragraph goes on after is widened to the room: the extra space goes
        // into its spaces, or, in text without spaces (Chinese), between its characters.
        const bool lastOfParagraph = hard || lineEnd >= end || isHardBreak(text_[lineEnd - 1]);
        const bool truncated = shown.size() != visibleEnd - i;
        if (!unbounded && !oneLine && !truncated && !lastOfParagraph && style.alignment == kCTJustifiedTextAlignment &&
            room > x) {
            bool spaced = false;
            for (size_t u = i; u < visibleEnd && !spaced; ++u) {
                spaced = isSpace(text_[u]);
            }
            const auto gapAfter = [&](size_t u) {
                // Without spaces, every boundary between units is a gap, except one that would
                // split a surrogate pair.
                return spaced ? isSpace(text_[u]) : u + 1 < visibleEnd && !isLow(u + 1);
            };
            size_t gaps = 0;
            for (size_t u = i; u < visibleEnd; ++u) {
                gaps += gapAfter(u) ? 1 : 0;
            }
            if (gaps > 0) {
                // For example, room 200, a line width of 180 and 4 spaces give 5 per gap. A glyph
                // after the second space moves right by 10.
                const CGFloat each = (room - x) / CGFloat(gaps);
                // Gaps before each unit of the line, counted once.
                std::vector<size_t> before(visibleEnd - i + 1, 0);
                // before[j] counts the gaps ahead of unit i + j. Ellipsis indices are clamped to
                // visibleEnd to stay inside the table.
                for (size_t u = i; u < visibleEnd; ++u) {
                    before[u - i + 1] = before[u - i] + (gapAfter(u) ? 1 : 0);
                }
                for (CTGlyphRun& run : line.runs) {
                    for (size_t g = 0; g < run.glyphs.size(); ++g) {
                        const size_t u = run.stringIndices[g];
                        run.positions[g].x += each * CGFloat(before[std::min(u, visibleEnd) - i]);
                    }
                }
                line.width = room;
            }
        }
        CGFloat lineHeight = line.ascent + line.descent + line.leading;
        if (style.lineHeightMultiple > 0) {
            lineHeight *= style.lineHeightMultiple;
        }
        line.height = lineHeight;
        // The spacing after a paragraph is added only between lines laid out in this call.
        line.spaceAbove = firstOfParagraph ? style.paragraphSpacingBefore + (lines.empty() ? 0 : spacingAfterParagraph)
                                           : style.lineSpacing;
        if (!unbounded && style.alignment == kCTRightTextAlignment) {
            // A line wider than its room is not pushed left of the indent.
            line.x = indent + std::max<CGFloat>(0, room - line.width);
        } else if (!unbounded && style.alignment == kCTCenterTextAlignment) {
            line.x = indent + std::max<CGFloat>(0, (room - line.width) / 2);
        } else {
            line.x = indent;
        }
        // A line that would overflow the height ends the layout, unless it would be the first
        // line.
        if (!lines.empty() && used + line.spaceAbove + lineHeight > height) {
            break;
        }
        used += line.spaceAbove + lineHeight;
        lines.push_back(std::move(line));
        i = lineEnd;
        // The paragraph's own paragraphSpacing is carried over to the first line of the next
        // paragraph.
        if (i > 0 && isHardBreak(text_[i - 1])) {
            spacingAfterParagraph = style.paragraphSpacing;
        }
    }
    return lines;
}

CTTextFrame CTFramesetter::createFrame(NSRange range, CGRect rect) const
{
    CTTextFrame frame;
    frame.rect = rect;
    frame.lines = layLines(range, rect.size.width, rect.size.height);
    CGFloat top = 0;
    for (const CTTextLine& line : frame.lines) {
        // A taller line box (line-height multiple) puts the room above the glyphs.
        top += line.spaceAbove;
        // The y axis runs up from the bottom of the rect. For example, with rect height 100,
        // ascent 10, descent 3, leading 1 and a multiple of 1.5, the line height is 21 and the
        // baseline is at 100 - (21 - 3 - 1) = 83. That leaves 7 above the ascent.
        frame.lineOrigins.push_back({line.x, rect.size.height - top - (line.height - line.descent - line.leading)});
        top += line.height;
    }
    // With no lines, the visible range is empty at the requested location.
    const NSUInteger start = frame.lines.empty() ? range.location : frame.lines.front().range.location;
    const NSUInteger end = frame.lines.empty() ? start : frame.lines.back().range.location + frame.lines.back().range.length;
    frame.visibleRange = NSMakeRange(start, end - start);
    return frame;
}

CGSize CTFramesetter::suggestFrameSizeWithConstraints(NSRange range, CGSize constraints, NSRange* fitRange) const
{
    // A constraint of 0 (or less) means none, so a zero size asks for the text's natural size.
    const CGFloat width = constraints.width > 0 ? constraints.width : std::numeric_limits<CGFloat>::max();
    // The largest CGFloat lets layLines treat the height as unlimited as well.
    const CGFloat height = constraints.height > 0 ? constraints.height : std::numeric_limits<CGFloat>::max();
    const std::vector<CTTextLine> lines = layLines(range, width, height);
    CGSize size = CGSizeZero;
    for (const CTTextLine& line : lines) {
        // The width includes the indent and alignment offset, but not hanging spaces.
        size.width = std::max(size.width, line.x + line.width);
        size.height += line.spaceAbove + line.height;
    }
    if (fitRange) {
        const NSUInteger start = lines.empty() ? range.location : lines.front().range.location;
        const NSUInteger end = lines.empty() ? start : lines.back().range.location + lines.back().range.length;
        *fitRange = NSMakeRange(start, end - start);
    }
    return size;
}

// Glyphs that share a string index form one character. Its span ends at the next character's
// glyph, or at the run's end, offsetForStringIndex of the index after it. Past every character it
// returns the index after the last one, or range.location on a line with no glyphs.
NSUInteger CTTextLine::stringIndexForPosition(CGPoint position) const
{
    // The caret boundary nearest the position: a point on the right half of a character gives the
    // index after it.
    NSUInteger last = range.location;
    for (const CTGlyphRun& run : runs) {
        for (size_t g = 0; g < run.glyphs.size(); ++g) {
            if (g > 0 && run.stringIndices[g] == run.stringIndices[g - 1]) {
                continue;
            }
            size_t next = g + 1;
            while (next < run.glyphs.size() && run.stringIndices[next] == run.stringIndices[g]) {
                ++next;
            }
            const CGFloat start = run.positions[g].x;
            // Positions already include justification, so the span also covers the gap after the
            // character.
            const CGFloat end = next < run.glyphs.size() ? run.positions[next].x : offsetForStringIndex(run.stringIndices[g] + 1);
            if (position.x < (start + end) / 2) {
                return run.stringIndices[g];
            }
            last = next < run.glyphs.size() ? run.stringIndices[next] : run.stringIndices[g] + 1;
        }
    }
    return last;
}

// It returns the x of the first glyph, in run order, whose string index is at or after index.
CGFloat CTTextLine::offsetForStringIndex(NSUInteger index) const
{
    for (const CTGlyphRun& run : runs) {
        for (size_t g = 0; g < run.glyphs.size(); ++g) {
            if (run.stringIndices[g] >= index) {
                return run.positions[g].x;
            }
        }
    }
    return width;  // past the last visible character
}
