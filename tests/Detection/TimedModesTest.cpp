/*
 * Checks which end a timed pause picks and which stored ends are accepted back. The untilTomorrow
 * table gives both the current moment and the expected end as UTC instants, while the local zone
 * is switched around the call, so a misread clock change shows up as an offset in hours. The later
 * tests need no zone: they cover fixed lengths, the limits on restored ends and the moment at
 * which settle clears an end.
 */
#include "Detection/TimedModes.hpp"

#include "Support/ScopedTimeZone.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace velkaro {
namespace {

// timegm reads the fields as UTC whatever zone is set, so the expected instants do not move with
// the zone under test. tm_year counts from 1900 and tm_mon from 0, hence the two subtractions.
Date utc(int year, int month, int day, int hour, int minute = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return static_cast<Date>(timegm(&fields));
}

constexpr double hour = 3600;

// POSIX zone rules give the hours to add to local time to reach UTC, so New York is 5 and Berlin
// -1. M3.2.0 is the second Sunday of March, and week 5 means the last one. The rules are in the
// string itself, so no database is needed.
constexpr const char* newYork = "EST5EDT,M3.2.0,M11.1.0";                // changes at 02:00
constexpr const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";             // changes at 02:00 and 03:00
constexpr const char* kathmandu = "<+0545>-5:45";                        // no changes, odd offset
constexpr const char* lordHowe = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"; // half-hour change
// In March 06:00 jumps to 07:00 and in November 07:00 falls back to 06:00, so the time the pause
// aims for is missing once and occurs twice once.
constexpr const char* atSix = "XST5XDT,M3.2.0/6,M11.1.0/7";              // changes at 06:00 local

// A zone of the time-zone database, as machines are usually set up; nothing when the
// database does not have it here.
const char* installed(const char* zone) {
    return std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone) ? zone : nullptr;
}

TEST(Pause, UntilTomorrowAcrossZonesAndClockChanges) {
    struct Case {
        const char* name;
        const char* zone;
        Date now;
        Date until;
        const char* database = nullptr; // the same zone in the database, also checked when installed
    };
    const char* const newYorkFile = installed("America/New_York");
    const char* const berlinFile = installed("Europe/Berlin");
    // When the next 06:00 is under 4 hours away the pause lasts 8 hours: from 03:00 it is 3 hours
    // off, so the end is 11:00, while from 02:00 it is exactly 4 and is taken. Elapsed hours
    // count, not clock hours: New York 01:00 on 9 March is 06:00 UTC and 06:00 EDT is 10:00 UTC,
    // so 4 hours and not 5.
    const Case cases[] = {
        {"23:00 ends 06:00 next morning", "UTC0", utc(2025, 6, 10, 23), utc(2025, 6, 11, 6)},
        {"03:00 ends 8 hours later", "UTC0", utc(2025, 6, 10, 3), utc(2025, 6, 10, 11)},
        {"02:00 ends 06:00, exactly 4 hours", "UTC0", utc(2025, 6, 10, 2), utc(2025, 6, 10, 6)},
        {"07:00 ends 06:00 next day", "UTC0", utc(2025, 6, 10, 7), utc(2025, 6, 11, 6)},
        {"06:00 itself is not after now", "UTC0", utc(2025, 6, 10, 6), utc(2025, 6, 11, 6)},
        {"New York summer 23:00", newYork, utc(2025, 7, 2, 3), utc(2025, 7, 2, 10)},
        {"New York before spring forward: 23:00 to 06:00 is 6 hours", newYork, utc(2025, 3, 9, 4),
         utc(2025, 3, 9, 10), newYorkFile},
        {"New York 01:00 on the spring day: 06:00 EDT is 4 hours away", newYork, utc(2025, 3, 9, 6),
         utc(2025, 3, 9, 10), newYorkFile},
        {"New York before fall back: 23:00 to 06:00 is 8 hours", newYork, utc(2025, 11, 2, 3),
         utc(2025, 11, 2, 11), newYorkFile},
        {"New York second 01:30 of the fall day: 06:00 is 4.5 hours away", newYork, utc(2025, 11, 2, 6, 30),
         utc(2025, 11, 2, 11), newYorkFile},
        {"Berlin 22:00 before the autumn change", berlin, utc(2025, 10, 25, 20), utc(2025, 10, 26, 5),
         berlinFile},
        {"Berlin 22:00 before the spring change", berlin, utc(2025, 3, 29, 21), utc(2025, 3, 30, 4), berlinFile},
        {"Kathmandu 20:00", kathmandu, utc(2025, 6, 10, 14, 15), utc(2025, 6, 11, 0, 15),
         installed("Asia/Kathmandu")},
        {"Lord Howe 23:00 before its half-hour change", lordHowe, utc(2025, 10, 4, 12, 30),
         utc(2025, 10, 4, 19), installed("Australia/Lord_Howe")},
        {"06:00 skipped: the first time after the skip (07:00 XDT)", atSix, utc(2025, 3, 9, 3),
         utc(2025, 3, 9, 11)},
        {"06:00 twice: the first one (XDT)", atSix, utc(2025, 11, 2, 3), utc(2025, 11, 2, 10)},
        {"06:00 twice, after the first one: the next day", atSix, utc(2025, 11, 2, 10, 30),
         utc(2025, 11, 3, 11)},
    };
    for (const auto& c : cases) {
        for (const char* zoneName : {c.zone, c.database}) {
            if (!zoneName) continue;
            SCOPED_TRACE(std::string(c.name) + " in " + zoneName);
            // Has to be set before start and live past it, since the end depends on the local zone
            // at that call.
            testing::ScopedTimeZone zone(zoneName);
            Pause pause;
            pause.start(PauseChoice::untilTomorrow, c.now);
            ASSERT_TRUE(pause.until);
            EXPECT_EQ(*pause.until, c.until) << "off by " << (*pause.until - c.until) / hour << " h";
        }
    }
}

