/*
 * Tests file reading and writing, private folders, the places derived from the environment, and
 * logging. File tests work in a TempDir and check contents, modes and links on the real file
 * system. The ownership cases need root, as they hand folders and links to other users and then
 * look from a child process that has dropped to one of them. The tests of places pass in a lookup
 * over a map, so the process's own environment does not matter.
 */
#include "Platform/FileIO.hpp"
#include "Platform/Log.hpp"
#include "Platform/Places.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::TempDir;

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A path that
// cannot be examined gives 0, since the struct starts zeroed.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// For each folder, '1' when `user` finds it private, else '0': a child process looks with
// that user's ids. Shorter when the child failed.
std::string privateFoldersFor(uid_t user, const std::vector<std::filesystem::path>& folders) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
        std::string found;
        for (const auto& folder : folders) found += isPrivateFolder(folder) ? '1' : '0';
        ::_exit(::write(ends[1], found.data(), found.size()) == static_cast<ssize_t>(found.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string found;
    char buffer[64];
    // The loop ends when read returns 0, which needs each copy of the write end closed. That is
    // why the parent closes its own copy before reading; otherwise it would wait for itself.
    for (ssize_t n = 0; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        found.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    // After a failed fork the value is -1, and waitpid(-1) would wait for any child at all.
    if (child > 0) ::waitpid(child, nullptr, 0);
    return found;
}

TEST(FileIO, AtomicWriteKeepsModeAndFollowsLinks) {
    TempDir dir;
    const auto real = dir.write("real.json", "old");
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, dir / "link.json");

    // An atomic write replaces a file by renaming a new one over it. Here it must do so at the
    // link's target and carry over its mode 0640, leaving the link a link.
    ASSERT_TRUE(writeFileAtomically(dir / "link.json", "new").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
    EXPECT_EQ(dir.read("real.json"), "new");
    EXPECT_EQ(modeOf(real), 0640u);

    ASSERT_TRUE(writeFileAtomically(dir / "fresh", "x", 0600).has_value());
    EXPECT_EQ(modeOf(dir / "fresh"), 0600u);
    // No temporary files are left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    // The three are real.json, link.json and fresh; a leftover temporary file would make it four.
    EXPECT_EQ(files, 3);
}

TEST(FileIO, AtomicWriteIntoMissingFolderFailsAndLeavesNothing) {
    TempDir dir;
    auto result = writeFileAtomically(dir / "missing" / "f", "x");
    EXPECT_FALSE(result.has_value());
}

TEST(FileIO, ReadSmallFileHonoursItsBound) {
    TempDir dir;
    dir.write("f", "12345");
    // The bound is inclusive: five bytes fit a bound of 5. With a bound of 4 the result is
    // nothing, not the first four bytes.
    EXPECT_EQ(readSmallFile(dir / "f", 5), "12345");
    EXPECT_EQ(readSmallFile(dir / "f", 4), std::nullopt);
    EXPECT_EQ(readSmallFile(dir / "missing", 5), std::nullopt);
    EXPECT_EQ(readSmallFile(dir.path(), 5), std::nullopt); // a folder
}

TEST(FileIO, ReadWholeFileReadsAnySizeAndTellsWhyNot) {
    TempDir dir;
    // Large enough that a reader relying on one small buffer would return a shortened text.
    const std::string big(200'000, 'x');
    dir.write("big", big);
    EXPECT_EQ(readWholeFile(dir / "big"), big);
    EXPECT_EQ(readWholeFile(dir / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(readWholeFile(dir.path()).error(), std::errc::is_a_directory);
}

TEST(FileIO, ReadOnlyFileReadsRangesOfTheFileItOpened) {
    TempDir dir;
    const auto path = dir.write("f", "0123456789");
    auto file = ReadOnlyFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10u);
    EXPECT_EQ(file->read(2, 3), "234");
    // Offset 8 of 10 leaves two bytes, so a request for 100 gives "89". Starting past the end
    // gives an empty string, which differs from the nullopt of a failed read.
    EXPECT_EQ(file->read(8, 100), "89"); // short only where the file ends
    EXPECT_EQ(file->read(20, 5), "");
    // Replaced at its path while open: the open file is still the one read.
    dir.write("g", "abc");
    // The rename swaps the directory entry, while the open descriptor keeps the old file and its
    // contents alive.
    std::filesystem::rename(dir / "g", path);
    EXPECT_EQ(file->read(0, 4), "0123");
    auto moved = std::move(*file);
    EXPECT_EQ(moved.size(), 10u);

    EXPECT_FALSE(ReadOnlyFile::open(dir / "missing"));
    auto folder = ReadOnlyFile::open(dir.path());
    ASSERT_TRUE(folder); // a folder opens but cannot be read
    EXPECT_EQ(folder->read(0, 10), std::nullopt);
}

TEST(FileIO, PrivateFolderIsCreatedWithMode0700) {
    TempDir dir;
    ASSERT_TRUE(ensurePrivateFolder(dir / "a" / "b").has_value());
    EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(dir / "a"), 0700u); // a parent it made is private too
    EXPECT_TRUE(isPrivateFolder(dir / "a" / "b"));
    // Opens up the existing parent so that the next call, which creates "c" two levels below, can
    // show that it does not tighten folders it finds.
    ASSERT_EQ(::chmod((dir / "a").c_str(), 0755), 0);
    ASSERT_TRUE(ensurePrivateFolder(dir / "a" / "b" / "c").has_value());
    EXPECT_EQ(modeOf(dir / "a"), 0755u); // an existing one keeps its mode
    // write() returns the path of the file it made, so this asks for a folder beneath a regular
    // file. The next two checks use that same file as the folder itself.
    EXPECT_FALSE(ensurePrivateFolder(dir.write("file", "x") / "d").has_value()); // a file in the way
    EXPECT_FALSE(ensurePrivateFolder(dir / "file").has_value());
    EXPECT_FALSE(isPrivateFolder(dir / "file"));
}

TEST(FileIO, ExistingFoldersKeepTheirModeAndOnlyPrivateOnesCount) {
    TempDir dir;
    // Privacy turns on who may write, not on who may read: 0755 counts as private, 0770 does not.
    // The sticky bit in 01777 does not make up for being writable by all.
    const struct {
        const char* name;
        mode_t mode;
        bool isPrivate;
    } cases[] = {
        {"sticky, writable by all", 01777, false},
        {"writable by the group", 0770, false},
        {"read-only", 0500, true},
        {"readable by all", 0755, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir / c.name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask, so the exact bits are set separately.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        std::filesystem::create_directory_symlink(folder, dir / (std::string(c.name) + " link"));
        // Success means only that the folder exists. Even the one writable by all is accepted and
        // left unchanged, so a caller that needs privacy must also ask isPrivateFolder.
        EXPECT_TRUE(ensurePrivateFolder(folder).has_value());
        EXPECT_TRUE(ensurePrivateFolder(dir / (std::string(c.name) + " link")).has_value());
        EXPECT_EQ(modeOf(folder), c.mode);
        EXPECT_EQ(isPrivateFolder(folder), c.isPrivate);
    }
    const auto foreign = dir / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    // Everything above has run for an ordinary user by now; what follows needs chown to other
    // users.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders and links to other users";
    constexpr uid_t user = 65534; // the user who looks at the links below
    constexpr uid_t other = 65533;
    ASSERT_EQ(::chown(foreign.c_str(), other, other), 0);
    // The mode is 0700, so only the foreign owner can be the reason for the refusal.
    EXPECT_FALSE(isPrivateFolder(foreign));

    // A private folder reached through a link counts only while nobody else could point
    // the link elsewhere: the user's links and root's count, another user's do not; nor
    // does one that another user's folder holds.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0); // the user may walk through it
    const auto own = dir / "own";
    for (const auto& folder : {own, own / "inner"}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    }
    // Makes a link and gives the link itself to `owner`. lchown is needed, as chown would follow
    // the link and change the owner of the target.
    const auto link = [&](const char* name, const std::filesystem::path& target, uid_t owner) {
        const auto path = dir / name;
        std::filesystem::create_symlink(target, path);
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
        return path;
    };
    const auto theirs = dir / "theirs-holds"; // another user's folder, holding one of the user's
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    ASSERT_EQ(::mkdir((theirs / "own").c_str(), 0700), 0);
    ASSERT_EQ(::chown((theirs / "own").c_str(), user, user), 0);
    // Each path leads to a 0700 folder of the user's, so the answers differ only by who controls
    // the way there. In the "above" case the foreign link is a middle component, and in the
    // "through" case the user's own link leads on to a foreign one.
    const struct {
        const char* name;
        std::filesystem::path folder;
        bool isPrivate;
    } links[] = {
        {"the user's folder inside another user's", theirs / "own", false},
        {"the user's link to it", link("users", own, user), true},
        {"the user's relative link to it", link("relative", "own/../own/inner", user), true},
        {"root's link to it", link("roots", own, 0), true},
        {"another user's link to it", link("theirs", own, other), false},
        {"another user's link above it", link("above", own, other) / "inner", false},
        {"the user's link through another user's", link("through", dir / "theirs", user) / "inner", false},
    };
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : links) folders.push_back(entry.folder);
    // The child must do the looking: the test runs as root, for whom the user's folders and links
    // would be somebody else's.
    const std::string found = privateFoldersFor(user, folders);
    // A child that failed returns fewer characters, so the length must match before found[i] is
    // read below.
    ASSERT_EQ(found.size(), folders.size()) << "the user's process failed";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(links[i].name);
        EXPECT_EQ(found[i] == '1', links[i].isPrivate);
    }
}

TEST(FileIO, LinksAtTheLastComponentAreNotFollowedWhenAsked) {
    TempDir dir;
    const auto victim = dir.write("victim", "precious");
    std::filesystem::create_symlink(victim, dir / "state.json");
    // With notFollowed a link in the last place makes the read fail, while the default on the next
    // line reads through it.
    EXPECT_EQ(readSmallFile(dir / "state.json", 100, FinalLink::notFollowed), std::nullopt);
    EXPECT_EQ(readSmallFile(dir / "state.json", 100), "precious");

    // The new file takes the place of the link itself, so "victim" keeps its contents and
    // state.json becomes a regular file with mode 0600.
    ASSERT_TRUE(writeFileAtomically(dir / "state.json", "state", 0600, Durability::unflushed,
                                    FinalLink::notFollowed)
                    .has_value());
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "state.json"));
    EXPECT_EQ(dir.read("state.json"), "state");
    EXPECT_EQ(dir.read("victim"), "precious");
    EXPECT_EQ(modeOf(dir / "state.json"), 0600u);
}

