#include "Models/AppVersion.hpp"
#include "VelkaroHelper/HelperProcess.hpp"
#include "VelkaroHelper/HelperService.hpp"
#include "VelkaroHelper/SystemSleepFlag.hpp"
#include "Platform/LogindInhibitors.hpp"

#include <atomic>
#include <optional>
#include <set>
#include <thread>

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HelperProcessTest;
using testing::RawConnection;
using testing::Spawned;
using testing::await;
using testing::secondsSince;
using Kind = HelperCallError::Kind;
using SleepFlagProtocol::HelperState;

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
    EXPECT_NE(held.find(lidLockWhy), std::string::npos) << held;
    EXPECT_EQ(heartbeat(), true);

    EXPECT_EQ(set(false), false);
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(logind.waitForNoLocks());
    EXPECT_EQ(inhibitList().find("agent zumbrel"), std::string::npos);
    EXPECT_EQ(heartbeat(), false);

    EXPECT_TRUE(await<void>([&](auto done) { client.retire(std::move(done)); }));
    EXPECT_EQ(helper->wait(), 0);
    EXPECT_TRUE(eventually([&] { return losses == 1; })); // the helper's end is a loss
    const auto afterwards = status();
    ASSERT_FALSE(afterwards);
    EXPECT_EQ(afterwards.error().kind, Kind::invalid); // nobody listens any more
}

TEST_F(HelperProcessTest, HeartbeatsKeepTheFlagAndTheirEndLetsTheWatchdogClearIt) {
    // A grace of 8 s, which the heartbeats below (one about every 0.3 s) never come near on
    // the busiest machine; without them the flag would be gone by the second 5 s step.
    auto helper = startHelper({.watchdogSeconds = 8});
    ASSERT_EQ(set(true), true);
    const auto end = std::chrono::steady_clock::now() + 14s; // past two 5 s steps
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(heartbeat(), true) << helper->err();
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(status()->setByHelper, true);
    EXPECT_TRUE(eventually([&] {
        return helper->err().find("SleepDisabled cleared by the watchdog") != std::string::npos;
    })) << helper->err();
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
        EXPECT_EQ(helper->wait(), 0);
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
        helper->wait();
        EXPECT_TRUE(markerExists());

        client.reconnect();
        auto next = startHelper();
        EXPECT_TRUE(eventually([&] {
            return next->err().find("marker found at start, clearing SleepDisabled") != std::string::npos;
        })) << next->err();
        EXPECT_TRUE(markerExists());
        EXPECT_EQ(status()->setByHelper, true); // recovering
        EXPECT_TRUE(eventually([&] { return !markerExists(); })); // after two more 5 s ticks
        EXPECT_EQ(status()->setByHelper, false);
        EXPECT_EQ(logind.calls("Inhibit"), inhibits); // the recovery takes no lock
        EXPECT_NE(next->err().find("SleepDisabled cleared by the watchdog"), std::string::npos);
    }
}

TEST_F(HelperProcessTest, AUserPolkitRefusesIsToldSoAndItIsNoLoss) {
    ASSERT_TRUE(logind.grantLidSwitchTo({::geteuid() + 1})); // another user only
    auto helper = startHelper();
    std::atomic<int> losses = 0;
    client.setLostHandler([&] { ++losses; });
    for (int call = 0; call < 2; ++call) { // each call connects and is asked about anew
        SCOPED_TRACE(call);
        const auto answer = set(true);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, Kind::notAuthorized);
        EXPECT_FALSE(HelperCall::isConnectionLoss(answer.error()));
    }
    EXPECT_EQ(losses, 0);
    EXPECT_EQ(logind.calls("Inhibit"), 0);
    EXPECT_FALSE(markerExists());
    EXPECT_NE(helper->err().find("may not hold the lid switch"), std::string::npos) << helper->err();
}

// Whatever else polkit says than yes or no, the peer hears "not now" before the helper
// closes, and is asked about anew on its next connection: never a close without a word,
// which the application would take for a helper that is gone.
TEST_F(HelperProcessTest, APolkitReplyOtherThanYesOrNoIsNotNow) {
    auto helper = startHelper();
    std::atomic<int> losses = 0;
    client.setLostHandler([&] { ++losses; });
    const struct {
        const char* name;
        const char* signature;
        const char* code;
    } cases[] = {
        {"a reply of another signature", "(bb)", "ret = (True, False)\n"},
        {"a reply without a structure", "b", "ret = True\n"},
        {"an error", "(bba{ss})", "raise dbus.exceptions.DBusException('busy', name='org.freedesktop.DBus.Error.Failed')\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(logind.answerPolkitChecks(c.signature, c.code));
        const auto answer = status();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, Kind::notNow);
    }
    EXPECT_EQ(losses, 0);
    ASSERT_TRUE(logind.grantLidSwitchTo({::geteuid()}));
    EXPECT_EQ(status(), (HelperState{false, false, AppVersion::helperForm()}));
}

