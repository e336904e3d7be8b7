#include "UI/PreferencesView.hpp"

#include "Models/AppVersion.hpp"
#include "UI/Color.hpp"
#include "UI/Rendering.hpp"

#include "PreferencesTabs.hpp"
#include "Support/FakeShortcutSettings.hpp"
#include "Support/HangGuard.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/TempDir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

namespace velkaro {
namespace {

// The window's content over fakes, in a window of its own as the settings window holds it.
struct ViewRig {
    void build() {
        window = std::make_unique<QWidget>();
        view = new PreferencesView({.hub = hub, .shortcuts = shortcuts, .keys = nullptr, .about = about, .timeOfDay = {}},
                                   window.get());
    }
    void show() {
        window->show();
        QCoreApplication::processEvents();
    }
    // Shown and the active window, as keys and shortcuts need it; false when it never became so.
    [[nodiscard]] bool showActive() {
        show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get(), testing::hangGuardMilliseconds);
    }
    [[nodiscard]] int refreshes() const {
        return static_cast<int>(std::count(hub.calls.begin(), hub.calls.end(), "refreshForPreferences"));
    }
    bool application = (testing::ensureApplication(), true);
    testing::FakeSettingsHub hub;
    testing::FakeShortcutSettings shortcuts;
    AboutPreferences::Actions about{};
    std::unique_ptr<QWidget> window;
    PreferencesView* view = nullptr;
};

TEST(PreferencesView, SixTabsInOrderAtOneSizeTitledByTheChosenTab) {
    ViewRig rig;
    rig.build();
    rig.show();
    std::vector<std::string> labels;
    for (int i = 0; i < rig.view->count(); ++i)
        labels.push_back(rig.view->tabText(i).toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"General", "Notifications", "Shortcuts", "Agents", "Battery and lid",
                                                "About"}));
    for (int i = 0; i < rig.view->count(); ++i) {
        rig.view->setCurrentIndex(i);
        QCoreApplication::processEvents();
        SCOPED_TRACE(labels[static_cast<std::size_t>(i)]);
        EXPECT_EQ(rig.view->size(), QSize(480, 500));
        EXPECT_EQ(rig.window->windowTitle().toStdString(), labels[static_cast<std::size_t>(i)]);
        const QRect tab = rig.view->tabBar()->tabRect(i);
        EXPECT_TRUE(rig.view->tabBar()->rect().contains(tab)) << "every tab shows whole";

        // One section style: plain-headed group boxes 16 pixels in from the tab's edges.
        QWidget& page = *rig.view->widget(i);
        std::vector<QGroupBox*> sections;
        for (QGroupBox* box : testing::visible<QGroupBox>(page))
            if (!qobject_cast<QGroupBox*>(box->parentWidget())) sections.push_back(box);
        ASSERT_FALSE(sections.empty());
        EXPECT_EQ(sections.front()->mapTo(&page, QPoint()), QPoint(16, 16));
        for (const QGroupBox* box : sections) {
            EXPECT_EQ(box->mapTo(&page, QPoint()).x(), 16) << box->title().toStdString();
            EXPECT_FALSE(box->font().bold()) << box->title().toStdString();
        }
    }
}

TEST(PreferencesView, OpensOnTheHubsTabAndTellsTheHubTheUsersChoice) {
    ViewRig rig;
    rig.hub.tab = PreferencesTab::lidClosed;
    rig.build();
    rig.hub.tab = PreferencesTab::about; // changed before the window comes up
    rig.show();
    EXPECT_EQ(rig.view->currentIndex(), static_cast<int>(PreferencesTab::about));
    EXPECT_EQ(rig.window->windowTitle(), "About");
    EXPECT_EQ(rig.hub.calls, std::vector<std::string>{"refreshForPreferences"}) << "showing the hub's tab writes nothing";

    QTabBar& bar = *rig.view->tabBar();
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(static_cast<int>(PreferencesTab::general)).center());
    EXPECT_EQ(rig.hub.tab, PreferencesTab::general);
    EXPECT_EQ(rig.hub.calls.back(), "setPreferencesTab general");

    rig.hub.tab = PreferencesTab::agents; // as the panel asks for the Agents tab
    rig.hub.changed();
    EXPECT_EQ(rig.view->currentIndex(), static_cast<int>(PreferencesTab::agents));
    EXPECT_EQ(rig.window->windowTitle(), "Agents");
}

