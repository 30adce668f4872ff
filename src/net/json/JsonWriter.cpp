#include "net/json/JsonWriter.h"

#include "net/json/JsonByteScan.h"
#include "net/json/JsonNumber.h"
#include "net/json/JsonWriteErrors.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/UnalignedLoad.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {
namespace JsonWriter_cpp {
// Longest chain of proxies followed at the top level, and along any path inside.
constexpr int kMaxProxyHops = 32;

// ---- Integers -----------------------------------------------------------------------------------------
// Integers are most of some documents' tokens (identifiers, counts, amounts), so they are formatted
// eight digits at a time without a loop or a table: the value below 10^8 is split into two halves of
// four digits, each half into two pairs and each pair into two digits, all lanes of one 64-bit word at
// once (every lane's product stays inside its lane). The word holds one digit per byte, the most
// significant in the lowest byte, so on a little-endian machine it is the text once '0' is added.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The eight decimal digits of v (< 10^8), most significant in the lowest byte, each as 0..9.
[[gnu::always_inline]] inline uint64_t digitBytes(uint32_t v)
{
    const uint64_t halves = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
    // n / 100 == (n * 5243) >> 19 for n < 10^4; the quotient is below 128.
    const uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007FULL;
    const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    // n / 10 == (n * 103) >> 10 for n < 100; the quotient is below 16.
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
    return tens | ((pairs - tens * 10) << 8);
}
constexpr uint64_t kAsciiZeros = 0x3030303030303030ULL;

// The eight digits of v (< 10^8) as text, zeros in front.
inline uint64_t eightDigits(uint32_t v) { return digitBytes(v) | kAsciiZeros; }
inline void store64(char* out, uint64_t w) { std::memcpy(out, &w, 8); }

// The text of v (< 10^8) when it has N digits: one word stored, shifted so its first digit comes
// first.
template <int N>
inline char* writeDigits(char* out, uint32_t v)
{
    if constexpr (N == 1) {
        *out = static_cast<char>('0' + v);
    } else {
        store64(out, eightDigits(v) >> (8 * (8 - N)));
    }
    return out + N;
}
// The text of v (< 10^8). The length is found by branches rather than worked out from the value: in a
// document the lengths repeat, so the branches are foreseen and the next token's position does not
// wait for any arithmetic on the value.
inline char* writeBelow1e8(char* out, uint32_t v)
{
    if (v < 10000) {
        if (v < 100) {
            if (v < 10) {
                return writeDigits<1>(out, v);
            }
            return writeDigits<2>(out, v);
        }
        if (v < 1000) {
            return writeDigits<3>(out, v);
        }
        return writeDigits<4>(out, v);
    }
    if (v < 1000000) {
        if (v < 100000) {
            return writeDigits<5>(out, v);
        }
        return writeDigits<6>(out, v);
    }
    if (v < 10000000) {
        return writeDigits<7>(out, v);
    }
    return writeDigits<8>(out, v);
}

// The decimal text of u; up to 24 bytes at `out` may be stored, the text is at most 20 long. The
// leading part is written by its length, the eight-digit parts after it whole.
[[gnu::always_inline]] inline char* writeUnsigned(char* out, uint64_t u)
{
    if constexpr (!kLittleEndian) {
        return std::to_chars(out, out + 24, u).ptr;
    }
    if (u < 100000000) {
        return writeBelow1e8(out, static_cast<uint32_t>(u));
    }
    if (u < 10000000000000000ULL) {
        out = writeBelow1e8(out, static_cast<uint32_t>(u / 100000000));
        store64(out, eightDigits(static_cast<uint32_t>(u % 100000000)));
        return out + 8;
    }
    const uint64_t rest = u % 10000000000000000ULL;
    out = writeBelow1e8(out, static_cast<uint32_t>(u / 10000000000000000ULL));
    store64(out, eightDigits(static_cast<uint32_t>(rest / 100000000)));
    store64(out + 8, eightDigits(static_cast<uint32_t>(rest % 100000000)));
    return out + 16;
}
[[gnu::always_inline]] inline char* writeSigned(char* out, int64_t i)
{
    *out = '-';
    const uint64_t magnitude = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    return writeUnsigned(out + (i < 0), magnitude);
}

// ---- Short strings -----------------------------------------------------------------------------------
// Whether any byte of the word is a quotation mark, a backslash or below 0x20. Each test is exact for
// the word as a whole (a borrow only runs on from a byte that already matched).
inline bool wordNeedsEscape(uint64_t w)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    const uint64_t quote = w ^ (ones * '"');
    const uint64_t backslash = w ^ (ones * '\\');
    return (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs;
}
using UnalignedLoad::load64;
using UnalignedLoad::load32;

// Each thread's buffer for compact texts, kept from one write to the next: a fresh buffer grown by
// doubling touches about twice the text's size in new memory, and for a large text that is mostly
// page faults, since the allocator hands large blocks back to the system when they are freed. The
// result is copied out at its exact size. A buffer that grew past kKeptScratch is let go after its
// write, so a thread keeps at most that much.
constexpr size_t kFirstScratch = 8192;
constexpr size_t kKeptScratch = size_t{16} << 20;
thread_local std::vector<uint8_t> t_scratch;

// The compact text of a whole tree, written into the thread's buffer and copied out as the result.
// The stream writer checks the grammar token by token and hands every token to its delegate; here the
// tree's shape is the grammar, so the separators follow from the walk and each token is a few stores
// into a buffer that grows by doubling. It writes exactly what the stream writer writes and refuses
// what it refuses, with the same words (the writer's tests hold both to that).
//
// The write position is passed along as a value and handed back by every step (null when the write
// is refused): every token's place depends on the one before, and a position kept in the object would
// go through memory at every call, adding a store and a load to that chain for each token.
class CompactWriter {
public:
    CompactWriter(uint32_t maxDepth, bool sortKeys, std::string& error)
        : maxDepth_(maxDepth),
          depthLimit_(maxDepth != 0 ? maxDepth : UINT32_MAX),
          sortKeys_(sortKeys),
          error_(error),
          bytes_(std::move(t_scratch))
    {
        // Taken, not shared: a proxy's proxyForJson() may write another text on this thread meanwhile,
        // and that writer then finds no buffer and makes its own.
        t_scratch = std::vector<uint8_t>();
        if (bytes_.size() < kFirstScratch) {
            bytes_.resize(kFirstScratch);
        }
        limit_ = base() + bytes_.size();
    }
    ~CompactWriter()
    {
        if (bytes_.size() <= kKeptScratch && bytes_.size() > t_scratch.size()) {
            t_scratch = std::move(bytes_);
        }
    }
    CompactWriter(const CompactWriter&) = delete;
    CompactWriter& operator=(const CompactWriter&) = delete;

