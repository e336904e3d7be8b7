/*
 * Runs the dimmer against fake brightness methods that share one simulated display; a method can
 * be made to refuse writes, leave the display at a fixed level or give no reading. dim() keeps the
 * old level in the defaults, and restore() puts it back and forgets it, so that stored level links
 * the two calls. Methods are tried in turn, the remembered one first, until one has done the job.
 * set() also remembers a method, but only after a write has visibly worked.
 */
#include "Power/BuiltinDimmer.hpp"

#include "Platform/Defaults.hpp"
#include "Platform/Log.hpp"
#include "Power/FakeBrightness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::BrightnessRig;

std::vector<std::string> namesOf(const std::vector<BuiltinBrightness*>& methods) {
    std::vector<std::string> names;
    for (auto* method : methods)
        names.push_back(method->name());
    return names;
}

TEST(BuiltinDimmer, TriesTheRememberedMethodFirst) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        std::vector<std::string> expected;
    };
    // The remembered method moves to the front and the others keep their order. An unknown name or
    // a value that is not a text changes nothing.
    const Case cases[] = {
        {"nothing remembered", std::nullopt, {"DisplayServices", "IODisplay", "CoreDisplay"}},
        {"the last one",
         DefaultsValue(std::string("CoreDisplay")),
         {"CoreDisplay", "DisplayServices", "IODisplay"}},
        {"the middle one",
         DefaultsValue(std::string("IODisplay")),
         {"IODisplay", "DisplayServices", "CoreDisplay"}},
        {"no such method",
         DefaultsValue(std::string("Backlight")),
         {"DisplayServices", "IODisplay", "CoreDisplay"}},
        {"not a text", DefaultsValue(std::int64_t{2}), {"DisplayServices", "IODisplay", "CoreDisplay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrightnessRig rig({"DisplayServices", "IODisplay", "CoreDisplay"});
        if (c.stored) rig.defaults.set(BuiltinDimmer::methodKey, *c.stored);
        EXPECT_EQ(namesOf(rig.dimmer->ordered()), c.expected);
    }
}

TEST(BuiltinDimmer, DimAndRestore) {
    constexpr auto dim = &BuiltinDimmer::dim;
    constexpr auto restore = &BuiltinDimmer::restore;
    using Prepare = void (*)(BrightnessRig&);
    // Prepare is a plain function pointer, so the lambdas here and in the table cannot capture.
    const Prepare asIs = [](BrightnessRig&) {};
    struct Case {
        const char* name;
        bool (BuiltinDimmer::*operation)();
        float display;
        std::optional<double> owed;
        Prepare prepare;
        bool result;
        std::optional<float> saved;
        float displayAfter;
        int accepted; // writes the methods took
        // Left out of the rows where no method is to be remembered, which takes in all the restore
        // rows.
        std::optional<std::string> method{};
    };
    // Where no dim write takes, the floor of 0.5 stops both methods short of dark and 0.7 is then
    // written back: three accepted writes and nothing owed. With A stuck at 0.5 and B working, A's
    // write counts too, which makes two. Where only A gives no usable reading, the 0.7 that is
    // saved comes from B.
    const Case cases[] = {
        {"dim, already dark: nothing saved or written", dim, 0.02f, {}, asIs, true, {}, 0.02f, 0},
        {"dim: the first method that reads back dark is remembered",
         dim,
         0.7f,
         {},
         [](BrightnessRig& rig) { rig.method(0).stuckAt = 0.5f; },
         true,
         0.7f,
         0.0f,
         2,
         "B"},
        {"dim: a write that cannot be read back counts",
         dim,
         0.7f,
         {},
         [](BrightnessRig& rig) { rig.method(0).readable = false; },
         true,
         0.7f,
         0.0f,
         1,
         "A"},
        {"dim: a reading that is no number is not saved",
         dim,
         0.7f,
         {},
         [](BrightnessRig& rig) { rig.method(0).readAs = std::nanf(""); },
         true,
         0.7f,
         0.0f,
         1,
         "A"},
        {"dim: a level owed back stays the one owed", dim, 0.5f, 0.9, asIs, true, 0.9f, 0.0f, 1, "A"},
        {"dim, unreadable: refused",
         dim,
         0.7f,
         {},
         [](BrightnessRig& rig) { rig.method(0).readable = rig.method(1).readable = false; },
         false,
         {},
         0.7f,
         0},
        {"dim, no write takes: its own save is given back",
         dim,
         0.7f,
         {},
         [](BrightnessRig& rig) { rig.method(0).floor = rig.method(1).floor = 0.5f; },
         false,
         {},
         0.7f,
         3},
        {"dim, no write takes: an older save stays", dim, 0.5f, 0.9,
         [](BrightnessRig& rig) { rig.method(0).writable = rig.method(1).writable = false; }, false, 0.9f,
         0.5f, 0},
        {"restore, nothing owed", restore, 0.3f, {}, asIs, true, {}, 0.3f, 0},
        {"restore, already as bright: forgotten without a write",
         restore,
         0.8f,
         0.7,
         asIs,
         true,
         {},
         0.8f,
         0},
        {"restore: a write that stays dark counts as failed",
         restore,
         0.0f,
         0.7,
         [](BrightnessRig& rig) { rig.method(0).stuckAt = 0.0f; },
         true,
         {},
         0.7f,
         2},
        {"restore: dark within 0.05 of a dark target is success",
         restore,
         0.0f,
         0.03,
         [](BrightnessRig& rig) { rig.method(0).stuckAt = 0.01f; },
         true,
         {},
         0.01f,
         1},
        {"restore, unreadable: written anyway",
         restore,
         0.0f,
         0.7,
         [](BrightnessRig& rig) { rig.method(0).readable = rig.method(1).readable = false; },
         true,
         {},
         0.7f,
         1},
        {"restore, no write works: the level stays owed", restore, 0.0f, 0.7,
         [](BrightnessRig& rig) { rig.method(0).writable = rig.method(1).writable = false; }, false, 0.7f,
         0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrightnessRig rig({"A", "B"}, c.display);
        if (c.owed) rig.defaults.setReal(BuiltinDimmer::savedKey, *c.owed);
        c.prepare(rig);
        // The outer parentheses are needed because a call binds more tightly than the member
        // pointer operator.
        EXPECT_EQ(((*rig.dimmer).*c.operation)(), c.result);
        EXPECT_EQ(rig.dimmer->saved(), c.saved);
        EXPECT_EQ(rig.display, c.displayAfter);
        // Refused writes are not counted: the rows where neither method is writable expect 0.
        EXPECT_EQ(rig.accepted(), c.accepted);
        EXPECT_EQ(rig.defaults.string(BuiltinDimmer::methodKey), c.method);
    }
}

TEST(BuiltinDimmer, DimAndRestoreLogTheirOutcome) {
    ScopedLogCapture capture;
    BrightnessRig rig({"A", "B"}, 0.6f);
    rig.method(0).writable = false;
    ASSERT_TRUE(rig.dimmer->dim());
    ASSERT_TRUE(rig.dimmer->restore());
    rig.method(1).writable = false;
    // The first restore has cleared the level owed, so one is stored again and the display made
    // dark; otherwise restore() would have nothing to do and report success.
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
    // A move of 0.005 is too small to tell a working write from an ignored one, so both writes go
    // to the first method and none is remembered.
    EXPECT_TRUE(rig.dimmer->set(0.505f));
    EXPECT_EQ(rig.method(0).writes, 2);
    EXPECT_FALSE(rig.defaults.string(BuiltinDimmer::methodKey));

    // The first method now refuses, and the second visibly moves the display from 0.505 to 0.3, so
    // the second is remembered.
    rig.method(0).writable = false;
    EXPECT_TRUE(rig.dimmer->set(0.3f));
    EXPECT_EQ(rig.display, 0.3f);
    const int firstWrites = rig.method(0).writes;
    EXPECT_EQ(rig.defaults.string(BuiltinDimmer::methodKey), "IODisplay");

    // From now on only the trusted method, without reading, even when it fails.
    rig.method(0).writable = true;
    // A baseline: an equal count at the end proves that neither of the next two calls read the
    // brightness.
    const int reads = rig.reads();
    EXPECT_TRUE(rig.dimmer->set(0.2f));
    // The first method could take the next write, but set() does not fall back to it: the call
    // fails and the display stays at 0.2.
    rig.method(1).writable = false;
    EXPECT_FALSE(rig.dimmer->set(0.1f));
    EXPECT_EQ(rig.reads(), reads);
    EXPECT_EQ(rig.method(0).writes, firstWrites);
    EXPECT_EQ(rig.display, 0.2f);
}

TEST(BuiltinDimmer, SetSkipsAWriteThatDoesNotTake) {
    BrightnessRig rig({"A", "B"}, 0.8f);
    // The method accepts the write but the display stays at 0.8, so only reading back tells this
    // apart from success.
    rig.method(0).stuckAt = 0.8f;
    EXPECT_TRUE(rig.dimmer->set(0.4f));
    EXPECT_EQ(rig.display, 0.4f);
    EXPECT_EQ(rig.defaults.string(BuiltinDimmer::methodKey), "B");

    // A fresh rig, since the first one now remembers B. Here neither method moves the display, so
    // set() has to report failure.
    BrightnessRig none({"A", "B"}, 0.8f);
    none.method(0).stuckAt = none.method(1).stuckAt = 0.8f;
    EXPECT_FALSE(none.dimmer->set(0.4f));
}

} // namespace
} // namespace velkaro
