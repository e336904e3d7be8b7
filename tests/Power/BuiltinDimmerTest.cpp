#include "Power/BuiltinDimmer.hpp"

#include "Platform/Defaults.hpp"
#include "Platform/Log.hpp"
#include "Power/FakeBrightness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::BrightnessRig;

std::vector<std::string> namesOf(const std::vector<BuiltinBrightness*>& methods) {
    std::vector<std::string> names;
    for (auto* method : methods) names.push_back(method->name());
    return names;
}

TEST(BuiltinDimmer, TriesTheRememberedMethodFirst) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing remembered", std::nullopt, {"DisplayServices", "IODisplay", "CoreDisplay"}},
        {"the last one", DefaultsValue(std::string("CoreDisplay")), {"CoreDisplay", "DisplayServices", "IODisplay"}},
        {"the middle one", DefaultsValue(std::string("IODisplay")), {"IODisplay", "DisplayServices", "CoreDisplay"}},
        {"no such method", DefaultsValue(std::string("Backlight")), {"DisplayServices", "IODisplay", "CoreDisplay"}},
        {"not a text", DefaultsValue(std::int64_t{2}), {"DisplayServices", "IODisplay", "CoreDisplay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrightnessRig rig({"DisplayServices", "IODisplay", "CoreDisplay"});
        if (c.stored) rig.defaults.set(BuiltinDimmer::methodKey, *c.stored);
        EXPECT_EQ(namesOf(rig.dimmer->ordered()), c.expected);
    }
}

struct Expect {
    bool result;
    std::optional<float> saved;
    float display;
    std::optional<std::string> method{};
};

