#include "run/row_text.h"

#include "core/texts.h"

namespace morvane {

namespace {

// The host platform's number-to-text form for a table cell: a blank before a number that is
// not negative, a minus sign before one that is.
std::string SignedNumberText(std::int64_t value) {
    return (value < 0 ? "" : " ") + std::to_string(value);
}

// Right-aligns text in width characters; a longer text keeps only its last characters.
std::string RightAligned(const std::string& text, std::size_t width) {
    const std::string padded = std::string(width, ' ') + text;
    return padded.substr(padded.size() - width);
}

}  // namespace

std::string RowText(const std::string& title, const CalendarDate& date, std::int32_t size) {
    std::string name = title.substr(0, 12);
    name.resize(12, ' ');
    return name + texts::kRowDateLead + FormatRowDate(date) + texts::kRowSizeLead +
           RightAligned(SignedNumberText(size), 5);
}

std::string TotalLabel(std::int64_t total) {
    return texts::kTotalPrefix + RightAligned(SignedNumberText(total), 6);
}

}  // namespace morvane
