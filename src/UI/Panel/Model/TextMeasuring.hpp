#pragma once

#include <string_view>

namespace velkaro {

// The text styles the agent list lays out its rows in: the body style of a header's title
// and the callout style of details and session lines.
enum class TextStyle { body, callout };

// How wide a text is drawn on one line, so that the agent list can choose its rows'
// arrangements and estimate its height before anything is drawn. The views measure with
// the panel's fonts; tests give widths of their own.
class TextMeasuring {
  public:
    virtual ~TextMeasuring() = default;
    // The width of `text` (UTF-8) on one line in `style`, with digits of one width when
    // `digits` is set, rounded up to a whole pixel; 0 for an empty text.
    [[nodiscard]] virtual double width(std::string_view text, TextStyle style, bool digits) const = 0;
};

} // namespace velkaro
