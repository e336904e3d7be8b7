/*
 * Checks the rules behind the agents page, from the list of agents to the edits a user makes
 * there. The first tests split the catalog's definitions into open and other agents, using the ids
 * found in a hold decision. The next ones cover row texts, per-agent rules and the user's own tool
 * names, which are edits on a `DetectionSettings` value. The last joins hook statuses and errors
 * into rows.
 */
#include "UI/Model/AgentPreferencesRules.hpp"

#include "Detection/AgentCatalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace velkaro {
namespace {

namespace Rules = AgentPreferencesRules;

std::vector<std::string> ids(const std::vector<AgentDefinitionRef>& definitions) {
    std::vector<std::string> out;
    for (const auto& definition : definitions)
        out.push_back(definition->id);
    return out;
}

// Builds a decision with one reading per id, in the given order and with repeats kept. Only the
// agent id is set; the other fields keep their defaults.
HoldDecision detected(std::initializer_list<const char*> agentIDs) {
    HoldDecision decision;
    for (const char* id : agentIDs)
        decision.perAgent.emplace_back().reading.agentID = id;
    return decision;
}

TEST(AgentPreferencesRules, ListsEveryAgentWithAMatcherInCatalogOrderButNoDesktopRowWithout) {
    const auto listed = ids(Rules::definitions());
    const auto& catalog = AgentCatalog::standard().definitions;
    // Two catalog definitions are left out of the list. The loop at the end checks that
    // claude-desktop and t3-code are not in it.
    ASSERT_EQ(listed.size(), catalog.size() - 2);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 4),
              (std::vector<std::string>{"codex-desktop", "antigravity-desktop", "cursor-desktop", "claude"}));
    for (const char* never : {"claude-desktop", "t3-code"})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), never), 0) << never;
}

TEST(AgentPreferencesRules, AgentsMoveBetweenTheTwoListsInCatalogOrder) {
    const auto& all = Rules::definitions();
    // Found in another order, with ids that name no listed definition.
    const auto found = Rules::foundIDs(detected({"gemini", "claude", "user:aider", "claude-desktop", "codex-desktop",
                                                 "claude"}));
    // Six readings give three open rows. The second claude adds no second row, and user:aider and
    // claude-desktop match no listed definition, so they appear in neither list. The rows follow
    // the catalog, not the order of detection.
    const Rules::AgentLists lists = Rules::lists(all, found);
    EXPECT_EQ(ids(lists.open), (std::vector<std::string>{"codex-desktop", "claude", "gemini"}));
    // Filtering the full list keeps its order, so this also checks that the other agents stay in
    // catalog order and that no listed definition gets lost between the two lists.
    std::vector<AgentDefinitionRef> rest;
    std::copy_if(all.begin(), all.end(), std::back_inserter(rest),
                 [](const auto& d) { return d->id != "codex-desktop" && d->id != "claude" && d->id != "gemini"; });
    EXPECT_EQ(lists.other, rest);

    const Rules::AgentLists none = Rules::lists(all, Rules::foundIDs(detected({})));
    EXPECT_TRUE(none.open.empty());
    EXPECT_EQ(none.other, all);
}

