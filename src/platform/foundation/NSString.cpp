/*
 * Treats a std::string of UTF-8 bytes as a sequence of UTF-16 units: lengths, indices and ranges
 * are counted in UTF-16 units while the text itself stays UTF-8. Every walk goes through decodeAt,
 * so all functions read malformed bytes the same way, as one U+FFFD per bad byte, and offsetOf
 * turns unit indices back into byte offsets. Alongside this sit a printf-style formatter over
 * typed Arg values (with %@ and positional n$ arguments), character sets classified through ICU,
 * path-string helpers, an iconv-based GB18030 length, and percent-escape encoding and decoding.
 */
#include "platform/foundation/NSString.h"

#include <iconv.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/foundation/Charset.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSException.h"

// ---- UTF-8 walking ----------------------------------------------------------------------------------

namespace {

// The code point every malformed byte decodes to; callers that must tell a real U+FFFD from a bad
// byte also check for its three-byte encoding EF BF BD.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i]: its code point and byte count. Bytes that do not start a valid UTF-8
// sequence read as U+FFFD of one byte.
char32_t decodeAt(std::string_view s, size_t i, size_t* size)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        *size = 1;
        return b0;
    }
    size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the sequence length and its payload bits; `min` is the smallest code
    // point that length may carry, so overlong forms are caught below. Continuation bytes
    // (0x80–0xBF) and 0xF8–0xFF fall to the else branch as bad lead bytes.
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        *size = 1;
        return kReplacement;
    }
    // A sequence cut off by the end of the text reads as one bad byte, and the bytes after it are
    // decoded on their own, so a truncated E2 82 at the end gives two U+FFFD.
    if (i + n > s.size()) {
        *size = 1;
        return kReplacement;
    }
    // Each continuation byte adds six bits; for é, C3 A9: cp starts at 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9.
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            *size = 1;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms (C0 80 gives 0, below min 0x80), values past U+10FFFF and the surrogate code
    // points are rejected, consuming only the lead byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *size = 1;
        return kReplacement;
    }
    *size = n;
    return cp;
}

using Charset::appendUTF8;

// Two units (a surrogate pair) from U+10000 up, one otherwise; U+FFFD from a bad byte therefore
// counts one unit per byte.
inline NSUInteger unitsOf(char32_t cp)
{
    return cp >= 0x10000 ? 2 : 1;
}

// Byte offset of a UTF-16 index. An index inside a surrogate pair gives the character's start when
// `roundUp` is false, its end when true.
size_t offsetOf(std::string_view s, NSUInteger index, bool roundUp)
{
    // Walks characters, counting units, until the index is reached; an index at or past the text's
    // length gives s.size().
    NSUInteger units = 0;
    size_t i = 0;
    while (i < s.size() && units < index) {
        size_t n = 0;
        const char32_t cp = decodeAt(s, i, &n);
        const NSUInteger u = unitsOf(cp);
        // Example: in "a", U+1F600, "b" (1 + 4 + 1 bytes), index 2 lies between the surrogates:
        // units is 1 and u is 2, so it answers byte 1 rounding down and byte 5 rounding up.
        if (units + u > index) {  // the index falls inside this character's surrogate pair
            return roundUp ? i + n : i;
        }
        units += u;
        i += n;
    }
    return i;
}

}  // namespace

// ---- Formatting -------------------------------------------------------------------------------------

