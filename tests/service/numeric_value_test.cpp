/*
 * Checks two conversions that are not each other's inverse: NumericValue reads the number at the
 * start of a text with "." as decimal point, while NumberText writes a fraction with a comma.
 * Three-digit codes do pass through both, losing only their leading zeros, which the last test
 * runs for 001 to 999.
 */
#include "service/numeric_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvane {
namespace {

struct ValueCase {
    std::string text;
    double value;
};

TEST(NumericValue, ReadsTheLeadingNumberIgnoringBlanks) {
    // Spaces, tabs and line feeds are dropped even inside the number, so "1 e 3" gives 1000. An
    // exponent counts only with digits after it: "1e+" gives 1.
    const ValueCase cases[] = {
        {"007", 7},
        {"012", 12},
        {"000", 0},
        {"ABC", 0},
        {"", 0},
        {"   ", 0},
        {"   12345", 12345},
        {" 12 34", 1234},
        {"1 2 3 4 ", 1234},
        {"\t1\n2", 12},
        {"12\r", 12},  // a carriage return is not a blank: reading stops there
        {"12a3", 12},
        {"A12", 0},
        {"1,5", 1},  // the decimal point is always "."
        {"1.5", 1.5},
        {".5", 0.5},
        {"5.", 5},
        {"1..2", 1},
        {"-12", -12},
        {"- 12", -12},
        {"+5", 5},
        {"--5", 0},
        {"-", 0},
        {"1e3", 1000},
        {"1E3", 1000},
        {"1d2", 100},
        {"1e+2", 100},
        {"25e-1", 2.5},
        {"1 e 3", 1000},
        {"1e", 1},
        {"1e+", 1},
        {"1ex", 1},
        {".e5", 0},
        {"99999999", 99999999},
        {"1e-999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(NumericValue(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(NumericValue, IsInfiniteBeyondTheRangeOfADouble) {
    EXPECT_EQ(NumericValue("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(NumericValue("-1e999"), -std::numeric_limits<double>::infinity());
    // This is 1e-325, less than half the smallest subnormal double, so it rounds to zero.
    EXPECT_EQ(NumericValue("0.00001e-320"), 0.0);
}

struct TextCase {
    double value;
    std::string text;
};

TEST(NumberText, WritesWholeNumbersPlainAndFractionsWithAComma) {
    const TextCase cases[] = {
        {7, "7"},        {12, "12"},       {0, "0"},
        {-0.0, "0"},     {-3, "-3"},       {123456789, "123456789"},
        {1.5, "1,5"},    {-0.25, "-0,25"}, {0.1, "0,1"},
        {1e20, "1E+20"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberText(c.value), c.text) << c.value;
    }
}

TEST(NumberText, WritesTheValueOfEveryThreeDigitCodeWithoutLeadingZeros) {
    for (int code = 1; code <= 999; ++code) {
        char digits[4];
        // Code 42 becomes "042", which has to come back as "42"; the bound of 999 keeps code / 100
        // a single digit.
        digits[0] = static_cast<char>('0' + code / 100);
        digits[1] = static_cast<char>('0' + code / 10 % 10);
        digits[2] = static_cast<char>('0' + code % 10);
        digits[3] = '\0';
        EXPECT_EQ(NumberText(NumericValue(digits)), std::to_string(code)) << digits;
    }
}

}  // namespace
}  // namespace morvane
