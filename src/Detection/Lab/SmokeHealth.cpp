#include "Detection/Lab/SmokeHealth.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

namespace velkaro {
namespace {

using Step = SmokeMeasurements::Step;

constexpr int leastSeconds = 2;             // steady or panel seconds needed to judge
constexpr double steadyMedianLimit = 15.0;  // percent of one core
constexpr double steadyMeanLimit = 40.0;
constexpr double panelMedianLimit = 12.0;
constexpr double sceneRateLimit = 50.0;     // evaluations per second
constexpr int stallLimitMs = 500;
// Percent of one core that the process and its child processes may use in the median
// steady second, and in the median second with the panel open, before it is a fault of an
// optimised build. A healthy one uses about 0.5 and 5 to 16, which load hardly raises; a
// thread that spins half of every second beside twice as many busy threads as processors
// takes 14 to 16, and one that spins all the time 30 or more.
constexpr double steadyTreeLimit = 8.0;
constexpr double panelTreeLimit = 30.0;
// Seconds a median of the process's and its children's shares must be taken over to tell
// a fault: the median of three or more is not moved by any one second, such as one in
// which a busy machine let a step's work or the launch's run late. Over fewer seconds a
// share above the limits is a timing verdict.
constexpr std::size_t leastTreeSeconds = 3;
// Processor seconds a thread may run without blocking once. A healthy thread blocks once
// its work is done, which is a fraction of a second of processor time even in the
// sanitizer build; a spinner reaches this in two seconds on a processor of its own.
constexpr double unblockedLimit = 2.0;
// The start of every sentence about the processor time of the process and its children,
// and the end of those told over too few seconds to be a fault.
constexpr std::string_view treePrefix = "the application and its child processes used ";
constexpr std::string_view treeTooFewSuffix = " seconds only, too few to tell a fault by";
constexpr std::size_t reportKeys = 19;

bool contains(const std::vector<int>& indexes, int index) {
    return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
}

bool unfinished(Step step) { return step == Step::failed || step == Step::notRun; }

double roundedValue(double x) { return std::round(x * 10) / 10; }

std::string count(std::size_t n) { return std::to_string(n); }

} // namespace

std::string SmokeHealth::rounded(double x) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, roundedValue(x), std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos && std::isfinite(x)) text += ".0";
    return text;
}

namespace {

// The entries of `bySecond`, a per-second series of `m`, at the steady seconds.
std::vector<double> steadySeconds(const SmokeMeasurements& m, const std::vector<double>& bySecond) {
    std::vector<double> shares;
    for (std::size_t i = leastSeconds; i < bySecond.size(); ++i) {
        const int index = static_cast<int>(i);
        if (contains(m.stepSeconds, index) || contains(m.panelSeconds, index)) continue;
        shares.push_back(bySecond[i]);
    }
    return shares;
}

// The entries of `bySecond` at the panel seconds that are not step seconds.
std::vector<double> panelSeconds(const SmokeMeasurements& m, const std::vector<double>& bySecond) {
    std::vector<double> shares;
    for (std::size_t i = 0; i < bySecond.size(); ++i) {
        const int index = static_cast<int>(i);
        if (!contains(m.panelSeconds, index) || contains(m.stepSeconds, index)) continue;
        shares.push_back(bySecond[i]);
    }
    return shares;
}

} // namespace

std::vector<double> SmokeHealth::steadyCPU(const SmokeMeasurements& m) { return steadySeconds(m, m.cpuBySecond); }

std::vector<double> SmokeHealth::panelCPU(const SmokeMeasurements& m) { return panelSeconds(m, m.cpuBySecond); }