// Whether the chosen tab's plate is ringed: the ring's left edge, beside the glyph and the
// label, halfway down, in the brand colour rather than the plate's faint tint.
bool ringed(QTabBar& bar) {
    const QImage image = bar.grab().toImage();
    const QRect box = bar.tabRect(bar.currentIndex());
    const QColor edge = image.pixelColor(QPoint(box.left() + 3, box.center().y()) * image.devicePixelRatio());
    const QColor brand = Color::brand();
    return std::abs(edge.red() - brand.red()) + std::abs(edge.green() - brand.green()) + std::abs(edge.blue() - brand.blue()) < 90;
}

// Whether `widget` shows whole inside each of its ancestors up to `top`: nothing clips it.
bool shownWhole(const QWidget& widget, const QWidget& top) {
    const QRect whole(widget.mapTo(&top, QPoint(0, 0)), widget.size());
    for (const QWidget* at = widget.parentWidget(); at && at != &top; at = at->parentWidget())
        if (!QRect(at->mapTo(&top, QPoint(0, 0)), at->size()).contains(whole)) return false;
    return true;
}

// The tab bar is ringed only while the keyboard gave it the focus or was used on it: not as
// the window opens, not after a click on a tab, but after an arrow key that follows the
// click. Tab stops at no form of a tab itself, which would show nothing,
// and at no control out of sight: Shift+Tab from the bar reaches a tab's last control shown.
TEST(PreferencesView, OnlyTheKeyboardRingsTheTabBarAndNoStopOfTabIsInvisible) {
    ViewRig rig;
    rig.build();
    ASSERT_TRUE(rig.showActive());
    QTabBar& bar = *rig.view->tabBar();
    ASSERT_TRUE(bar.hasFocus()) << "the window's opening gave the bar its focus";
    EXPECT_FALSE(ringed(bar)) << "as the window opens";
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(static_cast<int>(PreferencesTab::agents)).center());
    ASSERT_EQ(rig.view->currentIndex(), static_cast<int>(PreferencesTab::agents));
    EXPECT_FALSE(ringed(bar)) << "after a click on a tab";
    QTest::keyClick(&bar, Qt::Key_Shift);
    EXPECT_FALSE(ringed(bar)) << "a modifier alone";
    QTest::keyClick(&bar, Qt::Key_Right);
    ASSERT_EQ(rig.view->currentIndex(), static_cast<int>(PreferencesTab::lidClosed));
    EXPECT_TRUE(ringed(bar)) << "an arrow key after the click";

    for (int tab = 0; tab < rig.view->count(); ++tab) {
        SCOPED_TRACE(rig.view->tabText(tab).toStdString());
        rig.view->setCurrentIndex(tab);
        QTest::keyClick(&bar, Qt::Key_Backtab);
        ASSERT_NE(QApplication::focusWidget(), &bar);
        EXPECT_TRUE(shownWhole(*QApplication::focusWidget(), *rig.view)) << "Shift+Tab from the bar";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(bar.hasFocus());
        // Round the window once with Tab, from the bar back to it.
        std::vector<QWidget*> stops;
        for (int press = 0; press < 60; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            if (focus == &bar) break;
            EXPECT_TRUE(shownWhole(*focus, *rig.view)) << focus->metaObject()->className();
            stops.push_back(focus);
        }
        ASSERT_TRUE(bar.hasFocus()) << "Tab came round to the bar";
        EXPECT_TRUE(ringed(bar)) << "Tab gave the bar its focus";
        for (const QWidget* stop : stops)
            EXPECT_EQ(dynamic_cast<const QScrollArea*>(stop), nullptr) << stop->metaObject()->className();
    }
}

// Where `control` lies in the shown tab, as if its form were not scrolled.
QRect onForm(const QWidget& control, PreferencesView& view) {
    const auto* form = qobject_cast<const QScrollArea*>(view.currentWidget());
    return {control.mapTo(form ? form->widget() : view.currentWidget(), QPoint()), control.size()};
}

