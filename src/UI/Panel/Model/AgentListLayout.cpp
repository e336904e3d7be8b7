/*
 * Works out the agent list's open groups and estimated height without touching a view. The height
 * estimate builds up from single headers and session lines, through whole groups, to the content
 * with its padding, and `isOpen` decides which groups add their lines. The same `isOpen` drives
 * `toggled`, so a click reverses the very state the height was computed from. The functions keep
 * no state: the disclosure comes in as a value and a changed copy goes out.
 */
#include "UI/Panel/Model/AgentListLayout.hpp"

namespace velkaro {

bool AgentListLayout::fitsTrailing(double titleWidth, double detailWidth, double width) {
    const double texts = titleWidth + rowSpacing + detailWidth + rowSpacing + chevronWidth;
    // With `rowWidth` 294 the right side is 294 - 34 - 8 = 252 and the fixed parts on the left
    // take 26, so title and detail may measure 226 together; exactly 226 still fits.
    return texts <= width - logoColumn - rowSpacing;
}

std::map<std::string, PanelGroup::Kind> AgentListLayout::kinds(const std::vector<PanelGroup>& groups,
                                                               const std::vector<PanelGroup>& moreIdle) {
    std::map<std::string, PanelGroup::Kind> out;
    // `emplace` leaves an existing key alone, so walking `groups` first is what gives it
    // precedence over `moreIdle`.
    for (const PanelGroup& group : groups) out.emplace(group.id(), group.kind());
    for (const PanelGroup& group : moreIdle) out.emplace(group.id(), group.kind());
    return out;
}

bool AgentListLayout::isOpen(const PanelGroup& group, const GroupDisclosure& disclosure) {
    if (group.children.empty()) return false;
    const auto choice = disclosure.choices.find(group.id());
    // A stored choice counts only for the kind it was made under. If an active group was closed by
    // hand and is now of another kind, the choice is skipped and the default below decides.
    if (choice != disclosure.choices.end() && choice->second.kind == group.kind()) return choice->second.isOpen;
    return group.kind() == PanelGroup::Kind::active;
}

GroupDisclosure AgentListLayout::toggled(const PanelGroup& group, const GroupDisclosure& disclosure) {
    if (group.children.empty()) return disclosure;
    GroupDisclosure next = disclosure;
    // `isOpen` reads the unchanged `disclosure`, not `next`. The first click on an active group
    // therefore stores false, since it was open by default; an earlier choice for the same
    // identity is replaced.
    next.choices[group.id()] = {.isOpen = !isOpen(group, disclosure), .kind = group.kind()};
    return next;
}

AgentListLayout::DisclosureMotion AgentListLayout::disclosureMotion(bool isOpenNow, bool reduceMotion) {
    if (reduceMotion) return DisclosureMotion::none;
    return isOpenNow ? DisclosureMotion::conceal : DisclosureMotion::disclose;
}

double AgentListLayout::headerHeight(const PanelGroup& group, const TextMeasuring& measure) {
    if (group.children.empty()) return group.header.state == PanelRow::State::idle ? trailingHeight : belowHeight;
    const double title = measure.width(group.header.title(), TextStyle::body, /*digits=*/false);
    const double detail = measure.width(group.header.detail, TextStyle::callout, /*digits=*/true);
    return fitsTrailing(title, detail, rowWidth) ? trailingHeight : belowHeight;
}

double AgentListLayout::childrenHeight(const PanelGroup& group, const TextMeasuring& measure) {
    if (group.children.empty()) return 0;
    // One layout serves the whole group, so a single line that is too wide raises each line that
    // has a detail. Three lines in `twoLines`, one of them without a detail, give 4 + 40 + 40 + 24
    // = 108.
    const ChildLayout layout = ChildLayout::of(group, measure);
    double height = childrenStrip;
    for (const PanelChild& child : group.children) height += layout.lineHeight(child.detail.has_value());
    return height;
}

double AgentListLayout::height(const std::vector<PanelGroup>& groups, const GroupDisclosure& disclosure,
                               const TextMeasuring& measure) {
    double sum = 0;
    for (const PanelGroup& group : groups) {
        sum += headerHeight(group, measure);
        if (isOpen(group, disclosure)) sum += childrenHeight(group, measure);
    }
    return sum;
}

double AgentListLayout::contentHeight(const Estimate& estimate, const TextMeasuring& measure) {
    double sum = height(estimate.groups, estimate.disclosure, measure);
    // The folded groups go through the same `height`, so an open one among them adds its session
    // lines too.
    if (estimate.isExpanded) sum += height(estimate.moreIdle, estimate.disclosure, measure);
    if (estimate.hasMoreIdleRow) sum += moreIdleRowHeight;
    // The padding counts even for an empty list: no groups and no more-idle row give 16.
    return sum + 2 * paddingY;
}

bool AgentListLayout::scrolls(double contentHeight, double cap) { return contentHeight > cap; }

std::vector<ChildLayout> AgentListLayout::layouts(const std::vector<PanelGroup>& groups, const std::vector<PanelGroup>& moreIdle,
                                                  const TextMeasuring& measure) {
    std::vector<ChildLayout> out;
    for (const PanelGroup& group : groups) out.push_back(ChildLayout::of(group, measure));
    for (const PanelGroup& group : moreIdle) out.push_back(ChildLayout::of(group, measure));
    return out;
}

} // namespace velkaro
