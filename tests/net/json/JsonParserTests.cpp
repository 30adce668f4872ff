// The JSON parser: what it accepts and builds, what it refuses and why, and that feeding the text in
// pieces never changes the outcome.
#include "../../support/fixtures/JsonNumbersDocument.h"
#include "JsonTestSupport.h"

#include "net/json/JsonNumber.h"

#include "platform/foundation/NSLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using jsontest::Outcome;
using jsontest::parseInPieces;
using jsontest::parseWhole;
using jsontest::typed;

namespace {

struct Accepted {
    std::string text;
    std::string value;  // typed rendering
};

std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

const std::vector<Accepted>& acceptedTable()
{
    static const std::vector<Accepted> table = {
        // Containers and whitespace (space, tab, line feed, carriage return only).
        {"[]", "[]"},
        {"{}", "{}"},
        {" \t\r\n[ \t\r\n] \t\r\n", "[]"},
        {"[[],{},[[]]]", "[[],{},[[]]]"},
        {"{\"a\":[1,{\"b\":[true,false,null]}],\"c\":\"x\"}", "{a:[u1,{b:[true,false,null]}],c:\"x\"}"},
        // A repeated key keeps the value that comes last; null is a present member.
        {"{\"a\":1,\"a\":2}", "{a:u2}"},
        {"{\"a\":1,\"b\":3,\"a\":{\"c\":[]}}", "{a:{c:[]},b:u3}"},
        {"[null]", "[null]"},
        {"{\"a\":null}", "{a:null}"},
        // Integers below 19 digits are 64-bit integers, "-0" a signed zero.
        {"[0]", "[u0]"},
        {"[-0]", "[i0]"},
        {"[-5]", "[i-5]"},
        {"[123456789]", "[u123456789]"},
        {"[999999999999999999]", "[u999999999999999999]"},
        {"[-999999999999999999]", "[i-999999999999999999]"},
        // 19 digits and more: exact decimals, even where 64 bits would hold them.
        {"[1000000000000000000]", "[d1000000000000000000]"},
        {"[-1000000000000000000]", "[d-1000000000000000000]"},
        {"[18446744073709551615]", "[d18446744073709551615]"},
        {"[123456789012345678901234567890]", "[d123456789012345678901234567890]"},
        {"[12345678901234567890.5e-3]", "[d12345678901234567.8905]"},
        // Fractions and exponents: exact decimals in positional form.
        {"[1.5]", "[d1.5]"},
        {"[2e3]", "[d2000]"},
        {"[1.50]", "[d1.5]"},
        {"[-0.0]", "[d0]"},
        {"[1E+2]", "[d100]"},
        {"[1e-2]", "[d0.01]"},
        {"[0.5e1]", "[d5]"},
        {"[-12.25E-1]", "[d-1.225]"},
        {"[0.00000000000000001]", "[d0.00000000000000001]"},
        {"[0.000000000000000001]", "[d0.000000000000000001]"},
        {"[1e127]", "[d1" + std::string(127, '0') + "]"},
        {"[1e-128]", "[d0." + std::string(127, '0') + "1]"},
        // Far outside the platform decimal's range the exponent stays (the parse never fails for it).
        {"[1e128]", "[d1e128]"},
        {"[1e400]", "[d1e400]"},
        {"[-25e-400]", "[d-25e-400]"},
        {"[1e40000]", "[d1e40000]"},
        {"[1e99999999999999999999]", "[d1e1000000]"},
        {"[1e-99999999999999999999]", "[d1e-1000000]"},
        {"[-9999900E999999999]", "[d-99999e1000000]"},
        {"[0.5e-99999999999]", "[d5e-1000000]"},
        {"[0e99999999999]", "[d0]"},
        // Strings, escapes, UTF-8.
        {"[\"\"]", "[\"\"]"},
        {"[\"a\\\"b\\\\c\\/d\"]", "[\"a\"b\\c/d\"]"},
        {"[\"\\b\\f\\n\\r\\t\"]", "[\"\b\f\n\r\t\"]"},
        {"[\"\\u0041\\u00e9\\u4E2D\"]", "[\"A\xC3\xA9\xE4\xB8\xAD\"]"},
        {"[\"\\uD83D\\uDE00\"]", "[\"\xF0\x9F\x98\x80\"]"},
        {"[\"\\ud83d\\ude00x\"]", "[\"\xF0\x9F\x98\x80x\"]"},
        {"[\"\\uDBFF\\uDFFF\"]", "[\"\xF4\x8F\xBF\xBF\"]"},
        {"[\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"]", "[\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"]"},
        // The edges of each UTF-8 form, alone and after a run of ASCII long enough to be skipped in blocks.
        {"[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]",
         "[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]"},
        {"[\"" + std::string(20, 'a') + "\xE4\xB8\xAD" + std::string(9, 'b') + "\xC3\xA9\"]",
         "[\"" + std::string(20, 'a') + "\xE4\xB8\xAD" + std::string(9, 'b') + "\xC3\xA9\"]"},
        {"[\"long text with an escape at the very end, past sixteen bytes\\n\"]",
         "[\"long text with an escape at the very end, past sixteen bytes\n\"]"},
        {"{\"k\\u0065y\":\"v\"}", "{key:\"v\"}"},
        {"[true,false,null,\"\",0,{}]", "[true,false,null,\"\",u0,{}]"},
        // Nesting up to the limit.
        {nested(32, "[", "", "]"), nested(32, "[", "", "]")},
        {nested(31, "{\"a\":", "{}", "}"), nested(31, "{a:", "{}", "}")},
    };
    return table;
}

struct Refused {
    std::string text;
    std::string error;
};

const std::vector<Refused>& refusedTable()
{
    static const std::vector<Refused> table = {
        // The end of the input.
        {"", "Unexpected end of input"},
        {" \n\t ", "Unexpected end of input"},
        {"[", "Unexpected end of input"},
        {"[1", "Unexpected end of input"},
        {"{\"a\":", "Unexpected end of input"},
        {"[\"abc", "Unexpected end of input"},
        {"[tr", "Unexpected end of input"},
        {"123", "Unexpected end of input"},  // a number ends only when a byte follows it
        // The top level is an object or an array.
        {"123 ", "Token 'number' not expected before outer-most array or object"},
        {"\"abc\"", "Token 'string' not expected before outer-most array or object"},
        {"true ", "Token 'boolean' not expected before outer-most array or object"},
        {"null ", "Token 'null' not expected before outer-most array or object"},
        {"]", "Token 'end of array' not expected before outer-most array or object"},
        {"{}{}", "Token 'start of object' not expected after outer-most array or object"},
        {"[1]]", "Token 'end of array' not expected after outer-most array or object"},
        {"{}x", "Illegal start of token [x]"},
        // Grammar inside containers.
        {"[1,]", "Token 'end of array' not expected as array value"},
        {"[,1]", "Token 'value separator' not expected at array start"},
        {"[1 2]", "Token 'number' not expected after array value"},
        {"[1:2]", "Token 'key-value separator' not expected after array value"},
        {"[1}", "Token 'end of object' not expected after array value"},
        {"{\"a\":1,}", "Token 'end of object' not expected in place of object key"},
        {"{1:2}", "Token 'number' not expected at beginning of object"},
        {"{\"a\" 1}", "Token 'number' not expected after object key"},
        {"{\"a\":}", "Token 'end of object' not expected as object value"},
        {"{\"a\":1 \"b\":2}", "Token 'string' not expected after object value"},
        {"{\"a\":1]", "Token 'end of array' not expected after object value"},
        // Words.
        {"[tru]", "Expected 'true' after initial 't'"},
        {"[fals]", "Expected 'false' after initial 'f'"},
        {"[nulx]", "Expected 'null' after initial 'n'"},
        {"[True]", "Illegal start of token [T]"},
        // Numbers.
        {"[01]", "Leading zero is illegal in number"},
        {"[-01]", "Leading zero is illegal in number"},
        {"[1.]", "No digits after decimal point"},
        {"[1.e5]", "No digits after decimal point"},
        {"[1e]", "No digits in exponent"},
        {"[1e+]", "No digits in exponent"},
        {"[1E-x]", "No digits in exponent"},
        {"[-]", "No digits after initial minus"},
        {"[-x]", "No digits after initial minus"},
        {"[-.5]", "No digits after initial minus"},
        {"[+1]", "Leading + is illegal in number"},
        {"[.5]", "Illegal start of token [.]"},
        // Escapes and surrogates.
        {"[\"\\q\"]", "Illegal escape character"},
        {"[\"\\U0041\"]", "Illegal escape character"},
        {"[\"\\u12G4\"]", "Invalid hex quad"},
        {"[\"\\uDE00\"]", "Invalid high character in surrogate pair"},
        {"[\"\\uD83Dabcdef\"]", "Missing low character in surrogate pair"},
        {"[\"\\uD83D\\n\\u0041\"]", "Missing low character in surrogate pair"},
        {"[\"\\uD83D\\u00\"]  ", "Missing low character in surrogate pair"},
        {"[\"\\uD83D\\u0041\"]", "Invalid low character in surrogate pair"},
        {"[\"\\uD83D\\uD83D\"]", "Invalid low character in surrogate pair"},
        {"[\"\\uD83D\"]", "Unexpected end of input"},  // the high unit within the text's last five bytes
        // Control characters and invalid UTF-8.
        {"[\"a\tb\"]", "Unescaped control character [0x09]"},
        {"[\"a\nb\"]", "Unescaped control character [0x0A]"},
        {std::string("[\"a\0b\"]", 6), "Unescaped control character [0x00]"},
        {"[\"\x1F\"]", "Unescaped control character [0x1F]"},
        {"[\"\xC3\"]", "Broken Unicode encoding"},
        {"[\"\xC3(\"]", "Broken Unicode encoding"},
        {"[\"\xC0\x80\"]", "Broken Unicode encoding"},
        {"[\"\xE0\x80\xAF\"]", "Broken Unicode encoding"},
        {"[\"\xED\xA0\x80\"]", "Broken Unicode encoding"},
        {"[\"\xF4\x90\x80\x80\"]", "Broken Unicode encoding"},
        {"[\"\xFF\"]", "Broken Unicode encoding"},
        {"[\"\xC1\xBF\"]", "Broken Unicode encoding"},
        {"[\"\x80\"]", "Broken Unicode encoding"},
        {"[\"\xE4\xB8" "A\"]", "Broken Unicode encoding"},
        {"[\"\xE4" "A\xAD\"]", "Broken Unicode encoding"},
        {"[\"\xF0\x8F\xBF\xBF\"]", "Broken Unicode encoding"},
        {"[\"\xF0\x9F\x98" "A\"]", "Broken Unicode encoding"},
        {"[\"\xF0\x9F\x98\"]", "Broken Unicode encoding"},
        {"[\"\xF5\x80\x80\x80\"]", "Broken Unicode encoding"},
        {"[\"" + std::string(17, 'a') + "\xE4\xB8\xAD\xBF" + std::string(17, 'a') + "\"]", "Broken Unicode encoding"},
        {"[\"" + std::string(40, 'a') + "\xE4\xB8\"]", "Broken Unicode encoding"},
        {"[\"\\n\xC3\"]", "Broken Unicode encoding"},
        // Bytes outside strings are shown escaped when they are not printable ASCII.
        {"[\xC3\xA9]", "Illegal start of token [\\xC3]"},
        {"\xEF\xBB\xBF[]", "Illegal start of token [\\xEF]"},
        {"[\x01]", "Illegal start of token [\\x01]"},
        {"[\x0B]", "Illegal start of token [\\x0B]"},
        // Nesting beyond the limit.
        {nested(33, "[", "", "]"), "Input depth exceeds max depth of 32"},
        {nested(32, "{\"a\":", "{}", "}"), "Input depth exceeds max depth of 32"},
        {nested(16, "[{\"k\":", "[]", "}]"), "Input depth exceeds max depth of 32"},
    };
    return table;
}

TEST(JsonParser, AcceptedTextsBuildTheirValues)
{
    for (const Accepted& row : acceptedTable()) {
        const Outcome outcome = parseWhole(row.text);
        EXPECT_EQ(outcome.error, "") << row.text;
        EXPECT_EQ(outcome.value, row.value) << row.text;
    }
}

TEST(JsonParser, RefusedTextsSayWhy)
{
    for (const Refused& row : refusedTable()) {
        const Outcome outcome = parseWhole(row.text);
        EXPECT_EQ(outcome.value, "nil") << row.text;
        EXPECT_EQ(outcome.error, row.error) << row.text;
    }
}

TEST(JsonParser, FeedingInPiecesChangesNothing)
{
    std::vector<std::string> texts;
    for (const Accepted& row : acceptedTable()) {
        texts.push_back(row.text);
    }
    for (const Refused& row : refusedTable()) {
        texts.push_back(row.text);
    }
    for (const std::string& text : texts) {
        const Outcome whole = parseWhole(text);
        // The last: the stream parser given the whole text in one piece.
        for (const size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), std::max<size_t>(text.size(), 1)}) {
            const Outcome pieces = parseInPieces(text, piece);
            EXPECT_EQ(pieces.value, whole.value) << "piece " << piece << ": " << text;
            EXPECT_EQ(pieces.error, whole.error) << "piece " << piece << ": " << text;
        }
    }
}

