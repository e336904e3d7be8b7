/*
 * Runs the hook installer on real files in temporary home folders and compares the resulting
 * bytes, modes, backup names and install records with what is expected. A Sandbox points an
 * installer at such a home and fixes its clock. A test then creates the agent's folder, without
 * which an install is refused, writes the user's file if there is one, and installs, updates or
 * uninstalls. Tree snapshots taken before and after a call show that a refused or failed call
 * changed nothing. The last two tests need no installer object: they check the record's coding and
 * the pruning of backups directly.
 */
#include "Detection/Hooks/HookInstaller.hpp"

#include "Platform/Log.hpp"
#include "TreeSnapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::TreeSnapshot;

// No test creates this folder. Its path serves as text for the installed handlers and plug-in
// sources, so another path gives other bytes and makes an update necessary.
const fs::path installFolder = "/opt/agent-zumbrel";
// 2025-06-01 12:00:00 UTC; backup names use the local time of the date.
constexpr Date fixedNow = 1'748'779'200.0;

// The result of the lookup is dereferenced unchecked, so the id must be one the catalog has.
const HookCatalogEntry& entry(std::string_view id) {
    return *HookCatalog::entry(id);
}

// Builds the time part of a backup's name in the machine's own time zone, so that the expected
// names match wherever the tests run. With the zone set to UTC, fixedNow gives "20250601-120000".
std::string stampOf(Date date) {
    const auto seconds = static_cast<std::time_t>(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Follows symbolic links, as stat does. When stat fails, the zeroed struct gives mode 0, which
// matches none of the modes the tests expect.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type: a regular file with st_mode 0100640 gives 0640.
    return info.st_mode & 07777;
}

// Gives paths relative to the folder, sorted as text. Expected lists must therefore be in text
// order too, where "-10" would come before "-2".
std::vector<std::string> backupsIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& path : TreeSnapshot::of(folder).paths())
        if (path.find(HookInstaller::backupInfix) != std::string::npos) names.push_back(path);
    std::ranges::sort(names);
    return names;
}

// While it lives, no file this process writes can grow past `bytes`: a write past it fails
// (EFBIG) rather than raising SIGXFSZ. So a small backup is written and a larger file not.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit is lowered, because the default action of SIGXFSZ
    // ends the process. The limit holds for the whole process, so the object should live just
    // around the call under test.
    explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Starting from the saved limits leaves the hard limit as it was. An unprivileged process
        // may raise its soft limit again up to the hard one, but could not get a lowered hard
        // limit back.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor's steps in reverse: the old limit is back before the signal can have
    // its old effect again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    // A copy would restore the process-wide limit and handler when it is destroyed, while the
    // first object still counts on them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*handler_)(int);
};

// A home folder of its own with an installer working in it.
struct Sandbox {
    Sandbox() {
        installer.home = home.path();
        installer.supportFolder = home / "support";
        installer.installFolder = installFolder;
        // A clock that stands still gives all backups of a test the same stamp, so that their
        // names differ just by the suffixes "-2", "-3" and so on. A test that needs a later stamp
        // replaces this function.
        installer.now = [] { return fixedNow; };
    }

    // Creates the agent's folder, so that the agent counts as set up.
    void setUp(std::string_view id) { fs::create_directories(installer.agentFolder(entry(id))); }
    fs::path settings(std::string_view id) const { return installer.settingsPath(entry(id)); }

    TempDir home;
    HookInstaller installer;
};

// GoogleTest makes a new fixture object for each test, and with it a new home. The inherited setUp
// takes an agent's id and is not GoogleTest's SetUp hook: a test has to call it itself.
class HookInstallerTest : public ::testing::Test, protected Sandbox {};

// The agent's folder need not be the parent of its settings file. Pi's file lies in
// ".pi/agent/extensions" but its folder is ".pi", while below ".config" the next part counts as
// well, as in ".config/opencode".
TEST_F(HookInstallerTest, AgentFoldersComeFromTheConfigPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"claude", ".claude"}, {"codex", ".codex"},   {"droid", ".factory"}, {"opencode", ".config/opencode"},
        {"pi", ".pi"},         {"cursor", ".cursor"},
    };
    for (const auto& [id, folder] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(installer.agentFolder(entry(id)), home.path() / folder);
    }
    EXPECT_EQ(installer.recordPath(entry("codex")), home / "support" / "hook-installs" / "codex.json");
}

