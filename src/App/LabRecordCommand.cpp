// "--lab-record": the detection core headless, every sample written to a new recording and
// reported on the console, until SIGINT or SIGTERM closes the recording with a summary.
#include "App/LabCommand.hpp"
#include "Detection/DetectionEngine.hpp"
#include "Detection/DetectionScheduler.hpp"
#include "Detection/EvidenceCollector.hpp"
#include "Detection/Lab/LabRecorder.hpp"
#include "Models/AppVersion.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/FileIO.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace velkaro::LabCommand {
namespace {

// The text is cut at 255 characters, so this suits short lines; the file path in the summary is
// joined with + instead. The values go through varargs, so each must have the type its conversion
// expects, such as %zu for a size and %lld for a long long.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// HH:mm:ss.SSS in the machine's time zone.
std::string clockTime(Date at) {
    // Rounded to whole milliseconds before the split, so that a fraction close to one carries into
    // the second: 59.9996 becomes 60000 ms, which is second 60 and fraction 0. Rounding the
    // fraction by itself would give 1000.
    const auto milliseconds = static_cast<std::int64_t>(std::llround(at * 1000));
    // Floor keeps the fraction within 0 to 999 for times before the epoch too: -1 ms is second -1
    // and fraction 999, where integer division would give 0 and -1.
    const std::time_t seconds =
        static_cast<std::time_t>(std::floor(static_cast<double>(milliseconds) / 1000));
    const auto fraction = static_cast<int>(milliseconds - static_cast<std::int64_t>(seconds) * 1000);
    struct tm local {};
    if (!::localtime_r(&seconds, &local)) return "??:??:??.???";
    return format("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, fraction);
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// A short text file of the system, without its NULs and surrounding blanks; none when
// missing or empty.
std::optional<std::string> systemText(const std::filesystem::path& path) {
    auto bytes = readSmallFile(path, 4096);
    if (!bytes) return std::nullopt;
    // Device tree strings end in a NUL, which trimmed does not count as a blank, so the NULs have
    // to go before trimming.
    std::erase(*bytes, '\0');
    auto text = trimmed(*bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace

// The cost comes in seconds and is shown in milliseconds: 0.00123 prints as 1.23ms.
std::string statusLine(const EvidenceFrame& frame, const HoldDecision& decision, double cost) {
    std::string line = clockTime(frame.at) + " hold=" + (decision.hold ? "yes" : "no") + " " +
                       format("%.2f", cost * 1000) + "ms";
    if (decision.perAgent.empty()) return line + " | no agents";
    for (const auto& hold : decision.perAgent) {
        const auto& reading = hold.reading;
        line += " | " + reading.agentID + ":" + std::to_string(reading.identity.pid) + " " +
                std::string(codedName(reading.verdict.state)) + " (" + reading.verdict.reason.code() + ")";
        // An agent without a cause gets no "holds:" part; its text ends after the reason code.
        if (hold.cause) line += " holds:" + std::string(LabFormat::holdWord(*hold.cause));
    }
    return line;
}

std::string summary(const std::filesystem::path& file, const std::vector<double>& costs, double seconds) {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // User and system time of all threads since the process began, so work done before the first
    // sample counts too.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1'000'000;
    // Sorting a copy puts the minimum first and the maximum last. The median is the element at
    // size / 2, which for an even count is the upper of the middle two: index 2 of 4.
    std::vector<double> sorted = costs;
    std::ranges::sort(sorted);
    struct stat info {};
    // A file that can't be examined counts as 0 bytes, so the rest of the summary still appears.
    const long long size = ::stat(file.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;

    std::string text = format("Stopped after %.1f s and %zu samples.", seconds, costs.size());
    if (!sorted.empty())
        text += "\n" + format("Sample cost: min %.2f ms, median %.2f ms, max %.2f ms.", sorted.front(),
                              sorted[sorted.size() / 2], sorted.back());
    // Keeps the divisions below from a zero or negative time, which a wall clock set back could
    // give; both lines are then left out. Otherwise 3 s of processor time over 60 s is 5.00% of
    // one core.
    if (seconds > 0) {
        text += "\n" + format("Process CPU: %.2f s, %.2f%% of one core.", cpu, cpu / seconds * 100);
        text += "\n" + format("File: %lld bytes, %.0f bytes per minute.", size,
                              static_cast<double>(size) / seconds * 60);
    }
    return text + "\n" + file.string();
}

std::string hardwareModel(const std::optional<std::string>& vendor, const std::optional<std::string>& product,
                          const std::optional<std::string>& deviceTreeModel) {
    // The maker goes in front only when the product doesn't already begin with it, compared by
    // case. A maker without a product is not used; the device tree is asked next.
    if (product) {
        if (vendor && !product->starts_with(*vendor)) return *vendor + " " + *product;
        return *product;
    }
    if (deviceTreeModel) return *deviceTreeModel;
    return "unknown";
}

std::string hardwareModel(const std::filesystem::path& root) {
    // These paths have no leading slash on purpose: joining an absolute path would discard `root`.
    return hardwareModel(systemText(root / "sys/class/dmi/id/sys_vendor"),
                         systemText(root / "sys/class/dmi/id/product_name"),
                         systemText(root / "proc/device-tree/model"));
}

std::optional<std::string> prettyName(std::string_view osRelease) {
    constexpr std::string_view key = "PRETTY_NAME=";
    std::optional<std::string> found;
    while (!osRelease.empty()) {
        const auto end = osRelease.find('\n');
        std::string_view line = osRelease.substr(0, end);
        // A last line without a line feed must empty the rest here. npos + 1 wraps to 0, so taking
        // the substring would yield the same text again and the loop would not end.
        osRelease = end == std::string_view::npos ? std::string_view{} : osRelease.substr(end + 1);
        if (!line.starts_with(key)) continue;
        std::string_view raw = line.substr(key.size());
        // Trailing blanks go first, so that a closing quote is the last character when the quotes
        // are tested, even in a file with CRLF line ends.
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
            raw.remove_suffix(1);
        std::string value;
        // Quotes come off only as a matching pair, and the size test keeps a lone quote from
        // counting as both ends. Inside single quotes a backslash stays as it is.
        if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
            const bool doubleQuoted = raw.front() == '"';
            raw = raw.substr(1, raw.size() - 2);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (doubleQuoted && raw[i] == '\\' && i + 1 < raw.size()) ++i; // a shell escape
                value.push_back(raw[i]);
            }
        } else {
            value = std::string(raw);
        }
        // An empty last assignment also clears an earlier name, which sends the caller on to its
        // next source.
        found = value.empty() ? std::nullopt : std::optional(value); // the last assignment wins
    }
    return found;
}

std::string operatingSystemVersion(const std::filesystem::path& root) {
    // The second file is also tried when the first can be read but gives no name.
    for (const char* place : {"etc/os-release", "usr/lib/os-release"}) {
        if (auto text = readSmallFile(root / place, 65536)) {
            if (auto name = prettyName(*text)) return *name;
        }
    }
    struct utsname system {};
    if (::uname(&system) != 0) return "unknown";
    return std::string(system.sysname) + " " + system.release;
}

int record(const std::string& label, const Context& context) {
    // Before the pipeline starts its threads, so that the signals reach only the main loop.
    blockSignals({SIGINT, SIGTERM});
    EventLoop main("main");

    const DetectionSettings settings;
    auto engine = std::make_unique<DetectionEngine>(
        std::make_shared<EvidenceCollector>(EvidenceCollector::Sources::system()),
        std::make_shared<DispatchDetectionScheduler>(main), std::make_shared<SystemDetectionWatcher>(),
        AwakeMode::agentWorking, /*enabled=*/true, /*pausedUntil=*/std::nullopt,
        /*reachableUntil=*/std::nullopt, settings, /*safety=*/std::nullopt, AwakeClock::system());

    auto recorder = std::make_shared<LabRecorder>(context.labFolder);
    LabHeader header;
    header.label = label;
    header.startedAt = SystemClocks::shared().wallNow();
    header.app = AppVersion::current();
    header.os = operatingSystemVersion();
    header.model = hardwareModel();
    header.catalog = 5;
    header.frameVersion = 1;
    header.mode = std::string(storedText(engine->mode()));
    header.settings = engine->settings();

    // The support folder is private; the recorder makes the lab folder in it.
    if (auto made = ensurePrivateFolder(context.labFolder.parent_path()); !made) {
        context.error(context.labFolder.parent_path().string() + ": " + made.error().message());
        return 1;
    }
    // The file is opened before the engine starts, so a failure here ends the command before
    // sampling begins.
    const auto file = recorder->start(label, header);
    if (!file) {
        context.error(file.error().description());
        return 1;
    }
    context.print("Recording to " + file->string());

    // Both callbacks below refer to the locals of this function. That holds because the function
    // stays inside main.run() while they can be called.
    std::vector<double> costs;
    const Date started = SystemClocks::shared().wallNow();
    // The recorder and the sample callback are set before engine->start(), so that the first
    // sample already reaches both.
    engine->setRecorder(recorder);
    engine->setOnSample([&](const DetectionSample& sample) {
        // Kept in milliseconds, the unit summary expects, while statusLine takes the cost in
        // seconds.
        costs.push_back(sample.cost * 1000);
        context.print(statusLine(sample.frame, sample.decision, sample.cost));
    });

    // The first SIGINT or SIGTERM closes the recording, reports it and ends the process;
    // the engine is not stopped first, the exit ends it.
    const auto signals = main.watchSignals({SIGINT, SIGTERM}, [&](int) {
        // Closed before the summary, which reads the file's size from the disk.
        recorder->close();
        context.print(summary(*file, costs, SystemClocks::shared().wallNow() - started));
        // _Exit runs no destructors or exit handlers and need not flush the streams, so they are
        // flushed here by hand.
        std::fflush(nullptr);
        std::_Exit(0);
    });
    if (!signals) {
        context.error("The interrupt signals cannot be received.");
        return 1;
    }
    engine->start();
    main.run();
    return 1; // the loop ends only by the signal handler
}

} // namespace velkaro::LabCommand
