#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Places.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// One fast step of the lid fade.
struct DisplayTraceRow {
    Date time = 0;
    std::optional<double> raw{};      // the sensor's angle, degrees
    std::optional<double> estimate{}; // the smoothed angle
    std::optional<float> target{};    // the brightness the fade aims at after the step
    std::optional<float> written{};   // written in this step
    std::optional<float> read{};      // read back after the step
    bool operator==(const DisplayTraceRow&) const = default;
};

// A debug trace of the lid fade as tab-separated text: a header line, then one line per
// row with the seconds since the first row, the angles, the brightnesses ("-" when absent)
// and a fight flag ("1" when the brightness read back differs by more than 0.01 from the
// last one the fade wrote: something else changed it).
struct DisplayTrace {
    static constexpr std::size_t maxLines = 2000;
    static constexpr std::string_view header = "seconds\trawAngle\tangle\ttarget\twritten\tread\tfight";

    std::vector<std::string> lines{}; // data lines, without the header
    std::optional<Date> start{};      // the first row's time
    std::optional<float> ours{};      // the last brightness the fade wrote

    // Appends the row's line; false, with nothing changed, once the trace holds `maxLines`.
    bool add(const DisplayTraceRow& row);
    // The whole file: the header and every line, each ended by a line feed.
    [[nodiscard]] std::string text() const;

    // "display-trace-yyyyMMdd-HHmmss-SSS.tsv" in local time, milliseconds truncated.
    // Names of this form sort in time order.
    [[nodiscard]] static std::string fileName(Date start);
    // The trace files among `names` to delete so that the newest five remain; other
    // names are never returned.
    [[nodiscard]] static std::vector<std::string> stale(std::vector<std::string> names);

    bool operator==(const DisplayTrace&) const = default;
};

// Records fade traces while "Display.debugTrace" is on and writes each to its own file
// in `directory`, keeping the newest five. Failures to write are swallowed: the recorder
// never affects the fade.
class DisplayTraceRecorder {
  public:
    DisplayTraceRecorder(UserDefaults& defaults, std::filesystem::path directory)
        : defaults_(defaults), directory_(std::move(directory)) {}

    // Starts a trace when none runs and the key is on; whether one is being recorded.
    // Turning the key off does not end a running trace.
    [[nodiscard]] bool isRecording();
    // The trace being recorded, to add rows to; null when none is.
    [[nodiscard]] DisplayTrace* trace() { return trace_ ? &*trace_ : nullptr; }
    // Writes the trace being recorded, if it has rows, and ends it. The folder is created
    // private (0700) when missing.
    void finish();

    // Where the application's traces go: the support folder.
    [[nodiscard]] static std::filesystem::path traceDirectory(const Places& places) {
        return places.supportFolder;
    }

  private:
    UserDefaults& defaults_;
    std::filesystem::path directory_;
    std::optional<DisplayTrace> trace_;
};

} // namespace velkaro
