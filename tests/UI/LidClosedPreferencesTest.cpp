/*
 * Drives the lid-closed settings tab against a fake hub that stands for the rest of the program. A
 * test builds a Rig, sets fields of the hub, shows the tab, and then reads the widgets or works
 * them with clicks and keys. What the user does must arrive in hub.settingsValue or hub.calls. In
 * the other direction, a test that alters the hub after show() calls hub.changed(), which is the
 * tab's cue to read it again. The table tests build a new Rig for each row, so no row sees the
 * state another one left.
 */
#include "UI/LidClosedPreferences.hpp"

#include "PreferencesTabs.hpp"
#include "UI/Rendering.hpp"
#include "UI/ShapeContrast.hpp"

#include <QCheckBox>
#include <QImage>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>

namespace velkaro {
namespace {

using Block = LidClosedPreferencesRules::HelperBlock;
using testing::button;
using testing::hasLabel;
using Rig = testing::TabRig<LidClosedPreferences>;

// The dialog that turning the limit off opened, once the loop has shown it.
QMessageBox* confirmation(LidClosedPreferences& tab) {
    QCoreApplication::processEvents();
    // Null when no dialog is open, which is how a test sees that a click took effect without a
    // question.
    return tab.confirmation();
}

// Goes through the possible answers one by one. Return counts as an answer of its own because a
// key pressed out of habit must keep the limit.
TEST(LidClosedPreferences, TurningTheLimitOffAsksAndOnlyTurnTheLimitOffTurnsItOff) {
    enum class Answer { keep, returnKey, escape, turnOff };
    struct Case {
        const char* name;
        Answer answer;
        bool limitAfter;
    };
    const Case cases[] = {
        {"Keep the limit", Answer::keep, true},
        {"Return", Answer::returnKey, true},
        {"Escape", Answer::escape, true},
        {"Turn the limit off", Answer::turnOff, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hub's own default supplies a limit that is on; nothing here sets it. The first click
        // below is therefore a request to turn it off.
        Rig rig;
        rig.show();
        QCheckBox& limit = rig.tab->floorSwitch();
        limit.click();
        // A check box flips on a click by itself, so the tab has to hold it at on until the answer
        // comes. Otherwise the switch and the stored setting would disagree while the dialog is
        // open.
        EXPECT_TRUE(limit.isChecked()) << "the switch stays on while the dialog asks";
        EXPECT_TRUE(rig.hub.settingsValue.batteryFloorEnabled);
        QMessageBox* dialog = confirmation(*rig.tab);
        // ASSERT, not EXPECT, because the dialog is dereferenced from here on. A failure leaves
        // the whole test, so the remaining answers are not tried.
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->text(), QString::fromLatin1(LidClosedPreferences::confirmTitle));
        EXPECT_FALSE(dialog->windowTitle().contains(QString::fromLatin1(LidClosedPreferences::confirmTitle)))
            << "the question stands in the dialog, not in a title bar that cuts it";
        QAbstractButton* keep = button(*dialog, QStringLiteral("Keep the limit"));
        QAbstractButton* turnOff = button(*dialog, QStringLiteral("Turn the limit off"));
        ASSERT_TRUE(keep && turnOff);
        // Both positions are mapped to the dialog, since x() alone is relative to whatever widget
        // holds the button.
        EXPECT_LT(keep->mapTo(dialog, QPoint()).x(), turnOff->mapTo(dialog, QPoint()).x()) << "Keep first";
        limit.click(); // a second click while it asks opens no second dialog
        EXPECT_EQ(rig.tab->findChildren<QMessageBox*>().size(), 1);

        switch (c.answer) {
        case Answer::keep:
            button(*dialog, QStringLiteral("Keep the limit"))->click();
            break;
        case Answer::returnKey:
            // The key goes to the dialog and not to a button, so the dialog's default button
            // decides what Return means. That has to be the one that keeps the limit.
            QTest::keyClick(dialog, Qt::Key_Return);
            break;
        case Answer::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Answer::turnOff:
            button(*dialog, QStringLiteral("Turn the limit off"))->click();
            break;
        }
        testing::settle();
        EXPECT_EQ(rig.tab->confirmation(), nullptr) << "every answer closes the dialog";
        // The stored setting, the switch and the stepper must agree after each answer: all true
        // after Return, all false after "Turn the limit off".
        EXPECT_EQ(rig.hub.settingsValue.batteryFloorEnabled, c.limitAfter);
        EXPECT_EQ(limit.isChecked(), c.limitAfter);
        EXPECT_EQ(rig.tab->floorStepper().isEnabled(), c.limitAfter);
        // The two sentences differ in one word, and exactly one of them may stand on the tab:
        // "still" once the limit is off, "also" while it is on.
        EXPECT_EQ(hasLabel(*rig.tab, "agent zumbrel still lets your computer sleep when it gets too hot."), !c.limitAfter);
        EXPECT_EQ(hasLabel(*rig.tab, "agent zumbrel also lets your computer sleep when it gets too hot."), c.limitAfter);
    }
}

// Only the way to less protection asks. Switching the limit on is stored by the click itself.
TEST(LidClosedPreferences, TurningTheLimitOnTakesEffectAtOnce) {
    Rig rig;
    rig.hub.settingsValue.batteryFloorEnabled = false;
    rig.hub.settingsValue.batteryFloorPercent = 35;
    rig.show();
    EXPECT_FALSE(rig.tab->floorStepper().isEnabled());
    EXPECT_EQ(rig.tab->floorLabel().text(), "Sleep at 35%") << "a disabled stepper still shows the limit";
    rig.tab->floorSwitch().click();
    // confirmation() runs the event loop first, so a dialog that was about to open would be found
    // here.
    EXPECT_EQ(confirmation(*rig.tab), nullptr);
    EXPECT_TRUE(rig.hub.settingsValue.batteryFloorEnabled);
    EXPECT_TRUE(rig.tab->floorStepper().isEnabled());
}

// Starts at 45, so the first step up lands exactly on the upper end and the second has to be
// swallowed: 45, 50, 50. The lower end is tried the same way from 10, with the last steps made by
// key.
TEST(LidClosedPreferences, StepperMovesByFiveAndStopsAtFiveAndFifty) {
    Rig rig;
    rig.hub.settingsValue.batteryFloorPercent = 45;
    rig.show();
    QSpinBox& stepper = rig.tab->floorStepper();
    // Clicks in the middle of the stepper's width, 3 units from its top or bottom edge. This
    // relies on the up and down halves lying above each other across the full width; a stepper
    // with a number field in its middle would not step here.
    const auto click = [&](bool up) {
        QTest::mouseClick(&stepper, Qt::LeftButton, {}, QPoint(stepper.width() / 2, up ? 3 : stepper.height() - 3));
    };
    click(/*up=*/true);
    EXPECT_EQ(rig.hub.settingsValue.batteryFloorPercent, 50);
    click(/*up=*/true);
    EXPECT_EQ(rig.hub.settingsValue.batteryFloorPercent, 50);
    EXPECT_EQ(rig.tab->floorLabel().text(), "Sleep at 50%");

    rig.hub.settingsValue.batteryFloorPercent = 10;
    // The new value comes from the hub, not from the stepper. Without this call the stepper would
    // still hold 50, and the click down would store 45 instead of 5.
    rig.hub.changed();
    click(/*up=*/false);
    EXPECT_EQ(rig.hub.settingsValue.batteryFloorPercent, 5);
    // The arrow keys keep to the same step and ends as the mouse: Down at 5 stays at 5, and Up
    // goes to 10.
    QTest::keyClick(&stepper, Qt::Key_Down);
    EXPECT_EQ(rig.hub.settingsValue.batteryFloorPercent, 5);
    QTest::keyClick(&stepper, Qt::Key_Up);
    EXPECT_EQ(rig.hub.settingsValue.batteryFloorPercent, 10);
    EXPECT_EQ(rig.tab->floorLabel().text(), "Sleep at 10%");
}

TEST(LidClosedPreferences, StepperStaysInPlaceWhateverTheLimitReads) {
    Rig rig;
    rig.hub.settingsValue.batteryFloorPercent = 5;
    rig.show();
    QSpinBox& stepper = rig.tab->floorStepper();
    // Measured while the label reads 5%, its shortest text. A label that grew with its text would
    // push the stepper away from this x at 10% or 50%.
    const int at = stepper.mapTo(rig.tab.get(), QPoint()).x();
    // Ends on 5 again, so shrinking back from the longer text is covered as well as growing.
    for (const int percent : {10, 50, 5}) {
        SCOPED_TRACE(percent);
        rig.hub.settingsValue.batteryFloorPercent = percent;
        rig.hub.changed();
        // A changed text only posts a request for a new layout. Sending these events now (a null
        // receiver means those of every object) brings the geometry up to date; otherwise the old
        // x would be read and the check would prove nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(stepper.mapTo(rig.tab.get(), QPoint()).x(), at);
        // A stepper that stays put is no gain if the label pays for it by cutting its text, so the
        // label must be as wide as what it says.
        EXPECT_GE(rig.tab->floorLabel().width(),
                  rig.tab->floorLabel().fontMetrics().horizontalAdvance(rig.tab->floorLabel().text()));
    }
}

TEST(LidClosedPreferences, TheStepperStandsThreeToOneFromItsSectionInEitherScheme) {
    Rig rig;
    rig.show();
    const QSpinBox& stepper = rig.tab->floorStepper();
    // In the tab's logical coordinates. It can be taken once because neither the palette nor the
    // pixel ratio used below moves the stepper.
    const QRectF shape(stepper.mapTo(rig.tab.get(), QPoint()), stepper.size());
    for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        rig.tab->setPalette(Rendering::palette(scheme));
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(scheme == Rendering::Scheme::light ? "light" : "dark");
            // The picture has size times ratio pixels, and the device pixel ratio makes the tab
            // paint at its logical size into all of them. A tab of 400 × 300 fills 800 × 600
            // pixels at ratio 2.
            QImage picture(rig.tab->size() * ratio, QImage::Format_ARGB32);
            picture.setDevicePixelRatio(ratio);
            rig.tab->render(&picture);
            EXPECT_GE(testing::shapeContrast(picture, shape), 3.0) << "at ratio " << ratio;
        }
    }
}

