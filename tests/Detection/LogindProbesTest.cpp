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
#include <filesystem>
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

TEST(LogindSilent, AHungBusEndsEachCallAtItsTimeOut) {
    testing::TempDir dir;
    const auto socketPath = dir / "bus";
    const UniqueFd listener = silentSocket(socketPath);
    ASSERT_TRUE(listener.valid());
    const std::string address = "unix:path=" + socketPath.string();

    const auto started = std::chrono::steady_clock::now();
    {
        auto connection = bus::Connection::open(bus::Connection::Kind::system, address);
        ASSERT_TRUE(connection.has_value()); // the backlog took it; nobody ever answers
        const auto reply = connection->call(logind::manager, "ListInhibitors", 0.2);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().errorNumber, ETIMEDOUT);
    } // closing it does not wait for the set-up either

    // The probes answer "unknown" and fall back where they can.
    EXPECT_TRUE(SystemPowerAssertions(address).assertingPIDs().empty());
    const SystemPowerContext power({.sysfs = fixtures / "sysfs" / "no-battery",
                                    .procfs = fixtures / "proc" / "lid-closed",
                                    .busAddress = address});
    EXPECT_TRUE(power.lidClosed());
    // Each call ended at its own time-out (0.2 s, and the probes' own second), not at the
    // bus library's 25 s for setting up a connection: one call that waited for that alone
    // would take longer than all of them together may.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
}

} // namespace
} // namespace velkaro
