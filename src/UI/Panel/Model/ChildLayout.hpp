#pragma once

#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/Model/TextMeasuring.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// How the session lines of one agent group are arranged; all lines of a group share it.
// `oneLine`: label and detail side by side, each line 24 high. `twoLines`: the detail
// under the label, 40 high; a line without a detail stays 24 high. Used as its kind:
// `layout == ChildLayout::twoLines`, `switch (layout)`.
class ChildLayout {
  public:
    enum Kind { oneLine, twoLines };

    constexpr ChildLayout(Kind kind) : kind_(kind) {} // NOLINT: a layout is its kind
    constexpr operator Kind() const { return kind_; }  // NOLINT

    // One measured line: the label's width and that of its detail's reserved form.
    struct Widths {
        double label = 0;
        double detail = 0;
        bool operator==(const Widths&) const = default;
    };

    static constexpr double spacing = 12;     // between label and detail on one line
    static constexpr double textWidth = 252;  // a line's room for text, after its 42 of indent
    static constexpr double indent = 42;      // the header's logo column and its spacing
    static constexpr double oneLineHeight = 24;
    static constexpr double twoLinesHeight = 40;

    // `twoLines` as soon as one measured line's label, spacing and detail need more than
    // `textWidth`; otherwise (no lines, no details) `oneLine`.
    [[nodiscard]] static ChildLayout of(const std::vector<Widths>& lines);
    // The layout of a group's lines: each line with a detail is measured, its label in the
    // callout style and its detail's reserved form in the callout style with digits of one
    // width; lines without a detail do not count. Two measurements per line, nothing kept.
    [[nodiscard]] static ChildLayout of(const PanelGroup& group, const TextMeasuring& measure);

    // What a detail is measured as, so that a ticking duration keeps its room until its
    // wording changes: a single-digit count of hours is measured with 59 minutes (and its
    // minutes dropped: "1 hour 30 minutes" as "1 hours 59 minutes"), a lone "1 minute",
    // "1 hour" or "1 day" as eleven of them, every other single-digit number doubled. Words
    // are split at each blank, empty words kept, so the blanks stay as they were. Only
    // measured, never shown.
    [[nodiscard]] static std::string reserved(std::string_view detail);
    // `word` with every run of exactly one numeric character written twice ("3:07" gives
    // "33:07"; "12s" stays).
    [[nodiscard]] static std::string twoDigits(std::string_view word);

    // The height of one line in this layout.
    [[nodiscard]] double lineHeight(bool hasDetail) const {
        return kind_ == twoLines && hasDetail ? twoLinesHeight : oneLineHeight;
    }

  private:
    Kind kind_;
};

} // namespace velkaro