TEST_F(HookInstallerTest, InstallIntoAMissingFileCreatesItWithoutBackup) {
    // Without the agent's folder the install must stop before it creates anything, the support
    // folder included, as the check for an empty home shows.
    const auto missing = installer.install(entry("codex"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), HookInstallError::configMissing);
    EXPECT_TRUE(fs::is_empty(home.path()));
    EXPECT_EQ(installer.currentStatus(entry("codex")), HookStatus::configMissing());

    // The bare folder is enough to turn the status from configMissing into notInstalled; the
    // settings file itself may still be absent.
    setUp("codex");
    EXPECT_EQ(installer.currentStatus(entry("codex")), HookStatus::notInstalled());
    ASSERT_TRUE(installer.install(entry("codex")));
    EXPECT_EQ(installer.currentStatus(entry("codex")), HookStatus::installed(1));
    EXPECT_TRUE(backupsIn(home / ".codex").empty());
    const auto record = installer.record(entry("codex"));
    ASSERT_TRUE(record);
    // This flag is what lets the uninstall below delete the file. For a file that was there before
    // the install, the uninstall restores the contents instead.
    EXPECT_TRUE(record->createdFile);
    EXPECT_FALSE(record->addedVersion);
    EXPECT_TRUE(record->backups.empty());
    EXPECT_EQ(modeOf(home / "support" / "hook-installs"), 0700u);
    EXPECT_EQ(modeOf(home / "support"), 0700u); // made for the records, so private too

    ASSERT_TRUE(installer.uninstall(entry("codex")));
    EXPECT_FALSE(fs::exists(settings("codex")));
    EXPECT_FALSE(installer.record(entry("codex")));
}

// Four installs in the same second want four backups: the plain stamp, "-2", "-3" and "-4". Each
// backup holds the file as it was before its install, so the plain stamp has the user's file and
// "-2" the text written for "/opt/a". Pruning to three removes the plain one.
TEST_F(HookInstallerTest, BackupsKeepTheFilesModeAndTheThreeNewestSurvive) {
    setUp("claude");
    const std::string before = "{\n  \"model\": \"opus\"\n}\n";
    home.write(".claude/settings.json", before);
    fs::permissions(settings("claude"), fs::perms(0640));

    // Each install from another install folder rewrites the handlers.
    for (const std::string folder : {"/opt/a", "/opt/b", "/opt/c", "/opt/d"}) {
        installer.installFolder = folder;
        ASSERT_TRUE(installer.install(entry("claude")));
    }
    const std::string stamp = "settings.json.agent-zumbrel-backup-" + stampOf(fixedNow);
    EXPECT_EQ(backupsIn(home / ".claude"),
              (std::vector<std::string>{stamp + "-2", stamp + "-3", stamp + "-4"}));
    EXPECT_EQ(modeOf(settings("claude")), 0640u);
    EXPECT_EQ(modeOf(home / ".claude" / (stamp + "-2")), 0640u);
    // Proves that "-2" holds the result of the first install, by asking for its status with that
    // install's folder.
    EXPECT_EQ(
        HookConfigEditor::status(readFile(home / ".claude" / (stamp + "-2")), entry("claude"), "/opt/a"),
        HookStatus::installed(1));
    const auto record = installer.record(entry("claude"));
    ASSERT_TRUE(record);
    // The record lists names from oldest to newest and keeps that of a pruned backup. Its first
    // name thus still stands for the user's file, even when that backup is gone from the disk.
    EXPECT_EQ(record->backups, (std::vector<std::string>{stamp, stamp + "-2", stamp + "-3", stamp + "-4"}));
    EXPECT_FALSE(record->createdFile);

    // A fifth install in the same second: the pruned first name stays the record's.
    installer.installFolder = "/opt/e";
    ASSERT_TRUE(installer.install(entry("claude")));
    // The plain stamp is free on disk by now, yet the new backup becomes "-5". Reusing the free
    // name would put a file with handlers under the name that the record holds for the user's
    // file.
    EXPECT_EQ(installer.record(entry("claude"))->backups,
              (std::vector<std::string>{stamp, stamp + "-2", stamp + "-3", stamp + "-4", stamp + "-5"}));
    EXPECT_EQ(backupsIn(home / ".claude"),
              (std::vector<std::string>{stamp + "-3", stamp + "-4", stamp + "-5"}));

    // The oldest recorded backup (the user's file) is gone, so the uninstall cannot simply
    // put it back: it writes the restored file with a new backup and keeps the others.
    ASSERT_TRUE(installer.uninstall(entry("claude")));
    EXPECT_EQ(readFile(settings("claude")), before);
    // Three backups were there and the uninstall wrote one more, so a count of three means that
    // pruning ran here as well.
    EXPECT_EQ(backupsIn(home / ".claude").size(), 3u);
}

