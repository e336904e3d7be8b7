/*
 * Checks how the sleep flag's controller asks a helper for the flag, and how it repairs, replaces,
 * registers and removes that helper. Three table tests cover the pure decision functions. The
 * fixture's tests script a fake helper and a fake service, start controller tasks on a hand-driven
 * loop, and compare the calls made, the log lines and the published state. Time moves only when a
 * test advances the loop, so waits, heartbeats and retry limits can be checked to the second. The
 * quit test instead uses a real socket and real time, because there the controller blocks its
 * caller.
 */
#include "Power/SleepFlagController.hpp"

#include "Platform/Clocks.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Platform/ManualLoop.hpp"
#include "Power/SleepFlagFakes.hpp"
#include "Power/SleepFlagRequest.hpp"
#include "Power/SocketSleepFlagHelper.hpp"
#include "Support/Eventually.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace velkaro {
namespace {

using Kind = HelperCallError::Kind;
using SleepFlagProtocol::HelperState;

// SleepFlagRequest is written here as {value handed over, value that failed, retry time}. A wish
// equal to the first is not handed over again, one equal to the second waits for the retry time,
// and a different one goes out at once.
TEST(SleepFlagRequestTest, HandsEachValueOverOncePerChangeAndAFailedOneAfterItsRetryTime) {
    struct Case {
        const char* name;
        SleepFlagRequest before;
        bool wanted;
        bool enabled;
        double now;
        // Empty means there is nothing to send. It is not the same as false, which is a value to
        // send.
        std::optional<bool> handed;
        SleepFlagRequest after;
    };
    // The retry bound is inclusive: with a retry time of 25, the failed true is held at 24.9 and
    // handed over at 25. The wish for false at 11 does not wait for 25, because the time belongs
    // to the failed value only. A helper that is not enabled clears both values, so the same wish
    // counts as new once it is enabled again.
    const Case cases[] = {
        {"helper not enabled forgets both", {true, false, 50}, true, false, 10, std::nullopt, {std::nullopt, std::nullopt, 50}},
        {"first wish", {}, true, true, 10, true, {true, std::nullopt, 0}},
        {"same wish again", {true, std::nullopt, 0}, true, true, 10, std::nullopt, {true, std::nullopt, 0}},
        {"failed value before its retry time", {std::nullopt, true, 25}, true, true, 24.9, std::nullopt, {std::nullopt, true, 25}},
        {"failed value at its retry time", {std::nullopt, true, 25}, true, true, 25, true, {true, std::nullopt, 25}},
        {"changed value while one failed", {std::nullopt, true, 25}, false, true, 11, false, {false, std::nullopt, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SleepFlagRequest request = c.before;
        EXPECT_EQ(request.next(c.wanted, c.enabled, c.now), c.handed);
        // The state left behind matters as much as the answer: if the handover were not noted, the
        // next call would hand the same value over again.
        EXPECT_EQ(request, c.after);
    }
}

// Each row sets only the facts it needs and leaves the rest at their defaults. Several rows set
// two facts that point to different results, and so fix which one wins.
TEST(HelperSetupTest, FollowsRepairStatusTroubleAndHistory) {
    using S = HelperStatus;
    using H = HelperSetup;
    struct Case {
        SetupFacts facts;
        HelperSetup expected;
    };
    // A running repair hides an enabled status, and a needed approval hides a loss by repair.
    // After such a loss, one slow retry left still reads as notResponding, and with 0 left it
    // becomes lost. An absent helper is lost if it was set up before and notSetUp if there is no
    // history.
    const Case cases[] = {
        {{.repairing = true, .status = S::enabled}, H::repairing},
        {{.status = S::requiresApproval, .lostByRepair = true}, H::requiresApproval},
        {{.status = S::enabled, .notResponding = true}, H::notResponding},
        {{.status = S::enabled, .helperWasSetUp = true}, H::ready},
        {{.status = S::notRegistered, .lostByRepair = true, .slowRetriesLeft = 1}, H::notResponding},
        {{.status = S::notFound, .lostByRepair = true, .slowRetriesLeft = 0}, H::lost},
        {{.status = S::notFound, .helperWasSetUp = true}, H::lost},
        {{.status = S::notRegistered}, H::notSetUp},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(helperSetup(cases[i].facts), cases[i].expected);
    }
}

TEST(HelperSetupTest, AnEnabledHelperIsNotRespondingAfterTwentySecondsOfTrouble) {
    struct Case {
        const char* name;
        HelperStatus status;
        HelperHealth health;
        bool expected;
    };
    // 1020 - 20.0 is exactly 1000 in a double, so the row at the bound tests "20 seconds or more"
    // without rounding. In the row above it, trouble began at 1000.1 and is still too young. The
    // last row has 1020 s of trouble and a failed repair, yet gives false because the status is
    // not enabled.
    const double now = 1020.0;
    const Case cases[] = {
        {"no trouble", HelperStatus::enabled, HelperHealth{}, false},
        {"19.9 s of trouble", HelperStatus::enabled, {.troubleSince = now - 19.9, .failures = 1, .repairTried = false, .repairFailed = false}, false},
        {"20.0 s of trouble", HelperStatus::enabled, {.troubleSince = now - 20.0, .failures = 1, .repairTried = false, .repairFailed = false}, true},
        {"a repair left it silent", HelperStatus::enabled, {.troubleSince = std::nullopt, .failures = 0, .repairTried = true, .repairFailed = true}, true},
        {"not enabled", HelperStatus::notRegistered, {.troubleSince = 0, .failures = 1, .repairTried = true, .repairFailed = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(helperNotResponding(c.status, c.health, now), c.expected);
    }
}

using testing::FakeHelper;
using testing::FakeService;
using testing::FakeSudoers;
using testing::ServiceState;

// Awaits the task and leaves its result where the caller can look later. The coroutine keeps its
// own copy of the shared pointer, so the result has a place to go even when the caller has
// returned before the task ends.
template <class T> Task<void> capture(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await task);
}
// A void task has no value to store, so a flag records that it ended.
Task<void> capture(Task<void> task, std::shared_ptr<bool> done) {
    co_await task;
    *done = true;
}

// The last member decides how a failed registration goes on: true gets further attempts after
// short waits, false ends that round after one attempt.
const ServiceError transient{"org.freedesktop.systemd1.TransactionJobsConflicting", 16, "busy", true};
const ServiceError denied{"org.freedesktop.DBus.Error.AccessDenied", 13, "no", false};

// Members are destroyed in reverse order, so the controller, declared last, goes before the loop,
// the clocks and the defaults it was given. Tests that need a fresh controller per table row call
// TearDown, replace the fakes and call make again.
class SleepFlagControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { make(); }
    void TearDown() override {
        // The wish is dropped and the loop run while the controller still exists, so that a last
        // off can be sent and answered. The second run, after the reset, handles what is still
        // queued in the loop. Table tests also call this between rows, so it must leave the
        // fixture ready for another make.
        controller->stopWanting();
        loop.runUntilIdle();
        controller.reset();
        loop.runUntilIdle();
    }
    void make() {
        // The helper and the service state are shared with the test, which can change their
        // scripts while the controller runs. The last callback reads executableReplaced at each
        // call, so a test can flip it after this point. A new helper or service object, by
        // contrast, is used only after another make.
        controller = SleepFlagController::make(
            {std::make_unique<FakeService>(service, clocks), helper, std::make_unique<FakeSudoers>(), &defaults}, loop,
            [this] { return clocks.awakeNow(); }, [this] { return executableReplaced; });
    }
    // Starts `task` and runs the loop for `seconds`; the task's result when it finished.
    template <class T> std::optional<T> run(Task<T> task, double seconds = 0) {
        // The result stays empty if the task has not finished when the loop stops. Comparing it
        // with false therefore also proves that the task ended, since an empty optional is not
        // equal to false.
        auto out = std::make_shared<std::optional<T>>();
        capture(std::move(task), out).start();
        loop.runUntilIdle();
        // The loop first runs without moving time, so work that needs no wait is done at the
        // starting time. Only then do the given seconds pass.
        if (seconds > 0) loop.advance(seconds);
        return *out;
    }
    // True says only that the task ended, not that it achieved anything. Tests use this to show
    // that a repair or a replacement which must do nothing still returns.
    bool run(Task<void> task, double seconds = 0) {
        auto done = std::make_shared<bool>(false);
        capture(std::move(task), done).start();
        loop.runUntilIdle();
        if (seconds > 0) loop.advance(seconds);
        return *done;
    }
    std::vector<std::string> logged(std::string_view prefix) {
        std::vector<std::string> found;
        for (auto& message : logs.sink().messages("SleepFlagController"))
            if (message.starts_with(prefix)) found.push_back(message);
        return found;
    }
    // Each of these lines ends with the reason for the send, which the fake helper's list of calls
    // cannot show.
    std::vector<std::string> sends() { return logged("sending SleepDisabled "); }

    ScopedLogCapture logs;
    FakeClocks clocks;
    // The loop is built on the clocks, so they must be declared before it. Advancing the loop
    // moves the time that the clocks report.
    ManualLoop loop{clocks};
    MemoryDefaults defaults;
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::shared_ptr<ServiceState> service = std::make_shared<ServiceState>();
    // Stands for the check whether the application's file on disk was replaced. The controller
    // asks it through the callback given in make.
    bool executableReplaced = false;
    std::shared_ptr<SleepFlagController> controller;
};

TEST_F(SleepFlagControllerTest, TwoFailuresInARowRepairOnceInARun) {
    // Connections that end without a word (each send tries a second one): a broken helper.
    const HelperResult<bool> lost = std::unexpected(HelperCallError{Kind::connectionLost, "end of file"});
    // Seven losses cover the sends expected below: two for the first call, two for the second, and
    // three for the repair and the third call together.
    helper->sets.assign(7, lost);

    EXPECT_EQ(run(controller->setSleepDisabled(true)), false);
    EXPECT_TRUE(controller->lastSetFailed());
    EXPECT_EQ(helper->count("reconnect"), 0);

    EXPECT_EQ(run(controller->setSleepDisabled(true)), false); // second failure: a repair, then one more send
    EXPECT_EQ(helper->count("reconnect"), 1);
    EXPECT_TRUE(controller->repairTried().value());

    // This call fails too, but a repair was already tried in this run, so the reconnect count
    // stays at 1.
    run(controller->setSleepDisabled(true));
    EXPECT_EQ(helper->count("reconnect"), 1);
    // "retry" names two things here: the second try after a lost connection, and the first send of
    // a later call for a value that has already failed. The third entry is of the latter kind, as
    // it opens the second call.
    EXPECT_EQ(sends(), (std::vector<std::string>{
                           "sending SleepDisabled true to the helper: decision",
                           "sending SleepDisabled true to the helper: retry",
                           "sending SleepDisabled true to the helper: retry",
                           "sending SleepDisabled true to the helper: retry",
                           "sending SleepDisabled true to the helper: repair",
                           "sending SleepDisabled true to the helper: retry",
                           "sending SleepDisabled true to the helper: retry",
                       }));
    EXPECT_EQ(helper->count("set true"), 7);
}

// A helper whose calls time out may only be slow (a busy machine, a slow polkit behind it):
// it is asked again by the next heartbeat, as after "not now", and never repaired,
// re-registered or shown as one that cannot be reached, at start or later.
TEST_F(SleepFlagControllerTest, ATimeOutIsAskedAgainAndNeverRepaired) {
    // A time-out is a kind of its own. Unlike a lost connection it gets no second try within a
    // call, so the three calls below make three sends and not six.
    const HelperCallError timedOut{Kind::timedOut, {}};
    helper->statuses.assign(3, std::unexpected(timedOut));
    helper->sets.assign(10, std::unexpected(timedOut));
    helper->heartbeats.assign(10, std::unexpected(timedOut));

    run(controller->replaceHelper("1.0 (2)")); // as at start
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(run(controller->setSleepDisabled(true)), false);
    // A sample time 60 s ahead keeps the samples from becoming stale while the loop advances.
    // Heartbeats then fall at 15, 30, 45 and 60 s, which gives the four counted below.
    controller->setLastSampleAt(clocks.awakeNow() + 60);
    loop.advance(60);

    EXPECT_TRUE(controller->lastSetFailed());
    EXPECT_EQ(helper->count("heartbeat"), 4);
    EXPECT_EQ(helper->count("set true"), 3); // the heartbeats ask again, nothing more
    EXPECT_EQ(helper->count("reconnect"), 0);
    EXPECT_EQ(helper->count("retire"), 0);
    EXPECT_EQ(service->unregistrations, 0);
    EXPECT_TRUE(service->registeredAt.empty());
    EXPECT_FALSE(controller->repairTried().value());
    EXPECT_EQ(controller->setup().value(), HelperSetup::ready);
}

// "Not now" or time-outs that last two minutes while the flag is wanted are told, with
// what the helper said of them; an answer ends that at once, and so does not wanting the
// flag any more.
TEST_F(SleepFlagControllerTest, ALastingSilenceIsToldAndEndsWithAnAnswer) {
    using SleepFlagProtocol::NotNowCause;
    // Both kinds of error start the same two-minute wait. The cause that comes with a "not now"
    // only selects what is told, and without a cause it is unexplained.
    const struct {
        const char* name;
        HelperCallError error;
        HelperSilence told;
    } cases[] = {
        {"time-outs", {Kind::timedOut, {}}, HelperSilence::helperSilent},
        {"not now", {Kind::notNow, {}}, HelperSilence::unexplained},
        {"not now: no polkit", {Kind::notNow, {}, NotNowCause::noPolkit}, HelperSilence::noPolkit},
        {"not now: polkit silent", {Kind::notNow, {}, NotNowCause::noAnswer}, HelperSilence::polkitSilent},
        {"not now: polkit unreadable", {Kind::notNow, {}, NotNowCause::unreadableAnswer},
         HelperSilence::polkitUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller takes its helper in make, so the old one is shut down before the helper
        // is replaced.
        TearDown();
        helper = std::make_shared<FakeHelper>();
        // Only the first set fails. From then on the failing heartbeats alone keep the silence
        // going.
        helper->sets.assign(1, std::unexpected(c.error));
        helper->heartbeats.assign(20, std::unexpected(c.error));
        make();
        // Samples every 5 s, each looking at the health, as the application's do.
        const auto samples = [&](double seconds) {
            // The sample time is renewed after each 5 s step, so it is never near the 30 s at
            // which heartbeats would pause. The health is refreshed in each step because the test
            // reads the silence right after.
            for (double passed = 0; passed < seconds; passed += 5) {
                loop.advance(5);
                controller->setLastSampleAt(clocks.awakeNow());
                controller->refreshHealth();
            }
        };
        EXPECT_EQ(run(controller->setSleepDisabled(true)), false);
        // The failed set at 0 s starts the count. At 115 s nothing is told yet, and the next
        // sample, at 120 s, reaches the two minutes. The setup stays ready throughout, since
        // silence is reported apart from it.
        samples(115);
        EXPECT_EQ(controller->silence().value(), std::nullopt);
        samples(5);
        EXPECT_EQ(controller->silence().value(), c.told);
        EXPECT_EQ(controller->setup().value(), HelperSetup::ready);

        helper->heartbeats.clear(); // the next heartbeat is answered
        samples(15);
        EXPECT_EQ(controller->silence().value(), std::nullopt);

        helper->heartbeats.assign(20, std::unexpected(c.error));
        // The new silence starts at the next heartbeat, 15 s from here, and needs 120 s from
        // there: 15 + 120 = 135.
        samples(135); // from the next heartbeat on
        EXPECT_EQ(controller->silence().value(), c.told);
        // The false returned is the state of the flag, not a failure. Dropping the wish ends the
        // silence without waiting for another heartbeat.
        EXPECT_EQ(run(controller->setSleepDisabled(false)), false);
        EXPECT_EQ(controller->silence().value(), std::nullopt);
        EXPECT_EQ(helper->count("reconnect"), 0);
    }
}

TEST_F(SleepFlagControllerTest, AReplacedExecutableIsToldOnceAndStartsNoRepair) {
    // The helper refuses a replaced executable: each connection ends without an answer.
    const HelperResult<bool> lost = std::unexpected(HelperCallError{Kind::connectionLost, "end of file"});
    // Two calls of two lost sends each would normally start a repair, as in
    // TwoFailuresInARowRepairOnceInARun. Here the replaced executable explains the losses, so the
    // same script must leave the service alone.
    helper->sets = {lost, lost, lost, lost, lost, lost};
    helper->statuses = {std::unexpected(HelperCallError{Kind::connectionLost, {}}),
                        std::unexpected(HelperCallError{Kind::connectionLost, {}})};
    int told = 0;
    // Only true is counted, so a false delivered to the subscriber does not disturb the check that
    // the news came once.
    controller->executableReplaced().subscribe([&](bool replaced) { told += replaced ? 1 : 0; });
    executableReplaced = true; // an update was installed while the application ran

    EXPECT_EQ(run(controller->setSleepDisabled(true)), false);
    EXPECT_EQ(run(controller->setSleepDisabled(true)), false); // a second failure would repair
    // A repair asked for directly and the replacement done at start must both end without touching
    // the helper or its registration.
    EXPECT_TRUE(run(controller->repairHelper()));
    EXPECT_TRUE(run(controller->replaceHelper("2.0 (3)")));

    EXPECT_EQ(helper->count("reconnect"), 0);
    EXPECT_EQ(helper->count("retire"), 0);
    EXPECT_EQ(service->unregistrations, 0); // no administrator's approval asked for
    EXPECT_TRUE(service->registeredAt.empty());
    EXPECT_FALSE(controller->repairTried().value());
    EXPECT_TRUE(controller->executableReplaced().value());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(logged("this copy of agent zumbrel was replaced").size(), 1u);
}

TEST_F(SleepFlagControllerTest, AUserTheHelperRefusesIsToldSoAndNothingIsRepaired) {
    const HelperCallError refused{Kind::notAuthorized, {}};
    // One refusal for each of the three sends expected: the two calls and the one after the lost
    // connection. A refusal gets no second try, or the script would run out early and the helper
    // would answer as if it served this user.
    helper->sets = {std::unexpected(refused), std::unexpected(refused), std::unexpected(refused)};
    helper->statuses = {std::unexpected(refused), std::unexpected(refused)};

    EXPECT_EQ(run(controller->setSleepDisabled(true)), false);
    EXPECT_EQ(controller->setup().value(), HelperSetup::notAuthorized);
    EXPECT_FALSE(controller->lastSetFailed()); // final: nothing to retry
    EXPECT_EQ(run(controller->setSleepDisabled(true)), false);
    loop.advance(40); // heartbeats are not sent for a refused user
    helper->lost();   // a lost connection sends once more, is refused again, and repairs nothing
    loop.runUntilIdle();
    EXPECT_TRUE(run(controller->repairHelper()));
    EXPECT_TRUE(run(controller->replaceHelper("2.0 (3)")));
    EXPECT_TRUE(run(controller->retryRepairIfDue()));

    EXPECT_EQ(helper->count("set true"), 3);
    EXPECT_EQ(helper->count("heartbeat"), 0);
    EXPECT_EQ(helper->count("reconnect"), 0);
    EXPECT_EQ(helper->count("retire"), 0);
    EXPECT_EQ(service->unregistrations, 0); // no unit of the service manager touched
    EXPECT_TRUE(service->registeredAt.empty());
    EXPECT_FALSE(controller->repairTried().value());
    EXPECT_FALSE(controller->notResponding().value());
    EXPECT_EQ(controller->setup().value(), HelperSetup::notAuthorized);
    EXPECT_EQ(logged("the helper does not serve this user").size(), 1u);

    // Allowed later (an administrator changed the rules): served again.
    EXPECT_EQ(run(controller->setSleepDisabled(true)), true);
    EXPECT_EQ(controller->setup().value(), HelperSetup::ready);
}

// Wherever the refusal comes, it is noted and nothing is registered for this user after it:
// no administrator's approval is asked for a helper that every user shares.
TEST_F(SleepFlagControllerTest, ARefusalOnAnyPathIsFinal) {
    const HelperCallError refused{Kind::notAuthorized, {}};
    const HelperCallError lost{Kind::connectionLost, {}};
    const HelperCallError rejected{Kind::peerRejected, {}};
    // Each row scripts the answers so that the refusal comes at a different point, and lists the
    // exact helper calls up to there. The scripts are used in order, one entry per call.
    struct Case {
        const char* name;
        FakeHelper::Script<bool> sets;
        FakeHelper::Script<HelperState> statuses;
        FakeHelper::Script<bool> heartbeats;
        std::function<void()> act;
        int unregistrations = 0; // before the refusal came, for a helper that was not ours
        std::size_t registrations = 0;
        std::vector<std::string> calls; // the helper calls, in order
    };
    const auto wantTwice = [this] { // the second failure starts a repair
        run(controller->setSleepDisabled(true));
        run(controller->setSleepDisabled(true));
    };
    // The 2 s after the call let the waits inside the replacement end before the result is
    // checked.
    const auto start = [this] { run(controller->replaceHelper("1.0 (2)"), 2); };
    // In the two rows that end in "set false", both the status and the set are refused, yet the
    // message is logged once. The last row is the only one with a registration: the rejected
    // helper is unregistered and registered again before its successor refuses, so its counts are
    // 1 and 1.
    const Case cases[] = {
        {"a heartbeat",
         {},
         {},
         {std::unexpected(refused)},
         [this] {
             run(controller->setSleepDisabled(true));
             // Places the last sample at the very time of the heartbeat, so that it is not
             // withheld for stale samples.
             controller->setLastSampleAt(clocks.awakeNow() + 15);
             loop.advance(15);
         },
         0,
         0,
         {"set true", "heartbeat"}},
        {"a repair's new connection",
         {std::unexpected(lost), std::unexpected(lost), std::unexpected(lost), std::unexpected(lost)},
         {std::unexpected(refused)},
         {},
         wantTwice,
         0,
         0,
         {"set true", "set true", "set true", "set true", "reconnect", "status"}},
        {"the version at start, after a loss",
         {},
         {std::unexpected(lost), std::unexpected(refused)},
         {},
         start,
         0,
         0,
         {"status", "status"}},
        {"a new connection at start",
         {std::unexpected(refused)},
         {std::unexpected(rejected), std::unexpected(refused)},
         {},
         start,
         0,
         0,
         {"status", "reconnect", "status", "set false"}},
        {"the helper that answers after an old one left",
         {std::unexpected(refused)},
         {HelperState{false, false, "0.9 (1)"}, std::unexpected(refused)},
         {},
         start,
         0,
         0,
         {"status", "retire", "reconnect", "status", "set false"}},
        {"the helper registered in place of a rejected one",
         {std::unexpected(rejected), std::unexpected(refused)},
         {std::unexpected(rejected), std::unexpected(refused)},
         {},
         [this] { run(controller->setSleepDisabled(true), 15); },
         1,
         1,
         {"set true", "reconnect", "status", "reconnect", "status", "set true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // Cleared after TearDown, so that log lines from the previous row's controller do not
        // enter this row's count.
        logs.sink().clear();
        service = std::make_shared<ServiceState>();
        helper = std::make_shared<FakeHelper>();
        helper->sets = c.sets;
        helper->statuses = c.statuses;
        helper->heartbeats = c.heartbeats;
        make();
        c.act();
        EXPECT_EQ(controller->setup().value(), HelperSetup::notAuthorized);
        EXPECT_EQ(logged("the helper does not serve this user").size(), 1u);
        EXPECT_EQ(helper->calls, c.calls);

        // Nothing repairs or registers anything for this user afterwards either.
        helper->sets = {std::unexpected(refused), std::unexpected(refused)};
        // Refilled because a used-up script makes the fake answer normally, and a normal answer
        // would turn the setup back to ready.
        helper->statuses = {std::unexpected(refused), std::unexpected(refused)};
        run(controller->repairHelper());
        loop.advance(60);
        run(controller->retryRepairIfDue());
        // Compared with the row's own counts rather than with zero: what was registered before the
        // refusal stays counted, and nothing may be added to it.
        EXPECT_EQ(service->unregistrations, c.unregistrations);
        EXPECT_EQ(service->registeredAt.size(), c.registrations);
        EXPECT_FALSE(controller->notResponding().value());
        EXPECT_EQ(controller->setup().value(), HelperSetup::notAuthorized);
    }
}

TEST_F(SleepFlagControllerTest, SettingUpTellsWhetherTheHelperServesThisUser) {
    // Changing the fake's status alone does not reach the controller, so refreshStatus must follow
    // before the install.
    service->status = HelperStatus::notRegistered;
    controller->refreshStatus();
    helper->statuses = {std::unexpected(HelperCallError{Kind::notAuthorized, {}})};
    // The empty result means success. Registering worked, and that the helper refuses this user
    // shows only in the setup state, learned from the single status call after it.
    EXPECT_EQ(run(controller->install()), HelperActionResult{});
    EXPECT_EQ(controller->setup().value(), HelperSetup::notAuthorized);
    EXPECT_EQ(helper->count("status"), 1u);
}

TEST_F(SleepFlagControllerTest, ALossIsRetriedOnceAndASecondLossIsAFailure) {
    const HelperResult<bool> lost = std::unexpected(HelperCallError{Kind::connectionLost, {}});
    struct Case {
        const char* name;
        FakeHelper::Script<bool> answers;
        std::size_t sets;
        bool failed;
        bool sleepDisabled;
    };
    // Both rows send twice, because one loss is retried within the same call. Only the second
    // answer decides between success and failure, and a single failure is not enough for a
    // reconnect.
    const Case cases[] = {
        {"loss, then an answer", {lost, true}, 2, false, true},
        {"two losses", {lost, lost}, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        helper = std::make_shared<FakeHelper>();
        helper->sets = c.answers;
        make();
        EXPECT_EQ(run(controller->setSleepDisabled(true)), c.sleepDisabled);
        EXPECT_EQ(helper->count("set true"), c.sets);
        EXPECT_EQ(controller->lastSetFailed(), c.failed);
        EXPECT_EQ(helper->count("reconnect"), 0);
    }
}

TEST_F(SleepFlagControllerTest, HeartbeatsEveryFifteenSecondsPauseWhileSamplesAreStale) {
    run(controller->setSleepDisabled(true));
    controller->setLastSampleAt(clocks.awakeNow());
    loop.advance(14);
    EXPECT_EQ(helper->count("heartbeat"), 0);
    loop.advance(1);
    EXPECT_EQ(helper->count("heartbeat"), 1);

    // Counted from the set, it is now 15 s and the sample time becomes 15 + 15 - 31 = -1. At the
    // pass at 30 s the sample is 31 s old and the heartbeat is left out. The pass at 45 s is left
    // out as well, but the message is logged only once.
    controller->setLastSampleAt(clocks.awakeNow() + 15 - 31); // 31 s old at the next pass
    loop.advance(15);
    loop.advance(15);
    EXPECT_EQ(helper->count("heartbeat"), 1);
    EXPECT_EQ(logged("no sample"),
              std::vector<std::string>{"no sample for 30 seconds: the heartbeats stop until the next one"});

    // It is now 45 s, so the sample time becomes 45 + 15 - 30 = 30. At the pass at 60 s it is
    // exactly 30 s old, which still counts as fresh, and the heartbeats resume.
    controller->setLastSampleAt(clocks.awakeNow() + 15 - 30); // exactly 30 s old at the next pass
    loop.advance(15);
    EXPECT_EQ(helper->count("heartbeat"), 2);

    controller->stopWanting();
    loop.advance(60);
    EXPECT_EQ(helper->count("heartbeat"), 2);
}

// A heartbeat answered "off" while the flag is wanted (this user's wish lapsed, though
// another user's may keep the flag on) sets it again at once.
TEST_F(SleepFlagControllerTest, AHeartbeatAnsweredOffSetsTheFlagAgainAtOnce) {
    run(controller->setSleepDisabled(true));
    helper->heartbeats = {false};
    controller->setLastSampleAt(clocks.awakeNow() + 15);
    loop.advance(15);
    // The second set follows without another wait and carries the reason "heartbeat". The off
    // answer is not counted as a failure, so no retry state is left behind.
    EXPECT_EQ(helper->calls, (std::vector<std::string>{"set true", "heartbeat", "set true"}));
    EXPECT_EQ(sends(), (std::vector<std::string>{"sending SleepDisabled true to the helper: decision",
                                                 "sending SleepDisabled true to the helper: heartbeat"}));
    EXPECT_TRUE(controller->sleepDisabled().value());
    EXPECT_FALSE(controller->lastSetFailed());
}

TEST_F(SleepFlagControllerTest, AWishThatChangesDuringASendIsSentOnceMore) {
    // An empty entry makes the fake keep the call open. Its callback waits in pendingSets until
    // the test answers it.
    helper->sets = {std::nullopt};
    auto first = std::make_shared<std::optional<bool>>();
    // Started by hand rather than with run, because this task must stay open across several steps
    // and its result is read at the end.
    capture(controller->setSleepDisabled(true), first).start();
    loop.runUntilIdle();
    ASSERT_EQ(helper->pendingSets.size(), 1u);

    EXPECT_EQ(run(controller->setSleepDisabled(false)), false); // returns at once: the loop runs
    EXPECT_EQ(helper->count("set false"), 0);

    // The answer to the first send arrives when the wish is already false. The running send loop
    // notices the difference and sends once more, so two sends never overlap.
    helper->pendingSets.front()(true);
    loop.runUntilIdle();
    // The first caller gets the flag's state after the last send, not the true that answered its
    // own.
    EXPECT_EQ(*first, false);
    EXPECT_EQ(sends(), (std::vector<std::string>{"sending SleepDisabled true to the helper: decision",
                                                 "sending SleepDisabled false to the helper: decision"}));
    EXPECT_FALSE(controller->sleepDisabled().value());
}

TEST_F(SleepFlagControllerTest, RegistrationRetriesAfterShortWaitsThenSlowlyUntilTheHelperIsLost) {
    // A rejected peer starts the repair at the first failure, unlike a lost connection, which
    // needs two in a row. The new connection is rejected as well, so the repair goes on to
    // register the helper again.
    helper->sets = {std::unexpected(HelperCallError{Kind::peerRejected, {}})};
    helper->statuses = {std::unexpected(HelperCallError{Kind::peerRejected, {}})};
    service->registrations = {std::unexpected(transient), std::unexpected(transient), std::unexpected(transient),
                              std::unexpected(transient), std::unexpected(transient)};
    const double start = clocks.awakeNow();

    EXPECT_EQ(run(controller->setSleepDisabled(true), 10), false);
    std::vector<double> waits;
    for (double at : service->registeredAt)
        waits.push_back(at - start);
    // The waits between attempts double: 0.5, 1, 2 and 4 s, which add up to 0.5, 1.5, 3.5 and 7.5.
    // The 10 s given to run cover them.
    EXPECT_EQ(waits, (std::vector<double>{0, 0.5, 1.5, 3.5, 7.5}));
    EXPECT_EQ(helper->count("status"), 1); // no second try after a rejected peer
    EXPECT_EQ(logged("the helper is "), std::vector<std::string>{"the helper is not enabled after registering again"});
    EXPECT_EQ(controller->setup().value(), HelperSetup::notResponding);
    EXPECT_FALSE(controller->lastSetFailed());

    service->registrations.assign(5, std::unexpected(denied)); // not transient: one attempt each
    // The time is now 59 s, which is 51.5 s after the last attempt, and no slow retry is due yet.
    loop.advance(49);
    EXPECT_TRUE(run(controller->retryRepairIfDue()));
    EXPECT_EQ(service->registeredAt.size(), 5u); // not due yet
    // Each round makes exactly one attempt, because the denied error is not transient. Five rounds
    // bring the total from 5 to 10 and use up the slow retries.
    for (int slow = 0; slow < 5; ++slow) {
        loop.advance(60);
        run(controller->retryRepairIfDue());
    }
    EXPECT_EQ(service->registeredAt.size(), 10u);
    EXPECT_EQ(logged("registering the helper again, "),
              (std::vector<std::string>{"registering the helper again, 4 more tries after this one",
                                        "registering the helper again, 3 more tries after this one",
                                        "registering the helper again, 2 more tries after this one",
                                        "registering the helper again, 1 more tries after this one",
                                        "registering the helper again, 0 more tries after this one"}));
    EXPECT_EQ(controller->setup().value(), HelperSetup::lost);
    // With no slow retries left, a further minute adds no attempt and the helper stays lost.
    loop.advance(60);
    run(controller->retryRepairIfDue());
    EXPECT_EQ(service->registeredAt.size(), 10u);
}

TEST_F(SleepFlagControllerTest, AHelperOfAnotherVersionIsAskedToLeaveAndTheWishSentAgain) {
    helper->statuses = {HelperState{false, false, "0.9 (1)"}};
    EXPECT_TRUE(run(controller->replaceHelper("1.0 (2)"), 2));
    // The old helper reports another version than the one asked for, so it is told to retire and a
    // new connection is made. The set comes last because the successor has not yet heard the wish,
    // which is false as nothing was wanted. No registration is needed for this.
    EXPECT_EQ(helper->calls, (std::vector<std::string>{"status", "retire", "reconnect", "status", "set false"}));
    EXPECT_TRUE(service->registeredAt.empty());
    EXPECT_EQ(sends(), std::vector<std::string>{"sending SleepDisabled false to the helper: repair"});
    EXPECT_EQ(controller->setup().value(), HelperSetup::ready);

    // A second replacement finds the version it asks for, so one status call is enough and nothing
    // is sent.
    helper->calls.clear();
    EXPECT_TRUE(run(controller->replaceHelper("1.0 (2)")));
    EXPECT_EQ(helper->calls, std::vector<std::string>{"status"});
}

TEST_F(SleepFlagControllerTest, SetUpAndRemovalReportApprovalAndAFlagTheHelperStillOwns) {
    service->registrations = {std::unexpected(denied)};
    // The same denied error is reported in two ways: with this status it becomes requiresApproval,
    // while below, with notRegistered, the service's own error is passed on. Only the latter is
    // logged as a failed registration.
    service->status = HelperStatus::requiresApproval;
    auto installed = run(controller->install());
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(*installed, std::unexpected(HelperActionError{SleepFlagError::requiresApproval}));

    service->status = HelperStatus::notRegistered;
    service->registrations = {std::unexpected(denied)};
    installed = run(controller->install());
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(*installed, std::unexpected(HelperActionError{denied}));
    EXPECT_EQ(logged("register failed: "),
              std::vector<std::string>{"register failed: org.freedesktop.DBus.Error.AccessDenied 13: no"});

    installed = run(controller->install());
    EXPECT_EQ(*installed, HelperActionResult{});
    EXPECT_EQ(controller->setup().value(), HelperSetup::ready);
    EXPECT_EQ(defaults.boolean(SleepFlagController::helperWasSetUpKey), true);

    // The off is sent first and the status read afterwards. As the helper still owns the flag, the
    // removal stops there: the helper stays registered and the stored mark stays, so the removal
    // can be tried again.
    helper->statuses = {HelperState{false, true, "1.0 (2)"}};
    auto removed = run(controller->uninstall());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, std::unexpected(HelperActionError{SleepFlagError::flagNotCleared}));
    EXPECT_EQ(service->unregistrations, 0);
    EXPECT_EQ(defaults.boolean(SleepFlagController::helperWasSetUpKey), true);

    removed = run(controller->uninstall());
    EXPECT_EQ(*removed, HelperActionResult{});
    EXPECT_EQ(service->unregistrations, 1);
    // The mark is erased, not set to false. If it stayed true, the setup would read lost instead
    // of notSetUp.
    EXPECT_FALSE(defaults.object(SleepFlagController::helperWasSetUpKey).has_value());
    EXPECT_EQ(controller->setup().value(), HelperSetup::notSetUp);
    EXPECT_EQ(sends(), (std::vector<std::string>{"sending SleepDisabled false to the helper: the helper is removed",
                                                 "sending SleepDisabled false to the helper: the helper is removed"}));
}

TEST_F(SleepFlagControllerTest, AFlagLeftOnWithTheHelperOffGetsAtMostOneOffEveryFifteenSeconds) {
    run(controller->setSleepDisabled(true));
    ASSERT_TRUE(controller->sleepDisabled().value());
    service->status = HelperStatus::notRegistered;
    controller->refreshStatus();

    // The answer to a set is the flag's state, so true in reply to an off means that the flag is
    // still on.
    helper->sets = {HelperResult<bool>(true)}; // the first off does not take
    // stopWanting returns true when it sends an off. The false at 14 s means it is too early for
    // another, and the one at the end means that the flag is known to be off.
    EXPECT_TRUE(controller->stopWanting());
    loop.runUntilIdle();
    loop.advance(14);
    EXPECT_FALSE(controller->stopWanting());
    loop.advance(1);
    EXPECT_TRUE(controller->stopWanting());
    loop.runUntilIdle();
    EXPECT_FALSE(controller->sleepDisabled().value());
    loop.advance(15);
    EXPECT_FALSE(controller->stopWanting()); // nothing may be on any more
    EXPECT_EQ(helper->count("set false"), 2);
}

TEST_F(SleepFlagControllerTest, ALostConnectionResendsAWantedFlagAtMostEveryFifteenSeconds) {
    run(controller->setSleepDisabled(true));
    // The losses come at 0, 10 and 15 s. The first is sent again at once, the one at 10 s falls
    // within the 15 s limit, and the one at 15 s is sent again, which makes two.
    for (double wait : {0.0, 10.0, 5.0}) {
        loop.advance(wait);
        helper->lost();
        loop.runUntilIdle();
    }
    EXPECT_EQ(logged("sending SleepDisabled true to the helper: connection lost").size(), 2u);
}

// The application's client, noting the answer to each set before it hands it on.
class NotingClient final : public SleepFlagHelperConnecting {
  public:
    NotingClient(const std::filesystem::path& socket, HelperCall::Limits limits)
        : client_(socket, HelperPeerRequirement(::geteuid()), limits) {}
    void setLostHandler(std::function<void()> handler) override {
        client_.setLostHandler(std::move(handler));
    }
    void reconnect() override { client_.reconnect(); }
    void setSleepDisabled(bool on, std::function<void(HelperResult<bool>)> done) override {
        client_.setSleepDisabled(on, [this, done = std::move(done)](HelperResult<bool> answer) {
            {
                // The answers are noted on the client's thread and read on the test's, so both
                // sides take the lock. It is released before the callback runs, so a callback may
                // read the answers without a deadlock.
                const std::lock_guard lock(mutex_);
                answers_.push_back(answer);
            }
            done(std::move(answer));
        });
    }
    void status(std::function<void(HelperResult<HelperState>)> done) override {
        client_.status(std::move(done));
    }
    void heartbeat(std::function<void(HelperResult<bool>)> done) override {
        client_.heartbeat(std::move(done));
    }
    void retire(std::function<void(HelperResult<void>)> done) override { client_.retire(std::move(done)); }

    // Returns a copy made under the lock, so the test can compare it while further answers arrive.
    std::vector<HelperResult<bool>> answers() {
        const std::lock_guard lock(mutex_);
        return answers_;
    }

  private:
    std::mutex mutex_;
    std::vector<HelperResult<bool>> answers_;
    SocketSleepFlagHelper client_; // last: its thread stops first
};

TEST(SleepFlagControllerQuitTest, ClearForQuitGivesUpOnASilentHelperAfterItsTimeout) {
    testing::TempDir temp;
    const auto path = temp.path() / "helper.sock";
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field is copied. The address was zeroed above, so the path
    // always ends in a null byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 8), 0); // the kernel accepts; nobody ever answers

    EventLoop loop; // never run while the controller waits
    MemoryDefaults defaults;
    FakeClocks clocks;
    auto service = std::make_shared<ServiceState>();
    service->status = HelperStatus::notRegistered;
    // The client's own limit on a new connection is far beyond the controller's wait, so
    // that which of the two ended the wait shows on any machine.
    auto client = std::make_shared<NotingClient>(path, HelperCall::Limits{.answered = 5, .first = 30});
    // The controller gets the real clock here, since clearForQuit waits in real time. The fake
    // clocks serve only the fake service.
    auto controller = SleepFlagController::make(
        {std::make_unique<FakeService>(service, clocks), client, std::make_unique<FakeSudoers>(), &defaults}, loop,
        [] { return SystemClocks::shared().awakeNow(); });
    controller->setSleepDisabled(true).start(); // wanted; nothing sent to a helper that is not enabled
    // Enabled only after the wish was made, so clearForQuit makes the first call that reaches the
    // helper, on a new connection.
    service->status = HelperStatus::enabled;
    controller->refreshStatus();

    const auto before = std::chrono::steady_clock::now();
    controller->clearForQuit(2.0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // The bound is a little under 2.0, so that a small difference between the clocks does not fail
    // the test. There is no upper bound, because the empty list of answers shows what ended the
    // wait.
    EXPECT_GE(took, 1.9); // it waited
    // Its own limit ended the wait: the client's answer, its time-out on a new connection
    // 30 s after the call, came only later.
    EXPECT_TRUE(client->answers().empty()) << "the wait ended with the client's answer";
    // The loop is not running, so the answer can only be noted on the client's own thread, and the
    // test has to poll for it. The single time-out then shows that just one set was sent.
    ASSERT_TRUE(testing::eventually([&] { return !client->answers().empty(); }));
    EXPECT_EQ(client->answers(),
              (std::vector<HelperResult<bool>>{std::unexpected(HelperCallError{Kind::timedOut, {}})}));

    loop.post([&loop] { loop.stop(); }); // lets the cancelled heartbeat end
    loop.run();
}

// An old helper left at start, and the one started in its place cannot learn in time
// whether it serves this user: that is no broken helper, and nothing is registered.
TEST_F(SleepFlagControllerTest, ANotNowFromTheHelperThatTookAnOldOnesPlaceRegistersNothing) {
    const HelperCallError notNow{Kind::notNow, {}};
    // Only the second status is read after the old helper has left. The further "not now" entries
    // would answer any extra status call, which the exact list of calls below would then reveal.
    helper->statuses = {HelperState{false, false, "0.9 (1)"}, std::unexpected(notNow), std::unexpected(notNow),
                        std::unexpected(notNow)};
    helper->sets = {std::unexpected(notNow)};
    EXPECT_TRUE(run(controller->replaceHelper("1.0 (2)"), 2));
    // The same calls as when the successor answers normally. A rejected peer at this point would
    // lead to a repair, but a "not now" ends the replacement without one.
    EXPECT_EQ(helper->calls, (std::vector<std::string>{"status", "retire", "reconnect", "status", "set false"}));
    EXPECT_EQ(service->unregistrations, 0);
    EXPECT_TRUE(service->registeredAt.empty());
}

} // namespace
} // namespace velkaro
