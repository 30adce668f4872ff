#include "platform/graphics/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <unicode/ubrk.h>

#include "platform/foundation/Charset.h"

namespace textlayout {

namespace {

constexpr char32_t kEllipsis = U'\u2026';
constexpr size_t kNone = std::string_view::npos;
constexpr CGFloat kTolerance = 1e-9;

struct Char {
    char32_t c = 0;
    size_t begin = 0;  // byte offsets in the text
    size_t end = 0;
    CGFloat advance = 0;
};

// Characters decoded by this thread's layouts so far: the work a layout did, for tests that check a
// long text is not read whole.
thread_local size_t t_charactersRead = 0;

// Decodes UTF-8 from byte `from` on, at most `limit` characters; `stop` receives the byte offset where
// decoding stopped. A byte that does not start a valid sequence reads as U+FFFD and is skipped alone.
// Offsets are the text's own.
std::vector<Char> decode(std::string_view text, size_t from = 0, size_t limit = std::numeric_limits<size_t>::max(),
                         size_t* stop = nullptr)
{
    std::vector<Char> out;
    out.reserve(std::min(text.size() - std::min(from, text.size()), limit));
    size_t i = from;
    while (i < text.size() && out.size() < limit) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        size_t length = 1;
        auto continuation = [&](size_t k) {
            return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        };
        auto byte = [&](size_t k) { return char32_t(static_cast<unsigned char>(text[i + k]) & 0x3F); };
        if (b0 < 0x80) {
            c = b0;
        } else if (b0 >= 0xC2 && b0 < 0xE0 && continuation(1)) {
            c = (char32_t(b0 & 0x1F) << 6) | byte(1);
            length = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && continuation(1) && continuation(2)) {
            const char32_t v = (char32_t(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                c = v;
                length = 3;
            }
        } else if (b0 >= 0xF0 && b0 < 0xF5 && continuation(1) && continuation(2) && continuation(3)) {
            const char32_t v = (char32_t(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                c = v;
                length = 4;
            }
        }
        out.push_back({c, i, i + length, 0});
        i += length;
    }
    t_charactersRead += out.size();
    if (stop != nullptr) {
        *stop = std::min(i, text.size());
    }
    return out;
}

// The byte offset from which the text's last `count` characters start (or later, when the text ends
// in bytes that are not characters), never before `floor`.
size_t suffixStart(std::string_view text, size_t count, size_t floor)
{
    size_t at = text.size();
    size_t found = 0;
    while (at > floor && found < count) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            ++found;
        }
    }
    return at;
}

// The text a layout reads: its first characters (the whole text when it is short enough) and, when
// the rest is left out and a truncation mode may need the text's end, its last characters. `gap` is
// the index of the first of those last characters, or npos when nothing was left out.
struct Reading {
    std::vector<Char> chars;
    size_t gap = std::string_view::npos;
    bool cut = false;  // characters were left out
};

Reading readText(std::string_view text, size_t limit, bool withEnd)
{
    Reading reading;
    size_t stop = 0;
    reading.chars = decode(text, 0, limit, &stop);
    reading.cut = stop < text.size();
    if (reading.cut) {
        reading.gap = reading.chars.size();
        if (withEnd) {
            std::vector<Char> end = decode(text, suffixStart(text, kLineCharacterLimit, stop));
            reading.chars.insert(reading.chars.end(), end.begin(), end.end());
        }
    }
    return reading;
}

bool isNewline(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

bool isZeroWidth(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064);
}

// Per character (and one past the end): whether a line may end before it.
std::vector<bool> lineBreakOpportunities(const std::vector<Char>& chars)
{
    std::u16string units;
    std::vector<size_t> charAtUnit;  // the character each UTF-16 unit belongs to
    units.reserve(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i].c;
        if (c >= 0x10000) {
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            charAtUnit.insert(charAtUnit.end(), {i, i});
        } else {
            units.push_back(char16_t(c));
            charAtUnit.push_back(i);
        }
    }
    charAtUnit.push_back(chars.size());
    const std::vector<bool> allowed = lineBreaksOf(units).allowed;
    std::vector<bool> out(chars.size() + 1, false);
    for (size_t unit = 0; unit < allowed.size(); ++unit) {
        if (allowed[unit]) {
            out[charAtUnit[unit]] = true;
        }
    }
    return out;
}

class Measurer {
public:
    explicit Measurer(const FontAtSize& font)
        : font_(font),
          fallback_(font.font && font.font->isBold() ? CGFont::boldFallbackFont() : CGFont::fallbackFont())
    {
    }