TEST_F(HookInstallerTest, UninstallThatRestoresTheOldestBackupRemovesTheBackups) {
    setUp("droid");
    // The missing newline at the end matters: the uninstall must give back these exact bytes, not
    // a reformatted text.
    const std::string before = "{\"model\": \"gpt\"}";
    home.write(".factory/settings.json", before);
    ASSERT_TRUE(installer.install(entry("droid")));
    ASSERT_EQ(backupsIn(home / ".factory").size(), 1u);
    ASSERT_TRUE(installer.uninstall(entry("droid")));
    EXPECT_EQ(readFile(settings("droid")), before);
    EXPECT_TRUE(backupsIn(home / ".factory").empty());

    // After an edit of the user's own the restored file differs from the backup: it is
    // written with a new backup, and the install's backup stays.
    ASSERT_TRUE(installer.install(entry("droid")));
    std::string edited = readFile(settings("droid"));
    // Position 1 is just behind the opening brace, so the new member comes first and the text
    // stays valid JSON.
    edited.insert(1, "\"theme\": \"dark\", ");
    home.write(".factory/settings.json", edited);
    // Moves the clock by a minute, so the uninstall's backup gets a stamp of its own instead of a
    // suffix.
    installer.now = [] { return fixedNow + 60; };
    ASSERT_TRUE(installer.uninstall(entry("droid")));
    EXPECT_EQ(readFile(settings("droid")), "{\"theme\": \"dark\", \"model\": \"gpt\"}");
    // One backup is from the second install, the other from the uninstall.
    EXPECT_EQ(backupsIn(home / ".factory").size(), 2u);
}

TEST_F(HookInstallerTest, SymbolicLinksAreWrittenThroughAndKept) {
    setUp("claude");
    home.write("dotfiles/claude.json", "{}\n");
    fs::create_symlink("../dotfiles/claude.json", settings("claude"));
    ASSERT_TRUE(installer.install(entry("claude")));
    EXPECT_TRUE(fs::is_symlink(settings("claude")));
    EXPECT_EQ(installer.currentStatus(entry("claude")), HookStatus::installed(1));
    // Backups go next to the link's target, where the bytes are written, and not next to the link.
    EXPECT_EQ(backupsIn(home / "dotfiles").size(), 1u);
    EXPECT_TRUE(backupsIn(home / ".claude").empty());
    ASSERT_TRUE(installer.uninstall(entry("claude")));
    EXPECT_TRUE(fs::is_symlink(settings("claude")));
    EXPECT_EQ(home.read("dotfiles/claude.json"), "{}\n");

    // A file the install created and that the user then moved behind a link: the link and
    // its target stay, the target an empty object.
    fs::remove(settings("claude"));
    // Removing the link left its target alone, so the settings path is empty again and this
    // install creates a plain file there. That makes the later uninstall one of a created file.
    ASSERT_TRUE(installer.install(entry("claude")));
    fs::rename(settings("claude"), home / "dotfiles" / "moved.json");
    // A relative target is resolved from the folder that holds the link, hence the "..". The
    // folder link further down lies in the home itself and needs none.
    fs::create_symlink("../dotfiles/moved.json", settings("claude"));
    ASSERT_TRUE(installer.uninstall(entry("claude")));
    EXPECT_TRUE(fs::is_symlink(settings("claude")));
    EXPECT_EQ(home.read("dotfiles/moved.json"), "{}\n");

    // The agent's whole folder is a link into the dotfiles: a file the install created
    // there is the dotfiles' copy, kept as an empty object with a backup.
    setUp("codex");
    fs::rename(home / ".codex", home / "dotfiles" / "codex");
    fs::create_directory_symlink("dotfiles/codex", home / ".codex");
    ASSERT_TRUE(installer.install(entry("codex")));
    ASSERT_TRUE(installer.record(entry("codex"))->createdFile);
    ASSERT_TRUE(installer.uninstall(entry("codex")));
    EXPECT_EQ(home.read("dotfiles/codex/hooks.json"), "{}\n");
    // The install found no file and so made no backup; this one comes from the uninstall, which
    // replaced the handlers by an empty object.
    EXPECT_EQ(backupsIn(home / "dotfiles" / "codex").size(), 1u);
}

