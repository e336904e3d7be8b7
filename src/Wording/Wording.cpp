#include "Wording/Wording.hpp"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

namespace velkaro {

std::string Wording::percent(int value) {
    // Formatting with a localized formatter is thread-safe; it is made once. (The locale's
    // name is a literal, so its data are null-terminated.)
    static const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale(copyLocale.data())).unit(icu::MeasureUnit::getPercent());
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
    if (U_FAILURE(status))
        return std::to_string(value) + "%"; // no locale data: the same text without grouping
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace velkaro