TEST(Pause, FixedLengthsReplaceARunningPause) {
    Pause pause;
    const Date now = 1'760'000'000.5;
    pause.start(PauseChoice::oneHour, now);
    EXPECT_EQ(pause.until, now + 3600);
    pause.start(PauseChoice::thirtyMinutes, now);
    EXPECT_EQ(pause.until, now + 1800); // earlier than the running end, still replaces it
}

TEST(TimedModes, RestoredAndSettledWithinTheirLimits) {
    const Date now = 1'760'000'000;
    struct Case {
        const char* name;
        std::optional<Date> stored;
        bool pauseKept;
        bool reachableKept;
    };
    // The rows bracket the limits: a pause is kept at 25 hours and dropped at 26, reachable is
    // kept at 4 and dropped at 5. From 06:00 to the next 06:00 is 25 hours when the clocks go back
    // in between, so a pause needs that much room.
    const Case cases[] = {
        {"absent", std::nullopt, false, false},
        {"3 hours ahead", now + 3 * hour, true, true},
        {"4 hours ahead", now + 4 * hour, true, true},
        {"5 hours ahead", now + 5 * hour, true, false},
        {"24 hours ahead", now + 24 * hour, true, false},
        {"25 hours ahead", now + 25 * hour, true, false},
        {"26 hours ahead", now + 26 * hour, false, false},
        {"now", now, false, false},
        {"passed", now - 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pause::restored(c.stored, now).until, c.pauseKept ? c.stored : std::nullopt);
        EXPECT_EQ(Reachable::restored(c.stored, now).until, c.reachableKept ? c.stored : std::nullopt);
    }

    Pause pause{now + 60};
    pause.settle(now + 59.9);
    EXPECT_EQ(pause.until, now + 60);
    pause.settle(now + 60); // at the exact end
    EXPECT_EQ(pause.until, std::nullopt);

    Reachable reachable{now + 60};
    reachable.settle(now + 60);
    EXPECT_EQ(reachable.until, std::nullopt);
}

} // namespace
} // namespace velkaro
