// Attacks on the real helper by another local user (uid 65534, through setpriv: these
// tests need root and are skipped without it).
#include "VelkaroHelper/HelperProcess.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::secondsSince;
using testing::Spawned;
using testing::waitForOutput;

// The executable the helper accepts in these tests: one the attacker can run too, as it
// could run the installed application.
const std::filesystem::path standIn = "/usr/bin/sleep";

class HelperAttackTest : public testing::HelperProcessTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "another user's processes need root";
        HelperProcessTest::SetUp();
        openToOthers();
    }

    // Connects, forks, and runs the accepted executable under the connecting pid while
    // the child sends "set true" and "retire"; what the child received, "end" last.
    std::unique_ptr<Spawned> race(bool hostile) const {
        std::vector<std::string> arguments{VELKARO_HELPER_PEER, "race", socket(), standIn, "3600"};
        return hostile ? asNobody(arguments) : std::make_unique<Spawned>(VELKARO_HELPER_PEER, arguments);
    }
    static std::string outcome(const Spawned& racer) {
        EXPECT_TRUE(waitForOutput(racer, [](const std::string& out) { return out.ends_with("end\n"); }));
        return racer.out();
    }
    static bool runs(const Spawned& racer, const std::filesystem::path& executable) {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(racer.pid()) + "/exe", error) == executable;
    }
};

// A peer of the accepted executable (as another user when `asNobody`) that sends what it
// is told: "on", "off", "beat".
class Commanded {
  public:
    using Spawn = std::function<std::unique_ptr<Spawned>(std::vector<std::string>)>;
    Commanded(const std::string& socket, const std::filesystem::path& fifo, const Spawn& spawn) {
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        ::chmod(fifo.c_str(), 0666);
        writer_.reset(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
        peer_ = spawn({VELKARO_HELPER_PEER, "commands", socket, fifo.string(), standIn, "3600"});
    }
    // The reply's line to `command`, without its newline.
    std::string send(const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(writer_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ++sent_;
        const bool answered = waitForOutput(
            *peer_, [&](const std::string& out) { return std::ranges::count(out, '\n') == sent_; });
        if (!answered) return "(no answer)";
        std::istringstream lines(peer_->out());
        std::string last;
        for (std::string next; std::getline(lines, next);)
            last = next;
        return last;
    }
    Spawned& process() { return *peer_; }

  private:
    UniqueFd writer_;
    std::unique_ptr<Spawned> peer_;
    long sent_ = 0;
};

constexpr const char* refusedLine = "{\"error\":\"notAuthorized\"}\n";
constexpr const char* granted = "{\"id\":1,\"on\":true}\n{\"id\":2}\nend\n";

TEST_F(HelperAttackTest, ForkThenExecUnderSocketActivationIsRefusedToAnotherUser) {
    // The service manager starts the helper in its own place on the racer's connection,
    // but is held still until the racer runs the accepted executable, so that the helper
    // looks at the peer only then: every attempt gets past the executable filter and only
    // the uid can stop it.
    const auto attempt = [&](Spawned& activated, bool hostile) {
        activated.signal(SIGSTOP);
        auto racer = race(hostile);
        EXPECT_TRUE(eventually([&] { return runs(*racer, standIn); }));
        activated.signal(SIGCONT);
        return outcome(*racer);
    };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        auto helper = startActivated(standIn);
        const int checks = logind.polkitChecks();
        // Told why, and nothing served.
        EXPECT_EQ(attempt(*helper, /*hostile=*/true), refusedLine + std::string("end\n"));
        EXPECT_EQ(logind.polkitChecks(), checks + 1); // past the executable filter: refused as uid 65534
        EXPECT_FALSE(helper->wait(0.2)) << "the helper was retired";
        EXPECT_TRUE(logind.ourLocks().empty());
        helper->signal(SIGTERM);
        EXPECT_EQ(helper->wait(), 0);
        EXPECT_NE(helper->err().find("refused a connection: uid 65534 may not hold the lid switch"), std::string::npos)
            << helper->err();
    }
    EXPECT_EQ(logind.calls("Inhibit"), 0);
    EXPECT_FALSE(markerExists());

    SCOPED_TRACE("the accepted user");
    auto helper = startActivated(standIn);
    EXPECT_EQ(attempt(*helper, /*hostile=*/false), granted);
    EXPECT_EQ(helper->wait(), 0); // retired
    EXPECT_EQ(logind.calls("Inhibit"), 1);
}

TEST_F(HelperAttackTest, ForkThenExecAgainstARunningHelperIsRefusedToAnotherUser) {
    auto helper = startHelper({.accepted = standIn});
    const int checks = logind.polkitChecks();
    // The helper is held still until the attacker runs the accepted executable, so that
    // every attempt gets past the executable filter and only the uid can stop it.
    const auto attempt = [&](bool hostile) {
        helper->signal(SIGSTOP);
        auto racer = race(hostile);
        EXPECT_TRUE(eventually([&] { return runs(*racer, standIn); }));
        helper->signal(SIGCONT);
        return outcome(*racer);
    };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attempt(/*hostile=*/true), refusedLine + std::string("end\n"));
    }
    EXPECT_EQ(logind.polkitChecks(), checks + 20);
    EXPECT_FALSE(helper->wait(0.2)) << "the helper was retired";
    EXPECT_EQ(logind.calls("Inhibit"), 0);
    EXPECT_FALSE(markerExists());

    SCOPED_TRACE("the accepted user");
    EXPECT_EQ(attempt(/*hostile=*/false), granted);
    EXPECT_EQ(helper->wait(), 0);
}

