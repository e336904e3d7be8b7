#include "Detection/Hooks/HookInstaller.hpp"

#include "GoldenFiles.hpp"
#include "TreeSnapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

// Golden before/after files of the JSON settings of Claude Code, Codex, Droid and Cursor,
// in Fixtures/Golden/<agent>/: "<case>.before.json" is the user's file (the case "missing"
// has none), "<case>.installed.json" the file after an install, and "<case>.removed.json",
// when present, the file after the following uninstall; without it the uninstall must give
// back the user's file byte for byte (or no file, for "missing").
namespace velkaro {
namespace {

namespace fs = std::filesystem;
using testing::expectGolden;
using testing::TempDir;

const fs::path installFolder = "/opt/agent-zumbrel";

struct GoldenCase {
    std::string agent;
    std::string name;
};

std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> cases;
    for (const std::string agent : {"claude", "codex", "droid", "cursor"}) {
        std::set<std::string> names{"missing"};
        std::error_code error;
        for (const auto& item : fs::directory_iterator(testing::hookFixtures() / "Golden" / agent, error)) {
            const std::string file = item.path().filename().string();
            if (file.ends_with(".before.json")) names.insert(file.substr(0, file.size() - std::string(".before.json").size()));
        }
        for (const auto& name : names) cases.push_back({agent, name});
    }
    return cases;
}

std::optional<std::string> readIfPresent(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return testing::readFile(path);
}

TEST(HookInstallerGolden, InstallUpdateAndRemoveKeepTheUsersBytes) {
    const auto cases = goldenCases();
    ASSERT_GE(cases.size(), 4u * 8u);
    for (const auto& [agent, name] : cases) {
        SCOPED_TRACE(agent + "/" + name);
        const fs::path folder = testing::hookFixtures() / "Golden" / agent;
        const auto before = readIfPresent(folder / (name + ".before.json"));

        TempDir home;
        HookInstaller installer{.home = home.path(), .supportFolder = home / "support", .installFolder = installFolder};
        const HookCatalogEntry& entry = *HookCatalog::entry(agent);
        const fs::path settings = installer.settingsPath(entry);
        fs::create_directories(installer.agentFolder(entry));
        if (before) home.write(entry.configPath, *before);

        ASSERT_TRUE(installer.install(entry));
        const std::string installed = testing::readFile(settings);
        expectGolden(folder / (name + ".installed.json"), installed);
        EXPECT_EQ(installer.currentStatus(entry), HookStatus::installed(1));

        // Idempotence: a second install writes nothing at all.
        const auto snapshot = testing::TreeSnapshot::of(home.path());
        ASSERT_TRUE(installer.install(entry));
        EXPECT_EQ(testing::TreeSnapshot::of(home.path()), snapshot);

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
            const auto left = testing::TreeSnapshot::of(settings.parent_path()).paths();
            EXPECT_TRUE(std::ranges::none_of(left, [](const std::string& path) {
                return path.find(HookInstaller::backupInfix) != std::string::npos;
            }));
        }
    }
}

} // namespace
} // namespace velkaro
