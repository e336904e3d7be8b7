/*
 * Builds the text of a fade trace row by row and stores it as a file of its own. `isRecording`
 * opens a trace, `add` turns each row into a finished line at once, and `finish` writes the file
 * and then deletes the oldest traces. Names carry the start time in fixed-width fields, so sorting
 * them as text is enough to find the old ones.
 */
#include "Power/DisplayTrace.hpp"

#include "Platform/FileIO.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace velkaro {
namespace {

constexpr std::string_view prefix = "display-trace-";
constexpr std::string_view suffix = ".tsv";
constexpr std::size_t keptFiles = 5;
constexpr float fightTolerance = 0.01f;

template <class T> std::string formatted(const char* format, const std::optional<T>& value) {
    if (!value) return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<double>(*value));
    return buffer;
}

bool isTraceName(std::string_view name) {
    return name.starts_with(prefix) && name.ends_with(suffix);
}

} // namespace

bool DisplayTrace::add(const DisplayTraceRow& row) {
    if (lines.size() >= maxLines) return false;
    if (!start) start = row.time;
    // Updated before the comparison, so a row that both writes and reads is checked against its
    // own write. After a write of 0.50, a read of 0.52 sets the flag and 0.505 does not.
    if (row.written) ours = row.written;
    const bool fight = row.read && ours && std::abs(*row.read - *ours) > fightTolerance;

    std::string line = formatted("%.4f", std::optional(row.time - *start));
    for (const auto& column :
         {formatted("%.0f", row.raw), formatted("%.3f", row.estimate), formatted("%.4f", row.target),
          formatted("%.4f", row.written), formatted("%.4f", row.read)}) {
        line += '\t';
        line += column;
    }
    line += fight ? "\t1" : "\t0";
    lines.push_back(std::move(line));
    return true;
}

std::string DisplayTrace::text() const {
    std::string result(header);
    result += '\n';
    for (const auto& line : lines) {
        result += line;
        result += '\n';
    }
    return result;
}

std::string DisplayTrace::fileName(Date start) {
    // Whole milliseconds first, rounded down, so that the seconds and the milliseconds
    // come from one value.
    const auto millis = static_cast<std::int64_t>(std::floor(start * 1000));
    // Rounds down for negative times too: -1 ms gives second -1 and fraction 999, where plain
    // division would give 0 and -1.
    const std::int64_t seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    const auto fraction = static_cast<int>(millis - seconds * 1000);
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction);
    return std::string(prefix) + buffer + std::string(suffix);
}

std::vector<std::string> DisplayTrace::stale(std::vector<std::string> names) {
    // Drops foreign names first, since whatever is returned here gets deleted.
    std::erase_if(names, [](const std::string& name) { return !isTraceName(name); });
    std::sort(names.begin(), names.end());
    // Also keeps the unsigned subtraction below from wrapping round.
    if (names.size() <= keptFiles) return {};
    // Cuts the newest five off the end: of seven names, the two oldest are returned.
    names.resize(names.size() - keptFiles);
    return names;
}

bool DisplayTraceRecorder::isRecording() {
    // The key is read only while no trace runs.
    if (!trace_ && defaults_.boolean("Display.debugTrace").value_or(false)) trace_.emplace();
    return trace_.has_value();
}

void DisplayTraceRecorder::finish() {
    auto trace = std::move(trace_);
    // A moved-from optional still holds a value, so without the reset `isRecording` would go on
    // reporting a trace. The trace is gone from here on, even if writing it fails.
    trace_.reset();
    if (!trace || !trace->start || trace->lines.empty()) return;
    if (!ensurePrivateFolder(directory_)) return;
    // The new file is written before the old ones are counted, so it is one of the five kept, and
    // a failed write deletes nothing.
    if (!writeFileAtomically(directory_ / DisplayTrace::fileName(*trace->start), trace->text())) return;

    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // A listing that broke off deletes nothing.
    if (error) return;
    for (const auto& name : DisplayTrace::stale(std::move(names))) {
        // A file that cannot be removed is passed over and is found again by the next `finish`.
        std::filesystem::remove(directory_ / name, error);
    }
}

} // namespace velkaro