// Each user's "off", retire or silence ends that user's wish only, and each user's
// heartbeat is answered for its own wish: the helper stays while another user's wish
// stands, and leaves after a retire only once none does.
TEST_F(HelperAttackTest, OneUsersOffRetireOrSilenceEndsOnlyItsOwnWish) {
    ASSERT_TRUE(logind.grantLidSwitchTo({::geteuid(), 65534}));
    // A grace of 8 s, which B's beats (one about every 0.5 s) never come near on the
    // busiest machine.
    auto helper = startHelper({.watchdogSeconds = 8, .accepted = standIn});
    // Each peer is taken while it runs the accepted executable: the helper is held still
    // until then.
    const auto connect = [&](const char* name, const Commanded::Spawn& spawn) {
        helper->signal(SIGSTOP);
        auto peer = std::make_unique<Commanded>(socket(), temp / name, spawn);
        EXPECT_TRUE(eventually([&] { return runs(peer->process(), standIn); }));
        helper->signal(SIGCONT);
        return peer;
    };
    auto a = connect("a", [](std::vector<std::string> arguments) {
        return std::make_unique<Spawned>(VELKARO_HELPER_PEER, arguments);
    });
    auto b = connect("b", &HelperAttackTest::asNobody);

    EXPECT_EQ(a->send("on"), "{\"id\":1,\"on\":true}");
    EXPECT_EQ(b->send("on"), "{\"id\":1,\"on\":true}");
    const auto beating = std::chrono::steady_clock::now();
    while (secondsSince(beating) < 14) { // past two watchdog steps: A's silence ends A's wish
        EXPECT_TRUE(b->send("beat").ends_with(",\"on\":true}"));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(a->send("beat"), "{\"id\":2,\"on\":false}"); // B's wish is no answer to A
    EXPECT_EQ(a->send("on"), "{\"id\":3,\"on\":true}");
    EXPECT_EQ(a->send("off"), "{\"id\":4,\"on\":true}"); // B still wants it
    EXPECT_EQ(a->send("retire"), "{\"id\":5}");            // answered, and the helper stays for B
    EXPECT_TRUE(b->send("beat").ends_with(",\"on\":true}"));
    EXPECT_EQ(logind.ourLocks().size(), 1u);
    EXPECT_TRUE(logind.waitForNoLocks()) << helper->err(); // B fell silent
    EXPECT_TRUE(eventually([&] {
        return helper->err().find("SleepDisabled cleared by the watchdog") != std::string::npos;
    })) << helper->err();

    // B's own wish alone: B's retire ends it, and the helper leaves.
    EXPECT_TRUE(b->send("on").ends_with(",\"on\":true}"));
    EXPECT_TRUE(b->send("retire").ends_with("}"));
    EXPECT_TRUE(logind.waitForNoLocks());
    EXPECT_EQ(helper->wait(), 0);
}

// Another user who may hold the lid switch, with no wish of its own, retires the helper
// on new connections as fast as it can. The helper, started on demand, stays for every
// connection: each request of this user on a new connection is served, and the wish it
// leaves is kept.
TEST_F(HelperAttackTest, AnotherUsersRetireLoopTurnsAwayNoRequestAndEndsNoWish) {
    ASSERT_TRUE(logind.grantLidSwitchTo({::geteuid(), 65534}));
    auto activator = startOnDemand(VELKARO_HELPER_PEER);
    auto attacker = asNobody({VELKARO_HELPER_PEER, "retiring", socket()});
    const auto retires = [&] {
        const std::string err = activator->err();
        std::size_t count = 0;
        for (auto at = err.find("uid 65534 retired"); at != std::string::npos; at = err.find("uid 65534 retired", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return retires() > 0; })) << activator->err();

    for (int request = 0; request < 10; ++request) { // the last one asks for the flag
        SCOPED_TRACE(request);
        std::vector<std::string> arguments{VELKARO_HELPER_PEER, socket()};
        if (request == 9) arguments.insert(arguments.begin() + 1, "on");
        Spawned asking(VELKARO_HELPER_PEER, arguments);
        EXPECT_EQ(asking.wait(), 0);
        EXPECT_TRUE(asking.out().starts_with("reply {\"id\":1,")) << asking.out();
    }
    const std::size_t before = retires();
    ASSERT_TRUE(eventually([&] { return retires() > before; })) << activator->err();
    EXPECT_EQ(logind.ourLocks().size(), 1u) << activator->err();

    attacker->signal(SIGTERM);
    EXPECT_EQ(attacker->wait(), 0);
    EXPECT_TRUE(attacker->out().starts_with("retired ")) << attacker->out();
    activator->signal(SIGTERM);
    EXPECT_EQ(activator->wait(), 0);
    EXPECT_TRUE(logind.waitForNoLocks());
}

// What the helper's time per call is under such a load is a benchmark's question; here
// every call is answered.
TEST_F(HelperAttackTest, ElevenHundredIdleConnectionsLeaveEveryCallAnswered) {
    auto helper = startHelper();
    ASSERT_TRUE(limitOpenFiles(helper->pid(), 1024));
    auto holder = asNobody({VELKARO_HELPER_PEER, "hold", socket(), "1100", "3600"});
    ASSERT_TRUE(waitForOutput(*holder, [](const std::string& out) { return out.starts_with("held "); }));
    EXPECT_EQ(holder->out(), "held 1100\n");

    for (int call = 0; call < 5; ++call) {
        SCOPED_TRACE(call);
        client.reconnect();
        EXPECT_TRUE(status());
    }
}

TEST_F(HelperAttackTest, AnotherUsersHeldConnectionsLeaveEveryCallAnswered) {
    // The other user may hold the lid switch too, and runs the accepted executable (here
    // the peer program, which also plays the application): each connection it holds is
    // served, idle, for good.
    ASSERT_TRUE(logind.grantLidSwitchTo({::geteuid(), 65534}));
    auto helper = startHelper({.accepted = VELKARO_HELPER_PEER});
    const int checks = logind.polkitChecks();
    auto holder = asNobody({VELKARO_HELPER_PEER, "hold", socket(), "48", "3600"});
    ASSERT_TRUE(waitForOutput(*holder, [](const std::string& out) { return out.starts_with("held "); }));
    EXPECT_EQ(holder->out(), "held 48\n"); // as many as the backlog lets it open
    // The eight it may hold are taken and polkit was asked about each; the rest refused.
    ASSERT_TRUE(eventually([&] { return logind.polkitChecks() == checks + 8; })) << logind.polkitChecks();

    int answered = 0;
    int failed = 0;
    for (int call = 0; call < 60 && failed < 3; ++call) { // a new connection for each call
        Spawned application(VELKARO_HELPER_PEER, {VELKARO_HELPER_PEER, socket()});
        EXPECT_EQ(application.wait(), 0);
        if (application.out().starts_with("reply ")) ++answered;
        else ADD_FAILURE() << ++failed << ": " << application.out();
    }
    EXPECT_EQ(answered, 60);
    EXPECT_NE(helper->err().find("uid 65534 holds 8 connections already"), std::string::npos) << helper->err();
}

TEST_F(HelperAttackTest, AtMostThirtyTwoConnectionsAreHeldAndTheNextWaitsForRoom) {
    const std::vector<uid_t> others{65534, 65533, 65532, 65531};
    std::vector<uid_t> allowed(others);
    allowed.push_back(::geteuid());
    ASSERT_TRUE(logind.grantLidSwitchTo(allowed));
    auto helper = startHelper({.accepted = VELKARO_HELPER_PEER});
    const int checks = logind.polkitChecks();
    std::vector<std::unique_ptr<Spawned>> holders;
    for (const uid_t uid : others) { // eight each, the most one user may hold
        const std::string id = std::to_string(uid);
        holders.push_back(std::make_unique<Spawned>(
            "/usr/bin/setpriv",
            std::vector<std::string>{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                     VELKARO_HELPER_PEER, "hold", socket(), "8", "3600"}));
        ASSERT_TRUE(
            waitForOutput(*holders.back(), [](const std::string& out) { return out.starts_with("held "); }));
        EXPECT_EQ(holders.back()->out(), "held 8\n");
    }
    // All taken: polkit was asked about each.
    ASSERT_TRUE(eventually([&] { return logind.polkitChecks() == checks + 32; })) << logind.polkitChecks();

    Spawned waiting(VELKARO_HELPER_PEER, {VELKARO_HELPER_PEER, socket()}); // the 33rd
    // While it waits in the backlog the helper idles, not watching a socket it may not take
    // from: over 5 s it uses next to no processor time on any machine (load only lowers
    // it), where one that spun would use whatever share of a processor it got.
    const double before = testing::cpuSeconds(helper->pid());
    EXPECT_FALSE(eventually([&] { return testing::cpuSeconds(helper->pid()) - before > 0.5; }, 5))
        << testing::cpuSeconds(helper->pid()) - before << " s of processor time";
    EXPECT_EQ(waiting.out(), "");     // not answered while all are held
    holders.front()->signal(SIGKILL); // its eight close
    EXPECT_EQ(waiting.wait(), 0);
    EXPECT_TRUE(waiting.out().starts_with("reply ")) << waiting.out();
}

TEST_F(HelperAttackTest, ConnectAndCloseFloodersLeaveEveryCallAnsweredAndTheLogQuiet) {
    auto helper = startHelper();
    const auto flooding = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Spawned>> flooders;
    for (int i = 0; i < 4; ++i)
        flooders.push_back(asNobody({VELKARO_HELPER_PEER, "flood", socket()}));
    ASSERT_TRUE(eventually([&] { return helper->err().find("refused a connection") != std::string::npos; }))
        << "the flood did not start";

    int answered = 0;
    for (int call = 0; call < 60; ++call) {
        client.reconnect(); // every call connects anew, through the flood
        const auto reply = status();
        if (reply) ++answered;
        else ADD_FAILURE() << reply.error().description();
    }
    EXPECT_EQ(answered, 60);

    long connections = 0;
    for (auto& flooder : flooders)
        flooder->signal(SIGTERM);
    for (auto& flooder : flooders) {
        EXPECT_EQ(flooder->wait(), 0);
        connections += std::stol("0" + flooder->out());
    }
    EXPECT_GT(connections, 1000);
    // The refusals are logged at most once a second, counted: never more lines than the
    // seconds since the flood began allow, whatever the load, and more than the first.
    const auto lines = [&] {
        int count = 0;
        std::istringstream log(helper->err());
        for (std::string line; std::getline(log, line);)
            if (line.find("refused") != std::string::npos) ++count;
        return count;
    };
    EXPECT_TRUE(eventually([&] { return lines() >= 2; })) << helper->err();
    const int logged = lines();
    const double seconds = secondsSince(flooding);
    EXPECT_LE(logged, static_cast<int>(seconds) + 2) << connections << " connections in " << seconds << " s\n"
                                                      << helper->err();
}

} // namespace
} // namespace velkaro