namespace NSStringFormat {
namespace {

// One parsed conversion: flags as written (without '), width and precision with -1 for absent, the
// length letters, and the conversion character.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    std::string length;  // "", "h", "hh", "l", "ll", "q", "L", "z", "t", "j"
    char conversion = 0;
};

// Length modifiers treated as 64-bit; unsignedOf uses this to choose between 32- and 64-bit two's
// complement for negative values.
bool isLong(const Spec& spec)
{
    return spec.length == "l" || spec.length == "ll" || spec.length == "q" || spec.length == "z" ||
           spec.length == "t" || spec.length == "j";
}

// Rebuilds a printf format from flags, width and precision but not the parsed length: the caller's
// `tail` carries the length that matches the widened value it passes, so flags "0", width 5 and
// tail "llx" give "%05llx".
std::string printfSpec(const Spec& spec, const char* tail)
{
    std::string f = "%" + spec.flags;
    if (spec.width >= 0) {
        f += std::to_string(spec.width);
    }
    if (spec.precision >= 0) {
        f += "." + std::to_string(spec.precision);
    }
    return f + tail;
}

template <class T>
std::string cformat(const std::string& f, T value)
{
    // Tries a 128-byte stack buffer first; snprintf reports the full length it needed, so a longer
    // result is formatted again into a string of exactly that size plus the terminator, which
    // resize then drops. An encoding error (n < 0) gives an empty string.
    char small[128];
    const int n = std::snprintf(small, sizeof small, f.c_str(), value);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof small) {
        return std::string(small, static_cast<size_t>(n));
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Text of an argument for "%@".
std::string objectText(const Arg* arg)
{
    // A missing argument (more conversions than arguments) prints as (null), as does an empty
    // Value, a null C string or a null pointer.
    if (arg == nullptr) {
        return "(null)";
    }
    switch (arg->type) {
    case Arg::Type::None: return "(null)";
    case Arg::Type::Int32:
    case Arg::Type::Int64: return std::to_string(arg->i);
    case Arg::Type::UInt32:
    case Arg::Type::UInt64: return std::to_string(arg->u);
    case Arg::Type::Double: return ::Value(arg->d).description();
    case Arg::Type::CString: return arg->cstr ? arg->cstr : "(null)";
    case Arg::Type::Text: return std::string(arg->text);
    case Arg::Type::Value: return arg->value ? arg->value->description() : "(null)";
    case Arg::Type::Pointer: return arg->pointer ? cformat("%p", arg->pointer) : "(null)";
    }
    return "(null)";
}

// Signed reading; `isUnsigned` tells that the value is an unsigned one beyond the signed range.
int64_t signedOf(const Arg* arg, bool* bigUnsigned, uint64_t* unsignedValue)
{
    *bigUnsigned = false;
    // A missing argument reads as 0.
    if (arg == nullptr) {
        return 0;
    }
    switch (arg->type) {
    case Arg::Type::Int32:
    case Arg::Type::Int64: return arg->i;
    case Arg::Type::UInt32:
    case Arg::Type::UInt64:
        // An unsigned value above INT64_MAX still returns its wrapped bits, but the flag and exact
        // value are set so %d can print it unsigned: 2^63 under %d shows 9223372036854775808.
        if (arg->u > static_cast<uint64_t>(INT64_MAX)) {
            *bigUnsigned = true;
            *unsignedValue = arg->u;
        }
        return static_cast<int64_t>(arg->u);
    // Doubles and the string kinds convert through ::Value and NSString::longLongValue, so %d of a
    // string argument prints the number it reads as.
    case Arg::Type::Double: {
        const ::Value v(arg->d);
        return v.longLongValue();
    }
    case Arg::Type::CString: return arg->cstr ? NSString::longLongValue(arg->cstr) : 0;
    case Arg::Type::Text: return NSString::longLongValue(arg->text);
    case Arg::Type::Value:
        if (arg->value == nullptr) {
            return 0;
        }
        // A Value holding an unsigned number beyond the signed range is flagged like a raw UInt64
        // argument.
        if (arg->value->kind() == ::Value::Kind::UInt && arg->value->unsignedLongLongValue() > static_cast<uint64_t>(INT64_MAX)) {
            *bigUnsigned = true;
            *unsignedValue = arg->value->unsignedLongLongValue();
        }
        return arg->value->longLongValue();
    // A pointer reads as its address bits.
    case Arg::Type::Pointer: return static_cast<int64_t>(reinterpret_cast<uintptr_t>(arg->pointer));
    case Arg::Type::None: return 0;
    }
    return 0;
}

uint64_t unsignedOf(const Arg* arg, const Spec& spec)
{
    if (arg == nullptr) {
        return 0;
    }
    uint64_t u = 0;
    bool signedSource = false;
    int64_t s = 0;
    // Unsigned kinds, and Values of kind UInt, are taken as they are; every other kind goes
    // through signedOf and is reinterpreted below.
    switch (arg->type) {
    case Arg::Type::UInt32:
    case Arg::Type::UInt64: u = arg->u; break;
    case Arg::Type::Value:
        if (arg->value != nullptr && arg->value->kind() == ::Value::Kind::UInt) {
            u = arg->value->unsignedLongLongValue();
        } else {
            signedSource = true;
            bool big = false;
            uint64_t unused = 0;
            s = signedOf(arg, &big, &unused);
        }
        break;
    default: {
        signedSource = true;
        bool big = false;
        uint64_t unused = 0;
        s = signedOf(arg, &big, &unused);
    }
    }
    if (signedSource) {
        // A negative number under an unsigned conversion shows its two's complement in the width the
        // conversion names (32 bits unless "l"/"ll"), as the platform prints it.
        if (s < 0 && !isLong(spec) && s >= INT32_MIN) {
            // Example: -1 under %u gives 4294967295, under %lu 18446744073709551615; a negative
            // value below INT32_MIN keeps all 64 bits even without l.
            u = static_cast<uint32_t>(static_cast<int32_t>(s));
        } else {
            u = static_cast<uint64_t>(s);
        }
    }
    // h and hh cut the result to 16 and 8 bits afterwards, so -1 under %hu gives 65535.
    if (spec.length == "h") {
        u = static_cast<uint16_t>(u);
    } else if (spec.length == "hh") {
        u = static_cast<uint8_t>(u);
    }
    return u;
}

// Numbers convert to double and strings parse through NSString::doubleValue; a missing argument,
// None and Pointer give 0.
double doubleOf(const Arg* arg)
{
    if (arg == nullptr) {
        return 0;
    }
    switch (arg->type) {
    case Arg::Type::Double: return arg->d;
    case Arg::Type::Int32:
    case Arg::Type::Int64: return static_cast<double>(arg->i);
    case Arg::Type::UInt32:
    case Arg::Type::UInt64: return static_cast<double>(arg->u);
    case Arg::Type::CString: return arg->cstr ? NSString::doubleValue(arg->cstr) : 0;
    case Arg::Type::Text: return NSString::doubleValue(arg->text);
    case Arg::Type::Value: return arg->value ? arg->value->doubleValue() : 0;
    default: return 0;
    }
}

// For %s: strings as they are, anything else as %@ would print it.
std::string textOf(const Arg* arg)
{
    if (arg == nullptr) {
        return "(null)";
    }
    switch (arg->type) {
    case Arg::Type::CString: return arg->cstr ? arg->cstr : "(null)";
    case Arg::Type::Text: return std::string(arg->text);
    default: return objectText(arg);
    }
}

// Pads text to a width counted in characters (UTF-16 units for "%@", bytes for "%s").
std::string pad(std::string text, const Spec& spec, bool countUnits)
{
    if (spec.width < 0) {
        return text;
    }
    const size_t have = countUnits ? NSString::length(text) : text.size();
    // Text already as wide as the width or wider is never cut.
    if (have >= static_cast<size_t>(spec.width)) {
        return text;
    }
    const std::string fill(static_cast<size_t>(spec.width) - have, ' ');
    // The '-' flag puts the spaces after the text; the 0 flag is not honoured here, so "ab" in
    // width 5 gives "   ab".
    return spec.flags.find('-') != std::string::npos ? text + fill : fill + text;
}

int parseNumber(std::string_view f, size_t& i)
{
    // Reads the digits at i and advances i past all of them; once n reaches 100000 further digits
    // are skipped without growing it, so a long run gives at most 999999 instead of overflowing
    // int. No digits gives 0 with i unchanged.
    int n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        if (n < 100000) {
            n = n * 10 + (f[i] - '0');
        }
        ++i;
    }
    return n;
}

}  // namespace

