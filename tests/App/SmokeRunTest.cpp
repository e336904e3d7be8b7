// The smoke run: its own settings, its inert parts, its click filter, and the run as a
// process (without a tray, with and without a display, and without settings of its own).
#include "App/InertParts.hpp"
#include "App/SmokeRun.hpp"
#include "Detection/Lab/SmokeHealth.hpp"
#include "AppHome.hpp"
#include "LogindMock.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/ManualLoop.hpp"
#include "Power/SleepFlagController.hpp"
#include "Spawn.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Support/X11Session.hpp"

#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkaro {
namespace {

using testing::TempDir;

TEST(SmokeTestSettings, ARunStartsFromEmptySettingsOfItsOwn) {
    TempDir config;
    FileDefaults left(config.path(), "com.velkaro.app.smoke-test"); // by a run the watchdog cut
    left.setBool("MenuBar.showIcon", false);
    FileDefaults user(config.path(), "com.velkaro.app");
    user.setBool("MenuBar.showIcon", true);

    const auto settings = SmokeTest::ownSettings(config.path());
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->object("MenuBar.showIcon"));
    EXPECT_FALSE(settings->object("SmokeTest.ownSettings"));
    EXPECT_FALSE(std::filesystem::exists(config / "com.velkaro.app.smoke-test.json"));

    settings->setBool("MenuBar.showIcon", false);
    EXPECT_EQ(FileDefaults(config.path(), "com.velkaro.app.smoke-test").boolean("MenuBar.showIcon"), false);
    EXPECT_EQ(user.boolean("MenuBar.showIcon"), true);
}

TEST(SmokeTestSettings, NoneWhereTheFolderCannotBeMade) {
    TempDir home;
    const auto file = home.write("file", "");
    EXPECT_FALSE(SmokeTest::ownSettings(file / "config"));
}

TEST(SmokeTestParts, TouchNothingAndAnswerAtOnce) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    auto settings = std::make_shared<MemoryDefaults>();
    const AggregatorParts parts = SmokeTest::parts(loop, settings);
    EXPECT_EQ(parts.defaults, settings);
    EXPECT_FALSE(parts.display || parts.notifier || parts.hosts || parts.sleepTimer || parts.assertions);
    EXPECT_TRUE(parts.keyLayouts().empty());
    EXPECT_EQ(parts.loginItem->status(), LoginItemStatus::notRegistered);
    bool registered = false;
    parts.hotKeys->registerHotKey(std::nullopt, ShortcutAction::toggle, [] {}, [&](bool answer) { registered = answer; });
    EXPECT_TRUE(registered);
    EXPECT_EQ(parts.sleepFlag->helperStatus().value(), HelperStatus::notRegistered);
    EXPECT_FALSE(parts.sleepFlag->needsSudoersCleanup().value());
    EXPECT_EQ(parts.sleepFlag->setup().value(), HelperSetup::notSetUp);

    // Every call of the helper ends at once with a lost connection.
    NoHelper helper;
    std::vector<HelperCallError::Kind> answers;
    const auto note = [&](const auto& result) {
        ASSERT_FALSE(result);
        answers.push_back(result.error().kind);
    };
    helper.setSleepDisabled(true, note);
    helper.status(note);
    helper.heartbeat(note);
    helper.retire(note);
    EXPECT_EQ(answers, std::vector<HelperCallError::Kind>(4, HelperCallError::Kind::connectionLost));
}

TEST(SmokeTestClicks, PressesAndReleasesReachNoControlAndEachPressCounts) {
    testing::ensureApplication();
    QPushButton button(QStringLiteral("Quit"));
    button.resize(80, 30);
    int clicked = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicked; });
    int counted = 0;
    SmokeTest::ClickSwallower swallower([&] { ++counted; });
    qApp->installEventFilter(&swallower);

    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::RightButton);
    QTest::mouseDClick(&button, Qt::LeftButton); // only the double click's own event
    QTest::mousePress(&button, Qt::MiddleButton);
    qApp->removeEventFilter(&swallower);
    EXPECT_EQ(clicked, 0);
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(counted, 3);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked, 1) << "the control works once the filter is gone";
}

