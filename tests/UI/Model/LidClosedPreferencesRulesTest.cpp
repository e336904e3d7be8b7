/*
 * Table tests for the rules behind the lid-closed preferences: which helper block a setup state
 * leads to, whether a switch change is stored or confirmed first, and how the limit is worded. The
 * rules are plain functions of their arguments, so no widget is built and the tests share no
 * state.
 */
#include "UI/Model/LidClosedPreferencesRules.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

namespace Rules = LidClosedPreferencesRules;
using Block = Rules::HelperBlock;

TEST(LidClosedPreferencesRules, HelperBlockFollowsTheStateAndWhereTheApplicationRuns) {
    struct Case {
        HelperSetup setup;
        Block inside;  // running from the install folder
        Block outside; // anywhere else
    };
    // Only notSetUp and lost differ between the columns: both lead to moveToApplications when
    // canSetUp is false. The other five give the same block wherever the application runs.
    const Case cases[] = {
        {HelperSetup::notSetUp, Block::setUp, Block::moveToApplications},
        {HelperSetup::requiresApproval, Block::approval, Block::approval},
        {HelperSetup::ready, Block::ready, Block::ready},
        {HelperSetup::repairing, Block::repairing, Block::repairing},
        {HelperSetup::notResponding, Block::notResponding, Block::notResponding},
        {HelperSetup::lost, Block::setUpAgain, Block::moveToApplications},
        {HelperSetup::notAuthorized, Block::notAuthorized, Block::notAuthorized},
    };
    for (const auto& c : cases) {
        // Both expectations serve all rows, so the state's number tells which one failed.
        SCOPED_TRACE(static_cast<int>(c.setup));
        EXPECT_EQ(Rules::helperBlock(c.setup, /*canSetUp=*/true), c.inside);
        EXPECT_EQ(Rules::helperBlock(c.setup, /*canSetUp=*/false), c.outside);
    }
    EXPECT_EQ(Rules::text(Block::moveToApplications), "Install agent zumbrel from its package to set this up.");
    EXPECT_EQ(Rules::text(Block::setUpAgain), "agent zumbrel has to set up its helper again");
}

TEST(LidClosedPreferencesRules, OnlyTurningTheLimitOffAsksFirst) {
    struct Case {
        bool current;
        bool next;
        Rules::FloorSwitchWrite write;
    };
    // Neither value decides alone: true to true and false to false are both stored, and only the
    // step from true to false has to be confirmed.
    const Case cases[] = {
        {true, false, Rules::FloorSwitchWrite::confirm},
        {false, true, Rules::FloorSwitchWrite::store},
        {true, true, Rules::FloorSwitchWrite::store},
        {false, false, Rules::FloorSwitchWrite::store},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " to " + std::to_string(c.next));
        EXPECT_EQ(Rules::floorSwitchWrite(c.current, c.next), c.write);
    }
}

TEST(LidClosedPreferencesRules, StepperLabelWritesTheLimitAsAPercentage) {
    EXPECT_EQ(Rules::floorLabel(20), "Sleep at 20%");
    EXPECT_EQ(Rules::floorLabel(5), "Sleep at 5%");
}

} // namespace
} // namespace velkaro