// A larger document with every kind of token, cut at every point into two pieces.
TEST(JsonParser, EverySplitPointOfADocumentGivesTheSameTree)
{
    const std::string text =
        "{\"id\":12345,\"name\":\"caf\xC3\xA9 \\u4e2d\\uD83D\\uDE00\",\"tags\":[\"a\",\"b\\n\"],"
        "\"geo\":{\"lat\":-12.5e-1,\"lon\":170.25,\"alt\":-0},\"big\":123456789012345678901,"
        "\"flags\":[true,false,null],\"empty\":{},\"list\":[[],[1,[2,[3]]]]}";
    const Outcome whole = parseWhole(text);
    ASSERT_EQ(whole.error, "");
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        const Ref<JsonStreamParserAccumulator> accumulator = JsonStreamParserAccumulator::create();
        const Ref<JsonStreamParserAdapter> adapter = JsonStreamParserAdapter::create();
        adapter->setDelegate(accumulator);
        const Ref<JsonStreamParser> parser = JsonStreamParser::create();
        parser->setDelegate(adapter);
        const int first = parser->parse(std::string_view(text).substr(0, cut));
        EXPECT_EQ(first, cut == text.size() ? JsonParserComplete : JsonParserWaitingForData) << cut;
        EXPECT_EQ(parser->parse(std::string_view(text).substr(cut)), JsonParserComplete) << cut;
        EXPECT_EQ(typed(accumulator->value()), whole.value) << cut;
    }
}