double SmokeHealth::median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<SmokeHealth::Failure> SmokeHealth::judged(const SmokeMeasurements& m) {
    std::vector<Failure> failures;
    const auto timing = [&](std::string text) { failures.push_back({std::move(text), Kind::timing}); };
    const auto fault = [&](std::string text) { failures.push_back({std::move(text), Kind::fault}); };

    // The quotient as a double, cut toward zero: 6.1 s expects 60 ticks, not 61.
    const auto expected = static_cast<std::int64_t>(m.seconds / 0.1);
    if (static_cast<double>(expected) * 0.8 > m.ticks)
        timing("main run loop ticked " + std::to_string(m.ticks) + " times, expected about " + std::to_string(expected));

    if (m.longestStallMs >= stallLimitMs) timing("main thread stalled for " + std::to_string(m.longestStallMs) + " ms");

    // Steps that run late take seconds from the steady ones.
    const std::vector<double> steady = steadyCPU(m);
    if (steady.size() >= leastSeconds) {
        const double med = median(steady);
        const double mean = std::accumulate(steady.begin(), steady.end(), 0.0) / static_cast<double>(steady.size());
        if (med >= steadyMedianLimit) timing("used " + rounded(med) + "% of one core in the median steady second");
        if (mean >= steadyMeanLimit) timing("used " + rounded(mean) + "% of one core over the steady seconds");
    } else {
        timing(count(steady.size()) + " steady seconds to judge the processor time by, expected " +
               std::to_string(leastSeconds) + " or more");
    }

    if (unfinished(m.panel)) {
        fault("showing the menu: " + std::string(SmokeMeasurements::rawValue(m.panel)));
    } else if (m.panel == Step::ok) {
        const std::vector<double> open = panelCPU(m);
        if (open.size() < leastSeconds)
            timing(count(open.size()) + " seconds with the menu open to judge the processor time by, expected " +
                   std::to_string(leastSeconds) + " or more");
        else if (const double med = median(open); med >= panelMedianLimit)
            timing("used " + rounded(med) + "% of one core in the median second with the menu open");
    }

    // A runaway that load hides from the budgets above: what the process and its child
    // processes used, judged in the steady seconds and, apart, in those with the panel open.
    const auto processorTime = [&](const std::vector<double>& shares, double limit, std::string_view where) {
        if (shares.empty()) return;
        const double med = median(shares);
        if (med < limit) return;
        std::string text = std::string(treePrefix) + rounded(med) + "% of one core in the median " + std::string(where);
        if (shares.size() >= leastTreeSeconds) {
            failures.push_back({std::move(text), Kind::processorTime});
            return;
        }
        timing(std::move(text) + ", over " + count(shares.size()) + std::string(treeTooFewSuffix));
    };
    processorTime(steadySeconds(m, m.treeCpuBySecond), steadyTreeLimit, "steady second");
    if (m.panel == Step::ok) processorTime(panelSeconds(m, m.treeCpuBySecond), panelTreeLimit, "second with the menu open");

    // A thread that runs on without ever blocking spins; a busy machine only slows it down.
    if (const auto& run = m.longestUnblocked; run.seconds >= unblockedLimit)
        fault("thread \"" + run.thread + "\"" + (run.inChild ? " of a child process" : "") + " ran for " +
              rounded(run.seconds) + " s of processor time without blocking once");

    if (m.seconds > 0) {
        const double rate = m.sceneEvaluations / m.seconds;
        if (rate >= sceneRateLimit)
            fault("scenes worked out " + std::to_string(static_cast<std::int64_t>(rate)) + " times per second");
    }

    // A desktop without a tray has no status item to find, and no icon to hide and show.
    if (!m.statusItem) {
        if (m.trayPresent) fault("no status item");
    } else if (!m.statusItemImage) {
        fault("status item has no image");
    }

    // The engine samples at its start and then every few seconds: a run slowed down may end
    // before the second sample, but not before the first.
    if (m.samples < leastSeconds) {
        std::string text = "engine gave " + std::to_string(m.samples) + " samples, expected " +
                           std::to_string(leastSeconds) + " or more";
        if (m.samples > 0) timing(std::move(text));
        else fault(std::move(text));
    }

    const bool noIconToToggle = !m.trayPresent && !m.statusItem && m.iconToggle == Step::notRun;
    if (unfinished(m.iconToggle) && !noIconToToggle)
        fault("hiding and showing the icon: " + std::string(SmokeMeasurements::rawValue(m.iconToggle)));
    if (unfinished(m.settingsWindow))
        fault("opening Preferences: " + std::string(SmokeMeasurements::rawValue(m.settingsWindow)));
    return failures;
}

std::vector<std::string> SmokeHealth::failures(const SmokeMeasurements& m) {
    std::vector<std::string> texts;
    for (Failure& failure : judged(m))
        texts.push_back(std::move(failure.text));
    return texts;
}

std::expected<std::vector<std::string>, std::string> SmokeHealth::faults(std::string_view line, Build build) {
    const auto report = json::parse(line);
    if (!report || !report->is_object()) return std::unexpected("not a JSON object");
    if (report->size() != reportKeys)
        return std::unexpected(std::to_string(report->size()) + " keys, expected " + std::to_string(reportKeys));
    const auto m = SmokeMeasurements::decode(*report);
    if (!m) return std::unexpected(m.error());
    const auto healthy = json::requiredBool(*report, "healthy");
    if (!healthy) return std::unexpected(healthy.error());
    const json::Json* listed = json::member(*report, "failures");
    if (!listed || !listed->is_array()) return std::unexpected("\"failures\" is not an array");

    std::vector<std::string> timingTexts;
    for (Failure& failure : judged(*m))
        if (failure.kind == Kind::timing) timingTexts.push_back(std::move(failure.text));
    std::vector<std::string> found;
    for (const json::Json& item : *listed) {
        auto text = json::asString(item);
        if (!text) return std::unexpected("\"failures\" holds something other than texts");
        if (std::find(timingTexts.begin(), timingTexts.end(), *text) != timingTexts.end()) continue;
        // The line does not carry the processor time of the process's children: its
        // sentences are told by their start, and those over too few seconds by their end.
        if (text->starts_with(treePrefix) && (build == Build::sanitized || text->ends_with(treeTooFewSuffix))) continue;
        found.push_back(std::move(*text));
    }
    if (*healthy != listed->empty()) return std::unexpected("\"healthy\" disagrees with \"failures\"");
    return found;
}

std::string SmokeHealth::line(const SmokeMeasurements& m, const std::optional<std::string>& hang) {
    std::vector<std::string> all = failures(m);
    if (hang) all.insert(all.begin(), *hang);

    // The measurements' keys and the report's own in one flat object; the object keeps
    // its keys sorted.
    json::Json report = m.encoded();
    report["sceneEvaluationsPerSecond"] = m.seconds > 0 ? roundedValue(m.sceneEvaluations / m.seconds) : 0.0;
    report["healthy"] = all.empty();
    report["failures"] = all;
    auto text = json::dump(report);
    if (!text) return std::string(fallbackLine);
    return std::move(*text);
}

} // namespace velkaro
