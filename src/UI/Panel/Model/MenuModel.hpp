#pragma once

#include "Detection/HoldPolicy.hpp"
#include "Detection/Verdict.hpp"
#include "Platform/Clocks.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Panel/Model/PanelState.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkaro {

// Pure functions from one snapshot of the application state, and the time where it
// matters, to what the panel and the status item show. None reads a clock, a file or a
// setting; all may run on any thread.
namespace MenuModel {

// The mascot's pose for a headline. Never `helperOff`: callers apply that override
// themselves while the sleep flag is left on or no lock holds (`statusPose`).
[[nodiscard]] HeroPose pose(const HoldHeadline& headline);

// Everything the panel renders for `input` at `now`.
[[nodiscard]] PanelState state(const PanelInput& input, Date now);

// ---- Agent groups and session rows

// The groups shown in the list, and the idle groups folded behind one row (with six or
// more idle groups only four stay in view).
struct Groups {
    std::vector<PanelGroup> inView;
    std::vector<PanelGroup> moreIdle;
    bool operator==(const Groups&) const = default;
};
[[nodiscard]] Groups groups(const PanelInput& input, Date now);

// One agent's group before sorting.
struct Built {
    // Sort class: waiting agents first, ignored ones last.
    enum class Rank : int { waiting = 0, working = 1, idle = 2, ignored = 3 };
    // The rank of a raw value 0 to 3; nothing for any other.
    [[nodiscard]] static std::optional<Rank> rankFromRaw(int raw);

    PanelGroup group;
    std::optional<ProcessIdentity> identity{}; // the one session's process; none for several
    Rank rank = Rank::idle;
    std::optional<Date> since{}; // sort time inside the rank

    bool operator==(const Built&) const = default;
};

// The group of one agent's readings (never empty) under the shown name `name`.
[[nodiscard]] Built built(const std::vector<AgentReading>& readings, const std::string& name,
                          const PanelInput& input, Date now);

// The shown name per agent id: a desktop agent whose display name is also a command-line
// agent's is named with " app" added ("Codex app"); all others by their display names.
[[nodiscard]] std::unordered_map<std::string, std::string> groupNames(const std::vector<AgentReading>& readings);

// The readings that have held their state longest first; readings without a clock entry
// last; equal times in input order.
[[nodiscard]] std::vector<AgentReading> longestFirst(const std::vector<AgentReading>& readings,
                                                     const StateClock& clock);

// The detail of a working or waiting session: how long, and whether its start was seen.
[[nodiscard]] std::string activeDetail(const AgentReading& reading, const PanelInput& input, Date now);

// One label per reading, in order: the session's name, label or terminal, or its start
// time; same labels are told apart by a terminal of their own or the start time.
[[nodiscard]] std::vector<std::string> childLabels(const std::vector<AgentReading>& readings,
                                                   const PanelInput& input);

// A session line. Its id is the process's identity text ("4242:1765432100.5").
[[nodiscard]] PanelChild child(const AgentReading& reading, std::string label, const PanelInput& input,
                               std::optional<std::string> detail);

// The groups of `built`, in that order, with distinctions set on one-session agents whose
// rows would read alike.
[[nodiscard]] std::vector<PanelGroup> distinguished(const std::vector<Built>& built, const PanelInput& input);

// "since " and the process's start time as a clock time ("since 14:05").
[[nodiscard]] std::string startTimeText(const ProcessIdentity& identity, const PanelInput& input);

// A process identity as text: the pid, ":" and the start time as the shortest decimal in
// fixed form (never exponent form) that reads back to the same double, with ".0" after a
// whole number ("42:1765432100.0", "42:0.1"). Not-finite start times read "inf", "-inf"
// or "nan".
[[nodiscard]] std::string identityText(const ProcessIdentity& identity);

// ---- Attention, battery and bar

// The one attention line, the most urgent that applies; nothing when none does.
[[nodiscard]] std::optional<PanelAttention> attention(const PanelInput& input);
// The note that the machine slept anyway, while the snapshot carries one.
[[nodiscard]] std::optional<PanelAttention> sleepNote(const PanelInput& input);
// The battery line: only on battery with a known charge, while enabled and not paused.
// The shown percent is clamped to 0…100; the level reads the reported value.
[[nodiscard]] std::optional<PanelBattery> battery(const PanelInput& input);
// The bottom bar.
[[nodiscard]] PanelBar bar(const PanelInput& input);
// "Reachable until 14:05" while a stay-reachable period runs and no pause does.
[[nodiscard]] std::optional<std::string> reachableLabel(const PanelInput& input);
// The status item's spoken label while the machine stays reachable ("agent zumbrel:
// reachable until 14:05"); nothing otherwise, when the look's own label applies.
[[nodiscard]] std::optional<std::string> menuBarAccessibilityLabel(const PanelInput& input);
// Whether the headline wants the computer held while no lock could be taken: the panel's
// title, its mascot and the status item then claim no hold.
[[nodiscard]] bool holdUnkept(const PanelInput& input);
// What the agents do, as a headline: the snapshot's own, or for a hold that needs no agent
// (always on, a stay-reachable period, remote access) the headline of the agents alone.
[[nodiscard]] HoldHeadline agentsHeadline(const PanelInput& input);
// The pose the status item and the panel show: the headline's pose; except during a
// safety stop, `helperOff` (dead eyes, the "Needs attention" icon) while the sleep flag is
// left on or while a hold is unkept (`holdUnkept`).
[[nodiscard]] HeroPose statusPose(const PanelInput& input);
// What the status item says, spoken and as its tool tip: that the computer cannot be kept
// awake while no lock holds it though one is wanted; else `menuBarAccessibilityLabel`
// when it gives a text, else the spoken label of the look of `statusPose`.
[[nodiscard]] std::string statusLabel(const PanelInput& input);

} // namespace MenuModel

} // namespace velkaro
