#pragma once

#include "Detection/NameCoded.hpp"

namespace velkaro {

// The state an agent states about itself (hooks, session files) or that the rules conclude.
enum class ReportedState { working, waitingForUser, idle };

template <> struct NameTable<ReportedState> {
    static constexpr std::string_view typeName = "ReportedState";
    static constexpr std::array<std::pair<ReportedState, std::string_view>, 3> entries{{
        {ReportedState::working, "working"},
        {ReportedState::waitingForUser, "waiting"},
        {ReportedState::idle, "idle"},
    }};
};

} // namespace velkaro