// A retire ends its sender's wish, and with it the lock, at once. The process stays for
// every connection, however long it stays open, and leaves only once none is left and no
// wish stands, a grace after the last one closed (the retiring one, which the helper waits
// for here: it goes last). Its timers never fire early, so however busy the machine, it is
// never gone sooner.
TEST_F(HelperProcessTest, ARetireEndsItsSendersWishAtOnceAndTheHelperLeavesAGraceAfterItsLastConnection) {
    auto helper = startHelper({.retireWaitSeconds = testing::hangGuardSeconds});
    RawConnection wishing(socket());
    wishing.send("{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":true}\n");
    ASSERT_EQ(wishing.line(), "{\"id\":1,\"on\":true}\n");
    RawConnection retiring(socket());
    retiring.send("{\"id\":9,\"call\":\"retire\"}\n");
    EXPECT_EQ(retiring.line(), "{\"id\":9}\n");
    EXPECT_TRUE(logind.waitForNoLocks()) << helper->err();
    wishing.send("{\"id\":2,\"call\":\"heartbeat\"}\n");
    EXPECT_EQ(wishing.line(), "{\"id\":2,\"on\":false}\n"); // its wish has ended
    RawConnection later(socket());
    const auto served = [&](int id) {
        later.send("{\"id\":" + std::to_string(id) + ",\"call\":\"status\"}\n");
        return later.line().value_or("(none)").starts_with("{\"id\":" + std::to_string(id) + ",");
    };
    EXPECT_TRUE(served(3));
    // A stretch past the grace, not a wait for anything: the helper stays for its connections.
    std::this_thread::sleep_for(std::chrono::duration<double>(HelperService::leaveGraceSeconds + 1));
    EXPECT_TRUE(served(4));
    EXPECT_FALSE(markerExists());

    wishing.fd.reset();
    later.fd.reset();
    const auto lastClosed = std::chrono::steady_clock::now();
    retiring.fd.reset();
    EXPECT_EQ(helper->wait(), 0);
    EXPECT_GE(secondsSince(lastClosed), HelperService::leaveGraceSeconds) << helper->err();
    EXPECT_NE(helper->err().find("leaving: no wish and no connection for 5 s"), std::string::npos) << helper->err();
}

// A helper whose executable was replaced since it started (an update, which renames the
// new file over the old) leaves without the grace once retired, so that the retiring
// peer's next connection starts the new one.
TEST_F(HelperProcessTest, AnOutdatedHelperLeavesWithoutTheGrace) {
    const auto program = temp / "VelkaroHelper";
    std::filesystem::copy_file(VELKARO_HELPER, program);
    auto helper = startHelper({.program = program});
    std::filesystem::copy_file(VELKARO_HELPER, temp / "VelkaroHelper.new");
    std::filesystem::rename(temp / "VelkaroHelper.new", program);
    EXPECT_TRUE(await<void>([&](auto done) { client.retire(std::move(done)); }));
    EXPECT_EQ(helper->wait(), 0);
    EXPECT_NE(helper->err().find("leaving: the executable was replaced"), std::string::npos) << helper->err();
}

// A retire turns away nobody: the helper stays for a peer whose user it is still asking
// polkit about, and for one that connects during the retire. At SIGTERM it leaves at
// once, and says "not now" before it closes to every peer it has not served. (Polkit is
// held still, so that the waiting peers wait for as long as it takes.)
TEST_F(HelperProcessTest, ARetireTurnsAwayNoPeerAndSigtermSaysNotNowToEveryPeerNotServed) {
    for (const bool retired : {true, false}) {
        SCOPED_TRACE(retired ? "retired" : "SIGTERM");
        auto helper = startHelper();
        RawConnection served(socket());
        served.send("{\"id\":1,\"call\":\"status\"}\n");
        ASSERT_TRUE(served.line()); // polkit answered about this user
        const int sockets = testing::openSockets(helper->pid());
        std::optional<testing::LogindMock::Stalled> polkitHeld(std::in_place, logind.polkitPid());
        RawConnection waiting(socket());
        waiting.send("{\"id\":1,\"call\":\"status\"}\n");
        ASSERT_TRUE(eventually([&] { return testing::openSockets(helper->pid()) == sockets + 1; }))
            << "the helper did not take the connection";
        if (retired) {
            served.send("{\"id\":9,\"call\":\"retire\"}\n");
            EXPECT_EQ(served.line(), "{\"id\":9}\n");
            RawConnection late(socket());
            late.send("{\"id\":1,\"call\":\"status\"}\n");
            polkitHeld.reset();
            for (const RawConnection* peer : {&waiting, &late}) {
                const auto reply = peer->line();
                ASSERT_TRUE(reply);
                EXPECT_TRUE(reply->starts_with("{\"id\":1,\"setByHelper\":")) << *reply;
            }
        } else {
            helper->signal(SIGTERM);
            EXPECT_EQ(waiting.untilClosed(), "{\"error\":\"notNow\"}\n");
            polkitHeld.reset();
        }
        served.fd.reset();
        waiting.fd.reset();
        EXPECT_EQ(helper->wait(), 0) << helper->err();
    }
}

