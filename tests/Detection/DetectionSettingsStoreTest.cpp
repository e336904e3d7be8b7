/*
 * Checks how detection settings are loaded from and saved to a defaults store, including the move
 * from an older layout of two keys. The typed tests run twice, over values in memory and over a
 * file, and reach the values through handles from open(), so that a second handle acts like a
 * later start of the program. A test puts raw values under the keys, calls load, and then looks
 * both at the settings it got and at what the store holds afterwards. The last test calls the
 * migration directly, without a store.
 */
#include "Detection/DetectionSettingsStore.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velkaro {
namespace {

namespace store = DetectionSettingsStore;
using testing::TempDir;

// The allowlist and the known defaults belong to the old layout, which load removes; the settings
// key holds the present layout as JSON data.
const std::string allowlistKey(store::allowlistKey);
const std::string knownKey(store::knownDefaultsKey);
const std::string settingsKey(store::settingsKey);

// The store must behave the same over the in-memory and the file-backed
// defaults.
template <class Defaults> class SettingsStore : public ::testing::Test {
  protected:
    // Each call gives a new handle, while the values outlive it: in memory through memory_, on
    // file through the directory kept for the whole test. Tests write this->open() because the
    // base class depends on the template parameter, where a bare name would not be looked up.
    std::unique_ptr<UserDefaults> open() {
        if constexpr (std::is_same_v<Defaults, MemoryDefaults>) {
            if (!memory_) memory_ = std::make_shared<MemoryDefaults>();
            return std::make_unique<Shared>(memory_);
        } else {
            return std::make_unique<FileDefaults>(dir_.path(), "com.velkaro.app");
        }
    }
    const AgentCatalog& catalog = AgentCatalog::standard();

  private:
    // Another handle on the same in-memory values, like a second open of the same
    // file.
    class Shared final : public UserDefaults {
      public:
        explicit Shared(std::shared_ptr<MemoryDefaults> values) : values_(std::move(values)) {}
        std::optional<DefaultsValue> object(std::string_view key) const override {
            return values_->object(key);
        }
        void set(std::string_view key, DefaultsValue value) override { values_->set(key, std::move(value)); }
        void remove(std::string_view key) override { values_->remove(key); }

      private:
        // Shared ownership, so a handle stays valid even if it outlives the fixture's own pointer.
        std::shared_ptr<MemoryDefaults> values_;
    };
    TempDir dir_;
    std::shared_ptr<MemoryDefaults> memory_;
};
using DefaultsTypes = ::testing::Types<MemoryDefaults, FileDefaults>;
TYPED_TEST_SUITE(SettingsStore, DefaultsTypes);

TYPED_TEST(SettingsStore, SavedSettingsLoadBackAndOldKeysGo) {
    DetectionSettings settings;
    settings.waitingHold = 42;
    settings.agentRules = {{"codex", AgentRule::ignore}};
    settings.userAgentNames = {"myagent"};
    {
        // The old keys are written after the save, so both layouts are present at once. The block
        // ends this handle before the next one opens, which for the file means reading back what
        // was really stored.
        auto defaults = this->open();
        store::save(settings, *defaults);
        defaults->setStrings(allowlistKey, {"somethingelse"});
        defaults->setStrings(knownKey, {"aider"});
    }
    auto defaults = this->open();
    EXPECT_EQ(store::load(*defaults, this->catalog),
              settings); // stored data wins over the old layout
    // The old keys go even though nothing was taken from them; left in place, they could be
    // migrated at some later start.
    EXPECT_FALSE(defaults->object(allowlistKey));
    EXPECT_FALSE(defaults->object(knownKey));
}

TYPED_TEST(SettingsStore, NothingStoredGivesDefaultsAndWritesNothing) {
    auto defaults = this->open();
    EXPECT_EQ(store::load(*defaults, this->catalog), DetectionSettings{});
    // Loading must not write the defaults back, or a mere read would turn an empty store into one
    // with saved settings.
    EXPECT_FALSE(defaults->object(settingsKey));
}

TYPED_TEST(SettingsStore, StoredValuesAreClampedFieldByField) {
    auto defaults = this->open();
    // 0.5 is too short to be a duration and gives the default 120, while 100000 is cut to one day,
    // 86400, and the floor of 3 is raised to 5. The unknown key is passed over and does not fail
    // the object.
    defaults->setData(settingsKey,
                      R"({"releaseAfterState": 0.5, "waitingHold": 100000, "batteryFloorPercent": 3,
                                       "dimAsLidCloses": false, "somethingNew": [1, 2]})");
    const DetectionSettings settings = store::load(*defaults, this->catalog);
    EXPECT_EQ(settings.releaseAfterState, 120);
    EXPECT_EQ(settings.waitingHold, 86400);
    EXPECT_EQ(settings.batteryFloorPercent, 5);
    EXPECT_FALSE(settings.dimAsLidCloses);
}

TYPED_TEST(SettingsStore, ValuesOfTheWrongTypeCountAsAbsent) {
    auto defaults = this->open();
    // The JSON itself is fine and only its stored type is wrong, so 42 must not come through.
    defaults->setString(settingsKey, R"({"waitingHold": 42})"); // text, not data
    defaults->setString(allowlistKey, "myagent");               // text, not a list
    EXPECT_EQ(store::load(*defaults, this->catalog), DetectionSettings{});
    // An old key of the wrong type yields nothing to migrate, but it is removed all the same.
    EXPECT_FALSE(defaults->object(allowlistKey));

    // An old list of the wrong type for the known defaults: migrated as if there
    // were none.
    defaults->setStrings(allowlistKey, {"myagent"});
    defaults->setInteger(knownKey, 3);
    const DetectionSettings migrated = store::load(*defaults, this->catalog);
    EXPECT_EQ(migrated.userAgentNames, std::vector<std::string>{"myagent"});
    // Without a usable list of known defaults nobody can tell which agents the user took off, so
    // no ignore rule is made.
    EXPECT_TRUE(migrated.agentRules.empty());
    EXPECT_FALSE(defaults->object(knownKey));
}

