#include "Detection/SystemProcessCensus.hpp"

#include "Detection/AgentCatalog.hpp"
#include "Support/HangGuard.hpp"
#include "Support/ProcFixture.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velkaro {
namespace {

using testing::FakeProcess;
using testing::ProcFixture;
using testing::TempDir;

constexpr std::int64_t fixtureBoot = 1'700'000'000;

FakeProcess fake(std::int32_t pid, std::int32_t ppid, std::string name) {
    FakeProcess process;
    process.pid = pid;
    process.ppid = ppid;
    process.name = std::move(name);
    return process;
}

const ProcessInfoRow* find(const std::vector<ProcessInfoRow>& rows, std::int32_t pid) {
    for (const auto& row : rows)
        if (row.pid == pid) return &row;
    return nullptr;
}

TEST(SystemProcessCensus, ParseStat) {
    using Stat = SystemProcessCensus::Stat;
    const std::string tail =
        " 0 0 20 0 1 0 4242 100 2 18446744073709551615 1 1 140730000 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
    struct Case {
        const char* name;
        std::string text;
        std::optional<Stat> expected;
    };
    const std::vector<Case> cases{
        {"plain", "321 (bash) S 1 321 321 34816 400 4194304 10 0 0 0 7 3" + tail,
         Stat{321, "bash", 'S', 1, 321, 34816, 400, 4194304, 7, 3, 4242, 140730000}},
        {"name with blanks and parentheses, and children waited for",
         "77 (Web (Content) x) y) R 5 6 6 0 -1 64 1 2 3 4 50 60 8 9" + tail.substr(4),
         Stat{77, "Web (Content) x) y", 'R', 5, 6, 0, -1, 64, 50, 60, 4242, 140730000, 8, 9}},
        {"empty name", "9 () Z 1 9 9 0 -1 0 0 0 0 0 0 0" + tail,
         Stat{9, "", 'Z', 1, 9, 0, -1, 0, 0, 0, 4242, 140730000}},
        {"truncated before the start time", "321 (bash) S 1 321 321 34816 400 4194304 10 0 0 0 7 3 0 0 20",
         std::nullopt},
        {"no closing parenthesis", "321 (bash S 1 321", std::nullopt},
        {"garbage in a number", "321 (bash) S x 321 321 0 -1 0 0 0 0 0 0 0" + tail, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemProcessCensus::parseStat(c.text), c.expected);
    }
}

TEST(SystemProcessCensus, ParseSmallFiles) {
    using namespace std::string_view_literals;
    using Census = SystemProcessCensus;
    EXPECT_EQ(Census::parseCommandLine("claude\0--resume\0\0x\0\0\0"sv),
              (std::vector<std::string>{"claude", "--resume", "", "x"}));
    EXPECT_EQ(Census::parseCommandLine("title set by the process"sv),
              (std::vector<std::string>{"title set by the process"}));
    EXPECT_EQ(Census::parseCommandLine(""sv), std::vector<std::string>{});
    EXPECT_EQ(Census::parseCommandLine("a\xff\0"sv), (std::vector<std::string>{"a\xEF\xBF\xBD"}));

    EXPECT_EQ(Census::parseWrittenBytes("rchar: 10\nwchar: 123456789012\nsyscr: 1\n"), 123456789012u);
    EXPECT_EQ(Census::parseWrittenBytes("rchar: 10\n"), std::nullopt);
    EXPECT_EQ(Census::parseWrittenBytes("wchar: lots\n"), std::nullopt);

    EXPECT_EQ(Census::parseBootTime("cpu 1 2\nbtime 1700000000\nprocesses 5\n"), 1'700'000'000.0);
    EXPECT_EQ(Census::parseBootTime("cpu 1 2\n"), std::nullopt);

    EXPECT_EQ(Census::executablePath("/home/u/.local/share/claude/versions/2.0.1 (deleted)"),
              "/home/u/.local/share/claude/versions/2.0.1");
    EXPECT_EQ(Census::executablePath("/usr/bin/node"), "/usr/bin/node");
}

// A fixture tree with one process of each kind the census must list or leave out.
class CensusFixture : public ::testing::Test {
  protected:
    TempDir dir;
    ProcFixture tree{dir / "proc", fixtureBoot};

    static FakeProcess agent() {
        FakeProcess p;
        p.pid = 100;
        p.ppid = 1;
        p.name = "claude";
        p.arguments = {"claude", "--resume"};
        p.executable = "/home/u/.local/share/claude/versions/2.0.1";
        p.startTicks = 12345;
        p.userTicks = 250;
        p.systemTicks = 50;
        p.ttyNumber = 34816;
        p.tpgid = 100;
        p.writtenBytes = 4096;
        return p;
    }

    void SetUp() override {
        FakeProcess init = fake(1, 0, "systemd");
        init.arguments = {"/sbin/init"};
        init.executable = "/usr/lib/systemd/systemd";
        tree.add(init);
        tree.add(agent());
    }
};

TEST_F(CensusFixture, ShortNameWithBlanksAndParenthesesLeavesTheFieldsAfterItInPlace) {
    FakeProcess web = fake(120, 100, "Web (Content) x) y");
    web.arguments = {"/usr/lib/firefox/firefox", "-contentproc"};
    web.executable = "/usr/lib/firefox/firefox";
    web.startTicks = 500;
    web.userTicks = 30;
    web.pgid = 100;
    tree.add(web);
    const auto rows = SystemProcessCensus(tree.root()).snapshot();
    ASSERT_TRUE(rows);
    const auto* row = find(*rows, 120);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->ppid, 100);
    EXPECT_EQ(row->pgid, 100);
    EXPECT_DOUBLE_EQ(row->startTime, 1'700'000'005.0);
    EXPECT_DOUBLE_EQ(row->cpuTime, 0.3);
    EXPECT_EQ(row->arguments, (std::vector<std::string>{"/usr/lib/firefox/firefox", "-contentproc"}));
}

TEST_F(CensusFixture, RowCarriesWhatProcfsSays) {
    SystemProcessCensus census(tree.root());
    auto rows = census.snapshot();
    ASSERT_TRUE(rows);
    const auto* row = find(*rows, 100);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->ppid, 1);
    EXPECT_DOUBLE_EQ(row->startTime, 1'700'000'123.45);
    EXPECT_EQ(row->executablePath, "/home/u/.local/share/claude/versions/2.0.1");
    EXPECT_EQ(row->arguments, (std::vector<std::string>{"claude", "--resume"}));
    EXPECT_EQ(row->uid, ::getuid());
    EXPECT_EQ(row->tty, 34816);
    EXPECT_EQ(row->pgid, 100);
    EXPECT_EQ(row->tpgid, 100);
    EXPECT_DOUBLE_EQ(row->cpuTime, 3.0);
    // Bytes written cost a file per process: read only for the rows asked for.
    EXPECT_EQ(row->logicalWriteBytes, std::nullopt);
    census.addCounters(*rows);
    EXPECT_EQ(row->logicalWriteBytes, 4096u);
    EXPECT_EQ(row->energyNanojoules, std::nullopt);
    EXPECT_EQ(row->instructions, std::nullopt);
    EXPECT_EQ(row->wakeups, std::nullopt);

    const auto* init = find(*rows, 1);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->tty, -1); // tty_nr 0: no terminal
}

TEST_F(CensusFixture, LeavesOutWhatIsNotALiveUserProcess) {
    tree.add(fake(0, 0, "swapper"));
    FakeProcess kernelThread = fake(2, 0, "kthreadd");
    kernelThread.flags = 0x00208040; // PF_KTHREAD
    tree.add(kernelThread);
    FakeProcess zombie = fake(50, 100, "claude");
    zombie.state = 'Z';
    tree.add(zombie);
    FakeProcess gone = fake(51, 100, "gone");
    gone.executable = ""; // exited: no exe link
    tree.add(gone);
    // A process of the user that made itself non-dumpable refuses to show its executable
    // (EACCES): it is kept without a path. A fifo in place of the link fails the same way,
    // with an error other than "no such file".
    FakeProcess hardened = fake(60, 100, "codex");
    hardened.arguments = {"codex"};
    hardened.executable = "";
    hardened.writtenBytes = std::nullopt;
    tree.add(hardened);
    ASSERT_EQ(::mkfifo((tree.root() / "60" / "exe").c_str(), 0600), 0);
    tree.add(fake(61, 1, "malformed"));
    tree.writeFile(61, "stat", "61 (malformed) S 1");

    SystemProcessCensus census(tree.root());
    const auto rows = census.snapshot();
    ASSERT_TRUE(rows);
    std::vector<std::int32_t> listed;
    for (const auto& row : *rows)
        listed.push_back(row.pid);
    EXPECT_EQ(listed, (std::vector<std::int32_t>{1, 60, 100}));
    const auto* codex = find(*rows, 60);
    ASSERT_NE(codex, nullptr);
    EXPECT_EQ(codex->executablePath, "");
    EXPECT_EQ(codex->arguments, std::vector<std::string>{"codex"});
    EXPECT_EQ(codex->logicalWriteBytes, std::nullopt);
}

TEST_F(CensusFixture, OtherUsersProcessIsNeverListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give fixture files to another user";
    FakeProcess other = agent();
    other.pid = 70;
    other.owner = ::getuid() + 4321;
    tree.add(other);

    SystemProcessCensus census(tree.root());
    auto rows = census.snapshot();
    ASSERT_TRUE(rows);
    EXPECT_EQ(find(*rows, 70), nullptr);
    EXPECT_NE(find(*rows, 100), nullptr);
    // Read on its own, the process is there with its effective uid.
    const auto row = SystemProcessCensus::row(70, tree.root());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->uid, ::getuid() + 4321);

