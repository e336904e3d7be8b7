// The state hub's commands on agents, hooks, the login item and shortcuts, and its panel
// snapshot, on a manual loop with fakes of its parts.
#include "App/InertParts.hpp"
#include "App/StateAggregator.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "Detection/Hooks/HookCatalog.hpp"
#include "HubFakes.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "Shortcut/ShortcutStore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

using testing::HubFixture;
using Mods = Shortcut::Modifiers;
using Problems = StateAggregator::ShortcutProblems;

// The modifiers of both default shortcuts, which the fake hot keys write as "Ctrl+Alt+Super".
constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;

// The key code and modifiers identify the keys, while `key` is the text shown for them:
// shortcut(40, control | option, "K") is logged as "Ctrl+Alt+K".
Shortcut shortcut(std::uint16_t keyCode, std::int64_t modifiers, std::string key) {
    return Shortcut{keyCode, Mods{modifiers}, std::move(key)};
}

// Throws when the catalog has no such entry, so a test stops there instead of going on with the
// wrong agent.
const HookCatalogEntry& claudeEntry() {
    for (const auto& entry : HookCatalog::entries())
        if (entry.id == "claude") return entry;
    throw std::logic_error("no claude entry");
}

// The tests change the fixture's fakes and fields first and then call build(), which makes the hub
// from them. Some tests build several times, once for each case.
class StateAggregatorCommandsTest : public ::testing::Test, public HubFixture {
  protected:
    // Subscribes at the first call and returns 0 then, so a test calls it once to start counting
    // and again to compare. It needs a built hub, and it follows only the hub that existed at that
    // first call.
    int announcements() {
        if (!watching) {
            hub->objectWillChange().subscribe([this] { ++announced; });
            watching = true;
        }
        return announced;
    }
    int announced = 0;
    bool watching = false;
};

// --- Hooks ---

TEST_F(StateAggregatorCommandsTest, HookStatusesFollowTheAgentsFolderAndSettingsFile) {
    // Every case arranges this folder from nothing; only the last one needs the hub, to install
    // the hooks.
    const std::filesystem::path folder = home / ".claude";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        HookStatus::Kind expected;
    } cases[] = {
        {"no agent folder", [] {}, HookStatus::Kind::configMissing},
        {"folder without settings", [&] { std::filesystem::create_directories(folder); },
         HookStatus::Kind::notInstalled},
        {"dangling link",
         [&] {
             // The link exists but its target doesn't. That has to read as unreadable, unlike a
             // settings file that is simply absent, which counts as not installed.
             std::filesystem::create_directories(folder);
             std::filesystem::create_symlink(home / "gone.json", folder / "settings.json");
         },
         HookStatus::Kind::unreadable},
        {"a folder in the settings file's place",
         [&] { std::filesystem::create_directories(folder / "settings.json"); },
         HookStatus::Kind::unreadable},
        {"settings without our hooks", [&] { (void)home.write(".claude/settings.json", R"({"model":"x"})"); },
         HookStatus::Kind::notInstalled},
        {"settings with our hooks",
         [&] {
             (void)home.write(".claude/settings.json", "{}");
             // The table is filled before build(), but this runs in the loop below, when the hub
             // exists.
             ASSERT_TRUE(hub->hookInstaller().install(claudeEntry()));
         },
         HookStatus::Kind::installed},
    };
    build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, or its settings file would decide this case too.
        std::filesystem::remove_all(folder);
        c.arrange();
        hub->refreshHookStatuses();
        ASSERT_TRUE(hub->hookStatuses().contains("claude"));
        EXPECT_EQ(hub->hookStatuses().at("claude").kind, c.expected);
        // The map keeps an entry for each agent in the catalog, also for those without a folder
        // here.
        EXPECT_EQ(hub->hookStatuses().size(), HookCatalog::entries().size());
    }
}

TEST_F(StateAggregatorCommandsTest, SettingHooksPublishesTheOutcomeAndTheNewStatus) {
    build();
    EXPECT_EQ(hub->hookStatuses().at("claude"), HookStatus::configMissing()) << "read at construction";

    // The refusal is published as text under the agent's id, and the text names the settings file
    // the user would have to look at.
    hub->setHooks(claudeEntry(), /*on=*/true); // no agent folder: the installer refuses
    ASSERT_TRUE(hub->hookErrors().contains("claude"));
    EXPECT_NE(hub->hookErrors().at("claude").find("~/.claude/settings.json"), std::string::npos)
        << hub->hookErrors().at("claude");

    // The folder alone is enough: the settings file doesn't have to exist before the hooks are
    // installed.
    std::filesystem::create_directories(home / ".claude");
    hub->setHooks(claudeEntry(), /*on=*/true);
    EXPECT_FALSE(hub->hookErrors().contains("claude")) << "a success clears the earlier error";
    EXPECT_EQ(hub->hookStatuses().at("claude").kind, HookStatus::Kind::installed);

    // Removing the hooks leaves the folder in place, so the status goes back to notInstalled and
    // not to configMissing.
    hub->setHooks(claudeEntry(), /*on=*/false);
    EXPECT_TRUE(hub->hookErrors().empty());
    EXPECT_EQ(hub->hookStatuses().at("claude").kind, HookStatus::Kind::notInstalled);
}

