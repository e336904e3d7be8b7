// Opening the settings window and bringing it to the front, on a manual loop.
#include "App/Scenes.hpp"
#include "App/SettingsOpeners.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/ManualLoop.hpp"
#include "Support/QtApplication.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace velkaro {
namespace {

// The clocks are declared before the loop because the loop is built on them. The awake clock
// starts at 100.0, which is taken off again when an attempt is recorded.
struct Rig {
    FakeClocks clocks{1'800'000'000.0, 100.0};
    ManualLoop loop{clocks};
    std::vector<double> attempts; // when the window was brought forward, from the start
    bool inFront = false;

    // Both callbacks hold this rig's address, so it must stay in place while the loop may still
    // call them. The flag is read at each call, which lets a test change it between two attempts.
    PreferencesWindow::Front front() {
        return {.inFront = [this] { return inFront; },
                .bring = [this] { attempts.push_back(clocks.awakeNow() - 100.0); }};
    }
};

TEST(PreferencesWindow, AttemptsRunAtTheirTimesUntilTheWindowIsInFront) {
    struct Case {
        const char* name;
        int first;
        bool inFront;
        std::vector<double> attempts;
    };
    // Each attempt has its own delay after the one before: 0, 0.1 and 0.3 s, which gives 0.0, 0.1
    // and 0.4 from the start. Beginning at attempt 2 waits only that attempt's 0.3 s, and an index
    // of 3 schedules nothing.
    const Case cases[] = {
        {"never in front", 0, false, {0.0, 0.1, 0.4}},
        {"in front already: the first attempt still brings it", 0, true, {0.0}},
        {"from attempt 2", 2, false, {0.3}},
        {"past the last attempt", 3, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.inFront = c.inFront;
        PreferencesWindow::bringFront(c.first, rig.loop, rig.front());
        // Ten steps of 0.05 s reach 0.5 s, past the last attempt at 0.4 s.
        for (int step = 0; step < 10; ++step)
            rig.loop.advance(0.05);
        ASSERT_EQ(rig.attempts.size(), c.attempts.size());
        for (std::size_t i = 0; i < c.attempts.size(); ++i)
            EXPECT_NEAR(rig.attempts[i], c.attempts[i], 1e-9) << "attempt " << i;
        // Nothing may stay queued, whether the attempts ran out or the window came to the front.
        EXPECT_EQ(rig.loop.pendingCount(), 0U);
    }
}

TEST(PreferencesWindow, AWindowThatComesToTheFrontStopsTheRetries) {
    Rig rig;
    PreferencesWindow::bringFront(0, rig.loop, rig.front());
    // Lets the first attempt run without moving the clock, before the flag changes.
    rig.loop.advance(0);
    rig.inFront = true; // the window manager activated it after the first attempt
    rig.loop.advance(0.5);
    EXPECT_EQ(rig.attempts, std::vector<double>{0.0});
}

TEST(SettingsAction, TheWindowIsObtainedOnceAndShownEachTime) {
    // Qt needs its application object before the first widget is created.
    testing::ensureApplication();
    SettingsWindow settings;
    int obtained = 0;
    // The return type is spelled out because a lambda would otherwise return the window by value
    // instead of by reference.
    SettingsAction action([&]() -> SettingsWindow& {
        ++obtained;
        return settings;
    });
    EXPECT_EQ(obtained, 0) << "not before the first opening";
    action.open();
    EXPECT_TRUE(settings.window().isVisible());
    // Hidden again so that the next visibility check can only pass if the second opening showed
    // the window.
    settings.window().hide();
    action.open();
    EXPECT_EQ(obtained, 1);
    EXPECT_TRUE(settings.window().isVisible());
    settings.window().hide();
}

TEST(DesktopAddress, TheHandlerGetsTheAddressAsOneArgumentAndOnlyASuccessCounts) {
    struct Case {
        const char* name;
        std::expected<CommandResult, std::error_code> result;
        std::optional<OpenFailure> failure; // none: opened
    };
    // Two results carry no exit status, and the last field tells them apart: false for a handler
    // ended by a signal, which is a failure, true for one still running, which counts as opened.
    // Among the start errors only a missing file gives noOpener.
    const Case cases[] = {
        {"opened", CommandResult{0, "", false}, std::nullopt},
        {"no handler for it (xdg-open's status 3)", CommandResult{3, "", false}, OpenFailure::notTaken},
        {"ended by a signal", CommandResult{std::nullopt, "", false}, OpenFailure::notTaken},
        {"a browser still running", CommandResult{std::nullopt, "", true}, std::nullopt},
        {"xdg-open not installed", std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)),
         OpenFailure::noOpener},
        {"xdg-open not started otherwise", std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)),
         OpenFailure::notTaken},
    };
    // Characters a shell would act on reach the handler unchanged.
    const std::string address = "https://example.com/help?a=1&b=$(touch x);c";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> runs;
        // Stands in for the real runner: it starts no process, records the arguments and returns
        // the case's result.
        const CommandRunner run = [&](const std::vector<std::string>& arguments, double seconds) {
            runs.push_back(arguments);
            EXPECT_EQ(seconds, DesktopAddress::openSeconds);
            return c.result;
        };
        EXPECT_EQ(DesktopAddress::open(address, run), c.failure);
        // One comparison covers the number of runs, the program's path and the address as a
        // single, unsplit argument.
        EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", address}}));
    }
}

} // namespace
} // namespace velkaro
