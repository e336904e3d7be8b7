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
// Percent of one core that the threads may be runnable in the median steady second: a
// healthy application sleeps most of every such second on any machine (under 20 on one
// busy with other work), and a thread that never sleeps is runnable for the whole of it.
constexpr double runnableMedianLimit = 80.0;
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
    const auto timing = [&](std::string text) { failures.push_back({std::move(text), /*timing=*/true}); };
    const auto fault = [&](std::string text) { failures.push_back({std::move(text), /*timing=*/false}); };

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

    // A thread that never sleeps: a runaway, which a busy machine hides from the shares
    // above but not from this. Steady seconds only: with the menu open, or during a step,
    // a healthy application wakes often enough that on a busy machine its waits for a
    // processor alone can come near the limit. One such second is enough to judge by.
    if (const std::vector<double> runnable = steadySeconds(m, m.runnableBySecond); !runnable.empty()) {
        if (const double med = median(runnable); med >= runnableMedianLimit)
            fault("threads were runnable (running or waiting for a processor) " + rounded(med) +
                  "% of one core's time in the median steady second");
    }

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

std::expected<std::vector<std::string>, std::string> SmokeHealth::faults(std::string_view line) {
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
        if (failure.timing) timingTexts.push_back(std::move(failure.text));
    std::vector<std::string> found;
    for (const json::Json& item : *listed) {
        auto text = json::asString(item);
        if (!text) return std::unexpected("\"failures\" holds something other than texts");
        if (std::find(timingTexts.begin(), timingTexts.end(), *text) == timingTexts.end())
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
