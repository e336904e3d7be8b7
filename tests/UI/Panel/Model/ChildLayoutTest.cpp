#include "UI/Panel/Model/AgentListLayout.hpp"
#include "UI/Panel/Model/ChildLayout.hpp"

#include "FakeTextMeasure.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::FakeTextMeasure;

TEST(ChildLayout, ReservedFormsKeepRoomForTheWidestValueBeforeTheWordingChanges) {
    struct Case {
        const char* detail;
        const char* reserved;
    };
    const Case cases[] = {
        {"9 hours", "9 hours 59 minutes"},
        {"10 hours", "10 hours"},
        {"1 hour 30 minutes", "1 hours 59 minutes"},
        {"Working for 1 hour 5 minutes", "Working for 1 hours 59 minutes"},
        {"1 hour", "1 hours 59 minutes"},                  // the hours rule before the single unit
        {"2 hours 5", "2 hours 59 minutes 55"},             // no unit after the number: not dropped
        {"\u0663 hours", "\u0663 hours 59 minutes"},        // a digit of another script
        {"1 minute", "11 minutes"},
        {"Idle for 1 day", "Idle for 11 days"},
        {"1 week", "11 week"},                              // not a unit of the table: doubled
        {"5 minutes", "55 minutes"},
        {"Running 3 commands", "Running 33 commands"},
        {"3:07", "33:07"},
        {"12s", "12s"},
        {"Idle  for 5 minutes", "Idle  for 55 minutes"},    // empty words keep their blanks
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(ChildLayout::reserved(c.detail), c.reserved);
    }
}

TEST(ChildLayout, TwoDigitsDoublesOnlyLoneNumerals) {
    EXPECT_EQ(ChildLayout::twoDigits("a1b22c3"), "a11b22c33");
    EXPECT_EQ(ChildLayout::twoDigits("\u00BD"), "\u00BD\u00BD"); // a fraction stands for a number
    EXPECT_EQ(ChildLayout::twoDigits("e\u0301"), "e\u0301");
    EXPECT_EQ(ChildLayout::twoDigits(""), "");
}

PanelGroup groupOf(std::vector<PanelChild> children) {
    PanelGroup group{.header = {.id = "claude", .agentID = "claude", .name = "Claude Code", .state = PanelRow::State::working}};
    group.children = std::move(children);
    group.working = static_cast<int>(group.children.size());
    return group;
}

TEST(ChildLayout, OneLineUnlessSomeLineWithADetailIsTooWide) {
    struct Case {
        const char* what;
        double label;
        double detail;
        ChildLayout::Kind layout;
    };
    // label + 12 + detail against 252.
    const Case cases[] = {
        {"fits exactly", 140, 100, ChildLayout::oneLine},
        {"one pixel more", 141, 100, ChildLayout::twoLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTextMeasure measure;
        measure.widths = {{"short", 20}, {"55 minutes", 60}, {"wide", c.label}, {"Waiting for 33 commands", c.detail}};
        const PanelGroup group = groupOf({{.id = "1", .label = "short", .detail = "5 minutes"},
                                          {.id = "2", .label = "wide", .detail = "Waiting for 3 commands"}});
        EXPECT_EQ(ChildLayout::of(group, measure), c.layout);
        // Labels without digits, details in their reserved form with digits of one width.
        EXPECT_EQ(measure.calls.at(2), (FakeTextMeasure::Call{"wide", TextStyle::callout, false}));
        EXPECT_EQ(measure.calls.at(3), (FakeTextMeasure::Call{"Waiting for 33 commands", TextStyle::callout, true}));
    }

    FakeTextMeasure measure;
    measure.widths = {{"a label far too wide for any line", 400}};
    EXPECT_EQ(ChildLayout::of(groupOf({{.id = "1", .label = "a label far too wide for any line"}}), measure), ChildLayout::oneLine)
        << "lines without a detail do not count";
    EXPECT_EQ(ChildLayout::of(groupOf({}), measure), ChildLayout::oneLine);
}

TEST(ChildLayout, ChildrenHeightCountsEachLineInTheGroupsLayout) {
    FakeTextMeasure measure;
    const PanelGroup oneLine = groupOf({{.id = "1", .label = "api", .detail = "Working"},
                                        {.id = "2", .label = "web", .detail = "Working"},
                                        {.id = "3", .label = "docs", .detail = "Working"}});
    EXPECT_EQ(AgentListLayout::childrenHeight(oneLine, measure), 76);

    measure.widths = {{"Fix the retry logic of the payment service", 230}};
    const PanelGroup twoLines = groupOf({{.id = "1", .label = "Fix the retry logic of the payment service", .detail = "Working"},
                                         {.id = "2", .label = "web", .detail = "Working"},
                                         {.id = "3", .label = "2 idle sessions"}});
    ASSERT_EQ(ChildLayout::of(twoLines, measure), ChildLayout::twoLines);
    EXPECT_EQ(AgentListLayout::childrenHeight(twoLines, measure), 108) << "4 + 40 + 40 + 24: the line without a detail stays 24";

    EXPECT_EQ(AgentListLayout::childrenHeight(groupOf({}), measure), 0);
}

} // namespace
} // namespace velkaro
