// The state hub as the settings windows see it, and the setup window over it.
#include "App/SettingsHubAdapter.hpp"

#include "App/HubFakes.hpp"
#include "Support/QtApplication.hpp"
#include "UI/OnboardingView.hpp"
#include "UI/OnboardingWindow.hpp"
#include "Widgets.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::HubFixture;

// The helper's registration, noting each "Allow the helper again"; `why` is what it says
// keeps the helper from this computer.
class NotingService final : public HelperServiceManaging {
  public:
    NotingService(int& opened, const std::optional<std::string>& why) : opened_(opened), why_(why) {}
    [[nodiscard]] std::optional<std::string> unavailable() const override { return why_; }
    [[nodiscard]] HelperStatus status() override { return HelperStatus::notRegistered; }
    void setStatusChanged(std::function<void()>) override {}
    Task<ServiceResult> registerHelper() override { co_return ServiceResult{}; }
    Task<ServiceResult> unregisterHelper() override { co_return ServiceResult{}; }
    Task<ServiceResult> allowAgain() override {
        ++opened_;
        co_return ServiceResult{};
    }

  private:
    // References to the fixture's members: the service is moved into the controller, out of the
    // test's reach, yet the test can still count the calls and change the reason at any time.
    int& opened_;
    const std::optional<std::string>& why_;
};

class SettingsHubAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The callback gets the parts before the hub is made of them, so the hub is built with
        // this controller over fakes. The defaults stay owned by the parts; the controller gets a
        // plain pointer.
        fixture.build([this](AggregatorParts& parts) {
            sleepFlag = SleepFlagController::make({.service = std::make_unique<NotingService>(opened, why),
                                                   .helper = std::make_shared<testing::FakeHelper>(),
                                                   .sudoers = std::make_unique<testing::FakeSudoers>(),
                                                   .defaults = parts.defaults.get()},
                                                  fixture.loop, [this] { return fixture.clocks.awakeNow(); });
            parts.sleepFlag = sleepFlag;
        });
        adapter = std::make_unique<SettingsHubAdapter>(fixture.hub, *fixture.defaults, fixture.loop);
    }
    // The adapter goes first, since it works on the hub, the defaults and the loop; the fixture
    // that holds them is destroyed after this.
    void TearDown() override {
        adapter.reset();
        sleepFlag.reset();
    }

    HubFixture fixture;
    int opened = 0;
    std::optional<std::string> why;
    std::shared_ptr<SleepFlagController> sleepFlag;
    std::unique_ptr<SettingsHubAdapter> adapter;
};

// The adapter does not pass a change on at once but leaves one call to the loop, however many
// changes come before it runs.
TEST_F(SettingsHubAdapterTest, ChangesArriveOnceStoredAndOncePerTurn) {
    std::vector<std::optional<std::string>> seen;
    const auto subscription = adapter->subscribe([&] { seen.push_back(adapter->helperError()); });
    fixture.hub->setHelperError("first");
    fixture.hub->setHelperError("second");
    EXPECT_TRUE(seen.empty()); // not while the hub announces
    fixture.loop.runUntilIdle();
    // Two changes in one turn give one call, and it reads the later value: "first" is never seen.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"second"}));

    adapter->unsubscribe(subscription);
    fixture.hub->setHelperError(std::nullopt);
    fixture.loop.runUntilIdle();
    // Still the single entry from before, so the change made after unsubscribing was not reported.
    EXPECT_EQ(seen.size(), 1U);

    // A call still on its way when the adapter goes does nothing.
    adapter->subscribe([&] { ADD_FAILURE() << "told after the adapter went"; });
    // The change queues a call, and the adapter goes before the loop runs it; the queued call must
    // find that out and not touch the adapter or its subscriber.
    fixture.hub->setHelperError("third");
    adapter.reset();
    fixture.loop.runUntilIdle();
}

TEST_F(SettingsHubAdapterTest, ReadsAndCommandsReachTheHub) {
    EXPECT_EQ(adapter->installFolder(), testing::testInstallFolder);
    EXPECT_FALSE(adapter->canSetUpHelper()); // the fixture runs from a build folder
    EXPECT_EQ(adapter->loginItem(), LoginItemState::unavailable);
    // One status for every catalog entry, also for agents that are not on this computer.
    EXPECT_EQ(adapter->hookStatuses().size(), HookCatalog::entries().size());
    adapter->allowHelperAgain(); // a task of the hub's, as the set-up's are
    fixture.loop.runUntilIdle();
    EXPECT_EQ(opened, 1);

    EXPECT_FALSE(adapter->onboardingCompleted());
    adapter->setOnboardingCompleted();
    // Looks up the key in the store itself, then asks the adapter, so writing and reading are
    // shown to use the same place.
    EXPECT_EQ(fixture.defaults->store.boolean("Onboarding.completed"), true);
    EXPECT_TRUE(adapter->onboardingCompleted());
}

TEST_F(SettingsHubAdapterTest, WithoutSystemdTheHelperPagesSayWhyBeforeAnythingIsTried) {
    const std::string sentence = "The helper needs systemd, which is not running on this computer.";
    // Set after the hub was built; the service reads it through its reference, and the refresh
    // brings it into the hub's state.
    why = sentence;
    adapter->refreshForPreferences();
    EXPECT_EQ(adapter->helperError(), sentence);
    // The plan is empty, so the sentence can only come from the adapter.
    const OnboardingInputs inputs = OnboardingContainer::inputs(*adapter, OnboardingPlan{}, false);
    EXPECT_EQ(inputs.helperError, sentence) << "the set-up's helper page shows it";

    why.reset(); // systemd came
    adapter->refreshForPreferences();
    // A refresh also takes back an earlier reason: with `why` empty, the error goes and does not
    // linger.
    EXPECT_EQ(adapter->helperError(), std::nullopt);
}

TEST_F(SettingsHubAdapterTest, SetupWindowOverTheHubStoresItsCompletion) {
    // Needed here because this test makes real widgets; the others of this fixture do without
    // them.
    testing::ensureApplication();
    OnboardingWindow window;
    window.show(*adapter);
    ASSERT_NE(window.view(), nullptr);
    EXPECT_EQ(window.view()->inputs().steps,
              (std::vector<OnboardingStep>{OnboardingStep::welcome, OnboardingStep::done}));

    // An agent appears: the welcome page lists it after the hub's change has come through.
    fixture.withWorkingAgent(501);
    // Two steps lie between the agent and the page: the hub takes up the change, then the
    // adapter's queued call tells the window. Both happen while the loop advances.
    fixture.loop.advance(5);
    EXPECT_EQ(window.view()->inputs().foundAgents, std::vector<std::string>{"Claude Code"});
    EXPECT_TRUE(testing::hasLabel(*window.view(), "Claude Code"));

    testing::button(*window.view(), "Skip setup")->click();
    testing::settle();
    EXPECT_EQ(window.window(), nullptr);
    // The whole way through: a click in the window, the adapter, and the stored flag at the end.
    EXPECT_EQ(fixture.defaults->store.boolean("Onboarding.completed"), true);
}

} // namespace
} // namespace velkaro
