/*
 * Checks the rules of the general page: the choices offered for a duration, the text for each, and
 * the state of the login switch. They are plain functions from a value to what the page shows, so
 * the tests are tables of inputs and results.
 */
#include "UI/Model/GeneralPreferencesRules.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

namespace Rules = GeneralPreferencesRules;

TEST(GeneralPreferencesRules, DurationOptionsKeepTheCurrentValueInItsSortedPlace) {
    struct Case {
        double current;
        std::vector<double> options;
    };
    // There are nine standard choices. A current value among them, such as 300, adds nothing.
    // Another one is inserted in order, making ten: 45 lands between 30 and 60, 1 goes first and
    // 7200 last. Fractions are kept, as 45.5 shows.
    const Case cases[] = {
        {45, {30, 45, 60, 120, 180, 300, 600, 900, 1200, 1800}},
        {300, {30, 60, 120, 180, 300, 600, 900, 1200, 1800}},
        {45.5, {30, 45.5, 60, 120, 180, 300, 600, 900, 1200, 1800}},
        {7200, {30, 60, 120, 180, 300, 600, 900, 1200, 1800, 7200}},
        {1, {1, 30, 60, 120, 180, 300, 600, 900, 1200, 1800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(Rules::durationOptions(c.current), c.options);
    }
}

TEST(GeneralPreferencesRules, DurationLabelsCountWholeMinutesAndNeverHours) {
    struct Case {
        double seconds;
        const char* label;
    };
    // Fractions are cut off before the unit is chosen: 60.5 counts as 60 and gives "1 minute",
    // while 59.99 gives "59 seconds". Minutes are used only for multiples of 60, so 90 stays in
    // seconds, and 86400 / 60 gives 1440 minutes.
    const Case cases[] = {
        {30, "30 seconds"},    {60, "1 minute"},       {90, "90 seconds"},    {120, "2 minutes"},
        {1800, "30 minutes"},  {3600, "60 minutes"},   {45.9, "45 seconds"},  {60.5, "1 minute"},
        {59.99, "59 seconds"}, {86400, "1440 minutes"}, {1, "1 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Rules::durationText(c.seconds), c.label);
    }
}

TEST(GeneralPreferencesRules, LoginSwitchAndTheOneLineUnderIt) {
    using Note = Rules::LoginNote;
    struct Case {
        LoginItemState state;
        bool on;
        bool enabled;
        Note note;
    };
    // A login item that waits for approval shows as on, because the user has already asked for it,
    // and the note names what is left. Only `unavailable` disables the switch. On and off share
    // one note.
    const Case cases[] = {
        {LoginItemState::on, true, true, Note::startsAtLogin},
        {LoginItemState::off, false, true, Note::startsAtLogin},
        {LoginItemState::needsApproval, true, true, Note::needsApproval},
        {LoginItemState::unavailable, false, false, Note::moveToApplications},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(Rules::loginSwitchOn(c.state), c.on);
        EXPECT_EQ(Rules::loginSwitchEnabled(c.state), c.enabled);
        EXPECT_EQ(Rules::loginNote(c.state), c.note);
    }
}

} // namespace
} // namespace velkaro