    // A dictionary or an array at the top.
    bool document(const Value& container)
    {
        end_ = container.isDictionary() ? object(base(), container.dictionaryItems(), 1)
                                        : array(base(), container.arrayItems(), 1);
        return end_ != nullptr;
    }

    NSData take() const
    {
        const uint8_t* const first = bytes_.data();
        return NSData(std::vector<uint8_t>(first, reinterpret_cast<const uint8_t*>(end_)));
    }

private:
    char* base() { return reinterpret_cast<char*>(bytes_.data()); }

    // Room for n more bytes at out; the position to write at (the buffer may have moved). The check
    // is made at every token, so it stays inline and small.
    [[gnu::always_inline]] char* reserve(char* out, size_t n)
    {
        if (static_cast<size_t>(limit_ - out) < n) [[unlikely]] {
            return grow(out, n);
        }
        return out;
    }
    [[gnu::noinline]] char* grow(char* out, size_t n)
    {
        const size_t used = static_cast<size_t>(out - base());
        bytes_.resize(std::max(bytes_.size() * 2, used + n));
        limit_ = base() + bytes_.size();
        return base() + used;
    }
    [[gnu::always_inline]] char* put(char* out, char c)
    {
        out = reserve(out, 1);
        *out = c;
        return out + 1;
    }
    [[gnu::always_inline]] char* put(char* out, const char* text, size_t n)
    {
        out = reserve(out, n);
        std::memcpy(out, text, n);
        return out + n;
    }

    char* refuse(std::string text)
    {
        error_ = std::move(text);
        return nullptr;
    }

