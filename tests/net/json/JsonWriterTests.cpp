// The JSON writer: texts of values in both layouts, what it refuses and why, and the stream writer's
// grammar checks.
#include "../../support/fixtures/JsonNumbersDocument.h"
#include "JsonTestSupport.h"
#include "net/json/JsonStreamWriterState.h"
#include "net/json/JsonWriter.h"
#include "platform/foundation/NSLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using jsontest::typed;

namespace {

// Builds a fresh writer for each call, so options and errors never carry over between rows. It
// returns either the text or "error: " followed by the writer's message, which lets one string
// compare both success and refusal. The default depth of 32 matches the writer's own default,
// checked in ErrorObjectTextAndReuse.
std::string write(const Value& value, bool humanReadable = false, bool sortKeys = false, uint32_t maxDepth = 32)
{
    const Ref<JsonWriter> writer = JsonWriter::create();
    writer->setHumanReadable(humanReadable);
    writer->setSortKeys(sortKeys);
    writer->setMaxDepth(maxDepth);
    const std::optional<std::string> text = writer->stringWithObject(value);
    return text ? *text : "error: " + writer->error();
}

// Returns `depth` levels of arrays, and the innermost empty array counts as one level. For
// example, nestedArrays(3) is [[[]]]. A depth of 1 or less skips the loop and gives a single empty
// array.
Value nestedArrays(int depth)
{
    Value inner = Value::array();
    for (int i = 1; i < depth; ++i) {
        inner = Value::array({inner});
    }
    return inner;
}

// A plain object with no proxy. The tests expect its refusal message to name the class, "Opaque".
class Opaque : public NSObject {
public:
    static Ref<Opaque> create() { return Ref<Opaque>(new Opaque()); }

private:
    Opaque() = default;
};

// A record that writes itself as a dictionary.
class Record : public NSObject, public JsonProxying {
public:
    static Ref<Record> create(std::string name) { return Ref<Record>(new Record(std::move(name))); }
    // The proxy is a one-key dictionary, so CompactTexts expects {"name":"r"} in place of the
    // record, whether it sits inside an array or stands at the top.
    Value proxyForJson() const override { return Value::dictionary({{"name", Value(name_)}}); }

private:
    explicit Record(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// An object whose proxy is itself: writing it must end.
class Mirror : public NSObject, public JsonProxying {
public:
    static Ref<Mirror> create() { return Ref<Mirror>(new Mirror()); }
    // Hands back a Value wrapping this same object. RefusedValuesSayWhy expects "not supported for
    // Mirror" inside an array and "Not valid type for JSON" at the top, so following the proxy
    // does not loop forever.
    Value proxyForJson() const override { return Value(std::const_pointer_cast<NSObject>(self())); }

private:
    Mirror() = default;
};

// A record whose proxy holds its own text, written while the text holding the record is being written.
class SelfWritingRecord : public NSObject, public JsonProxying {
public:
    static Ref<SelfWritingRecord> create(Value inner) { return Ref<SelfWritingRecord>(new SelfWritingRecord(std::move(inner))); }
    Value proxyForJson() const override
    {
        // A second writer starts here while the outer write is still in progress. If the inner
        // write fails, the "text" key gets null instead.
        const std::optional<std::string> text = JsonWriter::create()->stringWithObject(inner_);
        return Value::dictionary({{"text", text ? Value(*text) : Value::null()}});
    }

private:
    explicit SelfWritingRecord(Value inner) : inner_(std::move(inner)) {}
    Value inner_;
};

// One table row: a name printed on failure, the value, and the expected text. That text is compact
// output in CompactTexts, the human layout in HumanReadableLayout, and the error message in
// RefusedValuesSayWhy.
struct Written {
    std::string name;
    Value value;
    std::string compact;
};

TEST(JsonWriter, CompactTexts)
{
    const std::vector<Written> table = {
        {"empty object", Value::dictionary(), "{}"},
        {"empty array", Value::array(), "[]"},
        {"nested", Value::dictionary({{"a", Value::array({1, 2})}}), "{\"a\":[1,2]}"},
        {"dictionary order", Value::dictionary({{"b", 1}, {"a", 2}}), "{\"b\":1,\"a\":2}"},
        {"booleans and null", Value::array({true, false, Value::null()}), "[true,false,null]"},
        {"char", Value::array({Value(static_cast<int>(static_cast<char>(1)))}), "[1]"},
        {"integers",
         Value::array({Value(std::numeric_limits<unsigned long long>::max()), Value(std::numeric_limits<long long>::min()),
                       Value(-0), Value(0u)}),
         "[18446744073709551615,-9223372036854775808,0,0]"},
        {"doubles", Value::array({0.1, 1e300, 0.0, -0.0, 2.5, 1e-7}),
         "[0.10000000000000001,1.0000000000000001e+300,0,-0,2.5,9.9999999999999995e-08]"},
        {"decimals keep their digits",
         Value::array({Value::decimal("1.50"), Value::decimal("-12345678901234567890.25"), Value::decimal("1e400")}),
         "[1.50,-12345678901234567890.25,1e400]"},
        {"decimals become JSON numbers",
         Value::array({Value::decimal("+5"), Value::decimal(".5"), Value::decimal("-.5"), Value::decimal("5."),
                       Value::decimal("007")}),
         "[5,0.5,-0.5,5,7]"},
        {"escapes", Value::array({"/\t\xC3\xA9", "\x01", "\x0B\x1F", "q\"b\\s", "\b\f\n\r"}),
         "[\"/\\t\xC3\xA9\",\"\\u0001\",\"\\u000b\\u001f\",\"q\\\"b\\\\s\",\"\\b\\f\\n\\r\"]"},
        {"keys are escaped too", Value::dictionary({{"a\"b\n", Value("c")}}), "{\"a\\\"b\\n\":\"c\"}"},
        {"long strings", Value::array({std::string(40, 'x') + "\"" + std::string(20, 'y')}),
         "[\"" + std::string(40, 'x') + "\\\"" + std::string(20, 'y') + "\"]"},
        {"NUL", Value::array({std::string("a\0b", 3)}), "[\"a\\u0000b\"]"},
        {"proxy inside", Value::array({Value(Record::create("r"))}), "[{\"name\":\"r\"}]"},
        {"proxy at the top", Value(Record::create("top")), "{\"name\":\"top\"}"},
    };
    // Each row is written compact with keys in insertion order; the row name labels any failure.
    for (const Written& row : table) {
        EXPECT_EQ(write(row.value), row.compact) << row.name;
    }
}

// What a correct writer makes of a string: the quotation mark, the backslash and control bytes
// escaped (the short forms where JSON has them), every other byte as it is.
std::string escapedText(std::string_view text)
{
    // A reference written independently of the writer, used in
    // ShortStringsWithAByteOfEveryKindAnywhere to build the expected text byte by byte.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast matters because char may be signed. Bytes 0x80 and above would then be
                // negative and pass a signed < 0x20 test; as unsigned they stay above 0x1f and are
                // copied unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += std::string("\\u00") + hex[(c >> 4) & 0xF] + hex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Trees written with each option, byte for byte: compact, with sorted keys, and laid out for people.
TEST(JsonWriter, ExactTextsWithEveryOption)
{
    // One row holds the expected text for all three options. An empty `sorted` means sorting
    // changes nothing, as in the arrays-only rows.
    struct Row {
        std::string name;
        Value value;
        std::string compact;
        std::string sorted;  // empty: as compact
        std::string human;
    };
    // The NUL is appended as a char because a string literal containing \0 would end the
    // std::string at that byte. The set covers every short escape, 0x01 and 0x1f, the unescaped
    // 0x7f, '/', and two- and four-byte UTF-8.
    const std::string escapes = std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xF0\x9F\x98\x80") + '\0';
    const std::string escaped = "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xC3\xA9\xF0\x9F\x98\x80\\u0000\"";
    // The human layout indents two spaces per level and puts ": " after keys. An empty container
    // still opens and closes on separate lines, as in "[\n  ]", with the closer at the parent's
    // indent. When sorted, the empty key comes first because "" sorts before the escapes string,
    // which starts with a quotation mark.
    const std::vector<Row> table = {
        {"integers at their limits",
         Value::array({Value(std::numeric_limits<long long>::max()), Value(std::numeric_limits<long long>::min()),
                       Value(std::numeric_limits<unsigned long long>::max()), Value(0), Value(-1), Value(9u),
                       Value(10), Value(-99999999), Value(100000000u), Value(9999999999999999LL),
                       Value(10000000000000000ULL)}),
         "[9223372036854775807,-9223372036854775808,18446744073709551615,0,-1,9,10,-99999999,100000000,"
         "9999999999999999,10000000000000000]",
         "",
         "[\n  9223372036854775807,\n  -9223372036854775808,\n  18446744073709551615,\n  0,\n  -1,\n  9,\n  10,\n"
         "  -99999999,\n  100000000,\n  9999999999999999,\n  10000000000000000\n]"},
        {"doubles at their limits",
         Value::array({std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                       std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), 1.0, -0.0}),
         "[1.7976931348623157e+308,-1.7976931348623157e+308,2.2250738585072014e-308,4.9406564584124654e-324,1,-0]",
         "",
         "[\n  1.7976931348623157e+308,\n  -1.7976931348623157e+308,\n  2.2250738585072014e-308,\n"
         "  4.9406564584124654e-324,\n  1,\n  -0\n]"},
        {"decimals",
         Value::dictionary({{"b", Value::decimal("-0.0000000000000000001")}, {"a", Value::decimal("12345678901234567890.50")},
                            {"c", Value::decimal(".5")}}),
         "{\"b\":-0.0000000000000000001,\"a\":12345678901234567890.50,\"c\":0.5}",
         "{\"a\":12345678901234567890.50,\"b\":-0.0000000000000000001,\"c\":0.5}",
         "{\n  \"b\": -0.0000000000000000001,\n  \"a\": 12345678901234567890.50,\n  \"c\": 0.5\n}"},
        {"containers empty and nested",
         Value::dictionary({{"z", Value::array()},
                            {"a", Value::dictionary()},
                            {"m", Value::array({Value::array({Value::dictionary()})})},
                            {"b", Value::dictionary({{"y", Value::null()}, {"x", Value::array({true, false})}})}}),
         "{\"z\":[],\"a\":{},\"m\":[[{}]],\"b\":{\"y\":null,\"x\":[true,false]}}",
         "{\"a\":{},\"b\":{\"x\":[true,false],\"y\":null},\"m\":[[{}]],\"z\":[]}",
         "{\n  \"z\": [\n  ],\n  \"a\": {\n  },\n  \"m\": [\n    [\n      {\n      }\n    ]\n  ],\n  \"b\": {\n"
         "    \"y\": null,\n    \"x\": [\n      true,\n      false\n    ]\n  }\n}"},
        {"every escape in a key and a value", Value::dictionary({{escapes, Value(escapes)}, {"", Value("")}}),
         "{" + escaped + ":" + escaped + ",\"\":\"\"}", "{\"\":\"\"," + escaped + ":" + escaped + "}",
         "{\n  " + escaped + ": " + escaped + ",\n  \"\": \"\"\n}"},
    };
    // Each row is written three ways: compact, compact with sorted keys, and human-readable
    // without sorting.
    for (const Row& row : table) {
        EXPECT_EQ(write(row.value), row.compact) << row.name;
        EXPECT_EQ(write(row.value, false, true), row.sorted.empty() ? row.compact : row.sorted) << row.name;
        EXPECT_EQ(write(row.value, true), row.human) << row.name;
    }
}

// Integers at both sides of every length, both signs.
TEST(JsonWriter, IntegersOfEveryLength)
{
    // Powers of ten 1, 10, ..., 10^19. Around each one, power-1, power, power+1 and 2*power-1 sit
    // on either side of a change in digit count. For example, at two digits: 9, 10, 11, 19.
    unsigned long long power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        for (const unsigned long long u : {power - 1, power, power + 1, power * 2 - 1}) {
            EXPECT_EQ(write(Value::array({Value(u)})), "[" + std::to_string(u) + "]") << u;
            // Only values that fit in long long are also tried signed. Negating them cannot
            // overflow because they are at most LLONG_MAX.
            if (u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
                const long long i = static_cast<long long>(u);
                EXPECT_EQ(write(Value::dictionary({{"n", Value(-i)}, {"p", Value(i)}})),
                          "{\"n\":" + std::to_string(-i) + ",\"p\":" + std::to_string(i) + "}")
                    << i;
            }
        }
        // 10^19 is the largest power of ten that fits in unsigned long long, so power stops
        // growing at 20 digits.
        if (digits < 20) {
            power *= 10;
        }
    }
}

// Short strings are checked for anything to escape a word at a time: a byte of every kind at every
// place in every short length, as a value and as a key, among plain ASCII and among UTF-8 bytes
// (0xA2 and 0xDC differ from the quotation mark and the backslash only in their top bit).
TEST(JsonWriter, ShortStringsWithAByteOfEveryKindAnywhere)
{
    // The NUL is appended separately so the literal keeps it. 0x80 to 0xFF cover UTF-8 lead and
    // continuation bytes, and the rest cover each escape and the printable ASCII edges.
    const std::string kinds = std::string("\"\\\b\t\n\f\r\x01\x1f !#[]~\x7f\x80\xA2\xBF\xC3\xDC\xFF/") + '\0';
    // The filler is either one ASCII byte or the two-byte UTF-8 é, so multi-byte bytes surround
    // the tested byte.
    for (const std::string filler : {"a", "\xC3\xA9"}) {
        for (size_t length = 0; length <= 18; ++length) {
            for (size_t at = 0; at <= length; ++at) {
                for (const char kind : kinds) {
                    std::string text;
                    while (text.size() < length) {
                        text += filler;
                    }
                    // Cutting to `length` can split the two-byte filler and leave a lone 0xC3 at
                    // the end; the expected text copies it unchanged.
                    text.resize(length);
                    // When `at` equals `length`, no byte is replaced and the string is plain
                    // filler.
                    if (at < length) {
                        text[at] = kind;
                    }
                    EXPECT_EQ(write(Value::array({Value(text)})), "[" + escapedText(text) + "]") << length << " " << at;
                    Value keyed = Value::dictionary();
                    // A single key, so sorting cannot reorder anything. Writing with sortKeys on
                    // checks the key path used when keys are sorted.
                    keyed.setObject_forKey(Value(1), text);
                    EXPECT_EQ(write(keyed, false, true), "{" + escapedText(text) + ":1}") << length << " " << at;
                    // The plain string does not depend on `kind`, so it is checked once rather
                    // than once per kind.
                    if (at == length) {
                        break;  // the plain string once
                    }
                }
            }
        }
    }
}

// Here the third field of each row is the expected human layout, not compact text.
TEST(JsonWriter, HumanReadableLayout)
{
    const std::vector<Written> table = {
        {"object with array", Value::dictionary({{"a", Value::array({1, 2})}}), "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
        {"empty object", Value::dictionary(), "{\n}"},
        {"empty array", Value::array(), "[\n]"},
        {"nested empty", Value::dictionary({{"a", Value::dictionary()}, {"b", Value::array()}}),
         "{\n  \"a\": {\n  },\n  \"b\": [\n  ]\n}"},
        {"array of objects", Value::array({Value::dictionary({{"k", Value::null()}}), true}),
         "[\n  {\n    \"k\": null\n  },\n  true\n]"},
    };
    for (const Written& row : table) {
        const std::string text = write(row.value, true);
        EXPECT_EQ(text, row.compact) << row.name;
        // The layout reads back as the same value.
        EXPECT_TRUE(NSString_JsonParsing::JSONValue(text).isEqual(row.value)) << row.name;
    }
}

TEST(JsonWriter, SortedKeys)
{
    // Sorting compares bytes, so "B" (0x42) comes before "a" and "b". Sorting also reaches the
    // nested dictionary. Unsorted output keeps insertion order at every level.
    const Value dict = Value::dictionary({{"b", 1}, {"a", Value::dictionary({{"z", 1}, {"y", 2}})}, {"B", 3}});
    EXPECT_EQ(write(dict, false, true), "{\"B\":3,\"a\":{\"y\":2,\"z\":1},\"b\":1}");
    EXPECT_EQ(write(dict), "{\"b\":1,\"a\":{\"z\":1,\"y\":2},\"B\":3}");
}

TEST(JsonWriter, RefusedValuesSayWhy)
{
    // Wrapped in an array because a non-container at the top is refused earlier, with the generic
    // "Not valid type for JSON".
    Value date = Value::array({Value(NSDate())});
    // Only an array or a dictionary, or a proxy standing for one, is accepted at the top. A Record
    // at the top is written (see CompactTexts), but a Mirror at the top is refused with the
    // top-level message. Thirty-three levels exceed the default limit of 32.
    const std::vector<Written> table = {
        {"top-level string", Value("text"), "Not valid type for JSON"},
        {"top-level number", Value(5), "Not valid type for JSON"},
        {"top-level null", Value::null(), "Not valid type for JSON"},
        {"nil", Value(), "Not valid type for JSON"},
        {"NaN", Value::array({std::nan("")}), "NaN is not a valid number in JSON"},
        {"+Infinity", Value::array({HUGE_VAL}), "+Infinity is not a valid number in JSON"},
        {"-Infinity", Value::dictionary({{"x", -HUGE_VAL}}), "-Infinity is not a valid number in JSON"},
        {"decimal NaN", Value::array({Value::decimal("NaN")}), "NaN is not a valid number in JSON"},
        {"date", date, "JSON serialisation not supported for NSDate"},
        {"data", Value::array({Value(NSData::dataWithString("x"))}), "JSON serialisation not supported for NSData"},
        {"object", Value::array({Value(Opaque::create())}), "JSON serialisation not supported for Opaque"},
        {"self proxy", Value::array({Value(Mirror::create())}), "JSON serialisation not supported for Mirror"},
        {"self proxy at the top", Value(Mirror::create()), "Not valid type for JSON"},
        {"33 levels", nestedArrays(33), "Nested too deep"},
    };
    for (const Written& row : table) {
        EXPECT_EQ(write(row.value), "error: " + row.compact) << row.name;
    }
}

TEST(JsonWriter, DepthLimit)
{
    // Exactly 32 levels is the most the default limit allows.
    EXPECT_EQ(write(nestedArrays(32)), std::string(32, '[') + std::string(32, ']'));
    // With the limit at 2, three levels are refused.
    EXPECT_EQ(write(nestedArrays(3), false, false, 2), "error: Nested too deep");
    // A limit of 0 switches the check off, so 200 levels are written in full.
    EXPECT_EQ(write(nestedArrays(200), false, false, 0), std::string(200, '[') + std::string(200, ']'));
    // An empty container counts as a level too, in a dictionary or an array, in every layout.
    const auto inArrays = [](Value inner, int levels) {
        for (int i = 0; i < levels; ++i) {
            inner = Value::array({inner});
        }
        return inner;
    };
    for (const bool human : {false, true}) {
        for (const Value& empty : {Value::dictionary(), Value::array()}) {
            // Thirty arrays, plus the dictionary, plus the empty container make 32 levels, just
            // within the default. One more array makes 33 and is refused.
            const Value deepest = inArrays(Value::dictionary({{"k", empty}}), 30);
            EXPECT_NE(write(deepest, human), "error: Nested too deep") << human;
            EXPECT_EQ(write(inArrays(deepest, 1), human), "error: Nested too deep") << human;
            // Two arrays around the empty container make 3 levels: refused at a limit of 2. At a
            // limit of 3 the text is the same as with no limit.
            EXPECT_EQ(write(inArrays(empty, 2), human, false, 2), "error: Nested too deep") << human;
            EXPECT_EQ(write(inArrays(empty, 2), human, false, 3), write(inArrays(empty, 2), human, false, 0)) << human;
        }
    }
}

TEST(JsonWriter, AContainerHoldingItselfEndsWithoutADepthLimit)
{
    // The test expects `array` and `dict` to end up holding each other, so following children
    // never reaches a leaf.
    Value array = Value::array({1});
    Value dict = Value::dictionary({{"list", array}});
    array.addObject(dict);
    // Even with the depth check off (0), the cycle is stopped and reported with the same "Nested
    // too deep" message.
    EXPECT_EQ(write(dict, false, false, 0), "error: Nested too deep");
    EXPECT_EQ(write(dict), "error: Nested too deep");
    // The same container twice, side by side, is no cycle.
    Value shared = Value::array({1});
    // The same container appearing twice as siblings must be written twice, not taken for a cycle.
    EXPECT_EQ(write(Value::array({shared, shared}), false, false, 0), "[[1],[1]]");
    array.removeAllObjects();  // break the cycle so both are freed
}

TEST(JsonWriter, ErrorObjectTextAndReuse)
{
    const Ref<JsonWriter> writer = JsonWriter::create();
    // The defaults are a depth of 32, keys in insertion order, and compact layout.
    EXPECT_EQ(writer->maxDepth(), 32u);
    EXPECT_FALSE(writer->sortKeys());
    EXPECT_FALSE(writer->humanReadable());
    Ref<NSError> error;
    // A top-level string is refused. The error object carries the writer's domain, code 0, and the
    // same message that error() returns.
    EXPECT_FALSE(writer->stringWithObject_error(Value("x"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), JsonWriterErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedDescription(), "Not valid type for JSON");
    // The same writer still works after a refusal.
    EXPECT_EQ(writer->stringWithObject(Value::array()), "[]");
    EXPECT_EQ(writer->error(), "");  // cleared by every write
    // dataWithObject gives the same text as bytes.
    const std::optional<NSData> data = writer->dataWithObject(Value::array({1}));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->string(), "[1]");
}

// Texts are written into a buffer the thread keeps: each result holds exactly its own bytes, after a
// far longer text too, and a text written while another is being written (by a proxy) leaves both whole.
TEST(JsonWriter, TextsOneAfterAnotherAndOneInsideAnother)
{
    // 20000 entries such as "item 12345", each quoted with a comma, come to more than 200000
    // bytes.
    Value longList = Value::array();
    for (int i = 0; i < 20000; ++i) {
        longList.addObject(Value("item " + std::to_string(i)));
    }
    const std::optional<NSData> longText = JsonWriter::create()->dataWithObject(longList);
    ASSERT_TRUE(longText);
    EXPECT_GT(longText->length(), 200000u);
    // The first 17 characters are '[', "item 0" with its quotes, a comma, and the opening of "item
    // 1.
    EXPECT_EQ(longText->string().substr(0, 17), "[\"item 0\",\"item 1");
    EXPECT_EQ(longText->string().substr(longText->length() - 13), "\"item 19999\"]");

    // A short text written right after the long one must be exactly 3 bytes, with nothing left
    // over from the earlier, longer text.
    const std::optional<NSData> shortText = JsonWriter::create()->dataWithObject(Value::array({1}));
    ASSERT_TRUE(shortText);
    EXPECT_EQ(shortText->string(), "[1]");
    EXPECT_EQ(shortText->length(), 3u);

    // The inner text is longer than the buffer a writer starts with, so it grows while the outer one
    // is half written.
    const Value outer = Value::array({Value("before"), Value(SelfWritingRecord::create(longList)), Value("after")});
    const std::optional<std::string> written = JsonWriter::create()->stringWithObject(outer);
    ASSERT_TRUE(written);
    // Parsing the outer text back, then comparing the inner text with the standalone long text,
    // shows that neither write damaged the other.
    const Value reread = NSString_JsonParsing::JSONValue(*written);
    ASSERT_EQ(reread.count(), 3u) << written->substr(0, 100);
    EXPECT_EQ(reread[0].stringValue(), "before");
    EXPECT_EQ(reread[1]["text"].stringValue(), longText->string());
    EXPECT_EQ(reread[2].stringValue(), "after");
}

TEST(JsonWriter, JSONRepresentationLogsFailures)
{
    // On success, JSONRepresentation returns the compact text.
    EXPECT_EQ(NSObject_JsonWriting::JSONRepresentation(Value::dictionary({{"a", 1}})), "{\"a\":1}");
    NSLogCapture log(true);
    // On failure it returns nothing and logs the writer's message once, with the prefix shown.
    EXPECT_FALSE(NSObject_JsonWriting::JSONRepresentation(Value(1)));
    EXPECT_EQ(log.count("-JSONRepresentation failed. Error is: Not valid type for JSON"), 1u);
}

TEST(JsonWriter, ParsedDocumentsWriteBackToTheSameTree)
{
    // Inputs mix escapes, surrogate pairs, integers at the unsigned limit, decimals beyond double
    // range and nested empty containers.
    const std::vector<std::string> texts = {
        "{\"id\":12345,\"name\":\"caf\xC3\xA9 \\u4e2d\\uD83D\\uDE00\",\"tags\":[\"a\",\"b\\n\\u0001\"]}",
        "[-0,0,18446744073709551615,-999999999999999999,1.5,2e3,1e400,-0.000001]",
        // Exponents beyond the kept range saturate, and read back as the same value.
        "[-9999900E999999999,1.5e999999999,0.5e-99999999,1234567890123456789012e99999999]",
        "{\"a\":{\"b\":{\"c\":[[],{},null,true,false]}},\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
    };
    for (const std::string& text : texts) {
        // A nil result would mean the text itself failed to parse, so that is asserted before
        // writing.
        const Value parsed = NSString_JsonParsing::JSONValue(text);
        ASSERT_FALSE(parsed.isNil()) << text;
        for (const bool human : {false, true}) {
            // Equal by value: "-0" comes back as 0 and the decimal 2e3 as the integer 2000.
            const std::string written = write(parsed, human);
            EXPECT_TRUE(NSString_JsonParsing::JSONValue(written).isEqual(parsed)) << written;
        }
    }
}

// The one-shot writer writes compact text itself; the stream writer, item by item, must come to the
// same bytes or the same refusal for every value: the tables above, strings with every escape at both
// sides of the sixteen-byte scan and at both ends of every short length, and the benchmark's documents
// in both key orders.
TEST(JsonWriter, OneShotAndStreamWritersWriteTheSameBytes)
{
    // A JsonStreamWriterAccumulator set as delegate collects the bytes. Dictionaries start with
    // writeObject and everything else with writeArray, which is why only containers appear in
    // `values`.
    const auto streamed = [](const Value& value, bool sortKeys, uint32_t maxDepth) {
        const Ref<JsonStreamWriterAccumulator> accumulator = JsonStreamWriterAccumulator::create();
        const Ref<JsonStreamWriter> writer = JsonStreamWriter::create();
        writer->setDelegate(accumulator);
        writer->setSortKeys(sortKeys);
        writer->setMaxDepth(maxDepth);
        const bool ok = value.isDictionary() ? writer->writeObject(value) : writer->writeArray(value);
        return ok ? accumulator->data().string() : "error: " + writer->error();
    };
    std::vector<Value> values = {
        Value::dictionary({{"b", 1}, {"a", Value::dictionary({{"z", Value::decimal("-0.5")}, {"y", 2.5}})}, {"B", 3}}),
        Value::array({std::nan("")}),
        Value::array({Value(NSDate())}),
        Value::array({Value(Opaque::create())}),
        Value::array({Value(Mirror::create())}),
        Value::array({Value(Record::create("r")), Value::null(), true, false}),
        Value::array({Value::decimal("+5"), Value::decimal("1e400"), Value::decimal("NaN")}),
        Value::array({Value::decimal("12345678901234567890.5"), Value::decimal("-0.0000000000000000001")}),
        nestedArrays(32),
        nestedArrays(33),
    };
    Value strings = Value::array();
    // Each byte that needs escaping, plus 0x7f, which does not.
    for (const char special : {'"', '\\', '\b', '\t', '\n', '\f', '\r', '\x01', '\x1f', '\x7f'}) {
        // Preceding the special byte by 0, 1, 14 to 17 or 31 bytes puts it on each side of the 16-
        // and 32-byte marks. A two-byte é follows it.
        for (const size_t before : {0, 1, 14, 15, 16, 17, 31}) {
            std::string text = std::string(before, 'a') + special + "\xC3\xA9z";
            strings.addObject(Value(text));
            Value keyed = Value::dictionary();
            keyed.setObject_forKey(Value(1), text);
            values.push_back(keyed);
        }
        // Every length a short string is checked at once, with the byte to escape last and first.
        for (size_t before = 0; before < 16; ++before) {
            strings.addObject(Value(std::string(before, 'a') + special));
            strings.addObject(Value(special + std::string(before, 'a')));
        }
    }
    values.push_back(strings);
    // The benchmark documents are read from the source tree. jsonNumbersDocument comes from the
    // shared fixture.
    values.push_back(NSString_JsonParsing::JSONValue(jsontest::readSourceFile("bench/data/twitter.json")));
    values.push_back(NSString_JsonParsing::JSONValue(jsontest::readSourceFile("bench/data/citm_catalog.json")));
    values.push_back(NSString_JsonParsing::JSONValue(jsonNumbersDocument()));
    for (size_t i = 0; i < values.size(); ++i) {
        // A nil entry would mean a file failed to read or parse, so it is caught before comparing
        // writers.
        ASSERT_FALSE(values[i].isNil()) << i;
        for (const bool sortKeys : {false, true}) {
            EXPECT_EQ(write(values[i], false, sortKeys), streamed(values[i], sortKeys, 32)) << i << " sorted " << sortKeys;
        }
        // The two writers are also compared with the depth check off.
        EXPECT_EQ(write(values[i], false, false, 0), streamed(values[i], false, 0)) << i << " without a depth limit";
    }
}

// ---- The stream writer on its own --------------------------------------------------------------------

struct WriterRig {
    // A fresh accumulator and writer pair, so each test sees only its own bytes. text() returns
    // everything the delegate has gathered.
    Ref<JsonStreamWriterAccumulator> accumulator = JsonStreamWriterAccumulator::create();
    Ref<JsonStreamWriter> writer = JsonStreamWriter::create();
    WriterRig() { writer->setDelegate(accumulator); }
    std::string text() const { return accumulator->data().string(); }
};

TEST(JsonStreamWriter, ItemByItem)
{
    WriterRig rig;
    EXPECT_TRUE(rig.writer->writeObjectOpen());
    // Inside an object, strings alternate between key and value, so this "k" is a key and the next
    // item is its value.
    EXPECT_TRUE(rig.writer->writeString("k"));
    EXPECT_TRUE(rig.writer->writeArrayOpen());
    EXPECT_TRUE(rig.writer->writeNumber(Value(1.5)));
    EXPECT_TRUE(rig.writer->writeBool(false));
    EXPECT_TRUE(rig.writer->writeNull());
    EXPECT_TRUE(rig.writer->writeValue(Value("s")));
    EXPECT_TRUE(rig.writer->writeArrayClose());
    EXPECT_TRUE(rig.writer->writeString("n"));
    // writeNumber given a boolean writes true, as the expected text shows.
    EXPECT_TRUE(rig.writer->writeNumber(Value(true)));
    EXPECT_TRUE(rig.writer->writeObjectClose());
    EXPECT_EQ(rig.text(), "{\"k\":[1.5,false,null,\"s\"],\"n\":true}");
    // After the outermost close, the writer is in the shared Complete state and no container is
    // left open.
    EXPECT_EQ(rig.writer->state(), JsonStreamWriterStateComplete::sharedInstance());
    EXPECT_TRUE(rig.writer->stateStack().empty());
}

// What each misuse of the stream writer is told; nothing is written for the refused item.
TEST(JsonStreamWriter, RefusedSteps)
{
    // `before` drives the writer to a state, `refused` is the step expected to fail, and `text` is
    // everything written before it.
    struct Step {
        std::string name;
        std::function<void(JsonStreamWriter&)> before;
        std::function<bool(JsonStreamWriter&)> refused;
        std::string error;
        std::string text;  // written before the refusal
    };
    const std::vector<Step> table = {
        {"after the end", [](JsonStreamWriter& w) { w.writeArrayOpen(), w.writeArrayClose(); },
         [](JsonStreamWriter& w) { return w.writeArrayOpen(); }, "Stream is closed", "[]"},
        {"string after the end", [](JsonStreamWriter& w) { w.writeArrayOpen(), w.writeArrayClose(); },
         [](JsonStreamWriter& w) { return w.writeValue(Value("late")); }, "Stream is closed", "[]"},
        {"number as key", [](JsonStreamWriter& w) { w.writeObjectOpen(); },
         [](JsonStreamWriter& w) { return w.writeNumber(Value(1)); }, "JSON object key must be string", "{"},
        {"null as second key", [](JsonStreamWriter& w) { w.writeObjectOpen(), w.writeString("a"), w.writeNull(); },
         [](JsonStreamWriter& w) { return w.writeNull(); }, "JSON object key must be string", "{\"a\":null"},
        {"array close where a key is due", [](JsonStreamWriter& w) { w.writeObjectOpen(); },
         [](JsonStreamWriter& w) { return w.writeArrayClose(); }, "JSON object key must be string", "{"},
        {"object close while a value is due", [](JsonStreamWriter& w) { w.writeObjectOpen(), w.writeString("a"); },
         [](JsonStreamWriter& w) { return w.writeObjectClose(); }, "Missing value for object key", "{\"a\""},
        {"array close while a value is due", [](JsonStreamWriter& w) { w.writeObjectOpen(), w.writeString("a"); },
         [](JsonStreamWriter& w) { return w.writeArrayClose(); }, "No array to close", "{\"a\""},
        {"object close in an array", [](JsonStreamWriter& w) { w.writeArrayOpen(); },
         [](JsonStreamWriter& w) { return w.writeObjectClose(); }, "No object to close", "["},
        {"close before anything", [](JsonStreamWriter&) {}, [](JsonStreamWriter& w) { return w.writeArrayClose(); },
         "No array to close", ""},
        {"object close before anything", [](JsonStreamWriter&) {},
         [](JsonStreamWriter& w) { return w.writeObjectClose(); }, "No object to close", ""},
        {"unsupported number", [](JsonStreamWriter& w) { w.writeArrayOpen(); },
         [](JsonStreamWriter& w) { return w.writeNumber(Value("1")); }, "JSON serialisation not supported for string", "["},
    };
    // Each step gets its own rig, so one refusal's state and error never leak into the next.
    for (const Step& step : table) {
        WriterRig rig;
        step.before(*rig.writer);
        EXPECT_FALSE(step.refused(*rig.writer)) << step.name;
        EXPECT_EQ(rig.writer->error(), step.error) << step.name;
        // The text must match what was written before the refusal exactly, which shows the refused
        // item added no bytes.
        EXPECT_EQ(rig.text(), step.text) << step.name;
    }
}

TEST(JsonStreamWriter, WritesNothingWithoutADelegate)
{
    const Ref<JsonStreamWriter> writer = JsonStreamWriter::create();
    // With no delegate, writeArray still succeeds and walks the grammar to Complete; no bytes go
    // anywhere to inspect.
    EXPECT_TRUE(writer->writeArray(Value::array({1, "two"})));
    EXPECT_EQ(writer->state(), JsonStreamWriterStateComplete::sharedInstance());
}

}  // namespace
