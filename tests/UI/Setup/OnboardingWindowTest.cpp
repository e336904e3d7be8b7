/*
 * Drives the set-up window as a user would, over a fake hub whose state the tests set and whose
 * recorded calls they read back. The fixture lays down a hook tool and two agents without hooks,
 * so the window goes through welcome, hooks and done unless a test changes the hub before show().
 * Buttons are found by their visible text, and a settle after the click lets page changes and
 * deletions finish before the checks. The pages are chosen when the window is built; showing it
 * again while open keeps them, and closing it lets the next show() choose afresh.
 */
#include "UI/OnboardingWindow.hpp"

#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/OnboardingView.hpp"

#include "Platform/Places.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Widgets.hpp"

#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <fstream>

namespace velkaro {
namespace {

using Step = OnboardingStep;
using testing::button;
using testing::FakeSettingsHub;

// Every catalog entry `configMissing` but the given ones.
std::map<std::string, HookStatus> statuses(std::map<std::string, HookStatus> given) {
    // try_emplace leaves an entry that is already there alone, so the given statuses win;
    // statuses({}) makes every agent configMissing.
    for (const auto& entry : HookCatalog::entries())
        given.try_emplace(entry.id, HookStatus::configMissing());
    return given;
}

// A hub with a hook tool in its install folder and two agents whose hooks are not there.
class OnboardingWindowTest : public ::testing::Test {
  public:
    void SetUp() override {
        testing::ensureApplication();
        const auto tool = hookCommandPath(folder.path());
        std::filesystem::create_directories(tool.parent_path());
        // The temporary stream closes at the end of this statement, so the file exists with its
        // content before the permissions are set on it.
        std::ofstream(tool) << "#!/bin/sh\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        hub.folder = folder.path();
        hub.statuses = statuses({{"claude", HookStatus::notInstalled()}, {"codex", HookStatus::notInstalled()}});
        hub.login = LoginItemState::off;
    }
    // Runs before the members are destroyed, so a window still waiting for its deletion goes while
    // the hub and the folder exist.
    void TearDown() override { testing::settle(); }

    // Dereferences without a check: valid only between show() and the closing of the window, when
    // view() is not null.
    OnboardingView& view() { return *window.view(); }
    void press(const char* text) {
        QAbstractButton* b = button(view(), QString::fromUtf8(text));
        // A failed ASSERT returns from press() alone; the calling test goes on with its next line.
        ASSERT_NE(b, nullptr) << text;
        b->click();
        testing::settle();
    }

    testing::TempDir folder;
    FakeSettingsHub hub;
    // Declared after the hub, so it is destroyed before the hub it was shown over.
    OnboardingWindow window;
};

TEST_F(OnboardingWindowTest, IsOneFixedClosableWindowAsWideAsItsPages) {
    window.show(hub);
    QWidget* shown = window.window();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowTitle(), "Set up agent zumbrel");
    const Qt::WindowFlags flags = shown->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(shown->width(), 480);
    // Equal minimum and maximum sizes are what fixes the window, so both must move together when a
    // page of another height comes up.
    EXPECT_EQ(shown->minimumSize(), shown->maximumSize()); // no resizing
    EXPECT_EQ(view().inputs().steps, (std::vector<Step>{Step::welcome, Step::hooks, Step::done}));

