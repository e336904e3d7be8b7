// The Shortcuts tab and its recorders, offscreen, over fake settings. Key presses carry the
// keycodes of the American layout, translated through a keymap compiled from its name, as
// the X platform hands them over.
#include "UI/ShortcutPreferences.hpp"

#include "PrefsShot.hpp"
#include "Shortcut/SystemKeyLayout.hpp"
#include "Shortcut/SystemKeyTranslator.hpp"
#include "Support/FakeShortcutSettings.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "UI/PreferencesView.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;

// The same three keys twice, here as the bits a Shortcut stores and below as Qt reports them:
// option is Alt, and command is Super, which Qt calls Meta.
constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;
const Qt::KeyboardModifiers ctrlAltSuper = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// X keycodes of the American layout.
constexpr quint32 keyK = 45, keyL = 46, keyBackSpace = 22, keyDelete = 119, keyEscape = 9, keyControl = 37,
                  keypad0 = 90;

// The Goldens folder lies beside the fixtures folder, so it is found from the parent of that path.
const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

// Asks the accessibility interface, so the tests see what a screen reader would be told and not a
// property of the widget.
QString accessibleValue(QWidget& widget) {
    return QAccessible::queryAccessibleInterface(&widget)->text(QAccessible::Value);
}

std::string shown(ShortcutRecorder& recorder) { return recorder.field().text().toStdString(); }

// The tab in a window beside a text field that has the keyboard focus, over fake settings
// holding the American defaults.
struct Rig {
    // The defaults are set before the tab is built, so it shows them from the start without a
    // changed() from the settings.
    Rig() {
        settings.choices.defaults = {{ShortcutAction::toggle, Shortcut{8, Mods{ctrlOptCmd}, "C"}},
                                     {ShortcutAction::pauseOneHour, Shortcut{35, Mods{ctrlOptCmd}, "P"}}};
        auto* column = new QVBoxLayout(&window);
        edit = new QLineEdit(&window);
        column->addWidget(edit);
        tab = new ShortcutPreferences(settings, keys, &window);
        column->addWidget(tab);
        window.show();
        // The window must be active and the field focused before a test begins, since losing
        // activation ends a recording; processEvents lets both take effect.
        window.activateWindow();
        edit->setFocus();
        QApplication::processEvents();
    }

    ShortcutRecorder& toggle() { return tab->recorder(ShortcutAction::toggle); }

    // A key press as the X platform delivers it, to the widget with the focus.
    void press(int key, Qt::KeyboardModifiers modifiers, quint32 keyCode, const QString& text) {
        // Goes to the text field even while a shortcut is recorded. The recorder has to catch it
        // on the way, and a letter turning up in the field would show that it did not.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, keyCode, /*nativeVirtualKey=*/0, /*nativeModifiers=*/0,
                        text);
        QApplication::sendEvent(edit, &event);
    }

    // The order of these members matters: the window, which owns the field and the tab as its
    // children, is destroyed before the translator and the settings the tab works with.
    testing::FakeShortcutSettings settings;
    // Compiled from the layout's name, so the result does not depend on the keyboard set on the
    // computer running the test.
    std::shared_ptr<KeyTranslating> keys = std::make_shared<SystemKeyTranslator>(KeyboardMap::compile("us", ""));
    QWidget window;
    QLineEdit* edit = nullptr;
    ShortcutPreferences* tab = nullptr;
};

class ShortcutPreferencesTest : public ::testing::Test {
  protected:
    // Widgets cannot be made without an application, and each test makes its own after this.
    void SetUp() override { testing::ensureApplication(); }
};

TEST_F(ShortcutPreferencesTest, ARecordedShortcutIsHandedOverOnceTheRecordingHasStopped) {
    Rig rig;
    ASSERT_EQ(shown(rig.toggle()), "Ctrl+Alt+Super+C");
    rig.toggle().field().click();
    EXPECT_TRUE(rig.toggle().recording());
    EXPECT_EQ(rig.settings.calls, std::vector<std::string>{"recording true"});

    rig.press(Qt::Key_K, ctrlAltSuper, keyK, QStringLiteral("k"));
    // The order is the point: the settings hear that the recording is over before they get the new
    // shortcut.
    EXPECT_EQ(rig.settings.calls,
              (std::vector<std::string>{"recording true", "recording false", "set toggle Ctrl+Alt+Super+K"}));
    // The translation changes the number too: the press carries X keycode 45 for K, while the
    // shortcut holds 40.
    EXPECT_EQ(rig.settings.handed, (Shortcut{40, Mods{ctrlOptCmd}, "K"}));
    EXPECT_FALSE(rig.toggle().recording());
    EXPECT_EQ(shown(rig.toggle()), "Ctrl+Alt+Super+K") << "shown once the settings took it";
    EXPECT_TRUE(rig.edit->text().isEmpty()) << "the press was swallowed";
}

