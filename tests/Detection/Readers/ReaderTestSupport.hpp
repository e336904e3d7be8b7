#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/Readers/CodexRolloutReader.hpp"
#include "Support/ScopedTimeZone.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace velkaro {

// Readable test failures.
inline void PrintTo(const CodexTurnState& turn, std::ostream* out) {
    *out << "{marker " << (turn.lastMarker ? codedName(*turn.lastMarker) : "none") << ", inProgress "
         << turn.turnInProgress << ", at " << (turn.markerAt ? std::to_string(*turn.markerAt) : "none")
         << ", id " << turn.turnID.value_or("none") << ", cwd " << turn.cwd.value_or("none") << "}";
}

inline void PrintTo(const StateReport& report, std::ostream* out) {
    *out << "{" << codedName(report.state) << " since "
         << (report.since ? std::to_string(*report.since) : "none") << " at "
         << std::to_string(report.observedAt) << " from " << codedName(report.source) << " detail "
         << report.detail.value_or("none") << " turnEnded " << report.turnEnded << " failed " << report.failed
         << "}";
}

} // namespace velkaro

namespace velkaro::testing {

inline CodexTurnState codexTurn(std::optional<CodexTurnState::Marker> marker, bool inProgress = false,
                                std::optional<Date> at = std::nullopt,
                                std::optional<std::string> turnID = std::nullopt,
                                std::optional<std::string> cwd = std::nullopt) {
    CodexTurnState turn;
    turn.lastMarker = marker;
    turn.turnInProgress = inProgress;
    turn.markerAt = at;
    turn.turnID = std::move(turnID);
    turn.cwd = std::move(cwd);
    return turn;
}

inline StateReport stateReport(ReportedState state, std::optional<Date> since, Date observedAt,
                               StateReport::Source source, std::optional<std::string> detail = std::nullopt,
                               bool turnEnded = false, bool failed = false) {
    StateReport report;
    report.state = state;
    report.since = since;
    report.observedAt = observedAt;
    report.source = source;
    report.detail = std::move(detail);
    report.turnEnded = turnEnded;
    report.failed = failed;
    return report;
}

// Replaces a file over and over by renaming finished files over it, cycling through the
// given contents, until it goes: a reader racing it must see a whole version or none.
class Replacer {
  public:
    Replacer(std::filesystem::path path, std::vector<std::string> versions)
        : thread_([this, path = std::move(path), versions = std::move(versions)] {
              for (std::size_t i = 0; !stop_; ++i) {
                  const auto temporary = path.string() + ".next";
                  std::ofstream(temporary, std::ios::binary | std::ios::trunc)
                      << versions[i % versions.size()];
                  std::filesystem::rename(temporary, path);
              }
          }) {}
    ~Replacer() {
        stop_ = true;
        thread_.join();
    }
    Replacer(const Replacer&) = delete;
    Replacer& operator=(const Replacer&) = delete;

  private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// A copy of the fixture home folder (".claude", ".codex", ".cursor", opencode's database),
// in UTC, with the sample time `fixtureNow`. Modification times are set by each test:
// a checkout does not keep them.
inline constexpr Date fixtureNow = 1'741'348'800; // 2025-03-07T12:00:00Z

class FixtureHomeTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path home = dir / "home";
    ScopedTimeZone zone{"UTC"};

    void SetUp() override { copyTree(std::filesystem::path(VELKARO_FIXTURES) / "home", home); }
    std::filesystem::path at(std::string_view relative) const { return home / relative; }
};

} // namespace velkaro::testing