namespace JsonParserTests_cpp {

using jsontest::readSourceFile;

// The whole-text parser (what JsonParser runs) and the stream parser with the adapter, given the same
// text in one piece, must come to the same tree or the same error text.
void expectBothParsersAgree(const std::string& text, const std::string& what)
{
    const Outcome whole = parseWhole(text);
    const Outcome streamed = parseInPieces(text, std::max<size_t>(text.size(), 1));
    EXPECT_EQ(whole.error, streamed.error) << what;
    EXPECT_EQ(whole.value, streamed.value) << what;
}

}  // namespace JsonParserTests_cpp

// Real documents (the fuzzing seeds and the benchmark's replies), whole and damaged: cut short, or one
// byte replaced by one that ends, opens or breaks something, at positions spread over the text.
TEST(JsonParser, WholeTextAndStreamParsersAgreeOnDocumentsAndOnTheirDamage)
{
    using namespace JsonParserTests_cpp;
    const char* const documents[] = {
        "tests/net/json/fuzz/seeds/deep.json",    "tests/net/json/fuzz/seeds/mixed.json",
        "tests/net/json/fuzz/seeds/numbers.json", "tests/net/json/fuzz/seeds/strings.json",
        "bench/data/twitter.json",                "bench/data/citm_catalog.json",
    };
    const char replacements[] = {'x', ']', ',', ':', '}', '[', '"', '\\', '-', '0', '\x01', '\x80', ' '};
    for (const char* name : documents) {
        const std::string text = readSourceFile(name);
        ASSERT_FALSE(text.empty()) << name;
        if (text.size() > 256) {
            ASSERT_EQ(parseWhole(text).error, "") << name;  // the replies are whole documents
        }
        expectBothParsersAgree(text, name);
        // Every position of a small document; eight of a large one.
        const size_t step = text.size() < 256 ? 1 : text.size() / 8;
        for (size_t at = 0; at < text.size(); at += step) {
            const std::string where = std::string(name) + " at " + std::to_string(at);
            expectBothParsersAgree(text.substr(0, at), where + " cut");
            for (const char replacement : text.size() < 256 ? std::string_view(replacements, sizeof replacements)
                                                            : std::string_view(replacements, 2)) {
                std::string damaged = text;
                damaged[at] = replacement;
                expectBothParsersAgree(damaged, where + " replaced by " + std::to_string(static_cast<unsigned char>(replacement)));
            }
        }
    }
}