// A refused key is still handed to the settings, and they turn it down. "a plain letter is
// refused" thus logs recording true, recording false and set toggle K, after which the field shows
// the old keys again, with the problem beside it.
TEST_F(ShortcutPreferencesTest, EachKeyEndsTheRecordingAsItsKindSays) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 keyCode;
        QString text;
        std::vector<std::string> calls; // after "recording true"
        std::string field;
        QString problem;
    } cases[] = {
        {"Escape cancels", Qt::Key_Escape, Qt::NoModifier, keyEscape, "\x1b", {"recording false"}, "Ctrl+Alt+Super+C", ""},
        {"Backspace clears", Qt::Key_Backspace, Qt::NoModifier, keyBackSpace, "\b",
         {"recording false", "set toggle -"}, "Record shortcut", ""},
        {"Delete clears", Qt::Key_Delete, Qt::NoModifier, keyDelete, "\x7f",
         {"recording false", "set toggle -"}, "Record shortcut", ""},
        {"Super+Backspace is a shortcut", Qt::Key_Backspace, Qt::MetaModifier, keyBackSpace, "\b",
         {"recording false", "set toggle Super+Backspace"}, "Super+Backspace", ""},
        {"a plain letter is refused", Qt::Key_K, Qt::NoModifier, keyK, "k", {"recording false", "set toggle K"},
         "Ctrl+Alt+Super+C", "Add Ctrl, Alt or Super to the shortcut"},
        {"the system's keys are refused", Qt::Key_L, Qt::MetaModifier, keyL, "l",
         {"recording false", "set toggle Super+L"}, "Ctrl+Alt+Super+C", "The desktop already uses this shortcut"},
        {"a modifier alone is passed over", Qt::Key_Control, Qt::ControlModifier, keyControl, "", {},
         "Press the keys", ""},
        {"the keypad is passed over", Qt::Key_0, ctrlAltSuper | Qt::KeypadModifier, keypad0, "0", {},
         "Press the keys", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, because a cleared or changed shortcut would otherwise carry
        // over into the next one.
        Rig rig;
        rig.toggle().field().click();
        rig.press(c.key, c.modifiers, c.keyCode, c.text);
        std::vector<std::string> calls{"recording true"};
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(rig.settings.calls, calls);
        // A case without calls is a press that was passed over, so the recorder must still be
        // waiting for keys.
        EXPECT_EQ(rig.toggle().recording(), c.calls.empty());
        EXPECT_EQ(shown(rig.toggle()), c.field);
        // The label is hidden when there is nothing to say, not just empty.
        EXPECT_EQ(rig.toggle().problemLabel().isVisibleTo(rig.tab), !c.problem.isEmpty());
        EXPECT_EQ(rig.toggle().problemLabel().text(), c.problem);
        // Holds for passed-over keys as well: the recorder swallows what it cannot use.
        EXPECT_TRUE(rig.edit->text().isEmpty());
    }
}