    // A listed process runs a set-user-ID program of the other user: same pid and start,
    // new image, another owner. It leaves the census with its old image.
    FakeProcess setuid = agent();
    setuid.name = "passwd";
    setuid.arguments = {"passwd"};
    setuid.executable = "/usr/bin/passwd";
    setuid.owner = ::getuid() + 4321;
    tree.add(setuid);
    rows = census.snapshot();
    ASSERT_TRUE(rows);
    EXPECT_EQ(find(*rows, 100), nullptr);
}

TEST_F(CensusFixture, PathAndArgumentsAreReadOncePerImage) {
    SystemProcessCensus census(tree.root());
    ASSERT_TRUE(census.snapshot());

    // Same pid, start, short name and stack: the cached image stands, the counters are fresh.
    FakeProcess same = agent();
    same.arguments = {"claude", "--changed"};
    same.userTicks = 1000;
    same.writtenBytes = 8192;
    tree.add(same);
    auto rows = census.snapshot();
    ASSERT_TRUE(rows && find(*rows, 100));
    EXPECT_EQ(find(*rows, 100)->arguments, (std::vector<std::string>{"claude", "--resume"}));
    EXPECT_DOUBLE_EQ(find(*rows, 100)->cpuTime, 10.5);
    census.addCounters(*rows);
    EXPECT_EQ(find(*rows, 100)->logicalWriteBytes, 8192u);

    // A new image under the same short name (exec -a): its stack start moved.
    FakeProcess renamed = agent();
    renamed.arguments = {"claude", "--continue"};
    renamed.stackStart += 4096;
    tree.add(renamed);
    rows = census.snapshot();
    ASSERT_TRUE(rows && find(*rows, 100));
    EXPECT_EQ(find(*rows, 100)->arguments, (std::vector<std::string>{"claude", "--continue"}));

    // A new image (exec): same pid and start, new short name.
    FakeProcess execed = agent();
    execed.name = "node";
    execed.arguments = {"node", "/usr/lib/node_modules/x/cli.js"};
    execed.executable = "/usr/bin/node";
    tree.add(execed);
    rows = census.snapshot();
    ASSERT_TRUE(rows && find(*rows, 100));
    EXPECT_EQ(find(*rows, 100)->executablePath, "/usr/bin/node");
    EXPECT_EQ(find(*rows, 100)->arguments,
              (std::vector<std::string>{"node", "/usr/lib/node_modules/x/cli.js"}));
    const auto before = ProcessIdentity::of(*find(*rows, 100));

    // The pid reused by a new process with the same short name: another start time.
    FakeProcess reused = execed;
    reused.startTicks = 99999;
    reused.arguments = {"node", "other.js"};
    tree.add(reused);
    rows = census.snapshot();
    ASSERT_TRUE(rows && find(*rows, 100));
    EXPECT_EQ(find(*rows, 100)->arguments, (std::vector<std::string>{"node", "other.js"}));
    EXPECT_NE(ProcessIdentity::of(*find(*rows, 100)), before);
}

