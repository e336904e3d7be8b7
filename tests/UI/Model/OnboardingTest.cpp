/*
 * Follows the onboarding from facts to finish: a plan picks the pages and the hook entries to
 * offer, the container turns that plan and the hub's current values into the pages' inputs, and
 * the flow steps through them and calls the actions. The plan is chosen once and then handed on,
 * so its offer stays fixed while statuses change. FakeSettingsHub records what reaches the hub,
 * and FlowRig does the same for the flow without a hub; both keep calls as strings in order.
 */
#include "UI/Model/Onboarding.hpp"

#include "FakeSettingsHub.hpp"
#include "UI/Panel/Model/MenuBarLook.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Step = OnboardingStep;
using testing::FakeSettingsHub;

// The result of the lookup is dereferenced unchecked, so an id used here has to be in the catalog.
const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

// Every catalog entry as the hub has it: the given statuses, `configMissing` for the rest.
std::map<std::string, HookStatus> statuses(std::map<std::string, HookStatus> given) {
    // try_emplace leaves a key alone that is already there, so a given notInstalled for claude
    // survives and only the entries not named are filled in.
    for (const auto& catalogEntry : HookCatalog::entries())
        given.try_emplace(catalogEntry.id, HookStatus::configMissing());
    return given;
}

// The baseline that the plan tests alter: a battery, a helper that can be set up but is not
// registered, and no entry to offer, as each status is configMissing. Unchanged it gives welcome,
// lidClosed and done.
OnboardingFacts lidClosedFacts() {
    return {.hookStatuses = statuses({}),
            .hookToolAvailable = true,
            .canSetUpHelper = true,
            .hasBattery = true,
            .helperStatus = HelperStatus::notRegistered};
}

TEST(OnboardingPlan, PagesApplyOnlyWhereTheyCanDoSomething) {
    const auto offering = statuses({{"claude", HookStatus::notInstalled()}});
    struct Case {
        const char* what;
        std::function<void(OnboardingFacts&)> change;
        std::vector<Step> steps;
    };
    // welcome and done stand in each row; the facts decide on what comes between. A helper
    // awaiting approval keeps the lidClosed page while an enabled one drops it, and hooks comes
    // before lidClosed when both apply.
    const Case cases[] = {
        {"a laptop that can set up the helper", [](auto&) {}, {Step::welcome, Step::lidClosed, Step::done}},
        {"no battery", [](auto& f) { f.hasBattery = false; }, {Step::welcome, Step::done}},
        {"helper enabled", [](auto& f) { f.helperStatus = HelperStatus::enabled; }, {Step::welcome, Step::done}},
        {"helper awaiting approval",
         [](auto& f) { f.helperStatus = HelperStatus::requiresApproval; },
         {Step::welcome, Step::lidClosed, Step::done}},
        {"helper cannot be set up", [](auto& f) { f.canSetUpHelper = false; }, {Step::welcome, Step::done}},
        {"an entry to offer",
         [&](auto& f) { f.hookStatuses = offering; },
         {Step::welcome, Step::hooks, Step::lidClosed, Step::done}},
        {"an entry to offer but no hook tool",
         [&](auto& f) {
             // The entry to offer is needed here too: without it the hooks page would be absent
             // anyway and the missing tool would prove nothing.
             f.hookStatuses = offering;
             f.hookToolAvailable = false;
         },
         {Step::welcome, Step::lidClosed, Step::done}},
        {"nothing to offer",
         [](auto& f) {
             // Neither an installed nor an unreadable entry counts as an offer, and the rest stay
             // at configMissing, which does not count either.
             f.hookStatuses = statuses({{"claude", HookStatus::installed(1)}, {"codex", HookStatus::unreadable()}});
         },
         {Step::welcome, Step::lidClosed, Step::done}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh baseline for each row, so that no change carries over into the next one.
        OnboardingFacts facts = lidClosedFacts();
        c.change(facts);
        EXPECT_EQ(OnboardingPlan::choose(facts).steps, c.steps);
    }
}

TEST(OnboardingPlan, OffersMissingAndOutdatedHooksOfAgentsSetUpHere) {
    OnboardingFacts facts = lidClosedFacts();
    // One entry for each kind of status. Of these only notInstalled and outdated lead to an offer,
    // which leaves claude and droid.
    facts.hookStatuses = statuses({{"claude", HookStatus::notInstalled()},
                                   {"codex", HookStatus::installed(1)},
                                   {"droid", HookStatus::outdated()},
                                   {"opencode", HookStatus::unreadable()}});
    // Without its key the entry has no status at all, which is a different case from configMissing
    // and must not lead to an offer either.
    facts.hookStatuses.erase("pi"); // unknown to the hub
    EXPECT_EQ(OnboardingPlan::choose(facts).offered, (std::set<std::string>{"claude", "droid"}));
}

TEST(OnboardingContainer, RowsKeepTheAgentsOfferedAtBuildWithTheirLiveStatus) {
    OnboardingFacts facts = lidClosedFacts();
    facts.hookStatuses = statuses({{"claude", HookStatus::notInstalled()},
                                   {"codex", HookStatus::unreadable()},
                                   {"droid", HookStatus::outdated()}});
    // Offers claude and droid. codex is left out because its status is unreadable at this moment,
    // and the rows below are held to that choice.
    const OnboardingPlan plan = OnboardingPlan::choose(facts);

    // Later the unreadable file was mended, Claude's hooks went in with a failure elsewhere,
    // and Droid's agent folder went away.
    const auto later = statuses({{"claude", HookStatus::installed(1)},
                                 {"codex", HookStatus::notInstalled()},
                                 {"droid", HookStatus::configMissing()}});
    // Of the two offered, droid falls away because it is configMissing now. codex stays out
    // although it is notInstalled by now, since it was never offered. claude remains with its new
    // status and its own error, not the one of codex.
    const auto rows = OnboardingContainer::hookRows(later, {{"claude", "failed"}, {"codex", "other"}}, plan.offered);
    // Stops the test on a wrong size, as rows[0] must not be read from an empty vector.
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (HookRowModel{entry("claude"), HookStatus::installed(1), "failed"}));
}

