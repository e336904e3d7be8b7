/*
 * Drives the panel's bottom bar through its public surface: a PanelBar model goes in, and the
 * widgets' visibility, menu items, accessibility data and rendered pixels are read back. The
 * fixture plays the bar's owner, with bindings that read and write its plain fields and callbacks
 * that append to a journal. Most tests call show() to put the bar in a state, act on a control,
 * then compare the journal or the controls with what is expected. Focus tests also need the window
 * to be active first, and pixel tests scale the widget's logical coordinates by the image's pixel
 * ratio.
 */
#include "UI/Panel/BottomBar.hpp"

#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include "PanelTestKit.hpp"
#include "Support/HangGuard.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/Rendering.hpp"
#include "UI/ShapeContrast.hpp"

#include <QAccessible>
#include <QActionGroup>
#include <QImage>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace velkaro {
namespace {

using testing::PanelRig;

// The order matters: the pause menu lists these as given, and one test picks the two-hour choice
// by its position in that menu.
const std::vector<PanelAction> reachableChoices{PanelAction::stayReachable(ReachableChoice::oneHour),
                                                PanelAction::stayReachable(ReachableChoice::twoHours),
                                                PanelAction::stayReachable(ReachableChoice::fourHours)};

// A menu's items as text: "[Header]" for a section, "---" for a plain divider, a check
// mark before a checked item and "(off)" after a disabled one.
std::vector<std::string> items(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* action : menu.actions()) {
        // Qt reports a section as a separator that carries text, so this test catches headers and
        // plain dividers alike, and the text tells them apart.
        if (action->isSeparator()) {
            out.push_back(action->text().isEmpty() ? "---" : "[" + action->text().toStdString() + "]");
            continue;
        }
        // A checked, enabled item reads "✓ While an agent is open"; a disabled one reads "Uses
        // about 1% of battery per hour (off)".
        out.push_back((action->isChecked() ? "✓ " : "") + action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
    }
    return out;
}

// Members are initialised in the order they are declared, and that order is needed: the
// application has to exist before a widget is built, the context takes its services from the rig,
// and the bar's bindings refer to the fields above it. Destruction runs the other way, so the bar
// goes before what it refers to.
class BottomBarTest : public ::testing::Test {
  protected:
    // The comma operator runs ensureApplication() for its effect and then yields true, which lets
    // a member initialiser do the work ahead of the members below.
    bool application = (testing::ensureApplication(), true);
    PanelRig rig;
    PanelContext context{rig.services()};
    bool enabled = true;
    AwakeMode mode = AwakeMode::agentWorking;
    std::vector<std::string> journal;
    // Each binding is a getter and setter pair over a fixture field. The setters also write to the
    // journal, so an entry means that the bar itself asked for the change.
    BottomBar bar{context, BottomBar::Parts{.enabled = {[this] { return enabled; },
                                                        [this](bool on) {
                                                            enabled = on;
                                                            journal.push_back(on ? "enabled on" : "enabled off");
                                                        }},
                                            .mode = {[this] { return mode; },
                                                     [this](AwakeMode m) {
                                                         mode = m;
                                                         journal.push_back("mode " + std::string(storedText(m)));
                                                     }},
                                            .perform = [this](const PanelAction& a) { journal.push_back("perform " + a.title()); },
                                            .openPreferences = [this] { journal.push_back("openPreferences"); },
                                            .quit = [this] { journal.push_back("quit"); }}};