TEST_F(CensusFixture, AProcessCaughtInTheMiddleOfAnExecIsReadAgain) {
    SystemProcessCensus census(tree.root());
    ASSERT_TRUE(census.snapshot());
    // The kernel has given the new image its name and stack but not yet its arguments.
    FakeProcess execing = agent();
    execing.name = "sleep";
    execing.stackStart += 8192;
    execing.arguments = {};
    tree.add(execing);
    auto rows = census.snapshot();
    ASSERT_TRUE(rows && find(*rows, 100));
    EXPECT_TRUE(find(*rows, 100)->arguments.empty());

    execing.arguments = {"sleep", "30"};
    tree.add(execing);
    rows = census.snapshot();
    ASSERT_TRUE(rows && find(*rows, 100));
    EXPECT_EQ(find(*rows, 100)->arguments, (std::vector<std::string>{"sleep", "30"}));
}

TEST_F(CensusFixture, ProcessThatLeftIsForgotten) {
    SystemProcessCensus census(tree.root());
    ASSERT_TRUE(census.snapshot());
    tree.remove(100);
    auto rows = census.snapshot();
    ASSERT_TRUE(rows);
    EXPECT_EQ(find(*rows, 100), nullptr);
    // It comes back with the same pid, start and name but other arguments: read afresh,
    // since the cache dropped it when it was not listed.
    FakeProcess back = agent();
    back.arguments = {"claude", "--again"};
    tree.add(back);
    rows = census.snapshot();
    ASSERT_TRUE(rows && find(*rows, 100));
    EXPECT_EQ(find(*rows, 100)->arguments, (std::vector<std::string>{"claude", "--again"}));
}