TEST(SmokeTestImage, AVisiblePixelIsOneThatIsNotFullyTransparent) {
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    EXPECT_FALSE(SmokeTest::hasVisiblePixel(image));
    EXPECT_FALSE(SmokeTest::hasVisiblePixel(QImage()));
    image.setPixel(21, 21, qRgba(0, 0, 0, 1));
    EXPECT_TRUE(SmokeTest::hasVisiblePixel(image));
}

// The watchdog that finds the main thread hung claims the report, writes its line and ends
// the process; the end of the run claims it too before writing its own. A run that ends
// after the watchdog claimed the report writes nothing and waits for the watchdog to end
// the process: one report line, never two, never one after the cut. Each end runs in a
// child process of its own, its standard output in a file.
TEST(SmokeTestEnd, WritesItsReportOnlyWhenTheWatchdogHasNotClaimedIt) {
    for (const bool claimedFirst : {false, true}) {
        SCOPED_TRACE(claimedFirst ? "the watchdog claimed the report" : "nobody claimed the report");
        TempDir files;
        const auto out = files / "out";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ::_exit(99);
            SmokeTest::meter().start();
            if (claimedFirst) (void)SmokeTest::meter().claimReport(); // as the watchdog does first
            SmokeTest::finish();
        }
        // It ends, or it waits in pause() for an end that is not its own to give.
        const auto paused = [&] {
            std::ifstream call("/proc/" + std::to_string(child) + "/syscall");
            long number = -1;
#ifdef SYS_pause
            return call >> number && number == SYS_pause;
#else
            return call >> number && number == SYS_rt_sigsuspend; // where pause() is a sigsuspend
#endif
        };
        std::optional<int> status;
        EXPECT_TRUE(testing::eventually([&] {
            int raw = 0;
            if (::waitpid(child, &raw, WNOHANG) == child) status = raw;
            return status || paused();
        }));
        if (!status) {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, nullptr, 0);
        }
        const std::string written = testing::readFile(out);
        if (claimedFirst) {
            EXPECT_FALSE(status) << "it ended the process itself";
            EXPECT_EQ(written, "") << "a report line after the watchdog's";
        } else {
            ASSERT_TRUE(status && WIFEXITED(*status)) << "it waits for an end that nobody gives";
            EXPECT_LE(WEXITSTATUS(*status), 1);
            EXPECT_TRUE(written.ends_with("}\n") && written.find('\n') == written.size() - 1) << written;
        }
    }
}

// --- The run as a process