TEST(LidClosedPreferences, StayingAwakeNeedsAnEnabledHelperAndKeepsItsValueMeanwhile) {
    struct Case {
        HelperStatus helper;
        bool stored;
        bool enabled;
    };
    // Both stored values are tried with an enabled helper, since there the click must work in
    // either direction. With notRegistered and a stored true, the switch is drawn off while the
    // hub keeps true.
    const Case cases[] = {
        {HelperStatus::enabled, false, true},       {HelperStatus::enabled, true, true},
        {HelperStatus::notRegistered, true, false}, {HelperStatus::requiresApproval, true, false},
        {HelperStatus::notFound, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.helper)) + (c.stored ? " stored on" : " stored off"));
        Rig rig;
        rig.hub.helper = c.helper;
        rig.hub.settingsValue.stayAwakeLidClosedOnBattery = c.stored;
        rig.show();
        QCheckBox& stay = rig.tab->stayAwakeSwitch();
        EXPECT_EQ(stay.isEnabled(), c.enabled);
        EXPECT_EQ(stay.isChecked(), c.stored && c.enabled) << "a switch that cannot work is not drawn on";
        EXPECT_EQ(rig.hub.settingsValue.stayAwakeLidClosedOnBattery, c.stored) << "the stored wish is kept";
        EXPECT_EQ(hasLabel(*rig.tab, "Set up the helper first."), !c.enabled);
        // A disabled switch takes no clicks, so the step that stores a new value applies to the
        // enabled rows alone.
        if (!c.enabled) continue;
        stay.click();
        EXPECT_EQ(rig.hub.settingsValue.stayAwakeLidClosedOnBattery, !c.stored);
    }
}