// The caller passes the bytes it read, or no value if it found no file, and the installer compares
// them with the disk before it changes anything. The three cases are a file with other contents, a
// file where none was expected, and no file where one was expected.
TEST_F(HookInstallerTest, WritesOnlyOverTheBytesThatWereRead) {
    setUp("cursor");
    home.write(".cursor/hooks.json", "{\"version\": 1}");
    const auto snapshot = TreeSnapshot::of(home.path());
    struct Case {
        std::string name;
        fs::path path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"changed", settings("cursor"), "{\"version\": 2}"},
        {"appeared", settings("cursor"), std::nullopt},
        {"vanished", home / ".cursor" / "gone.json", "{}"},
    };
    for (const auto& [name, path, expected] : cases) {
        SCOPED_TRACE(name);
        const auto result = installer.write("{\"version\": 3}", path, expected, /*backup=*/true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), HookInstallError::changedWhileEditing);
        // A removal has no way to say that no file was expected, so the "appeared" case passes an
        // empty text, which differs from the file's contents just the same.
        const auto removal = installer.remove(path, expected.value_or(""));
        ASSERT_FALSE(removal);
        EXPECT_EQ(removal.error(), HookInstallError::changedWhileEditing);
    }
    // The writes asked for a backup, so an equal tree also shows that a refused write leaves no
    // backup behind.
    EXPECT_EQ(TreeSnapshot::of(home.path()), snapshot);
}

