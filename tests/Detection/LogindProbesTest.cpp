// The probes that ask logind, against python3-dbusmock's logind template on a private bus.
#include "Detection/PowerAssertions.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/SleepTimer.hpp"
#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Support/PrivateBus.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <filesystem>

namespace velkaro {
namespace {

using testing::PrivateBus;

const std::filesystem::path fixtures = VELKARO_FIXTURES;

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
        auto reply = client_.call(logind::manager, "Inhibit", 5.0, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssss", what, "test", "because", mode);
        });
        EXPECT_TRUE(reply.has_value());
        return reply ? std::move(*reply) : bus::Message{};
    }

    void addLidClosed(bool closed) {
        const bus::Target mock{"org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock"};
        auto reply = client_.call(mock, "AddProperty", 5.0, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b",
                                         closed ? 1 : 0);
        });
        ASSERT_TRUE(reply.has_value()) << bus::describe(reply.error());
    }

    SystemPowerContext power(std::string_view proc) const {
        return SystemPowerContext({.sysfs = fixtures / "sysfs" / "no-battery",
                                   .procfs = fixtures / "proc" / proc,
                                   .busAddress = bus_.address()});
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
    SystemPowerAssertions assertions(bus_.address());
    EXPECT_TRUE(assertions.assertingPIDs().empty());
    {
        auto lidLock = inhibit("handle-lid-switch", "block");
        auto delayLock = inhibit("sleep", "delay");
        EXPECT_TRUE(assertions.assertingPIDs().empty());
        auto sleepLock = inhibit("idle:sleep", "block");
        EXPECT_EQ(assertions.assertingPIDs(), (std::set<std::int32_t>{123456})); // the pid the mock reports
    }
    // Closing the fds releases the locks; the mock notices on its own time.
    bool released = false;
    for (int i = 0; i < 100 && !released; ++i) {
        released = assertions.assertingPIDs().empty();
        if (!released) ::usleep(50'000);
    }
    EXPECT_TRUE(released);
}

TEST_F(LogindProbes, SleepTimerFromLogindsIdleAction) {
    SystemSleepTimer timer({.busAddress = bus_.address(), .currentDesktop = "", .gsettings = "/nonexistent"});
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

} // namespace
} // namespace velkaro