// Every text of the accepted and refused tables, the three documents the benchmark parses, and texts
// that end or break exactly where the whole-text parser reads tokens itself (plain strings scanned
// sixteen bytes at a time, words, numbers, white space runs) come to the same value or the same error
// through both parsers.
TEST(JsonParser, BothParsersAgreeOnTablesBenchmarkDocumentsAndTokenEdges)
{
    using namespace JsonParserTests_cpp;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const Accepted& row : acceptedTable()) {
        texts.emplace_back(row.text, row.text);
    }
    for (const Refused& row : refusedTable()) {
        texts.emplace_back(row.text, row.text);
    }
    texts.emplace_back(readSourceFile("bench/data/twitter.json"), "twitter");
    texts.emplace_back(readSourceFile("bench/data/citm_catalog.json"), "citm_catalog");
    texts.emplace_back(jsonNumbersDocument(), "coordinates");
    const std::string sixteen(16, 'a');
    const std::vector<std::string> edges = {
        "[\"" + sixteen + "\"]",
        "[\"" + std::string(15, 'a') + "\"]",
        "[\"" + std::string(17, 'a') + "\"]",
        "{\"" + sixteen + "\":\"" + sixteen + sixteen + "\"}",
        "[\"" + std::string(14, 'a') + "\xC3\xA9\"]",                        // a character across the block
        "[\"" + std::string(15, 'a') + "\xE4\xB8\xAD" + sixteen + "\"]",
        "[\"" + std::string(15, 'a') + "\xE4\xB8\"," + sixteen + "]",         // broken just before a quote
        "{\"caf\xC3\xA9\":\"\xF0\x9F\x98\x80\"}",
        "{\"\xC3\":1}",
        "[\"" + sixteen + "\\n" + sixteen + "\"]",
        "[\"" + sixteen + "\x1F\"]",
        "[\"" + sixteen,
        "[\"" + sixteen + "\"",
        "[\"" + sixteen + "\\",
        "[true", "[tru", "[false", "[nul", "[null", "[truex]", "[nullnull]", "[falsetrue]",
        "[1", "[-", "[1.", "[1e", "[12345678901234567890", "[1]2", "{}0", "{}-", "{}\"x", "{}t", "[]\"x\"",
        "[1.5,-0,0.25e3,1E+2,-12345678901234567890.5]",
        "[" + std::string(40, ' ') + "1" + std::string(40, '\n') + "]",
        std::string(33, ' ') + "[]" + std::string(17, '\t'),
        "[\"a\"," + std::string(20, ' ') + "\"b\"" + std::string(20, '\r') + ",null]",
    };
    for (const std::string& edge : edges) {
        texts.emplace_back(edge, edge);
    }
    for (const auto& [text, what] : texts) {
        expectBothParsersAgree(text, what);
    }
    // The documents are whole, so both parsers built them.
    for (size_t at = texts.size() - edges.size() - 3; at < texts.size() - edges.size(); ++at) {
        EXPECT_EQ(parseWhole(texts[at].first).error, "") << texts[at].second;
    }
}

TEST(JsonParser, NumbersAreTheRightKind)
{
    const Value v = NSString_JsonParsing::JSONValue(
        std::string_view("[17,-17,-0,1.25,999999999999999999,9999999999999999999,18446744073709551616]"));
    ASSERT_TRUE(v.isArray());
    EXPECT_EQ(v[0].kind(), Value::Kind::UInt);
    EXPECT_EQ(v[1].kind(), Value::Kind::Int);
    EXPECT_EQ(v[1].intValue(), -17);
    EXPECT_EQ(v[2].kind(), Value::Kind::Int);
    EXPECT_EQ(v[3].kind(), Value::Kind::Decimal);
    EXPECT_DOUBLE_EQ(v[3].doubleValue(), 1.25);
    EXPECT_EQ(v[4].unsignedLongLongValue(), 999999999999999999ULL);
    EXPECT_EQ(v[5].kind(), Value::Kind::Decimal);
    EXPECT_EQ(v[6].decimalText(), "18446744073709551616");
}