std::string format(std::string_view f, const Arg* args, size_t count)
{
    // Copies literal text and, at each %, parses the optional n$ position, flags, width, precision
    // and length, then renders one argument by its conversion. Arguments without a position are
    // taken in order through `next`, which unpositioned * widths and precisions also consume; a
    // positioned conversion leaves `next` as it is.
    std::string out;
    // Room for the literal text plus about 16 bytes per argument, a guess that spares
    // reallocations.
    out.reserve(f.size() + 16 * count);
    size_t next = 0;  // next sequential argument
    // Indices past `count` give nullptr, which every reader turns into (null) or 0 instead of
    // reading past the array.
    auto argAt = [&](size_t index) -> const Arg* { return index < count ? &args[index] : nullptr; };
    // Width and precision arguments are clamped to ±100000, so a huge value cannot ask for a huge
    // padding.
    auto intArg = [&](size_t index) -> int {
        const Arg* a = argAt(index);
        bool big = false;
        uint64_t unused = 0;
        const int64_t v = signedOf(a, &big, &unused);
        return static_cast<int>(std::clamp<int64_t>(v, -100000, 100000));
    };

    size_t i = 0;
    while (i < f.size()) {
        const size_t percent = f.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(f.substr(i));
            break;
        }
        out.append(f.substr(i, percent - i));
        i = percent + 1;
        // A lone % at the very end is printed as it is.
        if (i >= f.size()) {
            out += '%';
            break;
        }
        if (f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec spec;
        // Positional argument "%n$".
        std::optional<size_t> position;
        {
            // The digits are read through a scratch index so that, when no '$' follows (a plain
            // width such as %5d), parsing resumes at the same digits and reads them as the width.
            size_t j = i;
            const int n = parseNumber(f, j);
            if (j > i && j < f.size() && f[j] == '$' && n > 0) {
                position = static_cast<size_t>(n - 1);
                i = j + 1;
            }
        }
        // The ' grouping flag is accepted and dropped, so %'d prints no separators.
        while (i < f.size() && std::strchr("-+ 0#'", f[i]) != nullptr) {
            if (f[i] != '\'') {
                spec.flags += f[i];
            }
            ++i;
        }
        // A * width takes an int argument, its own n$ one or the next in order; a negative value
        // means left-justified, so %*d with -4 and 7 gives "7   ".
        if (i < f.size() && f[i] == '*') {
            ++i;
            size_t j = i;
            const int n = parseNumber(f, j);
            int w = 0;
            if (j > i && j < f.size() && f[j] == '$' && n > 0) {
                w = intArg(static_cast<size_t>(n - 1));
                i = j + 1;
            } else {
                w = intArg(next++);
            }
            if (w < 0) {
                spec.flags += '-';
                w = -w;
            }
            spec.width = w;
        } else if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            spec.width = parseNumber(f, i);
        }
        // A '.' without digits gives precision 0, since parseNumber reads nothing; a negative *
        // precision counts as none.
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                ++i;
                size_t j = i;
                const int n = parseNumber(f, j);
                int p = 0;
                if (j > i && j < f.size() && f[j] == '$' && n > 0) {
                    p = intArg(static_cast<size_t>(n - 1));
                    i = j + 1;
                } else {
                    p = intArg(next++);
                }
                spec.precision = p < 0 ? -1 : p;
            } else {
                spec.precision = parseNumber(f, i);
            }
        }
        // All length letters are gathered as written, such as "ll"; they only decide how values
        // are widened and narrowed below, never the printf format itself.
        while (i < f.size() && std::strchr("hlqLztj", f[i]) != nullptr) {
            spec.length += f[i];
            ++i;
        }
        if (i >= f.size()) {
            break;  // a format ending inside a conversion prints nothing for it
        }
        spec.conversion = f[i++];
        // Called only by the conversion that prints, so %%, a truncated conversion and a trailing
        // % take no argument.
        auto takeArg = [&]() -> const Arg* { return position ? argAt(*position) : argAt(next++); };

        switch (spec.conversion) {
        case '@': {
            // Precision and width count UTF-16 units; truncation goes through substringToIndex,
            // which keeps a surrogate pair whole, so a precision that splits one keeps one unit
            // more than asked.
            std::string text = objectText(takeArg());
            if (spec.precision >= 0 && NSString::length(text) > static_cast<size_t>(spec.precision)) {
                text = NSString::substringToIndex(text, static_cast<NSUInteger>(spec.precision));
            }
            out += pad(std::move(text), spec, true);
            break;
        }
        case 's':
        case 'S': {
            // Precision and width here count bytes, not characters.
            std::string text = textOf(takeArg());
            if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
                text.resize(static_cast<size_t>(spec.precision));
            }
            out += pad(std::move(text), spec, false);
            break;
        }
        case 'd':
        case 'i':
        case 'D': {
            const Arg* a = takeArg();
            bool big = false;
            uint64_t u = 0;
            int64_t v = signedOf(a, &big, &u);
            // An unsigned value above INT64_MAX prints unsigned instead of going negative.
            if (big) {
                out += cformat(printfSpec(spec, "llu"), static_cast<unsigned long long>(u));
                break;
            }
            // h and hh narrow to 16 and 8 signed bits, so 65535 under %hd prints -1.
            if (spec.length == "h") {
                v = static_cast<int16_t>(v);
            } else if (spec.length == "hh") {
                v = static_cast<int8_t>(v);
            }
            // Every signed integer is widened to long long and printed with lld, whatever length
            // was parsed.
            out += cformat(printfSpec(spec, "lld"), static_cast<long long>(v));
            break;
        }
        case 'u':
        case 'U':
        case 'x':
        case 'X':
        case 'o':
        case 'O': {
            // x, X and o/O pick hex or octal; u and U print decimal.
            const char* tail = spec.conversion == 'x' ? "llx" : spec.conversion == 'X' ? "llX"
                             : (spec.conversion == 'o' || spec.conversion == 'O') ? "llo" : "llu";
            out += cformat(printfSpec(spec, tail), static_cast<unsigned long long>(unsignedOf(takeArg(), spec)));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // The conversion letter alone is the tail and the value always goes as a double, so an
            // L length is not passed on.
            const char tail[2] = {spec.conversion, '\0'};
            out += cformat(printfSpec(spec, tail), doubleOf(takeArg()));
            break;
        }
        case 'c':
        case 'C': {
            bool big = false;
            uint64_t u = 0;
            const int64_t v = signedOf(takeArg(), &big, &u);
            std::string text;
            // A plain %c takes the low byte; bytes from 0x80 up are appended as the code point of
            // the same value, so 0xE9 becomes é (C3 A9). %C and %lc take the value as a code
            // point, keeping its low 21 bits.
            if (spec.conversion == 'c' && spec.length.empty()) {
                const auto byte = static_cast<unsigned char>(v);
                if (byte < 0x80) {
                    text += static_cast<char>(byte);
                } else {
                    appendUTF8(text, byte);  // a Latin-1 byte, as the platform reads a lone char
                }
            } else {
                appendUTF8(text, static_cast<char32_t>(v & 0x1FFFFF));
            }
            out += pad(std::move(text), spec, true);
            break;
        }
        case 'p': {
            const Arg* a = takeArg();
            const void* p = nullptr;
            // Only Pointer arguments and object Values give an address; anything else prints as a
            // null pointer.
            if (a != nullptr && a->type == Arg::Type::Pointer) {
                p = a->pointer;
            } else if (a != nullptr && a->type == Arg::Type::Value && a->value != nullptr) {
                p = a->value->object().get();
            }
            out += pad(cformat("%p", p), spec, false);
            break;
        }
        case 'n':
            // Consumes its argument so that later ones keep their order.
            takeArg();  // never written through
            break;
        default:
            // Not a conversion: keep the text as it stands.
            out += '%';
            // Flags, width and length parsed before the unknown letter are not copied back, so %5k
            // prints %k.
            out += spec.conversion;
            break;
        }
    }
    return out;
}

}  // namespace NSStringFormat

