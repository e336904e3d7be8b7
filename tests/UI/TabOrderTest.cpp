#include "UI/TabOrder.hpp"

#include "UI/OnboardingView.hpp"
#include "UI/PreferencesView.hpp"

#include "PreferencesTabs.hpp"
#include "Support/FakeShortcutSettings.hpp"
#include "Support/HangGuard.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace velkaro {
namespace {

// A window of the settings or the setup, over fakes that outlive it.
struct WindowRig {
    bool application = (testing::ensureApplication(), true);
    testing::FakeSettingsHub hub;
    testing::FakeShortcutSettings shortcuts;
    std::unique_ptr<QWidget> window;
};

// The visible widget under `root` that assistive technology knows by `name`.
QWidget* named(const QWidget& root, const QString& name) {
    for (QWidget* found : root.findChildren<QWidget*>())
        if (found->accessibleName() == name && found->isVisibleTo(&root)) return found;
    return nullptr;
}

// The nearest scrolling area that `control` lies in, itself not included.
QScrollArea* areaAround(const QWidget& control) {
    for (QWidget* at = control.parentWidget(); at; at = at->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(at)) return area;
    return nullptr;
}

// Tab and Shift+Tab into a control higher than the area that scrolls it, the lines of "What
// changes in Claude Code's settings", show its start with its ring and fill the area from
// there down, whichever way they come and wherever the area stood, in the settings window's
// Agents tab and on the setup window's hooks page.
TEST(TabOrder, TabIntoAControlHigherThanItsAreaShowsItsStartWithItsRing) {
    const struct {
        const char* name;
        std::function<void(WindowRig&)> build;
    } windows[] = {
        {"the settings window",
         [](WindowRig& rig) {
             rig.hub.statuses = {{"claude", HookStatus::installed(1)}};
             rig.hub.tab = PreferencesTab::agents;
             rig.window = std::make_unique<PreferencesView>(PreferencesView::Parts{
                 .hub = rig.hub, .shortcuts = rig.shortcuts, .keys = nullptr, .about = {}});
         }},
        {"the setup window",
         [](WindowRig& rig) {
             OnboardingInputs inputs;
             inputs.steps = {OnboardingStep::hooks};
             inputs.hookRows = {{*HookCatalog::entry("claude"), HookStatus::notInstalled()}};
             rig.window =
                 std::make_unique<OnboardingView>(inputs, OnboardingActions{}, "/opt/agent-zumbrel-test");
             rig.window->resize(OnboardingView::windowWidth, 500); // as a screen leaves it
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        WindowRig rig;
        w.build(rig);
        rig.window->show();
        rig.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig.window.get(), testing::hangGuardMilliseconds));
        auto* disclosure = qobject_cast<QAbstractButton*>(
            named(*rig.window, QStringLiteral("Show what changes for Claude Code")));
        ASSERT_NE(disclosure, nullptr);
        disclosure->click();
        QCoreApplication::processEvents();
        QWidget* lines = named(*rig.window, QStringLiteral("What changes in Claude Code's settings"));
        ASSERT_NE(lines, nullptr);
        QScrollArea* area = areaAround(*lines);
        ASSERT_NE(area, nullptr);
        ASSERT_GT(lines->height(), area->viewport()->height()) << "the lines fit: nothing to try";
        lines->setFocus(Qt::TabFocusReason);
        QTest::keyClick(lines, Qt::Key_Tab);
        QWidget* below = QApplication::focusWidget(); // the stop after the lines
        ASSERT_NE(below, lines);

        const struct {
            const char* name;
            QWidget* from;
            Qt::Key key;
            int scrolledTo; // the area's scroll before the key
        } keys[] = {
            {"Tab from the disclosure", disclosure, Qt::Key_Tab, 0},
            {"Shift+Tab from below", below, Qt::Key_Backtab, area->verticalScrollBar()->maximum()},
        };
        for (const auto& k : keys) {
            SCOPED_TRACE(k.name);
            k.from->setFocus(Qt::TabFocusReason);
            area->verticalScrollBar()->setValue(k.scrolledTo);
            QTest::keyClick(k.from, k.key);
            ASSERT_EQ(QApplication::focusWidget(), lines);
            EXPECT_TRUE(testing::focusRingShownFromItsTop(*rig.window));
        }
    }
}

} // namespace
} // namespace velkaro
