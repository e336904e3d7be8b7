// Texts whose digits count: which changes count, where each piece is during the spring,
// and when a change lands at once.
#include "UI/Panel/CountingText.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/ReduceMotion.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"

#include <QWidget>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Piece = CountingText::Piece;

class CountingTextTest : public ::testing::Test {
  protected:
    CountingTextTest() {
        ReduceMotion::set(false);
        owner.resize(200, 20);
        owner.show();
    }
    ~CountingTextTest() override { ReduceMotion::set(false); }

    bool application = (testing::ensureApplication(), true);
    testing::PanelRig rig;
    PanelContext context{rig.services()};
    QWidget owner;
    CountingText text{owner, context};
};

TEST_F(CountingTextTest, OnlyTheChangedDigitsMoveUpForAGrowingNumberAndDownForAShrinkingOne) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<QString> still;   // the new text's runs that stay put
        std::vector<QString> leaving; // old digits
        std::vector<QString> entering;
        double up; // 1: the old digits leave upward
    };
    const Case cases[] = {
        {"Working for 15 minutes", "Working for 16 minutes", {"Working for 1", " minutes"}, {"5"}, {"6"}, 1},
        {"64%", "63%", {"6", "%"}, {"4"}, {"3"}, -1},
        {"9 minutes", "10 minutes", {" minutes"}, {"9"}, {"0", "1"}, 1},
        {"Ran 3 commands in 1:09", "Ran 3 commands in 1:10", {"Ran 3 commands in 1:"}, {"0", "9"}, {"0", "1"}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.to);
        text.setText(QString::fromUtf8(test.from));
        rig.advance(2.0);
        text.setText(QString::fromUtf8(test.to));
        ASSERT_TRUE(text.isCounting());
        rig.advance(0.08); // inside the spring
        std::vector<QString> still;
        std::vector<QString> leaving;
        std::vector<QString> entering;
        for (const Piece& piece : text.pieces()) {
            if (piece.lift == 0 && piece.opacity == 1 && !piece.old) {
                still.push_back(piece.text);
                continue;
            }
            EXPECT_GT(piece.opacity, 0.0);
            EXPECT_LT(piece.opacity, 1.0);
            if (piece.old) {
                leaving.push_back(piece.text);
                EXPECT_GT(piece.lift * test.up, 0.0) << "the old digit leaves the other way";
            } else {
                entering.push_back(piece.text);
                EXPECT_LT(piece.lift * test.up, 0.0) << "the new digit comes from the other side";
            }
        }
        EXPECT_EQ(still, test.still);
        std::ranges::sort(leaving);
        std::ranges::sort(entering);
        EXPECT_EQ(leaving, test.leaving);
        EXPECT_EQ(entering, test.entering);

        rig.advance(2.0); // the spring has landed
        EXPECT_FALSE(text.isCounting());
        EXPECT_EQ(text.pieces(), (std::vector<Piece>{{.text = QString::fromUtf8(test.to)}}));
    }
}

TEST_F(CountingTextTest, OtherChangesAndStillPanelsShowTheNewTextAtOnce) {
    struct Case {
        const char* name;
        const char* to;
        std::function<void()> before;
        std::function<void()> after;
    };
    const Case cases[] = {
        {"words change", "Working for 1 hour", {}, {}},
        {"a unit is added", "Working for 59 minutes and 1 second", {}, {}},
        {"reduce motion", "Working for 58 minutes", [] { ReduceMotion::set(true); }, [] { ReduceMotion::set(false); }},
        {"time frozen", "Working for 58 minutes", [this] { context.setPanelFrozenTime(12.0); },
         [this] { context.setPanelFrozenTime(std::nullopt); }},
        {"panel closed", "Working for 58 minutes", [this] { context.setPanelIsOpen(false); },
         [this] { context.setPanelIsOpen(true); }},
        {"owner hidden", "Working for 58 minutes", [this] { owner.hide(); }, [this] { owner.show(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        text.setText(QStringLiteral("Working for 59 minutes"));
        rig.advance(2.0);
        if (test.before) test.before();
        text.setText(QString::fromUtf8(test.to));
        EXPECT_FALSE(text.isCounting());
        EXPECT_EQ(text.pieces(), (std::vector<Piece>{{.text = QString::fromUtf8(test.to)}})) << "the first frame";
        EXPECT_FALSE(rig.ticker.isRunning()) << "nothing runs";
        if (test.after) test.after();
    }
}

TEST_F(CountingTextTest, TheDigitsOfAChangeAloneDiffer) {
    struct Case {
        const char* from;
        const char* to;
        bool digitsOnly;
    };
    const Case cases[] = {
        {"64%", "65%", true},
        {"9 minutes", "10 minutes", true},
        {"Paused until 14:05", "Paused until 14:06", true},
        {"64%", "64%", false},
        {"Working", "Waiting", false},
        {"1 minute", "2 minutes", false},
        {"3 agents", "3 agents are working", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.from) + " → " + test.to);
        EXPECT_EQ(CountingText::onlyDigitsDiffer(QString::fromUtf8(test.from), QString::fromUtf8(test.to)), test.digitsOnly);
    }
}

} // namespace
} // namespace velkaro
