/*
 * Checks the rules that turn the measurements of a smoke run into failure texts, and the one-line
 * JSON report that carries both. The rule tests start from a run that breaks nothing, change a few
 * measurements and compare the whole list of failures, which fixes both the wording and the order
 * of the rules. Each failure also has a kind, fault, processor time or timing, which decides what
 * still counts when a report line is read back for an optimised or a sanitized build. The last
 * tests cover the parts: choosing seconds, median, rounding, encoding and decoding.
 */
#include "Detection/Lab/SmokeHealth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velkaro {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in velkaro itself and not
// in the unnamed namespace below; with it, a failed comparison prints kind and text instead of raw
// bytes.
void PrintTo(const SmokeHealth::Failure& failure, std::ostream* out) {
    // The kind's number is the index, so the array must keep the order of the enumerators; a kind
    // added without a text here would read past the end.
    constexpr const char* kinds[] = {"", "processor time: ", "timing: "};
    *out << kinds[static_cast<int>(failure.kind)] << failure.text;
}

namespace {

using Step = SmokeMeasurements::Step;
using Strings = std::vector<std::string>;

// A healthy 30 s run: 2 % in every second, the steps in seconds 1 to 3, the panel open
// in seconds 25 to 29.
SmokeMeasurements healthyRun() {
    // The shares of the process tree, the longest unblocked run and the tray flag keep their
    // defaults, with which no rule on them fires.
    SmokeMeasurements m;
    m.seconds = 30.0;
    // One tick is expected every 0.1 s, so 30 s make 300, and 80 % of them are enough: 240 pass,
    // 239 do not.
    m.ticks = 300;
    m.longestStallMs = 120;
    m.cpuPercent = 2.5;
    // One share for each second, at the index of that second. The lists stepSeconds and
    // panelSeconds hold such indexes, so a test that changes the length has to change them too.
    m.cpuBySecond.assign(30, 2.0);
    // Without the first two seconds, the steps and the panel, seconds 4 to 23 remain: 20 steady
    // ones.
    m.stepSeconds = {1, 2, 3, 24};
    m.panelSeconds = {25, 26, 27, 28, 29};
    m.clicksIgnored = 0;
    m.sceneEvaluations = 30;
    m.publishes = 12;
    m.samples = 7;
    m.statusItem = true;
    m.statusItemImage = true;
    m.iconToggle = Step::ok;
    m.settingsWindow = Step::ok;
    m.panel = Step::ok;
    return m;
}

// Only the given shares, with no steps and no panel.
void onlySeconds(SmokeMeasurements& m, std::vector<double> shares) {
    m.cpuBySecond = std::move(shares);
    // The old step seconds 2 and 3 would otherwise take away the third and fourth share, which are
    // the steady ones these tests are about.
    m.stepSeconds = {};
    m.panelSeconds = {};
    // A panel that counts as shown needs two seconds or more to judge, so with none left it must
    // be skipped, or a failure about the menu would join the expected ones.
    m.panel = Step::skipped;
}

TEST(SmokeHealth, FailuresNameEachBrokenRule) {
    struct Case {
        const char* name;
        std::function<void(SmokeMeasurements&)> change;
        Strings failures;
    };
    // How some figures come about: 29.9 / 0.1 lies just below 299 and is cut to 298. The shares 1,
    // 2, 3, 4, 90, 91, 93 have a median of 4 but a mean of 284 / 7 = 40.6. Three of five panel
    // seconds at 12.04 move the median to 12.04, printed as 12.0. Two tree shares of 1.8 and 25.3
    // average 13.55, printed as 13.6. In 30 s, 1851 scenes are 61.7 a second, which the text cuts
    // to 61.
    const std::vector<Case> cases = {
        {"healthy", [](SmokeMeasurements&) {}, {}},
        {"240 ticks in 30 s are enough", [](SmokeMeasurements& m) { m.ticks = 240; }, {}},
        {"239 are not",
         [](SmokeMeasurements& m) { m.ticks = 239; },
         {"main run loop ticked 239 times, expected about 300"}},
        // 6.1 / 0.1 lies just below 61: 60 expected, so 48 ticks pass and 47 do not.
        {"6.1 s expect 60 ticks", [](SmokeMeasurements& m) { m.seconds = 6.1, m.ticks = 48; }, {}},
        {"6.1 s with 47 ticks",
         [](SmokeMeasurements& m) { m.seconds = 6.1, m.ticks = 47; },
         {"main run loop ticked 47 times, expected about 60"}},
        {"29.9 s expect 298",
         [](SmokeMeasurements& m) { m.seconds = 29.9, m.ticks = 0; },
         {"main run loop ticked 0 times, expected about 298"}},
        {"a stall of 499 ms passes", [](SmokeMeasurements& m) { m.longestStallMs = 499; }, {}},
        {"a stall of 500 ms",
         [](SmokeMeasurements& m) { m.longestStallMs = 500; },
         {"main thread stalled for 500 ms"}},
        {"one steady second (the first two never count)",
         [](SmokeMeasurements& m) { onlySeconds(m, {90, 90, 90}); },
         {"1 steady seconds to judge the processor time by, expected 2 or more"}},
        {"steady [10, 20]: median 15.0 fails, mean 15.0 passes",
         [](SmokeMeasurements& m) { onlySeconds(m, {0, 0, 10, 20}); },
         {"used 15.0% of one core in the median steady second"}},
        {"steady [5, 5, 90]: median 5.0, mean 33.3", [](SmokeMeasurements& m) { onlySeconds(m, {0, 0, 5, 5, 90}); }, {}},
        {"steady [50, 50]: both, the median first",
         [](SmokeMeasurements& m) { onlySeconds(m, {0, 0, 50, 50}); },
         {"used 50.0% of one core in the median steady second", "used 50.0% of one core over the steady seconds"}},
        {"steady mean rounded",
         [](SmokeMeasurements& m) { onlySeconds(m, {0, 0, 1, 2, 3, 4, 90, 91, 93}); },
         {"used 40.6% of one core over the steady seconds"}},
        {"panel skipped", [](SmokeMeasurements& m) { m.panel = Step::skipped; }, {}},
        {"panel failed", [](SmokeMeasurements& m) { m.panel = Step::failed; }, {"showing the menu: failed"}},
        {"panel never checked", [](SmokeMeasurements& m) { m.panel = Step::notRun; }, {"showing the menu: notRun"}},
        {"one panel second",
         [](SmokeMeasurements& m) { m.panelSeconds = {29}; },
         {"1 seconds with the menu open to judge the processor time by, expected 2 or more"}},
        {"a busy open panel",
         [](SmokeMeasurements& m) { m.cpuBySecond[25] = m.cpuBySecond[26] = m.cpuBySecond[27] = 12.04; },
         {"used 12.0% of one core in the median second with the menu open"}},
        {"the process and its children at 7.9% steady and 29.9% with the menu open pass",
         [](SmokeMeasurements& m) {
             // The menu seconds have a higher limit than the steady ones: 29.9 passes for them
             // here, while 30.0 in every second breaks both rules in a row below.
             m.treeCpuBySecond.assign(30, 7.9);
             for (int i : {25, 26, 27, 28, 29})
                 m.treeCpuBySecond[i] = 29.9;
         },
         {}},
        {"a thread spinning half of every second on a busy machine",
         [](SmokeMeasurements& m) { m.cpuBySecond.assign(30, 16.0), m.treeCpuBySecond.assign(30, 16.0); },
         {"used 16.0% of one core in the median steady second", "used 16.0% of one core in the median second with the menu open",
          "the application and its child processes used 16.0% of one core in the median steady second"}},
        {"a spinning child process, which only the tree's share shows",
         [](SmokeMeasurements& m) { m.treeCpuBySecond.assign(30, 30.0); },
         {"the application and its child processes used 30.0% of one core in the median steady second",
          "the application and its child processes used 30.0% of one core in the median second with the menu open"}},
        {"the seconds of the start and of steps are not judged by the tree's share",
         [](SmokeMeasurements& m) {
             // The five seconds raised below are the start, 0 and 1, and the steps, 1 to 3 and 24.
             // The steady seconds 4 to 23 and the panel seconds stay at 1.0, so the 99.0 reaches
             // neither median.
             m.treeCpuBySecond.assign(30, 1.0);
             for (int i : {0, 1, 2, 3, 24})
                 m.treeCpuBySecond[i] = 99.0;
         },
         {}},
        {"a panel that was not shown has no seconds to judge",
         [](SmokeMeasurements& m) { m.treeCpuBySecond.assign(30, 1.0), m.treeCpuBySecond[29] = 99.0, m.panel = Step::skipped; },
         {}},
        {"the process and its children over only two steady seconds: too few to tell a fault",
         [](SmokeMeasurements& m) { onlySeconds(m, {0, 0, 1.8, 25.3}), m.treeCpuBySecond = m.cpuBySecond; },
         {"the application and its child processes used 13.6% of one core in the median steady second, over 2 "
          "seconds only, too few to tell a fault by"}},
        {"over three, one busy second moves no median",
         [](SmokeMeasurements& m) { onlySeconds(m, {0, 0, 1.8, 25.3, 1.9}), m.treeCpuBySecond = m.cpuBySecond; },
         {}},
        {"a thread that ran for 1.9 s of processor time without blocking passes",
         [](SmokeMeasurements& m) { m.longestUnblocked = {1.9, "worker", false}; },
         {}},
        {"one that ran for 2.0 s",
         [](SmokeMeasurements& m) { m.longestUnblocked = {2.0, "worker", false}; },
         {"thread \"worker\" ran for 2.0 s of processor time without blocking once"}},
        {"a child process's thread",
         [](SmokeMeasurements& m) { m.longestUnblocked = {11.96, "sh", true}; },
         {"thread \"sh\" of a child process ran for 12.0 s of processor time without blocking once"}},
        {"50 scenes per second exactly",
         [](SmokeMeasurements& m) { m.sceneEvaluations = 1500; },
         {"scenes worked out 50 times per second"}},
        {"49.9 scenes per second", [](SmokeMeasurements& m) { m.sceneEvaluations = 1497; }, {}},
        {"61.7 scenes per second",
         [](SmokeMeasurements& m) { m.sceneEvaluations = 1851; },
         {"scenes worked out 61 times per second"}},
        {"no seconds: no scene rate", [](SmokeMeasurements& m) { m.seconds = 0, m.ticks = 0; }, {}},
        {"no status item, and so no image",
         [](SmokeMeasurements& m) { m.statusItem = false, m.statusItemImage = false; },
         {"no status item"}},
        {"no tray: no status item and an icon step that never ran",
         [](SmokeMeasurements& m) {
             // Without a tray the missing status item and image are no failures, and an icon step
             // that is notRun is accepted.
             m.trayPresent = false, m.statusItem = false, m.statusItemImage = false;
             m.iconToggle = Step::notRun;
         },
         {}},
        {"no tray still judges every other step",
         [](SmokeMeasurements& m) {
             // The missing tray excuses only the status item and the icon step: the preferences
             // step is notRun as well, but that is still a failure.
             m.trayPresent = false, m.statusItem = false, m.iconToggle = Step::notRun;
             m.settingsWindow = Step::notRun, m.panel = Step::failed, m.samples = 0;
         },
         {"showing the menu: failed", "engine gave 0 samples, expected 2 or more",
          "opening Preferences: notRun"}},
        {"no tray, yet an icon step that failed",
         [](SmokeMeasurements& m) {
             // Only notRun is excused; an icon step that was tried and failed is reported even
             // without a tray.
             m.trayPresent = false, m.statusItem = false, m.iconToggle = Step::failed;
         },
         {"hiding and showing the icon: failed"}},
        {"a status item without an image",
         [](SmokeMeasurements& m) { m.statusItemImage = false; },
         {"status item has no image"}},
        {"one sample",
         [](SmokeMeasurements& m) { m.samples = 1; },
         {"engine gave 1 samples, expected 2 or more"}},
        {"steps skipped",
         [](SmokeMeasurements& m) { m.iconToggle = Step::skipped, m.settingsWindow = Step::skipped; },
         {}},
        {"steps not run",
         [](SmokeMeasurements& m) { m.iconToggle = Step::notRun, m.settingsWindow = Step::notRun; },
         {"hiding and showing the icon: notRun", "opening Preferences: notRun"}},
        {"the order of the rules",
         [](SmokeMeasurements& m) {
             // Breaks many rules at once, because the comparison also checks the order in which
             // they are reported; 3000 scenes in 30 s give the 100 per second.
             m.ticks = 0, m.longestStallMs = 3000, m.panel = Step::failed, m.sceneEvaluations = 3000;
             m.statusItem = false, m.samples = 0, m.iconToggle = Step::failed, m.settingsWindow = Step::failed;
         },
         {"main run loop ticked 0 times, expected about 300", "main thread stalled for 3000 ms", "showing the menu: failed",
          "scenes worked out 100 times per second", "no status item", "engine gave 0 samples, expected 2 or more",
          "hiding and showing the icon: failed", "opening Preferences: failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmokeMeasurements m = healthyRun();
        c.change(m);
        EXPECT_EQ(SmokeHealth::failures(m), c.failures);
    }
}

// The timing rules are the ones a machine busy with other work breaks on its own: the
// ticks, the stall, the processor shares and the seconds to judge them by, and a second
// engine sample. The processor time of the process and its children is a fault of an
// optimised build only. A step, the status item, the scene rate, the first sample and a
// thread that never blocks are faults everywhere.
TEST(SmokeHealth, TimingFailuresAreToldApartFromTheOthers) {
    using F = SmokeHealth::Failure;
    using K = SmokeHealth::Kind;
    struct Case {
        const char* name;
        std::function<void(SmokeMeasurements&)> change;
        std::vector<F> judged;
    };
    const std::vector<Case> cases = {
        {"healthy", [](SmokeMeasurements&) {}, {}},
        {"every rule broken",
         [](SmokeMeasurements& m) {
             // At 60 % in every second the steady median, the steady mean and the menu median of
             // the process all go over, which gives three timing failures; the same shares for the
             // tree give two more, of the kind processorTime.
             m.ticks = 0, m.longestStallMs = 3000, m.cpuBySecond.assign(30, 60.0), m.sceneEvaluations = 3000;
             m.treeCpuBySecond.assign(30, 60.0), m.longestUnblocked = {30.0, "spinner", false};
             m.statusItem = false, m.samples = 0, m.iconToggle = Step::failed, m.settingsWindow = Step::failed;
         },
         {{"main run loop ticked 0 times, expected about 300", K::timing},
          {"main thread stalled for 3000 ms", K::timing},
          {"used 60.0% of one core in the median steady second", K::timing},
          {"used 60.0% of one core over the steady seconds", K::timing},
          {"used 60.0% of one core in the median second with the menu open", K::timing},
          {"the application and its child processes used 60.0% of one core in the median steady second", K::processorTime},
          {"the application and its child processes used 60.0% of one core in the median second with the menu open",
           K::processorTime},
          {"thread \"spinner\" ran for 30.0 s of processor time without blocking once", K::fault},
          {"scenes worked out 100 times per second", K::fault},
          {"no status item", K::fault},
          {"engine gave 0 samples, expected 2 or more", K::fault},
          {"hiding and showing the icon: failed", K::fault},
          {"opening Preferences: failed", K::fault}}},
        {"too few seconds to judge by, and one sample",
         [](SmokeMeasurements& m) {
             // Steps fill seconds 2 to 24 and 26 to 29. That leaves no steady second and, of the
             // panel's seconds, only 25, since a second with a step does not count for the panel.
             m.stepSeconds = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29};
             // The tree's median of 60 % rests on second 25 alone, so it counts as timing here and
             // not as processorTime; with no steady second at all, the tree's steady rule reports
             // nothing.
             m.samples = 1, m.treeCpuBySecond.assign(30, 60.0);
         },
         {{"0 steady seconds to judge the processor time by, expected 2 or more", K::timing},
          {"1 seconds with the menu open to judge the processor time by, expected 2 or more", K::timing},
          {"the application and its child processes used 60.0% of one core in the median second with the menu open, "
           "over 1 seconds only, too few to tell a fault by",
           K::timing},
          {"engine gave 1 samples, expected 2 or more", K::timing}}},
        {"a status item without an image, the menu never shown",
         [](SmokeMeasurements& m) { m.statusItemImage = false, m.panel = Step::notRun; },
         {{"showing the menu: notRun", K::fault}, {"status item has no image", K::fault}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmokeMeasurements m = healthyRun();
        c.change(m);
        const std::vector<F> judged = SmokeHealth::judged(m);
        EXPECT_EQ(judged, c.judged);
        Strings texts;
        for (const F& failure : judged)
            texts.push_back(failure.text);
        // The plain list has to be the texts of the judged one in the same order, so the two
        // cannot drift apart.
        EXPECT_EQ(SmokeHealth::failures(m), texts);
    }
}

// A report line's faults are its failures that are not timing ones by its own
// measurements, and, for a sanitized build, not about processor time either; what the
// line cannot show (a hang, the figures it does not carry) is a fault.
TEST(SmokeHealth, TheFaultsOfAReportLineAreItsFailuresOtherThanTimingOnes) {
    using Build = SmokeHealth::Build;
    struct Case {
        const char* name;
        std::function<void(SmokeMeasurements&)> change;
        std::optional<std::string> hang;
        Strings optimised; // its faults in an optimised build
        Strings sanitized; // and in a sanitized one
    };
    // The entries follow the order of the rules; the last is picked by its index below, as the
    // only one a sanitized build keeps.
    const Strings spinner = {"the application and its child processes used 30.0% of one core in the median steady second",
                             "the application and its child processes used 30.0% of one core in the median second with "
                             "the menu open",
                             "thread \"worker\" ran for 12.0 s of processor time without blocking once"};
    const std::vector<Case> cases = {
        {"healthy", [](SmokeMeasurements&) {}, std::nullopt, {}, {}},
        {"a busy machine: slow ticks, a stall, high shares",
         [](SmokeMeasurements& m) { m.ticks = 100, m.longestStallMs = 900, m.cpuBySecond.assign(30, 60.0); },
         std::nullopt,
         {},
         {}},
        {"a spinner on a busy machine",
         [](SmokeMeasurements& m) {
             // The process's own 30 % breaks timing rules too, but those are in neither expected
             // list. The tree's failures drop out for a sanitized build, where only the thread
             // that never blocked remains.
             m.cpuBySecond.assign(30, 30.0), m.treeCpuBySecond.assign(30, 30.0);
             m.longestUnblocked = {12.0, "worker", false};
         },
         std::nullopt,
         spinner,
         {spinner[2]}},
        {"a spinner judged over too few seconds",
         [](SmokeMeasurements& m) { onlySeconds(m, {0, 0, 30.0, 30.0}), m.treeCpuBySecond = m.cpuBySecond; },
         std::nullopt,
         {},
         {}},
        {"a step and a stall",
         [](SmokeMeasurements& m) { m.longestStallMs = 900, m.settingsWindow = Step::failed; },
         std::nullopt,
         {"opening Preferences: failed"},
         {"opening Preferences: failed"}},
        {"a hang", [](SmokeMeasurements& m) { m.ticks = 10; }, "main thread hung", {"main thread hung"}, {"main thread hung"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmokeMeasurements m = healthyRun();
        c.change(m);
        // From here on only the text is passed. It has no keys for the tree's shares or the
        // unblocked thread, so their failures can reach faults only through the texts in the line.
        const std::string line = SmokeHealth::line(m, c.hang);
        const auto optimised = SmokeHealth::faults(line, Build::optimised);
        ASSERT_TRUE(optimised) << optimised.error();
        EXPECT_EQ(*optimised, c.optimised);
        const auto sanitized = SmokeHealth::faults(line, Build::sanitized);
        ASSERT_TRUE(sanitized) << sanitized.error();
        EXPECT_EQ(*sanitized, c.sanitized);
    }

    // Starts from the line of a healthy run, so each line built with it is wrong only through the
    // change it is given.
    const auto report = [](const std::function<void(json::Json&)>& change) {
        auto parsed = json::parse(SmokeHealth::line(healthyRun(), std::nullopt));
        change(*parsed);
        return *json::dump(*parsed);
    };
    // The row without ticks adds another key so that the count stays at nineteen: counting the
    // keys is not enough to refuse it. The row with the number 3 also sets healthy to false, so
    // that only the type of the failure is wrong.
    const struct {
        const char* name;
        std::string line;
    } notReports[] = {
        {"not JSON", "smoke test: hung"},
        {"the fallback line, which has no measurements", std::string(SmokeHealth::fallbackLine)},
        {"a key too many", report([](json::Json& r) { r["extra"] = 1; })},
        {"a measurement missing", report([](json::Json& r) { r.erase("ticks"), r["extra"] = 1; })},
        {"healthy with failures", report([](json::Json& r) { r["failures"] = Strings{"no status item"}; })},
        {"a failure that is no text", report([](json::Json& r) { r["healthy"] = false, r["failures"] = {3}; })},
    };
    for (const auto& c : notReports) {
        SCOPED_TRACE(c.name);
        // The expected result is an error, not an empty list, which would read as a run without
        // faults.
        EXPECT_FALSE(SmokeHealth::faults(c.line));
    }
}

TEST(SmokeHealth, ASecondOfAStepWithThePanelOpenCountsForNeither) {
    SmokeMeasurements m;
    // Seconds 0 and 1 belong to the start and 7 to a step. Second 4 is in both lists, so its 99 is
    // in neither result; 2 and 3 are left as steady, 5 and 6 for the panel.
    m.cpuBySecond = {70, 70, 1, 1, 99, 2, 2, 3};
    m.stepSeconds = {4, 7};
    m.panelSeconds = {4, 5, 6};
    EXPECT_EQ(SmokeHealth::steadyCPU(m), (std::vector<double>{1, 1}));
    EXPECT_EQ(SmokeHealth::panelCPU(m), (std::vector<double>{2, 2}));
}

TEST(SmokeHealth, Median) {
    // The values may come unsorted. With an even count the two middle ones are averaged: 4, 1, 3,
    // 2 sorts to 1, 2, 3, 4 and gives 2.5. An empty list gives 0.0 instead of failing.
    const struct {
        std::vector<double> values;
        double median;
    } cases[] = {{{}, 0.0}, {{10, 20}, 15.0}, {{90, 5, 5}, 5.0}, {{50, 50}, 50.0}, {{4, 1, 3, 2}, 2.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_EQ(SmokeHealth::median(c.values), c.median);
    }
}

TEST(SmokeHealth, LineIsOneFlatObjectOfNineteenSortedKeysThatReadsBack) {
    SmokeMeasurements m = healthyRun();
    m.sceneEvaluations = 1851;
    const std::string line = SmokeHealth::line(m, std::nullopt);
    EXPECT_EQ(line.find('\n'), std::string::npos);

    const auto parsed = json::parse(line);
    ASSERT_TRUE(parsed && parsed->is_object()) << line;
    EXPECT_EQ(json::dump(*parsed), line) << "compact, with no blank between the tokens";
    Strings keys;
    for (const auto& item : parsed->items())
        keys.push_back(item.key());
    const Strings sorted = {"clicksIgnored", "cpuBySecond",    "cpuPercent",  "failures",    "healthy",
                            "iconToggle",    "longestStallMs", "panel",       "panelSeconds", "publishes",
                            "samples",       "sceneEvaluations", "sceneEvaluationsPerSecond", "seconds",
                            "settingsWindow", "statusItem",    "statusItemImage", "stepSeconds", "ticks"};
    EXPECT_EQ(keys, sorted);
    // The text keeps the same order: each key comes after the one before it.
    std::size_t at = 0;
    for (const std::string& key : sorted) {
        // The quotes and the colon make this match a whole key: without them a search for
        // sceneEvaluations would also stop at sceneEvaluationsPerSecond. Starting at the last hit
        // makes a key in the wrong place fail.
        const std::size_t next = line.find("\"" + key + "\":", at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }

    // The line has three keys more than the measurements, namely failures, healthy and the scene
    // rate; decoding passes over them.
    const auto decoded = SmokeMeasurements::decode(*parsed);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, m);
    EXPECT_EQ((*parsed)["sceneEvaluationsPerSecond"], 61.7);
    EXPECT_EQ((*parsed)["healthy"], false);
    EXPECT_EQ((*parsed)["failures"], json::Json(Strings{"scenes worked out 61 times per second"}));
    EXPECT_EQ((*parsed)["iconToggle"], "ok");
}

TEST(SmokeHealth, WithoutATrayTheLineKeepsItsNineteenKeysAndIsHealthy) {
    SmokeMeasurements m = healthyRun();
    // The tray flag has no key of its own, so the line shows it only through a false statusItem
    // next to a true healthy.
    m.trayPresent = false, m.statusItem = false, m.statusItemImage = false, m.iconToggle = Step::notRun;
    const auto parsed = json::parse(SmokeHealth::line(m, std::nullopt));
    ASSERT_TRUE(parsed && parsed->is_object());
    EXPECT_EQ(parsed->size(), 19U);
    EXPECT_EQ((*parsed)["statusItem"], false);
    EXPECT_EQ((*parsed)["iconToggle"], "notRun");
    EXPECT_EQ((*parsed)["healthy"], true);
    EXPECT_EQ((*parsed)["failures"], json::Json(Strings{}));
}

TEST(SmokeHealth, AHangMessageComesFirstAndMakesTheRunUnhealthy) {
    SmokeMeasurements healthy = healthyRun();
    const auto plain = json::parse(SmokeHealth::line(healthy, std::nullopt));
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["healthy"], true);
    EXPECT_EQ((*plain)["failures"], json::Json::array());

    const std::string hung = SmokeHealth::line(healthy, "hung / cut");
    EXPECT_NE(hung.find("\"failures\":[\"hung / cut\"]"), std::string::npos) << hung; // "/" unescaped
    EXPECT_NE(hung.find("\"healthy\":false"), std::string::npos) << hung;

    SmokeMeasurements cut = healthy;
    // A hang does not hide what the measurements show: its message is put in front and the other
    // failures follow.
    cut.samples = 0;
    const auto parsed = json::parse(SmokeHealth::line(cut, "hung"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["failures"], json::Json(Strings{"hung", "engine gave 0 samples, expected 2 or more"}));
}

TEST(SmokeHealth, AReportThatCannotBeWrittenIsTheFixedText) {
    SmokeMeasurements m = healthyRun();
    // JSON has no infinity. Second 3 belongs to a step, so neither the median nor the mean
    // includes the value, and it is the writing alone that fails.
    m.cpuBySecond[3] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(SmokeHealth::line(m, std::nullopt), R"({"healthy":false,"failures":["the report could not be written"]})");
    // The length of 64 leaves no room for a closing null or a line break.
    EXPECT_EQ(SmokeHealth::fallbackLine.size(), 64u);
}

TEST(SmokeMeasurements, EveryKeyIsRequired) {
    const json::Json full = healthyRun().encoded();
    ASSERT_EQ(full.size(), 16u);
    ASSERT_TRUE(SmokeMeasurements::decode(full));
    for (const auto& item : full.items()) {
        SCOPED_TRACE(item.key());
        // Each key is taken from a new copy, so that just one is missing at a time.
        json::Json missing = full;
        missing.erase(item.key());
        EXPECT_FALSE(SmokeMeasurements::decode(missing));
    }
    json::Json wrongStep = full;
    wrongStep["panel"] = "open";
    EXPECT_FALSE(SmokeMeasurements::decode(wrongStep));
    json::Json fraction = full;
    // A count must be a whole number; 20.5 is refused and not cut to 20.
    fraction["ticks"] = 20.5;
    EXPECT_FALSE(SmokeMeasurements::decode(fraction));
}

TEST(SmokeHealth, RoundedNumbersAlwaysHaveAFraction) {
    // Halves go away from zero: 100.25 is exact in binary, and rounding a tie to even would give
    // 100.2, not the 100.3 expected here. Whole numbers keep their .0.
    const struct {
        double x;
        const char* text;
    } cases[] = {{15.0, "15.0"}, {23.44, "23.4"}, {0.05, "0.1"}, {33.333, "33.3"}, {0.0, "0.0"}, {100.25, "100.3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(SmokeHealth::rounded(c.x), c.text);
    }
}

} // namespace
} // namespace velkaro
