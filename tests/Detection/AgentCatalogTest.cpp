/*
 * Pins the built-in agent table and the lookup tables beside it, so that adding, removing or
 * moving a row fails here until the counts and lists are changed too. The first two tests walk the
 * rows that standard() gives, checking their order, unique ids, levels and verified marks. The
 * others check the process names derived from the rows, the builder that makes a command-line row,
 * and the launcher, shell and extension tables.
 */
#include "Detection/AgentCatalog.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velkaro {
namespace {

TEST(AgentCatalog, HoldsDesktopRowsFirstThenCommandLineRows) {
    const auto& rows = AgentCatalog::standard().definitions;
    // An ASSERT, because the rows are indexed right below. Five desktop rows come first, which
    // leaves 46 command-line rows.
    ASSERT_EQ(rows.size(), 51u);
    std::vector<std::string> desktop;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i]->kind, AgentDefinition::Kind::desktop);
        desktop.push_back(rows[i]->id);
    }
    EXPECT_EQ(desktop, (std::vector<std::string>{"codex-desktop", "antigravity-desktop", "cursor-desktop",
                                                 "claude-desktop", "t3-code"}));
    for (std::size_t i = 5; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->kind, AgentDefinition::Kind::cli);
    EXPECT_EQ(rows[5]->id, "claude");
    EXPECT_EQ(rows[6]->id, "codex");
    EXPECT_EQ(rows.back()->id, "zencoder");

    std::set<std::string> ids;
    // insert().second is false for an id seen before, so a duplicate fails with its own name.
    for (const auto& row : rows)
        EXPECT_TRUE(ids.insert(row->id).second) << row->id;
    // Rows without matchers carry only identity.
    EXPECT_TRUE(AgentCatalog::standard().definition("claude-desktop")->matchers.empty());
    EXPECT_TRUE(AgentCatalog::standard().definition("t3-code")->matchers.empty());
    EXPECT_EQ(AgentCatalog::standard().definition("nope"), nullptr);
}

TEST(AgentCatalog, LevelsAndVerifiedRows) {
    const auto& catalog = AgentCatalog::standard();
    std::set<std::string> stateLevel;
    std::set<std::string> verified;
    for (const auto& row : catalog.definitions) {
        if (row->level == AgentDefinition::Level::state) stateLevel.insert(row->id);
        if (row->verified) verified.insert(row->id);
        EXPECT_NE(row->level, AgentDefinition::Level::generic) << row->id;
    }
    EXPECT_EQ(stateLevel, (std::set<std::string>{"codex-desktop", "cursor-desktop", "claude", "codex"}));
    EXPECT_EQ(verified, (std::set<std::string>{"codex-desktop", "antigravity-desktop", "cursor-desktop",
                                               "claude", "codex", "droid", "grok", "opencode"}));
    EXPECT_EQ(catalog.definition("gemini")->displayName, "Gemini CLI");
    EXPECT_EQ(catalog.definition("cn")->displayName, "Continue");
}

TEST(AgentCatalog, CommandLineNames) {
    const auto& names = AgentCatalog::cliNames();
    // The 46 command-line ids are distinct and all in this set, so 49 leaves three names that are
    // no such row's id.
    EXPECT_EQ(names.size(), 49u);
    EXPECT_TRUE(names.contains("gemini-cli"));
    EXPECT_TRUE(names.contains("qwen"));
    EXPECT_TRUE(names.contains("trae-cn"));
    EXPECT_FALSE(names.contains("codex-code-mode-host"));
    for (const auto& row : AgentCatalog::standard().definitions) {
        if (row->kind != AgentDefinition::Kind::cli) continue;
        EXPECT_TRUE(names.contains(row->id)) << row->id;
    }
    EXPECT_EQ(AgentCatalog::standard().definition("claude")->processNames(),
              std::vector<std::string>{"claude"});
    EXPECT_EQ(AgentCatalog::standard().definition("trae")->processNames(),
              (std::vector<std::string>{"trae", "trae-cn"}));
}

TEST(AgentCatalog, CliRowBuilder) {
    const auto plain = AgentCatalog::cli("x", "X");
    EXPECT_EQ(plain.processNames(), std::vector<std::string>{"x"});
    EXPECT_EQ(plain.level, AgentDefinition::Level::activity);
    EXPECT_FALSE(plain.verified);
    // Leaving the names out makes the id the one process name, while an explicitly empty list
    // gives a row without matchers.
    EXPECT_TRUE(AgentCatalog::cli("x", "X", std::vector<std::string>{}).matchers.empty());
    // Each name becomes a matcher of its own, in lower case ("A" is matched as "a"), and the veto
    // is carried to the second one as well.
    const auto vetoed = AgentCatalog::cli("x", "X", std::vector<std::string>{"A", "b"},
                                          {argument_pattern::Leading{{"up"}}}, /*verified=*/true);
    ASSERT_EQ(vetoed.matchers.size(), 2u);
    EXPECT_EQ(vetoed.processNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(vetoed.matchers[1].unless.size(), 1u);
    EXPECT_TRUE(vetoed.verified);
}

TEST(AgentCatalog, LookupTables) {
    EXPECT_EQ(AgentCatalog::textFileExtensions().size(), 29u);
    EXPECT_EQ(AgentCatalog::cursorShells().size(), 10u);
    EXPECT_EQ(AgentCatalog::launchers().size(), 11u);
    EXPECT_EQ(AgentCatalog::launcherValuedFlags().size(), 68u);
    // uv starts a tool in two ways, "uv tool run x" and "uv run x", so it has two word sequences.
    EXPECT_EQ(AgentCatalog::launchers().at("uv"),
              (std::vector<std::vector<std::string>>{{"tool", "run"}, {"run"}}));
    // For pnpm -w stands alone. Without this entry the word after it would be taken as its value,
    // as happens for yarn.
    EXPECT_EQ(AgentCatalog::launcherSwitches().at("pnpm"), std::set<std::string>{"-w"});
}

} // namespace
} // namespace velkaro