    // A container at `depth` (the top one is 1): the depth limit, or without one, a container that
    // holds itself, ends the write.
    bool enter(const void* identity, uint32_t depth)
    {
        if (maxDepth_ != 0) {
            return depth <= maxDepth_ || refuse("Nested too deep");
        }
        if (std::find(path_.begin(), path_.end(), identity) != path_.end()) {
            return refuse("Nested too deep");
        }
        path_.push_back(identity);
        return true;
    }
    void leave()
    {
        if (maxDepth_ == 0) {
            path_.pop_back();
        }
    }

    char* object(char* out, const Value::DictionaryItems& items, uint32_t depth)
    {
        if (!enter(&items, depth)) {
            return nullptr;
        }
        out = put(out, '{');
        if (!sortKeys_) {
            for (size_t i = 0; i < items.size() && out != nullptr; ++i) {
                out = member(out, i, items[i], depth);
            }
        } else {
            std::vector<size_t> order(items.size());
            std::iota(order.begin(), order.end(), size_t{0});
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return std::string_view(items[a].first) < std::string_view(items[b].first);
            });
            for (size_t i = 0; i < order.size() && out != nullptr; ++i) {
                out = member(out, i, items[order[i]], depth);
            }
        }
        if (out != nullptr) {
            out = put(out, '}');
        }
        leave();
        return out;
    }
    [[gnu::always_inline]] char* member(char* out, size_t index, const Value::DictionaryItem& item, uint32_t depth)
    {
        if (index != 0) {
            out = put(out, ',');
        }
        out = string(out, std::string_view(item.first));
        out = put(out, ':');
        return value(out, item.second, depth);
    }

    char* array(char* out, const Value::ArrayItems& items, uint32_t depth)
    {
        if (!enter(&items, depth)) {
            return nullptr;
        }
        out = put(out, '[');
        for (size_t i = 0; i < items.size() && out != nullptr; ++i) {
            if (i != 0) {
                out = put(out, ',');
            }
            out = value(out, items[i], depth);
        }
        if (out != nullptr) {
            out = put(out, ']');
        }
        leave();
        return out;
    }

    // An item inside a container at `depth`. The kinds documents are made of are written here, in the
    // container's loop; an empty container below the depth limit is written without entering it (it
    // cannot hold itself either).
    [[gnu::always_inline]] char* value(char* out, const Value& item, uint32_t depth)
    {
        switch (item.kind()) {
            case Value::Kind::Dictionary: {
                const Value::DictionaryItems& items = item.dictionaryItems();
                if (items.empty() && depth < depthLimit_) {
                    return put(out, "{}", 2);
                }
                return object(out, items, depth + 1);
            }
            case Value::Kind::Array: {
                const Value::ArrayItems& items = item.arrayItems();
                if (items.empty() && depth < depthLimit_) {
                    return put(out, "[]", 2);
                }
                return array(out, items, depth + 1);
            }
            case Value::Kind::String:
                return string(out, item.string());
            case Value::Kind::Null:
                return put(out, "null", 4);
            case Value::Kind::Bool:
                return item.boolValue() ? put(out, "true", 4) : put(out, "false", 5);
            case Value::Kind::Int: {
                const long long i = item.longLongValue();
                return writeSigned(reserve(out, 24), i);
            }
            case Value::Kind::UInt: {
                const unsigned long long u = item.unsignedLongLongValue();
                return writeUnsigned(reserve(out, 24), u);
            }
            case Value::Kind::Decimal:
                return decimal(out, item);
            default:
                return otherValue(out, item, depth);
        }
    }
    // Doubles, proxies and what cannot be written.
    [[gnu::noinline]] char* otherValue(char* out, const Value& item, uint32_t depth)
    {
        switch (item.kind()) {
            case Value::Kind::Double:
                return number(out, item.doubleValue());
            case Value::Kind::Object:
                if (const auto* proxying = dynamic_cast<const JsonProxying*>(item.object().get());
                    proxying != nullptr && proxyHops_ < kMaxProxyHops) {
                    ++proxyHops_;
                    out = value(out, proxying->proxyForJson(), depth);
                    --proxyHops_;
                    return out;
                }
                break;
            default:
                break;
        }
        return refuse(JsonWriteErrors::unsupportedItem(item));
    }

    char* number(char* out, double d)
    {
        if (std::isinf(d)) {
            return refuse(d > 0 ? "+Infinity is not a valid number in JSON" : "-Infinity is not a valid number in JSON");
        }
        if (std::isnan(d)) {
            return refuse("NaN is not a valid number in JSON");
        }
        // "%.17g", independent of the process's locale.
        out = reserve(out, 32);
        return std::to_chars(out, limit_, d, std::chars_format::general, 17).ptr;
    }

    [[gnu::noinline]] char* decimal(char* out, const Value& item)
    {
        char buffer[32];
        const std::string_view own = item.decimalView(buffer);
        if (own == "NaN") {
            return refuse("NaN is not a valid number in JSON");
        }
        // A decimal is written as its own text, in the form JSON allows ("+5" and ".5" are not).
        if (item.decimalIsPlain() || JsonNumber::isJsonNumberText(own)) {
            return put(out, own.data(), own.size());
        }
        const std::string canonical = JsonNumber::canonicalDecimalText(own);
        return put(out, canonical.data(), canonical.size());
    }

    [[gnu::always_inline]] char* string(char* out, std::string_view text)
    {
        const char* const p = text.data();
        const size_t n = text.size();
        if (n <= 16) {
            // Keys and short values, the most of a document's strings: read as at most two words that
            // may overlap, checked in registers for anything to escape (usually nothing), and stored
            // from those registers. Checking the bytes after storing them would load what was just
            // stored in pieces, which the processor cannot forward and waits for.
            out = reserve(out, n + 2);
            if (n >= 8) {
                const uint64_t head = load64(p);
                const uint64_t tail = load64(p + n - 8);
                if (!wordNeedsEscape(head) && !wordNeedsEscape(tail)) {
                    out[0] = '"';
                    std::memcpy(out + 1, &head, 8);
                    std::memcpy(out + 1 + n - 8, &tail, 8);
                    out[n + 1] = '"';
                    return out + n + 2;
                }
            } else if (n >= 4) {
                const uint32_t head = load32(p);
                const uint32_t tail = load32(p + n - 4);
                if (!wordNeedsEscape(head | (static_cast<uint64_t>(tail) << 32))) {
                    out[0] = '"';
                    std::memcpy(out + 1, &head, 4);
                    std::memcpy(out + 1 + n - 4, &tail, 4);
                    out[n + 1] = '"';
                    return out + n + 2;
                }
            } else if (n != 0) {
                // One to three bytes: the first, the middle and the last cover them all; the rest of
                // the word is filled with a plain letter.
                const uint8_t first = static_cast<uint8_t>(p[0]);
                const uint8_t middle = static_cast<uint8_t>(p[n / 2]);
                const uint8_t last = static_cast<uint8_t>(p[n - 1]);
                const uint64_t word = 0x6161616161000000ULL | first | (uint32_t{middle} << 8) | (uint32_t{last} << 16);
                if (!wordNeedsEscape(word)) {
                    out[0] = '"';
                    out[1] = static_cast<char>(first);
                    out[n / 2 + 1] = static_cast<char>(middle);
                    out[n] = static_cast<char>(last);
                    out[n + 1] = '"';
                    return out + n + 2;
                }
            } else {
                out[0] = '"';
                out[1] = '"';
                return out + 2;
            }
        }
        return escapedString(out, text);
    }

    // A string that is long or holds something to escape.
    [[gnu::noinline]] char* escapedString(char* out, std::string_view text)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        const uint8_t* const end = p + text.size();
        out = reserve(out, text.size() + 2);
        *out++ = '"';
        for (;;) {
            // An unchanged stretch: everything up to the next quote, backslash or control byte.
            bool high = false;  // bytes above 0x7F are written as they are
            const uint8_t* const q = JsonByteScan::stringRun(p, end, high);
            std::memcpy(out, p, static_cast<size_t>(q - p));
            out += q - p;
            if (q == end) {
                break;
            }
            // The escape, and room for the rest as if it were plain.
            out = reserve(out, 6 + static_cast<size_t>(end - q));
            const uint8_t c = *q;
            const char* shortForm = nullptr;
            switch (c) {
                case '"':
                    shortForm = "\\\"";
                    break;
                case '\\':
                    shortForm = "\\\\";
                    break;
                case '\b':
                    shortForm = "\\b";
                    break;
                case '\t':
                    shortForm = "\\t";
                    break;
                case '\n':
                    shortForm = "\\n";
                    break;
                case '\f':
                    shortForm = "\\f";
                    break;
                case '\r':
                    shortForm = "\\r";
                    break;
                default:
                    break;
            }
            if (shortForm != nullptr) {
                std::memcpy(out, shortForm, 2);
                out += 2;
            } else {
                static const char hex[] = "0123456789abcdef";
                const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                std::memcpy(out, escape, 6);
                out += 6;
            }
            p = q + 1;
        }
        return put(out, '"');
    }

    const uint32_t maxDepth_;
    // The deepest container that may be written: the limit, or any depth without one.
    const uint32_t depthLimit_;
    const bool sortKeys_;
    std::string& error_;
    std::vector<uint8_t> bytes_;
    char* limit_ = nullptr;
    // The end of the text once written.
    char* end_ = nullptr;
    int proxyHops_ = 0;
    // Containers being written, outer-most first, when there is no depth limit.
    std::vector<const void*> path_;
};

}  // namespace JsonWriter_cpp
}  // namespace