// Disabled while the display stays on, the dimming switch is drawn off whatever the user's
// stored wish, which is kept.
TEST(LidClosedPreferences, DimmingIsOfferedOnlyWithASensorAndWhileTheDisplayGoesOff) {
    struct Case {
        bool sensor;
        bool displayOff;
        bool shown;
        bool enabled;
    };
    // Shown and enabled are separate answers: the sensor decides the first and displayOff the
    // second. In the first row the switch is hidden, yet still enabled and checked.
    const Case cases[] = {
        {false, true, false, true},
        {true, true, true, true},
        {true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sensor) + std::to_string(c.displayOff));
        Rig rig;
        rig.hub.lidAngleSensor = c.sensor;
        rig.hub.settingsValue.displayOffLidClosed = c.displayOff;
        // The wish is on in every row, so an unchecked switch can only come from the display
        // staying on.
        rig.hub.settingsValue.dimAsLidCloses = true;
        rig.show();
        EXPECT_EQ(rig.tab->dimSwitch().isChecked(), c.enabled) << "a switch that cannot work is not drawn on";
        EXPECT_TRUE(rig.hub.settingsValue.dimAsLidCloses) << "the stored wish is kept";
        QCheckBox& dim = rig.tab->dimSwitch();
        // isVisibleTo asks whether the switch would show if the tab did, so the answer does not
        // depend on the state of the window around it.
        EXPECT_EQ(dim.isVisibleTo(rig.tab.get()), c.shown);
        EXPECT_EQ(hasLabel(*rig.tab, "The built-in display gets darker from 45 degrees and is off when the lid is "
                                     "closed. It gets bright again the same way when you open the lid. A lid that "
                                     "rests half open stays bright."),
                  c.shown);
        EXPECT_EQ(dim.isEnabled(), c.enabled);
    }
}

