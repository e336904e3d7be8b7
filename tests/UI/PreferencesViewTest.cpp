#include "UI/PreferencesView.hpp"

#include "Models/AppVersion.hpp"
#include "UI/Color.hpp"
#include "UI/Rendering.hpp"

#include "PreferencesTabs.hpp"
#include "Support/FakeShortcutSettings.hpp"
#include "Support/HangGuard.hpp"
#include "Support/ImageCompare.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QScrollArea>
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
    rig.show();
    rig.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get(), testing::hangGuardMilliseconds));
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
    rig.show();
    rig.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get(), testing::hangGuardMilliseconds));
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
        rig.show();
        rig.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get(), testing::hangGuardMilliseconds));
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
