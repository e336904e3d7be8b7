/*
 * Checks two rules of the alerts page: when the "only when away" switch can be used, and which
 * safety note is shown. Both are plain functions of the settings passed in.
 */
#include "UI/Model/AlertPreferencesRules.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

namespace Rules = AlertPreferencesRules;

TEST(AlertPreferencesRules, OnlyWhenAwayMattersWhileANoticeIsOn) {
    struct Case {
        bool waiting;
        bool finished;
        bool enabled;
    };
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.waiting) + " " + std::to_string(c.finished));
        // Both stored values of the switch are tried, since its own value must not affect whether
        // it is enabled. Only the notices count: either `waiting` or `finished` is enough, and
        // with both off it is disabled.
        for (const bool away : {false, true})
            EXPECT_EQ(Rules::onlyWhenAwayEnabled({.waiting = c.waiting, .finished = c.finished, .onlyWhenAway = away}),
                      c.enabled);
    }
}

// The argument tells whether the battery limit is on. With true the note names a low battery as a
// reason to sleep; with false it names heat alone and adds the notices at 10% and 5%.
TEST(AlertPreferencesRules, SafetyNoteFollowsTheBatteryLimit) {
    EXPECT_EQ(Rules::safetyNote(true), "agent zumbrel always tells you when it lets your computer sleep because the battery "
                                       "is low or your computer got too hot. These notifications have no switch, so you do "
                                       "not miss them.");
    EXPECT_EQ(Rules::safetyNote(false), "agent zumbrel always tells you when it lets your computer sleep because it got too "
                                        "hot. The battery limit is off, so it also tells you when the battery is at "
                                        "10% and at 5%. These notifications have no switch, so you do not miss them.");
}

} // namespace
} // namespace velkaro
