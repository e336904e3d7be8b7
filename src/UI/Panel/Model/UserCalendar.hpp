#pragma once

#include "Platform/Clocks.hpp"

#include <string>

namespace velkaro {

// The user's calendar as a value: the Gregorian calendar in one time zone, named by its
// ICU time-zone id ("Europe/Berlin", "UTC"). A zone id ICU does not know acts as UTC.
struct UserCalendar {
    std::string timeZone = "UTC";

    // The system's time zone as it is now (TZ, else /etc/localtime), read afresh on each
    // call so that a change of zone shows in the next snapshot.
    [[nodiscard]] static UserCalendar current();

    // Whether the two dates fall on the same calendar day in this zone.
    [[nodiscard]] bool isSameDay(Date a, Date b) const;

    bool operator==(const UserCalendar&) const = default;
};

// The user's locale as a value: an ICU locale id ("en_US", "de_DE").
struct UserLocale {
    std::string id = "en";

    // ICU's default locale, taken from the environment once per process.
    [[nodiscard]] static UserLocale current();

    bool operator==(const UserLocale&) const = default;
};

} // namespace velkaro