TEST_F(HookInstallerTest, EveryErrorLeavesEveryFileUntouched) {
    struct Case {
        std::string name;
        std::string id;
        bool uninstall = false;
        // Runs after setUp and the state file are in place, so it can also undo the setup, as
        // "agent not set up" does by removing the still empty folder.
        std::function<void(Sandbox&)> prepare;
        HookInstallError error;
        rlim_t fileSizeLimit = RLIM_INFINITY; // while installing or uninstalling
    };
    // The inner function is called after this one has returned, so it has to capture the two
    // strings by copy; references would dangle.
    auto file = [](std::string relative, std::string bytes) {
        return [=](Sandbox& test) { test.home.write(relative, bytes); };
    };
    // Installs before it takes the write permission away, so that the uninstall finds handlers to
    // remove and fails on the permission, not for want of work.
    auto installedReadOnly = [](std::string id) {
        return [=](Sandbox& test) {
            ASSERT_TRUE(test.installer.install(entry(id)));
            fs::permissions(test.settings(id), fs::perms(0444));
        };
    };
    // The two cases with a limit of 512 bytes fail halfway: the backup of a few bytes fits, the
    // new file does not. As the tree must stay equal, the backup already written has to be removed
    // again.
    const Case cases[] = {
        {"agent not set up", "codex", false, [](Sandbox& test) { fs::remove(test.home / ".codex"); },
         HookInstallError::configMissing},
        {"folder in the way", "claude", false,
         [](Sandbox& test) { fs::create_directories(test.settings("claude")); },
         HookInstallError::unreadable},
        {"folder in the way, uninstall", "claude", true,
         [](Sandbox& test) { fs::create_directories(test.settings("claude")); },
         HookInstallError::unreadable},
        {"dangling link", "claude", false,
         [](Sandbox& test) { fs::create_symlink("nowhere.json", test.settings("claude")); },
         HookInstallError::unreadable},
        {"not JSON", "droid", false, file(".factory/settings.json", "{\"model\": gpt}"),
         HookInstallError::unreadable},
        {"not JSON, uninstall", "droid", true, file(".factory/settings.json", "{,}"),
         HookInstallError::unreadable},
        {"hooks is an array", "codex", false, file(".codex/hooks.json", "{\"hooks\": []}"),
         HookInstallError::unexpectedShape},
        {"foreign plug-in", "opencode", false,
         file(".config/opencode/plugins/agent-zumbrel.js", "export {};\n"), HookInstallError::notOurFile},
        {"foreign plug-in, uninstall", "pi", true,
         file(".pi/agent/extensions/agent-zumbrel.js", "export {};\n"), HookInstallError::notOurFile},
        {"read-only settings", "cursor", false,
         [](Sandbox& test) {
             test.home.write(".cursor/hooks.json", "{}");
             fs::permissions(test.settings("cursor"), fs::perms(0444));
         },
         HookInstallError::notWritable},
        {"read-only settings, uninstall", "claude", true, installedReadOnly("claude"),
         HookInstallError::notWritable},
        {"read-only plug-in, uninstall", "pi", true, installedReadOnly("pi"), HookInstallError::notWritable},
        {"read-only link target", "claude", false,
         [](Sandbox& test) {
             // The mode is set on the target, because that is the file a write through the link
             // would change.
             test.home.write("dotfiles/claude.json", "{}");
             fs::permissions(test.home / "dotfiles" / "claude.json", fs::perms(0444));
             fs::create_symlink("../dotfiles/claude.json", test.settings("claude"));
         },
         HookInstallError::notWritable},
        {"plug-in folder is a file", "opencode", false, file(".config/opencode/plugins", "x"),
         HookInstallError::writeFailed},
        {"extension folder cannot be made", "pi", false, file(".pi/agent", "x"),
         HookInstallError::writeFailed},
        {"settings write fails after the backup", "claude", false, file(".claude/settings.json", "{}\n"),
         HookInstallError::writeFailed, /*fileSizeLimit=*/512},
        {"plug-in write fails after the backup of the user's edit", "opencode", false,
         file(".config/opencode/plugins/agent-zumbrel.js", "// agent-zumbrel-hook v=3, edited\n"),
         HookInstallError::writeFailed, /*fileSizeLimit=*/512},
    };
    for (const auto& [name, id, uninstall, prepare, error, fileSizeLimit] : cases) {
        SCOPED_TRACE(name);
        Sandbox test;
        test.setUp(id);
        // A successful uninstall deletes such a state file of the agent, so it is here to show
        // that a failed one does not.
        test.home.write("support/hooks/" + id + "-4711.json", "{}");
        prepare(test);
        const auto snapshot = TreeSnapshot::of(test.home.path());
        // The inner function ends the limit's life before the result is checked, so neither the
        // snapshot nor the test's own output runs under it.
        const auto result = [&] {
            FileSizeLimit limit(fileSizeLimit);
            return uninstall ? test.installer.uninstall(entry(id)) : test.installer.install(entry(id));
        }();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
        EXPECT_EQ(TreeSnapshot::of(test.home.path()), snapshot);
    }
}

