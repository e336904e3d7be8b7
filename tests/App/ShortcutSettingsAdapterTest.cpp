// The state hub as the Shortcuts tab sees it, on a manual loop with fakes of the hub's parts.
#include "App/ShortcutSettingsAdapter.hpp"

#include "HubFakes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;

class ShortcutSettingsAdapterTest : public ::testing::Test, public testing::HubFixture {};

TEST_F(ShortcutSettingsAdapterTest, CommandsReachTheHubAndListenersHearOfTheirOutcomeOnce) {
    build();
    // Finishes work queued while the hub was built, so that the listener hears only of what the
    // test does.
    loop.runUntilIdle();
    // Held by pointer so that the test can destroy it while a turn is still pending.
    auto adapter = std::make_unique<ShortcutSettingsAdapter>(hub, loop);
    // What the listener sees when it is told: the values it was told of are stored.
    std::vector<std::string> told;
    adapter->subscribe([&] {
        const auto inForce = adapter->shortcutChoices().shortcuts();
        const auto toggle = inForce.find(ShortcutAction::toggle);
        // An entry is the toggle shortcut's text, or "-" when it has none, and then the number of
        // problems: "Ctrl+Alt+K 1" means one problem.
        told.push_back((toggle == inForce.end() ? std::string("-") : toggle->second.text()) + " " +
                       std::to_string(adapter->shortcutProblems().size()));
    });
    // Runs the queued turns and empties the list, so each expectation sees only the calls since
    // the last one.
    const auto turn = [&] {
        loop.runUntilIdle();
        return std::exchange(told, {});
    };

    const Shortcut keys{40, Mods{Mods::control | Mods::option}, "K"};
    adapter->setShortcut(keys, ShortcutAction::toggle);
    EXPECT_TRUE(told.empty()) << "told on a later turn";
    EXPECT_EQ(turn(), std::vector<std::string>{"Ctrl+Alt+K 0"}) << "several changes of one turn make one call";
    EXPECT_EQ(hub->shortcutChoices().recorded.at(ShortcutAction::toggle), keys);

    // A key without modifiers is refused: the toggle shortcut stays as it was and the problem
    // count goes from 0 to 1.
    adapter->setShortcut(Shortcut{40, Mods{}, "K"}, ShortcutAction::pauseOneHour);
    EXPECT_EQ(turn(), std::vector<std::string>{"Ctrl+Alt+K 1"}) << "a refusal changes only the problems";

    // Recording takes every hot key out of force and clears the earlier problem, so the count
    // falls back to 0 and the listener is told.
    adapter->setShortcutRecording(true);
    EXPECT_TRUE(hub->recordingShortcut());
    EXPECT_EQ(hotKeys->calls.back(), "unregisterAll");
    EXPECT_EQ(turn(), std::vector<std::string>{"Ctrl+Alt+K 0"});
    adapter->setShortcutRecording(false);
    EXPECT_FALSE(hub->recordingShortcut());
    EXPECT_TRUE(turn().empty()) << "registered again without a problem: nothing the tab shows changed";

    hub->setPreferencesTab(PreferencesTab::agents);
    EXPECT_TRUE(turn().empty()) << "other values of the hub are not the tab's";

    // No value removes the shortcut altogether, while a reset brings back the default one.
    adapter->setShortcut(std::nullopt, ShortcutAction::toggle);
    EXPECT_EQ(turn(), std::vector<std::string>{"- 0"});
    adapter->resetShortcut(ShortcutAction::toggle);
    EXPECT_EQ(turn(), std::vector<std::string>{"Ctrl+Alt+Super+C 0"});

    // A turn posted before the adapter went runs nothing.
    adapter->setShortcut(keys, ShortcutAction::toggle);
    // The listener reaches the adapter through this pointer, so a call after the reset would go
    // through null.
    adapter.reset();
    EXPECT_TRUE(turn().empty());
}

} // namespace
} // namespace velkaro
