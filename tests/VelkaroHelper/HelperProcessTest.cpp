#include "App/Spawn.hpp"
#include "Models/AppVersion.hpp"
#include "Platform/UniqueFd.hpp"
#include "Power/SocketSleepFlagHelper.hpp"
#include "VelkaroHelper/LogindMock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Spawned;
using testing::TempDir;
using Kind = HelperCallError::Kind;
using SleepFlagProtocol::HelperState;

// Waits for one call of the client and returns its result; a call that never completes
// fails the test instead of hanging it.
template <class T> HelperResult<T> await(const std::function<void(std::function<void(HelperResult<T>)>)>& start) {
    auto promise = std::make_shared<std::promise<HelperResult<T>>>();
    auto future = promise->get_future();
    start([promise](HelperResult<T> result) { promise->set_value(std::move(result)); });
    if (future.wait_for(15s) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return std::unexpected(HelperCallError{Kind::timedOut, "test"});
    }
    return future.get();
}

// A raw connection from this process, for what the client never sends.
struct RawConnection {
    explicit RawConnection(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
    }
    void send(const std::string& bytes) const { (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything the helper sends until it closes, or nothing after `seconds` without end.
    [[nodiscard]] std::optional<std::string> untilClosed(double seconds = 5) const {
        std::string received;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd waiting{fd.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t count = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (count <= 0) return received;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return std::nullopt;
    }
    UniqueFd fd;
};

std::filesystem::path thisExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

class HelperProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(logind.started()); }

    std::unique_ptr<Spawned> startHelper(double watchdogSeconds = 60) {
        ::unlink(socket().c_str());
        auto helper = std::make_unique<Spawned>(
            VELKARO_HELPER,
            std::vector<std::string>{VELKARO_HELPER, "--socket", socket(), "--state-folder", stateFolder(),
                                     "--accepted-executable", thisExecutable(), "--watchdog-seconds",
                                     std::to_string(watchdogSeconds)},
            std::vector<std::pair<std::string, std::string>>{{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket()); }, 10));
        return helper;
    }
    [[nodiscard]] std::string socket() const { return temp / "helper.sock"; }
    [[nodiscard]] std::string stateFolder() const { return temp / "state"; }
    [[nodiscard]] bool markerExists() const { return std::filesystem::exists(temp / "state/sleep-flag-set"); }

    HelperResult<bool> set(bool on) {
        return await<bool>([&](auto done) { client.setSleepDisabled(on, std::move(done)); });
    }
    HelperResult<HelperState> status() {
        return await<HelperState>([&](auto done) { client.status(std::move(done)); });
    }
    HelperResult<bool> heartbeat() {
        return await<bool>([&](auto done) { client.heartbeat(std::move(done)); });
    }
    [[nodiscard]] std::string inhibitList() const {
        Spawned list("/usr/bin/systemd-inhibit", {"systemd-inhibit", "--list", "--no-pager"},
                     {{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}});
        list.wait(10);
        return list.out();
    }

    testing::LogindMock logind;
    TempDir temp;
    SocketSleepFlagHelper client{temp / "helper.sock", HelperPeerRequirement(::geteuid())};
};