    // The face and glyph that show a character, and its advance; no face for characters that show
    // nothing.
    struct Pick {
        const CGFontRef* font = nullptr;
        CGGlyph glyph = 0;
        CGFloat advance = 0;
    };

    Pick pick(char32_t c) const
    {
        if (c == '\t' || isNewline(c)) {
            c = ' ';
        } else if (isZeroWidth(c)) {
            return {};
        }
        if (!font_.font || font_.pointSize <= 0) {
            return {};
        }
        CGGlyph glyph = font_.font->glyphForCharacter(c);
        if (glyph == 0 && fallback_ && fallback_ != font_.font) {
            const CGGlyph other = fallback_->glyphForCharacter(c);
            if (other != 0) {
                return {&fallback_, other, scaled(*fallback_, fallback_->advanceForGlyph(other))};
            }
        }
        return {&font_.font, glyph, scaled(*font_.font, font_.font->advanceForGlyph(glyph))};
    }

    CGFloat advance(char32_t c) const { return pick(c).advance; }

    void measure(std::vector<Char>& chars) const
    {
        for (Char& ch : chars) {
            ch.advance = advance(ch.c);
        }
    }

private:
    CGFloat scaled(const CGFont& font, int units) const { return CGFloat(units) * font_.pointSize / font.unitsPerEm(); }

    FontAtSize font_;
    CGFontRef fallback_;
};

class Breaker {
public:
    // `gap`: the index of the first character after text that was left out (npos: nothing was).
    Breaker(std::string_view text, std::vector<Char> chars, size_t gap, CGFloat maxWidth, LineBreak mode)
        : text_(text),
          chars_(std::move(chars)),
          gap_(gap),
          maxWidth_(maxWidth),
          mode_(mode),
          opportunity_(lineBreakOpportunities(chars_))
    {
    }

    const std::vector<Char>& chars() const { return chars_; }

    // May a line end before chars_[i] (and the next start at it)?
    bool breakBefore(size_t i) const
    {
        const char32_t previous = chars_[i - 1].c;
        const char32_t current = chars_[i].c;
        if (isSpace(current)) {
            return false;  // spaces hang at the end of the line they follow
        }
        if (isSpace(previous) || mode_ == kCharacterWrap) {
            return true;
        }
        return opportunity_[i];
    }

    // The end of the line that starts at `start` within the paragraph ending at `limit`, and where the
    // next line starts. A line reads at most kLineCharacterLimit characters, and the spaces that hang
    // after it as many again.
    std::pair<size_t, size_t> lineFrom(size_t start, size_t limit) const
    {
        CGFloat width = 0;
        size_t lastBreak = start;
        size_t end = limit;
        const size_t readable = std::min(limit, start + kLineCharacterLimit);
        size_t i = start;
        for (; i < readable; ++i) {
            if (i > start && breakBefore(i)) {
                lastBreak = i;
            }
            const Char& ch = chars_[i];
            if (!isSpace(ch.c) && i > start && width + ch.advance > maxWidth_ + kTolerance) {
                end = (mode_ == kCharacterWrap || lastBreak == start) ? i : lastBreak;
                break;
            }
            width += ch.advance;
        }
        if (i == readable && readable < limit) {
            end = (mode_ != kCharacterWrap && lastBreak > start) ? lastBreak : readable;
        }
        size_t next = end;
        if (end < limit) {
            const size_t spacesEnd = std::min(limit, end + kLineCharacterLimit);
            while (next < spacesEnd && isSpace(chars_[next].c)) {
                ++next;
            }
        }
        return {end, next};
    }

    Line line(size_t begin, size_t end) const
    {
        size_t visible = end;
        while (visible > begin && isSpace(chars_[visible - 1].c)) {
            --visible;
        }
        Line line;
        for (size_t i = begin; i < visible; ++i) {
            line.width += chars_[i].advance;
        }
        if (begin < visible) {
            line.text =
                std::string(text_.substr(chars_[begin].begin, chars_[visible - 1].end - chars_[begin].begin));
        }
        return line;
    }

