#pragma once

#include "UI/Panel/Model/ChildLayout.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/Model/TextMeasuring.hpp"

#include <map>
#include <string>
#include <vector>

// The agent list's rules without its views: which groups are open, what a click on a
// group's header does, how a header arranges its texts, and the height estimate that
// decides whether the list scrolls. The estimate is arithmetic over measured text widths
// and mirrors the views' heights exactly: headers 36 or 44, session lines 24 or 40 under a
// 4-pixel strip, the more-idle row 36, the list's padding 8 above and below.
namespace velkaro::AgentListLayout {

inline constexpr double maxHeight = 300;       // the list never grows taller; above it, it scrolls
inline constexpr double paddingX = 13;         // around the list's content
inline constexpr double paddingY = 8;
inline constexpr double rowWidth = 294;        // a row's width in the 320-wide panel
inline constexpr double moreIdleRowHeight = 36;
inline constexpr double childrenStrip = 4;     // empty room under a group's last session line

// A header row's heights: its detail beside the title, or under it.
inline constexpr double trailingHeight = 36;
inline constexpr double belowHeight = 44;

// The columns of a header row: the logo's, the spacing after it, the least gap before the
// detail, the spacing before the chevron and the chevron's.
inline constexpr double logoColumn = 34;
inline constexpr double rowSpacing = 8;
inline constexpr double chevronWidth = 10;

// Whether a header with a chevron shows its whole title and its detail side by side in a
// row `width` wide.
[[nodiscard]] bool fitsTrailing(double titleWidth, double detailWidth, double width);

// The group's kind by group identity, over `groups` then `moreIdle`; of two groups with
// one identity the first counts.
[[nodiscard]] std::map<std::string, PanelGroup::Kind> kinds(const std::vector<PanelGroup>& groups,
                                                            const std::vector<PanelGroup>& moreIdle);

// Whether a group shows its session lines: never without any; otherwise as the user last
// chose while the group kept its kind, else exactly while it is active.
[[nodiscard]] bool isOpen(const PanelGroup& group, const GroupDisclosure& disclosure);

// The disclosure after a click on the group's header: the group's choice becomes the
// opposite of its open state now, with its kind now. A group without session lines is
// left as it is.
[[nodiscard]] GroupDisclosure toggled(const PanelGroup& group, const GroupDisclosure& disclosure);

// How an opening or closing moves: closing with the conceal curve, opening with the
// disclose curve, nothing while motion is reduced.
enum class DisclosureMotion { none, disclose, conceal };
[[nodiscard]] DisclosureMotion disclosureMotion(bool isOpenNow, bool reduceMotion);

// The height of a group's header as the list arranges it: without session lines 36 when
// idle (detail beside the title) and 44 otherwise (detail below); with them 36 when the
// whole title and the detail fit side by side in a row, else 44.
[[nodiscard]] double headerHeight(const PanelGroup& group, const TextMeasuring& measure);

// The height of a group's session lines when revealed: 0 without any, else the 4-pixel
// strip and each line's height in the group's layout.
[[nodiscard]] double childrenHeight(const PanelGroup& group, const TextMeasuring& measure);

// The height `groups` take in the list as they are opened now under `disclosure`.
[[nodiscard]] double height(const std::vector<PanelGroup>& groups, const GroupDisclosure& disclosure,
                            const TextMeasuring& measure);

// What the list's content is estimated to need: `groups`, the folded groups while
// `isExpanded`, the more-idle row (also while collapsed) when there is one, and the
// padding.
struct Estimate {
    const std::vector<PanelGroup>& groups;
    const std::vector<PanelGroup>& moreIdle;
    bool hasMoreIdleRow = false;
    bool isExpanded = false;
    const GroupDisclosure& disclosure;
};
[[nodiscard]] double contentHeight(const Estimate& estimate, const TextMeasuring& measure);

// Whether a content of `contentHeight` scrolls in a list at most `cap` high: only above it.
[[nodiscard]] bool scrolls(double contentHeight, double cap = maxHeight);

// The session-line layout of each group of `groups` then `moreIdle`: the value whose
// change moves the list's rows to their new places.
[[nodiscard]] std::vector<ChildLayout> layouts(const std::vector<PanelGroup>& groups, const std::vector<PanelGroup>& moreIdle,
                                               const TextMeasuring& measure);

} // namespace velkaro::AgentListLayout
