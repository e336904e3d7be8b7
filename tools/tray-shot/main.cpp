// tray-shot [--edge top|bottom|left|right] [--screen WxH] [folder] [fixtures]: shows the
// status item on a private X server of its own (800x600 unless --screen says) with trayer
// at the screen's top edge (or --edge) as its tray, over a host fed from panel fixtures,
// opens the panel with a click on the icon (xdotool) and writes the whole screen as
// "tray-<fixture>.png" into `folder` (default: the current folder), for a person to look
// at; with the panel of a fixture with session lines it also presses Tab until the focus
// stands on a bottom-bar button, then on an agent row, and writes "tray-focus-bar.png" and
// "tray-focus-row.png". With the panel of 14 agents it presses Tab once for each of the
// panel's stops and once more, writing "tray-tab-<n>.png" after each press and naming the
// stop on standard output (with "(unmarked)" or "(clipped)" where the stop does not show
// whole with its mark); then, with the focus left on the timer, it opens the panel again and
// chooses "Pause for 30 minutes" from the timer's menu with the mouse alone, and writes
// "tray-paused-by-mouse.png" (naming a control that shows the focus mark then, if any); then
// it resumes with Space on "Resume" and pauses again with Space, Down and Return on the timer,
// writing "tray-resumed-by-keyboard.png" and "tray-paused-by-keyboard.png" and naming where
// the focus stands after each. Runs on X11 (xcb) whatever
// QT_QPA_PLATFORM says; the session bus is kept out of reach, so the icon goes to trayer.

#include "App/QtMainQueue.hpp"
#include "App/SystemTray.hpp"
#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/Panel/AgentGroupView.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/Panel/Model/PanelCommands.hpp"
#include "UI/Rendering.hpp"
#include "UI/TrayPresenter.hpp"
#include "XvfbServer.hpp"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace velkaro;

bool spinUntil(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void pause(double seconds) { spinUntil([] { return false; }, seconds); }

// Ends the programs it started when it goes.
struct Started {
    std::vector<std::unique_ptr<QProcess>> processes;
    ~Started() {
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
            (*it)->terminate();
            (*it)->waitForFinished(3000);
        }
    }
};

int fail(const std::string& why) {
    std::fprintf(stderr, "tray-shot: %s\n", why.c_str());
    return 1;
}

// Commands that change nothing but a pause, which the host shows as the application would.
class PausingCommands final : public NoPanelCommands {
  public:
    PausingCommands(testing::FixtureHost& host, Date now) : host_(host), now_(now) {}
    void startPause(PauseChoice /*choice*/) override {
        PanelInput input = host_.panelInput();
        unpaused_ = input;
        input.pausedUntil = now_ + 30 * 60;
        input.decision.headline = HoldHeadline::paused(*input.pausedUntil);
        host_.setInput(std::move(input));
    }
    void resumeNow() override {
        if (unpaused_) host_.setInput(*std::exchange(unpaused_, std::nullopt));
    }

  private:
    testing::FixtureHost& host_;
    Date now_;
    std::optional<PanelInput> unpaused_;
};