    // The height follows the page.
    const int welcome = shown->height();
    press("Continue");
    EXPECT_EQ(view().step(), Step::hooks);
    EXPECT_GT(shown->height(), welcome);
    EXPECT_EQ(shown->minimumSize(), shown->maximumSize());
}

TEST_F(OnboardingWindowTest, StaysInsideTheScreenWithItsButtonsAndShrinksWithThePage) {
    const QRect screen(0, 0, 1024, 768);
    // The top edge moves down by 32, which leaves 1024 x 736 from y = 32.
    const QRect area = screen.adjusted(0, 32, 0, 0); // less a desktop panel at the top
    // The window asks this function for the usable area, so the test does not depend on the screen
    // it runs on.
    OnboardingWindow small([area] { return area; });
    std::map<std::string, HookStatus> all;
    for (const auto& entry : HookCatalog::entries())
        all.emplace(entry.id, HookStatus::notInstalled());
    // Six rows are what makes the hooks page taller than the area; a catalog of another size stops
    // the test here instead of failing obscurely below.
    ASSERT_EQ(all.size(), 6U);
    hub.statuses = all;
    small.show(hub);
    QWidget& shown = *small.window();
    OnboardingView& pages = *small.view();
    // The area is in screen coordinates, so the widget's corner is mapped to them before
    // comparing.
    const auto inside = [&](const QWidget& widget) {
        return area.contains(QRect(widget.mapToGlobal(QPoint()), widget.size()));
    };
    // Hides the fixture's press(), which looks in the fixture's own window; that one is not shown
    // in this test.
    const auto press = [&](const char* text) {
        QAbstractButton* b = button(pages, QString::fromUtf8(text));
        ASSERT_NE(b, nullptr) << text;
        b->click();
        testing::settle();
    };
    EXPECT_TRUE(area.contains(shown.frameGeometry()));
    press("Continue");
    ASSERT_EQ(pages.step(), Step::hooks);
    ASSERT_EQ(pages.inputs().hookRows.size(), 6U);

    const int hooksHeight = shown.height();
    EXPECT_GT(pages.heightForWidth(OnboardingView::windowWidth), area.height()) << "the page needs more";
    // A scroll bar's maximum is 0 when everything fits, so a value above 0 means part of the page
    // is out of sight.
    EXPECT_GT(pages.pageArea().verticalScrollBar()->maximum(), 0) << "so it scrolls";
    EXPECT_TRUE(area.contains(shown.frameGeometry()));
    for (const char* text : {"Skip", "Turn on"}) {
        SCOPED_TRACE(text);
        QAbstractButton* b = button(pages, QString::fromUtf8(text));
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(inside(*b));
    }
    EXPECT_EQ(shown.minimumSize(), shown.maximumSize()); // still no resizing

    // A disclosure opens the page further; closed again, the window is as it was.
    auto* disclosure = pages.findChild<QAbstractButton*>(QStringLiteral("show-changes-claude"));
    ASSERT_NE(disclosure, nullptr);
    disclosure->click();
    testing::settle();
    // Not strictly greater: a window that already fills the area cannot grow, and then the opened
    // text only lengthens the scrolling.
    EXPECT_GE(shown.height(), hooksHeight);
    EXPECT_TRUE(area.contains(shown.frameGeometry()));
    EXPECT_TRUE(inside(*button(pages, "Turn on")));
    disclosure->click();
    testing::settle();
    EXPECT_EQ(shown.height(), hooksHeight);
    EXPECT_EQ(pages.height(), hooksHeight);

    // A page that fits shows whole, without scrolling, and the window shrinks to it.
    press("Skip");
    ASSERT_EQ(pages.step(), Step::done);
    EXPECT_LT(shown.height(), hooksHeight);
    EXPECT_EQ(shown.height(), pages.heightForWidth(OnboardingView::windowWidth));
    EXPECT_EQ(pages.pageArea().verticalScrollBar()->maximum(), 0);
}

// The cases share one window and one hub, so each show() also relies on the case before having let
// go of everything.
TEST_F(OnboardingWindowTest, EveryWayOutMarksTheSetupCompletedAndForgetsTheWindow) {
    struct Case {
        const char* what;
        std::function<void(OnboardingWindowTest&)> leave;
    };
    const Case cases[] = {
        {"close button on the welcome page", [](auto& t) { t.window.window()->close(); }},
        {"Skip setup", [](auto& t) { t.press("Skip setup"); }},
        {"Escape on the focused Continue",
         [](auto& t) {
             // Sent to the button and not to the window: the press has to travel up through the
             // parents from a button that does not use it.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(button(t.view(), QStringLiteral("Continue")), &escape);
         }},
        {"Done",
         [](auto& t) {
             t.press("Continue");
             t.press("Skip");
             t.press("Done");
         }},
        {"next() past the last step",
         [](auto& t) {
             t.press("Continue");
             t.press("Skip");
             // Two presses have led to done, the last of the three steps, so this call has no page
             // left to go to.
             t.view().next();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for every case, so that the true found below comes from this way out.
        hub.completed = false;
        window.show(hub);
        // A QPointer turns null when its widget is destroyed, which tells a deleted window from
        // one merely closed.
        QPointer<QWidget> shown = window.window();
        c.leave(*this);
        // Closing directly and sending Escape do not settle by themselves as press() does, and the
        // deletion is left to the loop.
        testing::settle();
        EXPECT_TRUE(hub.completed);
        EXPECT_EQ(window.window(), nullptr);
        EXPECT_TRUE(shown.isNull()); // deleted
        EXPECT_EQ(hub.subscribers(), 0U);
    }
}

TEST_F(OnboardingWindowTest, ShowWhileOpenKeepsThePageAndTheSteps) {
    window.show(hub);
    QWidget* shown = window.window();
    press("Continue");
    const auto callsBefore = hub.calls.size();
    // With these three changes a newly built window would have lidClosed in place of hooks, as the
    // end of the test shows; the open one must keep its steps.
    hub.statuses = statuses({});
    hub.battery = true;
    hub.canSetUp = true;
    window.show(hub);
    EXPECT_EQ(window.window(), shown);
    EXPECT_EQ(view().step(), Step::hooks);
    EXPECT_EQ(view().inputs().steps, (std::vector<Step>{Step::welcome, Step::hooks, Step::done}));
    EXPECT_EQ(hub.calls.size(), callsBefore); // nothing read afresh
    EXPECT_FALSE(hub.completed);

    // Once closed, the next one is built with the pages chosen now.
    shown->close();
    testing::settle();
    window.show(hub);
    EXPECT_EQ(view().inputs().steps, (std::vector<Step>{Step::welcome, Step::lidClosed, Step::done}));
}

TEST_F(OnboardingWindowTest, LoginCheckboxIsTickedOnTheFirstRunOnly) {
    for (const bool completedBefore : {false, true}) {
        SCOPED_TRACE(completedBefore);
        hub.completed = completedBefore;
        // Emptied so that the positions counted from the end below belong to this round.
        hub.calls.clear();
        window.show(hub);
        press("Continue");
        press("Skip");
        auto* login = button(view(), "Open agent zumbrel when you log in");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->isChecked(), !completedBefore);
        press("Done");
        // Done hands over the login choice first and marks the set-up completed last, so the
        // choice is the last call but one.
        EXPECT_EQ(hub.calls.back(), "setOnboardingCompleted");
        EXPECT_EQ(hub.calls.at(hub.calls.size() - 2),
                  completedBefore ? "setOpenAtLogin false" : "setOpenAtLogin true");
    }
    // Where the login item is unavailable the last page has no checkbox at all, not a disabled
    // one, so the search by text finds null.
    hub.login = LoginItemState::unavailable;
    window.show(hub);
    press("Continue");
    press("Skip");
    EXPECT_EQ(button(view(), "Open agent zumbrel when you log in"), nullptr);
}

TEST_F(OnboardingWindowTest, TurnOnWithAFailureKeepsThePageShowsTheErrorAndTriesEveryEntry) {
    hub.failing = {"claude"};
    window.show(hub);
    press("Continue");
    press("Turn on");
    EXPECT_EQ(view().step(), Step::hooks);
    // One call for each agent: the failure of claude neither stops the others nor is retried
    // within the same press.
    EXPECT_EQ(std::count(hub.calls.begin(), hub.calls.end(), "setHooks codex on"), 1);
    EXPECT_EQ(std::count(hub.calls.begin(), hub.calls.end(), "setHooks claude on"), 1);
    auto* error = view().findChild<QLabel*>("hook-error-claude");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "cannot write claude");
    EXPECT_EQ(view().findChild<QLabel*>("hook-error-codex"), nullptr);
    // Codex went in: its row stays on the page with its new status.
    ASSERT_EQ(view().inputs().hookRows.size(), 2U);
    EXPECT_EQ(view().inputs().hookRows[1].status, HookStatus::installed(1));

    // The user unticks the failing agent and tries again.
    button(view(), "Claude Code")->click();
    press("Turn on");
    EXPECT_EQ(view().step(), Step::done);
    // Codex is still ticked, so the second press sends it again although it is installed already,
    // and its count goes from 1 to 2.
    EXPECT_EQ(std::count(hub.calls.begin(), hub.calls.end(), "setHooks codex on"), 2);
}

TEST_F(OnboardingWindowTest, AgentsNotOfferedAtBuildStayAwayWithoutTheHookTool) {
    // Both agents still lack their hooks, yet without the tool there is no hooks page.
    std::filesystem::remove(hookCommandPath(folder.path()));
    window.show(hub);
    EXPECT_EQ(view().inputs().steps, (std::vector<Step>{Step::welcome, Step::done}));
    window.window()->close();
    testing::settle();

    // An unreadable file at build is not offered when it is mended later.
    hub.statuses = statuses({{"claude", HookStatus::unreadable()}, {"codex", HookStatus::outdated()}});
    std::ofstream(hookCommandPath(folder.path())) << "#!/bin/sh\n";
    std::filesystem::permissions(hookCommandPath(folder.path()), std::filesystem::perms::owner_all);
    window.show(hub);
    // Mended only after show(), so the window was built while the file was unreadable; changed()
    // then tells the open window to look again.
    hub.statuses["claude"] = HookStatus::notInstalled();
    hub.changed();
    ASSERT_EQ(view().inputs().hookRows.size(), 1U);
    EXPECT_EQ(view().inputs().hookRows[0].id(), "codex");
}

TEST_F(OnboardingWindowTest, PagesFollowTheHubWhileOpen) {
    hub.battery = true;
    hub.canSetUp = true;
    window.show(hub);
    press("Continue");
    press("Skip");
    ASSERT_EQ(view().step(), Step::lidClosed);
    press("Set up\u2026");
    EXPECT_EQ(hub.calls.back(), "setUpHelper");
    // Setting the field alone tells nobody; changed() makes the open page swap its text and its
    // button without a new show().
    hub.helper = HelperStatus::requiresApproval;
    hub.changed();
    EXPECT_TRUE(testing::hasLabel(view(), "The helper of agent zumbrel was turned off on this computer."));
    press("Allow the helper again");
    EXPECT_EQ(hub.calls.back(), "allowHelperAgain");
}

} // namespace
} // namespace velkaro