TEST(LidClosedPreferences, HelperBlockShowsEachStateWithItsButtonsInsideAndOutsideTheInstallFolder) {
    struct Case {
        HelperSetup setup;
        bool canSetUp;
        bool repairTried;
        Block block;
        std::vector<const char*> buttons; // clicked in order
        std::vector<std::string> calls;
    };
    // Without canSetUp, both notSetUp and lost lead to moveToApplications, while the other states
    // keep a block of their own. A repair already tried adds a second button to notResponding,
    // next to "Try again".
    const Case cases[] = {
        {HelperSetup::notSetUp, true, false, Block::setUp, {"Set up\u2026"}, {"setUpHelper"}},
        {HelperSetup::notSetUp, false, false, Block::moveToApplications, {}, {}},
        {HelperSetup::lost, true, false, Block::setUpAgain, {"Set up\u2026"}, {"setUpHelper"}},
        {HelperSetup::lost, false, false, Block::moveToApplications, {}, {}},
        {HelperSetup::requiresApproval, false, false, Block::approval, {"Allow the helper again"}, {"allowHelperAgain"}},
        {HelperSetup::ready, false, false, Block::ready, {"Remove"}, {"removeHelper"}},
        {HelperSetup::repairing, true, false, Block::repairing, {}, {}},
        {HelperSetup::notResponding, true, false, Block::notResponding, {"Try again"}, {"repairHelper"}},
        {HelperSetup::notResponding, false, true, Block::notResponding, {"Try again", "Allow the helper again"},
         {"repairHelper", "allowHelperAgain"}},
        {HelperSetup::notAuthorized, true, false, Block::notAuthorized, {}, {}},
    };
    // Every caption is looked for in every row, so a button that should be absent is noticed too.
    const char* every[] = {"Set up\u2026", "Allow the helper again", "Remove", "Try again"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.setup)) + (c.canSetUp ? " inside" : " outside"));
        Rig rig;
        rig.hub.setup = c.setup;
        rig.hub.canSetUp = c.canSetUp;
        rig.hub.repairTried = c.repairTried;
        rig.show();
        // Exactly one block may show. The loop runs from 0 to notAuthorized, so it needs values
        // without gaps, and a block added after notAuthorized would go unchecked.
        for (std::size_t i = 0; i <= static_cast<std::size_t>(Block::notAuthorized); ++i) {
            const auto block = static_cast<Block>(i);
            EXPECT_EQ(rig.tab->helperBlock(block).isVisibleTo(rig.tab.get()), block == c.block) << i;
        }
        const std::string text(LidClosedPreferencesRules::text(c.block));
        // A block may have no sentence of its own, and then there is no label to look for.
        if (!text.empty()) {
            EXPECT_TRUE(hasLabel(*rig.tab, text)) << text;
        }
        for (const char* name : every) {
            // The comparison goes through string_view because == on two const char* would compare
            // addresses.
            const bool offered = std::find_if(c.buttons.begin(), c.buttons.end(), [&](const char* b) {
                                     return std::string_view(b) == name;
                                 }) != c.buttons.end();
            // Looks only inside the expected block, because captions repeat: "Set up…" belongs to
            // setUp and setUpAgain, "Allow the helper again" to approval and notResponding.
            EXPECT_EQ(button(rig.tab->helperBlock(c.block), QString::fromUtf8(name)) != nullptr, offered) << name;
        }
        for (const char* name : c.buttons)
            button(rig.tab->helperBlock(c.block), QString::fromUtf8(name))->click();
        // Compares the whole list, so order and number count too. A row without buttons must leave
        // the hub uncalled.
        EXPECT_EQ(rig.hub.calls, c.calls);
    }
}