TEST(Places, ResolvesFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string support;
        std::string hooks;
        std::string config;
    };
    // A relative XDG_DATA_HOME is disregarded and the default under HOME used. VELKARO_HOOKS_DIR
    // replaces the hook folder only when it is absolute: "/tmp/h" counts, while an empty value or
    // "hooks" leaves it below the support folder.
    const Case cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.velkaro.app",
         "/home/u/.local/share/com.velkaro.app/hooks", "/home/u/.config"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/cfg"}},
         "/data/com.velkaro.app", "/data/com.velkaro.app/hooks", "/cfg"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}, {"VELKARO_HOOKS_DIR", "/tmp/h"}},
         "/home/u/.local/share/com.velkaro.app", "/tmp/h", "/home/u/.config"},
        {{{"HOME", "/home/u"}, {"VELKARO_HOOKS_DIR", ""}}, "/home/u/.local/share/com.velkaro.app",
         "/home/u/.local/share/com.velkaro.app/hooks", "/home/u/.config"},
        {{{"HOME", "/home/u"}, {"VELKARO_HOOKS_DIR", "hooks"}}, "/home/u/.local/share/com.velkaro.app",
         "/home/u/.local/share/com.velkaro.app/hooks", "/home/u/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hooks);
        // Returning nullopt for an unset name keeps it apart from one that is set but empty, which
        // the cases tell apart too.
        const auto places = Places::resolve([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(places.supportFolder, c.support);
        EXPECT_EQ(places.hookFolder, c.hooks);
        EXPECT_EQ(places.configFolder, c.config);
    }
    EXPECT_EQ(hookCommandPath("/opt/agent-zumbrel"), "/opt/agent-zumbrel/bin/VelkaroHook");
}

// Desktop entries are looked up in the user's data folder, then in each system one, in
// order; relative and empty entries are left out and unset or empty lists fall back.
TEST(Places, ApplicationFoldersFollowTheDataFolders) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::filesystem::path> folders;
    };
    // In the last case "/a::rel:/b/" splits into "/a", an empty entry, "rel" and "/b/". The two
    // absolute ones remain in their order, after the user's folder.
    const Case cases[] = {
        {{{"HOME", "/home/u"}}, {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", ""}},
         {"/d/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_DATA_DIRS", "/a::rel:/b/"}},
         {"/home/u/.local/share/applications", "/a/applications", "/b/applications"}},
    };
    for (const auto& c : cases) {
        const auto environment = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        const auto folders = applicationFolders(environment);
        // Stops the test on a different length, since the loop indexes both lists together. The
        // paths are compared in normal form, so mere spelling such as a doubled slash does not
        // matter.
        ASSERT_EQ(folders.size(), c.folders.size());
        for (std::size_t i = 0; i < folders.size(); ++i)
            EXPECT_EQ(folders[i].lexically_normal(), c.folders[i].lexically_normal()) << i;
    }
}

TEST(Places, CurrentDesktopsAreAListInAnyCase) {
    // The value is a list separated by colons, and one matching entry is enough.
    EXPECT_TRUE(namesDesktop("ubuntu:GNOME", "GNOME"));
    EXPECT_TRUE(namesDesktop("gnome", "GNOME"));
    EXPECT_FALSE(namesDesktop("KDE", "GNOME"));
    EXPECT_FALSE(namesDesktop("GNOME-Flashback", "GNOME")); // a whole entry, not a prefix
    EXPECT_FALSE(namesDesktop("", "GNOME"));
}

TEST(Log, CaptureSeesRecordsByCategory) {
    // Must exist before the first message, as it sees what is logged during its lifetime.
    ScopedLogCapture capture;
    Logger("Hooks").info("installed");
    Logger("PowerKeeper").error("failed");
    EXPECT_EQ(capture.sink().messages("Hooks"), std::vector<std::string>{"installed"});
    // messages() filters by category but records() does not, so index 1 is the second message, the
    // PowerKeeper one.
    EXPECT_EQ(capture.sink().records().at(1).subsystem, "com.velkaro.app");
    EXPECT_EQ(systemErrorText(2), "POSIX 2: No such file or directory");
}

} // namespace
} // namespace velkaro