// Fractions that end in a non-zero digit are made from the digits the number scan took in, not from
// their text again: at every count of digits the scan keeps (up to 18), with leading zeros after the
// point and either sign, the decimal is the one its text makes, through both parsers, and writes back
// as the same text.
TEST(JsonParser, PlainFractionsAreTheDecimalsOfTheirTexts)
{
    const std::vector<std::string> tokens = {
        "0.5", "-0.5", "1.25", "0.0000000000000001", "-0.00000000000000007", "12345678901234567.1",
        "-1.23456789012345678", "0.12345678901234567", "100000000000000000.9", "9.000000000000001",
    };
    for (const std::string& token : tokens) {
        SCOPED_TRACE(token);
        const std::string text = "[" + token + "]";
        const Value parsed = NSString_JsonParsing::JSONValue(text);
        ASSERT_EQ(parsed[0].kind(), Value::Kind::Decimal);
        EXPECT_EQ(parsed[0].decimalText(), token);
        EXPECT_TRUE(parsed[0].isEqual(Value::decimal(token)));
        EXPECT_EQ(parsed[0].doubleValue(), Value::decimal(token).doubleValue());
        EXPECT_EQ(parseInPieces(text, 1).value, "[d" + token + "]");
        EXPECT_EQ(NSObject_JsonWriting::JSONRepresentation(parsed), text);
    }
}

// Keys of every length from empty to past 64 bytes (around the inline room of a string and of the
// dictionary's key checks), long ones, keys in other scripts and keys with escapes: each comes back
// byte for byte, in its place, found by lookup, written back and read again the same; a repeated one
// keeps its first place and its last value. Both in dictionaries small enough to be searched item by
// item and in ones large enough for an index.
TEST(JsonParser, KeysOfEveryLengthComeBackAsTheyWere)
{
    struct Key {
        std::string json;   // as written in the text, escapes and all
        std::string bytes;  // as it is once read
    };
    std::vector<Key> keys;
    for (size_t length = 0; length <= 66; ++length) {
        std::string plain;
        for (size_t i = 0; i < length; ++i) {
            plain.push_back(static_cast<char>('a' + (i * 7 + length) % 26));
        }
        keys.push_back({plain, plain});
    }
    for (size_t length : {127u, 128u, 1000u}) {
        const std::string plain(length, 'k');
        keys.push_back({plain + std::to_string(length), plain + std::to_string(length)});
    }
    std::string chinese;
    for (int i = 0; i < 12; ++i) {
        chinese += "键";  // three bytes each: 3 to 36 bytes
        keys.push_back({chinese, chinese});
    }
    keys.push_back({"caf\\u00e9 \\\"quoted\\\" \\\\ tab\\t", "café \"quoted\" \\ tab\t"});
    keys.push_back({"\\ud83d\\ude00 smile, then fifteen more", "\xF0\x9F\x98\x80 smile, then fifteen more"});
    keys.push_back({"line\\nbreak", "line\nbreak"});

    const auto member = [](const Key& key, const std::string& value) { return "\"" + key.json + "\":" + value; };
    // One dictionary with every key; then each key alone, and each with a neighbour repeated.
    std::vector<std::vector<size_t>> groups;
    groups.emplace_back();
    for (size_t k = 0; k < keys.size(); ++k) {
        groups.back().push_back(k);
        groups.push_back({k});
    }
    for (const auto& group : groups) {
        std::string text = "{";
        for (size_t at = 0; at < group.size(); ++at) {
            text += (at ? "," : "") + member(keys[group[at]], std::to_string(at));
        }
        // Every key again, with a new value: first place, last value.
        for (size_t at = 0; at < group.size(); ++at) {
            text += "," + member(keys[group[at]], "\"again " + std::to_string(at) + "\"");
        }
        text += "}";
        SCOPED_TRACE(text.substr(0, 200));
        const Value parsed = NSString_JsonParsing::JSONValue(text);
        ASSERT_TRUE(parsed.isDictionary());
        ASSERT_EQ(parsed.count(), group.size());
        for (size_t at = 0; at < group.size(); ++at) {
            const std::string& bytes = keys[group[at]].bytes;
            EXPECT_EQ(std::string_view(parsed.dictionaryItems()[at].first), bytes);
            EXPECT_EQ(parsed.dictionaryItems()[at].second.stringValue(), "again " + std::to_string(at));
            EXPECT_EQ(parsed[bytes].stringValue(), "again " + std::to_string(at)) << bytes;
        }
        EXPECT_TRUE(parsed[std::string(70, 'z')].isNil());
        const auto written = NSObject_JsonWriting::JSONRepresentation(parsed);
        ASSERT_TRUE(written.has_value());
        const Value again = NSString_JsonParsing::JSONValue(*written);
        EXPECT_TRUE(again.isEqual(parsed));
        EXPECT_EQ(typed(again), typed(parsed));
        // The stream parser, fed a byte at a time, builds the same.
        EXPECT_EQ(parseInPieces(text, 1).value, typed(parsed));
    }
}

// Short keys are copied as a fixed run of bytes and then cut to length, which must neither take the
// bytes after the key nor read past the text: keys of 0 to 17 bytes as the last or only member, with
// the text ending right after the dictionary or a few bytes later, each in a buffer of exactly the
// text's size (so a read past it is caught by the address checker), alone and repeated.
TEST(JsonParser, ShortKeysAtTheEndOfTheTextAreReadWhole)
{
    for (size_t length = 0; length <= 17; ++length) {
        std::string key;
        for (size_t i = 0; i < length; ++i) {
            key.push_back(static_cast<char>('A' + (i * 5 + length) % 26));
        }
        for (size_t trailing = 0; trailing <= 16; ++trailing) {
            const std::string tail = "}" + std::string(trailing, ' ');
            struct Case {
                std::string text;
                size_t count;  // members of the dictionary
                Value value;   // the key's value
            };
            const Case cases[] = {
                {"{\"" + key + "\":1" + tail, 1, Value(1)},
                {"{\"x\":[],\"" + key + "\":\"v\",\"" + key + "\":2" + tail, 2, Value(2)},
                {"[{\"" + key + "\":null" + tail + "]", 1, Value::null()},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.text);
                const std::unique_ptr<char[]> exact(new char[c.text.size()]);
                std::memcpy(exact.get(), c.text.data(), c.text.size());
                const Value parsed = JsonParser::create()->objectWithBytes(exact.get(), c.text.size());
                ASSERT_FALSE(parsed.isNil());
                const Value dictionary = parsed.isArray() ? parsed[0] : parsed;
                ASSERT_TRUE(dictionary.isDictionary());
                ASSERT_EQ(dictionary.count(), c.count);
                const Value::DictionaryItem& last = dictionary.dictionaryItems().back();
                EXPECT_EQ(last.first, key);
                EXPECT_EQ(last.first.size(), length);
                EXPECT_EQ(last.first.c_str()[length], '\0');
                EXPECT_TRUE(last.second.isEqual(c.value));
                EXPECT_TRUE(dictionary[key].isEqual(c.value));
            }
        }
    }
}

