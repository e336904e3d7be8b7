#include "UI/PreferencesView.hpp"

#include "PreferencesTabs.hpp"
#include "Support/FakeShortcutSettings.hpp"

#include <QGroupBox>
#include <QTabBar>
#include <QTest>

namespace velkaro {
namespace {

// The window's content over fakes, in a window of its own as the settings window holds it.
struct ViewRig {
    void build() {
        window = std::make_unique<QWidget>();
        view = new PreferencesView({.hub = hub, .shortcuts = shortcuts, .keys = nullptr, .about = {}, .timeOfDay = {}},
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