// ---- Character sets ---------------------------------------------------------------------------------

#define NSCHARSET_FACTORY(name, k)           \
    NSCharacterSet NSCharacterSet::name()    \
    {                                        \
        NSCharacterSet set;                  \
        set.kind_ = Kind::k;                 \
        return set;                          \
    }
// Each factory only sets kind_; the remaining fields keep their default values.
NSCHARSET_FACTORY(whitespaceCharacterSet, Whitespace)
NSCHARSET_FACTORY(whitespaceAndNewlineCharacterSet, WhitespaceNewline)
NSCHARSET_FACTORY(newlineCharacterSet, Newline)
NSCHARSET_FACTORY(decimalDigitCharacterSet, Digit)
NSCHARSET_FACTORY(letterCharacterSet, Letter)
NSCHARSET_FACTORY(alphanumericCharacterSet, Alnum)
NSCHARSET_FACTORY(punctuationCharacterSet, Punct)
NSCHARSET_FACTORY(uppercaseLetterCharacterSet, Upper)
NSCHARSET_FACTORY(lowercaseLetterCharacterSet, Lower)
#undef NSCHARSET_FACTORY

NSCharacterSet NSCharacterSet::characterSetWithCharactersInString(std::string_view characters)
{
    NSCharacterSet set;
    set.kind_ = Kind::Listed;
    // Membership is later a linear search of these decoded code points; duplicates do no harm, and
    // malformed bytes add U+FFFD to the set.
    set.listed_ = NSString::toUTF32(characters);
    return set;
}

NSCharacterSet NSCharacterSet::characterSetWithRange(NSRange range)
{
    NSCharacterSet set;
    set.kind_ = Kind::Range;
    // The range is half-open: {65, 26} holds 'A' (65) through 'Z' (90), since high_ becomes 91 and
    // the test is c < high_.
    set.low_ = static_cast<char32_t>(range.location);
    set.high_ = static_cast<char32_t>(range.location + range.length);
    return set;
}

NSCharacterSet NSCharacterSet::invertedSet() const
{
    // A copy with the flag flipped; inverting twice gives the original set back.
    NSCharacterSet set = *this;
    set.inverted_ = !inverted_;
    return set;
}

bool NSCharacterSet::characterIsMember(char32_t c) const
{
    const auto cp = static_cast<UChar32>(c);
    // The ICU general category is looked up once and used as a value or, through U_MASK, as a bit
    // tested against category groups.
    const int8_t type = u_charType(cp);
    const auto mask = U_MASK(type);
    bool member = false;
    switch (kind_) {
    case Kind::Listed: member = listed_.find(c) != std::u32string::npos; break;
    case Kind::Range: member = c >= low_ && c < high_; break;
    // Tab plus the Zs space separators; newlines are not included.
    case Kind::Whitespace: member = c == '\t' || type == U_SPACE_SEPARATOR; break;
    case Kind::WhitespaceNewline:
        // Adds the controls 0x09–0x0D, NEL and the Zl and Zp separators.
        member = (c >= 0x09 && c <= 0x0D) || c == 0x85 || (mask & (U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
        break;
    case Kind::Newline: member = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; break;
    case Kind::Digit: member = type == U_DECIMAL_DIGIT_NUMBER; break;
    // Letters include combining marks (M), as do alphanumerics, which also take every number
    // category.
    case Kind::Letter: member = (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0; break;
    case Kind::Alnum: member = (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; break;
    case Kind::Punct: member = (mask & U_GC_P_MASK) != 0; break;
    // Titlecase letters count as uppercase.
    case Kind::Upper: member = type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER; break;
    case Kind::Lower: member = type == U_LOWERCASE_LETTER; break;
    }
    // Comparing with inverted_ flips membership for inverted sets.
    return member != inverted_;
}

// ---- NSString ---------------------------------------------------------------------------------------

namespace NSString {

NSUInteger length(std::string_view s)
{
    // Counts UTF-16 units: one per ASCII byte without decoding, otherwise one or two per decoded
    // character and one per malformed byte.
    NSUInteger units = 0;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {  // fast path for ASCII
            ++units;
            ++i;
            continue;
        }
        size_t n = 0;
        units += unitsOf(decodeAt(s, i, &n));
        i += n;
    }
    return units;
}

std::u32string toUTF32(std::string_view s)
{
    std::u32string out;
    // s.size() is an upper bound on the count, since each character takes at least one byte.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        out += decodeAt(s, i, &n);
        i += n;
    }
    return out;
}

std::string fromUTF32(std::u32string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) {
        appendUTF8(out, cp);
    }
    return out;
}

std::u16string toUTF16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        const char32_t cp = decodeAt(s, i, &n);
        // Splits a supplementary code point into a surrogate pair: for U+1F600, 0xF600 >> 10 =
        // 0x3D gives 0xD83D and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string fromUTF16(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        // A high surrogate followed by a low one is joined back: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUTF8(out, u);  // a lone surrogate becomes U+FFFD
        }
    }
    return out;
}

