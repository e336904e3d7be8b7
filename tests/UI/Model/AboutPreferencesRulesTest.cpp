/*
 * Checks the rules that decide what the about page can still undo: which agents have hooks on, how
 * the removal steps are titled, and how turning hooks off behaves when one agent fails. Results of
 * `hooksOn` are compared by id. The last test feeds them to `turnOffHooks` against the fake hub,
 * whose recorded calls, errors and statuses show the outcome.
 */
#include "UI/Model/AboutPreferencesRules.hpp"

#include "FakeSettingsHub.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

namespace Rules = AboutPreferencesRules;

std::vector<std::string> ids(const std::vector<HookCatalogEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.id);
    return result;
}

// The id has to be in the catalog, because the lookup result is dereferenced without a check.
const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

TEST(AboutPreferencesRules, HooksOnAreTheSetUpAgentsWithOurLinesInCatalogOrder) {
    const std::map<std::string, HookStatus> statuses{
        {"pi", HookStatus::installed(2)},       {"claude", HookStatus::outdated()},
        {"codex", HookStatus::notInstalled()},  {"cursor", HookStatus::configMissing()},
        {"opencode", HookStatus::unreadable()}, {"droid", HookStatus::installed(1)},
    };
    // The expected ids are picked by walking the catalog, so the test holds for whatever order the
    // catalog has. The status map is sorted by id instead and would give claude, droid, pi.
    std::vector<std::string> inCatalogOrder;
    for (const HookCatalogEntry& known : HookCatalog::entries())
        if (known.id == "claude" || known.id == "pi" || known.id == "droid") inCatalogOrder.push_back(known.id);
    EXPECT_EQ(ids(Rules::hooksOn(statuses)), inCatalogOrder);
    EXPECT_TRUE(Rules::hooksOn({}).empty());
}

TEST(AboutPreferencesRules, StepTitlesNameTheAgentsAndTheHelper) {
    EXPECT_EQ(Rules::hooksStepTitle({}), "Better detection is off");
    EXPECT_EQ(Rules::hooksStepTitle({entry("codex")}), "Turn off better detection for " + entry("codex").displayName);
    EXPECT_EQ(Rules::hooksStepTitle({entry("claude"), entry("codex")}),
              "Turn off better detection for " + entry("claude").displayName + ", " + entry("codex").displayName);

    // A helper is offered for removal once it was set up, while systemd has it registered or
    // its files are not found.
    struct Case {
        HelperStatus status;
        HelperSetup setup;
        const char* title;
    };
    const Case cases[] = {
        {HelperStatus::notRegistered, HelperSetup::notSetUp, "The helper is not set up"},
        {HelperStatus::notRegistered, HelperSetup::lost, "The helper is not set up"},
        {HelperStatus::requiresApproval, HelperSetup::requiresApproval, "Remove the helper"},
        {HelperStatus::enabled, HelperSetup::notResponding, "Remove the helper"},
        {HelperStatus::notFound, HelperSetup::lost, "Remove the helper"},
        {HelperStatus::notFound, HelperSetup::notSetUp, "The helper is not set up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.status)) + " " +
                     std::to_string(static_cast<int>(c.setup)));
        // The two enums decide together. `lost` is removable with `notFound` but not with
        // `notRegistered`, and `notFound` is not removable when the setup is `notSetUp`.
        EXPECT_EQ(Rules::helperStepTitle(Rules::helperRemovable(c.status, c.setup)), c.title);
    }
}

TEST(AboutPreferencesRules, TurningHooksOffGoesOnAfterAFailure) {
    testing::FakeSettingsHub hub;
    hub.statuses = {{"claude", HookStatus::installed(1)}, {"codex", HookStatus::installed(1)}};
    hub.failing = {"claude"};
    Rules::turnOffHooks(hub, Rules::hooksOn(hub.statuses));
    EXPECT_EQ(hub.calls, (std::vector<std::string>{"setHooks claude off", "setHooks codex off"}));
    EXPECT_EQ(hub.errors, (std::map<std::string, std::string>{{"claude", "cannot write claude"}}));
    // The fake keeps the old status of a failing entry, so claude still counts as on, while codex
    // went to not installed and drops out.
    EXPECT_EQ(ids(Rules::hooksOn(hub.statuses)), std::vector<std::string>{"claude"});
}

} // namespace
} // namespace velkaro