// Numbers at the edges of what the reader keeps as integers, of what doubles hold, of the exponent it
// keeps, and with long runs of digits (which it reads a word at a time): each is the value its text
// means, of the kind the table says, the same whichever parser reads it and however the text is cut,
// and it reads as the nearest double.
TEST(JsonParser, NumbersAtTheLimitsAreExact)
{
    struct Case {
        const char* token;
        std::string value;  // typed rendering
    };
    const Case cases[] = {
        {"0", "u0"},
        {"-0", "i0"},
        {"7", "u7"},
        {"12345678", "u12345678"},
        {"123456789", "u123456789"},
        {"1234567812345678", "u1234567812345678"},
        {"99999999999999999", "u99999999999999999"},
        {"999999999999999999", "u999999999999999999"},
        {"-999999999999999999", "i-999999999999999999"},
        {"1000000000000000000", "d1000000000000000000"},
        {"9223372036854775807", "d9223372036854775807"},
        {"9223372036854775808", "d9223372036854775808"},
        {"-9223372036854775808", "d-9223372036854775808"},
        {"-9223372036854775809", "d-9223372036854775809"},
        {"18446744073709551615", "d18446744073709551615"},
        {"18446744073709551616", "d18446744073709551616"},
        {"1.7976931348623157e308", "d17976931348623157e292"},
        {"-1.7976931348623157e308", "d-17976931348623157e292"},
        {"2.2250738585072014e-308", "d22250738585072014e-324"},
        {"4.9406564584124654e-324", "d49406564584124654e-340"},
        {"5e-324", "d5e-324"},
        {"1e308", "d1e308"},
        {"1e127", "d1" + std::string(127, '0')},
        {"1e128", "d1e128"},
        {"1e-128", "d0." + std::string(127, '0') + "1"},
        {"1e-129", "d1e-129"},
        {"1e400", "d1e400"},
        {"-1e-400", "d-1e-400"},
        {"1e1000000", "d1e1000000"},
        {"1e99999999999", "d1e1000000"},
        {"1e-99999999999", "d1e-1000000"},
        {"0.1", "d0.1"},
        {"0.12345678", "d0.12345678"},
        {"0.123456789", "d0.123456789"},
        {"0.1234567890123456", "d0.1234567890123456"},
        {"0.123456789012345678", "d0.123456789012345678"},
        {"0.1234567890123456789", "d0.1234567890123456789"},
        {"-98765432.12345678", "d-98765432.12345678"},
        {"3.14159265358979323846264338327950288", "d3.14159265358979323846264338327950288"},
        {"12345678.90000000", "d12345678.9"},
        {"1.00000000000000000000001", "d1.00000000000000000000001"},
        {"100.0", "d100"},
        {"0.000", "d0"},
        {"-0.0e5", "d0"},
        {"0e0", "d0"},
        {"1E+2", "d100"},
        {"123.456e-2", "d1.23456"},
        {"123456789012345678e1", "d1234567890123456780"},
        {"123456789012345", "u123456789012345"},
        {"-123456789012345", "i-123456789012345"},
        {"1234567890123456", "u1234567890123456"},
        {"0.5", "d0.5"},
        {"-0.5", "d-0.5"},
        {"0.05", "d0.05"},
        {"-0.000000000000001", "d-0.000000000000001"},
        {"12345678.12345678", "d12345678.12345678"},
        {"123456789.123456789", "d123456789.123456789"},
        {"12.34567890123456789", "d12.34567890123456789"},
        {"1234567890123456.5", "d1234567890123456.5"},
        {"1.2345678901234567", "d1.2345678901234567"},
        {"7.25e0", "d7.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // Alone, and among other items, so that the text goes on after it or ends right after it.
        // With room after it too, as in a long document.
        const std::string room(40, ' ');
        for (const std::string& text : {"[" + std::string(c.token) + "]", "[" + std::string(c.token) + ",0]",
                                        "{\"n\":" + std::string(c.token) + "}", "[" + std::string(c.token) + room + "]",
                                        "[" + std::string(c.token) + ",0" + room + "]"}) {
            const Outcome whole = parseWhole(text);
            ASSERT_EQ(whole.error, "");
            const std::string shape = text[0] == '{' ? "{n:" + c.value + "}"
                                                     : "[" + c.value + (text.find(",0") != std::string::npos ? ",u0]" : "]");
            EXPECT_EQ(whole.value, shape);
            for (size_t piece : {1u, 3u, 8u}) {
                EXPECT_EQ(parseInPieces(text, piece).value, shape) << piece;
            }
        }
        const Value parsed = NSString_JsonParsing::JSONValue("[" + std::string(c.token) + "]")[0];
        EXPECT_EQ(parsed.doubleValue(), std::strtod(c.token, nullptr));
        if (parsed.kind() == Value::Kind::Decimal) {
            EXPECT_TRUE(parsed.isEqual(Value::decimal(JsonNumber::canonicalDecimalText(c.token))));
        }
    }
}

// A parse's containers and their items are made in blocks shared by the whole tree. A part of the tree
// kept after the rest is gone, read by several threads at once, mixed with containers of another
// parse and of no parse, and let go on another thread, stays whole to the end. (Under the address
// sanitizer, storage used after its blocks went, or blocks never given back, fail the test.)
TEST(JsonParser, ParsedTreesOutliveTheParseAndEndOnAnyThread)
{
    std::string text = "{\"records\":[";
    for (int i = 0; i < 300; ++i) {
        text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"record number " + std::to_string(i) +
                " with a name longer than fifteen bytes\",\"tags\":[\"a\",\"b\"," + std::to_string(i) + ".5],\"inner\":{\"k\":[]}}";
    }
    text += "]}";
    Value first;
    Value records;
    {
        const Value whole = NSString_JsonParsing::JSONValue(text);
        records = whole["records"];  // the document itself goes here
        first = records[0]["inner"];
    }
    const Value other = NSString_JsonParsing::JSONValue(std::string_view("{\"from\":\"another parse\",\"list\":[1,2,3]}"));
    Value mixed = records[1];
    mixed.setObject_forKey(other, "other");                     // a container of another parse inside
    mixed.setObject_forKey(Value::array({1, 2}), "plain");      // and one of no parse
    Value tags = records[2]["tags"];
    for (int k = 0; k < 100; ++k) {
        tags.addObject(Value(k));  // grows out of the storage it was parsed into
    }

    constexpr int kReaders = 4;
    std::vector<int> wrong(kReaders, 0);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([r, &wrong, records, first] {
            for (int i = 0; i < 300; ++i) {
                const Value record = records[i];
                const bool right = record["id"].intValue() == i && record["tags"][1].stringValue() == "b" &&
                                   record["name"].stringValue() == "record number " + std::to_string(i) + " with a name longer than fifteen bytes" &&
                                   record["inner"]["k"].count() == 0;
                wrong[static_cast<size_t>(r)] += right ? 0 : 1;
            }
            wrong[static_cast<size_t>(r)] += first["k"].isArray() ? 0 : 1;
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(wrong[static_cast<size_t>(r)], 0) << "reader " << r;
    }
    EXPECT_EQ(tags.count(), 103u);

    // The last holders of the records let go on another thread; what was kept from them lives on.
    std::thread ender([records = std::move(records), mixed = std::move(mixed), tags = std::move(tags)]() mutable {
        records = Value();
        mixed = Value();
        tags = Value();
    });
    ender.join();
    EXPECT_TRUE(first["k"].isArray());
    EXPECT_EQ(other["list"][2].intValue(), 3);
    EXPECT_EQ(other["from"].stringValue(), "another parse");
}

TEST(JsonParser, ParsedContainersAreMutable)
{
    Value v = NSString_JsonParsing::JSONValue(std::string_view("{\"list\":[1],\"inner\":{}}"));
    Value list = v["list"];
    list.addObject(Value(2));
    Value inner = v["inner"];
    inner.setObject_forKey(Value("x"), "k");
    v.setObject_forKey(Value::null(), "added");
    EXPECT_EQ(typed(v), "{list:[u1,i2],inner:{k:\"x\"},added:null}");
}

TEST(JsonParser, ErrorIsOnlyWrittenByAFailure)
{
    const Ref<JsonParser> parser = JsonParser::create();
    EXPECT_EQ(parser->maxDepth(), 32u);
    EXPECT_TRUE(parser->objectWithString(std::string_view("[1,]")).isNil());
    EXPECT_EQ(parser->error(), "Token 'end of array' not expected as array value");
    EXPECT_EQ(typed(parser->objectWithString(std::string_view("[1]"))), "[u1]");
    EXPECT_EQ(parser->error(), "Token 'end of array' not expected as array value");

    EXPECT_TRUE(parser->objectWithString(Value()).isNil());
    EXPECT_EQ(parser->error(), "Input was 'nil'");
    EXPECT_TRUE(parser->objectWithData(static_cast<const NSData*>(nullptr)).isNil());
    EXPECT_EQ(parser->error(), "Input was 'nil'");
    EXPECT_EQ(typed(parser->objectWithData(NSData::dataWithString("{\"a\":[]}"))), "{a:[]}");

    Ref<NSError> error;
    EXPECT_TRUE(parser->objectWithString_error("[1", &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), JsonParserErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedDescription(), "Unexpected end of input");
    EXPECT_TRUE(parser->objectWithString_error("[1", nullptr).isNil());
}

TEST(JsonParser, MaxDepthIsAdjustable)
{
    const Ref<JsonParser> parser = JsonParser::create();
    parser->setMaxDepth(2);
    EXPECT_EQ(typed(parser->objectWithString(std::string_view("[[1]]"))), "[[u1]]");
    EXPECT_TRUE(parser->objectWithString(std::string_view("[[[1]]]")).isNil());
    EXPECT_EQ(parser->error(), "Input depth exceeds max depth of 2");
    parser->setMaxDepth(100);
    EXPECT_FALSE(parser->objectWithString(nested(100, "[", "", "]")).isNil());
}

TEST(JsonParser, JSONValueReadsTextsAndIgnoresNil)
{
    EXPECT_EQ(typed(NSString_JsonParsing::JSONValue(Value("{\"status\":200}"))), "{status:u200}");
    EXPECT_TRUE(NSString_JsonParsing::JSONValue(Value()).isNil());
    NSLogCapture log(true);
    EXPECT_TRUE(NSString_JsonParsing::JSONValue(std::string_view("<html>")).isNil());
    EXPECT_EQ(log.count("-JSONValue failed. Error is: Illegal start of token [<]"), 1u);
}

// ---- The stream parser on its own -------------------------------------------------------------------

// Records every finished top-level value, in order.
class Recorder : public NSObject, public JsonStreamParserAdapterDelegate {
public:
    static Ref<Recorder> create() { return Ref<Recorder>(new Recorder()); }
    void parser_foundArray(JsonStreamParser*, const Value& array) override { found.push_back("array " + typed(array)); }
    void parser_foundObject(JsonStreamParser*, const Value& dict) override { found.push_back("object " + typed(dict)); }
    std::vector<std::string> found;

private:
    Recorder() = default;
};

struct StreamRig {
    Ref<Recorder> recorder = Recorder::create();
    Ref<JsonStreamParserAdapter> adapter = JsonStreamParserAdapter::create();
    Ref<JsonStreamParser> parser = JsonStreamParser::create();
    StreamRig()
    {
        adapter->setDelegate(recorder);
        parser->setDelegate(adapter);
    }
};

TEST(JsonStreamParser, MultipleDocumentsFollowOneAnother)
{
    StreamRig rig;
    rig.parser->setSupportMultipleDocuments(true);
    EXPECT_EQ(rig.parser->parse(std::string_view("[1] {\"a\":")), JsonParserWaitingForData);
    EXPECT_EQ(rig.parser->parse(std::string_view("2}[]")), JsonParserWaitingForData);
    EXPECT_EQ(rig.recorder->found, (std::vector<std::string>{"array [u1]", "object {a:u2}", "array []"}));
    EXPECT_EQ(rig.parser->parse(std::string_view("x")), JsonParserError);
    EXPECT_EQ(rig.parser->error(), "Illegal start of token [x]");
}

TEST(JsonStreamParser, SkippedLevelsDeliverTheirItemsOneByOne)
{
    StreamRig rig;
    rig.adapter->setLevelsToSkip(1);
    EXPECT_EQ(rig.parser->parse(std::string_view("[1,{\"a\":[2]},[3],\"s\",null]")), JsonParserComplete);
    EXPECT_EQ(rig.recorder->found,
              (std::vector<std::string>{"object u1", "object {a:[u2]}", "array [u3]", "object \"s\"", "object null"}));
    EXPECT_EQ(rig.adapter->depth(), 0u);

    StreamRig objects;
    objects.adapter->setLevelsToSkip(1);
    EXPECT_EQ(objects.parser->parse(std::string_view("{\"a\":1,\"b\":{\"c\":true}}")), JsonParserComplete);
    EXPECT_EQ(objects.recorder->found, (std::vector<std::string>{"object u1", "object {c:true}"}));
}

TEST(JsonStreamParser, AnErrorIsFinal)
{
    StreamRig rig;
    EXPECT_EQ(rig.parser->parse(std::string_view("[1,,")), JsonParserError);
    EXPECT_EQ(rig.parser->error(), "Token 'value separator' not expected as array value");
    EXPECT_EQ(rig.parser->state(), JsonStreamParserStateError::sharedInstance());
    EXPECT_EQ(rig.parser->parse(std::string_view("2]")), JsonParserError);
    EXPECT_TRUE(rig.recorder->found.empty());
}

TEST(JsonStreamParser, StatesNameThemselvesForErrors)
{
    const std::vector<std::pair<JsonStreamParserState*, std::string>> names = {
        {JsonStreamParserStateStart::sharedInstance(), "before outer-most array or object"},
        {JsonStreamParserStateComplete::sharedInstance(), "after outer-most array or object"},
        {JsonStreamParserStateError::sharedInstance(), "in error"},
        {JsonStreamParserStateObjectStart::sharedInstance(), "at beginning of object"},
        {JsonStreamParserStateObjectGotKey::sharedInstance(), "after object key"},
        {JsonStreamParserStateObjectSeparator::sharedInstance(), "as object value"},
        {JsonStreamParserStateObjectGotValue::sharedInstance(), "after object value"},
        {JsonStreamParserStateObjectNeedKey::sharedInstance(), "in place of object key"},
        {JsonStreamParserStateArrayStart::sharedInstance(), "at array start"},
        {JsonStreamParserStateArrayGotValue::sharedInstance(), "after array value"},
        {JsonStreamParserStateArrayNeedValue::sharedInstance(), "as array value"},
    };
    for (const auto& [state, name] : names) {
        EXPECT_EQ(state->name(), name);
        EXPECT_EQ(state->needKey(), state == JsonStreamParserStateObjectStart::sharedInstance() ||
                                        state == JsonStreamParserStateObjectNeedKey::sharedInstance());
    }
}

TEST(JsonStreamParser, ParsesWithoutADelegate)
{
    const Ref<JsonStreamParser> parser = JsonStreamParser::create();
    {
        const Ref<JsonStreamParserAdapter> adapter = JsonStreamParserAdapter::create();
        parser->setDelegate(adapter);
    }
    EXPECT_EQ(parser->parse(std::string_view("{\"a\":[1,2,{}]}")), JsonParserComplete);
}

}  // namespace
