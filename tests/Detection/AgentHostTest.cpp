/*
 * Tests how a running agent's pid leads to the pid of the application that hosts it, and how that
 * application can be shown. The resolver tests build process rows by hand and feed them through an
 * in-memory table and a fixed set of application pids, so a case is fully described by its
 * literals. Ancestor walks, bundle paths and terminal multiplexers are covered there as tables of
 * named cases. The last test runs the same search through the system-facing class over a fake proc
 * tree, where the doubles count snapshots, desktop queries and single-pid reads.
 */
#include "Detection/AgentHost.hpp"

#include "Detection/SystemAgentHosts.hpp"
#include "Support/ProcFixture.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace velkaro {
namespace {

using Kind = AgentDefinition::Kind;

// The two values matter for multiplexers: a tmux row without a terminal is treated as a server,
// one with a terminal as a client. In the tmux cases 402 has noTty and is the server, while 410
// has aTty and leads to the host.
constexpr std::int32_t noTty = -1;
constexpr std::int32_t aTty = 34816;

// The terminal defaults to present, so a case spells out noTty just where its absence counts.
ProcessInfoRow process(std::int32_t pid, std::int32_t ppid, std::string executable, std::int32_t tty = aTty) {
    ProcessInfoRow row;
    row.pid = pid;
    row.ppid = ppid;
    row.executablePath = std::move(executable);
    row.tty = tty;
    return row;
}

// The snapshot, plus processes of other users that only `row` answers; counts those reads.
class FakeTable final : public AgentHostTable {
  public:
    FakeTable(std::vector<ProcessInfoRow> snapshot, std::vector<ProcessInfoRow> others)
        : snapshot_(std::move(snapshot)), others_(std::move(others)) {}
    // Searches the snapshot first, so it wins if a pid is in both lists. The lists don't change
    // after construction, which keeps the returned pointers valid for the table's lifetime. An
    // unknown pid gives null.
    const ProcessInfoRow* row(std::int32_t pid) override {
        for (const auto* list : {&snapshot_, &others_})
            for (const auto& row : *list)
                if (row.pid == pid) return &row;
        return nullptr;
    }
    // Leaves out the other users' rows: such a process can be a link in a parent chain, but a
    // search over all rows can't find it.
    const std::vector<ProcessInfoRow>& rows() override { return snapshot_; }

  private:
    std::vector<ProcessInfoRow> snapshot_;
    std::vector<ProcessInfoRow> others_;
};

class FakeApps final : public AgentHostApps {
  public:
    // Membership in this set is the whole test for an application, whatever the row's path looks
    // like. A case therefore has to list 70 and 80 itself if the desktop's terminals are to count.
    explicit FakeApps(std::set<std::int32_t> apps) : apps_(std::move(apps)) {}
    bool isApp(std::int32_t pid) override { return apps_.contains(pid); }