TEST_F(CensusFixture, BootTimeIsReadOnceAndRowAgreesWithSnapshot) {
    SystemProcessCensus census(tree.root());
    const auto first = census.snapshot();
    ASSERT_TRUE(first && find(*first, 100));
    // The wall clock was stepped: procfs now states another boot time. Start times of this
    // run keep the first, so identities stay equal.
    tree.setBootTime(fixtureBoot + 7);
    const auto second = SystemProcessCensus(tree.root()).snapshot();
    ASSERT_TRUE(second && find(*second, 100));
    EXPECT_EQ(find(*second, 100)->startTime, find(*first, 100)->startTime);

    const auto row = SystemProcessCensus::row(100, tree.root());
    ASSERT_TRUE(row);
    EXPECT_EQ(ProcessIdentity::of(*row), ProcessIdentity::of(*find(*first, 100)));
    EXPECT_EQ(row->arguments, find(*first, 100)->arguments);
    EXPECT_EQ(row->executablePath, find(*first, 100)->executablePath);
    EXPECT_EQ(row->uid, ::geteuid());
    EXPECT_EQ(row->cpuTime, 0);
    EXPECT_EQ(row->logicalWriteBytes, std::nullopt);
}

TEST_F(CensusFixture, RowOfWhatIsNotThereIsNothing) {
    FakeProcess zombie = fake(50, 100, "claude");
    zombie.state = 'Z';
    tree.add(zombie);
    EXPECT_EQ(SystemProcessCensus::row(50, tree.root()), std::nullopt);   // zombie
    EXPECT_EQ(SystemProcessCensus::row(4242, tree.root()), std::nullopt); // no such process
    EXPECT_EQ(SystemProcessCensus::row(0, tree.root()), std::nullopt);
}