    // The characters from `begin` to `end`, shortened with an ellipsis to fit maxWidth (newlines as
    // spaces). Only the first and the last kLineCharacterLimit of them are read: a text longer than
    // that, or one with characters left out, is always shortened.
    Line truncated(size_t begin, size_t end, CGFloat ellipsisWidth) const
    {
        const bool gapInside = gap_ != kNone && begin < gap_ && gap_ <= end;
        size_t headEnd = std::min(end, begin + kLineCharacterLimit);
        size_t tailBegin = std::max(headEnd, end - std::min(end, kLineCharacterLimit));
        if (gapInside) {
            headEnd = std::min(headEnd, gap_);
            tailBegin = std::max(tailBegin, gap_);
        }
        const bool omitted = tailBegin > headEnd || (gapInside && tailBegin == gap_);
        std::vector<const Char*> rest;
        for (size_t i = begin; i < headEnd; ++i) {
            rest.push_back(&chars_[i]);
        }
        for (size_t i = tailBegin; i < end; ++i) {
            rest.push_back(&chars_[i]);
        }
        CGFloat total = 0;
        for (const Char* ch : rest) {
            total += ch->advance;
        }
        // Hanging spaces at the very end never force a truncation.
        size_t count = rest.size();
        CGFloat visibleTotal = total;
        while (count > 0 && (isSpace(rest[count - 1]->c) || isNewline(rest[count - 1]->c))) {
            visibleTotal -= rest[count - 1]->advance;
            --count;
        }
        rest.resize(count);
        if (!omitted && visibleTotal <= maxWidth_ + kTolerance) {
            return joined(rest, {}, false, visibleTotal);
        }
        const CGFloat room = maxWidth_ - ellipsisWidth;
        std::vector<const Char*> head, tail;
        CGFloat used = 0;
        auto fits = [&](const Char* ch) { return used + ch->advance <= room + kTolerance; };
        if (mode_ == kTailTruncation) {
            for (const Char* ch : rest) {
                if (!fits(ch)) {
                    break;
                }
                used += ch->advance;
                head.push_back(ch);
            }
        } else if (mode_ == kHeadTruncation) {
            for (size_t i = rest.size(); i-- > 0;) {
                if (!fits(rest[i])) {
                    break;
                }
                used += rest[i]->advance;
                tail.push_back(rest[i]);
            }
            std::reverse(tail.begin(), tail.end());
        } else {  // middle: take from the front and the back in turn, front first
            size_t front = 0;
            size_t back = rest.size();
            bool frontOpen = true;
            bool backOpen = true;
            bool takeFront = true;
            while ((frontOpen || backOpen) && front < back) {
                if (takeFront && frontOpen) {
                    if (fits(rest[front])) {
                        used += rest[front]->advance;
                        head.push_back(rest[front++]);
                    } else {
                        frontOpen = false;
                    }
                } else if (!takeFront && backOpen) {
                    if (fits(rest[back - 1])) {
                        used += rest[back - 1]->advance;
                        tail.push_back(rest[--back]);
                    } else {
                        backOpen = false;
                    }
                }
                takeFront = !takeFront;
            }
            std::reverse(tail.begin(), tail.end());
        }
        while (!head.empty() && (isSpace(head.back()->c) || isNewline(head.back()->c))) {
            head.pop_back();
        }
        size_t tailFrom = 0;
        while (tailFrom < tail.size() && (isSpace(tail[tailFrom]->c) || isNewline(tail[tailFrom]->c))) {
            ++tailFrom;
        }
        tail.erase(tail.begin(), tail.begin() + std::ptrdiff_t(tailFrom));
        CGFloat width = ellipsisWidth;
        for (const Char* ch : head) {
            width += ch->advance;
        }
        for (const Char* ch : tail) {
            width += ch->advance;
        }
        return joined(head, tail, true, width);
    }

private:
    Line joined(const std::vector<const Char*>& head, const std::vector<const Char*>& tail, bool ellipsis,
                CGFloat width) const
    {
        Line line;
        line.width = width;
        line.truncated = ellipsis;
        auto append = [&](const Char* ch) {
            if (isNewline(ch->c)) {
                line.text += ' ';
            } else {
                line.text.append(text_.substr(ch->begin, ch->end - ch->begin));
            }
        };
        for (const Char* ch : head) {
            append(ch);
        }
        if (ellipsis) {
            Charset::appendUTF8(line.text, kEllipsis);
        }
        for (const Char* ch : tail) {
            append(ch);
        }
        return line;
    }

    std::string_view text_;
    std::vector<Char> chars_;
    size_t gap_;
    CGFloat maxWidth_;
    LineBreak mode_;
    std::vector<bool> opportunity_;  // per character: a line may end before it
};

bool truncates(LineBreak mode)
{
    return mode == kHeadTruncation || mode == kTailTruncation || mode == kMiddleTruncation;
}

CGFloat sanitizedLimit(CGFloat value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return std::max(value, CGFloat(0));
}

Layout finish(std::vector<Line> lines, const FontAtSize& font)
{
    Layout layout;
    layout.lines = std::move(lines);
    layout.lineHeight = font.roundedLineHeight();
    CGFloat widest = 0;
    for (const Line& line : layout.lines) {
        widest = std::max(widest, line.width);
    }
    layout.size = {std::ceil(widest), layout.lineHeight * CGFloat(layout.lines.size())};
    return layout;
}

}  // namespace