TEST(BuiltinDimmer, Dim) {
    struct Case {
        const char* name;
        float display;
        std::optional<double> owed;
        void (*setUp)(BrightnessRig&);
        Expect expect;
    };
    const Case cases[] = {
        {"already dark: nothing saved or written", 0.02f, {}, [](BrightnessRig&) {}, {true, {}, 0.02f}},
        {"the first method that reads back dark is remembered", 0.7f, {},
         [](BrightnessRig& rig) { rig.method(0).stuckAt = 0.5f; }, {true, 0.7f, 0.0f, "B"}},
        {"a write that cannot be read back counts", 0.7f, {},
         [](BrightnessRig& rig) { rig.method(0).readable = false; }, {true, 0.7f, 0.0f, "A"}},
        {"a level owed back stays the one owed", 0.5f, 0.9, [](BrightnessRig&) {}, {true, 0.9f, 0.0f, "A"}},
        {"unreadable: refused", 0.7f, {},
         [](BrightnessRig& rig) { rig.method(0).readable = rig.method(1).readable = false; }, {false, {}, 0.7f}},
        {"no write takes: its own save is given back", 0.7f, {},
         [](BrightnessRig& rig) { rig.method(0).floor = rig.method(1).floor = 0.5f; }, {false, {}, 0.7f}},
        {"no write takes: an older save stays", 0.5f, 0.9,
         [](BrightnessRig& rig) { rig.method(0).writable = rig.method(1).writable = false; }, {false, 0.9f, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrightnessRig rig({"A", "B"}, c.display);
        if (c.owed) rig.defaults.setReal(BuiltinDimmer::savedKey, *c.owed);
        c.setUp(rig);
        EXPECT_EQ(rig.dimmer->dim(), c.expect.result);
        EXPECT_EQ(rig.dimmer->saved(), c.expect.saved);
        EXPECT_EQ(rig.display, c.expect.display);
        EXPECT_EQ(rig.defaults.string(BuiltinDimmer::methodKey), c.expect.method);
        if (c.display <= 0.02f) {
            EXPECT_EQ(rig.writes(), 0);
        }
    }
}

TEST(BuiltinDimmer, Restore) {
    struct Case {
        const char* name;
        float display;
        std::optional<double> owed;
        void (*setUp)(BrightnessRig&);
        Expect expect;
        int writes;
    };
    const Case cases[] = {
        {"nothing owed", 0.3f, {}, [](BrightnessRig&) {}, {true, {}, 0.3f}, 0},
        {"already as bright: forgotten without a write", 0.8f, 0.7, [](BrightnessRig&) {}, {true, {}, 0.8f}, 0},
        {"a write that stays dark counts as failed", 0.0f, 0.7,
         [](BrightnessRig& rig) { rig.method(0).stuckAt = 0.0f; }, {true, {}, 0.7f}, 2},
        {"dark within 0.05 of a dark target is success", 0.0f, 0.03,
         [](BrightnessRig& rig) { rig.method(0).stuckAt = 0.01f; }, {true, {}, 0.01f}, 1},
        {"unreadable: written anyway", 0.0f, 0.7,
         [](BrightnessRig& rig) { rig.method(0).readable = rig.method(1).readable = false; }, {true, {}, 0.7f}, 1},
        {"no write works: the level stays owed", 0.0f, 0.7,
         [](BrightnessRig& rig) { rig.method(0).writable = rig.method(1).writable = false; }, {false, 0.7f, 0.0f}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrightnessRig rig({"A", "B"}, c.display);
        if (c.owed) rig.defaults.setReal(BuiltinDimmer::savedKey, *c.owed);
        c.setUp(rig);
        EXPECT_EQ(rig.dimmer->restore(), c.expect.result);
        EXPECT_EQ(rig.dimmer->saved(), c.expect.saved);
        EXPECT_EQ(rig.display, c.expect.display);
        EXPECT_EQ(rig.accepted(), c.writes);
        EXPECT_FALSE(rig.defaults.string(BuiltinDimmer::methodKey));
    }
}

TEST(BuiltinDimmer, DimAndRestoreLogTheirOutcome) {
    ScopedLogCapture capture;
    BrightnessRig rig({"A", "B"}, 0.6f);
    rig.method(0).writable = false;
    ASSERT_TRUE(rig.dimmer->dim());
    ASSERT_TRUE(rig.dimmer->restore());
    rig.method(1).writable = false;
    rig.defaults.setReal(BuiltinDimmer::savedKey, 0.6);
    rig.display = 0.0f;
    ASSERT_FALSE(rig.dimmer->restore());
    EXPECT_EQ(capture.sink().messages("Display"),
              (std::vector<std::string>{"the built-in display was dimmed with B",
                                        "the brightness of the built-in display was put back with B",
                                        "the brightness of the built-in display could not be put back"}));
}

TEST(BuiltinDimmer, SetLearnsATrustedMethodOnce) {
    BrightnessRig rig({"DisplayServices", "IODisplay"}, 0.5f);

    // A write it cannot judge teaches nothing: the next one tries again from the start.
    EXPECT_TRUE(rig.dimmer->set(0.5f));
    EXPECT_TRUE(rig.dimmer->set(0.505f));
    EXPECT_EQ(rig.method(0).writes, 2);
    EXPECT_FALSE(rig.defaults.string(BuiltinDimmer::methodKey));

    rig.method(0).writable = false;
    EXPECT_TRUE(rig.dimmer->set(0.3f));
    EXPECT_EQ(rig.display, 0.3f);
    const int firstWrites = rig.method(0).writes;
    EXPECT_EQ(rig.defaults.string(BuiltinDimmer::methodKey), "IODisplay");

    // From now on only the trusted method, without reading, even when it fails.
    rig.method(0).writable = true;
    const int reads = rig.reads();
    EXPECT_TRUE(rig.dimmer->set(0.2f));
    rig.method(1).writable = false;
    EXPECT_FALSE(rig.dimmer->set(0.1f));
    EXPECT_EQ(rig.reads(), reads);
    EXPECT_EQ(rig.method(0).writes, firstWrites);
    EXPECT_EQ(rig.display, 0.2f);
}

TEST(BuiltinDimmer, SetSkipsAWriteThatDoesNotTake) {
    BrightnessRig rig({"A", "B"}, 0.8f);
    rig.method(0).stuckAt = 0.8f;
    EXPECT_TRUE(rig.dimmer->set(0.4f));
    EXPECT_EQ(rig.display, 0.4f);
    EXPECT_EQ(rig.defaults.string(BuiltinDimmer::methodKey), "B");

    BrightnessRig none({"A", "B"}, 0.8f);
    none.method(0).stuckAt = none.method(1).stuckAt = 0.8f;
    EXPECT_FALSE(none.dimmer->set(0.4f));
}

} // namespace
} // namespace velkaro