// Takes one tab from absent to present and back to absent. The way back matters, as a tab that
// only ever added its messages would pass the first half.
TEST(LidClosedPreferences, ErrorSilenceAndOldAdminEntryShowOnlyWhileTheyExist) {
    const std::string silence = "The system has not yet let the helper keep your computer awake with the lid "
                                "closed. polkit, which tells the helper who may do this, gives no answer.";
    Rig rig;
    rig.hub.setup = HelperSetup::ready;
    rig.show();
    EXPECT_FALSE(rig.tab->sudoersSection().isVisibleTo(rig.tab.get()));
    EXPECT_FALSE(hasLabel(*rig.tab, "The removal was cancelled or failed."));
    EXPECT_FALSE(hasLabel(*rig.tab, silence));

    // All three appear with a single changed(), so they have to stand beside each other and beside
    // the ready block, not replace one another.
    rig.hub.sudoersEntry = true;
    rig.hub.helperFailure = "The removal was cancelled or failed.";
    rig.hub.silence = HelperSilence::polkitSilent;
    rig.hub.changed();
    EXPECT_TRUE(rig.tab->sudoersSection().isVisibleTo(rig.tab.get()));
    EXPECT_TRUE(hasLabel(*rig.tab, "The removal was cancelled or failed."));
    EXPECT_TRUE(hasLabel(*rig.tab, silence));
    EXPECT_TRUE(rig.tab->helperBlock(Block::ready).isVisibleTo(rig.tab.get())); // no button to register it again
    button(*rig.tab, QStringLiteral("Remove the old admin entry\u2026"))->click();
    // An exact match also shows that neither showing nor refreshing the tab called the helper.
    EXPECT_EQ(rig.hub.calls, std::vector<std::string>{"removeSudoersEntry"});

    rig.hub.sudoersEntry = false;
    rig.hub.helperFailure.reset();
    rig.hub.silence.reset();
    rig.hub.changed();
    EXPECT_FALSE(rig.tab->sudoersSection().isVisibleTo(rig.tab.get()));
    EXPECT_FALSE(hasLabel(*rig.tab, "The removal was cancelled or failed."));
    EXPECT_FALSE(hasLabel(*rig.tab, silence));
}

} // namespace
} // namespace velkaro
