/*
 * Tests a property that announces before it changes, the stored text of the awake modes, and the
 * formatted version strings. The property tests share the Owner template, whose own subscriber
 * counts announcements and records the value readable at that moment, so a test can compare its
 * writes with what a listener saw. The mode and version tests call plain functions and need no
 * set-up.
 */
#include "Models/AppVersion.hpp"
#include "Models/AwakeMode.hpp"
#include "Models/PublishedOnChange.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace velkaro {
namespace {

// An owner with one announcer, as the state objects declare them.
template <class T> struct Owner {
    WillChangeAnnouncer willChange;
    PublishedOnChange<T> property;
    int announcements = 0;
    std::vector<T> seenWhileAnnouncing;

    // The subscriber captures this, so an Owner must stay where it was built. It subscribes before
    // anything a test adds.
    explicit Owner(T initial) : property(std::move(initial)) {
        willChange.subscribe([this] {
            ++announcements;
            seenWhileAnnouncing.push_back(property.value());
        });
    }
};

TEST(PublishedOnChange, EqualWritesAnnounceNothing) {
    Owner<bool> owner(true);
    EXPECT_FALSE(owner.property.set(true, owner.willChange));
    EXPECT_EQ(owner.announcements, 0);

    EXPECT_TRUE(owner.property.set(false, owner.willChange));
    EXPECT_EQ(owner.announcements, 1);
    EXPECT_EQ(owner.seenWhileAnnouncing, std::vector<bool>{true}); // the old value while told
    EXPECT_FALSE(owner.property.value());
}

TEST(PublishedOnChange, SubscribersMayLeaveWhileTheyAreTold) {
    Owner<int> owner(0);
    // Declared ahead of the subscription because the callback captures it by reference, and the id
    // is known only once subscribe has returned.
    WillChangeAnnouncer::Subscription once = 0;
    int onceCalls = 0;
    once = owner.willChange.subscribe([&] {
        ++onceCalls;
        owner.willChange.unsubscribe(once);
    });
    int laterCalls = 0;
    (void)owner.willChange.subscribe([&] { ++laterCalls; });

    EXPECT_TRUE(owner.property.set(1, owner.willChange));
    EXPECT_TRUE(owner.property.set(2, owner.willChange));
    EXPECT_EQ(onceCalls, 1);
    EXPECT_EQ(laterCalls, 2); // the others are still told, also in the same announcement
    EXPECT_EQ(owner.announcements, 2);
}

TEST(PublishedOnChange, MapsAndOptionalsCompareByValue) {
    std::unordered_map<std::string, int> forward;
    forward.emplace("a", 1);
    forward.emplace("b", 2);
    std::unordered_map<std::string, int> backward;
    // The same pairs go in the other way round, so the iteration order may differ although the
    // maps are equal.
    backward.emplace("b", 2);
    backward.emplace("a", 1);
    Owner<std::unordered_map<std::string, int>> maps(forward);
    EXPECT_FALSE(maps.property.set(backward, maps.willChange));
    EXPECT_EQ(maps.announcements, 0);

    Owner<std::optional<std::string>> optional(std::nullopt);
    // From nullopt to "error" and back are two real changes, hence two announcements.
    EXPECT_TRUE(optional.property.set("error", optional.willChange));
    EXPECT_TRUE(optional.property.set(std::nullopt, optional.willChange));
    EXPECT_EQ(optional.announcements, 2);

    // setInitial takes no announcer: the value changes while the count stays at 2.
    optional.property.setInitial("quiet");
    EXPECT_EQ(optional.announcements, 2);
    EXPECT_EQ(optional.property.value(), "quiet");
}

TEST(AwakeMode, StoredTexts) {
    // Reading must undo writing for each listed mode, so two of them can't share a text.
    for (const AwakeMode mode : allAwakeModes)
        EXPECT_EQ(awakeMode(storedText(mode)), mode);
    EXPECT_EQ(storedText(AwakeMode::agentWorking), "agentWorking");
    // The lookup is exact, case included, and unknown text gives nullopt rather than a default
    // mode.
    EXPECT_EQ(awakeMode("Always"), std::nullopt);
    EXPECT_EQ(awakeMode("agentworking"), std::nullopt);
    EXPECT_EQ(awakeMode(""), std::nullopt);
}

TEST(AppVersion, Display) {
    EXPECT_EQ(AppVersion::display("1.4", "87"), "Version 1.4 (87)");
    // An empty build counts as a missing one, so the parentheses go too.
    EXPECT_EQ(AppVersion::display("1.4", ""), "Version 1.4");
    EXPECT_EQ(AppVersion::display("1.4", std::nullopt), "Version 1.4");
    EXPECT_EQ(AppVersion::display(std::nullopt, std::nullopt), "Version unknown");
    EXPECT_EQ(AppVersion::display(std::nullopt, "5"), "Version unknown (5)");

    // The helper's form always has both parts and its parentheses.
    EXPECT_EQ(AppVersion::helperForm("1.4", "87"), "1.4 (87)");
    EXPECT_EQ(AppVersion::helperForm("1.4", std::nullopt), "1.4 (unknown)");
    EXPECT_EQ(AppVersion::helperForm(std::nullopt, std::nullopt), "unknown (unknown)");
    EXPECT_EQ(AppVersion::helperForm(),
              AppVersion::helperForm(AppVersion::bundleVersion(), AppVersion::bundleBuild()));
}

} // namespace
} // namespace velkaro