TEST_F(ShortcutPreferencesTest, LosingActivationHidingOrASecondClickEndTheRecording) {
    struct Case {
        const char* name;
        std::function<void(Rig&, QWidget& other)> act;
    } cases[] = {
        {"another window activated",
         [](Rig&, QWidget& other) {
             // Activation is only passed on by events, so they are processed here; otherwise the
             // check could run before the first window has lost it.
             other.show();
             other.activateWindow();
             QApplication::processEvents();
         }},
        {"the tab hidden", [](Rig& rig, QWidget&) { rig.tab->hide(); }},
        {"the window closed", [](Rig& rig, QWidget&) { rig.window.close(); }},
        {"the field clicked again", [](Rig& rig, QWidget&) { rig.toggle().field().click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Without an active window there would be no activation to lose, and the first case would
        // prove nothing.
        ASSERT_EQ(QApplication::activeWindow(), &rig.window);
        QWidget other;
        rig.toggle().field().click();
        ASSERT_TRUE(rig.toggle().recording());
        c.act(rig, other);
        EXPECT_FALSE(rig.toggle().recording());
        // One start, one stop and no "set": breaking off leaves the shortcut as it was.
        EXPECT_EQ(rig.settings.calls, (std::vector<std::string>{"recording true", "recording false"}));
        EXPECT_EQ(shown(rig.toggle()), "Ctrl+Alt+Super+C");
    }
}

TEST_F(ShortcutPreferencesTest, WhileRecordingNoKeyReachesTheWindowOrItsShortcuts) {
    Rig rig;
    int saves = 0;
    QAction save(&rig.window);
    save.setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_S));
    // An action's shortcut works only once the action is added to a widget; a parent alone is not
    // enough.
    rig.window.addAction(&save);
    QObject::connect(&save, &QAction::triggered, [&] { ++saves; });

    // First shows that the shortcut and plain typing do work, so that the silence further down can
    // be put down to the recording.
    QTest::keyClick(rig.edit, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(rig.edit, Qt::Key_A);
    ASSERT_EQ(saves, 1) << "the window's shortcut works while nothing is recorded";
    ASSERT_EQ(rig.edit->text(), "a");

    rig.toggle().field().click();
    QTest::keyClick(rig.edit, Qt::Key_S, Qt::ControlModifier); // no keycode: passed over
    QTest::keyClick(rig.edit, Qt::Key_B);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(rig.edit->text(), "a");
    EXPECT_TRUE(rig.toggle().recording());

    // The second click ends the recording, and with it the hold on the keys.
    rig.toggle().field().click();
    QTest::keyClick(rig.edit, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 2) << "the shortcuts are back once the recording ended";
}

TEST_F(ShortcutPreferencesTest, TheButtonsShowWhatTheChoiceAllows) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeShortcutSettings&)> arrange;
        // Whether each button shows while nothing is recorded. "recorded" shows both, since there
        // are keys to clear and a default to go back to; "cleared" leaves only the way back.
        bool clear;
        bool restore;
        std::string field;
        QString value;
    } cases[] = {
        {"the default", [](testing::FakeShortcutSettings&) {}, true, false, "Ctrl+Alt+Super+C", "Ctrl+Alt+Super+C"},
        {"recorded",
         [](testing::FakeShortcutSettings& s) {
             s.choices.recorded[ShortcutAction::toggle] = Shortcut{40, Mods{Mods::control | Mods::option}, "K"};
         },
         true, true, "Ctrl+Alt+K", "Ctrl+Alt+K"},
        {"cleared", [](testing::FakeShortcutSettings& s) { s.choices.cleared.insert(ShortcutAction::toggle); }, false,
         true, "Record shortcut", "None"},
        {"the default taken by the other action's recorded keys",
         [](testing::FakeShortcutSettings& s) {
             // The other action now holds the keys that are this one's default. The row is left
             // without a shortcut: nothing to clear, and no restoring offered while the default is
             // taken.
             s.choices.recorded[ShortcutAction::pauseOneHour] = Shortcut{8, Mods{ctrlOptCmd}, "C"};
         },
         false, false, "Record shortcut", "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig.settings);
        // arrange() wrote straight into the fake's choices, so the tab has to be told to read them
        // again.
        rig.settings.changed();
        ShortcutRecorder& row = rig.toggle();
        EXPECT_EQ(row.clearButton().isVisibleTo(rig.tab), c.clear);
        EXPECT_EQ(row.restoreButton().isVisibleTo(rig.tab), c.restore);
        EXPECT_EQ(shown(row), c.field);
        EXPECT_EQ(accessibleValue(row.field()), c.value);

        row.field().click();
        EXPECT_FALSE(row.clearButton().isVisibleTo(rig.tab)) << "no buttons while recording";
        EXPECT_FALSE(row.restoreButton().isVisibleTo(rig.tab));
        EXPECT_EQ(accessibleValue(row.field()), "Press the keys");
        row.field().click();
        // Once the recording is broken off, the button is back exactly where the choice allows it,
        // not simply shown.
        EXPECT_EQ(row.restoreButton().isVisibleTo(rig.tab), c.restore);
    }

    // The buttons call the settings, and what they change shows.
    Rig rig;
    ShortcutRecorder& row = rig.toggle();
    // Starts from the default, where just the clear button shows. Clearing brings the restore
    // button, and restoring takes it away again.
    row.clearButton().click();
    EXPECT_TRUE(row.restoreButton().isVisibleTo(rig.tab));
    row.restoreButton().click();
    // Clearing is passed on as setting no shortcut, written "-", while going back to the default
    // is a call of its own.
    EXPECT_EQ(rig.settings.calls, (std::vector<std::string>{"set toggle -", "reset toggle"}));
    EXPECT_FALSE(row.restoreButton().isVisibleTo(rig.tab));
    EXPECT_EQ(shown(row), "Ctrl+Alt+Super+C");
}