  private:
    std::set<std::int32_t> apps_;
};

// Terminal (70) and iTerm2 (80) as regular applications, each with a shell in it.
std::vector<ProcessInfoRow> desktop() {
    return {
        process(70, 1, "/usr/libexec/gnome-terminal-server", noTty),
        process(71, 70, "/usr/bin/bash"),
        process(80, 1, "/Applications/iTerm.app/Contents/MacOS/iTerm2", noTty),
        process(81, 80, "/usr/bin/zsh"),
    };
}

// Runs each case against the desktop rows plus its own. In the first, 100 leads to 90, then to 60,
// which is read through `row`, then to 70, the first pid in the application set. Where the chain
// has no application, a bundle path or a multiplexer in it can still point to one elsewhere in the
// table, as with iTermServer 301, whose parent is 1 but whose host is 80.
TEST(AgentHostResolver, Resolve) {
    // Two bundles are needed to show which one decides. With agent 500 in Foo and its parent 501
    // in Bar, a command-line agent gets Bar's 520, while a desktop agent gets Foo's 510.
    const std::string foo = "/Applications/Foo.app/Contents/";
    const std::string bar = "/Applications/Bar.app/Contents/";
    // Lies outside any bundle and has no application above it, so the host comes from finding a
    // running iTerm2 main executable. With 80 and 82 both running the choice is ambiguous and the
    // result is empty.
    const std::string iTermServer = "/home/u/.config/iterm2/iTermServer-3.5.0";
    struct Case {
        const char* name;
        std::vector<ProcessInfoRow> extra;  // beside the desktop's rows
        std::vector<ProcessInfoRow> others; // other users' processes, read through `row`
        // Pids that count as applications. In the last case 510 and 511 share Foo's main
        // executable path, but 510 is missing here, so 511 is the single match and not one of two.
        std::set<std::int32_t> apps;
        std::int32_t agent;
        // Decides whether the agent's own bundle may be its host: it may for a desktop agent, but
        // not for a command-line one.
        Kind kind;
        // Empty means no host, either because nothing was found or because candidates disagree.
        // Tmux clients 410 and 411 both lead to 70, so that is an answer; 410 and 420 lead to 70
        // and 80, so there is none.
        std::optional<std::int32_t> host;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"claude, zsh, login owned by root, terminal",
         {process(100, 90, "/home/u/.local/bin/claude"), process(90, 60, "/usr/bin/zsh")},
         {process(60, 70, "/usr/bin/login")}, {70, 80}, 100, Kind::cli, 70},
        {"a desktop agent is its own host", {process(200, 1, foo + "MacOS/Foo", noTty)}, {}, {70, 80, 200}, 200,
         Kind::desktop, 200},
        {"no application above", {process(100, 1, "/usr/bin/claude", noTty)}, {}, {70, 80}, 100, Kind::cli,
         std::nullopt},
        {"unknown pid", {}, {}, {70, 80}, 999, Kind::cli, std::nullopt},
        {"iTerm2 session server", {process(300, 301, "/usr/bin/codex"), process(301, 1, iTermServer, noTty)}, {},
         {70, 80}, 300, Kind::cli, 80},
        {"iTerm2 session server with two iTerm2 running",
         {process(300, 301, "/usr/bin/codex"), process(301, 1, iTermServer, noTty),
          process(82, 1, "/Applications/iTerm.app/Contents/MacOS/iTerm2", noTty)},
         {}, {70, 80, 82}, 300, Kind::cli, std::nullopt},
        {"tmux with its only client in Terminal, a server under iTerm2 being no client",
         {process(400, 401, "/usr/bin/claude"), process(401, 402, "/usr/bin/bash"),
          process(402, 1, "/usr/bin/tmux", noTty), process(410, 71, "/usr/bin/tmux"),
          process(430, 81, "/usr/bin/tmux", noTty)},
         {}, {70, 80}, 400, Kind::cli, 70},
        {"tmux with two clients in Terminal",
         {process(400, 401, "/usr/bin/claude"), process(401, 402, "/usr/bin/bash"),
          process(402, 1, "/usr/bin/tmux", noTty), process(410, 71, "/usr/bin/tmux"),
          process(411, 71, "/usr/bin/tmux")},
         {}, {70, 80}, 400, Kind::cli, 70},
        {"tmux with clients in Terminal and iTerm2",
         {process(400, 401, "/usr/bin/claude"), process(401, 402, "/usr/bin/bash"),
          process(402, 1, "/usr/bin/tmux", noTty), process(410, 71, "/usr/bin/tmux"),
          process(420, 81, "/usr/bin/tmux")},
         {}, {70, 80}, 400, Kind::cli, std::nullopt},
        {"tmux without a client",
         {process(400, 401, "/usr/bin/claude"), process(401, 402, "/usr/bin/bash"),
          process(402, 1, "/usr/bin/tmux", noTty)},
         {}, {70, 80}, 400, Kind::cli, std::nullopt},
        {"a herdr client is no tmux client",
         {process(400, 401, "/usr/bin/claude"), process(401, 402, "/usr/bin/tmux", noTty),
          process(410, 71, "/usr/bin/herdr")},
         {}, {70, 80}, 400, Kind::cli, std::nullopt},
        {"a multiplexer with a terminal is passed over as a client",
         {process(400, 401, "/usr/bin/claude"), process(401, 402, "/usr/bin/tmux"),
          process(402, 403, "/usr/bin/bash"), process(403, 1, "/usr/bin/tmux", noTty),
          process(410, 81, "/usr/bin/tmux")},
         {}, {70, 80}, 400, Kind::cli, 80},
        {"a chain with a multiplexer client and no server",
         {process(400, 401, "/usr/bin/claude"), process(401, 402, "/usr/bin/tmux"),
          process(402, 1, "/usr/bin/bash", noTty), process(410, 81, "/usr/bin/tmux")},
         {}, {70, 80}, 400, Kind::cli, std::nullopt},
        {"a command-line agent inside a bundle skips that bundle",
         {process(500, 501, foo + "Resources/bin/agent"), process(501, 1, bar + "Frameworks/Bar Helper", noTty),
          process(510, 1, foo + "MacOS/Foo", noTty), process(520, 1, bar + "MacOS/Bar", noTty)},
         {}, {70, 80, 510, 520}, 500, Kind::cli, 520},
        {"a desktop agent inside the same bundle makes it the host",
         {process(500, 501, foo + "Resources/bin/agent"), process(501, 1, bar + "Frameworks/Bar Helper", noTty),
          process(510, 1, foo + "MacOS/Foo", noTty), process(520, 1, bar + "MacOS/Bar", noTty)},
         {}, {70, 80, 510, 520}, 500, Kind::desktop, 510},
        {"an ambiguous bundle gives no host at once",
         {process(500, 501, foo + "Frameworks/Foo Helper"), process(501, 1, bar + "Frameworks/Bar Helper", noTty),
          process(510, 1, foo + "MacOS/Foo", noTty), process(511, 1, foo + "MacOS/Foo", noTty),
          process(520, 1, bar + "MacOS/Bar", noTty)},
         {}, {70, 80, 510, 511, 520}, 500, Kind::desktop, std::nullopt},
        {"a bundle's main executable that is no application does not count",
         {process(500, 1, foo + "Frameworks/Foo Helper", noTty), process(510, 1, foo + "MacOS/Foo", noTty),
          process(511, 1, foo + "MacOS/Foo", noTty)},
         {}, {70, 80, 511}, 500, Kind::desktop, 511},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so one case's extra processes can't leak into the next.
        auto rows = desktop();
        rows.insert(rows.end(), c.extra.begin(), c.extra.end());
        FakeTable table(rows, c.others);
        FakeApps apps(c.apps);
        const auto host = AgentHostResolver::resolve(c.agent, c.kind, table, apps);
        // The explicit optional gives both branches of the conditional a common type.
        EXPECT_EQ(host, c.host ? std::optional(AgentHost{*c.host}) : std::nullopt);
    }
}