CGFloat FontAtSize::ascender() const
{
    return font ? CGFloat(font->ascent()) * pointSize / font->unitsPerEm() : 0;
}
CGFloat FontAtSize::descender() const
{
    return font ? CGFloat(font->descent()) * pointSize / font->unitsPerEm() : 0;
}
CGFloat FontAtSize::leading() const
{
    return font ? CGFloat(font->leading()) * pointSize / font->unitsPerEm() : 0;
}
CGFloat FontAtSize::lineHeight() const
{
    return font ? CGFloat(font->lineHeight()) * pointSize / font->unitsPerEm() : 0;
}
CGFloat FontAtSize::roundedLineHeight() const { return std::ceil(lineHeight()); }
CGFloat FontAtSize::capHeight() const
{
    return font ? CGFloat(font->capHeight()) * pointSize / font->unitsPerEm() : 0;
}
CGFloat FontAtSize::xHeight() const
{
    return font ? CGFloat(font->xHeight()) * pointSize / font->unitsPerEm() : 0;
}

std::vector<GlyphRun> glyphRuns(std::string_view text, const FontAtSize& font)
{
    const Measurer measurer(font);
    std::vector<GlyphRun> runs;
    CGFloat x = 0;
    for (const Char& ch : decode(text)) {
        const Measurer::Pick pick = measurer.pick(ch.c);
        if (pick.font != nullptr) {
            if (runs.empty() || runs.back().font != *pick.font) {
                runs.push_back({*pick.font, {}, {}});
            }
            runs.back().glyphs.push_back(pick.glyph);
            runs.back().x.push_back(x);
        }
        x += pick.advance;
    }
    return runs;
}

CGFloat widthOfText(std::string_view text, const FontAtSize& font)
{
    const Measurer measurer(font);
    CGFloat width = 0;
    for (const Char& ch : decode(text)) {
        width += measurer.advance(ch.c);
    }
    return width;
}

size_t charactersRead() { return t_charactersRead; }

LineBreaks lineBreaksOf(std::u16string_view text)
{
    LineBreaks breaks;
    breaks.allowed.assign(text.size() + 1, false);
    breaks.forced.assign(text.size() + 1, false);
    if (text.empty()) {
        return breaks;
    }
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_LINE, "", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    if (U_FAILURE(status)) {
        return breaks;
    }
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) {
        breaks.allowed[size_t(b)] = true;
        if (b > 0 && ubrk_getRuleStatus(it) >= UBRK_LINE_HARD) {
            breaks.forced[size_t(b)] = true;
        }
    }
    ubrk_close(it);
    return breaks;
}

