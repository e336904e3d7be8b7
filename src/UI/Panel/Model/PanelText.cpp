#include "UI/Panel/Model/PanelText.hpp"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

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

} // namespace velkaro
