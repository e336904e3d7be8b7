// tray-shot [--edge top|bottom|left|right] [--screen WxH] [folder] [fixtures]: shows the
// status item on a private X server of its own (800x600 unless --screen says) with trayer
// at the screen's top edge (or --edge) as its tray, over a host fed from panel fixtures,
// opens the panel with a click on the icon (xdotool) and writes the whole screen as
// "tray-<fixture>.png" into `folder` (default: the current folder), for a person to look
// at; with the panel of a fixture with session lines it also presses Tab until the focus
// stands on a bottom-bar button, then on an agent row, and writes "tray-focus-bar.png" and
// "tray-focus-row.png". Runs on X11 (xcb) whatever QT_QPA_PLATFORM says; the session bus is
// kept out of reach, so the icon goes to trayer.

#include "App/QtMainQueue.hpp"
#include "App/SystemTray.hpp"
#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/Panel/AgentGroupView.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/Panel/Model/PanelCommands.hpp"
#include "UI/Rendering.hpp"
#include "UI/TrayPresenter.hpp"
#include "XvfbServer.hpp"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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

    for (const std::string name : {"three-working", "held-wait", "battery-stop", "twelve-working", "session-lines"}) {
        auto input = testing::readPanelFixture(fixtures / (name + ".json"));
        if (!input) return fail(name + ": " + input.error());
        QtMainQueue queue;
        // The panel reads its dates at the moment the fixtures were taken.
        const FakeClocks clocks(/*wall=*/1'800'000'000.0);
        testing::FixtureHost host(*input);
        NoPanelCommands commands;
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
        presenter.panel()->hide();
        pause(0.2);
    }
    return 0;
}
