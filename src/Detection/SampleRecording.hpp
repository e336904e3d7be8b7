#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/HoldPolicy.hpp"

#include <optional>

namespace velkaro {

// Where the detection engine writes each applied sample while a lab recording runs.
// Implementations append under their own lock, do nothing when no recording is open, and
// never fail outward.
class SampleRecording {
  public:
    virtual ~SampleRecording() = default;
    // One frame, the decision made from it and the sample's cost in seconds, if measured.
    virtual void record(const EvidenceFrame& frame, const HoldDecision& decision,
                        std::optional<double> cost) = 0;
};

} // namespace velkaro
