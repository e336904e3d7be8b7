// The status item over a fake host and a fake tray: the icon and its tool tip, the tray
// coming and going, the popup panel and where it opens.
#include "UI/DesktopScheme.hpp"
#include "UI/MenuBarIcon.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/Panel/AgentList.hpp"
#include "UI/Panel/AttentionLine.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/GoToRow.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/TrayPresenter.hpp"

#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "PanelTestKit.hpp"
#include "Support/FakeTray.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTest>
#include <QImage>
#include <QScreen>
#include <QMenu>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::FakeTray;
using testing::FixtureHost;

const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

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
                                                                         .quit = [this] { ++quits; },
                                                                         .open =
                                                                             [this](const QUrl&, std::function<void(OpenFailure)> failed) {
                                                                                 failOpening = std::move(failed);
                                                                             }});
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
    std::function<void(OpenFailure)> failOpening; // the last address opened fails when the test says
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

// While a hold is wanted and no lock could be taken, the icon claims none: it is the icon
// that needs attention, not the awake one, and its tool tip says why; with a lock taken
// again the awake icon comes back.
TEST_F(TrayPresenterTest, TheIconOfAHoldThatNoLockKeepsNeedsAttention) {
    const PanelInput failed = fixture("cannot-hold");
    ASSERT_TRUE(failed.holdFailure);
    PanelInput held = failed;
    held.holdFailure.reset();
    make();
    change(held);
    ASSERT_NE(tray->icon, nullptr);
    const QImage awake = tray->icon->picture;
    EXPECT_EQ(presenter->look()->eyes, MenuBarLook::Eyes::happy);

    change(failed);
    presenter->updateToolTip();
    EXPECT_EQ(presenter->look()->eyes, MenuBarLook::Eyes::dead);
    EXPECT_NE(tray->icon->picture, awake);
    testing::expectMatchesGolden(tray->icon->picture, goldens / "tray-icon-cannot-hold.png",
                                 testing::imageOutputFolder() / "TrayPresenter");
    EXPECT_EQ(tray->icon->tip.toStdString(),
              "agent zumbrel: cannot keep your computer awake because the system bus cannot be reached");

    change(held);
    EXPECT_EQ(tray->icon->picture, awake);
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

TEST_F(TrayPresenterTest, ANewDesktopSchemeRedrawsTheIconInItsInk) {
    make();
    ASSERT_NE(tray->icon, nullptr);
    const int writes = tray->icon->iconWrites;
    const auto inkAt = [&] { return tray->icon->picture.pixelColor(10, 2); }; // the antenna's stem
    for (const auto& [scheme, ink] : {std::pair{SchemePreference::dark, MenuBarIcon::lightInk},
                                      std::pair{SchemePreference::light, MenuBarIcon::darkInk}}) {
        DesktopScheme::set(scheme);
        settle();
        EXPECT_EQ(inkAt().rgb(), ink.rgb());
    }
    EXPECT_EQ(tray->icon->iconWrites, writes + 2);
    DesktopScheme::set(SchemePreference::unknown);
    settle();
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

// The colour the icon is drawn in: that of its most opaque pixel.
QColor inkOf(const QImage& picture) {
    QColor ink;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (const QColor pixel = picture.pixelColor(x, y); !ink.isValid() || pixel.alpha() > ink.alpha()) ink = pixel;
    return QColor(ink.rgb());
}

// The icon follows its tray for as long as the application runs: the tray's colours are read
// a moment after the icon shows and after each change of what the tray shows around it, and
// at no other time; a read the tray cannot answer yet keeps the ink until the next change
// asks again; an icon the tray lost is made again while a tray is there; a tray that goes
// takes the icon, and the host hears of it.
TEST_F(TrayPresenterTest, TheIconFollowsEveryChangeOfItsTray) {
    DesktopScheme::set(SchemePreference::light); // black ink where the tray says nothing
    make();
    const QColor black = MenuBarIcon::darkInk;
    const QColor white = MenuBarIcon::lightInk;
    const QColor amber(0xff, 0xcc, 0x00); // 14:1 from black
    using Colours = MenuBarIcon::TrayColours;
    struct Step {
        const char* name;
        std::function<void()> change;
        int reads;  // the tray's colours read in all, a moment later
        int made;   // icons made in all
        bool shown; // an icon is in the tray, and the host hears that a tray is there
        QColor ink;
    };
    const Step steps[] = {
        {"the icon shows, not placed yet", [] {}, 1, 1, true, black},
        {"a long wait asks nothing", [&] { rig.advance(600); }, 1, 1, true, black},
        {"placed on a black tray", [&] { tray->told = Colours{.foreground = {}, .background = QColor(Qt::black)}; tray->tell(TrayChange::surroundings); }, 2, 1, true, white},
        {"the tray cannot say: the ink stays", [&] { tray->told.reset(); tray->tell(TrayChange::surroundings); }, 3, 1, true, white},
        {"changes together share a read",
         [&] {
             tray->told = Colours{.foreground = {}, .background = QColor(Qt::white)};
             for (int i = 0; i < 3; ++i) tray->tell(TrayChange::surroundings);
         },
         4, 1, true, black},
        {"black again", [&] { tray->told = Colours{.foreground = {}, .background = QColor(Qt::black)}; tray->tell(TrayChange::surroundings); }, 5, 1, true, white},
        {"a tray that states its colours", [&] { tray->told = Colours{.foreground = amber, .background = QColor(Qt::black)}; tray->tell(TrayChange::surroundings); }, 6, 1, true, amber},
        {"a tray of another kind took over: a new icon, its colours read", [&] { tray->told = Colours{.foreground = {}, .background = QColor(Qt::black)}; tray->tell(TrayChange::iconLost); }, 7, 2, true, white},
        {"the tray goes", [&] { tray->setPresent(false); }, 7, 2, false, QColor()},
        {"an icon lost with no tray there stays gone", [&] { tray->tell(TrayChange::iconLost); }, 7, 2, false, QColor()},
        {"the next tray, a white one", [&] { tray->told = Colours{.foreground = {}, .background = QColor(Qt::white)}; tray->setPresent(true); }, 8, 3, true, black},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        settle();
        rig.advance(TrayPresenter::colourDelay);
        EXPECT_EQ(tray->colourReads, step.reads);
        EXPECT_EQ(tray->made, step.made);
        EXPECT_EQ(presenter->shown(), step.shown);
        EXPECT_EQ(host.trayAvailable, step.shown);
        if (step.shown) {
            ASSERT_NE(tray->icon, nullptr);
            EXPECT_EQ(inkOf(tray->icon->picture), step.ink) << inkOf(tray->icon->picture).name().toStdString();
        }
    }
    DesktopScheme::set(SchemePreference::unknown);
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

// The window manager minimises the open panel: it counts as closed, and one click opens it.
TEST_F(TrayPresenterTest, AMinimisedPanelClosesAndOneClickOpensIt) {
    make();
    tray->icon->activate();
    settle();
    ASSERT_TRUE(presenter->panelIsOpen());
    presenter->panel()->setWindowState(Qt::WindowMinimized);
    settle();
    EXPECT_FALSE(presenter->panel()->isVisible()) << "closed";
    tray->icon->activate();
    settle();
    EXPECT_TRUE(presenter->panelIsOpen());
    EXPECT_FALSE(presenter->panel()->isMinimized());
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

// That nothing opened Help is said in the open panel; told after the panel closed, it is not
// said at the next opening.
TEST_F(TrayPresenterTest, HelpThatNothingOpenedIsSaidOnlyInTheOpeningThatAskedForIt) {
    make();
    tray->icon->activate();
    settle();
    MenuBarView& view = *presenter->panel();
    PanelStateView& state = view.panel().stateView();
    QMenu& gear = view.panel().bottomBar().settingsMenu().menu();
    gear.actions().at(2)->trigger(); // "Help…"
    ASSERT_TRUE(failOpening);
    failOpening(OpenFailure::noOpener);
    settle();
    EXPECT_TRUE(state.noticeLine().isVisibleTo(&view)) << "said while the panel is open";

    gear.actions().at(2)->trigger();
    testing::pressKey(view.panel(), Qt::Key_Escape);
    settle();
    ASSERT_FALSE(view.isVisible());
    failOpening(OpenFailure::noOpener); // known only after the panel closed
    tray->icon->activate();
    settle();
    ASSERT_TRUE(view.isVisible());
    rig.advance(2); // a line that leaves has faded out
    EXPECT_FALSE(state.noticeLine().isVisibleTo(&view)) << "said at the next opening";
}

// The application losing activation closes the panel once the panel had the focus. Told
// before that, it is the loss of the window that had the focus before the panel opened
// (closed or minimised just before the click on the icon, told a moment after it went), and
// the panel stays.
TEST_F(TrayPresenterTest, LosingActivationClosesThePanelOnlyOnceItHadTheFocus) {
    make();
    tray->icon->activate();
    MenuBarView& view = *presenter->panel();
    ASSERT_TRUE(view.isVisible());
    ASSERT_FALSE(view.isActiveWindow()) << "its activation is still on its way";
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    settle();
    EXPECT_TRUE(view.isVisible()) << "closed by the loss of the window before it";
    ASSERT_TRUE(view.isActiveWindow());
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    settle();
    EXPECT_FALSE(view.isVisible());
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

// Presses on the icon at the display server's times, with the desktop's double-click
// interval: while the panel is open it holds the pointer, so a press on the icon's place
// reaches the panel, which hands it on. A double click ends with the panel open whether it
// began closed or open; two presses further apart are two clicks; a third press starts over.
TEST_F(TrayPresenterTest, ADoubleClickOnTheIconShowsThePanelFromClosedOrOpen) {
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(400);
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });
    enum class Kind { icon, iconWhileOpen, escape, hostActivate };
    struct Press {
        Kind kind;
        std::uint32_t time = 0;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
        bool open;
    };
    const Case cases[] = {
        {"a double click from closed", {{Kind::icon, 1000}, {Kind::iconWhileOpen, 1150}}, true},
        {"a double click from open",
         {{Kind::icon, 1000}, {Kind::iconWhileOpen, 3000}, {Kind::icon, 3200}},
         true},
        {"two clicks further apart than the interval", {{Kind::icon, 1000}, {Kind::iconWhileOpen, 1401}}, false},
        {"a triple click starts over", {{Kind::icon, 1000}, {Kind::iconWhileOpen, 1100}, {Kind::iconWhileOpen, 1200}}, false},
        {"a click soon after Escape", {{Kind::icon, 1000}, {Kind::escape}, {Kind::icon, 1100}}, true},
        {"across the wrap of the server's clock", {{Kind::icon, 0xffffff00U}, {Kind::iconWhileOpen, 0x40}}, true},
        {"a host's activations, each a click", {{Kind::hostActivate}, {Kind::hostActivate}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        tray->icon->place = QRect(900, 0, 22, 22);
        settle();
        for (const Press& press : c.presses) {
            MenuBarView* view = presenter->panel();
            switch (press.kind) {
            case Kind::icon: tray->icon->activate(press.time); break;
            case Kind::hostActivate: tray->icon->activate(); break;
            case Kind::escape: QTest::keyClick(view, Qt::Key_Escape); break;
            case Kind::iconWhileOpen: {
                ASSERT_TRUE(view && view->isVisible());
                const QPoint global = tray->icon->place.center();
                QMouseEvent down(QEvent::MouseButtonPress, view->mapFromGlobal(QPointF(global)), QPointF(global),
                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                down.setTimestamp(press.time);
                QApplication::sendEvent(view, &down);
                break;
            }
            }
            settle();
        }
        EXPECT_EQ(presenter->panelIsOpen(), c.open);
        presenter.reset();
    }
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

TEST(TrayPresenterPlacement, ThePanelOpensFromTheTraysEdgeInsideTheScreen) {
    const QRect small(0, 0, 1024, 600);
    const QRect wide(0, 0, 1920, 1080);
    const QRect square(0, 0, 1024, 768);
    const QSize panel(320, 400);
    using E = TrayPresenter::Edge;
    struct Case {
        const char* name;
        QSize size;
        QRect anchor; // the icon's place, or 1 × 1 at the pointer
        QRect screen;
        QRect available;
        E edge;
        QPoint at;
        int room;
    };
    const Case cases[] = {
        {"above an icon of a bottom tray", panel, {600, 576, 24, 24}, small, small, E::bottom, {452, 176}, 576},
        {"above it where the desktop leaves the tray out", panel, {600, 576, 24, 24}, small, {0, 0, 1024, 576}, E::bottom,
         {452, 176}, 576},
        {"below an icon of a top tray, kept inside on the right", panel, {1880, 0, 24, 24}, wide, wide, E::top, {1600, 24},
         1056},
        {"below a top tray that the desktop leaves out", panel, {900, 4, 20, 20}, wide, {0, 28, 1920, 1052}, E::top,
         {750, 28}, 1052},
        {"beside an icon of a left tray", panel, {0, 300, 24, 24}, square, square, E::left, {24, 112}, 768},
        {"beside an icon in the lower corner of a right tray", panel, {1000, 740, 24, 24}, square, square, E::right,
         {680, 368}, 768},
        {"at the pointer near the top", panel, {600, 5, 1, 1}, square, square, E::top, {440, 6}, 762},
        {"a top tray's icon lower down leaves less room", {320, 300}, {400, 250, 24, 24}, {0, 0, 800, 600}, {0, 0, 800, 600},
         E::top, {252, 274}, 326},
        {"taller than the room: its top shows", {320, 700}, {600, 576, 24, 24}, small, small, E::bottom, {452, 0}, 576},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrayPresenter::trayEdge(c.anchor, c.screen, c.available), c.edge);
        EXPECT_EQ(TrayPresenter::placement(c.size, c.anchor, c.screen, c.available), c.at);
        EXPECT_EQ(TrayPresenter::room(c.anchor, c.screen, c.available), c.room);
        const QRect placed(c.at, c.size);
        if (c.size.height() <= c.room) {
            EXPECT_FALSE(placed.intersects(c.anchor)) << "over the icon";
        }
    }
}

// The real panel opened from a fake icon on the offscreen screen: placed again as its
// content grows while it is open, and no higher than the room beside the icon, with the
// head and the bottom bar whole and the agent list scrolling.
TEST_F(TrayPresenterTest, TheOpenPanelStaysBesideTheIconAsItGrowsAndFitsTheRoom) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect icon;
        bool above;
    };
    const Case cases[] = {
        {"a bottom tray", {screen.center().x() - 12, screen.bottom() - 23, 24, 24}, true},
        {"a top tray", {screen.center().x() - 12, screen.top(), 24, 24}, false},
        {"a top tray with little room below", {screen.center().x() - 12, screen.top() + 250, 24, 24}, false},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tray->icon->place = c.icon;
        change(fixture("no-agents"));
        tray->icon->activate();
        settle();
        MenuBarView& view = *presenter->panel();
        ASSERT_TRUE(view.isVisible());
        const int before = view.panel().height();
        change(fixture("twelve-working"));
        for (int frame = 0; frame < 100; ++frame) rig.advance(0.05); // the state change's move ends
        const QRect panel(view.geometry().topLeft() + QPoint(view.margins().left(), view.margins().top()),
                          view.panel().size());
        EXPECT_GT(panel.height(), before) << "it grew";
        EXPECT_TRUE(screen.contains(panel)) << panel.x() << "," << panel.y() << " " << panel.height();
        const int gap = c.above ? c.icon.top() - (panel.bottom() + 1) : panel.top() - (c.icon.bottom() + 1);
        EXPECT_EQ(gap, 0) << (c.above ? "right above the icon" : "right below the icon");
        const int room = TrayPresenter::room(c.icon, QGuiApplication::primaryScreen()->geometry(), screen);
        EXPECT_LE(panel.height(), room);
        const BottomBar& bar = view.panel().bottomBar();
        EXPECT_EQ(bar.geometry().bottom(), view.panel().height() - 1) << "the bottom bar is whole";
        EXPECT_EQ(bar.height(), bar.sizeHint().height());
        auto* list = dynamic_cast<AgentList*>(view.panel().stateView().list());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->scrolls(), list->estimate() > list->cap());
        if (room < 500) {
            EXPECT_TRUE(list->scrolls()) << "the list gives up what the room lacks";
        }
        view.hide();
        settle();
    }
}

} // namespace
} // namespace velkaro
