// The single-instance claim as real processes: copies of a probe that claims it the way
// the application does, on one private session bus or, without a bus, on one lock file.
#include "App/SingleInstance.hpp"
#include "Platform/Bus.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"
#include "Spawn.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {
namespace {

using testing::PrivateBus;
using testing::Spawned;
using testing::TempDir;
using testing::waitForOutput;
using Clock = std::chrono::steady_clock;

const std::string alreadyRunning = "agent zumbrel is already running.\n";

long countOf(const std::string& text, const std::string& line) {
    long count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

bool isRunning(const Spawned& program) {
    return ::kill(program.pid(), 0) == 0;
}

const std::string pause = "pause\n";

// The time a copy that gives way spends in its pauses at the least: the sum of their lengths.
const auto allPauses = std::chrono::duration<double>(SingleInstance::pauses * SingleInstance::pause);

// Whether the program is stopped (by a signal), as the kernel says.
bool isStopped(const Spawned& program) {
    std::ifstream stat("/proc/" + std::to_string(program.pid()) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    const auto end = fields.rfind(')'); // the name may hold blanks and parentheses
    return end != std::string::npos && fields.compare(end, 3, ") T") == 0;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    // A copy of the probe; `stopAtFirstPause`: it stops itself there.
    std::unique_ptr<Spawned> start(bool withBus, bool stopAtFirstPause = false) {
        const std::string address = withBus ? bus_.address() : "unix:path=" + (runtime_ / "no-bus").string();
        std::vector<std::pair<std::string, std::string>> environment{
            {"DBUS_SESSION_BUS_ADDRESS", address}, {"XDG_RUNTIME_DIR", runtime_.path().string()}};
        if (stopAtFirstPause) environment.emplace_back("PROBE_STOP_AT_FIRST_PAUSE", "1");
        return std::make_unique<Spawned>(VELKARO_SINGLE_INSTANCE_PROBE, std::vector<std::string>{"probe"},
                                         environment);
    }

    static bool becomesRunning(const Spawned& program) {
        return waitForOutput(program,
                             [](const std::string& out) { return out.find("running") != std::string::npos; });
    }

    PrivateBus bus_;
    TempDir runtime_;
};

TEST_F(SingleInstanceTest, ALaterCopyWaitsForItsPredecessorThenHandsOverOrStarts) {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    struct Case {
        const char* name;
        bool withBus;
        bool predecessorQuits; // SIGTERM to the running copy once the later one waits
    };
    const Case cases[] = {
        {"on the bus, beside a running copy: hand-over after every pause", true, false},
        {"on the bus, the running copy quits: the later one starts", true, true},
        {"lock file, beside a running copy: the message after every pause", false, false},
        {"lock file, the running copy quits: the later one starts", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = start(c.withBus);
        ASSERT_TRUE(becomesRunning(*first)) << first->err();
        const auto started = Clock::now();
        std::unique_ptr<Spawned> second;
        if (c.predecessorQuits) {
            // The later copy takes over at its next try, not at the end of its wait. It stops
            // itself at its first pause, and goes on only once the running copy is gone and
            // has left the name or the lock free.
            second = start(c.withBus, /*stopAtFirstPause=*/true);
            ASSERT_TRUE(testing::eventually([&] { return isStopped(*second); })) << second->err();
            first->signal(SIGTERM);
            EXPECT_EQ(first->wait(), 0);
            if (c.withBus) {
                ASSERT_TRUE(testing::eventually([&] { return bus_.ownerPid("com.velkaro.app") == -1; }));
            }
            second->signal(SIGCONT);
            EXPECT_TRUE(becomesRunning(*second)) << second->err();
            EXPECT_EQ(second->out(), pause + "running\n") << "the try after its first pause took over";
            EXPECT_EQ(countOf(first->out(), "ShowPreferences"), 0) << "the later copy called nothing";
            EXPECT_EQ(second->err(), "");
        } else {
            second = start(c.withBus);
            EXPECT_EQ(second->wait(), 0);
            // It waited its 5 s for the running copy to go first: no load shortens them.
            EXPECT_GE(Clock::now() - started, allPauses);
            EXPECT_EQ(second->err(), alreadyRunning);
            std::string pauses;
            for (int i = 0; i < SingleInstance::pauses; ++i) pauses += pause;
            EXPECT_EQ(second->out(), pauses) << "every pause, and nothing else";
            EXPECT_TRUE(isRunning(*first));
            const long expected = c.withBus ? 1 : 0; // no hand-over without a bus
            EXPECT_TRUE(waitForOutput(*first, [&](const std::string& out) {
                return countOf(out, "ShowPreferences") == expected;
            })) << first->out();
        }
        first->signal(SIGTERM);
        second->signal(SIGTERM);
        first->wait();
        second->wait();
    }
}

TEST_F(SingleInstanceTest, TwoCopiesStartedTogetherLeaveExactlyOneRunning) {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    const auto started = Clock::now(); // before either copy starts its pauses
    auto one = start(/*withBus=*/true);
    auto two = start(/*withBus=*/true);
    std::optional<int> oneStatus;
    std::optional<int> twoStatus;
    while (!oneStatus && !twoStatus && Clock::now() - started < testing::hangGuard) {
        oneStatus = one->wait(0.05);
        twoStatus = two->wait(0.05);
    }
    ASSERT_TRUE(oneStatus || twoStatus) << "neither copy gave way";
    EXPECT_GE(Clock::now() - started, allPauses); // its pauses, which no load shortens
    Spawned& quitter = oneStatus ? *one : *two;
    Spawned& runner = oneStatus ? *two : *one;
    EXPECT_EQ(quitter.wait(0), 0);
    EXPECT_EQ(countOf(quitter.out(), pause), SingleInstance::pauses) << "it gave way after its last pause";
    EXPECT_EQ(quitter.err(), alreadyRunning);
    EXPECT_TRUE(isRunning(runner));
    EXPECT_TRUE(waitForOutput(runner, [](const std::string& out) {
        return out == "running\nShowPreferences\n";
    })) << runner.out();

    // The desktop's reopen reaches the running copy too.
    auto desktop = bus::Connection::open(bus::Connection::Kind::user, bus_.address());
    ASSERT_TRUE(desktop.has_value());
    auto activated = desktop->call({"com.velkaro.app", "/com/velkaro/app", "org.freedesktop.Application"}, "Activate",
                                   30.0, [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); });
    EXPECT_TRUE(activated.has_value()) << bus::describe(activated.error());
    EXPECT_TRUE(waitForOutput(runner, [](const std::string& out) { return out.ends_with("Activate\n"); }))
        << runner.out();
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.wait(), 0);
}

} // namespace
} // namespace velkaro
