// The status item over a fake host and a fake tray: the icon and its tool tip, the tray
// coming and going, the popup panel and where it opens.
#include "UI/MenuBarView.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/GoToRow.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/TrayPresenter.hpp"

#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "PanelTestKit.hpp"
#include "Support/FakeTray.hpp"
#include "Support/QtApplication.hpp"

#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velkaro {
namespace {

using testing::FakeTray;
using testing::FixtureHost;

PanelInput fixture(const std::string& name) {
    auto input = testing::readPanelFixture(testing::panelFixtures() / (name + ".json"));
    EXPECT_TRUE(input.has_value()) << name;
    return input ? *input : PanelInput{};
}

class TrayPresenterTest : public ::testing::Test {
  protected:
    void make(bool trayPresent = true) {
        tray = std::make_unique<FakeTray>(trayPresent);
        presenter = std::make_unique<TrayPresenter>(TrayPresenter::Parts{.host = host,
                                                                         .commands = commands,
                                                                         .tray = *tray,
                                                                         .main = rig.loop,
                                                                         .clocks = rig.clocks,
                                                                         .ticker = rig.ticker,
                                                                         .openPreferences = [this] { ++preferencesOpened; },
                                                                         .quit = [this] { ++quits; }});
    }
    // The host's new state, evaluated on the next turn, as the hub's announcements are.
    void change(PanelInput input) {
        host.setInput(std::move(input));
        settle();
    }
    // Windows shown and hidden, and what the panel's probe reports of them, have arrived.
    void settle() {
        QCoreApplication::processEvents();
        rig.loop.advance(0);
    }