// Tab goes through the shown tab's controls in the order they are drawn, each line from left
// to right, whatever order they were made in, rows that a change of the hub's values made,
// moved or showed included; it reaches every control shown; Shift+Tab goes the same way back,
// from the first control to the bar. In the Agents tab the "Better detection" check boxes
// come before the rule pickers of "Other agents" drawn under them.
TEST(PreferencesView, TabFollowsTheScreenInEveryTabAndShiftTabGoesBack) {
    testing::TempDir installFolder; // with the hook tool: a hook row's "Update" stands above its disclosure
    const auto tool = installFolder.write("bin/VelkaroHook", "#!/bin/sh\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    ViewRig rig;
    rig.hub.folder = installFolder.path();
    rig.hub.statuses = {{"claude", HookStatus::installed(1)}, {"codex", HookStatus::outdated()}};
    rig.hub.settingsValue.userAgentNames = {"old-tool"};
    rig.hub.battery = true;
    rig.build();
    ASSERT_TRUE(rig.showActive());
    QTabBar& bar = *rig.view->tabBar();
    const struct {
        const char* name;
        std::function<void()> change;
    } stages[] = {
        {"as built", [] {}},
        {"after rows came, moved and went",
         [&] {
             for (const char* id : {"gemini", "claude"}) rig.hub.decisionValue.perAgent.emplace_back().reading.agentID = id;
             rig.hub.statuses = {{"droid", HookStatus::notInstalled()}, {"claude", HookStatus::outdated()}};
             rig.hub.settingsValue.userAgentNames = {"aider", "my-tool"};
             rig.hub.changed();
         }},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.change();
        for (int tab = 0; tab < rig.view->count(); ++tab) {
            SCOPED_TRACE(rig.view->tabText(tab).toStdString());
            rig.view->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            const std::vector<QWidget*> stops = testing::walk(bar, Qt::Key_Tab);
            ASSERT_TRUE(bar.hasFocus()) << "Tab went round without the bar";
            for (std::size_t i = 1; i < stops.size(); ++i)
                EXPECT_TRUE(testing::readsAfter(onForm(*stops[i - 1], *rig.view), onForm(*stops[i], *rig.view)))
                    << testing::described(stops[i]) << " after " << testing::described(stops[i - 1]);
            EXPECT_EQ(std::set<QWidget*>(stops.begin(), stops.end()), testing::shownControls(*rig.view->currentWidget()))
                << "Tab reaches every control shown";

            std::vector<QWidget*> back = testing::walk(bar, Qt::Key_Backtab);
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, stops) << "Shift+Tab goes the way back, from the first control to the bar";
            EXPECT_TRUE(bar.hasFocus());
        }
    }

    rig.hub.decisionValue = {}; // no agent open: "Other agents" holds every rule picker
    rig.hub.changed();
    rig.view->setCurrentIndex(static_cast<int>(PreferencesTab::agents));
    const std::vector<QWidget*> stops = testing::walk(bar, Qt::Key_Tab);
    const auto firstOf = [&](const auto& is) { return std::find_if(stops.begin(), stops.end(), is) - stops.begin(); };
    EXPECT_LT(firstOf([](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr; }),
              firstOf([](QWidget* w) { return qobject_cast<QComboBox*>(w) != nullptr; }))
        << "the first hook check box before any rule picker";
}

// Ctrl+Tab and Ctrl+PageDown show the next tab, Ctrl+Shift+Tab and Ctrl+PageUp the previous
// one, round, wherever the focus is: a picker, a stepper and a text field keep their values
// and give the focus, ringed, to the bar.
TEST(PreferencesView, CtrlTabAndCtrlPageDownChangeTheTabFromAnywhere) {
    ViewRig rig;
    rig.hub.battery = true;
    rig.build();
    ASSERT_TRUE(rig.showActive());
    QTabBar& bar = *rig.view->tabBar();
    const auto valueOf = [](const QWidget& control) {
        if (const auto* picker = qobject_cast<const QComboBox*>(&control)) return picker->currentText();
        if (const auto* stepper = qobject_cast<const QAbstractSpinBox*>(&control)) return stepper->text();
        if (const auto* field = qobject_cast<const QLineEdit*>(&control)) return field->text();
        return QString();
    };
    using Tab = PreferencesTab;
    const struct {
        Tab from;
        const char* control; // its object name; none: the bar
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Tab to;
    } cases[] = {
        {Tab::general, nullptr, Qt::Key_Tab, Qt::ControlModifier, Tab::alerts},
        {Tab::general, "mode", Qt::Key_PageDown, Qt::ControlModifier, Tab::alerts},
        {Tab::general, "mode", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, Tab::about},
        {Tab::lidClosed, "battery-floor-stepper", Qt::Key_PageDown, Qt::ControlModifier, Tab::about},
        {Tab::agents, "process-name", Qt::Key_PageUp, Qt::ControlModifier, Tab::shortcuts},
        {Tab::about, "show-setup", Qt::Key_Tab, Qt::ControlModifier, Tab::general},
        {Tab::about, nullptr, Qt::Key_PageUp, Qt::ControlModifier, Tab::lidClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control ? c.control : "the bar") + " in " +
                     PreferencesView::label(c.from).toStdString() + ", key " + std::to_string(c.key));
        rig.view->setCurrentIndex(static_cast<int>(c.from));
        QWidget* control = c.control ? rig.view->currentWidget()->findChild<QWidget*>(QString::fromLatin1(c.control)) : &bar;
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        const QString before = valueOf(*control);
        QTest::keyClick(control, c.key, c.modifiers);
        EXPECT_EQ(rig.view->currentIndex(), static_cast<int>(c.to));
        EXPECT_EQ(rig.hub.tab, c.to) << "the user's choice reaches the hub";
        EXPECT_EQ(valueOf(*control), before) << "the key changed the control's value";
        EXPECT_TRUE(bar.hasFocus());
        EXPECT_TRUE(ringed(bar));
    }
}

