// The probes that ask logind, against python3-dbusmock's logind template on a private bus.
#include "Detection/PowerAssertions.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/SleepTimer.hpp"
#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Platform/UniqueFd.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>

namespace velkaro {
namespace {

using testing::PrivateBus;

const std::filesystem::path fixtures = VELKARO_FIXTURES;
// What the probes give the mock to answer: it may be slow on a busy machine, and a call
// that times out reads as "unknown", which these tests would take for a wrong answer.
constexpr double mockSeconds = testing::hangGuardSeconds;

class LogindProbes : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(bus_.startTemplate("logind", "org.freedesktop.login1",
                                       R"({"IdleAction": "suspend", "IdleActionUSec": 1800000000})"))
            << "python3-dbusmock's logind template did not start";
        auto connection = bus::Connection::open(bus::Connection::Kind::system, bus_.address());
        ASSERT_TRUE(connection.has_value());
        client_ = std::move(*connection);
    }

    // Takes a lock the way the application does; the lock lasts as long as the reply.
    bus::Message inhibit(const char* what, const char* mode) {
        auto reply =
            client_.call(logind::manager, "Inhibit", testing::hangGuardSeconds, [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "ssss", what, "test", "because", mode);
            });
        EXPECT_TRUE(reply.has_value());
        return reply ? std::move(*reply) : bus::Message{};
    }

    void addLidClosed(bool closed) {
        const bus::Target mock{"org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock"};
        auto reply = client_.call(mock, "AddProperty", testing::hangGuardSeconds, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b",
                                         closed ? 1 : 0);
        });
        ASSERT_TRUE(reply.has_value()) << bus::describe(reply.error());
    }

    SystemPowerContext power(std::string_view proc) const {
        return SystemPowerContext({.sysfs = fixtures / "sysfs" / "no-battery",
                                   .procfs = fixtures / "proc" / proc,
                                   .busAddress = bus_.address(),
                                   .busSeconds = mockSeconds});
    }

    PrivateBus bus_;
    bus::Connection client_;
};

TEST_F(LogindProbes, LidClosedComesFromLogindWhenItTellsIt) {
    // This logind does not have the property: the ACPI button answers.
    EXPECT_TRUE(power("lid-closed").lidClosed());
    addLidClosed(false);
    EXPECT_FALSE(power("lid-closed").lidClosed());
    EXPECT_FALSE(power("lid-open").read().lidClosed);
}

TEST_F(LogindProbes, LidClosedTrue) {
    addLidClosed(true);
    EXPECT_TRUE(power("lid-open").lidClosed());
}

TEST_F(LogindProbes, ListsBlockingSleepLocksUntilTheirFdIsClosed) {
    SystemPowerAssertions assertions(bus_.address(), mockSeconds);
    EXPECT_TRUE(assertions.assertingPIDs().empty());
    {
        auto lidLock = inhibit("handle-lid-switch", "block");
        auto delayLock = inhibit("sleep", "delay");
        EXPECT_TRUE(assertions.assertingPIDs().empty());
        auto sleepLock = inhibit("idle:sleep", "block");
        EXPECT_EQ(assertions.assertingPIDs(), (std::set<std::int32_t>{123456})); // the pid the mock reports
    }
    // Closing the fds releases the locks; the mock notices on its own time.
    EXPECT_TRUE(testing::eventually([&] { return assertions.assertingPIDs().empty(); }));
}

TEST_F(LogindProbes, SleepTimerFromLogindsIdleAction) {
    SystemSleepTimer timer({.busAddress = bus_.address(),
                            .currentDesktop = "",
                            .gsettings = "/nonexistent",
                            .busSeconds = mockSeconds});
    EXPECT_EQ(timer.sleepTimerMinutes(false), 30);
    EXPECT_EQ(timer.sleepTimerMinutes(true), 30);
}

TEST(LogindAbsent, AnAbsentBusIsUnknownNotAnError) {
    const std::string nowhere = "unix:path=/nonexistent/velkaro-test-bus";
    EXPECT_EQ(bus::systemBusOfThisThread(nowhere), nullptr);
    EXPECT_TRUE(SystemPowerAssertions(nowhere).assertingPIDs().empty());
    SystemSleepTimer timer({.busAddress = nowhere, .currentDesktop = "", .gsettings = "/nonexistent"});
    EXPECT_EQ(timer.sleepTimerMinutes(false), std::nullopt);
}

// A bus daemon that hangs: its socket takes connections into the backlog and never answers.
UniqueFd silentSocket(const std::filesystem::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return {};
    return fd;
}

// Each call ends at its own time-out (0.2 s, and the probes' own second), not at the bus
// library's limit for setting up a connection (90 s; 25 s in older versions of the library)
// when it calls or closes one that is still being set up: calls on connections enough that
// that limit would add up past the hang guard end within it.
TEST(LogindSilent, AHungBusEndsEachCallAtItsTimeOut) {
    testing::TempDir dir;
    const auto socketPath = dir / "bus";
    UniqueFd listener = silentSocket(socketPath);
    ASSERT_TRUE(listener.valid());
    const std::string address = "unix:path=" + socketPath.string();

    // Enough that the library's limit, 25 s at the least, adds up past the hang guard.
    constexpr int connections = static_cast<int>(testing::hangGuardSeconds / 25) + 1;
    struct Outcome {
        std::vector<std::expected<bus::Message, bus::Error>> replies;
        bool opened = true;
        bool asserting = true;
        bool lidClosed = false;
    };
    Outcome outcome;
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread calls([&] {
        for (int i = 0; i < connections; ++i) {
            auto connection = bus::Connection::open(bus::Connection::Kind::system, address);
            outcome.opened = outcome.opened && connection.has_value(); // the backlog took it; nobody answers
            if (!connection) continue;
            outcome.replies.push_back(connection->call(logind::manager, "ListInhibitors", 0.2));
        } // closing each does not wait for the set-up either
        // The probes answer "unknown" and fall back where they can.
        outcome.asserting = !SystemPowerAssertions(address).assertingPIDs().empty();
        const SystemPowerContext power({.sysfs = fixtures / "sysfs" / "no-battery",
                                        .procfs = fixtures / "proc" / "lid-closed",
                                        .busAddress = address});
        outcome.lidClosed = power.lidClosed();
        ended.set_value();
    });
    const bool inTime = end.wait_for(testing::hangGuard) == std::future_status::ready;
    if (!inTime) listener.reset(); // the bus goes: a call still waiting for it ends now
    calls.join();
    EXPECT_TRUE(inTime) << "a call waited for the bus library's own limits";
    EXPECT_TRUE(outcome.opened);
    ASSERT_EQ(outcome.replies.size(), static_cast<std::size_t>(connections));
    for (const auto& reply : outcome.replies) {
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().errorNumber, ETIMEDOUT);
    }
    EXPECT_FALSE(outcome.asserting);
    EXPECT_TRUE(outcome.lidClosed);
}

} // namespace
} // namespace velkaro
