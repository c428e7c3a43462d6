#include "core/calendar.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/scoped_environment.h"

namespace morvane {
namespace {

using namespace std::chrono;

// Three hours east of UTC all year: local time is then known without the machine's zone.
constexpr const char* kFixedZone = "MRV-3";

std::time_t MomentOfUtc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    const sys_seconds moment = sys_days{std::chrono::year{year} / month / day} + hours{hour} +
                               minutes{minute} + seconds{second};
    return static_cast<std::time_t>(moment.time_since_epoch().count());
}

TEST(IsValidDate, KnowsTheCalendar) {
    const struct {
        CalendarDate date;
        bool valid;
    } cases[] = {
        {{2010, 10, 26}, true}, {{2012, 2, 29}, true},  {{2000, 2, 29}, true},
        {{2011, 2, 29}, false}, {{1900, 2, 29}, false}, {{2010, 4, 31}, false},
        {{2010, 12, 31}, true}, {{2010, 13, 1}, false}, {{2010, 0, 1}, false},
        {{2010, 1, 0}, false},  {{0, 0, 0}, false},     {{2001, 1, 1}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidDate(c.date), c.valid)
            << c.date.day << "/" << c.date.month << "/" << c.date.year;
    }
}

TEST(ParseDayFirstDate, ReadsDayMonthYear) {
    const struct {
        const char* text;
        std::optional<CalendarDate> date;
    } cases[] = {
        {"26/10/2010", CalendarDate{2010, 10, 26}},
        {"01/02/2009", CalendarDate{2009, 2, 1}},  // day first: 1 February
        {"1/2/2009", CalendarDate{2009, 2, 1}},
        {"  26/10/2010  ", CalendarDate{2010, 10, 26}},
        {"29/02/2012", CalendarDate{2012, 2, 29}},
        {"12/01/2010", CalendarDate{2010, 1, 12}},
        {"29/02/2011", std::nullopt},
        {"13/13/2010", std::nullopt},
        {"10/26/2010", std::nullopt},
        {"26/10/10", std::nullopt},
        {"26/10/20100", std::nullopt},
        {"123/1/2010", std::nullopt},
        {"26-10-2010", std::nullopt},
        {"26.10.2010", std::nullopt},
        {"26/10/2010x", std::nullopt},
        {"26 /10/2010", std::nullopt},
        {"", std::nullopt},
        {"//", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDayFirstDate(c.text), c.date) << c.text;
}

TEST(ParseTimeOfDay, ReadsHoursMinutesSeconds) {
    const struct {
        const char* text;
        std::optional<TimeOfDay> time;
    } cases[] = {
        {"10:15:00", TimeOfDay{10, 15, 0}},
        {"10.15.00", TimeOfDay{10, 15, 0}},
        {"10.15:30", TimeOfDay{10, 15, 30}},
        {"00:00:00", TimeOfDay{0, 0, 0}},
        {"23:59:59", TimeOfDay{23, 59, 59}},
        {"9:05:07", TimeOfDay{9, 5, 7}},
        {" 10:15:00 ", TimeOfDay{10, 15, 0}},
        {"24:00:00", std::nullopt},
        {"10:60:00", std::nullopt},
        {"10:15:60", std::nullopt},
        {"10:15", std::nullopt},
        {"10:1:00", std::nullopt},
        {"10:15:00:00", std::nullopt},
        {"10,15,00", std::nullopt},
        {"", std::nullopt},
        {"        ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.time) << c.text;
}

TEST(FormatDates, WritesTheShortAndTheRowForm) {
    const struct {
        CalendarDate date;
        const char* shortForm;
        const char* rowForm;
    } cases[] = {
        {{2010, 10, 26}, "26/10/2010", "26/10/10"}, {{2001, 1, 1}, "01/01/2001", "01/01/01"},
        {{2009, 2, 1}, "01/02/2009", "01/02/09"},   {{2000, 12, 31}, "31/12/2000", "31/12/00"},
        {{1999, 7, 4}, "04/07/1999", "04/07/99"},   {{987, 5, 6}, "06/05/0987", "06/05/87"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatShortDate(c.date), c.shortForm);
        EXPECT_EQ(FormatRowDate(c.date), c.rowForm);
        EXPECT_EQ(ParseDayFirstDate(FormatShortDate(c.date)), c.date);
    }
}

TEST(LocalTime, FollowsTheMachinesTimeZone) {
    test::ScopedTimeZone zone(kFixedZone);
    const struct {
        std::time_t moment;
        DateTime local;
    } cases[] = {
        {0, {{1970, 1, 1}, {3, 0, 0}}},
        {MomentOfUtc(2010, 10, 26, 6, 30, 15), {{2010, 10, 26}, {9, 30, 15}}},
        {MomentOfUtc(2010, 10, 26, 22, 0, 0), {{2010, 10, 27}, {1, 0, 0}}},
        {MomentOfUtc(2000, 12, 31, 21, 0, 0), {{2001, 1, 1}, {0, 0, 0}}},
        {MomentOfUtc(2012, 2, 28, 23, 59, 59), {{2012, 2, 29}, {2, 59, 59}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalFromMoment(c.moment), c.local) << c.moment;
        EXPECT_EQ(MomentFromLocal(c.local), c.moment) << c.moment;
    }
}

TEST(LocalTime, RefusesAnInvalidLocalDateTime) {
    EXPECT_EQ(MomentFromLocal({{2011, 2, 29}, {0, 0, 0}}), std::nullopt);
    EXPECT_EQ(MomentFromLocal({{2010, 10, 26}, {24, 0, 0}}), std::nullopt);
    EXPECT_EQ(MomentFromLocal({{2010, 10, 26}, {10, 60, 0}}), std::nullopt);
    EXPECT_EQ(MomentFromLocal({{0, 0, 0}, {0, 0, 0}}), std::nullopt);
}

TEST(TodayLocal, IsTheDateOfTheLocalClock) {
    test::ScopedTimeZone zone(kFixedZone);
    // Read the clock on both sides, so a change of day in between cannot fail the test.
    const auto before = floor<days>(system_clock::now() + hours{3});
    const CalendarDate today = TodayLocal();
    const auto after = floor<days>(system_clock::now() + hours{3});
    bool matched = false;
    for (const auto d : {before, after}) {
        const year_month_day ymd{d};
        const CalendarDate expected{static_cast<int>(ymd.year()),
                                    static_cast<int>(static_cast<unsigned>(ymd.month())),
                                    static_cast<int>(static_cast<unsigned>(ymd.day()))};
        matched = matched || today == expected;
    }
    EXPECT_TRUE(matched) << FormatShortDate(today);
}

}  // namespace
}  // namespace morvane