unichar characterAtIndex(std::string_view s, NSUInteger index)
{
    // Answers the UTF-16 unit at the index, which for a supplementary character is one of its two
    // surrogates rather than the code point; an index at or past the length raises
    // NSRangeException naming the length in units.
    NSUInteger units = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        const char32_t cp = decodeAt(s, i, &n);
        if (cp >= 0x10000) {
            if (index == units) {
                return static_cast<unichar>(0xD800 + ((cp - 0x10000) >> 10));
            }
            if (index == units + 1) {
                return static_cast<unichar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (index == units) {
                return static_cast<unichar>(cp);
            }
            ++units;
        }
        i += n;
    }
    NSException::raise(NSRangeException, stringWithFormat("-[__NSCFString characterAtIndex:]: Range or index out of bounds (index %lu, length %lu)", index, units));
}

size_t byteOffsetOfIndex(std::string_view s, NSUInteger index)
{
    // An index inside a surrogate pair maps to the start of that character.
    return offsetOf(s, index, false);
}

NSUInteger indexOfByteOffset(std::string_view s, size_t offset)
{
    // Counts the units of the bytes before `offset`; an offset past the end counts the whole text,
    // and an offset inside a character makes its cut bytes count one unit each.
    return length(s.substr(0, std::min(offset, s.size())));
}

std::string substringWithRange(std::string_view s, NSRange range)
{
    // The start rounds down and the end rounds up, so a range that splits a surrogate pair takes
    // the whole character.
    const size_t start = offsetOf(s, range.location, false);
    // location + length is saturated at NSNotFound, which offsetOf turns into the end of the text;
    // a start at or past the end gives an empty string.
    const NSUInteger endIndex = range.length > NSNotFound - range.location ? NSNotFound : range.location + range.length;
    const size_t end = offsetOf(s, endIndex, true);
    return std::string(s.substr(start, end > start ? end - start : 0));
}

std::string substringToIndex(std::string_view s, NSUInteger index)
{
    // Rounds up while substringFromIndex rounds down, so splitting "a", U+1F600, "b" at index 2
    // puts the supplementary character in both halves.
    return std::string(s.substr(0, offsetOf(s, index, true)));
}

std::string substringFromIndex(std::string_view s, NSUInteger index)
{
    return std::string(s.substr(offsetOf(s, index, false)));
}

namespace {

// A text as code points, each with its UTF-16 index, for searches that fold case.
struct Indexed {
    std::u32string cps;
    std::vector<NSUInteger> index;  // UTF-16 index of each code point, plus the total at the end
};

Indexed indexed(std::string_view s, bool fold)
{
    // With `fold`, each code point is replaced by its ICU simple case fold, which maps one code
    // point to one, so `index` stays aligned with `cps`; the recorded indices are those of the
    // unfolded text.
    Indexed r;
    NSUInteger units = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        char32_t cp = decodeAt(s, i, &n);
        r.index.push_back(units);
        units += unitsOf(cp);
        if (fold) {
            cp = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
        }
        r.cps += cp;
        i += n;
    }
    r.index.push_back(units);
    return r;
}

}  // namespace

NSRange rangeOfString(std::string_view s, std::string_view needle, NSUInteger options)
{
    // An empty needle or an empty text never matches.
    const NSRange notFound{NSNotFound, 0};
    if (needle.empty() || s.empty()) {
        return notFound;
    }
    const bool backwards = (options & NSBackwardsSearch) != 0;
    const bool anchored = (options & NSAnchoredSearch) != 0;
    // Without NSCaseInsensitiveSearch the search runs on bytes, and the byte offset found becomes
    // a UTF-16 location; the range's length is the needle's length in units.
    if ((options & NSCaseInsensitiveSearch) == 0) {
        size_t at = std::string_view::npos;
        if (anchored) {
            if (backwards ? hasSuffix(s, needle) : hasPrefix(s, needle)) {
                // Anchored and backwards means the needle must end the text.
                at = backwards ? s.size() - needle.size() : 0;
            }
        } else {
            at = backwards ? s.rfind(needle) : s.find(needle);
        }
        if (at == std::string_view::npos) {
            return notFound;
        }
        const NSUInteger location = length(s.substr(0, at));
        return NSRange{location, length(needle)};
    }
    // Case-insensitive matching compares folded code points, so the returned range is measured in
    // the haystack's own units, which may differ from the needle's.
    const Indexed hay = indexed(s, true);
    const Indexed pin = indexed(needle, true);
    const size_t n = hay.cps.size();
    const size_t m = pin.cps.size();
    if (m > n) {
        return notFound;
    }
    auto matchAt = [&](size_t k) { return hay.cps.compare(k, m, pin.cps) == 0; };
    auto found = [&](size_t k) { return NSRange{hay.index[k], hay.index[k + m] - hay.index[k]}; };
    if (anchored) {
        // m <= n was checked above, so n - m cannot wrap.
        const size_t k = backwards ? n - m : 0;
        return matchAt(k) ? found(k) : notFound;
    }
    if (backwards) {
        // Counts k down from n - m to 0 inclusive; testing before the decrement stops the unsigned
        // index before it wraps.
        for (size_t k = n - m + 1; k-- > 0;) {
            if (matchAt(k)) {
                return found(k);
            }
        }
    } else {
        for (size_t k = 0; k + m <= n; ++k) {
            if (matchAt(k)) {
                return found(k);
            }
        }
    }
    return notFound;
}

