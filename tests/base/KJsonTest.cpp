/*
 * Pins down how the JSON library converts each kind of value to each C++ type, and how its two
 * readers treat deep nesting and errors at the very end of the text. A table drives the
 * conversions, one row a value and one column a target type. The parsing tests put the same text
 * through Json::Reader and the CharReader, which must agree on what is valid and both report an
 * error when it is not.
 */
#include <gmock/gmock.h>

#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <kmr/KJson.h>

namespace kmr::test {
namespace {

// A parse error marks the test as failed but does not stop it; the caller then goes on with
// whatever value is there.
Json::Value Parse(const char* text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// Folds the number and the exception's message into one string, so that a single column of the
// table holds either. The other conversions are called without a guard, since none of them may
// throw for the table's values.
std::string UIntOrError(const Json::Value& value) {
    try {
        return std::to_string(value.asUInt());
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(Json, ConvertsBetweenAllKindsOfValue) {
    constexpr long long k2To32 = 1LL << 32;
    // The message names the stored kind, so a negative integer, a large unsigned one and a real
    // each fail with a different text.
    const char* const kBadInt = "LargestInt out of UInt range";
    const char* const kBadUInt = "LargestUInt out of UInt range";
    const char* const kBadReal = "double out of UInt range";
    // Integers are cut to their low bits: 2^32 + 5 gives 5 as an int, and UINT_MAX gives -1. Reals
    // and strings stop at the limit instead, so 4294967295.0 and "4294967296" both give INT_MAX.
    // asUInt throws for integers and reals out of range, even for -0.5, but not for strings, where
    // "-1" wraps to 4294967295.
    const struct {
        Json::Value value;
        // Strings convert by their leading number, so "42.5abc" gives 42 while "info" gives 0 and
        // is not taken for infinity. Arrays and objects give a fixed text, the number 0, and true
        // when they have elements.
        const char* asString;
        int asInt;
        const char* asUInt;
        long long asInt64;
        unsigned long long asUInt64;
        double asDouble;
        bool asBool;
    } cases[] = {
        {Json::Value(), "", 0, "0", 0, 0, 0, false},
        {0, "0", 0, "0", 0, 0, 0, false},
        {-1, "-1", -1, kBadInt, -1, ULLONG_MAX, -1, true},
        {Json::Int64{k2To32 + 5}, "4294967301", 5, kBadInt, k2To32 + 5, k2To32 + 5, 4294967301,
         true},
        {UINT_MAX, "4294967295", -1, "4294967295", UINT_MAX, UINT_MAX, UINT_MAX, true},
        {Json::UInt64{ULLONG_MAX}, "18446744073709551615", -1, kBadUInt, -1, ULLONG_MAX, 0x1p64,
         true},
        {3.99, "3.99", 3, "3", 3, 3, 3.99, true},
        {-0.5, "-0.5", 0, kBadReal, 0, 0, -0.5, true},
        {-0.0, "-0", 0, "0", 0, 0, 0, false},
        {1.0 / 3, "0.3333333333333333", 0, "0", 0, 0, 1.0 / 3, true},
        {4294967295.0, "4294967295", INT_MAX, "4294967295", UINT_MAX, UINT_MAX, UINT_MAX, true},
        {1e21, "1e+21", INT_MAX, kBadReal, LLONG_MAX, ULLONG_MAX, 1e21, true},
        {"42.5abc", "42.5abc", 42, "42", 42, 42, 42.5, true},
        {"-1", "-1", -1, "4294967295", -1, ULLONG_MAX, -1, true},
        {"4294967296", "4294967296", INT_MAX, "4294967295", k2To32, k2To32, 0x1p32, true},
        {"info", "info", 0, "0", 0, 0, 0, true},
        {"", "", 0, "0", 0, 0, 0, false},
        {Json::stringValue, "", 0, "0", 0, 0, 0, false},
        {true, "true", 1, "1", 1, 1, 1, true},
        {false, "false", 0, "0", 0, 0, 0, false},
        {Parse("[]"), "[array]", 0, "0", 0, 0, 0, false},
        {Parse("[7]"), "[array]", 0, "0", 0, 0, 0, true},
        {Parse("{}"), "{object}", 0, "0", 0, 0, 0, false},
        {Parse(R"({"a":7})"), "{object}", 0, "0", 0, 0, 0, true},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.asString);
        const Json::Value& value = expected.value;
        EXPECT_EQ(value.asString(), expected.asString);
        EXPECT_EQ(value.asInt(), expected.asInt);
        EXPECT_EQ(UIntOrError(value), expected.asUInt);
        EXPECT_EQ(value.asInt64(), expected.asInt64);
        EXPECT_EQ(value.asLargestInt(), expected.asInt64);
        EXPECT_EQ(value.asUInt64(), expected.asUInt64);
        EXPECT_EQ(value.asLargestUInt(), expected.asUInt64);
        // ULLONG_MAX has no exact double and rounds up to 2^64, which is what its row expects.
        EXPECT_DOUBLE_EQ(value.asDouble(), expected.asDouble);
        EXPECT_FLOAT_EQ(value.asFloat(), static_cast<float>(expected.asDouble));
        EXPECT_EQ(value.asBool(), expected.asBool);
    }
}

TEST(Json, NotANumberIsTrueButNoUnsignedInteger) {
    // NaN differs from zero, hence true, and it fails every comparison with a limit, so a range
    // check has to be written to refuse it.
    const Json::Value value = std::nan("");
    EXPECT_TRUE(value.asBool());
    EXPECT_EQ(value.asInt64(), 0);
    EXPECT_EQ(UIntOrError(value), "double out of UInt range");
}

TEST(Json, NestedValuesConvertAndDocumentsSurviveARoundTrip) {
    // The keys are in sorted order because the writer emits them so, and the large number is
    // ULLONG_MAX, which a signed 64-bit integer could not carry through.
    const char* text = R"({"a":["12",-3,18446744073709551615,0.5,true,null],"b":{"c":"x"}})";
    const Json::Value document = Parse(text);
    EXPECT_EQ(document["a"][0].asInt(), 12);
    EXPECT_EQ(document["a"][1].asString(), "-3");
    // The document is const, so looking up a missing key gives the shared null and adds nothing.
    EXPECT_EQ(document["missing"], Json::Value::null);
    EXPECT_EQ(Json::FastWriter().write(document), text + std::string("\n"));
}

TEST(Json, BothReadersRefuseADocumentNestedDeeperThan1000LevelsWithoutThrowing) {
    // A depth of 3 gives "[[[]]]" when closed and "[[[" when not.
    const auto nested = [](std::size_t depth, bool closed) {
        return std::string(depth, '[') + std::string(closed ? depth : 0, ']');
    };
    // One reader serves all rounds, so a refused document must leave nothing behind that spoils
    // the next.
    const std::unique_ptr<Json::CharReader> charReader(Json::CharReaderBuilder().newCharReader());
    // 1000 is the last depth allowed and 1001 the first refused. The two large ones would exhaust
    // the stack if the recursion went on to the end of the text.
    for (const std::size_t depth : {1000, 1001, 100'000, 1'000'000}) {
        for (const bool closed : {true, false}) {
            const std::string text = nested(depth, closed);
            const bool valid = depth <= 1000 && closed;
            Json::Reader reader;
            Json::Value value;
            EXPECT_EQ(reader.parse(text, value), valid) << depth;
            // Error text must be present exactly when parsing fails, so a refusal is never silent.
            EXPECT_EQ(reader.getFormattedErrorMessages().empty(), valid) << depth;

            std::string errors;
            EXPECT_EQ(charReader->parse(text.data(), text.data() + text.size(), &value, &errors),
                      valid)
                << depth;
            EXPECT_EQ(errors.empty(), valid) << depth;
        }
    }
}

TEST(Json, AnErrorAtTheEndOfADocumentIsPlacedWithoutReadingBeyondIt) {
    // On the heap, so that a read past the last CR shows.
    const std::unique_ptr<char[]> text(new char[2]{'[', '\r'});
    Json::Reader reader;
    Json::Value value;
    EXPECT_FALSE(reader.parse(text.get(), text.get() + 2, value));
    EXPECT_THAT(reader.getFormattedErrorMessages(), testing::HasSubstr("Line 2, Column 1"));

    const std::unique_ptr<Json::CharReader> charReader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    EXPECT_FALSE(charReader->parse(text.get(), text.get() + 2, &value, &errors));
    EXPECT_THAT(errors, testing::HasSubstr("Line 2, Column 1"));
}

}  // namespace
}  // namespace kmr::test
