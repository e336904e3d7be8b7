/*
 * Checks the rules that turn an agent's hook event into a reported state, an end or nothing. A
 * rule is looked up by agent and event, and effectiveAction then picks the action, using the
 * notification type where the rule maps types. The tests compare the lookup with the full rule
 * table, and the table with literal lists, so a changed spelling or order shows up. The last part
 * covers which agent definitions belong to which hook agent, and which agents are stamped.
 */
#include "Detection/Hooks/HookEvents.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace velkaro {
namespace {

// Short names so that each row in the tables below fits on a line. They are compared by value,
// which the last test in this file checks.
constexpr HookAction W = HookAction::set(ReportedState::working);
constexpr HookAction A = HookAction::set(ReportedState::waitingForUser);
constexpr HookAction I = HookAction::set(ReportedState::idle);
constexpr HookAction E = HookAction::end();
constexpr HookAction X = HookAction::ignore();

TEST(HookEvents, SixAgentsHaveRulesAndNothingElse) {
    // The set shows only which agents exist; the order of the rules is checked further down.
    std::set<std::string> agents;
    for (const auto& [agent, rules] : HookEvents::rules())
        agents.insert(agent);
    EXPECT_EQ(agents, (std::set<std::string>{"claude", "codex", "droid", "opencode", "pi", "cursor"}));
    // "Stop" is a real event for other agents, so only the agent's name can make the lookup fail.
    // "Claude" shows that names are case-sensitive.
    for (const char* unknown : {"gemini", "", "Claude"}) {
        EXPECT_EQ(HookEvents::rule(unknown, "Stop"), std::nullopt) << unknown;
        EXPECT_FALSE(HookEvents::hasRules(unknown)) << unknown;
    }
    for (const auto& agent : agents)
        EXPECT_TRUE(HookEvents::hasRules(agent)) << agent;
}

TEST(HookEvents, EffectiveActions) {
    struct Case {
        const char* agent;
        const char* event;
        std::optional<std::string> notificationType;
        std::optional<HookAction> expected; // nothing: no rule
    };
    // For a Notification the type decides first, and the rule's own action is the fallback.
    // Claude's permission_prompt is in the map and gives A; auth_success is not, so the rule's X
    // applies, as it does when no type is given. Events are matched exactly: Cursor has "stop" but
    // not "Stop", and Claude has no PermissionRequest although Codex does.
    const Case cases[] = {
        {"claude", "UserPromptSubmit", std::nullopt, W},
        {"claude", "Stop", std::nullopt, I},
        {"claude", "stop", std::nullopt, std::nullopt}, // Cursor's spelling
        {"claude", "SessionEnd", std::nullopt, E},
        {"claude", "Notification", "permission_prompt", A},
        {"claude", "Notification", "elicitation_url_dialog", A},
        {"claude", "Notification", "idle_prompt", I},
        {"claude", "Notification", "auth_success", X},
        {"claude", "Notification", std::nullopt, X},
        {"droid", "Notification", "elicitation_dialog", A},
        {"droid", "Notification", "other", X},
        {"claude", "PermissionRequest", std::nullopt, std::nullopt},
        {"codex", "PermissionRequest", std::nullopt, A},
        {"codex", "Interrupt", std::nullopt, I},
        {"codex", "Stop", "permission_prompt", I}, // only "Notification" maps types
        {"opencode", "permission.replied", std::nullopt, W},
        {"opencode", "session.deleted", std::nullopt, E},
        {"pi", "session_start", std::nullopt, I},
        {"pi", "ui_prompt_start", std::nullopt, A},
        {"pi", "ui_prompt_end", std::nullopt, W},
        {"pi", "session_shutdown", std::nullopt, E},
        {"cursor", "stop", std::nullopt, I},
        {"cursor", "Stop", std::nullopt, std::nullopt},
        {"cursor", "afterMCPExecution", std::nullopt, W},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.agent) + " " + c.event);
        const auto rule = HookEvents::rule(c.agent, c.event);
        // Stops before the expected action is read, so a row without one never gets dereferenced.
        ASSERT_EQ(rule.has_value(), c.expected.has_value());
        if (rule) {
            EXPECT_EQ(HookEvents::effectiveAction(*rule, c.notificationType), *c.expected);
        }
    }
}

// One agent's rules as "event action" words in list order: W, A, I for the three states,
// E for end, X for ignore.
std::string spelled(const std::vector<HookEvents::Rule>& rules) {
    std::string text;
    for (const auto& rule : rules) {
        // X is what remains after the other four, so any action not named above would also be
        // spelled X.
        const char* letter = rule.action == W   ? "W"
                             : rule.action == A ? "A"
                             : rule.action == I ? "I"
                             : rule.action == E ? "E"
                                                : "X";
        // The brackets are needed because + binds tighter than the conditional. The space goes in
        // front of every rule but the first, so the text has none at either end.
        text += (text.empty() ? "" : " ") + rule.event + " " + letter;
    }
    return text;
}

