/*
 * Samples the lid, the displays and the brightness in a loop on the calling thread and prints what
 * the lid fade would do. `run` turns its own event loop for a short slice, takes the readings,
 * hands them to `LidDimming::decide` with the memory of the previous pass, then records a trace
 * row or ends the trace. The fade step runs on every pass but lines are printed less often, so
 * notes and events gather in `pending` until a line takes them. The helpers turn readings into
 * column text, with "-" for an absent value.
 */
#include "Power/DisplayProbe.hpp"

#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Platform/Logind.hpp"
#include "Platform/Text.hpp"
#include "Power/DisplayTrace.hpp"
#include "Power/LidDimming.hpp"
#include "Power/SystemBrightness.hpp"
#include "Power/SystemDisplay.hpp"
#include "Power/SystemLid.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <system_error>

namespace velkaro {
namespace {

constexpr double busTimeout = 1.0;
// Length of one pass in seconds: the fast one below `fastAngle` degrees, the slow one otherwise or
// without an angle.
constexpr double fastSlice = 1.0 / 120;
constexpr double slowSlice = 0.05;
constexpr double fastAngle = 70;

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

template <typename T> std::string formatOr(const char* pattern, const std::optional<T>& value) {
    return value ? format(pattern, static_cast<double>(*value)) : "-";
}

// "HH:mm:ss.SSS" in local time.
std::string clockText(Date now) {
    // Rounding down rather than towards zero keeps the fraction below from going negative for
    // times before the epoch.
    const auto seconds = static_cast<std::time_t>(std::floor(now));
    // The cap keeps the field at three digits should the product round up to 1000.
    const int milliseconds = std::min(999, static_cast<int>((now - std::floor(now)) * 1000));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return text;
}

std::string yesNo(bool value) {
    return value ? "yes" : "no";
}

std::string lidClosed(const std::string& address) {
    bus::Connection* connection = bus::systemBusOfThisThread(address);
    if (!connection) return "-";
    const auto closed = connection->boolProperty(logind::manager, "LidClosed", busTimeout);
    return closed ? yesNo(*closed) : "-";
}

// Whether the sleep-flag helper holds its lock now.
std::string sleepDisabled(const std::string& address) {
    // No connection, no reply and an unreadable list all give "-", so "no" means that the list was
    // read and held no such lock.
    bus::Connection* connection = bus::systemBusOfThisThread(address);
    if (!connection) return "-";
    const auto reply = connection->call(logind::manager, "ListInhibitors", busTimeout);
    if (!reply) return "-";
    const auto locks = readInhibitors(reply->get());
    if (!locks) return "-";
    // All four fields have to match: another program's inhibitor, or one of the helper's with a
    // different mode, does not count.
    return yesNo(std::any_of(locks->begin(), locks->end(), [](const Inhibitor& lock) {
        return lock.who == "agent zumbrel" && lock.why == lidLockWhy &&
               lock.what == "sleep:handle-lid-switch" && lock.mode == "block";
    }));
}

std::string power(const std::function<std::optional<bool>()>& onBattery) {
    const auto battery = onBattery ? onBattery() : std::nullopt;
    if (!battery) return "-";
    return *battery ? "battery" : "power adapter";
}

std::optional<long long> number(const std::filesystem::path& file) {
    const auto text = readSmallFile(file, 64);
    // A sysfs value ends in a line feed, which has to go before the number is parsed.
    return text ? parseInteger(trimmed(*text)) : std::nullopt;
}

// The first keyboard backlight's brightness ÷ its maximum.
std::optional<double> keyboardBrightness(const std::filesystem::path& sysfs) {
    std::vector<std::filesystem::path> leds;
    std::error_code error;
    // The error-code forms do not throw: a missing folder yields the end iterator, so the list
    // stays empty and the column prints "-".
    for (std::filesystem::directory_iterator it(sysfs / "class/leds", error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().ends_with("::kbd_backlight")) leds.push_back(it->path());
    if (leds.empty()) return std::nullopt;
    // Directory order is unspecified; taking the smallest path picks the same backlight on each
    // sample.
    const auto first = *std::min_element(leds.begin(), leds.end());
    const auto brightness = number(first / "brightness");
    const auto maximum = number(first / "max_brightness");
    // A maximum below 1 would divide by zero or turn the sign. With brightness 1 of 3 the result
    // is 0.333.
    if (!brightness || !maximum || *maximum < 1) return std::nullopt;
    return static_cast<double>(*brightness) / static_cast<double>(*maximum);
}

// Runs `loop` for `seconds`.
void runFor(EventLoop& loop, double seconds) {
    // The loop runs until this timer stops it, so events that arrive meanwhile are handled within
    // the slice.
    const TimerHandle timer = loop.postAfter(seconds, [&loop] { loop.stop(); });
    loop.run();
    timer.cancel();
}

} // namespace

std::vector<std::string> DisplayProbe::displayEvents(std::map<std::uint32_t, bool>& previous,
                                                     const std::vector<OnlineDisplay>& displays) {
    std::vector<std::string> events;
    // An empty map is the first line, or a previous line with no display online; neither has
    // anything to compare with.
    if (!previous.empty()) {
        for (const auto& display : displays) {
            const std::string kind = display.builtin ? "builtin" : "external";
            const auto seen = previous.find(display.id);
            if (seen == previous.end()) events.push_back(kind + " came online");
            else if (seen->second != !display.asleep) events.push_back(kind + (display.asleep ? " slept" : " woke"));
        }
        // The map holds only id and awake state, so a display that left is named by its id, not by
        // its kind.
        for (const auto& [id, awake] : previous) {
            const bool online = std::any_of(displays.begin(), displays.end(),
                                            [id = id](const OnlineDisplay& d) { return d.id == id; });
            if (!online) events.push_back("display #" + std::to_string(id) + " went offline");
        }
    }
    // Rebuilt from nothing: an id left behind would be reported offline again on each later line.
    previous.clear();
    for (const auto& display : displays)
        previous[display.id] = !display.asleep;
    return events;
}

int DisplayProbe::run(double seconds, const Options& options, UserDefaults& defaults, std::FILE* out) {
    // Has to come before the first output to the stream. Line buffering lets a reader of a pipe or
    // file see each sample as it is taken.
    std::setvbuf(out, nullptr, _IOLBF, 0);
    const auto methods = BuiltinDimmer::systemMethods(options.sysfs, options.busAddress);
    SystemLidAngle lid({options.sysfs, options.dev});
    int pushes = 0;
    lid.start([&pushes](double) { ++pushes; });
    LidDimMemory memory;
    DisplayTraceRecorder recorder(defaults, options.traceDirectory);
    SystemDisplayReader reader(options.sysfs, options.display);
    std::optional<Date> lastLine;
    std::vector<std::string> pending;
    std::map<std::uint32_t, bool> awake;
    const SystemClocks& clocks = SystemClocks::shared();
    const Date end = clocks.wallNow() + seconds;
    EventLoop loop("display probe");

    std::vector<std::string> header{"time", "lidAngle", "lidEstimate", "wouldSet", "lidClosed", "sleepDisabled",
                                    "power", "displays"};
    // One column per method, in the order in which the values are added to each line below.
    for (const auto& method : methods)
        header.push_back("brightness" + method->name());
    for (const char* column : {"backlightMicroAmps", "keyboardBrightness", "keyboardLevel", "keyboardSuppressed",
                               "idleSeconds", "event"})
        header.emplace_back(column);
    std::fprintf(out, "%s\n", joined(header, "\t").c_str());
    if (!lid.available()) std::fprintf(out, "# this computer has no lid angle sensor\n");

    bool fast = false;
    while (clocks.wallNow() < end) {
        runFor(loop, fast ? fastSlice : slowSlice);
        const Date now = clocks.wallNow();
        const auto angle = lid.angle();
        const auto displays = BuiltinDisplay::online(options.sysfs);
        (void)BuiltinDisplay::find(displays);
        std::optional<float> level;
        // The first method that can read a level supplies it; the later ones are not asked.
        for (const auto& method : methods)
            if ((level = method->level())) break;

        LidDimInputs inputs;
        inputs.angle = angle;
        // The probe writes no brightness, so the value the step remembers as written stands in for
        // the real one. With 0.4 remembered and the panel at 0.8, the step is given 0.4, as if its
        // write had taken effect.
        inputs.level = memory.written ? memory.written : level;
        // This and `holding` are fixed to true, so the step is worked out whatever the setting
        // says and whether or not the computer is being held awake.
        inputs.enabled = true;
        inputs.hasSensor = lid.available();
        inputs.holding = true;
        inputs.external = std::any_of(displays.begin(), displays.end(), [](const auto& d) { return !d.builtin; });
        LidDimStep step = LidDimming::decide(inputs, memory, now);
        // Carried into the next pass; without it each step would start the fade afresh.
        memory = step.memory;
        pending.insert(pending.end(), step.notes.begin(), step.notes.end());

        // `isRecording` may start a trace, so it is tested last, once a fast and non-idle step is
        // certain. The row has no written value, hence the fight flag in these traces stays 0. Any
        // other step ends the running trace, and `finish` does nothing when there is none.
        if (step.poll == LidPoll::fast && memory.phase != LidDimMemory::Phase::idle && recorder.isRecording()) {
            (void)recorder.trace()->add(DisplayTraceRow{now, angle, memory.estimator.angle, step.target, std::nullopt,
                                                        level});
        } else {
            recorder.finish();
        }

        // Applies to the line interval just below and to the length of the next slice. At 69
        // degrees the pass is fast, at 70 it is slow.
        fast = angle && *angle < fastAngle;
        // Infinity makes the first pass print at once.
        const double since = lastLine ? now - *lastLine : INFINITY;
        // In fast mode a line comes after at least 0.05 s, some six slices of 1/120 s. A skipped
        // pass keeps its notes in `pending`.
        if (!(fast ? since >= 0.05 : since >= 1.0)) continue;

        lastLine = now;
        if (pushes > 0) {
            pending.push_back("the sensor sent " + std::to_string(pushes) + (pushes == 1 ? " report" : " reports"));
            pushes = 0;
        }
        std::vector<std::string> entries;
        for (const auto& display : displays)
            entries.push_back(std::string(display.builtin ? "builtin" : "external") + "#" +
                              std::to_string(display.id) + ":" + (display.asleep ? "asleep" : "awake"));
        // Compared once per printed line, so a display that sleeps and wakes between two lines
        // leaves no event.
        for (auto& event : displayEvents(awake, displays))
            pending.push_back(std::move(event));

        // The values must follow the order of `header`, since nothing but position ties a value to
        // its column.
        std::vector<std::string> line{clockText(now),
                                      formatOr("%.0f", angle),
                                      formatOr("%.2f", memory.estimator.angle),
                                      formatOr("%.3f", step.target),
                                      lidClosed(options.busAddress),
                                      sleepDisabled(options.busAddress),
                                      power(options.onBattery),
                                      entries.empty() ? "none" : joined(entries, ",")};
        // Each method is read here for its own column, unlike `level`, which stops at the first
        // that answers.
        for (const auto& method : methods)
            line.push_back(formatOr("%.3f", method->level()));
        // The fixed "-" entries fill `backlightMicroAmps`, `keyboardLevel` and
        // `keyboardSuppressed`, which keeps the columns after them in place.
        line.insert(line.end(), {"-", formatOr("%.3f", keyboardBrightness(options.sysfs)), "-", "-",
                                 formatOr("%.0f", reader.idleSeconds()), joined(pending, "; ")});
        std::fprintf(out, "%s\n", joined(line, "\t").c_str());
        pending.clear();
    }
    // Ends the pushes before `pushes`, which their handler refers to, goes out of scope.
    lid.stop();
    // Saves a trace still running when the time is up.
    recorder.finish();
    return 0;
}

} // namespace velkaro
