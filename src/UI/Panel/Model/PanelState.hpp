#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/ProcessInfo.hpp"
#include "Detection/TimedModes.hpp"
#include "Models/AwakeMode.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the panel renders, as plain values: the panel model computes them from one snapshot
// of the application state and the time; the views draw them and hand every command back
// as a `PanelAction`. Nothing here reads a clock or touches the system.
namespace velkaro {

// The mascot's pose. Only `awake` carries a count of steam wisps and only `safetyStop`
// a kind; the other accessors give 0 and nothing for every other pose. `helperOff` is the
// look that needs attention without a safety stop: the sleep flag left on, or a hold that
// no lock keeps (`MenuModel::statusPose`).
class HeroPose {
  public:
    enum class Kind { awake, safetyStop, reachable, attentive, asleep, off, paused, helperOff };
    enum class SafetyKind { battery, heat };

    [[nodiscard]] static constexpr HeroPose awake(int wisps) { return {Kind::awake, wisps, SafetyKind::battery}; }
    [[nodiscard]] static constexpr HeroPose safetyStop(SafetyKind safety) { return {Kind::safetyStop, 0, safety}; }
    [[nodiscard]] static constexpr HeroPose reachable() { return HeroPose(Kind::reachable); }
    [[nodiscard]] static constexpr HeroPose attentive() { return HeroPose(Kind::attentive); }
    [[nodiscard]] static constexpr HeroPose asleep() { return HeroPose(Kind::asleep); }
    [[nodiscard]] static constexpr HeroPose off() { return HeroPose(Kind::off); }
    [[nodiscard]] static constexpr HeroPose paused() { return HeroPose(Kind::paused); }
    [[nodiscard]] static constexpr HeroPose helperOff() { return HeroPose(Kind::helperOff); }

    [[nodiscard]] constexpr Kind kind() const { return kind_; }
    [[nodiscard]] int wisps() const { return wisps_; }
    [[nodiscard]] std::optional<SafetyKind> safety() const {
        if (kind_ != Kind::safetyStop) return std::nullopt;
        return safety_;
    }

    bool operator==(const HeroPose&) const = default;

  private:
    constexpr explicit HeroPose(Kind kind) : kind_(kind) {}
    constexpr HeroPose(Kind kind, int wisps, SafetyKind safety) : kind_(kind), wisps_(wisps), safety_(safety) {}

    Kind kind_;
    int wisps_ = 0;
    SafetyKind safety_ = SafetyKind::battery;
};

// Every command the panel can issue. `pause`, `stayReachable`, `setAgentRule` and
// `goToAgent` carry a payload, read through the accessor of that case; the other
// accessors give nothing.
class PanelAction {
  public:
    enum class Kind {
        pause,
        stayReachable,
        setAgentRule,
        goToAgent,
        allowHelperAgain,
        tryHelperAgain,
        setUpLidClosed,
        dismissLidClosedHint,
        resume,
        stopReachable,
        agentNotListed,
        openAgentSettings,
        dismissSleepNote,
        openHelp,
    };
    struct SetAgentRule {
        std::string agentID{};
        AgentRule rule = AgentRule::automatic;
        bool operator==(const SetAgentRule&) const = default;
    };
    struct GoToAgent {
        ProcessIdentity identity;
        std::string app{}; // the host application's name
        bool operator==(const GoToAgent&) const = default;
    };

