/*
 * Checks the login item, a desktop file in the autostart folder, on real files below a temporary
 * folder. Registering writes the file, unregistering removes it, and the status is worked out from
 * what the file says and whether its executable exists. Install gives a test its own executable,
 * and its writeItem places hand-written contents where the item looks for them.
 */
#include "App/LoginItem.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velkaro {
namespace {

using testing::TempDir;

constexpr uid_t nobody = 65534;

// An install folder with a blank in its name and its executable.
struct Install {
    // The order of these members matters: the paths are built from dir, and the item from both
    // paths.
    TempDir dir;
    std::filesystem::path folder = dir / "agent zumbrel";
    std::filesystem::path config = dir / "config";
    SystemLoginItem item{config, folder};

    Install() {
        const auto executable = dir.write("agent zumbrel/bin/Velkaro", "#!/bin/sh\n");
        std::filesystem::permissions(executable, std::filesystem::perms(0755));
    }
    void writeItem(std::string_view contents) const {
        std::filesystem::create_directories(item.file().parent_path());
        // The temporary folder's write takes a path relative to itself, so the item's absolute
        // path is converted first.
        dir.write(std::filesystem::relative(item.file(), dir.path()).string(), contents);
    }
};

TEST(SystemLoginItem, RegisterWritesTheGoldenFile) {
    TempDir dir;
    SystemLoginItem item(dir / "config", "/opt/agent zumbrel");
    ASSERT_TRUE(item.registerItem().has_value());
    EXPECT_EQ(item.file(), dir / "config/autostart/com.velkaro.app.desktop");
    EXPECT_EQ(testing::readFile(item.file()), testing::readFile(VELKARO_FIXTURES "/login-item.desktop"));
    struct stat info {};
    ASSERT_EQ(::stat(item.file().c_str(), &info), 0);
    // The mask cuts off the bits for the kind of file and leaves the permissions: the owner may
    // write, everyone may read.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(item.status(), LoginItemStatus::notFound); // no executable in /opt here

    ASSERT_TRUE(item.unregisterItem().has_value());
    EXPECT_FALSE(std::filesystem::exists(item.file()));
    // Removing an item that is not there counts as success, so the call may be repeated.
    EXPECT_TRUE(item.unregisterItem().has_value()); // already gone
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST(SystemLoginItem, Status) {
    struct Case {
        const char* name;
        std::optional<std::string> contents; // none: no file
        LoginItemStatus status;
    };
    const std::string head = "[Desktop Entry]\nType=Application\nName=agent zumbrel\n";
    // The "@" stands for the quoted path of the case's own executable. An entry for another
    // program counts as not registered, one whose executable or Exec line is missing as not found.
    // Hidden matters just in the main group.
    const std::vector<Case> cases{
        {"no file", std::nullopt, LoginItemStatus::notRegistered},
        {"hidden", head + "Exec=@\nHidden=true\n", LoginItemStatus::notRegistered},
        {"switched off in GNOME", head + "Exec=@\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::notRegistered},
        {"Hidden in another group", head + "Exec=@ %U\n[Desktop Action x]\nHidden=true\n",
         LoginItemStatus::enabled},
        {"a missing executable", head + "Exec=\"/opt/gone/bin/Velkaro\"\n", LoginItemStatus::notFound},
        {"no Exec", head, LoginItemStatus::notFound},
        {"an open quote", head + "Exec=\"@\n", LoginItemStatus::notFound},
        {"another program", head + "Exec=/bin/sh -c true\n", LoginItemStatus::notRegistered},
        {"a program by name", head + "Exec=Velkaro\n", LoginItemStatus::notRegistered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        if (c.contents) {
            std::string text = *c.contents;
            // The detour through ".." names the same file in other words, so the status cannot
            // rest on comparing the text of the paths. The quotes are needed for the blank in the
            // folder's name.
            const std::string exec = "\"" + (install.folder / "bin/../bin/Velkaro").string() + "\"";
            // In the open quote case the text's own quote and the two added here make three, so
            // one stays unclosed.
            if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, exec);
            install.writeItem(text);
        }
        EXPECT_EQ(install.item.status(), c.status);
    }

    // What registerItem writes must itself be read back as enabled, blank in the path included.
    Install install;
    ASSERT_TRUE(install.item.registerItem().has_value());
    EXPECT_EQ(install.item.status(), LoginItemStatus::enabled);
}

TEST(SystemLoginItem, AReadOnlyFolderFailsWithItsErrorAndLeavesNoFile) {
    Install install;
    const auto autostart = install.item.file().parent_path();
    std::filesystem::create_directories(autostart);
    // Reading and entering stay allowed, so creating the file is the step that fails.
    std::filesystem::permissions(autostart, std::filesystem::perms(0555));

    std::expected<void, std::error_code> result;
    if (::geteuid() == 0) {
        // Root writes anywhere: register as another user, on a thread of its own.
        for (const auto& path : {install.dir.path(), install.config, autostart})
            ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        // On Linux setfsuid changes the calling thread alone. The test's own thread stays root and
        // can still clean up, and the join makes the result ready to read.
        std::thread([&] {
            ::setfsuid(nobody);
            result = install.item.registerItem();
        }).join();
    } else {
        result = install.item.registerItem();
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Permission denied");
    // A failed attempt must not leave a partly written or temporary file in the folder either.
    EXPECT_TRUE(std::filesystem::is_empty(autostart));
}

} // namespace
} // namespace velkaro