    bool application = (testing::ensureApplication(), true);
    testing::PanelRig rig;
    FixtureHost host{fixture("no-agents")};
    testing::FakePanelCommands commands;
    std::unique_ptr<FakeTray> tray;
    std::unique_ptr<TrayPresenter> presenter;
    int preferencesOpened = 0;
    int quits = 0;
};

TEST_F(TrayPresenterTest, TheToolTipIsTheStatusItemsSpokenLabel) {
    PanelInput reachable = fixture("no-agents");
    reachable.decision.headline = HoldHeadline::reachable(1'800'003'600);
    PanelInput flagOn = fixture("three-working");
    flagOn.flagLeftOn = true;
    PanelInput stopWithFlag = fixture("battery-stop");
    stopWithFlag.flagLeftOn = true;
    struct Case {
        const char* name;
        PanelInput input;
        std::string label;
        MenuBarLook::Eyes eyes;
    };
    const Case cases[] = {
        {"nothing to do", fixture("no-agents"), "agent zumbrel: your computer can sleep", MenuBarLook::Eyes::closed},
        {"agents working", fixture("three-working"), "agent zumbrel: your computer stays awake", MenuBarLook::Eyes::happy},
        {"reachable, its own label", reachable, "agent zumbrel: reachable until ", MenuBarLook::Eyes::happy},
        {"flag left on", flagOn, "agent zumbrel: needs attention", MenuBarLook::Eyes::dead},
        {"a safety stop keeps its label", stopWithFlag, "agent zumbrel: needs attention", MenuBarLook::Eyes::dead},
        {"paused", fixture("paused-until-tomorrow"), "agent zumbrel: paused", MenuBarLook::Eyes::closed},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        change(c.input);
        presenter->updateToolTip();
        ASSERT_NE(tray->icon, nullptr);
        EXPECT_TRUE(tray->icon->tip.startsWith(QString::fromStdString(c.label))) << tray->icon->tip.toStdString();
        ASSERT_TRUE(presenter->look());
        EXPECT_EQ(presenter->look()->eyes, c.eyes);
    }
}

TEST_F(TrayPresenterTest, AnUnchangedStateWritesTheToolTipOnceAndANewPoseDrawsANewIcon) {
    make();
    ASSERT_NE(tray->icon, nullptr);
    EXPECT_EQ(tray->icon->toolTipWrites, 1) << "the new icon gets its tool tip at once";
    EXPECT_EQ(tray->icon->iconWrites, 1);
    const QImage asleep = tray->icon->picture;
    presenter->updateToolTip();
    presenter->updateToolTip();
    EXPECT_EQ(tray->icon->toolTipWrites, 1);

    change(fixture("no-agents")); // announced, though equal
    EXPECT_EQ(tray->icon->iconWrites, 1);
    change(fixture("three-working"));
    EXPECT_EQ(tray->icon->iconWrites, 2);
    EXPECT_NE(tray->icon->picture, asleep);
    EXPECT_EQ(presenter->iconImage(), tray->icon->picture);
    presenter->updateToolTip();
    EXPECT_EQ(tray->icon->toolTipWrites, 2);
}

TEST_F(TrayPresenterTest, AnnouncementsAreEvaluatedOnTheNextTurnTogether) {
    make();
    int evaluations = 0;
    presenter->onEvaluation = [&] { ++evaluations; };
    host.setInput(fixture("three-working"));
    host.setInput(fixture("held-wait"));
    EXPECT_EQ(evaluations, 0) << "the host has not stored the change while it announces it";
    EXPECT_EQ(presenter->look()->eyes, MenuBarLook::Eyes::closed);
    rig.loop.advance(0);
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(presenter->look(), MenuBarLook::of(MenuModel::statusPose(fixture("held-wait"))));
}

TEST_F(TrayPresenterTest, WithoutATrayThereIsNoIconUntilOneAppears) {
    make(/*trayPresent=*/false);
    EXPECT_FALSE(presenter->shown());
    EXPECT_EQ(host.trayAvailable, false);
    presenter->updateToolTip(); // nothing to write to
    EXPECT_EQ(tray->made, 0);
    EXPECT_TRUE(presenter->iconImage().isNull());

    tray->setPresent(true);
    ASSERT_TRUE(presenter->shown());
    EXPECT_EQ(host.trayAvailable, true);
    EXPECT_EQ(tray->icon->tip, QStringLiteral("agent zumbrel: your computer can sleep"));
    EXPECT_FALSE(tray->icon->picture.isNull());

    tray->setPresent(false);
    EXPECT_EQ(tray->icon, nullptr) << "a tray that went takes the icon with it";
    EXPECT_EQ(host.trayAvailable, false);
    tray->setPresent(true);
    EXPECT_EQ(tray->made, 2) << "the next tray gets a new icon";
}

TEST_F(TrayPresenterTest, SwitchingTheIconOffTakesItOutOfTheTrayAndClosesThePanel) {
    make();
    tray->icon->activate();
    settle();
    ASSERT_TRUE(presenter->panelIsOpen());
    host.setIconInserted(false);
    settle();
    EXPECT_EQ(tray->icon, nullptr);
    EXPECT_FALSE(presenter->panelIsOpen());
    host.setIconInserted(true);
    settle();
    EXPECT_NE(tray->icon, nullptr);
    EXPECT_EQ(tray->made, 2);
}

TEST_F(TrayPresenterTest, OpeningThePanelRefreshesTheHelperAndTheHostsAndItClosesAgain) {
    make();
    EXPECT_EQ(host.helperRefreshes, 1) << "the panel appeared with the icon";
    EXPECT_EQ(host.hostRefreshes, 0);
    tray->icon->activate();
    settle();
    MenuBarView& view = *presenter->panel();
    ASSERT_TRUE(view.isVisible());
    EXPECT_TRUE(view.isOpen());
    EXPECT_TRUE(view.panel().context().panelIsOpen());
    EXPECT_EQ(host.helperRefreshes, 2);
    EXPECT_EQ(host.hostRefreshes, 1);
    EXPECT_EQ(view.width(), PanelView::panelWidth);

    testing::pressKey(view.panel(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.panel().context().panelIsOpen());

    tray->icon->activate(); // again: refreshes again
    settle();
    EXPECT_EQ(host.helperRefreshes, 3);
    EXPECT_EQ(host.hostRefreshes, 2);
    tray->icon->activate(); // a click on the icon of an open panel closes it
    settle();
    EXPECT_FALSE(view.isVisible());
}

TEST_F(TrayPresenterTest, TheOpenPanelFollowsTheHostAndAGoToThatFindsItsAgentClosesIt) {
    make();
    tray->icon->activate();
    settle();
    change(fixture("three-working"));
    MenuBarView& view = *presenter->panel();
    GoToRow* row = nullptr;
    for (QWidget* child : view.findChildren<QWidget*>())
        if (auto* candidate = dynamic_cast<GoToRow*>(child); candidate && candidate->action() && !row) row = candidate;
    ASSERT_NE(row, nullptr) << "the new snapshot's agents are in the panel";

    commands.hostFound = false;
    testing::click(*row);
    settle();
    EXPECT_TRUE(view.isVisible()) << "nothing came forward";
    commands.hostFound = true;
    testing::click(*row);
    settle();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(commands.calls.size(), 2U);
}

TEST_F(TrayPresenterTest, TheSwitchAndTheModeWriteThroughAndTheMenuOpensSettingsOrQuits) {
    make();
    tray->icon->activate();
    settle();
    BottomBar& bar = presenter->panel()->panel().bottomBar();
    bar.panelSwitch().click();
    EXPECT_FALSE(host.enabled());
    bar.modeMenu().menu().actions().at(0)->trigger(); // "Always"
    EXPECT_EQ(host.mode(), AwakeMode::always);
    EXPECT_TRUE(commands.calls.empty()) << "the switch and the mode do not pass the dispatcher";
    bar.settingsMenu().menu().actions().at(0)->trigger(); // "Settings…"
    EXPECT_EQ(preferencesOpened, 1);
    EXPECT_FALSE(presenter->panel()->isVisible()) << "the panel would cover the settings window";

    tray->icon->activate();
    settle();
    bar.settingsMenu().menu().actions().at(3)->trigger(); // "Quit agent zumbrel"
    EXPECT_EQ(quits, 1);
}

TEST_F(TrayPresenterTest, APressOutsideClosesThePanelAndTheIconsClickThatMadeItDoesNotReopenIt) {
    make();
    tray->icon->activate();
    settle();
    MenuBarView& view = *presenter->panel();
    ASSERT_TRUE(view.isVisible());
    const QPointF inside = QRectF(view.rect()).center();
    testing::click(view, inside);
    EXPECT_TRUE(view.isVisible()) << "a press on the panel";
    // While the panel holds the pointer, a press anywhere comes to it: here, on the icon.
    testing::click(view, QPointF(view.width() + 30, -10));
    settle();
    EXPECT_FALSE(view.isVisible());
    tray->icon->activate(); // the same click, as the icon hears it
    settle();
    EXPECT_FALSE(view.isVisible()) << "the click that closed it";
    rig.loop.advance(TrayPresenter::reopenGuard + 0.1);
    tray->icon->activate();
    settle();
    EXPECT_TRUE(view.isVisible()) << "a later click opens it";
}

TEST_F(TrayPresenterTest, ThePanelHasAHairlineEdgeAndWhereACompositorRunsASoftShadow) {
    for (const bool shadow : {false, true}) {
        SCOPED_TRACE(shadow ? "with a compositor" : "without");
        MenuBarView view(MenuBarView::Parts{.host = host, .commands = commands, .main = rig.loop, .clocks = rig.clocks,
                                            .ticker = rig.ticker, .openPreferences = {}, .quit = {}, .shadow = shadow},
                         fixture("no-agents"));
        view.adjustSize();
        const QMargins margins = view.margins();
        EXPECT_EQ(view.size(), view.panel().size().grownBy(margins));
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        const QRect panel = view.panel().geometry();
        const QColor window = view.panel().palette().color(QPalette::Window);
        const QColor edge = image.pixelColor(panel.left(), panel.center().y());
        EXPECT_NE(edge.rgb(), window.rgb()) << "the edge stands apart from the window colour";
        EXPECT_EQ(image.pixelColor(panel.left() + 4, panel.center().y()).rgb(), window.rgb()) << "a hairline only";
        if (!shadow) continue;
        EXPECT_TRUE(view.testAttribute(Qt::WA_TranslucentBackground));
        const int below = qAlpha(image.pixel(panel.center().x(), panel.bottom() + 6));
        EXPECT_GT(below, 10) << "a shadow under the panel";
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "it fades out before the window's corner";
    }
}

TEST(TrayPresenterPlacement, ThePanelOpensBesideTheIconOrThePointerInsideTheScreen) {
    const QRect screen(0, 0, 1024, 768);
    const QSize panel(320, 400);
    struct Case {
        const char* name;
        QRect icon;
        QPoint pointer;
        QRect available;
        QPoint expected;
    };
    const Case cases[] = {
        {"under an icon at the top", {500, 0, 24, 24}, {0, 0}, screen, {352, 24}},
        {"above an icon at the bottom", {500, 744, 24, 24}, {0, 0}, screen, {352, 344}},
        {"kept inside on the right", {1000, 0, 24, 24}, {0, 0}, screen, {704, 24}},
        {"kept inside on the left", {0, 744, 24, 24}, {0, 0}, screen, {0, 344}},
        {"at the pointer without an icon's place", {}, {100, 10}, screen, {0, 11}},
        {"inside a work area below a top bar", {}, {600, 5}, {0, 24, 1024, 744}, {440, 24}},
        {"taller than the screen: its top shows", {}, {600, 5}, {0, 0, 1024, 300}, {440, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrayPresenter::placement(panel, c.icon, c.pointer, c.available), c.expected);
    }
}

} // namespace
} // namespace velkaro