TEST_F(HookInstallerTest, PluginFiles) {
    setUp("opencode");
    const fs::path plugin = settings("opencode");
    // The source for a version depends on the install folder. It must be the installer's own
    // folder here, or the text would count as edited.
    const std::string v2 = HookPluginHistory::source(entry("opencode"), 2, installFolder).value();
    const std::string current = HookCatalog::pluginSource(installFolder);

    // An empty file is taken over; no record is kept for plug-ins.
    home.write(".config/opencode/plugins/agent-zumbrel.js", "");
    // An empty file has no marker of ours, yet it is not refused as notOurFile, since nothing of
    // the user's can be lost in it.
    ASSERT_TRUE(installer.install(entry("opencode")));
    EXPECT_EQ(readFile(plugin), current);
    EXPECT_FALSE(installer.record(entry("opencode")));

    // An unedited older text is replaced without a backup.
    home.write(".config/opencode/plugins/agent-zumbrel.js", v2);
    ASSERT_TRUE(installer.install(entry("opencode")));
    EXPECT_EQ(readFile(plugin), current);
    EXPECT_TRUE(backupsIn(plugin.parent_path()).empty());

    // A file the user edited is kept in a backup first.
    const std::string edited = current + "// my change\n";
    // The added line leaves the rest of the current text in place, so the file still counts as
    // ours, but it no longer equals the source of its version and so is backed up.
    home.write(".config/opencode/plugins/agent-zumbrel.js", edited);
    ASSERT_TRUE(installer.install(entry("opencode")));
    EXPECT_EQ(readFile(plugin), current);
    const auto backups = backupsIn(plugin.parent_path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(readFile(plugin.parent_path() / backups[0]), edited);
    EXPECT_FALSE(backups[0].ends_with(".js")); // opencode loads every .js file of the folder

    home.write("support/hooks/opencode-12.json", "{}");
    ASSERT_TRUE(installer.uninstall(entry("opencode")));
    EXPECT_FALSE(fs::exists(plugin));
    EXPECT_FALSE(fs::exists(home / "support" / "hooks" / "opencode-12.json"));
}

TEST_F(HookInstallerTest, UpdateOwnFilesReplacesOnlyUneditedOlderTexts) {
    setUp("opencode");
    setUp("pi");
    const std::string v2 = HookPluginHistory::source(entry("opencode"), 2, installFolder).value();
    std::string editedPi = HookPluginHistory::source(entry("pi"), 1, installFolder).value();
    // Overwrites one character near the end. The length and the beginning stay the same, so a
    // comparison of the whole text is needed to notice the edit.
    editedPi[editedPi.size() - 2] = ' ';
    home.write(".config/opencode/plugins/agent-zumbrel.js", v2);
    home.write(".pi/agent/extensions/agent-zumbrel.js", editedPi);

    // Has to exist before the update, as the messages are read from it afterwards.
    ScopedLogCapture capture;
    const auto updated = installer.updateOwnFiles();
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].id, "opencode");
    EXPECT_EQ(readFile(settings("opencode")), HookCatalog::pluginSource(installFolder));
    EXPECT_EQ(readFile(settings("pi")), editedPi);
    EXPECT_EQ(capture.sink().messages("Hooks"),
              std::vector<std::string>{"updated agent-zumbrel.js of opencode from v=2 to v=3"});
    // The first call brought opencode up to date and pi's file is still an edited one, so nothing
    // is left to do.
    EXPECT_TRUE(installer.updateOwnFiles().empty());
}

// A state file belongs to the agent if its name is the id, a hyphen, digits and ".json". So
// "pi-4711.json" and "pi-12.json" go, while "pie-1.json" (another id), "pi-notes.json" (no digits)
// and "pi-4711.json.tmp" (another ending) stay.
TEST_F(HookInstallerTest, UninstallWithoutAFileOnlyForgetsTheAgentsStateFiles) {
    setUp("pi");
    for (const std::string name : {"pi-4711.json", "pi-12.json", "pie-1.json", "pi-4711.json.tmp", ".lock",
                                   "claude-4711.json", "pi-notes.json"})
        home.write("support/hooks/" + name, "{}");
    home.write("support/hook-installs/pi.json", "{\"emptyBefore\": [], \"createdFile\": true}");
    ASSERT_TRUE(installer.uninstall(entry("pi")));
    EXPECT_EQ(TreeSnapshot::of(home / "support" / "hooks").paths(),
              (std::vector<std::string>{".lock", "claude-4711.json", "pi-4711.json.tmp", "pi-notes.json",
                                        "pie-1.json"}));
    // With no plug-in file to remove, the uninstall succeeds but leaves the record folder alone.
    EXPECT_TRUE(fs::exists(home / "support" / "hook-installs" / "pi.json"));
}