    [[nodiscard]] static PanelAction pause(PauseChoice choice) { return {Kind::pause, choice}; }
    [[nodiscard]] static PanelAction stayReachable(ReachableChoice choice) { return {Kind::stayReachable, choice}; }
    [[nodiscard]] static PanelAction setAgentRule(std::string agentID, AgentRule rule) {
        return {Kind::setAgentRule, SetAgentRule{std::move(agentID), rule}};
    }
    [[nodiscard]] static PanelAction goToAgent(ProcessIdentity identity, std::string app) {
        return {Kind::goToAgent, GoToAgent{identity, std::move(app)}};
    }
    [[nodiscard]] static PanelAction allowHelperAgain() { return {Kind::allowHelperAgain, {}}; }
    [[nodiscard]] static PanelAction tryHelperAgain() { return {Kind::tryHelperAgain, {}}; }
    [[nodiscard]] static PanelAction setUpLidClosed() { return {Kind::setUpLidClosed, {}}; }
    [[nodiscard]] static PanelAction dismissLidClosedHint() { return {Kind::dismissLidClosedHint, {}}; }
    [[nodiscard]] static PanelAction resume() { return {Kind::resume, {}}; }
    [[nodiscard]] static PanelAction stopReachable() { return {Kind::stopReachable, {}}; }
    [[nodiscard]] static PanelAction agentNotListed() { return {Kind::agentNotListed, {}}; }
    [[nodiscard]] static PanelAction openAgentSettings() { return {Kind::openAgentSettings, {}}; }
    [[nodiscard]] static PanelAction dismissSleepNote() { return {Kind::dismissSleepNote, {}}; }
    [[nodiscard]] static PanelAction openHelp() { return {Kind::openHelp, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::optional<PauseChoice> pauseChoice() const { return get<PauseChoice>(); }
    [[nodiscard]] std::optional<ReachableChoice> reachableChoice() const { return get<ReachableChoice>(); }
    [[nodiscard]] std::optional<SetAgentRule> agentRule() const { return get<SetAgentRule>(); }
    [[nodiscard]] std::optional<GoToAgent> goTo() const { return get<GoToAgent>(); }

    // The button and menu title ("Pause for 1 hour", "Go to Terminal").
    [[nodiscard]] std::string title() const;

    bool operator==(const PanelAction&) const = default;

  private:
    using Payload = std::variant<std::monostate, PauseChoice, ReachableChoice, SetAgentRule, GoToAgent>;
    PanelAction(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    template <class T> std::optional<T> get() const {
        if (const T* value = std::get_if<T>(&payload_)) return *value;
        return std::nullopt;
    }

    Kind kind_;
    Payload payload_;
};

// An agent's own row in the list.
struct PanelRow {
    enum class State { working, waiting, idle };

    std::string id{};
    std::string agentID{}; // a catalog id, or "user:" and a process name
    std::string name{};    // the agent's display name
    std::optional<std::string> label{};       // the session label
    std::optional<std::string> distinction{}; // what tells this row from other rows of its agent
    State state = State::idle;
    std::string detail{}; // "Working for 5 minutes"
    std::string hint{};   // help text
    std::optional<PanelAction> goTo{};

    // The name and the place joined with " · ". With a distinction, a title of 37
    // characters or more drops the name and keeps the place alone.
    [[nodiscard]] std::string title() const;
    // The name, the place and the detail (first character lower-cased), joined with ", ".
    [[nodiscard]] std::string accessibilityLabel() const;

    bool operator==(const PanelRow&) const = default;

  private:
    // The label and the distinction, the label left out where the distinction already
    // begins with it as a word ("cursor" and "Cursor", "app" and "app-2").
    [[nodiscard]] std::vector<std::string> place() const;
};

// A session line under an agent's row.
struct PanelChild {
    std::string id{};
    std::string label{};
    std::optional<std::string> detail{};
    std::string hint{};
    std::optional<PanelAction> goTo{};

    // The label, and ", " and the detail (first character lower-cased) when there is one.
    [[nodiscard]] std::string accessibilityLabel() const;

    bool operator==(const PanelChild&) const = default;
};

// One agent with its sessions; identified by its header's agent id.
struct PanelGroup {
    enum class Kind { active, idle };

    PanelRow header;
    std::vector<PanelChild> children{};
    int working = 0;
    int waiting = 0;
    int idle = 0;
    AgentRule rule = AgentRule::automatic;

    [[nodiscard]] const std::string& id() const { return header.agentID; }
    // `active` while any session works or waits.
    [[nodiscard]] Kind kind() const { return working + waiting >= 1 ? Kind::active : Kind::idle; }

    bool operator==(const PanelGroup&) const = default;
};

// An attention line, or the note that the machine slept anyway.
struct PanelAttention {
    enum class Kind {
        safetyStop,
        helperSwitchedOff,
        helperNotResponding,
        helperLost,
        helperNotAllowedYet, // the system has not yet let the helper hold the lid closed
        reachableNeedsLidClosed,
        lidClosedNotSetUp,
        sleptAnyway,
        cannotHold, // no lock holds the machine though one is wanted
        openFailed, // nothing opened an address the panel asked the desktop to open
    };

    Kind kind = Kind::safetyStop;
    std::string text{};
    std::vector<PanelAction> actions{}; // in button order

    bool operator==(const PanelAttention&) const = default;
};

// The battery line.
struct PanelBattery {
    enum class Level {
        normal,
        nearFloor,
        stopped,   // keeping awake stopped at the floor
        nearEmpty, // low, with no floor set
    };

    int percent = 0;
    std::optional<int> floor{}; // none: the floor is switched off
    Level level = Level::normal;

    // The line's second half: "no battery limit", "starts again at 25%", "sleeps at 20%".
    [[nodiscard]] std::string consequence() const;
    [[nodiscard]] std::string accessibilityLabel() const;

    bool operator==(const PanelBattery&) const = default;
};

// The bottom bar.
struct PanelBar {
    bool enabled = true;
    AwakeMode mode = AwakeMode::agentWorking;
    std::optional<std::string> pausedLabel{};
    std::optional<std::string> reachableLabel{};
    std::vector<PanelAction> reachableActions{};
    std::optional<std::string> reachableCost{};

    bool operator==(const PanelBar&) const = default;
};

// Everything the panel renders for one snapshot at one time.
struct PanelState {
    HeroPose pose = HeroPose::asleep();
    std::string title{};
    std::string subtitle{};
    std::optional<PanelAttention> attention{};
    std::optional<PanelAttention> sleepNote{}; // kind `sleptAnyway`
    std::optional<PanelBattery> battery{};
    std::vector<PanelGroup> groups{};   // in display order
    std::vector<PanelGroup> moreIdle{}; // folded behind one row
    std::optional<std::string> emptyText{};
    std::optional<PanelAction> emptyAction{};
    std::optional<std::string> pausedLabel{};
    std::optional<std::string> reachableLabel{};
    std::vector<PanelAction> reachableActions{};
    std::optional<std::string> reachableCost{};
    // Replaces the status item's spoken label derived from the icon's look; mostly none.
    std::optional<std::string> menuBarAccessibilityLabel{};

    bool operator==(const PanelState&) const = default;
};

// Which agent groups the user opened or closed, by group id. A choice holds only while
// the group keeps the kind it had when the choice was made.
struct GroupDisclosure {
    struct Choice {
        bool isOpen = false;
        PanelGroup::Kind kind = PanelGroup::Kind::idle;
        bool operator==(const Choice&) const = default;
    };

    std::map<std::string, Choice> choices{};

    // The choices whose group is among `groups` with the same kind; all others are
    // dropped, so a vanished group, or one that turned active or idle, falls back to its
    // default. Of two groups with one id the first counts.
    [[nodiscard]] GroupDisclosure settled(const std::vector<PanelGroup>& groups) const;

    bool operator==(const GroupDisclosure&) const = default;
};

} // namespace velkaro