NSRange rangeOfCharacterFromSet(std::string_view s, const NSCharacterSet& set, NSUInteger options)
{
    // Tests one code point at a time from the front or, with NSBackwardsSearch, from the back;
    // NSAnchoredSearch checks only the first character so reached. The range covers one unit, or
    // two for a supplementary character.
    const Indexed text = indexed(s, false);
    const size_t n = text.cps.size();
    const bool backwards = (options & NSBackwardsSearch) != 0;
    for (size_t step = 0; step < n; ++step) {
        const size_t k = backwards ? n - 1 - step : step;
        if (set.characterIsMember(text.cps[k])) {
            return NSRange{text.index[k], text.index[k + 1] - text.index[k]};
        }
        if ((options & NSAnchoredSearch) != 0) {
            break;
        }
    }
    return NSRange{NSNotFound, 0};
}

bool containsString(std::string_view s, std::string_view needle)
{
    // An empty needle is never contained, unlike string_view::find, which finds it at 0; hasPrefix
    // and hasSuffix likewise answer false for an empty argument.
    return !needle.empty() && s.find(needle) != std::string_view::npos;
}

bool hasPrefix(std::string_view s, std::string_view prefix)
{
    return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
}

bool hasSuffix(std::string_view s, std::string_view suffix)
{
    return !suffix.empty() && s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isEqualToString(std::string_view a, std::string_view b)
{
    return a == b;
}

namespace {

std::u16string foldedUTF16(std::string_view s)
{
    // Folds per code point, then converts to UTF-16 so that comparisons order by UTF-16 units.
    std::u32string cps = toUTF32(s);
    for (auto& cp : cps) {
        cp = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
    }
    return toUTF16(fromUTF32(cps));
}

NSComparisonResult order(int c)
{
    return c < 0 ? NSOrderedAscending : (c > 0 ? NSOrderedDescending : NSOrderedSame);
}

bool isDigit16(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

}  // namespace

NSComparisonResult compare(std::string_view a, std::string_view b, NSUInteger options)
{
    // Orders by UTF-16 units, after case folding with NSCaseInsensitiveSearch; NSNumericSearch
    // compares digit runs by value and everything else unit by unit.
    const bool fold = (options & NSCaseInsensitiveSearch) != 0;
    const std::u16string x = fold ? foldedUTF16(a) : toUTF16(a);
    const std::u16string y = fold ? foldedUTF16(b) : toUTF16(b);
    if ((options & NSNumericSearch) == 0) {
        return order(x.compare(y));
    }
    size_t i = 0;
    size_t j = 0;
    while (i < x.size() && j < y.size()) {
        if (isDigit16(x[i]) && isDigit16(y[j])) {
            size_t ei = i;
            size_t ej = j;
            while (ei < x.size() && isDigit16(x[ei])) {
                ++ei;
            }
            while (ej < y.size() && isDigit16(y[ej])) {
                ++ej;
            }
            // Compare the digit runs by value: strip leading zeros, then longer is larger.
            size_t si = i;
            size_t sj = j;
            // At least one digit is kept, so "000" reads as "0". Example: "file9" against "file10"
            // gives runs of length 1 and 2, so ascending; "007" and "7" are equal and the
            // comparison goes on after them.
            while (si + 1 < ei && x[si] == u'0') {
                ++si;
            }
            while (sj + 1 < ej && y[sj] == u'0') {
                ++sj;
            }
            if (ei - si != ej - sj) {
                return ei - si < ej - sj ? NSOrderedAscending : NSOrderedDescending;
            }
            // Runs of equal length compare digit by digit, which for ASCII digits is numeric
            // order.
            const int c = x.compare(si, ei - si, y, sj, ej - sj);
            if (c != 0) {
                return order(c);
            }
            i = ei;
            j = ej;
            continue;
        }
        if (x[i] != y[j]) {
            return x[i] < y[j] ? NSOrderedAscending : NSOrderedDescending;
        }
        ++i;
        ++j;
    }
    // When one text runs out first, the longer is greater, so "a" orders before "ab".
    if (i < x.size()) {
        return NSOrderedDescending;
    }
    if (j < y.size()) {
        return NSOrderedAscending;
    }
    return NSOrderedSame;
}

NSComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b)
{
    return compare(a, b, NSCaseInsensitiveSearch);
}

std::string lowercaseString(std::string_view s)
{
    // ICU's one-to-one simple mapping is applied per code point, so the character count never
    // changes; malformed bytes come out as U+FFFD.
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        appendUTF8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(decodeAt(s, i, &n)))));
        i += n;
    }
    return out;
}

std::string asciiLowercaseString(std::string_view s)
{
    // Only A–Z change; every other byte, including those of UTF-8 sequences, is copied as it is.
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool asciiEqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x == y) {
            continue;
        }
        // Bytes that differ only in the case bit are the same letter in two cases, if they are letters.
        const unsigned char lower = x | 0x20;
        // Example: 'A' (0x41) and 'a' (0x61) both give 0x61 and pass; '@' (0x40) and '`' (0x60)
        // both give 0x60 but are not letters, so they differ.
        if (lower != (y | 0x20) || lower < 'a' || lower > 'z') {
            return false;
        }
    }
    return true;
}

std::string_view trimSpacesAndTabs(std::string_view s)
{
    // Returns a view into s, valid only as long as the caller's characters are; other whitespace
    // is kept.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string uppercaseString(std::string_view s)
{
    // Simple per-code-point mapping, so ß stays ß instead of becoming SS.
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        appendUTF8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(decodeAt(s, i, &n)))));
        i += n;
    }
    return out;
}

std::string capitalizedString(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // A character starts a word at the text's start or after any Unicode whitespace; it is
    // titlecased and the rest of the word lowercased, so "hELLO wORLD" gives "Hello World".
    // Punctuation does not start a word, so "o'neil" gives "O'neil".
    bool wordStart = true;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        const auto cp = static_cast<UChar32>(decodeAt(s, i, &n));
        const bool space = u_isUWhiteSpace(cp) != 0;
        appendUTF8(out, static_cast<char32_t>(space ? cp : (wordStart ? u_totitle(cp) : u_tolower(cp))));
        wordStart = space;
        i += n;
    }
    return out;
}