TEST(OnboardingContainer, NamesKeepTheFirstOfEachInOrder) {
    // Five names with two repeats give three, each at the place where it first appeared; Codex
    // stays ahead of Claude Code, so nothing is sorted.
    EXPECT_EQ(OnboardingContainer::names({"Codex", "Claude Code", "Codex", "Cursor", "Claude Code"}),
              (std::vector<std::string>{"Codex", "Claude Code", "Cursor"}));
    EXPECT_TRUE(OnboardingContainer::names({}).empty());
}

TEST(OnboardingContainer, SafetyNoteNamesTheBatteryLimitOrItsAbsence) {
    DetectionSettings settings;
    settings.batteryFloorPercent = 25;
    EXPECT_EQ(OnboardingContainer::safetyNote(settings),
              "Your computer still sleeps when the battery is at 25% and when it gets too hot.");
    // The 25 stays in the settings, so it is the switch and not the number that takes the limit
    // out of the text.
    settings.batteryFloorEnabled = false;
    EXPECT_EQ(OnboardingContainer::safetyNote(settings),
              "Your computer still sleeps when it gets too hot. The battery limit is off.");
}

TEST(OnboardingContainer, LoginCheckboxStartsFromTheLoginItemAndTheFirstRun) {
    struct Case {
        LoginItemState state;
        bool firstRun;
        // Empty means that there is no checkbox, which is not the same as an unticked one.
        std::optional<bool> openAtLogin;
    };
    // With the login item off, the first run decides: ticked on it, unticked later. needsApproval
    // counts like on, and unavailable gives no value even on a first run.
    const Case cases[] = {
        {LoginItemState::on, false, true},          {LoginItemState::needsApproval, false, true},
        {LoginItemState::off, true, true},          {LoginItemState::off, false, false},
        {LoginItemState::unavailable, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // Packs both inputs into one number: twice the state, plus one on a first run. An odd
        // number is therefore a first run, and half of it, rounded down, is the state.
        SCOPED_TRACE(static_cast<int>(c.state) * 2 + (c.firstRun ? 1 : 0));
        EXPECT_EQ(OnboardingContainer::openAtLogin(c.state, c.firstRun), c.openAtLogin);
    }
}

TEST(OnboardingContainer, PrepareReadsAfreshBeforeChoosing) {
    FakeSettingsHub hub;
    // At first the hub has nothing to offer; codex becomes notInstalled only through the refresh.
    // An offer of codex therefore proves that the refresh came before the choice.
    hub.statuses = statuses({});
    hub.statusesOnRefresh = statuses({{"codex", HookStatus::notInstalled()}});
    hub.completed = true;

    const auto prepared = OnboardingContainer::prepare(hub);
    EXPECT_EQ(hub.calls, (std::vector<std::string>{"refreshHookStatuses", "refreshHelperStatus", "refreshLoginItem"}));
    EXPECT_EQ(prepared.plan.offered, std::set<std::string>{"codex"});
    // An offer alone brings no hooks page, as the page needs the tool as well; the plan carries
    // the offered set all the same.
    EXPECT_EQ(prepared.plan.steps, (std::vector<Step>{Step::welcome, Step::done})); // no hook tool there
    EXPECT_FALSE(prepared.firstRun);
    // firstRun is the reverse of this flag and is read anew by each prepare.
    hub.completed = false;
    EXPECT_TRUE(OnboardingContainer::prepare(hub).firstRun);
}

TEST(OnboardingContainer, InputsFollowTheHub) {
    FakeSettingsHub hub;
    hub.statuses = statuses({{"claude", HookStatus::notInstalled()}});
    // Two holds share a name, so the found agents must be reduced to one mention each, in the
    // order of the holds.
    for (const char* name : {"Codex", "Codex", "Claude Code"}) {
        AgentHold hold;
        hold.reading.displayName = name;
        hub.decisionValue.perAgent.push_back(hold);
    }
    hub.helper = HelperStatus::requiresApproval;
    hub.helperFailure = "denied";
    hub.login = LoginItemState::off;
    // Written by hand, so the rules of choosing play no part. It has no lidClosed page although
    // the helper awaits approval, and the inputs must take the steps as they are.
    const OnboardingPlan plan{{Step::welcome, Step::hooks, Step::done}, {"claude"}};

    const OnboardingInputs inputs = OnboardingContainer::inputs(hub, plan, /*firstRun=*/true);
    EXPECT_EQ(inputs.steps, plan.steps);
    EXPECT_EQ(inputs.foundAgents, (std::vector<std::string>{"Codex", "Claude Code"}));
    ASSERT_EQ(inputs.hookRows.size(), 1U);
    EXPECT_EQ(inputs.hookRows[0].id(), "claude");
    // The test sets no limit, so the 20% is what the fake hub holds by itself.
    EXPECT_EQ(inputs.safetyNote, "Your computer still sleeps when the battery is at 20% and when it gets too hot.");
    EXPECT_EQ(inputs.helper, HelperStatus::requiresApproval);
    EXPECT_EQ(inputs.helperError, "denied");
    EXPECT_EQ(inputs.openAtLogin, true);
}

TEST(OnboardingContainer, TurnOnHooksTriesEveryEntryAndFailsOnAnyOfThem) {
    FakeSettingsHub hub;
    hub.failing = {"codex"};
    // Belongs to an entry outside the requests below, so it must not turn their result into a
    // failure.
    hub.errors = {{"pi", "an old failure of an entry not asked for"}};
    // The failing entry stands in the middle: the call for droid after it shows that a failure
    // does not end the loop, though the result as a whole is false.
    EXPECT_FALSE(OnboardingContainer::turnOnHooks(hub, {entry("claude"), entry("codex"), entry("droid")}));
    EXPECT_EQ(hub.calls, (std::vector<std::string>{"setHooks claude on", "setHooks codex on", "setHooks droid on"}));
    EXPECT_EQ(hub.errors.at("codex"), "cannot write codex");

    // A retry without the failing entry succeeds; so does an empty list, without a call.
    hub.calls.clear();
    // The error of codex is still in the hub at this point, yet the result is true, because only
    // the entries handed over count.
    EXPECT_TRUE(OnboardingContainer::turnOnHooks(hub, {entry("claude"), entry("droid")}));
    EXPECT_TRUE(OnboardingContainer::turnOnHooks(hub, {}));
    EXPECT_EQ(hub.calls, (std::vector<std::string>{"setHooks claude on", "setHooks droid on"}));

    // An entry whose earlier failure is mended now loses its error.
    hub.failing.clear();
    EXPECT_TRUE(OnboardingContainer::turnOnHooks(hub, {entry("codex")}));
    EXPECT_FALSE(hub.errors.contains("codex"));
}

TEST(OnboardingContainer, ActionsReachTheHub) {
    FakeSettingsHub hub;
    int finished = 0;
    // finish runs the callback given here and leaves no entry among the hub's calls; the other
    // actions pass straight to the hub.
    const OnboardingActions actions = OnboardingContainer::actions(hub, [&] { ++finished; });
    actions.setOpenAtLogin(true);
    actions.setUpHelper();
    actions.allowHelperAgain();
    EXPECT_TRUE(actions.turnOnHooks({entry("claude")}));
    actions.finish();
    EXPECT_EQ(hub.calls, (std::vector<std::string>{"setOpenAtLogin true", "setUpHelper", "allowHelperAgain",
                                                   "setHooks claude on"}));
    EXPECT_EQ(finished, 1);
}

// The pages' state over the actions a test records.
struct FlowRig {
    OnboardingInputs inputs;
    OnboardingFlow flow;
    std::vector<std::string> calls;
    // The answer of turnOnHooks. It is read at the time of the call, so a test can change it
    // between two tries.
    bool hooksSucceed = true;
    // The lambdas capture this, so a rig has to stay where it was made: those in a copy would
    // still write into the calls of the first one.
    OnboardingActions actions{
        .setOpenAtLogin = [this](bool on) { calls.push_back(on ? "setOpenAtLogin true" : "setOpenAtLogin false"); },
        .turnOnHooks =
            [this](const std::vector<HookCatalogEntry>& entries) {
                // The ids follow the name in the order handed over, as in "turnOnHooks claude
                // cursor", so one string shows which rows were sent and in what order.
                std::string call = "turnOnHooks";
                for (const auto& e : entries)
                    call += " " + e.id;
                calls.push_back(call);
                return hooksSucceed;
            },
        .setUpHelper = [this] { calls.push_back("setUpHelper"); },
        .allowHelperAgain = [this] { calls.push_back("allowHelperAgain"); },
        .finish = [this] { calls.push_back("finish"); },
    };
};

TEST(OnboardingFlow, NextMovesForwardAndFinishesPastTheLastStep) {
    FlowRig rig;
    rig.inputs.steps = {Step::welcome, Step::lidClosed, Step::done};
    EXPECT_EQ(rig.flow.step(rig.inputs.steps), Step::welcome);
    rig.flow.next(rig.inputs, rig.actions);
    EXPECT_EQ(rig.flow.step(rig.inputs.steps), Step::lidClosed);
    rig.flow.next(rig.inputs, rig.actions);
    EXPECT_EQ(rig.flow.step(rig.inputs.steps), Step::done);
    // Going from page to page calls no action, not even on reaching done.
    EXPECT_TRUE(rig.calls.empty());
    rig.flow.next(rig.inputs, rig.actions);
    EXPECT_EQ(rig.calls, std::vector<std::string>{"finish"});
    // Still 2, the last of three steps: finishing leaves the index where it was.
    EXPECT_EQ(rig.flow.index, 2U);

    rig.flow.index = 7; // beyond the steps
    // An index of 7 among three steps gives done, and so does an empty list, where there is no
    // last step to fall back on.
    EXPECT_EQ(rig.flow.step(rig.inputs.steps), Step::done);
    EXPECT_EQ(rig.flow.step({}), Step::done);
}

TEST(OnboardingFlow, TurnOnHandsTheTickedRowsAndMovesOnlyOnSuccess) {
    FlowRig rig;
    rig.inputs.steps = {Step::welcome, Step::hooks, Step::done};
    rig.inputs.hookRows = {{entry("claude"), HookStatus::notInstalled()},
                           {entry("codex"), HookStatus::outdated()},
                           {entry("cursor"), HookStatus::notInstalled()}};
    rig.flow.index = 1;
    // No rows leave nothing to turn on. With rows it is enabled before any setTicked, so they
    // start out ticked.
    EXPECT_FALSE(rig.flow.turnOnEnabled({}));
    EXPECT_TRUE(rig.flow.turnOnEnabled(rig.inputs.hookRows));
    for (const char* id : {"claude", "codex", "cursor"})
        rig.flow.setTicked(id, false);
    EXPECT_FALSE(rig.flow.turnOnEnabled(rig.inputs.hookRows));
    // Ticked in the reverse of the rows' order, yet the recorded call names claude first: the
    // order of ticking does not matter. codex stays unticked and is not sent.
    rig.flow.setTicked("cursor", true);
    rig.flow.setTicked("claude", true);
    EXPECT_TRUE(rig.flow.turnOnEnabled(rig.inputs.hookRows));

    rig.hooksSucceed = false;
    // After a failure the page and the ticks stay as they are, so the second try sends the same
    // two entries.
    rig.flow.turnOn(rig.inputs, rig.actions);
    EXPECT_EQ(rig.flow.step(rig.inputs.steps), Step::hooks);
    rig.hooksSucceed = true;
    rig.flow.turnOn(rig.inputs, rig.actions);
    EXPECT_EQ(rig.flow.step(rig.inputs.steps), Step::done);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"turnOnHooks claude cursor", "turnOnHooks claude cursor"}));
}