    // Puts the bar in the state of `model`. The fields are assigned directly, not through the
    // setters, so this adds nothing to the journal, nor does it clear earlier entries.
    void show(PanelBar model) {
        // The fields change before setBar(), so that the bindings already agree with the model
        // when the bar reads them.
        enabled = model.enabled;
        mode = model.mode;
        bar.setBar(model);
        // The height is asked for after setBar(), once the bar holds the new content; the width
        // stays fixed so that layouts can be compared between calls.
        bar.setGeometry(0, 0, 320, bar.sizeHint().height());
        bar.show();
    }
};

TEST_F(BottomBarTest, ShowsTheSlotsOfEachState) {
    struct Case {
        const char* name;
        PanelBar bar;
        std::optional<std::string> timed; // the label and its button's title; none: the mode menu
        bool pauseMenu;
    };
    // A timed label takes the place of the mode menu, and the pause menu needs the bar enabled
    // with no timed label. Switched off is the case where the mode menu stays but the pause menu
    // goes.
    const Case cases[] = {
        {"keeping awake", {.enabled = true, .reachableActions = reachableChoices}, std::nullopt, true},
        {"paused", {.enabled = true, .pausedLabel = "Paused until 14:05"}, "Paused until 14:05 Resume", false},
        {"reachable", {.enabled = true, .reachableLabel = "Reachable until 15:00"}, "Reachable until 15:00 Stop", false},
        {"paused wins over reachable",
         {.enabled = true, .pausedLabel = "Paused until 14:05", .reachableLabel = "Reachable until 15:00"},
         "Paused until 14:05 Resume",
         false},
        {"switched off", {.enabled = false}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.bar);
        // isHidden() speaks of the control's own hidden flag, so the result does not hang on
        // whether the window is really on screen.
        EXPECT_EQ(!bar.modeMenu().isHidden(), !c.timed);
        EXPECT_EQ(!bar.timedLabel().isHidden(), c.timed.has_value());
        if (c.timed) {
            EXPECT_EQ(bar.timedLabel().text().toStdString() + " " + bar.timedButton().text().toStdString(), *c.timed);
        }
        EXPECT_EQ(!bar.pauseMenu().isHidden(), c.pauseMenu);
        EXPECT_FALSE(bar.settingsMenu().isHidden());
        EXPECT_FALSE(bar.panelSwitch().isHidden());
        EXPECT_EQ(bar.panelSwitch().isChecked(), c.bar.enabled);
    }
}

TEST_F(BottomBarTest, MenusHoldTheirItemsInOrderWithHeadersInThePauseMenuOnly) {
    show({.enabled = true, .mode = AwakeMode::agentOpen, .reachableActions = reachableChoices, .reachableCost = "Uses about 1% of battery per hour"});
    // The button carries a short form of the mode, while the checked item in its menu spells it
    // out.
    EXPECT_EQ(bar.modeMenu().text(), "While open");
    EXPECT_EQ(bar.modeMenu().menu().title(), "Keep your computer awake");
    EXPECT_EQ(items(bar.modeMenu().menu()),
              (std::vector<std::string>{"Always", "✓ While an agent is open", "While an agent is working"}));
    // An exclusive group unchecks the previous mode when another is chosen, so two modes cannot be
    // checked together.
    EXPECT_TRUE(bar.modeMenu().menu().actions().front()->actionGroup()->isExclusive());
    // A screen reader gets the menu's title as the name and the full wording of the checked item
    // as the value, not the button's short text.
    auto* modeSpoken = QAccessible::queryAccessibleInterface(&bar.modeMenu());
    EXPECT_EQ(modeSpoken->text(QAccessible::Name), "Keep your computer awake");
    EXPECT_EQ(modeSpoken->text(QAccessible::Value), "While an agent is open");

    // One ellipsis character each, not three full stops.
    EXPECT_EQ(items(bar.settingsMenu().menu()), (std::vector<std::string>{"Settings\u2026", "---", "Help\u2026", "Quit agent zumbrel"}));
    EXPECT_EQ(bar.settingsMenu().toolTip(), "Settings and more");
    EXPECT_EQ(bar.pauseMenu().toolTip(), "Pause or stay reachable");

    // The positions count headers and dividers too: "Pause for 1 hour" is at 2 and "Stay reachable
    // for 2 hours" at 7. The cost line is disabled because it informs and cannot be chosen.
    EXPECT_EQ(items(bar.pauseMenu().menu()),
              (std::vector<std::string>{"[Let your computer sleep]", "Pause for 30 minutes", "Pause for 1 hour", "Pause until tomorrow",
                                        "---", "[Keep your computer awake for messages from your phone]", "Stay reachable for 1 hour",
                                        "Stay reachable for 2 hours", "Stay reachable for 4 hours",
                                        "Uses about 1% of battery per hour (off)"}));
    // Without reachable choices only the pause section stays, cost or not.
    show({.enabled = true, .reachableActions = {}, .reachableCost = "Uses about 1% of battery per hour"});
    EXPECT_EQ(items(bar.pauseMenu().menu()),
              (std::vector<std::string>{"[Let your computer sleep]", "Pause for 30 minutes", "Pause for 1 hour", "Pause until tomorrow"}));
}

TEST_F(BottomBarTest, SectionTitlesAreWholeItemsInsideTheMenu) {
    show({.enabled = true, .reachableActions = reachableChoices, .reachableCost = "Uses about 1% of battery per hour"});
    QMenu& menu = bar.pauseMenu().menu();
    // The menu is not popped up here, so its style and size have to be applied by hand before its
    // item geometry means anything.
    menu.ensurePolished();
    menu.adjustSize();
    // The style decides how thick the menu's frame is; taking it off each side leaves the area
    // that items may occupy.
    const int frame = menu.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu);
    const QRect inside = menu.rect().adjusted(frame, frame, -frame, -frame);
    const QRect item = menu.actionGeometry(menu.actions().at(1)); // "Pause for 30 minutes"
    int titles = 0;
    for (QAction* action : menu.actions()) {
        // A divider without text has no title to measure.
        if (!action->isSeparator() || action->text().isEmpty()) continue;
        SCOPED_TRACE(action->text().toStdString());
        ++titles;
        const QRect title = menu.actionGeometry(action);
        EXPECT_TRUE(inside.contains(title)) << "outside the frame";
        EXPECT_EQ(title.height(), item.height()) << "laid out as an item";
        // Strictly greater, since a width equal to the bare text would leave no margin around it.
        EXPECT_GT(title.width(), QFontMetrics(menu.font()).horizontalAdvance(action->text())) << "cut";
    }
    // Without this count the loop would pass with no titles at all. The two are the pause header
    // and the stay-reachable header.
    EXPECT_EQ(titles, 2);
}

