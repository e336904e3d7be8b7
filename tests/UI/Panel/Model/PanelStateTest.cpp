/*
 * Checks the parts of the panel's state that carry logic of their own: the texts of rows, children
 * and the battery, and the two memories that pass from one update to the next. Texts are compared
 * whole, with accents made of combining marks to show that characters are counted and not bytes.
 * The memories, which groups are open and since when a process has been in its state, return a new
 * value from an update, so the tests can chain updates and still look at earlier ones.
 */
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Panel/Model/PanelState.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// "Codéx" with a combining accent: 5 characters, 6 code points, 7 bytes.
const std::string accentedName = "Code\u0301x";
// "café-" with a combining accent and x's: `characters` characters, one byte more.
std::string accented(std::size_t characters) {
    // The fixed part is 5 characters, so the argument must be at least 5, or the unsigned
    // subtraction wraps round to a huge length. accented(22) adds 17 x's to it.
    return "cafe\u0301-" + std::string(characters - 5, 'x');
}

TEST(PanelRow, TitleJoinsNameAndPlaceAndDropsTheNameOfLongDistinguishedRows) {
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> label;
        std::optional<std::string> distinction;
        std::string title;
    };
    // A distinction replaces the label when it repeats it, whatever the case, or continues it
    // after a break, as app-2 does for app. In apple the next character is a letter, and in the
    // accented case the label ends within a character, so both parts stay. The name is dropped
    // only when there is a distinction and the title would pass 36 characters, counting 3 for each
    // separator.
    const Case cases[] = {
        {"label only", "Claude Code", "api", std::nullopt, "Claude Code \u00B7 api"},
        {"name only", "Claude Code", std::nullopt, std::nullopt, "Claude Code"},
        {"distinction only", "Codex", std::nullopt, "main", "Codex \u00B7 main"},
        {"distinction repeats the label", "Cursor", "cursor", "Cursor", "Cursor \u00B7 Cursor"},
        {"distinction continues the label", "Codex", "app", "app-2", "Codex \u00B7 app-2"},
        {"distinction only begins with the label", "Codex", "app", "apple", "Codex \u00B7 app \u00B7 apple"},
        {"label ends inside a character", "Codex", "e", "e\u0301x", "Codex \u00B7 e \u00B7 e\u0301x"},
        // 5 + 3 + 3 + 3 + 22 = 36 characters, although more bytes.
        {"36 characters keep the name", accentedName, "web", accented(22),
         accentedName + " \u00B7 web \u00B7 " + accented(22)},
        {"37 characters drop it", accentedName, "web", accented(23), "web \u00B7 " + accented(23)},
        {"without a distinction the name stays", accentedName, accented(40), std::nullopt,
         accentedName + " \u00B7 " + accented(40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PanelRow row{.id = "1", .agentID = "codex", .name = c.name, .label = c.label, .distinction = c.distinction};
        EXPECT_EQ(row.title(), c.title);
    }
}

TEST(PanelRow, SpokenLabelsLowerTheDetailsFirstCharacter) {
    const PanelRow row{.name = "Codex", .label = "web", .detail = "Working for 5 minutes"};
    EXPECT_EQ(row.accessibilityLabel(), "Codex, web, working for 5 minutes");
    // The capital and its combining accent form one character; lowering must change the letter and
    // keep the accent.
    const PanelRow plain{.name = "Codex", .detail = "E\u0301crit"};
    EXPECT_EQ(plain.accessibilityLabel(), "Codex, e\u0301crit");
    // The label is left out here for the same reason as in the title: the distinction already says
    // it.
    const PanelRow distinct{.name = "Cursor", .label = "cursor", .distinction = "Cursor", .detail = "Idle"};
    EXPECT_EQ(distinct.accessibilityLabel(), "Cursor, Cursor, idle");

    EXPECT_EQ((PanelChild{.label = "api", .detail = "Idle for 5 minutes"}).accessibilityLabel(),
              "api, idle for 5 minutes");
    // Without a detail there must be no trailing comma.
    EXPECT_EQ((PanelChild{.label = "api"}).accessibilityLabel(), "api");
}

TEST(PanelBattery, ConsequenceAndSpokenLabel) {
    using L = PanelBattery::Level;
    struct Case {
        PanelBattery battery;
        const char* consequence;
        const char* spoken;
    };
    // The values are the charge, the floor and the level. A stopped battery starts again 5 points
    // above its floor, so 20 gives 25. Without a floor there is no number to name, so even the
    // stopped level says that there is no limit.
    const Case cases[] = {
        {{40, 20, L::normal}, "sleeps at 20%", "Battery 40 percent, agent zumbrel lets your computer sleep at 20 percent"},
        {{22, 20, L::nearFloor}, "sleeps at 20%", "Battery 22 percent, agent zumbrel lets your computer sleep at 20 percent"},
        {{19, 20, L::stopped}, "starts again at 25%", "Battery 19 percent, agent zumbrel starts again at 25 percent"},
        {{8, std::nullopt, L::nearEmpty}, "no battery limit", "Battery 8 percent, no battery limit"},
        {{8, std::nullopt, L::stopped}, "no battery limit", "Battery 8 percent, no battery limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spoken);
        EXPECT_EQ(c.battery.consequence(), c.consequence);
        EXPECT_EQ(c.battery.accessibilityLabel(), c.spoken);
    }
}

// Sets just the id and the counts. The kind follows from the counts: a working or waiting session
// makes a group active, and idle sessions alone make it idle.
PanelGroup group(std::string agentID, int working, int waiting, int idle) {
    return {.header = {.agentID = std::move(agentID)}, .working = working, .waiting = waiting, .idle = idle};
}

TEST(GroupDisclosure, ChoicesHoldOnlyWhileTheGroupKeepsItsKind) {
    using K = PanelGroup::Kind;
    const GroupDisclosure remembered{{
        {"claude", {.isOpen = true, .kind = K::idle}},
        {"codex", {.isOpen = false, .kind = K::active}},
        {"cursor", {.isOpen = true, .kind = K::active}},
        {"gone", {.isOpen = true, .kind = K::idle}},
    }};
    // Of these choices only the one for codex survives. The choice for gone has no group any more.
    // For cursor the first group decides: it is idle, so the choice made while active lapses even
    // though the second group is active.
    const std::vector<PanelGroup> groups{
        group("claude", 1, 0, 2), // was idle, now works: the choice lapses
        group("codex", 0, 1, 0),  // still active: stays closed
        group("cursor", 0, 0, 3), // was active, now idle
        group("cursor", 1, 0, 0), // a second group with the id does not count
    };
    const GroupDisclosure settled = remembered.settled(groups);
    EXPECT_EQ(settled.choices, (std::map<std::string, GroupDisclosure::Choice>{{"codex", {false, K::active}}}));
    EXPECT_EQ(remembered.settled({}).choices.size(), 0U);
}

// The start time is the same for each reading made here, so two readings with the same pid stand
// for one process until a test changes it.
AgentReading reading(std::int32_t pid, ReportedState state) {
    AgentReading r;
    r.agentID = "codex";
    r.identity = {pid, 1000.5};
    r.verdict.state = state;
    return r;
}

TEST(StateClock, KeepsTheStartOfAStateAndForgetsEndedProcesses) {
    using S = ReportedState;
    using Entry = StateClock::Entry;
    // An entry holds the state, the time it began and the state before it. A process seen for the
    // first time has no earlier state.
    const StateClock first = StateClock{}.updated({reading(1, S::working), reading(2, S::idle)}, 100);
    EXPECT_EQ(first.entries.at({1, 1000.5}), (Entry{S::working, 100, std::nullopt}));

    const StateClock second = first.updated({reading(1, S::working), reading(2, S::waitingForUser)}, 160);
    EXPECT_EQ(second.entries.at({1, 1000.5}), (Entry{S::working, 100, std::nullopt})); // unchanged state
    EXPECT_EQ(second.entries.at({2, 1000.5}), (Entry{S::waitingForUser, 160, S::idle}));

    // Process 1 ended, a new process took pid 2 with another start time, and pid 2's old
    // process went idle in a second reading that the later one of the same process replaces.
    AgentReading restarted = reading(2, S::working);
    // A process is known by pid and start time together, so this reading gets an entry of its own
    // beside the old one.
    restarted.identity.startTime = 2000;
    const StateClock third =
        second.updated({reading(2, S::idle), restarted, reading(2, S::waitingForUser)}, 220);
    EXPECT_EQ(third.entries.size(), 2U);
    // The last reading repeats the state known since 160, so the start stays. Had the idle reading
    // before it counted, the entry would start at 220 and name another earlier state.
    EXPECT_EQ(third.entries.at({2, 1000.5}), (Entry{S::waitingForUser, 160, S::idle}));
    EXPECT_EQ(third.entries.at({2, 2000}), (Entry{S::working, 220, std::nullopt}));

    EXPECT_TRUE(third.updated({}, 300).entries.empty());
}

} // namespace
} // namespace velkaro