std::vector<std::string> componentsSeparatedByString(std::string_view s, std::string_view separator)
{
    // Adjacent separators give empty parts and the result has at least one: "a,,b" split by ","
    // gives "a", "", "b", and "" gives one empty part. An empty separator returns the whole text
    // as the only part.
    std::vector<std::string> parts;
    if (separator.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    size_t start = 0;
    while (true) {
        const size_t at = s.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + separator.size();
    }
}

std::vector<std::string> componentsSeparatedByCharactersInSet(std::string_view s, const NSCharacterSet& set)
{
    // Starts with one empty part and opens a new one at every character in the set, so "a b" gives
    // "a", "b", a leading or doubled separator gives empty parts, and "" gives one empty part.
    // Other characters are copied as their original bytes.
    std::vector<std::string> parts(1);
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 0;
        const char32_t cp = decodeAt(s, i, &n);
        if (set.characterIsMember(cp)) {
            parts.emplace_back();
        } else {
            parts.back().append(s.substr(i, n));
        }
        i += n;
    }
    return parts;
}

std::string componentsJoinedByString(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            out += separator;
        }
        out += parts[k];
    }
    return out;
}

std::string stringByTrimmingCharactersInSet(std::string_view s, const NSCharacterSet& set)
{
    // Skips set members at the front; the second walk then trims the back in one pass, and a text
    // made only of members gives "".
    size_t start = 0;
    while (start < s.size()) {
        size_t n = 0;
        if (!set.characterIsMember(decodeAt(s, start, &n))) {
            break;
        }
        start += n;
    }
    // Walk forward, remembering the end of the last character outside the set.
    size_t end = start;
    size_t i = start;
    while (i < s.size()) {
        size_t n = 0;
        const char32_t cp = decodeAt(s, i, &n);
        i += n;
        if (!set.characterIsMember(cp)) {
            end = i;
        }
    }
    return std::string(s.substr(start, end - start));
}

std::string stringByReplacingOccurrencesOfString_withString(std::string_view s, std::string_view target,
                                                            std::string_view replacement)
{
    // An empty target returns the text unchanged.
    if (target.empty()) {
        return std::string(s);
    }
    std::string out;
    size_t start = 0;
    while (true) {
        // Matches are found left to right without overlap: replacing "aa" in "aaa" by "b" gives
        // "ba".
        const size_t at = s.find(target, start);
        if (at == std::string_view::npos) {
            out.append(s.substr(start));
            return out;
        }
        out.append(s.substr(start, at - start));
        out.append(replacement);
        start = at + target.size();
    }
}

std::string stringByReplacingCharactersInRange_withString(std::string_view s, NSRange range,
                                                          std::string_view replacement)
{
    // Bounds are checked in units; comparing range.length with length - location avoids
    // overflowing location + length.
    if (range.location > length(s) || range.length > length(s) - range.location) {
        NSException::raise(NSRangeException, stringWithFormat("-[__NSCFString replaceCharactersInRange:withString:]: Range {%lu, %lu} out of bounds; string length %lu",
                                                              range.location, range.length, length(s)));
    }
    // Offsets round outward, so a range that splits a surrogate pair replaces the whole character.
    const size_t start = offsetOf(s, range.location, false);
    const size_t end = offsetOf(s, range.location + range.length, true);
    std::string out(s.substr(0, start));
    out += replacement;
    out += s.substr(end);
    return out;
}

std::string stringByAppendingString(std::string_view s, std::string_view tail)
{
    std::string out(s);
    out += tail;
    return out;
}

std::string stringByPaddingToLength(std::string_view s, NSUInteger newLength, std::string_view pad,
                                    NSUInteger startingAtIndex)
{
    // A shorter target truncates through substringToIndex; otherwise the pad's UTF-16 units repeat
    // cyclically from startingAtIndex: "ab" to length 5 with pad "xyz" from 1 gives "abyzx". An
    // empty pad leaves the text as it is.
    const NSUInteger have = length(s);
    if (newLength <= have) {
        return substringToIndex(s, newLength);
    }
    const std::u16string p = toUTF16(pad);
    if (p.empty()) {
        return std::string(s);
    }
    std::u16string extra;
    for (NSUInteger k = 0; k < newLength - have; ++k) {
        extra += p[(startingAtIndex + k) % p.size()];
    }
    return std::string(s) + fromUTF16(extra);
}

int intValue(std::string_view s)
{
    // The numeric readers all parse through ::Value, which format's integer and double conversions
    // also use for string arguments.
    return Value(s).intValue();
}

NSInteger integerValue(std::string_view s)
{
    return Value(s).integerValue();
}

long long longLongValue(std::string_view s)
{
    return Value(s).longLongValue();
}

float floatValue(std::string_view s)
{
    return Value(s).floatValue();
}

double doubleValue(std::string_view s)
{
    return Value(s).doubleValue();
}

bool boolValue(std::string_view s)
{
    return Value(s).boolValue();
}

// ---- Paths ------------------------------------------------------------------------------------------

