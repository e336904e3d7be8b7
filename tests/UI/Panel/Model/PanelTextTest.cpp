#include "UI/Panel/Model/PanelText.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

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

} // namespace
} // namespace velkaro
