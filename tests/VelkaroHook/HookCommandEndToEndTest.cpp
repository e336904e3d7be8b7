// The real VelkaroHook under real parent processes that look like agents.
#include "Detection/FileSignature.hpp"
#include "Detection/Hooks/HookStateFile.hpp"
#include "Detection/Hooks/HookStateReader.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Platform/Clocks.hpp"
#include "Support/Eventually.hpp"
#include "Support/TempDir.hpp"
#include "../Detection/Hooks/TreeSnapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <optional>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velkaro {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::TreeSnapshot;

const std::string hookCommand = VELKARO_HOOK_COMMAND;

// A shell whose argument 0 is an agent's name ("claude"): the process the catalog takes for
// the agent. It runs the command lines it is given one at a time, so every VelkaroHook it
// starts has it as parent.
class FakeAgent {
  public:
    // `environment` ("NAME=value") replaces the variables of the same names. With `user`,
    // the agent runs as that user (only root can do that).
    FakeAgent(const std::string& name, const std::filesystem::path& hooks,
              const std::vector<std::string>& overrides = {}, std::optional<uid_t> user = std::nullopt) {
        int commands[2], replies[2];
        EXPECT_EQ(::pipe2(commands, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands[0], 0);
        posix_spawn_file_actions_adddup2(&actions, replies[1], 1);
        std::vector<std::string> environment = overrides;
        environment.push_back("VELKARO_HOOKS_DIR=" + hooks.string());
        const auto replaced = [&](std::string_view entry) {
            return std::ranges::any_of(environment, [&](const std::string& mine) {
                return entry.substr(0, entry.find('=')) == std::string_view(mine).substr(0, mine.find('='));
            });
        };
        for (char** entry = environ; *entry; ++entry)
            if (!replaced(*entry)) environment.emplace_back(*entry);
        environment.push_back("HOOK=" + hookCommand);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments{name, "-s"};
        std::string program = "/bin/bash";
        if (user) { // setpriv becomes the user's bash under the agent's name, in the same process
            const std::string id = std::to_string(*user);
            arguments = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/bin/bash", "-c",
                         "exec -a '" + name + "' /bin/bash -s"};
            program = "/usr/bin/setpriv";
        }
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A process group of its own, so that stopping it also ends what it left running.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(commands[0]);
        ::close(replies[1]);
        commands_ = commands[1];
        replies_ = replies[0];
    }
    ~FakeAgent() { stop(); }
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    [[nodiscard]] std::int32_t pid() const { return pid_; }

    // Runs one shell command line in the agent and waits until it has finished.
    void run(const std::string& line) {
        const std::string script = line + "\necho done\n";
        ASSERT_EQ(::write(commands_, script.data(), script.size()), static_cast<ssize_t>(script.size()));
        std::string reply;
        char c = 0;
        while (::read(replies_, &c, 1) == 1 && c != '\n')
            reply.push_back(c);
        ASSERT_EQ(reply, "done");
    }

    void stop() {
        if (pid_ <= 0) return;
        ::close(commands_);
        ::close(replies_);
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
    int commands_ = -1;
    int replies_ = -1;
};

class HookCommandEndToEnd : public ::testing::Test {
  protected:
    std::filesystem::path stateFile(const FakeAgent& agent, const std::string& name = "claude") const {
        return hooks / (name + "-" + std::to_string(agent.pid()) + ".json");
    }
    HookStateFile decoded(const std::filesystem::path& path) const {
        auto file = HookStateFile::decode(readFile(path));
        EXPECT_TRUE(file) << readFile(path);
        return file.value_or(HookStateFile{});
    }
    // Runs the hook in the agent with `payload` on standard input; its output and exit
    // status go to files.
    void hook(FakeAgent& agent, const std::string& arguments, const std::string& payload) {
        const auto input = dir.write("payload", payload);
        agent.run("\"$HOOK\" " + arguments + " < '" + input.string() + "' > '" + (dir / "out").string() +
                  "' 2>&1; echo $? > '" + (dir / "status").string() + "'");
    }