TEST(SystemProcessCensus, UnreadableTableIsNothing) {
    TempDir dir;
    EXPECT_EQ(SystemProcessCensus(dir / "missing").snapshot(), std::nullopt);
    ProcFixture empty(dir / "empty", fixtureBoot);
    EXPECT_EQ(SystemProcessCensus(empty.root()).snapshot(), std::nullopt); // no process at all
    ProcFixture noBoot(dir / "noboot", fixtureBoot);
    noBoot.add(fake(1, 0, "init"));
    std::filesystem::remove(noBoot.root() / "stat");
    EXPECT_EQ(SystemProcessCensus(noBoot.root()).snapshot(), std::nullopt);
}

// A real child started as "claude" with a child of its own.
class ClaudeChild {
  public:
    ClaudeChild() {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // The inner shell runs as "claude" and keeps a sleeping child (two commands, so
        // it does not exec the sleep itself) until it is killed.
        const char* argv[] = {"bash", "-c", "exec -a claude bash -c 'sleep 3600; true'", nullptr};
        if (::posix_spawn(&pid_, "/bin/bash", nullptr, &attributes, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~ClaudeChild() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ClaudeChild(const ClaudeChild&) = delete;
    ClaudeChild& operator=(const ClaudeChild&) = delete;
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

TEST(SystemProcessCensus, LiveChildNamedClaudeIsASessionWithItsSubtree) {
    ClaudeChild child;
    ASSERT_GT(child.pid(), 0);
    SystemProcessCensus census;
    const AgentCatalog& catalog = AgentCatalog::standard();

    std::optional<AgentInstance> found;
    const auto deadline = std::chrono::steady_clock::now() + testing::hangGuard;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        const auto rows = census.snapshot();
        ASSERT_TRUE(rows);
        std::unordered_map<std::int32_t, AgentMatch> matches;
        for (const auto& row : *rows)
            if (auto match = catalog.match(row, {})) matches.emplace(row.pid, std::move(*match));
        for (auto& instance : AgentCatalog::instances(*rows, matches))
            // Waits past the moment the child is forked but has not run `sleep` yet.
            if (instance.rootPID == child.pid() && instance.rows.size() == 2 &&
                !instance.rows[1].arguments.empty() && instance.rows[1].arguments.front() == "sleep")
                found = std::move(instance);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(found) << "no claude instance with its sleeping child";
    EXPECT_EQ(found->definition->id, "claude");
    EXPECT_EQ(found->role, AgentRole::session);
    EXPECT_EQ(found->rows[0].arguments.front(), "claude");
    EXPECT_EQ(found->rows[0].executablePath, "/usr/bin/bash");
    EXPECT_EQ(found->rows[1].ppid, child.pid());
    EXPECT_EQ(found->rows[1].arguments, (std::vector<std::string>{"sleep", "3600"}));

    // The hook command's single read names the same process.
    const auto row = SystemProcessCensus::row(child.pid());
    ASSERT_TRUE(row);
    EXPECT_EQ(ProcessIdentity::of(*row), found->identity());
    EXPECT_EQ(row->arguments, found->rows[0].arguments);
}

} // namespace
} // namespace velkaro