TEST_F(BottomBarTest, TheModeMenuMarksOnlyTheCurrentModeInItsCheckColumn) {
    show({.enabled = true, .mode = AwakeMode::agentOpen});
    QMenu& menu = bar.modeMenu().menu();
    menu.ensurePolished();
    menu.adjustSize();
    // The menu is rendered into an image without being opened. The white fill gives a known ground
    // wherever the menu paints nothing.
    QImage image(menu.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    menu.render(&image);
    const QColor text = menu.palette().color(QPalette::Text);
    // Counts the pixels in the leftmost 20 columns of an item whose lightness, on a scale of 0 to
    // 255, is within 60 of the text colour's. With black text, 0 to 59 counts as ink and white at
    // 255 does not. QRect::bottom() is the last row inside the item, hence the <= in the row loop.
    const auto inkInCheckColumn = [&](const QRect& item) {
        int ink = 0;
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = item.left(); x < item.left() + 20; ++x)
                if (qAbs(QColor(image.pixel(x, y)).lightness() - text.lightness()) < 60) ++ink;
        return ink;
    };
    for (QAction* action : menu.actions()) {
        SCOPED_TRACE(action->text().toStdString());
        // A checked item needs at least 9 such pixels, so that a stray dark one does not pass for
        // a mark; an unchecked item may have none.
        const int ink = inkInCheckColumn(menu.actionGeometry(action));
        if (action->isChecked())
            EXPECT_GT(ink, 8) << "no check mark";
        else
            EXPECT_EQ(ink, 0) << "an unchecked mode shows an indicator";
    }
}