TEST_F(HelperProcessTest, StrangersAndMalformedLinesAreClosedWithoutAnAnswer) {
    auto helper = startHelper();
    ASSERT_EQ(set(true), true);

    const int checks = logind.polkitChecks();
    Spawned stranger(VELKARO_HELPER_PEER, {VELKARO_HELPER_PEER, socket()});
    EXPECT_EQ(stranger.wait(), 0);
    EXPECT_EQ(stranger.out(), "closed\n");
    EXPECT_EQ(logind.polkitChecks(), checks); // filtered out before anyone is asked

    const std::string lines[] = {
        "not json\n",
        "{\"id\":1,\"call\":\"reboot\"}\n",
        "{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":0}\n",
        "{\"id\":1,\"call\":\"setSleepDisabled\",\"on\":false,\"x\":1}\n",
        "{\"id\":1,\"call\":\"status\",\"call\":\"retire\"}\n",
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

TEST_F(HelperProcessTest, AStalledLoginManagerIsWaitedForOnceAndTheLockItGrantsLateIsKeptForTheWish) {
    auto helper = startHelper({.logindSeconds = SystemSleepFlag::defaultWaitSeconds});
    ASSERT_TRUE(status()); // connected, authorised, and the helper's bus is open
    const pid_t manager = logind.pid();
    ASSERT_GT(manager, 0);
    {
        testing::LogindMock::Stalled stalled(manager);
        // One set that never confirms is answered, not held up by every bus time-out in turn.
        const auto answer = set(true);
        EXPECT_EQ(answer, false) << (answer ? "" : answer.error().description());
    }
    // The manager now answers the Inhibit it was sent during the stall, with a lock's fd,
    // and the wish still stands: the lock is kept and reported.
    EXPECT_TRUE(eventually([&] { return logind.calls("Inhibit") == 1; }));
    EXPECT_TRUE(eventually([&] { return status() == HelperState{true, true, AppVersion::helperForm()}; }));
    EXPECT_EQ(set(false), false);
    EXPECT_TRUE(logind.waitForNoLocks()) << logind.ourLocks().size();
    EXPECT_EQ(inhibitList().find("agent zumbrel"), std::string::npos);
}

// A login manager that asks polkit before it grants: Inhibit answers after the helper's
// set gave up (the product's 2 s, on an idle machine), while ListInhibitors answers at
// once. What the set answers is not checked: on a busy machine the helper may read the late
// reply within the set, and the lock must then be held and let go all the same.
class LateLoginManagerTest : public HelperProcessTest, public ::testing::WithParamInterface<double> {
  protected:
    LateLoginManagerTest() : HelperProcessTest(/*lateInhibitSeconds=*/GetParam()) {}
};

TEST_P(LateLoginManagerTest, ALockGrantedAfterTheSetGaveUpIsHeldAndReportedWhileTheWishStands) {
    auto helper = startHelper({.logindSeconds = SystemSleepFlag::defaultWaitSeconds});
    ASSERT_TRUE(status()); // connected, authorised, and the helper's bus is open
    ASSERT_TRUE(set(true)); // Inhibit gave up after 2 s; the lock is still on its way
    ASSERT_TRUE(eventually([&] { return logind.granted() == 1; }));
    EXPECT_TRUE(eventually([&] { return heartbeat() == true; }));
    EXPECT_EQ(status(), (HelperState{true, true, AppVersion::helperForm()}));
    EXPECT_EQ(logind.ourLocks().size(), 1u);
    EXPECT_TRUE(markerExists());

    EXPECT_EQ(set(false), false);
    EXPECT_TRUE(logind.waitForNoLocks()) << logind.ourLocks().size();
    EXPECT_FALSE(markerExists());
}

TEST_P(LateLoginManagerTest, ALockThatComesWhenNoWishIsLeftIsLetGoAsItComes) {
    auto helper = startHelper({.logindSeconds = SystemSleepFlag::defaultWaitSeconds});
    ASSERT_TRUE(status()); // connected, authorised, and the helper's bus is open
    ASSERT_TRUE(set(true));
    EXPECT_EQ(set(false), false);
    ASSERT_TRUE(eventually([&] { return logind.granted() == 1; }));
    // Nothing asks the helper now, and it owns nothing, so no watchdog step comes: the
    // late reply is read as it arrives.
    EXPECT_TRUE(logind.waitForNoLocks()) << logind.ourLocks().size();
    EXPECT_EQ(status(), (HelperState{false, false, AppVersion::helperForm()}));
    EXPECT_FALSE(markerExists());
}

INSTANTIATE_TEST_SUITE_P(InhibitAnsweredLate, LateLoginManagerTest, ::testing::Values(3.0, 10.0),
                         [](const auto& late) { return std::to_string(static_cast<int>(late.param)) + "s"; });

TEST_F(HelperProcessTest, AUserHoldsAtMostEightConnectionsAndThoseOwingALineAreClosed) {
    // At most 32 are held in all: HelperAttackTest, with several users.
    auto helper = startHelper();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 6; ++i)
        silent.push_back(std::make_unique<RawConnection>(socket()));
    RawConnection partial(socket());
    partial.send("{\"id\":1,\"call\":"); // never finished
    RawConnection served(socket());
    served.send("{\"id\":2,\"call\":\"status\"}\n");
    ASSERT_TRUE(served.line()); // the 8th: all before it were taken too

    // One more of the same user hears "not now" and is closed; had it waited for room, it
    // would be answered once the others are closed.
    RawConnection ninth(socket());
    ninth.send("{\"id\":3,\"call\":\"status\"}\n");
    EXPECT_EQ(ninth.untilClosed(), "{\"error\":\"notNow\"}\n");

    // Closed for the line it owes, 10 s after it was taken: never earlier, however busy the
    // machine (the helper took it after `started`, and its timer does not fire early).
    EXPECT_EQ(partial.untilClosed(), "");
    EXPECT_GT(secondsSince(started), HelperService::lineSeconds - 0.5);
    EXPECT_NE(helper->err().find("closing a connection that sent no complete line for 10 s"), std::string::npos)
        << helper->err();
    for (const auto& connection : silent)
        EXPECT_EQ(connection->untilClosed(), "");
    RawConnection later(socket()); // room again
    later.send("{\"id\":3,\"call\":\"status\"}\n");
    const auto reply = later.line();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with("{\"id\":3,")) << *reply;

    // A connection that finished its lines may stay quiet: the application's does.
    served.send("{\"id\":4,\"call\":\"heartbeat\"}\n");
    EXPECT_EQ(served.line(), "{\"id\":4,\"on\":false}\n");
}