TEST(OnboardingFlow, SetUpStaysOnThePageAndThenOffersContinue) {
    FlowRig rig;
    rig.inputs.steps = {Step::welcome, Step::lidClosed, Step::done};
    rig.flow.index = 1;
    EXPECT_TRUE(rig.flow.offersSetUp(HelperStatus::notRegistered));
    EXPECT_FALSE(rig.flow.offersSetUp(HelperStatus::enabled));
    // Unlike turnOn after a success, this does not move on. The flow is not told the outcome
    // either: offersSetUp gets the helper's status from its caller each time.
    rig.flow.setUp(rig.actions);
    EXPECT_EQ(rig.calls, std::vector<std::string>{"setUpHelper"});
    EXPECT_EQ(rig.flow.step(rig.inputs.steps), Step::lidClosed);
    EXPECT_FALSE(rig.flow.offersSetUp(HelperStatus::requiresApproval));
}

TEST(OnboardingFlow, DoneAppliesTheLoginChoiceOnlyWhereThereIsACheckbox) {
    struct Case {
        const char* what;
        std::optional<bool> openAtLogin;
        std::optional<bool> untickTo; // the user's change, if any
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"unavailable", std::nullopt, std::nullopt, {"finish"}},
        {"ticked", true, std::nullopt, {"setOpenAtLogin true", "finish"}},
        {"starts unticked", false, std::nullopt, {"setOpenAtLogin false", "finish"}},
        {"unticked by the user", true, false, {"setOpenAtLogin false", "finish"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlowRig rig;
        rig.inputs.steps = {Step::welcome, Step::done};
        rig.inputs.openAtLogin = c.openAtLogin;
        // Takes over the start value when the page appears. done reads opensAtLogin later, so a
        // change made in between counts.
        rig.flow.doneAppeared(c.openAtLogin);
        // Without a checkbox the flag is false as well, so done cannot go by the flag alone: the
        // first case expects only finish, while a box that starts unticked sends an explicit
        // false.
        EXPECT_EQ(rig.flow.opensAtLogin, c.openAtLogin.value_or(false));
        if (c.untickTo) rig.flow.opensAtLogin = *c.untickTo;
        rig.flow.done(rig.inputs, rig.actions);
        EXPECT_EQ(rig.calls, c.calls);
    }
}

TEST(OnboardingLegend, FourRowsWithTheIconsOfDistinctLooks) {
    using Eyes = MenuBarLook::Eyes;
    ASSERT_EQ(onboardingLegend.size(), 4U);
    // Looks are compared rather than poses, since two poses could share one look. The four
    // expected here differ in their eyes alone.
    const std::vector<MenuBarLook> looks{MenuBarLook::of(onboardingLegend[0].pose),
                                         MenuBarLook::of(onboardingLegend[1].pose),
                                         MenuBarLook::of(onboardingLegend[2].pose),
                                         MenuBarLook::of(onboardingLegend[3].pose)};
    EXPECT_EQ(looks, (std::vector<MenuBarLook>{{Eyes::happy, 1.0, false},
                                               {Eyes::open, 1.0, false},
                                               {Eyes::closed, 1.0, false},
                                               {Eyes::dead, 1.0, false}}));
}

} // namespace
} // namespace velkaro