TEST_F(BottomBarTest, OnlyTheKeyboardGivesTheSwitchItsFocusRing) {
    show({.enabled = true});
    // A widget holds the keyboard focus only while its window is active, so the focus checks below
    // would mean nothing without this wait.
    bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar, testing::hangGuardMilliseconds));
    PanelSwitch& toggle = bar.panelSwitch();
    // Starts without focus, so that focus after the click could only come from the click.
    toggle.clearFocus();
    testing::click(toggle);
    EXPECT_FALSE(toggle.hasFocus()) << "a click gave the focus";
    toggle.setFocus(Qt::ActiveWindowFocusReason); // what activating the window does
    EXPECT_TRUE(toggle.hasFocus());
    EXPECT_FALSE(toggle.showsFocusRing());
    // Qt ignores setFocus() on a widget that already has the focus. Dropping it first makes the
    // next call deliver a fresh focus event with the Tab reason.
    toggle.clearFocus();
    // Shift stands for keyboard use without a command of its own, so the ring can be tested apart
    // from a toggle.
    testing::pressKey(toggle, Qt::Key_Shift);
    toggle.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(toggle.showsFocusRing());
    // The ring stands apart from the switch in the same colour: halfway up the track's side,
    // the background (as in the corner) shows between them.
    const QImage image = toggle.grab().toImage();
    // The track is in logical units and the image in device pixels. At a ratio of 2, a track
    // starting at 4 has its gap sampled at 3.5, which is pixel 7, and its ring at 1.5, which is
    // pixel 3.
    const double ratio = image.devicePixelRatio();
    const QRectF track = toggle.track();
    const auto at = [&](double x) { // the pixel that covers x, halfway up
        return image.pixelColor(static_cast<int>(std::floor(x * ratio)), static_cast<int>(track.center().y() * ratio));
    };
    const QColor background = image.pixelColor(0, 0);
    EXPECT_EQ(at(track.left() - 0.5), background) << "the gap";
    EXPECT_NE(at(track.left() - 2.5), background) << "the ring";
}

// Off and on, in the panel of either scheme, the track stands 3:1 from the panel and the knob
// from the track.
TEST_F(BottomBarTest, TheSwitchStandsOutOffAndOnInEitherScheme) {
    for (const auto scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        // Set on the bar rather than on the switch: child widgets inherit their parent's palette,
        // and the switch is a part of the bar.
        bar.setPalette(PanelView::tinted(Rendering::palette(scheme)));
        for (const bool on : {false, true}) {
            show({.enabled = on});
            PanelSwitch& toggle = bar.panelSwitch();
            // Without animation the knob is at its end position when the image is taken, not
            // somewhere on its way.
            toggle.refresh(/*animated=*/false);
            const QRectF track = toggle.track();
            // The knob's centre is taken to lie half the track's height from the end it rests at.
            // For a track from 0 to 36 that is 20 high, that gives 10 when off and 26 when on.
            const double knobMiddle = on ? track.right() - track.height() / 2 : track.left() + track.height() / 2;
            // Both ratios are tried because edges fall on different pixels at each, which can
            // change the colours that are sampled.
            for (const double ratio : {1.0, 2.0}) {
                SCOPED_TRACE(std::string(scheme == Rendering::Scheme::light ? "light" : "dark") + (on ? ", on" : ", off") +
                             ", ratio " + std::to_string(ratio));
                const QImage image = testing::grab(toggle, ratio);
                EXPECT_GE(testing::shapeContrast(image, track), 3.0) << "the track";
                const auto at = [&](double x, double y) {
                    return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
                };
                const QColor knob = at(knobMiddle, track.center().y());
                const QColor beside = at(track.center().x(), track.top() + 0.5); // the track above the knob's edge
                EXPECT_GE(testing::contrastRatio(knob, beside), 3.0) << "the knob";
            }
        }
    }
}

// Pausing hides the pause menu, and the toolkit moves its focus on "for Tab": the control
// that gets it shows the mark only when a key, not the mouse, chose the pause.
TEST_F(BottomBarTest, TheFocusLeavingAControlThatHidesIsMarkedOnlyAfterAKeyPress) {
    // Both passes use the same bar, so the mouse pass also proves that an earlier key press does
    // not linger.
    for (const bool keyboard : {true, false}) { // the mouse after a key
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        // Brings the pause menu back, which the previous pass left hidden.
        show({.enabled = true});
        bar.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&bar, testing::hangGuardMilliseconds));
        // Focus is given for a reason other than Tab, so a mark seen later has to come from the
        // key press and the move that follows.
        bar.pauseMenu().setFocus(Qt::ActiveWindowFocusReason);
        ASSERT_TRUE(bar.pauseMenu().hasFocus());
        // This is the last input before the focus moves. The click goes to the bar near its corner
        // rather than to the pause menu, so no menu opens.
        if (keyboard)
            testing::pressKey(bar.pauseMenu(), Qt::Key_Shift);
        else
            testing::click(bar, QPointF(1, 1));
        // Hiding the focused control is what makes Qt pass the focus on; the test makes no call of
        // its own to move it.
        show({.enabled = true, .pausedLabel = "Paused until 14:05"});
        ASSERT_TRUE(bar.pauseMenu().isHidden());
        // Which control receives the focus is left open; it has to be some widget other than the
        // hidden one.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        ASSERT_NE(focus, &bar.pauseMenu());
        EXPECT_EQ(FocusMark::shows(*focus), keyboard) << focus->objectName().toStdString();
    }
}