namespace {

struct Pass {
    std::vector<Line> lines;
    bool complete = true;  // false: the lines reached text that was left out; read more
};

// One layout over the text's first `limit` characters (all of them when the limit is npos).
Pass layoutPass(std::string_view text, const FontAtSize& font, CGFloat maxWidth, size_t allowed, LineBreak mode,
                size_t limit)
{
    Reading reading = readText(text, limit, truncates(mode));
    const Measurer measurer(font);
    measurer.measure(reading.chars);
    const size_t readable = reading.cut ? reading.gap : reading.chars.size();  // the first characters
    const Breaker breaker(text, std::move(reading.chars), reading.gap, maxWidth, mode);
    const std::vector<Char>& all = breaker.chars();

    // Paragraphs: [begin, end) ranges of characters between newlines.
    std::vector<std::pair<size_t, size_t>> paragraphs;
    size_t start = 0;
    for (size_t i = 0; i < readable; ++i) {
        if (isNewline(all[i].c)) {
            paragraphs.emplace_back(start, i);
            if (all[i].c == '\r' && i + 1 < readable && all[i + 1].c == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < readable) {
        paragraphs.emplace_back(start, readable);
    }

    const CGFloat ellipsisWidth = measurer.advance(kEllipsis);
    // What the lines read must stay clear of the end of what was read: the line breaker looks a few
    // characters ahead, and a truncated last line reads a line's worth more.
    const size_t margin = 2 * kLineCharacterLimit;
    Pass pass;
    size_t reach = 0;
    std::vector<Line>& lines = pass.lines;
    for (size_t p = 0; p < paragraphs.size() && lines.size() < allowed; ++p) {
        const auto [begin, end] = paragraphs[p];
        const bool lastParagraph = p + 1 == paragraphs.size() && !reading.cut;
        if (begin == end) {
            reach = std::max(reach, end + 1);
            if (lines.size() + 1 == allowed && !lastParagraph && truncates(mode)) {
                lines.push_back(breaker.truncated(begin, all.size(), ellipsisWidth));
            } else {
                lines.push_back(Line{});
            }
            continue;
        }
        size_t position = begin;
        while (position < end && lines.size() < allowed) {
            const auto [lineEnd, next] = breaker.lineFrom(position, end);
            reach = std::max(reach, next + 1);
            const bool moreText = next < end || !lastParagraph;
            if (lines.size() + 1 == allowed && moreText && truncates(mode)) {
                lines.push_back(breaker.truncated(position, all.size(), ellipsisWidth));
                reach = std::max(reach, position + kLineCharacterLimit);
                break;
            }
            lines.push_back(breaker.line(position, lineEnd));
            position = next;
        }
    }
    pass.complete = !reading.cut || reach + margin <= readable;
    return pass;
}

}  // namespace

Layout layoutText(std::string_view text, const FontAtSize& font, CGFloat maxWidth, CGFloat maxHeight,
                  size_t maxLines, LineBreak mode)
{
    maxWidth = sanitizedLimit(maxWidth);
    maxHeight = sanitizedLimit(maxHeight);

    size_t allowed = maxLines == 0 ? std::numeric_limits<size_t>::max() : maxLines;
    const CGFloat lineHeight = font.roundedLineHeight();
    if (lineHeight > 0 && std::isfinite(maxHeight)) {
        const CGFloat fitting = std::floor(maxHeight / lineHeight + kTolerance);
        const size_t byHeight = fitting >= CGFloat(std::numeric_limits<size_t>::max() / 2)
                                    ? std::numeric_limits<size_t>::max()
                                    : std::max<size_t>(1, size_t(fitting));
        allowed = std::min(allowed, byHeight);
    }

    // With the lines limited, read the text's start only, more when the lines turn out to need it
    // (each try reads four times as much, so the reading costs at most a third more than the last).
    constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();
    size_t limit = allowed >= kUnlimited / (64 * kLineCharacterLimit) ? kUnlimited
                                                                     : allowed * 64 + 4 * kLineCharacterLimit;
    for (;;) {
        Pass pass = layoutPass(text, font, maxWidth, allowed, mode, limit);
        if (pass.complete || limit == kUnlimited) {
            return finish(std::move(pass.lines), font);
        }
        limit = limit >= kUnlimited / 4 ? kUnlimited : limit * 4;
    }
}

Layout layoutSingleLine(std::string_view text, const FontAtSize& font, CGFloat maxWidth, LineBreak mode)
{
    maxWidth = sanitizedLimit(maxWidth);
    // One line reads at most a line's characters from the start, and as many from the end for the
    // head and middle truncations. Newlines read as spaces ("\r\n" as one).
    const Reading reading = readText(text, kLineCharacterLimit, truncates(mode));
    std::string flat;
    size_t gap = kNone;
    for (size_t i = 0; i < reading.chars.size(); ++i) {
        const Char& ch = reading.chars[i];
        if (i == reading.gap) {
            gap = flat.size();  // a byte offset for now
        }
        if (isNewline(ch.c)) {
            if (!(ch.c == '\n' && ch.begin > 0 && text[ch.begin - 1] == '\r' && i != reading.gap)) {
                flat += ' ';
            }
        } else {
            flat.append(text.substr(ch.begin, ch.end - ch.begin));
        }
    }
    if (reading.cut && gap == kNone) {
        gap = flat.size();
    }
    std::vector<Char> chars = decode(flat);
    const Measurer measurer(font);
    measurer.measure(chars);
    if (chars.empty()) {
        return finish({}, font);
    }
    size_t gapIndex = kNone;
    if (gap != kNone) {
        gapIndex = chars.size();
        for (size_t i = 0; i < chars.size(); ++i) {
            if (chars[i].begin >= gap) {
                gapIndex = i;
                break;
            }
        }
    }
    const size_t count = chars.size();
    const size_t readable = gapIndex == kNone ? count : gapIndex;
    const Breaker breaker(flat, std::move(chars), gapIndex, maxWidth, mode);
    Line line;
    if (truncates(mode)) {
        line = breaker.truncated(0, count, measurer.advance(kEllipsis));
    } else {
        line = breaker.line(0, readable);
        if (line.width > maxWidth + kTolerance) {
            if (mode == kClip) {
                line.width = maxWidth;
            } else {
                line = breaker.line(0, breaker.lineFrom(0, readable).first);
            }
        }
    }
    return finish({line}, font);
}

}  // namespace textlayout