// Checks where the walk up the parents ends. The start row is part of the chain and the order runs
// from child to parent. In the first case pid 1 has a row and is still left out, because the walk
// ends at a parent below 2.
TEST(AgentHostResolver, ChainStops) {
    struct Case {
        const char* name;
        std::vector<ProcessInfoRow> rows;
        std::vector<std::int32_t> chain;
    };
    // Forty rows, 1000 to 1039, each the child of the next pid. The expected chain is the first
    // 32, 1000 to 1031, so the length limit ends the walk and not a missing parent.
    std::vector<ProcessInfoRow> deep;
    std::vector<std::int32_t> first32;
    for (std::int32_t pid = 1000; pid < 1040; ++pid) {
        deep.push_back(process(pid, pid + 1, "/usr/bin/bash"));
        if (first32.size() < 32) first32.push_back(pid);
    }
    const std::vector<Case> cases{
        {"at a parent below 2", {process(10, 11, "a"), process(11, 1, "b"), process(1, 0, "init")}, {10, 11}},
        {"at a process that is its own parent", {process(10, 11, "a"), process(11, 11, "b")}, {10, 11}},
        {"at a parent that cannot be read", {process(10, 11, "a")}, {10}},
        {"at 32 rows of a 40-deep chain", deep, first32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTable table(c.rows, {});
        std::vector<std::int32_t> pids;
        // The walk starts at the first row, so a case must list its starting process first.
        for (const auto& row : AgentHostResolver::chain(c.rows.front(), table))
            pids.push_back(row.pid);
        EXPECT_EQ(pids, c.chain);
    }

    // An application just beyond the 32 rows is not found.
    deep.push_back(process(1040, 1, "/usr/bin/xterm"));
    FakeTable table(deep, {});
    // 1040 is the 41st process counted from 1000. It is a known application with a readable row,
    // so the limit alone keeps it from being the host.
    FakeApps apps({1040});
    EXPECT_EQ(AgentHostResolver::resolve(1000, Kind::cli, table, apps), std::nullopt);
}

// The two functions treat nested bundles differently. For B.app inside A.app, `mainExecutable`
// gives the outer A.app's MacOS directory, while `way` opens the inner B.app.
TEST(AgentHostResolver, MainExecutableAndRevealWay) {
    using Exe = MainExecutableTest;
    // A suffix, since the server's path doesn't tell where iTerm2 is installed. Server names with
    // and without a version must both give it.
    const std::optional<Exe> iTerm2 = Exe{Exe::Kind::suffix, "/iTerm.app/Contents/MacOS/iTerm2"};
    // A.app in /opt gives nothing because its path lacks the Contents directory.
    const std::vector<std::pair<std::string, std::optional<Exe>>> tests{
        {"/Applications/A.app/Contents/Frameworks/B.app/Contents/MacOS/B",
         Exe{Exe::Kind::prefix, "/Applications/A.app/Contents/MacOS/"}},
        {"/Applications/A.app/Contents/MacOS/A",
         Exe{Exe::Kind::prefix, "/Applications/A.app/Contents/MacOS/"}},
        {"/home/u/.config/iterm2/iTermServer-3.5.0", iTerm2},
        {"/usr/bin/iTermServer", iTerm2},
        {"/usr/bin/zsh", std::nullopt},
        {"/opt/A.app/a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, expected] : tests) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AgentHostResolver::mainExecutable(path), expected);
    }
    EXPECT_TRUE(iTerm2->matches("/Applications/iTerm.app/Contents/MacOS/iTerm2"));
    // The suffix has to end the path, so a helper whose name merely begins with iTerm2 doesn't
    // match.
    EXPECT_FALSE(iTerm2->matches("/Applications/iTerm.app/Contents/MacOS/iTerm2 Helper"));

    using Path = std::optional<std::filesystem::path>;
    struct Case {
        const char* name;
        Path bundle;
        Path executable;
        AgentHostReveal way;
    };
    // A bundle that is an application wins over the executable. For any other bundle, such as
    // X.bundle, the executable's path is searched for an enclosing application, and with none
    // found the host is just activated.
    const std::vector<Case> cases{
        {"an application bundle", "/Applications/A.app", "/usr/bin/a",
         AgentHostReveal::open("/Applications/A.app")},
        {"an application bundle with a final slash", "/Applications/A.app/", std::nullopt,
         AgentHostReveal::open("/Applications/A.app/")},
        {"another bundle, an executable in a nested bundle", "/Library/X.bundle",
         "/Applications/A.app/Contents/Frameworks/B.app/Contents/MacOS/B",
         AgentHostReveal::open("/Applications/A.app/Contents/Frameworks/B.app")},
        {"an executable outside bundles", std::nullopt, "/usr/bin/xterm", AgentHostReveal::activate()},
        {"nothing", std::nullopt, std::nullopt, AgentHostReveal::activate()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentHostReveal::way(c.bundle, c.executable), c.way);
    }
}

// The desktop with fixed regular applications; counts the questions.
class FakeDesktop final : public DesktopFacts {
  public:
    std::unordered_set<std::int32_t> apps;
    int asked = 0;
    std::vector<std::int32_t> broughtForward;

    std::unordered_set<std::int32_t> applicationPids() override {
        ++asked;
        return apps;
    }
    std::optional<std::int32_t> frontPid() override { return std::nullopt; }
    std::optional<std::string> applicationName(std::int32_t) override { return std::nullopt; }
    // Succeeds just for pids in `apps`, so a test controls the result through that set.
    bool bringForward(std::int32_t pid) override {
        broughtForward.push_back(pid);
        return apps.contains(pid);
    }
};

// A census over a procfs fixture that leaves some pids out, as it does other users'
// processes; counts its snapshots.
class CountingCensus final : public ProcessCensusing {
  public:
    // `othersPids` stay in the fixture and can still be read one at a time; they are hidden from
    // the snapshot alone.
    CountingCensus(std::filesystem::path root, std::set<std::int32_t> othersPids)
        : census_(std::move(root)), others_(std::move(othersPids)) {}
    std::optional<std::vector<ProcessInfoRow>> snapshot() override {
        ++snapshots;
        auto rows = census_.snapshot();
        // A failed snapshot is passed on as empty instead of being filtered.
        if (rows) std::erase_if(*rows, [&](const ProcessInfoRow& row) { return others_.contains(row.pid); });
        return rows;
    }
    int snapshots = 0;

  private:
    SystemProcessCensus census_;
    std::set<std::int32_t> others_;
};

// Checks both the hosts found and the cost of finding them: one call may take one snapshot, ask
// the desktop once and read a pid missing from the snapshot once, however many agents share it.
TEST(SystemAgentHosts, OneSnapshotAndEachForeignPidReadOnce) {
    testing::TempDir dir;
    testing::ProcFixture proc(dir / "proc", /*bootTime=*/1'700'000'000);
    const auto add = [&](std::int32_t pid, std::int32_t ppid, std::string name, std::string executable) {
        testing::FakeProcess fake;
        fake.pid = pid;
        fake.ppid = ppid;
        fake.name = name;
        fake.executable = executable;
        fake.arguments = {executable};
        fake.ttyNumber = aTty;
        proc.add(fake);
    };
    // The name is cut to 15 characters, as Linux does for process names in proc; the executable
    // path stays whole.
    add(70, 1, "gnome-terminal-", "/usr/libexec/gnome-terminal-server");
    add(60, 70, "login", "/usr/bin/login"); // another user's
    add(90, 60, "zsh", "/usr/bin/zsh");
    add(100, 90, "claude", "/home/u/.local/bin/claude");
    add(101, 90, "codex", "/home/u/.local/bin/codex");
    add(200, 1, "sleep", "/usr/bin/sleep");

    FakeDesktop desktop;
    desktop.apps = {70};
    auto census = std::make_unique<CountingCensus>(proc.root(), std::set<std::int32_t>{60});
    // Taken before the move below, which hands over the pointer but leaves the object in place, so
    // the count stays readable while `hosts` keeps the census.
    auto& counting = *census;
    std::map<std::int32_t, int> reads;
    // The callback refers to `reads` and `proc`, and the class works on `desktop` itself. All
    // three are declared before `hosts` and so outlive it.
    SystemAgentHosts hosts(desktop, std::move(census), [&](std::int32_t pid) {
        ++reads[pid];
        return SystemProcessCensus::row(pid, proc.root());
    });

    // 100 and 101 share the ancestors 90 and 60, and 999 is asked for twice but exists nowhere.
    // This puts both a successful and a failed read up for reuse.
    const auto found = hosts.hosts(
        {{100, Kind::cli}, {999, Kind::cli}, {101, Kind::cli}, {200, Kind::cli}, {999, Kind::desktop}});
    // One result per request, in request order, with the repeated 999 keeping both its places.
    const std::vector<std::optional<AgentHost>> expected{AgentHost{70}, std::nullopt, AgentHost{70},
                                                         std::nullopt, std::nullopt};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(counting.snapshots, 1);
    EXPECT_EQ(desktop.asked, 1);
    // Comparing the whole map also rules out extra reads: 70, 90, 100, 101 and 200 come from the
    // snapshot, and pid 1, the parent of 70 and 200, is not looked up. The entry for 999 shows
    // that a failed read is remembered too.
    EXPECT_EQ(reads, (std::map<std::int32_t, int>{{60, 1}, {999, 1}}));

    // A second call starts afresh.
    EXPECT_EQ(hosts.hosts({{100, Kind::cli}}).front(), AgentHost{70});
    EXPECT_EQ(counting.snapshots, 2);
    // The read of 60 is repeated, so rows remembered during one call are not carried into the
    // next, when processes may have changed.
    EXPECT_EQ(reads[60], 2);

    EXPECT_TRUE(hosts.bringForward(70));
    // 100 is a running process but not in the desktop's application set.
    EXPECT_FALSE(hosts.bringForward(100));
}

} // namespace
} // namespace velkaro