TEST_F(BottomBarTest, ItemsAndButtonsIssueTheirCommands) {
    show({.enabled = true, .reachableActions = reachableChoices});
    // Triggers the action directly, without opening its menu. The index counts dividers and
    // headers, so in the settings menu 2 is Help and 3 is Quit, with the divider at 1.
    const auto trigger = [](const QMenu& menu, int index) { menu.actions().at(index)->trigger(); };
    trigger(bar.modeMenu().menu(), 0);
    trigger(bar.settingsMenu().menu(), 0);
    trigger(bar.settingsMenu().menu(), 2);
    trigger(bar.settingsMenu().menu(), 3);
    trigger(bar.pauseMenu().menu(), 2);
    trigger(bar.pauseMenu().menu(), 7);
    // One button serves both timed states: it issues Resume while paused and Stop while reachable.
    show({.enabled = true, .pausedLabel = "Paused until 14:05"});
    testing::click(bar.timedButton());
    show({.enabled = true, .reachableLabel = "Reachable until 15:00"});
    testing::click(bar.timedButton());
    // A single comparison checks content, order and the absence of extra commands. Help goes
    // through `perform` like the panel's other actions, while preferences and quitting have
    // callbacks of their own.
    EXPECT_EQ(journal, (std::vector<std::string>{"mode always", "openPreferences", "perform Help…", "quit",
                                                 "perform Pause for 1 hour", "perform Stay reachable for 2 hours",
                                                 "perform Resume", "perform Stop"}));
}

TEST_F(BottomBarTest, AClickOrSpaceOnTheSwitchWritesEnabled) {
    show({.enabled = true});
    PanelSwitch& toggle = bar.panelSwitch();
    auto* spoken = QAccessible::queryAccessibleInterface(&toggle);
    EXPECT_EQ(spoken->role(), QAccessible::CheckBox);
    EXPECT_EQ(spoken->text(QAccessible::Name), "agent zumbrel keeps your computer awake");
    EXPECT_GE(toggle.height(), BottomBar::controlHeight);

    // The click has to travel through the setter: the fixture's field changes, and the switch then
    // agrees with it.
    testing::click(toggle);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(toggle.isChecked());
    toggle.setFocus();
    testing::pressKey(toggle, Qt::Key_Space);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(journal, (std::vector<std::string>{"enabled off", "enabled on"}));

    // An owner that refuses the change: the switch shows what the binding holds.
    BottomBar stubborn(context, BottomBar::Parts{.enabled = {[] { return true; }, [](bool) {}}, .mode = {}, .perform = {}, .openPreferences = {}, .quit = {}});
    stubborn.setBar({.enabled = true});
    // The setter drops the new value and the getter still answers true, so the switch must read
    // the binding back after the click instead of keeping its flipped state. The empty callbacks
    // are not needed, as nothing but the switch is used.
    testing::click(stubborn.panelSwitch());
    EXPECT_TRUE(stubborn.panelSwitch().isChecked());
}

// The first item of `menu` that can be chosen.
QAction* firstChoice(const QMenu& menu) {
    // A section header is a separator, so in the pause menu this skips the header and finds "Pause
    // for 30 minutes". Check marks play no part: in the mode menu it is the first mode, not the
    // current one.
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->isEnabled()) return action;
    return nullptr;
}