TEST_F(HelperProcessTest, TheFourCallsSetAndClearTheLidSwitchLock) {
    auto helper = startHelper();
    std::atomic<int> losses = 0;
    client.setLostHandler([&] { ++losses; });

    EXPECT_EQ(status(), (HelperState{false, false, AppVersion::helperForm()}));
    EXPECT_EQ(set(true), true);
    EXPECT_EQ(status(), (HelperState{true, true, AppVersion::helperForm()}));
    EXPECT_TRUE(markerExists());
    const std::string held = inhibitList();
    EXPECT_NE(held.find("agent zumbrel"), std::string::npos) << held;
    EXPECT_NE(held.find("sleep:handle-lid-switch"), std::string::npos) << held;
    EXPECT_NE(held.find("SleepDisabled"), std::string::npos) << held;
    EXPECT_EQ(heartbeat(), true);

    EXPECT_EQ(set(false), false);
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(logind.waitForNoLocks());
    EXPECT_EQ(inhibitList().find("agent zumbrel"), std::string::npos);
    EXPECT_EQ(heartbeat(), false);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(await<void>([&](auto done) { client.retire(std::move(done)); }));
    EXPECT_EQ(helper->wait(2), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_TRUE(eventually([&] { return losses == 1; }, 2)); // the helper's end is a loss
    const auto afterwards = status();
    ASSERT_FALSE(afterwards);
    EXPECT_EQ(afterwards.error().kind, Kind::invalid); // nobody listens any more
}

TEST_F(HelperProcessTest, HeartbeatsKeepTheFlagAndTheirEndLetsTheWatchdogClearIt) {
    auto helper = startHelper(/*watchdogSeconds=*/1);
    ASSERT_EQ(set(true), true);
    const auto end = std::chrono::steady_clock::now() + 6s; // past the first 5 s tick
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(heartbeat(), true);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(status()->setByHelper, true);
    EXPECT_TRUE(eventually([&] { return helper->err().find("SleepDisabled cleared by the watchdog") != std::string::npos; }, 8))
        << helper->err();
    EXPECT_EQ(status(), (HelperState{false, false, AppVersion::helperForm()}));
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(logind.waitForNoLocks());
}

TEST_F(HelperProcessTest, SigtermClearsAnOwnedFlagAndTheNextStartRecoversAfterSigkill) {
    {
        SCOPED_TRACE("SIGTERM");
        auto helper = startHelper();
        ASSERT_EQ(set(true), true);
        helper->signal(SIGTERM);
        EXPECT_EQ(helper->wait(5), 0);
        EXPECT_NE(helper->err().find("stopping, clearing SleepDisabled"), std::string::npos) << helper->err();
        EXPECT_FALSE(markerExists());
        EXPECT_TRUE(logind.waitForNoLocks());
    }
    {
        SCOPED_TRACE("SIGKILL, then a new start");
        client.reconnect();
        auto helper = startHelper();
        ASSERT_EQ(set(true), true);
        const int inhibits = logind.calls("Inhibit");
        helper->signal(SIGKILL);
        helper->wait(5);
        EXPECT_TRUE(markerExists());

        client.reconnect();
        auto next = startHelper();
        EXPECT_TRUE(eventually([&] { return next->err().find("marker found at start, clearing SleepDisabled") != std::string::npos; }, 5))
            << next->err();
        EXPECT_TRUE(markerExists());
        EXPECT_EQ(status()->setByHelper, true); // recovering
        EXPECT_TRUE(eventually([&] { return !markerExists(); }, 14)); // after two more 5 s ticks
        EXPECT_EQ(status()->setByHelper, false);
        EXPECT_EQ(logind.calls("Inhibit"), inhibits); // the recovery takes no lock
        EXPECT_NE(next->err().find("SleepDisabled cleared by the watchdog"), std::string::npos);
    }
}

TEST_F(HelperProcessTest, RetireRepliesClosesLateConnectionsAndExits) {
    auto helper = startHelper();
    RawConnection retiring(socket());
    const auto started = std::chrono::steady_clock::now();
    retiring.send("{\"id\":9,\"call\":\"retire\"}\n");
    pollfd waiting{retiring.fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    char reply[64] = {};
    EXPECT_GT(::recv(retiring.fd.get(), reply, sizeof reply - 1, 0), 0);
    EXPECT_STREQ(reply, "{\"id\":9}\n");

    RawConnection late(socket()); // the helper waits for the first peer to go, at most 1 s
    late.send("{\"id\":1,\"call\":\"status\"}\n");
    EXPECT_EQ(late.untilClosed(), "");
    EXPECT_EQ(helper->wait(2), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s); // the 1 s fallback, and start-up slack
}

TEST_F(HelperProcessTest, StrangersAndMalformedLinesAreClosedWithoutAnAnswer) {
    auto helper = startHelper();
    ASSERT_EQ(set(true), true);

    Spawned stranger(VELKARO_HELPER_PEER, {VELKARO_HELPER_PEER, socket()});
    EXPECT_EQ(stranger.wait(10), 0);
    EXPECT_EQ(stranger.out(), "closed\n");

    const std::string lines[] = {
        "not json\n",
        "{\"id\":1,\"call\":\"reboot\"}\n",
        "{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":0}\n",
        "{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":false,\"x\":1}\n",
        "{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":false}" + std::string(4097, ' ') + "\n",
        std::string(8192, 'x'),
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.substr(0, 60));
        RawConnection connection(socket());
        connection.send(line);
        EXPECT_EQ(connection.untilClosed(), "");
    }
    EXPECT_EQ(status(), (HelperState{true, true, AppVersion::helperForm()}));
}

TEST_F(HelperProcessTest, TheClientSendsNothingToAnUntrustedSocketOrPeer) {
    // A socket of this test's own, so that anything sent would show.
    const auto path = temp / "other.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 4), 0);

    const struct {
        const char* name;
        uid_t socketOwner;
        uid_t expected;
        bool connects;
    } cases[] = {
        {"socket and peer of another user", ::geteuid(), ::geteuid() + 1, false},
        {"socket of the expected user, peer not", ::geteuid() + 1, ::geteuid() + 1, true},
    };
    for (const auto& [name, socketOwner, expected, connects] : cases) {
        SCOPED_TRACE(name);
        if (socketOwner != ::geteuid() && ::geteuid() != 0) continue; // only root gives a socket away
        ASSERT_EQ(::chown(path.c_str(), socketOwner, static_cast<gid_t>(-1)), 0);
        SocketSleepFlagHelper untrusting(path, HelperPeerRequirement(expected));
        bool lost = false;
        untrusting.setLostHandler([&] { lost = true; });
        const auto result = await<bool>([&](auto done) { untrusting.setSleepDisabled(true, std::move(done)); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::peerRejected);
        EXPECT_FALSE(HelperCall::isConnectionLoss(result.error()));

        const UniqueFd accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_EQ(accepted.valid(), connects);
        if (accepted.valid()) {
            char byte = 0;
            EXPECT_EQ(::recv(accepted.get(), &byte, 1, 0), 0); // closed, and nothing sent
        }
        EXPECT_FALSE(lost);
    }
}

} // namespace
} // namespace velkaro