TEST(AgentPreferencesRules, RowsNameDesktopAppsAndUntestedAgents) {
    struct Case {
        const char* id;
        const char* title;
        std::optional<std::string_view> note;
    };
    const Case cases[] = {
        {"cursor-desktop", "Cursor app", std::nullopt},
        {"codex", "Codex", std::nullopt},
        {"aider", "Aider", "Not tested yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Both iterators must come from the same container, so the list is bound once and not
        // fetched separately for begin and end.
        const auto& all = Rules::definitions();
        const auto found = std::find_if(all.begin(), all.end(), [&](const auto& d) { return d->id == c.id; });
        // Stops the test before an end iterator is dereferenced, should an id no longer be listed.
        ASSERT_NE(found, all.end());
        EXPECT_EQ(Rules::rowTitle(**found), c.title);
        EXPECT_EQ(Rules::rowNote(**found), c.note);
    }
}

// `automatic` is stored as the absence of an entry. Setting it erases the agent's entry, and
// setting it for an agent without one changes nothing. Other rules add or replace an entry, and
// the rest of the map stays as it was.
TEST(AgentPreferencesRules, AutomaticRemovesTheRuleAndOthersSetIt) {
    DetectionSettings settings;
    settings.agentRules = {{"codex", AgentRule::ignore}, {"amp", AgentRule::alwaysWorkingWhileOpen}};
    struct Case {
        const char* id;
        AgentRule rule;
        std::map<std::string, AgentRule> rules;
    };
    const Case cases[] = {
        {"codex", AgentRule::automatic, {{"amp", AgentRule::alwaysWorkingWhileOpen}}},
        {"claude", AgentRule::automatic, settings.agentRules},
        {"codex", AgentRule::alwaysWorkingWhileOpen,
         {{"codex", AgentRule::alwaysWorkingWhileOpen}, {"amp", AgentRule::alwaysWorkingWhileOpen}}},
        {"claude", AgentRule::ignore,
         {{"codex", AgentRule::ignore}, {"amp", AgentRule::alwaysWorkingWhileOpen}, {"claude", AgentRule::ignore}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(static_cast<int>(c.rule)));
        // The result is a changed copy. Each case expects to start from the same two rules, so
        // `settings` must not be altered by the case before it.
        const DetectionSettings changed = Rules::withRule(settings, c.id, c.rule);
        EXPECT_EQ(changed.agentRules, c.rules);
        // Reading the rule back also covers the erased entry: an id without an entry reads as
        // `automatic`.
        EXPECT_EQ(changed.rule(c.id), c.rule);
    }
}

TEST(AgentPreferencesRules, AddingTrimsAndIgnoresAnExactDuplicate) {
    struct Case {
        const char* field;
        std::vector<std::string> names; // afterwards
        const char* fieldAfter;
    };
    // The field is cleared only when a name was added; otherwise it keeps its exact text, spaces
    // included. "  aider\t" is stored as "aider", whereas " goose-x " trims to a listed name and
    // is refused. Spaces inside a name, as in "my tool", are kept.
    const Case cases[] = {
        {"  aider\t", {"goose-x", "aider"}, ""},
        {"goose-x", {"goose-x"}, "goose-x"},   // listed already: the field keeps its text
        {" goose-x ", {"goose-x"}, " goose-x "},
        {"Goose-X", {"goose-x", "Goose-X"}, ""}, // case matters
        {"my tool", {"goose-x", "my tool"}, ""},
        {" \t ", {"goose-x"}, " \t "},
        {"", {"goose-x"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        DetectionSettings settings;
        settings.userAgentNames = {"goose-x"};
        std::string field = c.field;
        // The list starts with one name, so two names afterwards mean that the tool was added and
        // the call must return true.
        EXPECT_EQ(Rules::addTool(settings, field), c.names.size() == 2);
        EXPECT_EQ(settings.userAgentNames, c.names);
        EXPECT_EQ(field, c.fieldAfter);
    }
}

TEST(AgentPreferencesRules, AddIsOfferedOnlyForMoreThanWhitespace) {
    for (const char* empty : {"", " ", "\t \t", " \n "})
        EXPECT_FALSE(Rules::canAdd(empty)) << empty;
    for (const char* name : {"a", " aider "})
        EXPECT_TRUE(Rules::canAdd(name)) << name;
}

// Names are compared whole and with their case: both copies of "x" go, while "X" and "xx" stay in
// their order.
TEST(AgentPreferencesRules, RemovingANameRemovesEveryCopyOnly) {
    DetectionSettings settings;
    settings.userAgentNames = {"x", "aider", "x", "X", "xx"};
    Rules::removeTool(settings, "x");
    EXPECT_EQ(settings.userAgentNames, (std::vector<std::string>{"aider", "X", "xx"}));
}

TEST(AgentPreferencesRules, HookRowsAreTheAgentsSetUpHereWithTheirErrors) {
    const std::map<std::string, HookStatus> statuses{{"codex", HookStatus::notInstalled()},
                                                     {"claude", HookStatus::installed(1)},
                                                     {"cursor", HookStatus::configMissing()},
                                                     {"opencode", HookStatus::unreadable()}};
    const std::map<std::string, std::string> errors{{"codex", "cannot write"}, {"cursor", "gone"}};
    const auto rows = Rules::hookRows(statuses, errors);
    // Four statuses give three rows, because an agent whose config is missing gets none, even
    // though cursor has an error here. An unreadable config still gets its row. The assertion
    // stops the test before the rows are indexed.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0], (HookRowModel{*HookCatalog::entry("claude"), HookStatus::installed(1)}));
    EXPECT_EQ(rows[1], (HookRowModel{*HookCatalog::entry("codex"), HookStatus::notInstalled(), "cannot write"}));
    EXPECT_EQ(rows[2].id(), "opencode");
    // An error alone makes no row; without a status there is nothing to attach it to.
    EXPECT_TRUE(Rules::hookRows({}, errors).empty());
}

} // namespace
} // namespace velkaro