// A click of the left button at `at`, in global coordinates (xdotool).
void clickAt(QPoint at) {
    QProcess::execute(QStringLiteral("xdotool"),
                      {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Whether `widget` shows whole inside each of its ancestors up to its window: nothing clips it.
bool shownWhole(const QWidget& widget) {
    const QWidget* top = widget.window();
    const QRect whole(widget.mapTo(top, QPoint(0, 0)), widget.size());
    for (const QWidget* at = widget.parentWidget(); at && at != top; at = at->parentWidget())
        if (!QRect(at->mapTo(top, QPoint(0, 0)), at->size()).contains(whole)) return false;
    return true;
}

std::string nameOf(const QWidget& widget) {
    const QString name = widget.objectName().isEmpty() ? widget.accessibleName() : widget.objectName();
    return (name.isEmpty() ? QString::fromUtf8(widget.metaObject()->className()) : name).toStdString();
}

} // namespace

// Writes the whole screen to `path` and names it on standard output; whether it was written.
bool writeScreen(const std::filesystem::path& path) {
    if (!QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(QString::fromStdString(path.string()), "PNG"))
        return false;
    std::printf("%s\n", path.c_str());
    return true;
}

// Presses Tab (xdotool) until the focus stands on a widget that `wanted` accepts, at most
// 40 times; whether it got there.
bool tabTo(const std::function<bool(QWidget*)>& wanted) {
    for (int press = 0; press < 40; ++press) {
        QProcess::execute(QStringLiteral("xdotool"), {"key", "Tab"});
        pause(0.2);
        if (wanted(QApplication::focusWidget())) return true;
    }
    return false;
}

int main(int argc, char** argv) {
    std::string edge = "top";
    std::string screenSize = "800x600";
    std::vector<std::string> places;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--edge" || argument == "--screen") && i + 1 < argc) {
            (argument == "--edge" ? edge : screenSize) = argv[++i];
        } else if (argument.starts_with("--")) {
            return fail("unknown option " + argument +
                        "\nusage: tray-shot [--edge top|bottom|left|right] [--screen WxH] [folder] [fixtures]");
        } else {
            places.push_back(argument);
        }
    }
    const std::filesystem::path folder = places.size() > 0 ? places[0] : ".";
    const std::filesystem::path fixtures = places.size() > 1 ? places[1] : VELKARO_PANEL_FIXTURES;

    const tools::XvfbServer server(screenSize + "x24");
    if (server.display().empty()) return fail("Xvfb does not start");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    Started started;
    auto trayer = std::make_unique<QProcess>();
    trayer->start(QStringLiteral("trayer"), {"--edge", QString::fromStdString(edge), "--widthtype", "request", "--height", "24"});
    if (!trayer->waitForStarted(5000)) return fail("trayer does not start (scripts/setup-debian installs it)");
    started.processes.push_back(std::move(trayer));

    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tray-shot", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    QApplication application(argc, argv);
    if (auto pinned = Rendering::pin(application, Rendering::Scheme::light); !pinned) return fail(pinned.error());
    std::filesystem::create_directories(folder);

    for (const std::string name : {"three-working", "held-wait", "battery-stop", "cannot-hold", "twelve-working",
                                   "session-lines", "fourteen-agents"}) {
        auto input = testing::readPanelFixture(fixtures / (name + ".json"));
        if (!input) return fail(name + ": " + input.error());
        QtMainQueue queue;
        // The panel reads its dates at the moment the fixtures were taken.
        const FakeClocks clocks(/*wall=*/1'800'000'000.0);
        testing::FixtureHost host(*input);
        PausingCommands commands(host, clocks.wallNow());
        SystemTray tray(queue, queue, qgetenv("DISPLAY").toStdString());
        TrayPresenter presenter(TrayPresenter::Parts{.host = host,
                                                     .commands = commands,
                                                     .tray = tray,
                                                     .main = queue,
                                                     .clocks = clocks,
                                                     .openPreferences = [] {},
                                                     .quit = [] {}});
        if (!spinUntil([&] { return presenter.shown() && !presenter.icon()->geometry().isEmpty(); }, 10))
            return fail("trayer did not take the icon");
        pause(0.5);
        const QPoint icon = presenter.icon()->geometry().center();
        QProcess::execute(QStringLiteral("xdotool"), {"mousemove", QString::number(icon.x()), QString::number(icon.y()),
                                                      "click", "1"});
        if (!spinUntil([&] { return presenter.panelIsOpen() && presenter.panel()->isOpen(); }, 5))
            return fail("the click on the icon opened no panel");
        pause(1.0); // the panel's opening and the mascot settle
        const auto path = folder / ("tray-" + name + ".png");
        if (!writeScreen(path)) return fail("cannot write " + path.string());
        if (name == "session-lines") {
            PanelView& panel = presenter.panel()->panel();
            if (!tabTo([&](QWidget* focus) { return focus && focus->parentWidget() == &panel.bottomBar(); }))
                return fail("Tab did not reach a bottom-bar button");
            pause(0.3);
            if (!writeScreen(folder / "tray-focus-bar.png")) return fail("cannot write tray-focus-bar.png");
            if (!tabTo([](QWidget* focus) { return dynamic_cast<GroupHeaderButton*>(focus) != nullptr; }))
                return fail("Tab did not reach an agent row");
            pause(0.3);
            if (!writeScreen(folder / "tray-focus-row.png")) return fail("cannot write tray-focus-row.png");
        }
        if (name == "fourteen-agents") {
            PanelView& panel = presenter.panel()->panel();
            const std::size_t presses = panel.tabStops().size() + 1; // and round to the first again
            for (std::size_t press = 1; press <= presses; ++press) {
                QProcess::execute(QStringLiteral("xdotool"), {"key", "Tab"});
                pause(0.6); // the list's scrolling and the mark settle
                const QWidget* focus = QApplication::focusWidget();
                if (!focus) return fail("Tab left no focus");
                char number[8];
                std::snprintf(number, sizeof number, "%02zu", press);
                const auto picture = folder / ("tray-tab-" + std::string(number) + ".png");
                if (!writeScreen(picture)) return fail("cannot write " + picture.string());
                std::printf("  %s%s%s\n", nameOf(*focus).c_str(), FocusMark::shows(*focus) ? "" : " (unmarked)",
                            shownWhole(*focus) ? "" : " (clipped)");
            }
            // The focus left on the timer, the panel opened again and paused with the mouse alone:
            // the timer's menu, then its first pause. The timer hides, and the toolkit moves its
            // focus on "for Tab".
            BarMenuButton* timerButton = &panel.bottomBar().pauseMenu();
            if (!tabTo([&](QWidget* focus) { return focus == timerButton; })) return fail("Tab did not reach the timer");
            presenter.panel()->hide();
            pause(0.3);
            clickAt(presenter.icon()->geometry().center());
            if (!spinUntil([&] { return presenter.panel()->isOpen(); }, 5)) return fail("the panel did not open again");
            pause(0.5);
            BarMenuButton& timer = presenter.panel()->panel().bottomBar().pauseMenu();
            QTimer::singleShot(800, [&timer] { // in the menu's own loop
                QMenu& menu = timer.menu();
                for (QAction* action : menu.actions())
                    if (action->text() == QStringLiteral("Pause for 30 minutes"))
                        clickAt(menu.mapToGlobal(menu.actionGeometry(action).center()));
            });
            clickAt(timer.mapToGlobal(timer.rect().center()));
            if (!spinUntil([&] { return timer.isHidden(); }, 10)) return fail("the pause hid no timer");
            pause(0.6);
            if (!writeScreen(folder / "tray-paused-by-mouse.png")) return fail("cannot write tray-paused-by-mouse.png");
            const QWidget* focus = QApplication::focusWidget();
            std::printf("  focus after the pause: %s%s\n", focus ? nameOf(*focus).c_str() : "none",
                        focus && FocusMark::shows(*focus) ? " (marked)" : "");
            // Then from the keyboard alone: Space on "Resume"; Space on the timer, Down and
            // Return for its first pause.
            BottomBar& bar = presenter.panel()->panel().bottomBar();
            if (!tabTo([&](QWidget* at) { return at == &bar.timedButton(); })) return fail("Tab did not reach Resume");
            const auto byKeyboard = [&](const char* picture, const QStringList& keys, const std::function<bool()>& done) {
                QProcess::execute(QStringLiteral("xdotool"), QStringList{"key", "--delay", "300"} + keys);
                if (!spinUntil(done, 10)) return false;
                pause(0.6);
                if (!writeScreen(folder / picture)) return false;
                const QWidget* at = QApplication::focusWidget();
                std::printf("  focus: %s%s\n", at ? nameOf(*at).c_str() : "none", at && FocusMark::shows(*at) ? " (marked)" : "");
                return true;
            };
            if (!byKeyboard("tray-resumed-by-keyboard.png", {"space"}, [&] { return !bar.pauseMenu().isHidden(); }))
                return fail("Space on Resume did not resume");
            if (!byKeyboard("tray-paused-by-keyboard.png", {"space", "Down", "Return"}, [&] { return bar.pauseMenu().isHidden(); }))
                return fail("the timer's menu did not pause from the keyboard");
        }
        presenter.panel()->hide();
        pause(0.2);
    }
    return 0;
}