Ref<JsonWriter> JsonWriter::create()
{
    Ref<JsonWriter> self(new JsonWriter());
    self->_maxDepth = 32;
    return self;
}

std::optional<NSData> JsonWriter::dataWithObject(const Value& value)
{
    _error.clear();
    if (!_humanReadable) {
        Value object = value;
        for (int hops = 0; object.isObject() && hops < JsonWriter_cpp::kMaxProxyHops; ++hops) {
            const auto* proxying = dynamic_cast<const JsonProxying*>(object.object().get());
            if (proxying == nullptr) {
                break;
            }
            Value proxy = proxying->proxyForJson();
            object = std::move(proxy);
        }
        if (!object.isDictionary() && !object.isArray()) {
            _error = "Not valid type for JSON";
            return std::nullopt;
        }
        JsonWriter_cpp::CompactWriter writer(_maxDepth, _sortKeys, _error);
        if (!writer.document(object)) {
            return std::nullopt;
        }
        return writer.take();
    }
    // The layout for people goes through the stream writer, whose states know the indentation.
    const Ref<JsonStreamWriterAccumulator> accumulator = JsonStreamWriterAccumulator::create();
    const Ref<JsonStreamWriter> writer = JsonStreamWriter::create();
    writer->setSortKeys(_sortKeys);
    writer->setMaxDepth(_maxDepth);
    writer->setHumanReadable(_humanReadable);
    writer->setDelegate(accumulator);

    Value object = value;
    for (int hops = 0;; ++hops) {
        bool ok;
        if (object.isDictionary()) {
            ok = writer->writeObject(object);
        } else if (object.isArray()) {
            ok = writer->writeArray(object);
        } else if (const auto* proxying = object.isObject() ? dynamic_cast<const JsonProxying*>(object.object().get()) : nullptr;
                   proxying != nullptr && hops < JsonWriter_cpp::kMaxProxyHops) {
            Value proxy = proxying->proxyForJson();
            object = std::move(proxy);
            continue;
        } else {
            _error = "Not valid type for JSON";
            return std::nullopt;
        }
        if (!ok) {
            _error = writer->error();
            return std::nullopt;
        }
        return std::move(accumulator->data());
    }
}

std::optional<std::string> JsonWriter::stringWithObject(const Value& value)
{
    std::optional<NSData> data = dataWithObject(value);
    if (!data) {
        return std::nullopt;
    }
    return data->string();
}

std::optional<std::string> JsonWriter::stringWithObject_error(const Value& value, Ref<NSError>* error)
{
    std::optional<std::string> text = stringWithObject(value);
    if (!text && error != nullptr) {
        *error = NSError::errorWithDomain_code_userInfo(JsonWriterErrorDomain, 0,
                                                        Value::dictionary({{NSLocalizedDescriptionKey, Value(_error)}}));
    }
    return text;
}

namespace NSObject_JsonWriting {

std::optional<std::string> JSONRepresentation(const Value& object)
{
    const Ref<JsonWriter> writer = JsonWriter::create();
    std::optional<std::string> text = writer->stringWithObject(object);
    if (!text) {
        NSLog("-JSONRepresentation failed. Error is: %@", writer->error());
    }
    return text;
}

}  // namespace NSObject_JsonWriting
