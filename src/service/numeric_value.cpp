#include "service/numeric_value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace morvane {

namespace {

bool IsIgnored(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of a number as they were read, blanks left out.
struct NumberParts {
    bool negative = false;
    std::string integer;
    std::string fraction;
    bool exponentNegative = false;
    std::string exponent;
};

NumberParts ReadNumberParts(std::string_view text) {
    enum class Part { Start, Integer, Fraction, ExponentStart, Exponent };
    NumberParts parts;
    Part part = Part::Start;
    std::string pendingExponent;  // an exponent letter only counts once a digit follows it
    for (char c : text) {
        if (IsIgnored(c)) continue;
        if (part == Part::Start && (c == '+' || c == '-')) {
            parts.negative = c == '-';
            part = Part::Integer;
        } else if ((part == Part::Start || part == Part::Integer) && IsDigit(c)) {
            parts.integer += c;
            part = Part::Integer;
        } else if ((part == Part::Start || part == Part::Integer) && c == '.') {
            part = Part::Fraction;
        } else if (part == Part::Fraction && IsDigit(c)) {
            parts.fraction += c;
        } else if ((part == Part::Integer || part == Part::Fraction) &&
                   (c == 'e' || c == 'E' || c == 'd' || c == 'D') &&
                   !(parts.integer.empty() && parts.fraction.empty())) {
            part = Part::ExponentStart;
        } else if (part == Part::ExponentStart && (c == '+' || c == '-') &&
                   pendingExponent.empty()) {
            parts.exponentNegative = c == '-';
            pendingExponent += c;
        } else if ((part == Part::ExponentStart || part == Part::Exponent) && IsDigit(c)) {
            parts.exponent += c;
            part = Part::Exponent;
        } else {
            break;
        }
    }
    return parts;
}

// Which way a number too large or too small for a double went: +1 too large, -1 too small.
int OutOfRangeSide(const NumberParts& parts) {
    long long exponent = 0;
    for (char c : parts.exponent) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 100000) break;
    }
    if (parts.exponentNegative) exponent = -exponent;
    const std::size_t firstSignificant = parts.integer.find_first_not_of('0');
    long long magnitude = 0;
    if (firstSignificant != std::string::npos) {
        magnitude = static_cast<long long>(parts.integer.size() - firstSignificant);
    } else {
        const std::size_t inFraction = parts.fraction.find_first_not_of('0');
        if (inFraction == std::string::npos) return -1;
        magnitude = -static_cast<long long>(inFraction);
    }
    return magnitude + exponent > 0 ? 1 : -1;
}

}  // namespace

double NumericValue(std::string_view text) {
    const NumberParts parts = ReadNumberParts(text);
    if (parts.integer.empty() && parts.fraction.empty()) return 0.0;
    // Written out again in the one form from_chars reads, which does not depend on the locale
    // the window toolkit may have set.
    std::string number = parts.integer.empty() ? "0" : parts.integer;
    if (!parts.fraction.empty()) number += "." + parts.fraction;
    if (!parts.exponent.empty())
        number += std::string(parts.exponentNegative ? "e-" : "e") + parts.exponent;
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = OutOfRangeSide(parts) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return parts.negative ? -value : value;
}

std::string NumberText(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c == '.') c = ',';  // the Italian decimal separator
        if (c == 'e') c = 'E';
    }
    return text;
}

}  // namespace morvane