// Enter and Return act on every control of the bar as Space does: a menu button opens its
// menu with its first choice highlighted, so that the next Enter takes it, the switch flips,
// the button that ends a pause resumes. A menu a click opens highlights nothing.
TEST_F(BottomBarTest, EnterActsAsSpaceOnEveryControl) {
    // Key_unknown is not pressed; it stands for the mouse pass.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_unknown}) {
        const bool click = key == Qt::Key_unknown;
        SCOPED_TRACE(click ? std::string("click") : QKeySequence(key).toString().toStdString());
        show({.enabled = true});
        for (BarMenuButton* button : {&bar.modeMenu(), &bar.settingsMenu(), &bar.pauseMenu()}) {
            SCOPED_TRACE(button->objectName().toStdString());
            bool opened = false;
            const QAction* highlighted = nullptr;
            const QObject scope; // a menu that does not open leaves no check behind
            // Queued before the press because `opened` is read straight after it, with no wait
            // between: the timer has to fire while the press is still being handled. It records
            // the menu's state and closes it so that the press can return. `scope` is declared
            // after the captured locals and so dies first, which cancels a pending timer before
            // its references dangle.
            QTimer::singleShot(0, &scope, [&opened, &highlighted, &menu = button->menu()] {
                opened = menu.isVisible();
                highlighted = menu.activeAction();
                menu.close();
            });
            button->setFocus(Qt::TabFocusReason);
            if (click)
                testing::click(*button);
            else
                testing::pressKey(*button, key);
            EXPECT_TRUE(opened);
            // A keyboard opening highlights the first choice, so the next Enter has something to
            // take; after a click there is no active item.
            EXPECT_EQ(highlighted, click ? nullptr : firstChoice(button->menu()));
        }
        if (click) continue;
        // Cleared before each press, so the comparison sees that press alone and not entries left
        // by an earlier key.
        journal.clear();
        testing::pressKey(bar.panelSwitch(), key);
        EXPECT_EQ(journal, std::vector<std::string>{"enabled off"});
        // Also switches the fixture's `enabled` back on, which the press on the switch has just
        // turned off.
        show({.enabled = true, .pausedLabel = "Paused until 14:05"});
        journal.clear();
        testing::pressKey(bar.timedButton(), key);
        EXPECT_EQ(journal, std::vector<std::string>{"perform Resume"});
    }
}

