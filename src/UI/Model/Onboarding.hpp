#pragma once

#include "UI/Model/HookRowModel.hpp"
#include "UI/Model/SettingsHub.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkaro {

// The pages of the setup window, in the only order they are shown.
enum class OnboardingStep { welcome, hooks, lidClosed, done };

// What the choice of pages is made from, read when the window is built.
struct OnboardingFacts {
    std::map<std::string, HookStatus> hookStatuses; // by entry id, as the hub has them
    bool hookToolAvailable = false;
    bool canSetUpHelper = false;
    bool hasBattery = false;
    HelperStatus helperStatus = HelperStatus::notRegistered;
};

// The pages and the hook entries offered on the hooks page, fixed for the life of one
// window.
struct OnboardingPlan {
    std::vector<OnboardingStep> steps;
    std::set<std::string> offered; // entry ids

    // Offered: the entries whose hooks are not there (`notInstalled`) or from another
    // version (`outdated`). The pages: welcome; hooks when the hook tool is there and
    // something is offered; lid closed when the helper can be set up on a machine with a
    // battery and is not enabled yet; done.
    [[nodiscard]] static OnboardingPlan choose(const OnboardingFacts& facts);

    bool operator==(const OnboardingPlan&) const = default;
};

// The plain values the pages show; they follow the hub while the window is open.
struct OnboardingInputs {
    std::vector<OnboardingStep> steps;
    std::vector<std::string> foundAgents;  // display names of the agents open now
    std::vector<HookRowModel> hookRows;    // the offered entries with their live statuses
    std::string safetyNote;                // when the machine still sleeps
    HelperStatus helper = HelperStatus::notRegistered;
    std::optional<std::string> helperError{};
    bool helperRefused = false;            // the helper is enabled and does not serve this account
    std::optional<bool> openAtLogin{};     // none: no login checkbox; else its first value

    bool operator==(const OnboardingInputs&) const = default;
};

// What the pages' buttons do beyond their own state.
struct OnboardingActions {
    std::function<void(bool)> setOpenAtLogin;
    // True when every given entry was installed.
    std::function<bool(const std::vector<HookCatalogEntry>&)> turnOnHooks;
    std::function<void()> setUpHelper;
    std::function<void()> allowHelperAgain;
    std::function<void()> finish; // closes the window
};

// The setup window's side of the hub: what is refreshed and chosen when the window is
// built, and the values and actions handed to its pages.
namespace OnboardingContainer {

// The plan and whether the setup was never completed before, after reading afresh what the
// plan depends on: the hook statuses, the helper's status and the login item.
struct Prepared {
    OnboardingPlan plan;
    bool firstRun = false;
};
[[nodiscard]] Prepared prepare(SettingsHub& hub);

// The names without repeats, each at the place of its first occurrence.
[[nodiscard]] std::vector<std::string> names(const std::vector<std::string>& all);

// The rows of the catalog's entries in catalog order that are offered and set up here
// (not `configMissing`), with their live statuses and errors.
[[nodiscard]] std::vector<HookRowModel> hookRows(const std::map<std::string, HookStatus>& statuses,
                                                 const std::map<std::string, std::string>& errors,
                                                 const std::set<std::string>& offered);

[[nodiscard]] std::string safetyNote(const DetectionSettings& settings);

// The login checkbox's first value: ticked while the login item is on or awaits approval;
// while it is off, ticked only on the first run; none when it is unavailable.
[[nodiscard]] std::optional<bool> openAtLogin(LoginItemState state, bool firstRun);

[[nodiscard]] OnboardingInputs inputs(const SettingsHub& hub, const OnboardingPlan& plan, bool firstRun);

// Installs every given entry in order, also after a failure, each leaving its error in
// the hub or clearing it. True when none of them has an error afterwards.
bool turnOnHooks(SettingsHub& hub, const std::vector<HookCatalogEntry>& entries);

// The hub's commands for the pages, and `finish`.
[[nodiscard]] OnboardingActions actions(SettingsHub& hub, std::function<void()> finish);

} // namespace OnboardingContainer

// The pages' own state and what their buttons do with it. The user moves only forward.
struct OnboardingFlow {
    std::size_t index = 0;           // the position in the steps
    std::set<std::string> unchecked; // entry ids the user unticked on the hooks page
    bool askedForHelper = false;     // the user asked to set up the helper
    bool opensAtLogin = true;        // the login checkbox

    // The page at `index`; the done page beyond the steps.
    [[nodiscard]] OnboardingStep step(const std::vector<OnboardingStep>& steps) const;

    // The following page, or `finish` past the last one.
    void next(const OnboardingInputs& inputs, const OnboardingActions& actions);

    // Hooks page.
    [[nodiscard]] bool ticked(const std::string& id) const { return !unchecked.contains(id); }
    void setTicked(const std::string& id, bool ticked);
    // "Turn on" needs at least one ticked row.
    [[nodiscard]] bool turnOnEnabled(const std::vector<HookRowModel>& rows) const;
    // Hands the ticked rows' entries, in row order, to `turnOnHooks`; moves on only when
    // that succeeded.
    void turnOn(const OnboardingInputs& inputs, const OnboardingActions& actions);

    // Lid-closed page: "Skip" and "Set up…" until the user asked or the helper is
    // enabled, "Continue" after. Setting up stays on the page.
    [[nodiscard]] bool offersSetUp(HelperStatus helper) const;
    void setUp(const OnboardingActions& actions);

    // Done page: the checkbox takes its first value when the buttons appear; "Done" applies
    // it (only where there is a checkbox), then finishes.
    void doneAppeared(const std::optional<bool>& openAtLogin);
    void done(const OnboardingInputs& inputs, const OnboardingActions& actions) const;
};

// The done page's legend of the status icon, in the order shown.
inline constexpr std::array<PanelText::LegendRow, 4> onboardingLegend{{
    {HeroPose::awake(2), "Awake"},
    {HeroPose::attentive(), "An agent is waiting for you"},
    {HeroPose::asleep(), "Your computer can sleep, or paused"},
    {HeroPose::safetyStop(HeroPose::SafetyKind::battery), "Needs attention"},
}};

} // namespace velkaro