// Tab and Shift+Tab scroll the control they reach so that its ring shows whole, also one
// that stands in sight already but at the form's very edge, where its ring would be cut.
TEST(PreferencesView, TabScrollsTheControlItReachesIntoSightRingAndAll) {
    ViewRig rig;
    rig.build();
    ASSERT_TRUE(rig.showActive());
    const struct {
        PreferencesTab tab;
        const char* control; // its object name or its spoken one
        const char* from;    // the control the key is pressed on; none: the bar
        Qt::Key key;
        bool atTop;          // the control stands at the top edge of the form, else at its bottom
    } cases[] = {
        {PreferencesTab::general, "mode", nullptr, Qt::Key_Tab, true},
        {PreferencesTab::agents, "Claude Code", "Cursor app", Qt::Key_Tab, true},
        {PreferencesTab::agents, "process-name", nullptr, Qt::Key_Backtab, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        rig.view->setCurrentIndex(static_cast<int>(c.tab));
        QCoreApplication::processEvents();
        auto& form = static_cast<QScrollArea&>(*rig.view->currentWidget());
        const auto named = [&form](const char* name) -> QWidget* {
            for (QWidget* found : form.findChildren<QWidget*>())
                if (found->objectName() == QLatin1String(name) || found->accessibleName() == QLatin1String(name)) return found;
            return nullptr;
        };
        QWidget* control = named(c.control);
        QWidget* from = c.from ? named(c.from) : rig.view->tabBar();
        ASSERT_NE(control, nullptr);
        ASSERT_NE(from, nullptr);
        from->setFocus(Qt::TabFocusReason);
        const QRect place = onForm(*control, *rig.view);
        form.verticalScrollBar()->setValue(c.atTop ? place.top() : place.bottom() + 1 - form.viewport()->height());
        const QRect shown(control->mapTo(form.viewport(), QPoint()), control->size());
        ASSERT_EQ(c.atTop ? shown.top() : shown.bottom(), c.atTop ? 0 : form.viewport()->height() - 1)
            << "at the edge before the key";
        QTest::keyClick(from, c.key);
        ASSERT_EQ(QApplication::focusWidget(), control);
        EXPECT_TRUE(testing::focusRingShownWhole(*rig.view));
    }
}

// A tool added with Return in "Process name", which Shift+Tab showed at the end of the form,
// grows the form above the field: the field keeps the focus and shows whole with its ring
// once the form has settled, for the first tool and the ones after it.
TEST(PreferencesView, AddingAToolWithReturnKeepsTheFieldInSightRingAndAll) {
    ViewRig rig;
    rig.hub.tab = PreferencesTab::agents;
    rig.build();
    ASSERT_TRUE(rig.showActive());
    auto& form = static_cast<QScrollArea&>(*rig.view->currentWidget());
    auto* field = form.findChild<QLineEdit*>(QStringLiteral("process-name"));
    ASSERT_NE(field, nullptr);
    QTest::keyClick(rig.view->tabBar(), Qt::Key_Backtab); // the tab's last stop
    ASSERT_EQ(QApplication::focusWidget(), field);
    ASSERT_TRUE(testing::focusRingShownWhole(*rig.view));
    for (const char* name : {"aider", "goose", "my-tool"}) {
        SCOPED_TRACE(name);
        QTest::keyClicks(field, QString::fromLatin1(name));
        QTest::keyClick(field, Qt::Key_Return);
        testing::settle();
        ASSERT_EQ(rig.hub.settingsValue.userAgentNames.back(), name);
        ASSERT_EQ(QApplication::focusWidget(), field);
        EXPECT_TRUE(testing::focusRingShownWhole(*rig.view));
    }
}

// Return and the keypad's Enter press the button that has the focus as Space does, in
// every tab: a push button, a link, a shortcut's field and its tool buttons.
TEST(PreferencesView, EnterPressesTheButtonThatHasTheFocus) {
    ViewRig rig;
    std::vector<std::string> asked;
    rig.about.showSetup = [&] { asked.push_back("show setup"); };
    rig.about.open = [&](const QUrl& address, const std::function<void(OpenFailure)>& /*failed*/) {
        asked.push_back("open " + address.toString().toStdString());
    };
    rig.shortcuts.choices.recorded[ShortcutAction::toggle] = Shortcut{40, Shortcut::Modifiers{Shortcut::Modifiers::control}, "K"};
    rig.build();
    ASSERT_TRUE(rig.showActive());
    const auto named = [&](const QString& name) -> QWidget* {
        for (QAbstractButton* found : rig.view->findChildren<QAbstractButton*>())
            if (found->isVisibleTo(rig.view) && (found->accessibleName() == name || found->text() == name)) return found;
        return nullptr;
    };
    const auto noted = [&] { return asked.empty() ? std::string() : asked.back(); };
    const auto set = [&] { return rig.shortcuts.calls.empty() ? std::string() : rig.shortcuts.calls.back(); };
    struct Case {
        PreferencesTab tab;
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<std::string()> outcome;
        std::string expected;
    };
    const Case cases[] = {
        {PreferencesTab::about, "Show setup again", Qt::Key_Return, Qt::NoModifier, noted, "show setup"},
        {PreferencesTab::about, "Open help", Qt::Key_Enter, Qt::KeypadModifier, noted, "open " + std::string(AppLinks::help())},
        {PreferencesTab::shortcuts, "Clear the shortcut to turn agent zumbrel on or off", Qt::Key_Enter, Qt::KeypadModifier,
         set, "set toggle -"},
        {PreferencesTab::shortcuts, "Shortcut to pause for 1 hour", Qt::Key_Return, Qt::NoModifier, set, "recording true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        rig.view->setCurrentIndex(static_cast<int>(c.tab));
        QWidget* button = named(QString::fromUtf8(c.button));
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, c.key, c.modifiers);
        EXPECT_EQ(c.outcome(), c.expected);
    }
}

// A control that the keyboard gives the focus shows a ring around it, outside it, that stands
// at least 3:1 from what surrounds it in either scheme and lies on nothing else drawn; one
// that a click gives it shows none.
TEST(PreferencesView, TheKeyboardsFocusIsRingedInEitherScheme) {
    struct Case {
        PreferencesTab tab;
        const char* control; // its spoken name or its text; none: the tab's first picker
    };
    const Case cases[] = {
        {PreferencesTab::general, "Stay reachable while plugged in"},
        {PreferencesTab::general, nullptr},
        {PreferencesTab::shortcuts, "Shortcut to pause for 1 hour"},
        {PreferencesTab::about, "Show setup again"},
        {PreferencesTab::about, "Open help"},
    };
    for (const Rendering::Scheme scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        SCOPED_TRACE(scheme == Rendering::Scheme::dark ? "dark" : "light");
        ViewRig rig;
        rig.application = (QApplication::setPalette(Rendering::palette(scheme)), true);
        rig.build();
        ASSERT_TRUE(rig.showActive());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.control ? c.control : "picker");
            rig.view->setCurrentIndex(static_cast<int>(c.tab));
            QWidget* control = nullptr;
            for (QWidget* found : rig.view->currentWidget()->findChildren<QWidget*>()) {
                const bool named = c.control ? (found->accessibleName() == QString::fromUtf8(c.control) ||
                                                 (qobject_cast<QAbstractButton*>(found) &&
                                                  static_cast<QAbstractButton*>(found)->text() == QString::fromUtf8(c.control)))
                                             : qobject_cast<QComboBox*>(found) != nullptr;
                if (named && found->isVisibleTo(rig.view) && !control) control = found;
            }
            ASSERT_NE(control, nullptr);
            testing::expectStandsOut(testing::focusMarkAround(*rig.window, *control, Qt::TabFocusReason));
            EXPECT_EQ(testing::focusMarkAround(*rig.window, *control, Qt::MouseFocusReason).pixels, 0) << "a ring for a click";
        }
    }
    QApplication::setPalette(Rendering::palette(Rendering::Scheme::light)); // as the other view tests pin it
}

TEST(PreferencesView, EachShowingRefreshesOnce) {
    ViewRig rig;
    rig.build();
    EXPECT_EQ(rig.refreshes(), 0);
    rig.show();
    EXPECT_EQ(rig.refreshes(), 1);
    rig.view->setCurrentIndex(static_cast<int>(PreferencesTab::about));
    rig.show(); // shown already
    EXPECT_EQ(rig.refreshes(), 1);
    rig.window->hide();
    rig.show();
    EXPECT_EQ(rig.refreshes(), 2);
}

} // namespace
} // namespace velkaro