// What assistive technologies offer acts as a click: the switch's "Toggle" writes the
// binding and it then tells what the binding holds, also where the owner refuses the
// change; a menu button's "ShowMenu" opens its menu.
TEST_F(BottomBarTest, AssistiveActionsActAsAClick) {
    // Looks up the widget's accessible element and runs the named action as a screen reader would.
    // A failed ASSERT leaves just this lambda, so the calling test carries on with the failure
    // recorded.
    const auto act = [](QWidget& widget, const QString& action) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&widget);
        ASSERT_NE(element->actionInterface(), nullptr);
        EXPECT_TRUE(element->actionInterface()->actionNames().contains(action));
        element->actionInterface()->doAction(action);
    };
    // Reads the state as assistive technologies see it, which is checked separately from the
    // widget's own isChecked().
    const auto checked = [](QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget)->state().checked != 0; };
    show({.enabled = true});
    PanelSwitch& toggle = bar.panelSwitch();
    ASSERT_TRUE(checked(toggle));
    // The bar starts enabled, so the first toggle turns it off and the second turns it on again.
    for (const bool on : {false, true}) {
        act(toggle, QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(enabled, on);
        EXPECT_EQ(checked(toggle), on);
        EXPECT_EQ(toggle.isChecked(), on);
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"enabled off", "enabled on"}));
    BottomBar stubborn(context, BottomBar::Parts{.enabled = {[] { return true; }, [](bool) {}}, .mode = {}, .perform = {}, .openPreferences = {}, .quit = {}});
    stubborn.setBar({.enabled = true});
    act(stubborn.panelSwitch(), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(checked(stubborn.panelSwitch())) << "what the binding holds";

    for (BarMenuButton* button : {&bar.modeMenu(), &bar.settingsMenu(), &bar.pauseMenu()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        bool opened = false;
        act(*button, QAccessibleActionInterface::showMenuAction());
        const QObject scope;
        // Queued after the action, unlike in the keyboard test: here the call returns before the
        // menu opens, so the check has to come behind that opening.
        QTimer::singleShot(0, &scope, [&opened, &menu = button->menu()] {
            opened = menu.isVisible();
            menu.close();
        });
        // Runs the event loop so that the menu's opening and then the check take place; until then
        // `opened` is still false.
        QTest::qWait(0); // the menu opens once the action has answered
        EXPECT_TRUE(opened);
    }
}

TEST_F(BottomBarTest, ALongTimedLabelShrinksThenIsCutWhileTheControlsKeepTheirSizes) {
    // A label that fits gives the reference positions that the longer labels must not disturb.
    show({.enabled = true, .pausedLabel = "Paused until 14:05"});
    const QRect settings = bar.settingsMenu().geometry();
    const QRect toggle = bar.panelSwitch().geometry();
    // Before the settings menu: spacing, a spacer of 8, spacing, the button, spacing.
    const int room = settings.left() - 3 * BottomBar::spacing - 8 - bar.timedButton().titleSize().width() -
                     BottomBar::paddingX;
    // The shortest label wider than `low` and no wider than `high`.
    const auto labelOf = [&](double low, double high) {
        // A label outside the bar measures text with the widget's own idealWidth(), so the cases
        // follow the font in use rather than fixed strings.
        TimedLabel probe;
        const QString words = QStringLiteral("Paused until 14:05 tomorrow, or later than that, or much later than that");
        // Grows the text one character at a time and takes the first prefix whose width falls in
        // the range.
        for (int length = 1; length <= words.size(); ++length) {
            probe.setText(words.left(length));
            if (probe.idealWidth() > low && probe.idealWidth() <= high) return probe.text().toStdString();
        }
        // Records the failure without stopping, so an empty label is returned and the remaining
        // cases still run.
        ADD_FAILURE() << "no label between " << low << " and " << high;
        return std::string();
    };
    struct Case {
        const char* name;
        std::string label;
        bool shrinks;
        bool cut;
    };
    // A label scaled by s takes s times its ideal width, so it fits uncut up to room /
    // minimumScale. With a room of 90 and a minimum of 0.9 that limit is 100: the second case is
    // wider than 90 and at most 99, the third wider than 101. The margin of 1 keeps both clear of
    // the limit, where rounding could decide.
    const Case cases[] = {
        {"fits", "Paused until 14:05", false, false},
        {"a little too long", labelOf(room, room / TimedLabel::minimumScale - 1), true, false},
        {"too long to fit at 0.9", labelOf(room / TimedLabel::minimumScale + 1, 1000), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show({.enabled = true, .pausedLabel = c.label});
        const TimedLabel& label = bar.timedLabel();
        EXPECT_EQ(label.scale() < 1.0, c.shrinks);
        EXPECT_GE(label.scale(), TimedLabel::minimumScale);
        EXPECT_EQ(label.isElided(), c.cut);
        // Exact equality with the reference: the label alone gives way, and neither the settings
        // menu nor the switch moves or shrinks.
        EXPECT_EQ(bar.settingsMenu().geometry(), settings);
        EXPECT_EQ(bar.panelSwitch().geometry(), toggle);
        EXPECT_LT(bar.timedButton().geometry().right(), settings.left());
        EXPECT_GE(bar.timedButton().height(), BottomBar::controlHeight);
    }
}

TEST_F(BottomBarTest, AnEqualBarIsNotBuiltAgain) {
    show({.enabled = true, .reachableActions = reachableChoices});
    // Taken as a baseline after show(), since how many builds led up to it does not matter here.
    const int builds = bar.builds();
    // A separate but equal model, passed straight to setBar(): the comparison has to go by value,
    // including the list of choices.
    bar.setBar({.enabled = true, .reachableActions = reachableChoices});
    EXPECT_EQ(bar.builds(), builds);
    // A change in the choices alone must count as a difference, and must cost exactly one build.
    bar.setBar({.enabled = true, .reachableActions = {}});
    EXPECT_EQ(bar.builds(), builds + 1);
}

} // namespace
} // namespace velkaro