TYPED_TEST(SettingsStore, MigrationRunsOnceAndRemovesTheOldKeys) {
    {
        auto defaults = this->open();
        // "Claude" and "codex" are agents of the catalog, found whatever their case, so they do
        // not become user names. "myagent" is unknown and kept once. "aider" was a known default
        // but is not on the list, so it gets the ignore rule.
        defaults->setStrings(allowlistKey, {"Claude", "codex", "myagent", "myagent"});
        defaults->setStrings(knownKey, {"claude", "codex", "aider"});
        const DetectionSettings settings = store::load(*defaults, this->catalog);
        EXPECT_EQ(settings.userAgentNames, std::vector<std::string>{"myagent"});
        EXPECT_EQ(settings.agentRules, (std::map<std::string, AgentRule>{{"aider", AgentRule::ignore}}));
        EXPECT_FALSE(defaults->object(allowlistKey));
        EXPECT_FALSE(defaults->object(knownKey));
        ASSERT_TRUE(defaults->data(settingsKey)); // saved in the present layout
    }
    // A later start reads the saved settings; the user's changes since are kept.
    auto defaults = this->open();
    DetectionSettings changed = store::load(*defaults, this->catalog);
    EXPECT_EQ(changed.agentRules.at("aider"), AgentRule::ignore);
    changed.agentRules.erase("aider");
    store::save(changed, *defaults);
    // Loaded through yet another handle: the erased rule for "aider" must not come back, which it
    // would if the migration ran again.
    EXPECT_EQ(store::load(*this->open(), this->catalog), changed);
}

TYPED_TEST(SettingsStore, UnreadableDataFallsBackAndStaysUntilTheNextSave) {
    auto defaults = this->open();
    // Valid JSON with a rule name that does not exist: it parses but does not decode, and this one
    // entry makes all the settings unreadable.
    const std::string unreadable = R"({"agentRules": {"codex": "sometimes"}})";
    defaults->setData(settingsKey, unreadable);
    EXPECT_EQ(store::load(*defaults, this->catalog), DetectionSettings{});
    // A failed read leaves the text as it was, so loading alone destroys nothing.
    EXPECT_EQ(defaults->data(settingsKey), unreadable);

    defaults->setStrings(allowlistKey, {"myagent"});
    // Unreadable data does not count as stored settings, so the old list is migrated here, whereas
    // readable settings win over it.
    EXPECT_EQ(store::load(*defaults, this->catalog).userAgentNames, std::vector<std::string>{"myagent"});
    EXPECT_NE(defaults->data(settingsKey),
              unreadable); // the migration saved over it
}

TYPED_TEST(SettingsStore, ASaveThatCannotEncodeKeepsTheStoredData) {
    auto defaults = this->open();
    DetectionSettings good;
    good.waitingHold = 60;
    store::save(good, *defaults);
    DetectionSettings bad;
    // JSON has no form for NaN, so the encoding fails, and the save must leave the earlier
    // settings with their 60 in place.
    bad.waitingHold = std::numeric_limits<double>::quiet_NaN();
    store::save(bad, *defaults);
    EXPECT_EQ(store::load(*defaults, this->catalog), good);
}

TEST(SettingsMigration, OldWatchListBecomesRulesAndNames) {
    const AgentCatalog& catalog = AgentCatalog::standard();
    const DetectionSettings settings =
        store::migrated({"Claude", "codex", "myagent", "myagent", "MyAgent"},
                        std::vector<std::string>{"claude", "codex", "aider", "gemini"}, catalog);
    // Duplicates among user names are found by exact spelling, so "MyAgent" stays beside
    // "myagent", while "Claude" was matched to the catalog without regard to case.
    EXPECT_EQ(settings.userAgentNames, (std::vector<std::string>{"myagent", "MyAgent"}));
    EXPECT_EQ(settings.rule("aider"),
              AgentRule::ignore);                             // known, taken off the list
    EXPECT_EQ(settings.rule("claude"), AgentRule::automatic); // never ignored
    EXPECT_EQ(settings.rule("codex"), AgentRule::automatic);  // still allowed
    EXPECT_EQ(settings.rule("gemini"),
              AgentRule::automatic); // "gemini-cli" was not a known default
    // A rule may only name an agent that the catalog knows and that is of the command-line kind.
    // ASSERT is needed for the lookup because the next line dereferences it.
    for (const auto& [id, rule] : settings.agentRules) {
        const auto definition = catalog.definition(id);
        ASSERT_TRUE(definition) << id;
        EXPECT_EQ(definition->kind, AgentDefinition::Kind::cli) << id;
    }

    // "claude" stays watched even when the user had taken it off the list.
    EXPECT_EQ(store::migrated({"codex"}, std::vector<std::string>{"claude", "codex"}, catalog).rule("claude"),
              AgentRule::automatic);
    // Without known defaults nothing is ignored.
    EXPECT_TRUE(store::migrated({"codex"}, std::nullopt, catalog).agentRules.empty());
    // Everything else is at its default.
    DetectionSettings expected;
    expected.userAgentNames = {"myagent"};
    // An empty list of known defaults leads to the same result as none at all: nothing was known,
    // so nothing can have been taken off.
    EXPECT_EQ(store::migrated({"myagent"}, std::vector<std::string>{}, catalog), expected);
}

} // namespace
} // namespace velkaro
