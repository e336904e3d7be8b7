/*
 * Uses ICU to capture the system's time zone and default locale as plain values, and to compare
 * two dates by year and day in such a zone.
 */
#include "UI/Panel/Model/UserCalendar.hpp"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <array>
#include <cmath>
#include <memory>

namespace velkaro {

UserCalendar UserCalendar::current() {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) return {};
    icu::UnicodeString id;
    zone->getID(id);
    UserCalendar calendar;
    // toUTF8String appends, so the default "UTC" has to go first.
    calendar.timeZone.clear();
    id.toUTF8String(calendar.timeZone);
    return calendar;
}

bool UserCalendar::isSameDay(Date a, Date b) const {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)),
                                    icu::Locale::getRoot(), status);
    const auto day = [&](Date date) {
        // ICU counts in milliseconds.
        calendar.setTime(date * 1000, status);
        return std::array{calendar.get(UCAL_EXTENDED_YEAR, status), calendar.get(UCAL_DAY_OF_YEAR, status)};
    };
    const bool same = day(a) == day(b);
    // The ICU calls share one status, so a single check at the end catches a failure in an earlier
    // step.
    return U_SUCCESS(status) && same;
}

UserLocale UserLocale::current() {
    return {icu::Locale::getDefault().getName()};
}

} // namespace velkaro