    TempDir dir;
    std::filesystem::path hooks = dir / "state" / "hooks";
};

TEST_F(HookCommandEndToEnd, RecordsTheAgentsTurnAndTheReaderReportsIt) {
    FakeAgent claude("claude", hooks);
    const auto row = SystemProcessCensus::row(claude.pid());
    ASSERT_TRUE(row);

    const Date before = SystemClocks::shared().wallNow();
    hook(
        claude, "claude UserPromptSubmit v=1",
        R"({"session_id":"abc","transcript_path":"/x.jsonl","cwd":"/w","hook_event_name":"UserPromptSubmit","prompt":"hi"})");
    const Date after = SystemClocks::shared().wallNow();
    const auto path = stateFile(claude);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(readFile(dir / "out"), "");
    struct stat folder {};
    ASSERT_EQ(::stat(hooks.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(hooks.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u); // a parent folder it had to make too

    auto file = decoded(path);
    EXPECT_EQ(file.v, 1);
    EXPECT_EQ(file.agent, "claude");
    EXPECT_EQ(file.pid, claude.pid());
    // The same census computation in both processes, from a boot time each read itself.
    EXPECT_NEAR(file.start, row->startTime, 1e-4);
    ASSERT_TRUE(file.sessions.contains(HookStateFile::sessionKey("abc")));
    const auto& session = file.sessions.at(HookStateFile::sessionKey("abc"));
    EXPECT_EQ(session.state, "working");
    EXPECT_EQ(session.event, "UserPromptSubmit");
    // The time of the event, to the clock tick: within the hook's run, not whole seconds early.
    EXPECT_GE(session.at, before - 0.01);
    EXPECT_LE(session.at, after + 0.01);

    HookStateReader reader{hooks, {}};
    const Date now = session.at + 1;
    auto states = reader.states({*row}, now, 60, 1800);
    ASSERT_TRUE(states.contains(claude.pid()));
    EXPECT_EQ(states.at(claude.pid()).state, ReportedState::working);

    hook(claude, "claude Stop v=1", R"({"session_id":"abc","stop_hook_active":false})");
    file = decoded(path);
    EXPECT_EQ(file.sessions.at(HookStateFile::sessionKey("abc")).state, "idle");
    states = reader.states({*row}, now + 1, 60, 1800);
    EXPECT_EQ(states.at(claude.pid()).state, ReportedState::idle);

    hook(claude, "claude SessionEnd v=1", R"({"session_id":"abc","reason":"exit"})");
    EXPECT_FALSE(std::filesystem::exists(path)); // its last session ended
}

// The state folder can be named by the environment and the command may run as root for a
// user's agent: a folder that others can write to, or links planted in it, never make it
// create or change anything outside the folder nor change the folder's mode.
TEST_F(HookCommandEndToEnd, HostileFoldersChangeNothingOutsideThem) {
    const auto victim = dir / "outside" / "victim";
    const auto project = dir / "outside" / "project";
    const auto home = dir / "home";
    enum class Expect { written, nothing };
    const struct Case {
        const char* name;
        mode_t mode;
        bool foreignOwner;
        const char* linkName; // planted in the folder, pointing at `victim`
        Expect expect;
    } cases[] = {
        {"a link at the state file's name", 0700, false, "state", Expect::written},
        {"a link at the lock", 0700, false, ".lock", Expect::written},
        {"a folder owned by another user", 0700, true, nullptr, Expect::nothing},
        {"a folder others may write to", 0777, false, nullptr, Expect::nothing},
        {"a sticky folder like /tmp", 01777, false, nullptr, Expect::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreignOwner && ::geteuid() != 0) continue; // only root can give a folder away
        std::filesystem::remove_all(dir / "outside");
        std::filesystem::remove_all(hooks);
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(hooks);
        ASSERT_EQ(::chmod(hooks.c_str(), c.mode), 0);
        if (c.foreignOwner) {
            ASSERT_EQ(::chown(hooks.c_str(), 65534, 65534), 0);
        }
        if (std::string_view(c.name) != "a link at the lock") dir.write("outside/victim", "precious");

        FakeAgent claude("claude", hooks, {"HOME=" + home.string(), "XDG_DATA_HOME="});
        const auto state = stateFile(claude);
        if (c.linkName)
            std::filesystem::create_symlink(victim, std::string_view(c.linkName) == "state" ? state
                                                                                            : hooks / c.linkName);
        const auto outside = TreeSnapshot::of(dir / "outside");
        hook(claude, "claude UserPromptSubmit v=1", R"({"session_id":"abc"})");
        EXPECT_EQ(readFile(dir / "out"), "");
        EXPECT_EQ(readFile(dir / "status"), "0\n");
        EXPECT_EQ(TreeSnapshot::of(dir / "outside"), outside);
        struct stat folder {};
        ASSERT_EQ(::stat(hooks.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, c.mode);
        if (c.expect == Expect::written) {
            EXPECT_FALSE(std::filesystem::is_symlink(state));
            EXPECT_TRUE(decoded(state).sessions.contains(HookStateFile::sessionKey("abc")));
        } else {
            EXPECT_FALSE(std::filesystem::exists(state));
        }
        EXPECT_FALSE(std::filesystem::exists(home)); // the default folder is not used instead
    }

    // A relative folder name is ignored: nothing lands in the folder the agent works in.
    std::filesystem::remove_all(dir / "outside");
    std::filesystem::create_directories(project);
    std::filesystem::create_directory(home); // the hook makes folders in a home of its user's only
    FakeAgent claude("claude", "hooks", {"HOME=" + home.string(), "XDG_DATA_HOME="});
    claude.run("cd '" + project.string() + "'");
    hook(claude, "claude UserPromptSubmit v=1", R"({"session_id":"abc"})");
    EXPECT_EQ(readFile(dir / "out"), "");
    EXPECT_EQ(readFile(dir / "status"), "0\n");
    EXPECT_TRUE(std::filesystem::is_empty(project));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/com.velkaro.app/hooks" /
                                        ("claude-" + std::to_string(claude.pid()) + ".json")));
}

// Root's state folder sits in a folder another user owns, who swaps it for a link to a
// folder of theirs, back and forth, while the command runs again and again as root: the
// command makes and writes nothing through the link, whether the folder is there already
// or still to be made, nor anything in the folder itself, which is past another user's.
TEST_F(HookCommandEndToEnd, AFolderSwappedForALinkWhileTheCommandRunsGetsNothingThroughTheLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder and swaps need root";
    constexpr uid_t other = 65534;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755)); // the other user reaches in
    const auto theirs = dir / "theirs"; // the other user's folder, holding root's
    const auto target = dir / "target"; // where the other user's link leads
    const struct {
        const char* name;
        std::filesystem::path folder; // the state folder, through the name that is swapped
    } cases[] = {
        {"the folder there", theirs / "hooks"},
        {"a folder still to be made in it", theirs / "hooks" / "state"},
    };
    for (const auto& [name, folder] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(theirs);
        std::filesystem::remove_all(target);
        for (const auto& made : {theirs, target}) {
            ASSERT_TRUE(std::filesystem::create_directory(made));
            ASSERT_EQ(::chown(made.c_str(), other, other), 0);
        }
        ASSERT_TRUE(std::filesystem::create_directory(theirs / "hooks")); // root's
        ASSERT_EQ(::chmod((theirs / "hooks").c_str(), 0700), 0);
        std::filesystem::create_symlink(target, theirs / "link");
        ASSERT_EQ(::lchown((theirs / "link").c_str(), other, other), 0);

        // The other user's loop: "hooks" and "link" change places, as fast as it goes.
        const pid_t swapper = ::fork();
        if (swapper == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(1);
            const std::string a = theirs / "hooks", b = theirs / "link";
            for (;;)
                ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
        ASSERT_GT(swapper, 0);
        FakeAgent claude("claude", folder);
        const auto input = dir.write("payload", R"({"session_id":"abc"})");
        claude.run("for i in $(seq 50); do \"$HOOK\" claude UserPromptSubmit v=1 < '" + input.string() +
                   "'; done");
        ::kill(swapper, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the swapping loop ended by itself: " << status;

        std::vector<std::string> leaked;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
            leaked.push_back(entry.path().lexically_relative(target));
        EXPECT_EQ(leaked, std::vector<std::string>{}) << "written through the other user's link";
        const auto real = std::filesystem::is_symlink(theirs / "hooks") ? theirs / "link" : theirs / "hooks";
        EXPECT_TRUE(std::filesystem::is_empty(real)) << "written past the other user's folder";
    }
}

// Root runs the hook for a user's agent with that user's HOME (`sudo -E`): it leaves the
// home exactly as it is, silently, whatever part of the way to the state folder is there
// already and whoever owns it (a root-owned folder there is what an earlier root run may
// have left), and makes no home that is not there. The user's own hook records in a home
// that is the user's all the way.
TEST_F(HookCommandEndToEnd, RootMakesNothingInAnotherUsersHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's home needs root";
    constexpr uid_t user = 65534;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755)); // the user reaches in
    const auto home = dir / "home";
    for (const char* written : {"out", "status"}) // the user's shell writes them too
        std::filesystem::permissions(dir.write(written, ""), std::filesystem::perms(0666));
    const std::vector<std::string> environment{"HOME=" + home.string(), "XDG_DATA_HOME="};
    const std::filesystem::path support = ".local/share/com.velkaro.app";
    const struct {
        const char* name;
        std::filesystem::path there;    // in the home, the user's
        std::filesystem::path rootOwns; // of those, the one root owns; empty: none
        bool homeThere = true;
    } layouts[] = {
        {"an empty home", "", ""},
        {"the support folder there", support, ""},
        {"a root-owned ~/.local", ".local", ".local"},
        {"a root-owned ~/.local/share", ".local/share", ".local/share"},
        {"a root-owned support folder", support, support},
        {"a root-owned state folder", support / "hooks", support / "hooks"},
        {"no home", "", "", false},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::filesystem::remove_all(home);
        if (layout.homeThere) {
            std::filesystem::create_directories(home / layout.there);
            for (auto folder = home / layout.there; folder != dir.path(); folder = folder.parent_path())
                ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
            if (!layout.rootOwns.empty()) {
                ASSERT_EQ(::chown((home / layout.rootOwns).c_str(), 0, 0), 0);
                ASSERT_EQ(::chmod((home / layout.rootOwns).c_str(), 0700), 0);
            }
        }
        const auto before = TreeSnapshot::of(home);

        FakeAgent asRoot("claude", /*hooks=*/"", environment); // no folder named: the home's
        hook(asRoot, "claude UserPromptSubmit v=1", R"({"session_id":"abc"})");
        EXPECT_EQ(readFile(dir / "out"), "");
        EXPECT_EQ(readFile(dir / "status"), "0\n");
        EXPECT_EQ(TreeSnapshot::of(home), before);
        EXPECT_EQ(std::filesystem::exists(home), layout.homeThere);
        if (!layout.homeThere || !layout.rootOwns.empty()) continue;

        FakeAgent own("claude", /*hooks=*/"", environment, user);
        hook(own, "claude UserPromptSubmit v=1", R"({"session_id":"abc"})");
        EXPECT_EQ(readFile(dir / "status"), "0\n");
        const auto state = home / support / "hooks" / ("claude-" + std::to_string(own.pid()) + ".json");
        ASSERT_TRUE(std::filesystem::exists(state)) << TreeSnapshot::of(home);
        EXPECT_TRUE(decoded(state).sessions.contains(HookStateFile::sessionKey("abc")));
    }
}