TEST_F(HelperProcessTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    auto helper = startHelper();
    ASSERT_TRUE(status()); // the helper's bus connections are open, and this one is held
    std::set<int> used;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(helper->pid()) + "/fd"))
        used.insert(std::stoi(entry.path().filename()));
    int limit = 0; // the limit that leaves exactly two descriptors free
    for (int free = 0; free < 2; ++limit)
        free += used.contains(limit) ? 0 : 1;
    ASSERT_TRUE(limitOpenFiles(helper->pid(), limit));

    std::vector<std::unique_ptr<RawConnection>> more;
    for (int i = 0; i < 6; ++i) {
        more.push_back(std::make_unique<RawConnection>(socket()));
        more.back()->send("{\"id\":" + std::to_string(i) + ",\"call\":\"status\"}\n");
    }
    EXPECT_TRUE(more[0]->line());
    EXPECT_TRUE(more[1]->line());
    EXPECT_FALSE(more[2]->line(0.5)); // no descriptor left to take it with

    // Each failed attempt is logged, and the next one waits for the end of a pause: over
    // any stretch of time there are at most as many as pauses fit in it (a busy machine
    // only makes them fewer), where a helper that spun would log thousands.
    const std::string failed = "cannot accept a connection: ";
    const auto attempts = [&] {
        const std::string err = helper->err();
        std::size_t count = 0;
        for (auto at = err.find(failed); at != std::string::npos; at = err.find(failed, at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return attempts() > 0; })) << helper->err();
    const auto watched = std::chrono::steady_clock::now();
    const std::size_t before = attempts();
    std::this_thread::sleep_for(2s); // a stretch to count over, not a wait for anything
    const std::size_t during = attempts() - before;
    EXPECT_LE(static_cast<double>(during), secondsSince(watched) / HelperService::acceptPauseSeconds + 1) << helper->err();

    more.clear();
    client.reconnect();
    EXPECT_TRUE(status()); // accepting again once descriptors are free
}

} // namespace
} // namespace velkaro
