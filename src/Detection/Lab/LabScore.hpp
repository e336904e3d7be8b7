#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/Lab/LabFormat.hpp"
#include "Detection/Lab/LabReplay.hpp"
#include "Models/AwakeMode.hpp"
#include "Platform/Clocks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// How a replay of a recording compares with the marks a person made in it.
struct LabScore {
    // One mark and how soon the replay showed its state.
    struct Reaction {
        Date at = 0;
        LabTruth truth = LabTruth::working;
        std::optional<double> delay; // seconds; none when not shown before the target's next mark

        bool operator==(const Reaction&) const = default;
    };

    // The score of one mark target.
    struct Agent {
        std::string agent;               // the target as the marks name it
        double wronglyHeld = 0;          // held beyond the allowance after marks of no work
        double wronglyReleased = 0;      // not held while a mark says working
        std::vector<Reaction> reactions; // one per mark of the target, in mark order

        bool operator==(const Agent&) const = default;
    };

    // The replayed time of one agent process.
    struct Seen {
        std::string agentID;
        std::string displayName;
        std::int32_t pid = 0;
        double working = 0;
        double waiting = 0;
        double idle = 0;
        double held = 0;

        bool operator==(const Seen&) const = default;
    };

    std::string title;
    int samples = 0;
    double duration = 0; // first to last step
    int marks = 0;
    std::vector<Agent> agents; // one per target, in the order of their first marks
    std::vector<Seen> seen;    // one per process identity, in order of first appearance
    double heldSeconds = 0;
    int liveMismatches = 0; // samples whose recorded hold differs from the replayed one

    // The printable report, lines joined by line feeds, no line feed at the end. Mark times
    // are shown as HH:mm:ss in the machine's time zone.
    [[nodiscard]] std::string report() const;

    bool operator==(const LabScore&) const = default;
};

namespace LabReplay {

// Scores a recording; settings and mode as the replay takes them. Never fails.
[[nodiscard]] LabScore score(const LabRecording& recording,
                             const std::optional<DetectionSettings>& settings = std::nullopt,
                             std::optional<AwakeMode> mode = std::nullopt);

// The score of one target from its marks (ascending by time) over the replayed steps.
[[nodiscard]] LabScore::Agent score(std::string_view target, const std::vector<LabMark>& marks,
                                    const std::vector<LabStep>& steps, const DetectionSettings& settings);

// The time every agent process spent in each replayed state and holding.
[[nodiscard]] std::vector<LabScore::Seen> seen(const std::vector<LabStep>& steps);

// "<label> (<app>, <os>, <model>)", or "recording without a header".
[[nodiscard]] std::string title(const LabRecording& recording);

} // namespace LabReplay

} // namespace velkaro