TEST_F(HookCommandEndToEnd, TheFileOfAGoneAgentIsRemovedAfterTheGraceTime) {
    FakeAgent claude("claude", hooks);
    hook(claude, "claude UserPromptSubmit v=1", R"({"session_id":"abc"})");
    const auto path = stateFile(claude);
    ASSERT_TRUE(std::filesystem::exists(path));
    claude.stop();

    // The sample time is the reader's input: no waiting for the grace time to pass.
    HookStateReader reader{hooks, {}};
    const auto snapshot = SystemProcessCensus().snapshot();
    ASSERT_TRUE(snapshot);
    const Date written = FileSignature::of(path).value().modifiedAt;
    EXPECT_TRUE(reader.states(*snapshot, written + reader.graceTime - 1, 60, 1800).empty());
    EXPECT_TRUE(std::filesystem::exists(path)); // perhaps a process the sample does not list yet
    EXPECT_TRUE(reader.states(*snapshot, written + reader.graceTime, 60, 1800).empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(HookCommandEndToEnd, NothingIsRecordedWithoutTheAgentAmongTheAncestors) {
    FakeAgent other("opencode", hooks); // a Claude hook inside another agent's session
    hook(other, "claude UserPromptSubmit v=1", R"({"session_id":"abc"})");
    FakeAgent shell("bash", hooks);
    hook(shell, "claude UserPromptSubmit v=1", R"({"session_id":"abc"})");
    EXPECT_FALSE(std::filesystem::exists(hooks / ("claude-" + std::to_string(other.pid()) + ".json")));
    EXPECT_FALSE(std::filesystem::exists(hooks / ("claude-" + std::to_string(shell.pid()) + ".json")));
}

TEST_F(HookCommandEndToEnd, BadInputExitsZeroPrintsNothingAndKeepsTheStateFile) {
    FakeAgent claude("claude", hooks);
    hook(claude, "claude PreToolUse v=1", R"({"session_id":"keep"})");
    const auto path = stateFile(claude);
    const std::string before = readFile(path);
    const std::string keep = HookStateFile::sessionKey("keep");
    const auto big = dir / "big";
    {
        std::string bytes(10 << 20, 'x');
        dir.write("big", bytes);
    }
    const auto out = (dir / "out").string();
    const auto status = (dir / "status").string();
    const std::string unread = dir.write("unread", R"({"session_id":"z"})").string();
    // Input held open by a process that writes its pid to `holder` and lives two minutes.
    const std::string holder = (dir / "holder").string();
    const std::string heldOpen = "< <(echo $BASHPID > '" + holder + "'; exec sleep 120 2>/dev/null)";

    const struct {
        const char* name;
        std::string line;      // runs the hook; its output goes to `out`
        bool fileUnchanged;    // byte for byte; otherwise it must still hold the kept session
        std::string expectOut; // what `out` holds afterwards
    } cases[] = {
        {"no arguments, input left unread", "{ \"$HOOK\"; cat; } < '" + unread + "'", true, readFile(unread)},
        {"agent only, input left unread", "{ \"$HOOK\" claude; cat; } < '" + unread + "'", true,
         readFile(unread)},
        {"unknown agent, input left unread", "{ \"$HOOK\" gemini Stop v=1; cat; } < '" + unread + "'", true,
         readFile(unread)},
        {"unknown agent, input held open", "\"$HOOK\" gemini Stop v=1 " + heldOpen, true, ""},
        {"unknown event", "echo '{\"session_id\":\"z\"}' | \"$HOOK\" claude Unheard v=1", true, ""},
        {"not JSON", "echo 'this is not json' | \"$HOOK\" claude Stop v=1", true, ""},
        {"10 MB without a session", "\"$HOOK\" claude Stop v=1 < '" + big.string() + "'", true, ""},
        {"10 MB through a pipe", "cat '" + big.string() + "' | \"$HOOK\" claude Stop v=1", true, ""},
        {"empty input: session none", "\"$HOOK\" claude Stop v=1 < /dev/null", false, ""},
        {"held open, never written: session none",
         "\"$HOOK\" claude PostToolUse v=1 " + heldOpen, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(holder);
        claude.run(c.line + " > '" + out + "' 2>&1; echo $? > '" + status + "'");
        EXPECT_EQ(readFile(status), "0\n");
        EXPECT_EQ(readFile(out), c.expectOut);
        // The input limits end every run within about 2 s: the hook ended while its input
        // was still held open, where one that waited for the end of input would outlive it.
        if (c.line.find(heldOpen) != std::string::npos) {
            ASSERT_TRUE(testing::eventually([&] { return readFile(holder).ends_with("\n"); }));
            const pid_t pid = std::stoi(readFile(holder));
            ASSERT_GT(pid, 0);
            EXPECT_EQ(::kill(pid, 0), 0) << "the hook waited for the end of its input";
            ::kill(pid, SIGKILL);
        }
        if (c.fileUnchanged) {
            EXPECT_EQ(readFile(path), before);
        } else {
            const auto file = decoded(path);
            EXPECT_TRUE(file.sessions.contains(keep));
            EXPECT_TRUE(file.sessions.contains("none"));
        }
    }
}

TEST_F(HookCommandEndToEnd, ConcurrentHooksAlwaysLeaveAValidFile) {
    FakeAgent opencode("opencode", hooks);
    constexpr int hooksAtOnce = 32;
    std::string line;
    for (int i = 0; i < hooksAtOnce; ++i) {
        const auto payload = dir.write("p" + std::to_string(i),
                                       R"({"sessionID":"ses_1","ts":)" + std::to_string(1760000000000 + i) +
                                           R"(,"seq":)" + std::to_string(i) + R"(,"inst":"plugin-a"})");
        line += "\"$HOOK\" opencode session.busy v=3 < '" + payload.string() + "' & ";
    }
    line += "wait";

    const auto path = stateFile(opencode, "opencode");
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, invalid = 0;
    std::thread watcher([&] {
        while (!done) {
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) continue;
            const auto bytes = readFile(path);
            if (bytes.empty() && !std::filesystem::exists(path, ec)) continue; // replaced between the calls
            ++reads;
            if (!HookStateFile::decode(bytes)) ++invalid;
        }
    });
    opencode.run(line);
    done = true;
    watcher.join();

    EXPECT_EQ(invalid, 0) << "of " << reads << " reads";
    const auto file = decoded(path);
    ASSERT_EQ(file.sessions.size(), 1u);
    // One of the events, whole. Which one depends on whether every hook had the lock within
    // its 100 ms: usually the last one (seq 31), but a loaded machine may make one go on
    // without; the latest stamp under the lock is shown by HookCommandRecordFile with a
    // lock wait of its own.
    const auto& session = file.sessions.begin()->second;
    ASSERT_TRUE(session.seq && *session.seq >= 0 && *session.seq < hooksAtOnce);
    EXPECT_EQ(session.ts, 1760000000000.0 + static_cast<double>(*session.seq));
    EXPECT_EQ(session.inst, "plugin-a");
    // Only the state file and the lock are left: every temporary file was renamed or removed.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(hooks))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{".lock", path.filename().string()}));
}

} // namespace
} // namespace velkaro
