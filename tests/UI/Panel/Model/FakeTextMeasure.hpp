#pragma once

#include "UI/Panel/Model/TextMeasuring.hpp"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace velkaro::testing {

// Text widths as a test sets them: a listed text measures what is listed (in any style),
// any other 6 per byte. Every measurement is noted with its style and digits.
class FakeTextMeasure final : public TextMeasuring {
  public:
    struct Call {
        std::string text;
        TextStyle style;
        bool digits;
        bool operator==(const Call&) const = default;
    };

    [[nodiscard]] double width(std::string_view text, TextStyle style, bool digits) const override {
        calls.push_back({std::string(text), style, digits});
        const auto listed = widths.find(std::string(text));
        return listed != widths.end() ? listed->second : 6.0 * static_cast<double>(text.size());
    }

    std::map<std::string, double> widths;
    mutable std::vector<Call> calls;
};

} // namespace velkaro::testing