TEST_F(HookInstallerTest, RecordKeepsTheFirstInstallsFacts) {
    setUp("cursor");
    // The single space inside the empty object is the point: once handlers have stood there it can
    // be restored just from the record.
    home.write(".cursor/hooks.json", "{\n  \"hooks\": { }\n}\n");
    ASSERT_TRUE(installer.install(entry("cursor")));
    auto first = installer.record(entry("cursor"));
    ASSERT_TRUE(first);
    // Lists the containers that were empty before the install, each as a path of keys; here the
    // one path has the single key "hooks".
    EXPECT_EQ(first->emptyBefore, (std::vector<std::vector<std::string>>{{"hooks"}}));
    EXPECT_TRUE(first->addedVersion);
    EXPECT_EQ(first->interiors, (std::vector<HookInstallRecord::Interior>{{{"hooks"}, " "}}));
    EXPECT_EQ(first->backups.size(), 1u);

    // An update while the handlers are there keeps the facts and adds its backup.
    installer.installFolder = "/opt/newer";
    ASSERT_TRUE(installer.install(entry("cursor")));
    // By the time of the second install "hooks" holds handlers and "version" is there. Facts taken
    // anew from that file would say that neither was ours, and the uninstall would leave both
    // behind.
    auto second = installer.record(entry("cursor"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->emptyBefore, first->emptyBefore);
    EXPECT_TRUE(second->addedVersion);
    EXPECT_EQ(second->interiors, first->interiors);
    EXPECT_EQ(second->backups.size(), 2u);

    ASSERT_TRUE(installer.uninstall(entry("cursor")));
    EXPECT_EQ(readFile(settings("cursor")), "{\n  \"hooks\": { }\n}\n");
}

TEST(HookInstallRecord, CodingRoundTripAndRequiredMembers) {
    HookInstallRecord record;
    // The second path names "Stop" inside "hooks", which checks that nested paths survive the
    // coding.
    record.emptyBefore = {{"hooks"}, {"hooks", "Stop"}};
    record.createdFile = true;
    record.addedVersion = true;
    record.blankBefore = "\n";
    // An empty path means the outermost object; the tab checks that such characters are escaped
    // and read back.
    record.interiors = {{{}, " \t"}};
    record.backups = {"settings.json.agent-zumbrel-backup-20250601-120000"};
    EXPECT_EQ(HookInstallRecord::decode(record.encode()), record);
    // Members that still have their default are left out, apart from the two required ones.
    EXPECT_EQ(HookInstallRecord{}.encode(), "{\"createdFile\":false,\"emptyBefore\":[]}");

    // Unknown members are ignored, so a record with further members can still be read.
    EXPECT_TRUE(HookInstallRecord::decode("{\"emptyBefore\": [], \"createdFile\": false, \"later\": 1}"));
    EXPECT_FALSE(HookInstallRecord::decode("{\"emptyBefore\": []}"));
    EXPECT_FALSE(HookInstallRecord::decode("{\"createdFile\": true}"));
    // A number does not pass for a boolean.
    EXPECT_FALSE(HookInstallRecord::decode("{\"emptyBefore\": [], \"createdFile\": 1}"));
    // This text is put back into the user's file, so a value that is not blank makes the whole
    // record invalid.
    EXPECT_FALSE(
        HookInstallRecord::decode("{\"emptyBefore\": [], \"createdFile\": true, \"blankBefore\": \"*\"}"));
    EXPECT_FALSE(HookInstallRecord::decode("[]"));
}

// Sorted by name, the three last would be "021500-2", "023000" and "024500", and pruning would
// delete two of the newest files. By modification time the three from the repeated hour stay,
// although 02:15 reads as earlier than 02:30.
TEST(HookInstallerBackups, PrunedByTheirTimeNotByTheirNames) {
    TempDir folder;
    const fs::path file = folder.write("settings.json", "{}");
    const std::string prefix = "settings.json.agent-zumbrel-backup-";
    struct Backup {
        std::string suffix;
        std::time_t modified;
        bool kept;
    };
    // The names of a repeated daylight-saving hour sort before older ones, and "-10" sorts
    // before "-2".
    const Backup backups[] = {
        {"20251026-023000", 1'761'438'600, false}, // first 02:30 (summer time)
        {"20251026-024500", 1'761'439'500, false},
        {"20251026-021500", 1'761'441'300, true}, // 02:15 once more, after the clocks went back
        {"20251026-021500-2", 1'761'441'301, true},
        {"20251026-021500-10", 1'761'441'302, true},
    };
    for (const auto& backup : backups) {
        const fs::path path = folder.write(prefix + backup.suffix, "{}");
        // The files are written within moments of each other, so their times are set by hand to
        // give a known order.
        testing::setModificationTime(path, static_cast<double>(backup.modified));
    }
    // Older than all the others by its name, but a backup of another file, so it must neither be
    // deleted nor count towards the three.
    folder.write("other.json.agent-zumbrel-backup-20200101-000000", "{}");
    HookInstaller::pruneBackups(file, 3);
    for (const auto& backup : backups) {
        SCOPED_TRACE(backup.suffix);
        EXPECT_EQ(fs::exists(folder / (prefix + backup.suffix)), backup.kept);
    }
    EXPECT_TRUE(fs::exists(folder / "other.json.agent-zumbrel-backup-20200101-000000"));
}

} // namespace
} // namespace velkaro