TEST_F(ShortcutPreferencesTest, RowsAreNamedForAssistiveTechnology) {
    Rig rig;
    // The field is named as the row's shortcut and tells its keys; the clear and restore
    // buttons of each row say whose shortcut they change.
    const struct {
        ShortcutAction action;
        QString field;
        QString clear;
        QString restore;
    } rows[] = {{ShortcutAction::toggle, "Shortcut to turn agent zumbrel on or off",
                 "Clear the shortcut to turn agent zumbrel on or off",
                 "Restore the default shortcut to turn agent zumbrel on or off"},
                {ShortcutAction::pauseOneHour, "Shortcut to pause for 1 hour", "Clear the shortcut to pause for 1 hour",
                 "Restore the default shortcut to pause for 1 hour"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field.toStdString());
        ShortcutRecorder& recorder = rig.tab->recorder(row.action);
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(&recorder.field());
        EXPECT_EQ(field->role(), QAccessible::Button);
        EXPECT_EQ(field->text(QAccessible::Name), row.field);
        EXPECT_EQ(field->text(QAccessible::Description), recorder.field().text()) << "its keys";
        EXPECT_EQ(field->text(QAccessible::Value), recorder.field().text());
        // The type is spelled out once: the second entry is a bare braced list that takes the type
        // of the first.
        for (const auto& [button, name, tip] :
             {std::tuple<QToolButton*, QString, QString>{&recorder.clearButton(), row.clear,
                                                         "Clear shortcut"},
              {&recorder.restoreButton(), row.restore, "Restore default shortcut"}}) {
            EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), name);
            EXPECT_EQ(button->toolTip(), tip);
        }
        // Pressing the field through its accessible action starts a recording.
        field->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(recorder.recording());
        // Ends the recording again, so the next row starts with nothing being recorded.
        recorder.field().click();
    }
    // The window owns the tab, but a deleted child takes itself off its parent, so the window does
    // not delete it a second time.
    delete rig.tab;
    EXPECT_EQ(rig.settings.listenerCount(), 0U) << "a tab that is gone hears nothing";
}

// The longest shortcut shows whole within the settings window's width, the titles giving way.
TEST_F(ShortcutPreferencesTest, TheLongestShortcutShowsWholeInTheWindowsWidth) {
    testing::FakeShortcutSettings settings;
    const Shortcut longest{121, Mods{ctrlOptCmd | Mods::shift}, "Page Down"};
    // Both rows hold it at once, written straight into the choices, as this test is about width
    // and not about what the settings accept.
    settings.choices.recorded = {{ShortcutAction::toggle, longest}, {ShortcutAction::pauseOneHour, longest}};
    // No translator is given, because no key is pressed here.
    ShortcutPreferences tab(settings, nullptr);
    tab.resize(PreferencesView::windowWidth, 300);
    tab.show();
    QApplication::processEvents();
    for (const ShortcutAction action : allShortcutActions) {
        SCOPED_TRACE(std::string(rawValue(action)));
        const QPushButton& field = tab.recorder(action).field();
        EXPECT_EQ(field.text(), "Ctrl+Alt+Shift+Super+Page Down");
        // The size hint is the width the button asks for to show its text whole; anything narrower
        // would cut it.
        EXPECT_GE(field.width(), field.sizeHint().width()) << "the text is cut";
        // The field's right edge in the tab's coordinates: a field that kept its width by running
        // out of the window would fail here.
        EXPECT_LE(field.mapTo(&tab, QPoint(field.width(), 0)).x(), PreferencesView::windowWidth);
    }
}

TEST_F(ShortcutPreferencesTest, TheTabLooksAsItsGoldens) {
    // Drawn at one and at two device pixels per logical pixel, each with its own picture: at ratio
    // 2 the file's name ends in "@2x.png".
    for (const int ratio : {1, 2}) {
        for (const auto& [name, image] : PrefsShot::shortcutTab(ratio)) {
            SCOPED_TRACE(name + " @" + std::to_string(ratio));
            testing::expectMatchesGolden(image, goldens / (name + "@" + std::to_string(ratio) + "x.png"),
                                         testing::imageOutputFolder() / "ShortcutPreferences");
        }
    }
}

} // namespace
} // namespace velkaro
