#include "UI/Panel/Model/PanelText.hpp"

#include "Detection/HumaneDuration.hpp"
#include "Detection/SleepOutlook.hpp"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>

namespace velkaro {

std::string PanelText::percent(int value) {
    // Formatting with a localized formatter is thread-safe; it is made once.
    static const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale("en")).unit(icu::MeasureUnit::getPercent());
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
    if (U_FAILURE(status))
        return std::to_string(value) + "%"; // no locale data: the same text without grouping
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string PanelText::phrase(const HoldSubject& subject, std::string_view one, std::string_view many) {
    if (const auto* single = std::get_if<HoldSubject::One>(&subject.who))
        return single->name + " " + std::string(one);
    return std::to_string(std::get<HoldSubject::Many>(subject.who).count) + " agents " + std::string(many);
}

namespace {

// Whole minutes of `seconds`, rounded up; not-a-number counts as 0, and the count stays
// where an integer can hold it.
double minutesUp(double seconds) {
    const double minutes = std::ceil(seconds / 60);
    if (std::isnan(minutes)) return 0;
    return std::clamp(minutes, -1.0e15, 1.0e15);
}

} // namespace

std::string PanelText::timeLeft(double seconds) {
    const double minutes = std::max(minutesUp(seconds), 1.0);
    if (auto words = HumaneDuration::units(minutes * 60)) return *words;
    return HumaneDuration::counted(static_cast<std::int64_t>(minutes), "minute");
}

std::string PanelText::moreTime(double seconds) {
    const double minutes = minutesUp(seconds);
    if (minutes < 1) return "1 more minute";
    if (minutes <= 59) {
        const auto count = static_cast<std::int64_t>(minutes);
        return std::to_string(count) + " more " + (count == 1 ? "minute" : "minutes");
    }
    return timeLeft(seconds) + " more";
}

std::optional<std::string> PanelText::sleepOutlook(const SleepOutlook& outlook) {
    if (const auto* sleeps = std::get_if<SleepOutlook::MacSleepsIn>(&outlook.value))
        return "Your Mac sleeps in " + timeLeft(sleeps->seconds);
    if (const auto* letsGo = std::get_if<SleepOutlook::LetsGoIn>(&outlook.value))
        return "agent zumbrel keeps your Mac awake for " + moreTime(letsGo->seconds);
    return std::nullopt;
}

} // namespace velkaro