TEST(SmokeRun, WithoutSettingsOfItsOwnItEndsWithStatusFourAndPrintsNothing) {
    TempDir home;
    const auto file = home.write("file", "");
    testing::Spawned run(testing::velkaroExecutable(), {"Velkaro", "--smoke-test", "6"},
                         {{"XDG_CONFIG_HOME", (file / "config").string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 4);
    EXPECT_EQ(run.err(), "agent zumbrel smoke test: could not get settings of its own, so it did not run.\n");
    EXPECT_EQ(run.out(), "");
}

// Its timing rules (ticks, stalls, processor shares) are the report's own: a machine busy
// with other work breaks them without any fault, so only the other rules are held here,
// and of them not those of processor time, which the sanitizers alone break. A launch that
// a busy machine holds up past the run's end (here: the process stopped for 7 s once its
// run has begun, which its watchdog thread shows) still runs its steps: the run ends once
// they have come to their ends.
TEST(SmokeRun, WithoutATrayItRunsItsStepsWithoutAStatusItemSaysNothingElseAndLeavesTheUsersSettingsAlone) {
    testing::X11Session x11;
    ASSERT_FALSE(x11.display().empty()) << "Xvfb did not start";
    struct Case {
        const char* name;
        const char* platform;
        std::string display;
        bool heldUp = false;
    };
    const Case cases[] = {
        {"no display at all", "offscreen", ""},
        {"an X display with no tray on it", "xcb", x11.display()},
        {"a launch held up past the run's end", "offscreen", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        testing::prepareApplicationHome(home.path());
        std::filesystem::create_directories(home / "hooks");
        const auto userSettings = home / "config" / "com.velkaro.app.json";
        const auto before = readSmallFile(userSettings, 1 << 20);
        ASSERT_TRUE(before);
        testing::PrivateBus system;
        ASSERT_TRUE(testing::startLogind(system)) << "the logind mock did not start";
        testing::PrivateBus session;

        testing::Spawned run(testing::velkaroExecutable(), {"Velkaro", "--smoke-test", "6"},
                             {{"HOME", home.path().string()},
                              {"XDG_CONFIG_HOME", (home / "config").string()},
                              {"XDG_DATA_HOME", (home / "data").string()},
                              {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                              {"VELKARO_HOOKS_DIR", (home / "hooks").string()},
                              {"DBUS_SYSTEM_BUS_ADDRESS", system.address()},
                              {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                              {"QT_QPA_PLATFORM", c.platform},
                              {"DISPLAY", c.display},
                              {"WAYLAND_DISPLAY", ""}});
        ASSERT_TRUE(run.started());
        if (c.heldUp) {
            ASSERT_TRUE(testing::eventually([&] { return testing::hasThread(run.pid(), "smoke watchdog"); }))
                << run.err();
            run.signal(SIGSTOP);
            // Past the run's end: a stretch of time, not a wait for anything.
            std::this_thread::sleep_for(std::chrono::seconds(7));
            run.signal(SIGCONT);
        }
        const std::optional<int> status = run.wait(240);
        const std::string out = run.out();
        EXPECT_EQ(run.err(), "") << "nothing on standard error beside the report";
        ASSERT_TRUE(out.ends_with("\n")) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
        const auto report = json::parse(out);
        ASSERT_TRUE(report && report->is_object()) << out;
        EXPECT_EQ(report->size(), 19u);
        auto m = SmokeMeasurements::decode(*report);
        ASSERT_TRUE(m) << m.error();
        EXPECT_GE(m->seconds, 6.0);
        EXPECT_FALSE(m->statusItem);
        EXPECT_EQ(m->iconToggle, SmokeMeasurements::Step::notRun);
        EXPECT_EQ(m->settingsWindow, SmokeMeasurements::Step::ok);
        EXPECT_EQ(m->panel, SmokeMeasurements::Step::skipped);

        // Every failure its measurements give on a desktop without a tray is in its verdict;
        // of them, only timing ones may be there, and in this build (whose sanitizers cost
        // more than any budget of processor time) those of processor time: no fault, a
        // hang or a thread that never blocks among them.
        m->trayPresent = false;
        const json::Json& failures = (*report)["failures"];
        for (const std::string& failure : SmokeHealth::failures(*m))
            EXPECT_NE(std::find(failures.begin(), failures.end(), failure), failures.end()) << failure << "\n" << out;
        EXPECT_EQ((*report)["healthy"], failures.empty()) << out;
        EXPECT_EQ(status, failures.empty() ? 0 : 1) << out;
        const auto faults = SmokeHealth::faults(out, SmokeHealth::Build::sanitized);
        ASSERT_TRUE(faults) << faults.error();
        EXPECT_EQ(*faults, std::vector<std::string>{}) << out;

        EXPECT_FALSE(std::filesystem::exists(home / "config" / "com.velkaro.app.smoke-test.json"));
        EXPECT_EQ(readSmallFile(userSettings, 1 << 20), before);
        const auto locks = testing::listInhibitors(system.address());
        ASSERT_TRUE(locks);
        EXPECT_TRUE(locks->empty()) << "not even the delay lock for sleep";
    }
}

} // namespace
} // namespace velkaro
