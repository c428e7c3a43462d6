#include "service/status_requests.h"

#include "service/list_reply.h"
#include "service/numeric_value.h"
#include "service/percent_encoding.h"

namespace morvane {

namespace {

// The characters that would change the query ("&", "#", "%", "+", "?"), and those that a URL
// may not hold raw at all: a strict server refuses a request with them.
bool NeedsEncoding(unsigned char c) {
    static constexpr std::string_view kEncoded = "&#%+? \"<>\\^`{|}";
    return c < 0x20 || c >= 0x7F || kEncoded.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string CustomerId(const std::string& customerCode) {
    return EncodeQueryValue(StripBlanks(customerCode));
}

}  // namespace

std::string EncodeQueryValue(std::string_view value) {
    return PercentEncode(value, [](unsigned char c) { return !NeedsEncoding(c); });
}

std::string ListRequestUrl(const std::string& base, const std::string& customerCode) {
    return base + "?ID=" + CustomerId(customerCode) + "&CODT=A";
}

std::string NoUpdateReportUrl(const std::string& base, const std::string& customerCode) {
    return base + "?ID=" + CustomerId(customerCode) + "&CODT=L&TIPO=C";
}

std::string InstallReportUrl(const std::string& base, const std::string& customerCode,
                             const std::string& codPgm) {
    return base + "?ID=" + CustomerId(customerCode) +
           "&CODT=L&TIPO=S&CODP=" + EncodeQueryValue(codPgm);
}

std::string DetailsRequestUrl(const std::string& base, double number,
                              const CalendarDate& localDate) {
    return base + "?CODP=" + EncodeQueryValue(NumberText(number)) +
           "&CODT=M&TIPO=V&DATP=" + EncodeQueryValue(FormatShortDate(localDate));
}

}  // namespace morvane
