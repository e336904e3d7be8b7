/*
 * Checks what a hook row shows and whether the hook tool can be used. The row rules take a catalog
 * entry and its status, and give the switch state, the note and the text about file changes.
 * Whether the switch is enabled also depends on the tool being available. The last test examines
 * that check on its own, with real files in a temporary folder.
 */
#include "UI/Model/HookRowModel.hpp"

#include "Platform/Places.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace velkaro {
namespace {

const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

TEST(HookRowRules, SwitchAndNoteFollowTheStatusAndTheHookTool) {
    using Note = HookRowNote::Kind;
    struct Case {
        const char* what;
        const char* id;
        HookStatus status;
        bool available;
        bool on;
        bool enabled;
        Note note;
    };
    // Whether the switch is on follows from the status alone: installed and outdated are on. An on
    // switch stays enabled without the tool, so hooks can still be turned off. An off switch needs
    // the tool, and an unreadable config disables it in either case. The note depends on the agent
    // too: the same installed status gives codex a further step and claude none.
    const Case cases[] = {
        {"installed, with a step left", "codex", HookStatus::installed(1), true, true, true, Note::afterInstall},
        {"installed, any version, nothing left", "claude", HookStatus::installed(7), true, true, true, Note::none},
        {"installed without the tool can be turned off", "claude", HookStatus::installed(1), false, true, true, Note::none},
        {"outdated without the tool can be turned off", "droid", HookStatus::outdated(), false, true, true, Note::outdated},
        {"not installed", "claude", HookStatus::notInstalled(), true, false, true, Note::none},
        {"not installed without the tool", "claude", HookStatus::notInstalled(), false, false, false, Note::none},
        {"installing creates the file", "cursor", HookStatus::configMissing(), true, false, true, Note::none},
        {"config missing without the tool", "cursor", HookStatus::configMissing(), false, false, false, Note::none},
        {"unreadable, even with the tool", "claude", HookStatus::unreadable(), true, false, false, Note::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HookRowModel row{entry(c.id), c.status, std::nullopt};
        EXPECT_EQ(HookRowRules::isOn(c.status), c.on);
        EXPECT_EQ(HookRowRules::switchEnabled(c.status, c.available), c.enabled);
        EXPECT_EQ(HookRowRules::note(row).kind, c.note);
    }
}

TEST(HookRowRules, NotesNameTheStepAndTheFileAsTheUserSeesIt) {
    EXPECT_EQ(HookRowRules::note({entry("codex"), HookStatus::installed(1)}).text,
              "One more step for Codex: type /hooks in Codex and approve agent zumbrel.");
    EXPECT_EQ(HookRowRules::note({entry("claude"), HookStatus::unreadable()}).text,
              "agent zumbrel could not read ~/.claude/settings.json, so it did not change it. "
              "Check that the file is valid JSON.");
    // The config here is a JavaScript file, so the note must end after saying it was not changed,
    // without the advice about valid JSON that the claude note carries. Only the ending is
    // compared.
    const std::string plugin = HookRowRules::note({entry("opencode"), HookStatus::unreadable()}).text;
    EXPECT_TRUE(plugin.ends_with(", so it did not change it.")) << "a JavaScript plug-in is no JSON: " << plugin;
    EXPECT_EQ(HookRowRules::note({entry("droid"), HookStatus::outdated()}).text,
              "These lines are from another version of agent zumbrel.");
}

// A plug-in file belongs wholly to the app, so turning hooks off deletes it. A JSON file may hold
// the user's own lines, so the text promises a copy beforehand and the removal of the added lines
// only.
TEST(HookRowRules, ChangeSummarySpeaksOfTheFileForPluginsAndOfLinesAndBackupForJSON) {
    EXPECT_EQ(HookRowRules::changeSummary(entry("opencode")),
              "agent zumbrel writes this file: ~/.config/opencode/plugins/agent-zumbrel.js. "
              "Turning this off removes the file.");
    EXPECT_EQ(HookRowRules::changeSummary(entry("cursor")),
              "agent zumbrel adds these lines to ~/.cursor/hooks.json and saves a copy of the file next to it "
              "first. Turning this off removes the lines and nothing else. If agent zumbrel created the file and "
              "nothing else is in it, the file is removed too.");
}

TEST(HookToolAvailable, OnlyAnExecutableFileCounts) {
    using std::filesystem::perms;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& tool)> make;
        bool available;
    };
    // Each `make` gets the path where the tool is looked for, with nothing created there yet, so
    // it makes the parent folders itself. The folder case matters because directories usually
    // carry execute bits as well, so a look at the permissions alone would accept one.
    const Case cases[] = {
        {"missing", [](const auto&) {}, false},
        {"a folder", [](const auto& tool) { std::filesystem::create_directories(tool); }, false},
        {"not executable",
         [](const auto& tool) {
             std::filesystem::create_directories(tool.parent_path());
             // The temporary stream closes at the end of this statement, so the file exists with
             // its content before the permissions are set.
             std::ofstream(tool) << "#!/bin/sh\n";
             std::filesystem::permissions(tool, perms::owner_read | perms::owner_write);
         },
         false},
        {"executable",
         [](const auto& tool) {
             std::filesystem::create_directories(tool.parent_path());
             std::ofstream(tool) << "#!/bin/sh\n";
             std::filesystem::permissions(tool, perms::owner_all);
         },
         true},
        {"a link to an executable",
         [](const auto& tool) {
             std::filesystem::create_directories(tool.parent_path());
             std::ofstream(tool.parent_path() / "real") << "#!/bin/sh\n";
             std::filesystem::permissions(tool.parent_path() / "real", perms::owner_all);
             // The link target is relative and resolves against the link's own folder, where
             // "real" was just written. The check has to follow the link and judge the file behind
             // it.
             std::filesystem::create_symlink("real", tool);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps a tool made by one from being found by the next.
        const testing::TempDir folder;
        // The tool's place is derived from the same folder that is then passed to
        // `hookToolAvailable`, so the test does not spell out the layout below it.
        c.make(hookCommandPath(folder.path()));
        EXPECT_EQ(hookToolAvailable(folder.path()), c.available);
    }
}

} // namespace
} // namespace velkaro
