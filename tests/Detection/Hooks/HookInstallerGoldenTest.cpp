#include "Detection/Hooks/HookInstaller.hpp"
#include "GoldenFiles.hpp"
#include "TreeSnapshot.hpp"

#include <gtest/gtest.h>

#include <set>

// Golden before/after files of the six agents' settings, in Fixtures/Golden/<agent>/:
// "<case>.before.<ext>" is the user's file (the case "missing" has none) and
// "<case>.installed.<ext>" the file after an install. For the JSON settings of Claude Code,
// Codex, Droid and Cursor, "<case>.removed.json", when present, is the file after the
// following uninstall; without it the uninstall must give back the user's file byte for
// byte (or no file, for "missing"). The plug-in files of opencode and Pi are removed whole.
namespace velkaro {
namespace {

namespace fs = std::filesystem;
using testing::expectGolden;
using testing::TempDir;

const fs::path installFolder = "/opt/agent-zumbrel";

struct GoldenCase {
    std::string agent;
    std::string name;
    std::string extension; // ".json" or ".js"
};

// The cases every agent must have, besides any further ones found in its folder.
const std::set<std::string> jsonCases{"missing", "empty-object", "user-hooks", "tabs",
                                      "crlf",    "bom",          "key-order",  "outdated"};
const std::set<std::string> pluginCases{"missing", "v1", "edited"};

std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> cases;
    for (const auto& entry : HookCatalog::entries()) {
        const std::string extension = entry.format.isJSON() ? ".json" : ".js";
        const std::string suffix = ".before" + extension;
        std::set<std::string> names = entry.format.isJSON() ? jsonCases : pluginCases;
        std::error_code error;
        for (const auto& item :
             fs::directory_iterator(testing::hookFixtures() / "Golden" / entry.id, error)) {
            const std::string file = item.path().filename().string();
            if (file.ends_with(suffix)) names.insert(file.substr(0, file.size() - suffix.size()));
        }
        for (const auto& name : names)
            cases.push_back({entry.id, name, extension});
    }
    return cases;
}

std::optional<std::string> readIfPresent(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return testing::readFile(path);
}

std::vector<std::string> backupsNextTo(const fs::path& file) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(file.parent_path(), error)) {
        const std::string name = item.path().filename().string();
        if (name.find(HookInstaller::backupInfix) != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(HookInstallerGolden, InstallUpdateAndRemoveKeepTheUsersBytes) {
    for (const auto& [agent, name, extension] : goldenCases()) {
        SCOPED_TRACE(agent + "/" + name);
        const fs::path folder = testing::hookFixtures() / "Golden" / agent;
        const auto before = readIfPresent(folder / (name + ".before" + extension));
        ASSERT_EQ(before.has_value(), name != "missing") << "no user's file for this case";

        TempDir home;
        HookInstaller installer{
            .home = home.path(), .supportFolder = home / "support", .installFolder = installFolder};
        const HookCatalogEntry& entry = *HookCatalog::entry(agent);
        const fs::path settings = installer.settingsPath(entry);
        fs::create_directories(installer.agentFolder(entry));
        if (before) home.write(entry.configPath, *before);

        ASSERT_TRUE(installer.install(entry));
        const std::string installed = testing::readFile(settings);
        expectGolden(folder / (name + ".installed" + extension), installed);
        EXPECT_EQ(installer.currentStatus(entry).kind, HookStatus::Kind::installed);

        // Idempotence: a second install writes nothing at all.
        const auto snapshot = testing::TreeSnapshot::of(home.path());
        ASSERT_TRUE(installer.install(entry));
        EXPECT_EQ(testing::TreeSnapshot::of(home.path()), snapshot);

        if (!entry.format.isJSON()) {
            // Only a file the user edited is worth a backup.
            const auto version = before ? HookPluginHistory::version(*before) : std::nullopt;
            const bool edited =
                before && !before->empty() &&
                (!version || HookPluginHistory::source(entry, *version, installFolder) != *before);
            const auto backups = backupsNextTo(settings);
            ASSERT_EQ(backups.size(), edited ? 1u : 0u);
            if (edited) {
                EXPECT_EQ(testing::readFile(settings.parent_path() / backups[0]), *before);
            }
            ASSERT_TRUE(installer.uninstall(entry));
            EXPECT_FALSE(fs::exists(settings));
            EXPECT_EQ(installer.currentStatus(entry), HookStatus::notInstalled());
            continue;
        }

        ASSERT_TRUE(installer.uninstall(entry));
        const fs::path removedGolden = folder / (name + ".removed.json");
        if (!before) {
            EXPECT_FALSE(fs::exists(settings));
        } else if (fs::exists(removedGolden) || std::getenv("VELKARO_UPDATE_GOLDENS")) {
            const std::string removed = testing::readFile(settings);
            if (fs::exists(removedGolden) || removed != *before) expectGolden(removedGolden, removed);
        } else {
            EXPECT_EQ(testing::readFile(settings), *before);
        }
        EXPECT_EQ(installer.currentStatus(entry), HookStatus::notInstalled());
        EXPECT_FALSE(installer.record(entry));
        // An uninstall that gave the user's file back also took the install's backups away.
        if (!fs::exists(removedGolden)) {
            EXPECT_TRUE(backupsNextTo(settings).empty());
        }
    }
}

} // namespace
} // namespace velkaro
