#include "UI/Panel/Model/PanelText.hpp"

#include "Detection/SleepOutlook.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <limits>

namespace velkaro {
namespace {

TEST(PanelText, PercentIsTheSameInEveryUserLocale) {
    const icu::Locale previous = icu::Locale::getDefault();
    for (const char* locale : {"en_US", "fr_FR", "de_DE", "ar_EG"}) {
        SCOPED_TRACE(locale);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        EXPECT_EQ(PanelText::percent(25), "25%");
        EXPECT_EQ(PanelText::percent(0), "0%");
        EXPECT_EQ(PanelText::percent(1000), "1,000%");
        EXPECT_EQ(PanelText::percent(-5), "-5%");
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previous, status);
}

TEST(PanelText, PhraseNamesOneOrCountsMany) {
    EXPECT_EQ(PanelText::phrase(HoldSubject::one("Claude Code"), "is working", "are working"),
              "Claude Code is working");
    EXPECT_EQ(PanelText::phrase(HoldSubject::many(3), "is working", "are working"), "3 agents are working");
    EXPECT_EQ(HoldSubject::of({}), std::nullopt);
    EXPECT_EQ(HoldSubject::of({"Codex"}), HoldSubject::one("Codex"));
    EXPECT_EQ(HoldSubject::of({"Codex", "Codex"}), HoldSubject::many(2)); // two processes of one agent
}

TEST(PanelText, SleepOutlookSentences) {
    using O = SleepOutlook;
    struct Case {
        SleepOutlook outlook;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{O::MacSleepsIn{240}}, "Your Mac sleeps in 4 minutes"},
        {{O::MacSleepsIn{181}}, "Your Mac sleeps in 4 minutes"}, // minutes round up
        {{O::MacSleepsIn{10}}, "Your Mac sleeps in 1 minute"},   // at least one
        {{O::MacSleepsIn{0}}, "Your Mac sleeps in 1 minute"},
        {{O::MacSleepsIn{3601}}, "Your Mac sleeps in 1 hour 1 minute"},
        {{O::LetsGoIn{30, O::SleepTimer{10}}}, "agent zumbrel keeps your Mac awake for 1 more minute"},
        {{O::LetsGoIn{-5, O::NeverSleeps{}}}, "agent zumbrel keeps your Mac awake for 1 more minute"},
        {{O::LetsGoIn{61, O::SleepTimerUnknown{}}}, "agent zumbrel keeps your Mac awake for 2 more minutes"},
        {{O::LetsGoIn{3540, O::AnotherAppHolds{}}}, "agent zumbrel keeps your Mac awake for 59 more minutes"},
        {{O::LetsGoIn{3541, O::SleepTimer{1}}}, "agent zumbrel keeps your Mac awake for 1 hour more"},
        {{O::LetsGoIn{5400, O::SleepTimer{1}}},
         "agent zumbrel keeps your Mac awake for 1 hour 30 minutes more"},
        {{O::NothingSaid{}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("nothing"));
        EXPECT_EQ(PanelText::sleepOutlook(c.outlook), c.text);
    }
    // Durations beyond any clock still give words.
    EXPECT_EQ(PanelText::timeLeft(std::numeric_limits<double>::quiet_NaN()), "1 minute");
    EXPECT_EQ(PanelText::moreTime(std::numeric_limits<double>::infinity()),
              PanelText::timeLeft(1e300) + " more");
}

} // namespace
} // namespace velkaro
