#include "UI/Panel/Model/AgentListLayout.hpp"

#include "FakeTextMeasure.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::FakeTextMeasure;
namespace Layout = AgentListLayout;

// A group of `id` with `working` working and `idle` idle sessions; with `lines` it shows a
// session line per session.
PanelGroup group(const std::string& id, int working, int idle, bool lines = true) {
    PanelGroup out{.header = {.id = id,
                              .agentID = id,
                              .name = id,
                              .state = working > 0 ? PanelRow::State::working : PanelRow::State::idle,
                              .detail = "d"},
                   .working = working,
                   .idle = idle};
    if (lines)
        for (int i = 0; i < working + idle; ++i) out.children.push_back({.id = std::to_string(i), .label = "s", .detail = "Working"});
    return out;
}

TEST(AgentListLayout, DisclosureFollowsTheUsersChoiceOnlyWhileTheGroupKeepsItsKind) {
    enum class Step { show, toggle };
    struct Case {
        const char* what;
        Step step;
        PanelGroup group;
        bool isOpen;
    };
    const Case cases[] = {
        {"an active group opens", Step::show, group("a", 2, 0), true},
        {"the user closes it", Step::toggle, group("a", 2, 0), false},
        {"it stays closed while active", Step::show, group("a", 1, 1), false},
        {"turned idle, the choice is forgotten: closed", Step::show, group("a", 0, 2), false},
        {"active again, it opens", Step::show, group("a", 1, 1), true},
        {"the user closes it again", Step::toggle, group("a", 1, 1), false},
        {"and opens it", Step::toggle, group("a", 1, 1), true},
        {"an idle group starts closed", Step::show, group("b", 0, 2), false},
        {"opened by the user", Step::toggle, group("b", 0, 2), true},
        {"turned active it is open by default", Step::show, group("b", 1, 1), true},
        {"idle again, closed by default", Step::show, group("b", 0, 2), false},
        {"a group without session lines never opens", Step::show, group("c", 1, 0, /*lines=*/false), false},
        {"nor when clicked", Step::toggle, group("c", 1, 0, /*lines=*/false), false},
    };
    GroupDisclosure disclosure;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.step == Step::toggle)
            disclosure = Layout::toggled(c.group, disclosure);
        else
            disclosure = disclosure.settled({c.group});
        EXPECT_EQ(Layout::isOpen(c.group, disclosure), c.isOpen);
    }
    // A choice stored for a group without lines changes nothing either.
    disclosure.choices["c"] = {.isOpen = true, .kind = PanelGroup::Kind::active};
    EXPECT_FALSE(Layout::isOpen(group("c", 1, 0, /*lines=*/false), disclosure));
    EXPECT_EQ(Layout::toggled(group("c", 1, 0, /*lines=*/false), disclosure), disclosure);
}

TEST(AgentListLayout, OpeningDisclosesClosingConcealsNothingMovesWhenReduced) {
    EXPECT_EQ(Layout::disclosureMotion(/*isOpenNow=*/false, /*reduceMotion=*/false), Layout::DisclosureMotion::disclose);
    EXPECT_EQ(Layout::disclosureMotion(/*isOpenNow=*/true, /*reduceMotion=*/false), Layout::DisclosureMotion::conceal);
    EXPECT_EQ(Layout::disclosureMotion(/*isOpenNow=*/true, /*reduceMotion=*/true), Layout::DisclosureMotion::none);
    EXPECT_EQ(Layout::disclosureMotion(/*isOpenNow=*/false, /*reduceMotion=*/true), Layout::DisclosureMotion::none);
}

TEST(AgentListLayout, TwoGroupsOfOneIdentityCountWithTheFirstsKind) {
    const auto kinds = Layout::kinds({group("a", 1, 0)}, {group("a", 0, 1), group("b", 0, 1)});
    EXPECT_EQ(kinds.at("a"), PanelGroup::Kind::active);
    EXPECT_EQ(kinds.at("b"), PanelGroup::Kind::idle);
}

