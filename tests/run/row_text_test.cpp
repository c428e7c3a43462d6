#include "run/row_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvane {
namespace {

constexpr CalendarDate kDate{2010, 10, 26};

TEST(RowText, JoinsTitleDateAndSizeInFortyOneCharacters) {
    const struct {
        const char* name;
        std::string title;
        CalendarDate date;
        std::int32_t size;
        std::string text;
    } cases[] = {
        {"example", "GESTIONE", kDate, 1234, "GESTIONE     Agg. del 26/10/10 Bytes 1234"},
        {"title of 12", "CONTABILITA1", kDate, 1, "CONTABILITA1 Agg. del 26/10/10 Bytes    1"},
        {"long title cut", "CONTABILITA GENERALE", kDate, 1,
         "CONTABILITA  Agg. del 26/10/10 Bytes    1"},
        {"empty title", "", kDate, 0, "             Agg. del 26/10/10 Bytes    0"},
        {"five digits", "A", kDate, 12345, "A            Agg. del 26/10/10 Bytes12345"},
        {"six digits keep the last five", "A", kDate, 123456,
         "A            Agg. del 26/10/10 Bytes23456"},
        {"negative", "A", kDate, -5, "A            Agg. del 26/10/10 Bytes   -5"},
        {"negative cut", "A", kDate, -12345, "A            Agg. del 26/10/10 Bytes12345"},
        {"largest size", "A", kDate, std::numeric_limits<std::int32_t>::max(),
         "A            Agg. del 26/10/10 Bytes83647"},
        {"no local copy date", "A", CalendarDate{2001, 1, 1}, 7,
         "A            Agg. del 01/01/01 Bytes    7"},
        {"accented title", "CITT\xC0", CalendarDate{2009, 2, 1}, 10,
         "CITT\xC0        Agg. del 01/02/09 Bytes   10"},
    };
    for (const auto& c : cases) {
        const std::string text = RowText(c.title, c.date, c.size);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(text.size(), 41u) << c.name;
    }
}

TEST(TotalLabel, RightAlignsTheTotalInSixCharacters) {
    const std::string prefix = "Dimensione Totale Aggiornam. Bytes ";
    const struct {
        std::int64_t total;
        std::string field;
    } cases[] = {
        {0, "     0"},
        {123, "   123"},
        {12345, " 12345"},
        {123456, "123456"},
        {1234567, "234567"},
        {-5, "    -5"},
        {699999993, "999993"},  // seven sizes of eight digits
        {7LL * std::numeric_limits<std::int32_t>::max(), "385529"},
    };
    for (const auto& c : cases) EXPECT_EQ(TotalLabel(c.total), prefix + c.field) << c.total;
}

}  // namespace
}  // namespace morvane