namespace {
std::string_view withoutTrailingSlashes(std::string_view path)
{
    // Strips trailing slashes but keeps a lone "/", so the root stays "/" and "a//" becomes "a".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}
}  // namespace

std::string lastPathComponent(std::string_view path)
{
    // "/a/b/" gives "b", "/" gives "/", and a path without slashes is its own last component.
    path = withoutTrailingSlashes(path);
    if (path == "/") {
        return "/";
    }
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stringByDeletingLastPathComponent(std::string_view path)
{
    // "/a/b" gives "/a", "/a" gives "/", "a" gives "", and slashes between the two components are
    // trimmed too, so "/a//b" gives "/a".
    path = withoutTrailingSlashes(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return std::string();
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(withoutTrailingSlashes(path.substr(0, slash)));
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component)
{
    // Joins with exactly one slash: "/a/" and "/b/" give "/a/b", "/" and "b" give "/b", and an
    // empty path gives "b". A component made only of slashes leaves the trimmed path unchanged.
    std::string out(withoutTrailingSlashes(path));
    while (!component.empty() && component.front() == '/') {
        component.remove_prefix(1);
    }
    if (component.empty()) {
        return out;
    }
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += withoutTrailingSlashes(component);
    return out;
}

std::string pathExtension(std::string_view path)
{
    // The text after the last dot of the last component: "a.tar.gz" gives "gz", while ".profile"
    // (a leading dot), "a" and "a." give "".
    const std::string last = lastPathComponent(path);
    const size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::string();
    }
    return last.substr(dot + 1);
}

std::string stringByDeletingPathExtension(std::string_view path)
{
    // Removes the extension and its dot: "a/b.txt/" gives "a/b". A trailing dot stays, since its
    // extension is empty.
    path = withoutTrailingSlashes(path);
    const std::string ext = pathExtension(path);
    if (ext.empty()) {
        return std::string(path);
    }
    return std::string(path.substr(0, path.size() - ext.size() - 1));
}

std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension)
{
    // The dot is added even when the extension is empty.
    std::string out(withoutTrailingSlashes(path));
    out += '.';
    out += extension;
    return out;
}

std::vector<std::string> pathComponents(std::string_view path)
{
    std::vector<std::string> parts;
    // A leading slash becomes a "/" component and empty parts are dropped: "/a//b/" gives "/",
    // "a", "b".
    if (!path.empty() && path.front() == '/') {
        parts.emplace_back("/");
    }
    for (auto& part : componentsSeparatedByString(path, "/")) {
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

// ---- Encodings and files ----------------------------------------------------------------------------

NSUInteger gb18030Length(std::string_view s)
{
    // Counts the bytes s takes in GB18030, or answers 0 when iconv has no such converter.
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return 0;
    }
    NSUInteger total = 0;
    char buffer[256];
    size_t i = 0;
    // Character by character, so that one unconvertible character costs only itself.
    while (i < s.size()) {
        size_t n = 0;
        // decodeAt is called only for the character's byte count, so each iconv call gets one
        // UTF-8 character, whose output is far smaller than the 256-byte buffer.
        decodeAt(s, i, &n);
        char* in = const_cast<char*>(s.data() + i);
        size_t inLeft = n;
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        // A character iconv rejects, such as a malformed byte, adds nothing; the reset call clears
        // the converter's state before the next one.
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) {
            total += sizeof buffer - outLeft;
        } else {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        i += n;
    }
    iconv_close(cd);
    return total;
}

std::optional<std::string> stringWithContentsOfFile(const std::string& path)
{
    // Answers nullopt when the file cannot be read or is not valid UTF-8: any byte decoding to the
    // replacement is rejected unless it is a real U+FFFD, written as the three bytes EF BF BD.
    auto data = NSData::dataWithContentsOfFile(path);
    if (!data) {
        return std::nullopt;
    }
    std::string text = data->string();
    size_t i = 0;
    while (i < text.size()) {
        size_t n = 0;
        if (decodeAt(text, i, &n) == kReplacement && !(n == 3 && text.compare(i, 3, "\xEF\xBF\xBD") == 0)) {
            return std::nullopt;
        }
        i += n;
    }
    return text;
}

bool writeToFile_atomically(std::string_view s, const std::string& path, bool atomically)
{
    // Writes the UTF-8 bytes as they are through NSData.
    return NSData::dataWithString(s).writeToFile_atomically(path, atomically);
}

}  // namespace NSString

// ---- Percent escapes --------------------------------------------------------------------------------

namespace PercentEscapes {

namespace {
// Upper-case hex digits, so escapes come out as %2F, not %2f.
const char kHex[] = "0123456789ABCDEF";

bool isIllegalInURL(unsigned char c)
{
    // Controls, space, DEL, every byte from 0x80 up and the listed punctuation.
    return c <= 0x20 || c >= 0x7F || std::strchr("\"%<>\\^`{|}", c) != nullptr;
}

void escapeByte(std::string& out, unsigned char c)
{
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
}  // namespace

std::string addPercentEscapes(std::string_view s, std::string_view legalToEscape, std::string_view leaveUnescaped)
{
    std::string out;
    out.reserve(s.size() * 3 / 2);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Escapes a byte that is illegal in a URL or listed in legalToEscape, unless it is an
        // ASCII byte listed in leaveUnescaped; non-ASCII bytes are escaped whatever the lists say.
        // The c != 0 tests keep a NUL byte from matching either list, and being illegal it is
        // escaped. Example: "a b/c" with legalToEscape "/" gives "a%20b%2Fc".
        const bool escape = (isIllegalInURL(c) || (c != 0 && legalToEscape.find(ch) != std::string_view::npos)) &&
                            !(c != 0 && leaveUnescaped.find(ch) != std::string_view::npos && c < 0x80);
        if (escape) {
            escapeByte(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string escapeAllExcept(std::string_view s, std::string_view keep)
{
    std::string out;
    out.reserve(s.size() * 3 / 2);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // ASCII letters and digits and the ASCII bytes in keep stay; every other byte, each byte
        // of a UTF-8 sequence included, becomes %XX, so "é" gives "%C3%A9".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != 0 && c < 0x80 && keep.find(ch) != std::string_view::npos);
        if (plain) {
            out += ch;
        } else {
            escapeByte(out, c);
        }
    }
    return out;
}

std::optional<std::string> replacePercentEscapes(std::string_view s)
{
    // Strict decoding: a % without two hex digits after it makes the whole result nullopt, and so
    // does decoded output that is not valid UTF-8, a literal U+FFFD excepted.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" or "%" at the end fails.
        if (i + 2 >= s.size()) {
            return std::nullopt;
        }
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        // Example: "%C3%A9" gives the bytes C3 A9, which then pass the UTF-8 check as é.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    size_t i = 0;
    while (i < out.size()) {
        size_t n = 0;
        if (decodeAt(out, i, &n) == kReplacement && !(n == 3 && out.compare(i, 3, "\xEF\xBF\xBD") == 0)) {
            return std::nullopt;
        }
        i += n;
    }
    return out;
}

std::string decodeLenient(std::string_view s)
{
    // Lenient counterpart: escapes with two hex digits are decoded, anything else, such as "%zz"
    // or a trailing "%4", is copied as it stands, and the bytes are not checked for UTF-8.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace PercentEscapes