TEST(AgentListLayout, HeaderHeights) {
    struct Case {
        const char* what;
        PanelGroup group;
        double title;
        double height;
    };
    PanelGroup waiting = group("w", 0, 0, /*lines=*/false);
    waiting.header.state = PanelRow::State::waiting;
    waiting.waiting = 1;
    // With lines: title + 8 + detail (100) + 8 + 10 against 252.
    const Case cases[] = {
        {"idle without lines: detail beside the title", group("i", 0, 1, /*lines=*/false), 400, 36},
        {"working without lines: detail below", group("k", 1, 0, /*lines=*/false), 10, 44},
        {"waiting without lines", waiting, 10, 44},
        {"with lines, fitting exactly", group("a", 2, 0), 126, 36},
        {"with lines, one pixel too wide", group("a", 2, 0), 127, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTextMeasure measure;
        measure.widths = {{c.group.header.title(), c.title}, {"d", 100}};
        EXPECT_EQ(Layout::headerHeight(c.group, measure), c.height);
    }
    FakeTextMeasure measure;
    (void)Layout::headerHeight(group("a", 2, 0), measure);
    const std::vector<FakeTextMeasure::Call> calls{{"a", TextStyle::body, false}, {"d", TextStyle::callout, true}};
    EXPECT_EQ(measure.calls, calls) << "the title as a body text, the detail as a callout with digits of one width";
}

TEST(AgentListLayout, EstimateCountsOpenLinesTheMoreIdleRowAndTheFoldedGroupsOnlyWhileExpanded) {
    FakeTextMeasure measure; // every title and detail here fits beside each other
    const std::vector<PanelGroup> shown{group("a", 3, 0), group("b", 0, 2)};
    const std::vector<PanelGroup> folded{group("c", 0, 1, /*lines=*/false), group("d", 0, 1, /*lines=*/false)};
    const GroupDisclosure none;
    // a: 36 + 76 open; b: 36 closed; padding 16.
    EXPECT_EQ(Layout::contentHeight({.groups = shown, .moreIdle = {}, .hasMoreIdleRow = false, .isExpanded = false, .disclosure = none},
                                    measure),
              164);
    EXPECT_EQ(Layout::contentHeight({.groups = shown, .moreIdle = folded, .hasMoreIdleRow = true, .isExpanded = false, .disclosure = none},
                                    measure),
              164 + 36)
        << "the more-idle row counts while collapsed; its groups do not";
    EXPECT_EQ(Layout::contentHeight({.groups = shown, .moreIdle = folded, .hasMoreIdleRow = true, .isExpanded = true, .disclosure = none},
                                    measure),
              164 + 36 + 72);
    const GroupDisclosure closedA = Layout::toggled(shown[0], none);
    EXPECT_EQ(Layout::contentHeight({.groups = shown, .moreIdle = {}, .hasMoreIdleRow = false, .isExpanded = false, .disclosure = closedA},
                                    measure),
              164 - 76);
}

TEST(AgentListLayout, ScrollsOnlyAboveThreeHundred) {
    FakeTextMeasure measure;
    // Three idle headers of 36 and four working ones of 44, without lines: 284, and 16 of padding.
    std::vector<PanelGroup> groups;
    for (int i = 0; i < 3; ++i) groups.push_back(group("i" + std::to_string(i), 0, 1, /*lines=*/false));
    for (int i = 0; i < 4; ++i) groups.push_back(group("w" + std::to_string(i), 1, 0, /*lines=*/false));
    const double exactly = Layout::contentHeight(
        {.groups = groups, .moreIdle = {}, .hasMoreIdleRow = false, .isExpanded = false, .disclosure = {}}, measure);
    EXPECT_EQ(exactly, 300);
    EXPECT_FALSE(Layout::scrolls(exactly));
    EXPECT_TRUE(Layout::scrolls(300.5));
}

} // namespace
} // namespace velkaro