TEST(HookEvents, RuleListsAreInInstallOrderWithOneMatcher) {
    // The event names are what agents pass and what the installer writes: every spelling counts.
    const std::pair<const char*, const char*> tables[] = {
        {"claude", "UserPromptSubmit W PreToolUse W PostToolUse W Notification X Stop I SessionEnd E"},
        {"codex", "UserPromptSubmit W PreToolUse W PermissionRequest A PostToolUse W Stop I Interrupt I "
                  "SessionEnd E"},
        {"droid", "UserPromptSubmit W PreToolUse W PostToolUse W Notification X Stop I SessionEnd E"},
        {"opencode",
         "session.busy W permission.asked A permission.replied W session.idle I session.deleted E"},
        {"pi", "session_start I agent_start W turn_start W tool_execution_start W tool_execution_end W "
               "ui_prompt_start A ui_prompt_end W session_before_compact W session_compact I "
               "session_compact_failed I agent_settled I session_shutdown E"},
        {"cursor", "beforeSubmitPrompt W afterAgentThought W afterAgentResponse W postToolUse W "
                   "postToolUseFailure W afterShellExecution W afterFileEdit W afterMCPExecution W stop I "
                   "sessionEnd E"},
    };
    for (const auto& [agent, table] : tables) {
        SCOPED_TRACE(agent);
        ASSERT_TRUE(HookEvents::rules().contains(agent));
        // One string for each agent compares events, actions and order together, and a failure
        // prints both lists in full.
        EXPECT_EQ(spelled(HookEvents::rules().at(agent)), table);
    }

    // Counts over all agents, so a matcher added to any rule fails the check after the loop.
    int matchers = 0;
    for (const auto& [agent, rules] : HookEvents::rules()) {
        std::set<std::string> events;
        for (const auto& rule : rules) {
            // An event listed twice would leave a lookup by name with two possible answers.
            EXPECT_TRUE(events.insert(rule.event).second) << agent << " lists " << rule.event << " twice";
            EXPECT_EQ(HookEvents::rule(agent, rule.event), rule); // the lookup agrees with the table
            if (rule.matcher) ++matchers;
            // Only Claude's and Droid's "Notification" map notification types.
            EXPECT_EQ(rule.byNotificationType.empty(), rule.event != "Notification")
                << agent << " " << rule.event;
            if (agent == "cursor") {
                EXPECT_NE(rule.action, A) << rule.event; // Cursor never waits by hook
            }
        }
    }
    EXPECT_EQ(matchers, 1);
    const auto claudeMatcher = HookEvents::rule("claude", "Notification")->matcher;
    EXPECT_EQ(claudeMatcher, "permission_prompt|elicitation_dialog|elicitation_url_dialog|idle_prompt");
    // The four names have 17, 18, 22 and 11 characters, and three bars between them make 71. This
    // catches a stray space or a lost character that is hard to see in the string.
    EXPECT_EQ(claudeMatcher->size(), 71u);
    EXPECT_EQ(HookEvents::rule("droid", "Notification")->matcher, std::nullopt);
}

TEST(HookEvents, HookAgentOfDefinition) {
    // Several definitions can share one hook agent, as codex and codex-desktop do. The names need
    // not match: cursor-desktop belongs to the hook agent cursor, while plain "cursor" is no
    // definition of it. A "user:" prefix makes a different id, not an alias.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"claude", "claude"},         {"codex", "codex"},
        {"codex-desktop", "codex"},   {"droid", "droid"},
        {"opencode", "opencode"},     {"pi", "pi"},
        {"cursor-desktop", "cursor"}, {"cursor", std::nullopt},
        {"gemini", std::nullopt},     {"user:claude", std::nullopt},
    };
    for (const auto& [definition, agent] : cases)
        EXPECT_EQ(HookEvents::hookAgent(definition), agent) << definition;

    // Shared by all agents, so that an id listed under two of them is found. hookAgent can give
    // only one answer, so an id must have a single owner.
    std::set<std::string> seen;
    for (const auto& [agent, ids] : HookEvents::definitionIDs()) {
        for (const auto& id : ids) {
            EXPECT_TRUE(seen.insert(id).second) << id << " belongs to two hook agents";
            EXPECT_TRUE(HookEvents::belongsTo(id, agent)) << id;
            EXPECT_EQ(HookEvents::hookAgent(id), agent) << id;
        }
    }
    EXPECT_FALSE(HookEvents::belongsTo("codex", "claude"));
    EXPECT_FALSE(HookEvents::belongsTo("cursor", "cursor"));
    // These are the two agents whose hooks are plug-in files rather than entries in a JSON file.
    EXPECT_EQ(HookEvents::stampedAgents(), (std::set<std::string>{"opencode", "pi"}));
    for (const auto& [agent, rules] : HookEvents::rules())
        EXPECT_EQ(HookEvents::isStamped(agent), HookEvents::stampedAgents().contains(agent)) << agent;
}

TEST(HookEvents, ActionsCompareByValue) {
    // Builds the action anew, so equality can't come from comparing one object with itself. The
    // pairs after it differ in state, in two kinds that carry no state, and in a state against an
    // end.
    EXPECT_EQ(HookAction::set(ReportedState::idle), I);
    EXPECT_NE(W, I);
    EXPECT_NE(E, X);
    EXPECT_NE(I, E);
}

} // namespace
} // namespace velkaro