// --- Agents ---

TEST_F(StateAggregatorCommandsTest, SettingARuleSavesOnlyRealChanges) {
    build();
    // Drops the writes made during construction, so the next check sees only those of setRule.
    defaults->writes.clear();
    hub->setRule(AgentRule::automatic, "codex");
    EXPECT_TRUE(defaults->writes.empty()) << "no rule to remove: nothing saved";

    // A real change has to reach three places: the hub's settings, the engine's copy of them and
    // the store, which is loaded afresh here to prove the save.
    hub->setRule(AgentRule::ignore, "codex");
    EXPECT_EQ(hub->settings().rule("codex"), AgentRule::ignore);
    EXPECT_EQ(hub->engine().settings().rule("codex"), AgentRule::ignore);
    EXPECT_EQ(DetectionSettingsStore::load(defaults->store, AgentCatalog::standard()).rule("codex"),
              AgentRule::ignore);

    // Automatic is stored as the absence of a rule: setting it erases the entry instead of adding
    // one.
    hub->setRule(AgentRule::automatic, "codex");
    EXPECT_FALSE(hub->settings().agentRules.contains("codex"));
}

TEST_F(StateAggregatorCommandsTest, GoingToAnAgentPrefersItsHostThenTheFallback) {
    // An agent is identified by its pid together with its start time, so a later process that gets
    // the same pid isn't taken for it.
    const ProcessIdentity listed{500, 1'700'000'500.0};
    const ProcessIdentity ended{600, 1'700'000'600.0};
    // The host of a listed agent wins over the fallback: pid 500 has host 900, so 900 comes
    // forward although 77 is offered. An agent that isn't listed goes to the fallback, or nowhere
    // without one. In every row the hosts are looked up again exactly when nothing came forward.
    struct Case {
        const char* name;
        ProcessIdentity agent;
        std::optional<std::int32_t> fallback;
        bool bringsForward;
        bool result;
        std::vector<std::int32_t> broughtForward;
        bool lookedUpAgain;
    } cases[] = {
        {"listed agent with a host", listed, 77, true, true, {900}, false},
        {"same pid, other start time", ProcessIdentity{500, 1}, std::nullopt, true, false, {}, true},
        {"ended agent with an owner", ended, 77, true, true, {77}, false},
        {"ended agent without an owner", ended, std::nullopt, true, false, {}, true},
        {"the host does not come forward", listed, std::nullopt, false, false, {900}, true},
    };
    build();
    hosts->hostOf[500] = 900;
    // Adds the agent to a copy of the current decision, which makes it "listed" without a
    // collector having to find it.
    HoldDecision decision = hub->decision();
    AgentHold hold;
    hold.reading.identity = listed;
    hold.reading.kind = AgentDefinition::Kind::desktop;
    decision.perAgent.push_back(hold);
    hub->setDecision(decision);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosts->broughtForward.clear();
        hosts->queried.clear();
        hosts->bringsForward = c.bringsForward;
        // Empties the host names, so an entry found after the call can only come from a new
        // lookup.
        hub->setAgentHosts({});
        EXPECT_EQ(hub->goToAgent(c.agent, c.fallback), c.result);
        EXPECT_EQ(hosts->broughtForward, c.broughtForward);
        // The host names are looked up again for every listed agent.
        EXPECT_EQ(hub->agentHosts().contains(listed), c.lookedUpAgain);
    }
}

TEST_F(StateAggregatorCommandsTest, WithoutAHostFinderNothingComesForward) {
    // The fallback 77 doesn't help either, since bringing any process forward goes through the
    // finder.
    hosts = nullptr;
    build();
    EXPECT_FALSE(hub->goToAgent(ProcessIdentity{500, 1}, 77));
}

// --- Login item ---

TEST_F(StateAggregatorCommandsTest, OpeningAtLoginCallsTheServiceOnlyForAChange) {
    // Covers when the service is called at all. Running from elsewhere makes the login item
    // unavailable, and an item that is already enabled needs no call. An item that waits for
    // approval still counts as registered, so switching it off calls unregister. A refused
    // registration leaves the state off and publishes an error.
    struct Case {
        const char* name;
        bool installed; // runs from its install folder
        LoginItemStatus status;
        bool on;
        std::optional<std::error_code> failure;
        std::vector<std::string> calls;
        LoginItemState state;
        bool error;
    } cases[] = {
        {"unavailable",
         false,
         LoginItemStatus::notRegistered,
         true,
         {},
         {},
         LoginItemState::unavailable,
         false},
        {"already on", true, LoginItemStatus::enabled, true, {}, {}, LoginItemState::on, false},
        {"switched on",
         true,
         LoginItemStatus::notRegistered,
         true,
         {},
         {"register"},
         LoginItemState::on,
         false},
        {"switched off",
         true,
         LoginItemStatus::requiresApproval,
         false,
         {},
         {"unregister"},
         LoginItemState::off,
         false},
        {"refused",
         true,
         LoginItemStatus::notFound,
         true,
         std::make_error_code(std::errc::permission_denied),
         {"register"},
         LoginItemState::off,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path of the running program alone decides whether the login item is available.
        runningExecutable = c.installed ? applicationPath(testing::testInstallFolder) : "/elsewhere/Velkaro";
        loginItem->current = c.status;
        loginItem->failure = c.failure;
        loginItem->calls.clear();
        // A new hub for each case, made after the path and the fake service are set, so no state
        // or error carries over.
        build();
        hub->setOpenAtLogin(c.on);
        EXPECT_EQ(loginItem->calls, c.calls);
        EXPECT_EQ(hub->loginItem(), c.state);
        EXPECT_EQ(hub->loginItemError().has_value(), c.error);
    }
}

// --- Shortcuts ---

TEST_F(StateAggregatorCommandsTest, ConstructionRegistersTheDefaultsFittedToTheLayout) {
    // Types C on key 30 and P on key 35, and nothing on other keys. The default for C has to
    // follow the character to key 30 instead of staying on its usual key 8.
    struct Layout final : KeyLayout {
        std::optional<std::string> characters(std::uint16_t keyCode, bool) const override {
            if (keyCode == 30) return "c";
            if (keyCode == 35) return "p";
            return std::nullopt;
        }
    };
    keyLayouts = {std::make_shared<Layout>()};
    build();
    EXPECT_EQ(hub->shortcutChoices().defaults.at(ShortcutAction::toggle).keyCode, 30);
    // The toggle is registered before the pause, and the checks on this list rely on that order.
    EXPECT_EQ(hotKeys->calls,
              (std::vector<std::string>{"register toggle Ctrl+Alt+Super+C", "register pauseOneHour Ctrl+Alt+Super+P"}));
    EXPECT_TRUE(hub->shortcutProblems().empty());
    // Construction may write other settings; only a write that names the shortcuts would be wrong
    // here.
    EXPECT_TRUE(defaults->writes.empty() || std::ranges::none_of(defaults->writes,
                                                                 [](const std::string& write) {
                                                                     return write.find("Shortcuts") !=
                                                                            std::string::npos;
                                                                 }))
        << "the fitted defaults are not stored";
}

TEST_F(StateAggregatorCommandsTest, RegistrationProblemsOfTheShortcutsInForce) {
    // Used both as the recorded shortcut and as one the system holds, to show that a stored
    // recording isn't checked against the system's list when it is registered.
    const Shortcut recorded = shortcut(40, Mods::command | Mods::shift, "K");
    // Two ways for a default to fail. If the system uses its keys, it isn't tried and the log
    // shows "-"; if another application holds them, it is tried and the refusal comes back.
    // Clearing an action, or losing its default keys to the other action's recording, is no
    // problem to report.
    struct Case {
        const char* name;
        std::function<void(HubFixture&)> arrange;
        std::vector<std::string> calls;
        Problems problems;
    } cases[] = {
        {"defaults", [](HubFixture&) {}, {"register toggle Ctrl+Alt+Super+C", "register pauseOneHour Ctrl+Alt+Super+P"}, {}},
        {"a default the system uses",
         [](HubFixture& f) {
             // Key 8 with these modifiers is the toggle's default, Ctrl+Alt+Super+C.
             f.hotKeys->system.insert(Shortcut::Keys{8, Mods{ctrlOptCmd}});
         },
         {"register toggle -", "register pauseOneHour Ctrl+Alt+Super+P"},
         {{ShortcutAction::toggle, ShortcutProblem::usedBySystem}}},
        {"a default another application holds",
         [](HubFixture& f) { f.hotKeys->refused.insert("Ctrl+Alt+Super+P"); },
         {"register toggle Ctrl+Alt+Super+C", "register pauseOneHour Ctrl+Alt+Super+P"},
         {{ShortcutAction::pauseOneHour, ShortcutProblem::usedByAnotherApp}}},
        {"a recorded shortcut is registered unchecked",
         [&](HubFixture& f) {
             // The same keys are in the system's list and in the store, yet the log shows them
             // registered and no problem follows.
             f.hotKeys->system.insert(recorded.keys());
             ShortcutStore::save(ShortcutChoices{.recorded = {{ShortcutAction::toggle, recorded}}},
                                 f.defaults->store);
         },
         {"register toggle Shift+Super+K", "register pauseOneHour Ctrl+Alt+Super+P"},
         {}},
        {"a cleared action only loses its hot key",
         [](HubFixture& f) {
             // Saved straight to the store, so the hub meets it while it is being built, as after
             // a restart.
             ShortcutStore::save(ShortcutChoices{.cleared = {ShortcutAction::toggle}}, f.defaults->store);
         },
         {"register toggle -", "register pauseOneHour Ctrl+Alt+Super+P"},
         {}},
        {"a recorded shortcut on a default's keys takes them",
         [](HubFixture& f) {
             // The pause is recorded on the toggle's default keys. The recording is kept, and the
             // toggle is left without a hot key.
             ShortcutStore::save(
                 ShortcutChoices{.recorded = {{ShortcutAction::pauseOneHour, shortcut(8, ctrlOptCmd, "C")}}},
                 f.defaults->store);
         },
         {"register toggle -", "register pauseOneHour Ctrl+Alt+Super+C"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes have to be in place before arrange() fills them and build() uses them;
        // otherwise the stored choices and refusals of one case would count in the next.
        defaults = std::make_shared<testing::RecordingDefaults>();
        hotKeys = std::make_shared<testing::FakeHotKeys>();
        c.arrange(*this);
        build();
        EXPECT_EQ(hotKeys->calls, c.calls);
        EXPECT_EQ(hub->shortcutProblems(), c.problems);
    }
}

TEST_F(StateAggregatorCommandsTest, ClearingARefusedShortcutLeavesNoProblem) {
    // Both defaults are refused, so clearing one shows whether the other keeps its problem.
    hotKeys->refused = {"Ctrl+Alt+Super+C", "Ctrl+Alt+Super+P"};
    build();
    EXPECT_EQ(hub->shortcutProblems(),
              (Problems{{ShortcutAction::toggle, ShortcutProblem::usedByAnotherApp},
                        {ShortcutAction::pauseOneHour, ShortcutProblem::usedByAnotherApp}}));
    // Clearing registers both actions again: the pause is refused a second time, while the toggle
    // asks for nothing and can't be refused.
    hub->setShortcut(std::nullopt, ShortcutAction::toggle);
    EXPECT_EQ(hub->shortcutProblems(),
              (Problems{{ShortcutAction::pauseOneHour, ShortcutProblem::usedByAnotherApp}}))
        << "a cleared action has nothing to refuse";
}

TEST_F(StateAggregatorCommandsTest, ADefaultWithoutControlOptionOrCommandIsNotRegistered) {
    // Shift doesn't count as a modifier for this rule. The last case is both without a modifier
    // and used by the system, and its result shows that the modifier is checked first.
    struct Case {
        const char* name;
        std::int64_t modifiers;
        std::unordered_set<Shortcut::Keys> system;
    } cases[] = {
        {"no modifier", 0, {}},
        {"Shift alone", Mods::shift, {}},
        {"no modifier, before the system's use", 0, {Shortcut::Keys{8, Mods{0}}}},
    };
    build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hotKeys->system = c.system;
        // Changes the default directly in the choices, since a layout would only move the key and
        // keep its modifiers.
        ShortcutChoices choices = hub->shortcutChoices();
        choices.defaults[ShortcutAction::toggle] = shortcut(8, c.modifiers, "C");
        hub->setShortcutChoices(choices);
        // Forgets the calls so far, so only the registration of the next line is compared.
        hotKeys->calls.clear();
        hub->setShortcutRecording(false); // registers both again
        EXPECT_EQ(hotKeys->calls, (std::vector<std::string>{"register toggle -", "register pauseOneHour Ctrl+Alt+Super+P"}));
        // A hot key registered earlier has to be gone as well, not only left out of the log.
        EXPECT_FALSE(hotKeys->registered.contains(ShortcutAction::toggle));
        EXPECT_EQ(hub->shortcutProblems(), (Problems{{ShortcutAction::toggle, ShortcutProblem::needsModifier}}));
    }
}

TEST_F(StateAggregatorCommandsTest, ARefusedRecordingChangesNothingButItsProblem) {
    const Shortcut toggleKeys = shortcut(40, Mods::control | Mods::option, "K");
    const Shortcut pauseKeys = shortcut(41, Mods::control | Mods::option, "L");
    // The refusals go by different things. Reserved shortcuts match by text, so Command with "Q"
    // is refused on key 12 and on key 99. A clash with the other action matches by keys: key 40
    // with Control and Option is taken although the text is "Ķ" and not "K".
    struct Case {
        const char* name;
        Shortcut shortcut;
        ShortcutProblem problem;
    } cases[] = {
        {"shift alone", shortcut(0, Mods::shift, "A"), ShortcutProblem::needsModifier},
        {"no modifier", shortcut(0, 0, "A"), ShortcutProblem::needsModifier},
        {"reserved text", shortcut(12, Mods::command, "Q"), ShortcutProblem::usedBySystem},
        {"reserved text on another key", shortcut(99, Mods::command, "Q"), ShortcutProblem::usedBySystem},
        {"a system shortcut", shortcut(49, Mods::control, "Space"), ShortcutProblem::usedBySystem},
        {"the other action's keys", shortcut(40, Mods::control | Mods::option, "Ķ"),
         ShortcutProblem::usedTwice},
    };
    // Makes Control with key 49 a system shortcut. A new recording is checked against this list,
    // unlike a stored one.
    hotKeys->system.insert(Shortcut::Keys{49, Mods{Mods::control}});
    build();
    // Both actions start with recordings of their own, so a refused one has something to leave in
    // place.
    hub->setShortcut(toggleKeys, ShortcutAction::toggle);
    hub->setShortcut(pauseKeys, ShortcutAction::pauseOneHour);
    const ShortcutChoices before = hub->shortcutChoices();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hotKeys->calls.clear();
        defaults->writes.clear();
        // Removes the problem of the case before, so the one found below belongs to this case.
        hub->setShortcutProblems({});
        hub->setShortcut(c.shortcut, ShortcutAction::pauseOneHour);
        EXPECT_EQ(hub->shortcutProblems(), (Problems{{ShortcutAction::pauseOneHour, c.problem}}));
        EXPECT_EQ(hub->shortcutChoices(), before) << "the earlier shortcut stays";
        // The refusal comes before any registration or save, so the hot keys in force stay as they
        // were.
        EXPECT_TRUE(hotKeys->calls.empty());
        EXPECT_TRUE(defaults->writes.empty());
    }
}

TEST_F(StateAggregatorCommandsTest, RecordingClearingAndResettingAreStoredAndRegistered) {
    const Shortcut keys = shortcut(40, Mods::control | Mods::option, "K");
    build();

    hotKeys->calls.clear();
    // A change to one action registers both again, which is why the unchanged pause appears in the
    // log too.
    hub->setShortcut(keys, ShortcutAction::toggle);
    EXPECT_EQ(hotKeys->calls,
              (std::vector<std::string>{"register toggle Ctrl+Alt+K", "register pauseOneHour Ctrl+Alt+Super+P"}));
    EXPECT_EQ(ShortcutStore::load(defaults->store).recorded.at(ShortcutAction::toggle), keys);

    hotKeys->calls.clear();
    // No shortcut means cleared: the recording is dropped and the action is marked, so its default
    // doesn't return by itself.
    hub->setShortcut(std::nullopt, ShortcutAction::toggle);
    EXPECT_FALSE(hub->shortcutChoices().recorded.contains(ShortcutAction::toggle));
    EXPECT_TRUE(hub->shortcutChoices().cleared.contains(ShortcutAction::toggle));
    EXPECT_EQ(defaults->store.strings(ShortcutStore::clearedKey), std::vector<std::string>{"toggle"});
    // With no recordings left the key is removed from the store instead of holding an empty value.
    EXPECT_FALSE(defaults->store.object(ShortcutStore::recordedKey));
    EXPECT_EQ(hotKeys->calls, (std::vector<std::string>{"register toggle -", "register pauseOneHour Ctrl+Alt+Super+P"}));
    EXPECT_FALSE(hotKeys->registered.contains(ShortcutAction::toggle));

    hotKeys->calls.clear();
    // A reset also removes the mark, which brings the default back. The key for cleared actions
    // then leaves the store as well.
    hub->resetShortcut(ShortcutAction::toggle);
    EXPECT_TRUE(hub->shortcutChoices().cleared.empty());
    EXPECT_FALSE(defaults->store.object(ShortcutStore::clearedKey));
    EXPECT_EQ(hotKeys->calls,
              (std::vector<std::string>{"register toggle Ctrl+Alt+Super+C", "register pauseOneHour Ctrl+Alt+Super+P"}));

    // Plants a refusal that no registration caused, to see that the next accepted shortcut removes
    // it.
    hub->setShortcutProblems({{ShortcutAction::toggle, ShortcutProblem::usedTwice}});
    hub->setShortcut(keys, ShortcutAction::toggle);
    EXPECT_TRUE(hub->shortcutProblems().empty()) << "registering again clears an earlier refusal";
}

// A layout that types C and P on the keys it is given.
class MovedLayout final : public KeyLayout {
  public:
    // MovedLayout(8, 35) gives the usual places of C and P; MovedLayout(30, 35) moves only C.
    MovedLayout(std::uint16_t c, std::uint16_t p) : c_(c), p_(p) {}
    // Other keys type nothing, so a search for C or P can end only on the two given keys. The
    // second argument makes no difference.
    std::optional<std::string> characters(std::uint16_t keyCode, bool) const override {
        if (keyCode == c_) return "c";
        if (keyCode == p_) return "p";
        return std::nullopt;
    }

  private:
    std::uint16_t c_, p_;
};

// The hot keys answer once their server has: only the answer to an action's last request
// shows, so a refusal that comes after a recording started leaves no problem.
TEST_F(StateAggregatorCommandsTest, ARefusalAnsweredAfterARecordingStartedShowsNothing) {
    build();
    // From here on the fake keeps its answers back until answer() is called.
    hotKeys->later = true;
    hotKeys->refused.insert("Ctrl+Alt+Super+P");
    hub->setShortcutRecording(false); // registers both
    // Starting the recording replaces the request made just above, whose refusal is still on its
    // way.
    hub->setShortcutRecording(true);
    hotKeys->answer();
    EXPECT_TRUE(hub->shortcutProblems().empty()) << "a refusal asked for before the recording";

    // This request is the last one when its answer comes, so the same refusal now shows.
    hub->setShortcutRecording(false);
    hotKeys->answer();
    EXPECT_EQ(hub->shortcutProblems(), (Problems{{ShortcutAction::pauseOneHour, ShortcutProblem::usedByAnotherApp}}));
}

TEST_F(StateAggregatorCommandsTest, LayoutChangesWaitForTheEndOfARecording) {
    build();
    hotKeys->refused.insert("Ctrl+Alt+Super+P");
    // Lets the hub take in the fixture's layout first; the calls it makes are then dropped, so the
    // checks below start from a settled state.
    hub->keyLayoutChanged();
    hotKeys->calls.clear();
    // This first call also subscribes, so it has to come before the layout change it is meant to
    // observe.
    const int before = announcements();

    // C and P stay on keys 8 and 35, so the fitted defaults come out equal and the hub neither
    // announces nor registers anything.
    keyLayouts = {std::make_shared<MovedLayout>(8, 35)};
    hub->keyLayoutChanged();
    EXPECT_EQ(announcements(), before) << "the same defaults: nothing heard";
    EXPECT_TRUE(hotKeys->calls.empty());

    // No hot key stays registered while the user presses keys to record, and the old refusal is
    // dropped with the registration it belonged to.
    hub->setShortcutRecording(true);
    EXPECT_EQ(hotKeys->calls, std::vector<std::string>{"unregisterAll"});
    EXPECT_TRUE(hub->shortcutProblems().empty());
    EXPECT_TRUE(hotKeys->registered.empty());

    // C moves from key 8 to key 30. The choices follow at once, but registering waits until the
    // recording ends.
    keyLayouts = {std::make_shared<MovedLayout>(30, 35)};
    hub->keyLayoutChanged();
    EXPECT_EQ(hub->shortcutChoices().defaults.at(ShortcutAction::toggle).keyCode, 30);
    EXPECT_EQ(hotKeys->calls, std::vector<std::string>{"unregisterAll"})
        << "nothing registered while recording";
    // A default that moved with the layout isn't stored as if the user had recorded it.
    EXPECT_FALSE(defaults->store.object(ShortcutStore::recordedKey));

    // Both are registered with the new keys. The log looks the same as for key 8 because it shows
    // the text "C", and the pause is refused again.
    hub->setShortcutRecording(false);
    EXPECT_EQ(hotKeys->calls, (std::vector<std::string>{"unregisterAll", "register toggle Ctrl+Alt+Super+C",
                                                        "register pauseOneHour Ctrl+Alt+Super+P"}));
    EXPECT_EQ(hub->shortcutProblems(),
              (Problems{{ShortcutAction::pauseOneHour, ShortcutProblem::usedByAnotherApp}}));
}

TEST_F(StateAggregatorCommandsTest, LayoutChangesArriveThroughTheSubscription) {
    std::function<void()> changed;
    // Stands for the subscription. The weak pointer beside it tells whether anyone still owns it.
    auto subscription = std::make_shared<int>();
    const std::weak_ptr<int> subscribed = subscription;
    // The callback changes the parts before the hub is made from them, which lets the test catch
    // the handler the hub passes in.
    build([&](AggregatorParts& parts) {
        parts.keyLayoutChanges = [&](std::function<void()> handler) -> std::shared_ptr<void> {
            changed = std::move(handler);
            // Gives away the only strong reference. If the test kept one, the subscription could
            // never be seen to expire.
            return std::exchange(subscription, nullptr);
        };
    });
    ASSERT_TRUE(changed);
    hotKeys->calls.clear();
    keyLayouts = {std::make_shared<MovedLayout>(30, 35)};
    // Calls the handler as the system would; the hub then fits the defaults and registers both
    // again, just as keyLayoutChanged() does.
    changed();
    EXPECT_EQ(hub->shortcutChoices().defaults.at(ShortcutAction::toggle).keyCode, 30);
    EXPECT_EQ(hotKeys->calls,
              (std::vector<std::string>{"register toggle Ctrl+Alt+Super+C", "register pauseOneHour Ctrl+Alt+Super+P"}));

    hub.reset();
    EXPECT_TRUE(subscribed.expired()) << "the subscription ends with the hub";
    changed(); // the handler holds the hub weakly: a late change does nothing
}

TEST_F(StateAggregatorCommandsTest, PressingTheShortcutsPausesAndResumes) {
    build();
    // Calls the handler registered for the action, which is what a key press does.
    hotKeys->registered.at(ShortcutAction::pauseOneHour)();
    ASSERT_TRUE(hub->pause().until.has_value());
    // One hour is 3600 s; the end of the pause may differ from that by up to a second.
    EXPECT_NEAR(*hub->pause().until - clocks.wallNow(), 3600, 1);
    // During a pause the toggle only ends it. It would switch keeping awake off only if there were
    // no pause to end.
    hotKeys->registered.at(ShortcutAction::toggle)();
    EXPECT_FALSE(hub->pause().until.has_value());
    EXPECT_TRUE(hub->enabled()) << "the toggle ended the pause, not keeping awake";
    // A copy, because the handler is called after the hub is gone.
    auto press = hotKeys->registered.at(ShortcutAction::toggle);
    hub.reset();
    press(); // a press after the hub is gone does nothing
}

// --- Panel input ---

TEST_F(StateAggregatorCommandsTest, PanelHelperFlags) {
    using S = HelperSetup;
    // Shows which helper facts reach the panel. Trouble with the helper counts only with a battery
    // and the wish to stay awake with the lid closed. A needed approval reads as setup the first
    // time, but as a lost helper if it was set up once. A sleep flag left on is reported even
    // without a battery, though not while the helper is enabled.
    struct Case {
        const char* name;
        bool battery;
        bool lidWish;
        StateAggregator::PanelHelperFacts helper;
        bool flagLeftOn, needsSetup, notResponding, lost;
        // Empty by default, so only the row that expects a silent helper has to name it.
        std::optional<HelperSilence> silence{};
    } cases[] = {
        {"desktop machine",
         false,
         true,
         {.sleepDisabled = true, .setup = S::lost, .wasSetUp = true},
         true,
         false,
         false,
         false},
        {"never set up, needs approval",
         true,
         true,
         {.setup = S::requiresApproval},
         false,
         true,
         false,
         false},
        {"set up once, needs approval again",
         true,
         true,
         {.setup = S::requiresApproval, .wasSetUp = true},
         false,
         false,
         false,
         true},
        {"lost", true, true, {.setup = S::lost}, false, false, false, true},
        {"not responding", true, true, {.setup = S::notResponding}, false, false, true, false},
        {"lid wish off", true, false, {.setup = S::notSetUp}, false, false, false, false},
        {"silent for long",
         true,
         true,
         {.status = HelperStatus::enabled, .setup = S::ready, .silence = HelperSilence::noPolkit},
         false,
         false,
         false,
         false,
         HelperSilence::noPolkit},
        {"silent for long, lid wish off",
         true,
         false,
         {.status = HelperStatus::enabled, .setup = S::ready, .silence = HelperSilence::noPolkit},
         false,
         false,
         false,
         false},
        {"flag on, helper enabled",
         true,
         false,
         {.status = HelperStatus::enabled, .sleepDisabled = true, .setup = S::ready},
         false,
         false,
         false,
         false},
    };
    build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub->setHasBattery(c.battery);
        // Changes one setting in a copy of those in force, so the rest stay as the hub has them.
        DetectionSettings settings = hub->settings();
        settings.stayAwakeLidClosedOnBattery = c.lidWish;
        hub->setSettings(settings);
        // The facts are passed in, so each row is independent of any real helper.
        const PanelInput input = hub->panelInput(c.helper);
        EXPECT_EQ(input.flagLeftOn, c.flagLeftOn);
        EXPECT_EQ(input.lidClosedNeedsSetup, c.needsSetup);
        EXPECT_EQ(input.helperNotResponding, c.notResponding);
        EXPECT_EQ(input.helperLost, c.lost);
        EXPECT_EQ(input.helperSilence, c.silence);
    }
}

TEST_F(StateAggregatorCommandsTest, PanelInputCopiesTheHubAndLeavesUnnamedHostsOut) {
    build();
    // One agent with a known host and one whose lookup found none; the second must not reach the
    // panel as an empty name.
    const ProcessIdentity named{1, 1}, unnamed{2, 2};
    hub->startPause(PauseChoice::oneHour);
    hub->setLidClosedHintDismissed(true);
    // After the pause: a changed decision looks the hosts up again.
    hub->setAgentHosts({{named, "Terminal"}, {unnamed, std::nullopt}});
    defaults->store.setBool(SleepFlagController::helperWasSetUpKey, true);
    const PanelInput input = hub->panelInput();
    EXPECT_EQ(input.hosts, (std::unordered_map<ProcessIdentity, std::string>{{named, "Terminal"}}));
    EXPECT_EQ(input.pausedUntil, hub->pause().until);
    EXPECT_TRUE(input.lidClosedHintDismissed);
    // The remaining values are copies of the hub's decision and of the user's current calendar and
    // locale.
    EXPECT_EQ(input.decision, hub->decision());
    EXPECT_EQ(input.calendar, UserCalendar::current());
    EXPECT_EQ(input.locale, UserLocale::current());
}

TEST_F(StateAggregatorCommandsTest, AHoldThatCannotBeTakenReachesThePanelAndTheToolTipUntilALockIs) {
    build();
    // This mode wants a hold without any agent, so the lock is asked for at once and its answer
    // can be played below.
    hub->setMode(AwakeMode::always);
    // The label of a working hold, kept to show that the panel returns to exactly this text
    // afterwards.
    const std::string awake = MenuModel::statusLabel(hub->panelInput());
    const int before = announcements();
    // A text as the answer means that the lock was refused, and no value means that it was taken.
    // The reason passes unchanged into the panel's input, its warning and the status label.
    power->answer("logind refused the lock (Permission denied)");
    EXPECT_GT(announcements(), before) << "the views hear of it";
    const PanelInput input = hub->panelInput();
    EXPECT_EQ(input.holdFailure, "logind refused the lock (Permission denied)");
    const auto attention = MenuModel::attention(input);
    ASSERT_TRUE(attention);
    EXPECT_EQ(attention->kind, PanelAttention::Kind::cannotHold);
    EXPECT_EQ(attention->text, "agent zumbrel cannot keep your computer awake because logind refused the lock (Permission denied)");
    EXPECT_EQ(MenuModel::statusLabel(input),
              "agent zumbrel: cannot keep your computer awake because logind refused the lock (Permission denied)");

    power->answer(std::nullopt); // a lock was taken
    EXPECT_EQ(hub->panelInput().holdFailure, std::nullopt);
    EXPECT_EQ(MenuModel::attention(hub->panelInput()), std::nullopt);
    EXPECT_EQ(MenuModel::statusLabel(hub->panelInput()), awake);
}

TEST_F(StateAggregatorCommandsTest, InertPartsTouchNothingAndSayWhatTheyWereAsked) {
    // Run from the install folder, or the login item would read as unavailable instead of off.
    runningExecutable = applicationPath(testing::testInstallFolder);
    // Kept outside the parts, so the test can ask it later what the hub wanted.
    auto noPower = std::make_shared<NoPower>();
    build([&](AggregatorParts& parts) {
        parts.power = noPower;
        parts.hotKeys = std::make_shared<NoHotKeys>();
        parts.loginItem = std::make_shared<NoLoginItem>();
    });
    EXPECT_TRUE(hub->shortcutProblems().empty());
    EXPECT_EQ(hub->loginItem(), LoginItemState::off);
    // The inert service accepts the request without registering, so the state stays off and there
    // is no error to show.
    hub->setOpenAtLogin(true);
    EXPECT_EQ(hub->loginItem(), LoginItemState::off) << "the inert login item stays unregistered";
    EXPECT_FALSE(hub->loginItemError());
    // held() repeats the last wish of the hub; no lock is taken for it.
    hub->setMode(AwakeMode::always);
    EXPECT_TRUE(noPower->held()) << "asked to hold";
    // Switching the hub off outweighs the always mode, so the wish to hold is withdrawn.
    hub->setEnabled(false);
    EXPECT_FALSE(noPower->held());
}

} // namespace
} // namespace velkaro
