// tray-shot [folder] [fixtures]: shows the status item on a private X server of its own
// with trayer as its tray, over a host fed from panel fixtures, opens the panel with a click
// on the icon (xdotool) and writes the whole screen as "tray-<fixture>.png" into `folder`
// (default: the current folder), for a person to look at. Runs on X11 (xcb) whatever
// QT_QPA_PLATFORM says; the session bus is kept out of reach, so the icon goes to trayer.

#include "App/QtMainQueue.hpp"
#include "App/SystemTray.hpp"
#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "UI/MenuBarView.hpp"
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

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const std::filesystem::path fixtures = argc > 2 ? argv[2] : VELKARO_PANEL_FIXTURES;

    const tools::XvfbServer server("800x600x24");
    if (server.display().empty()) return fail("Xvfb does not start");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    Started started;
    auto trayer = std::make_unique<QProcess>();
    trayer->start(QStringLiteral("trayer"), {"--edge", "top", "--widthtype", "request", "--height", "24"});
    if (!trayer->waitForStarted(5000)) return fail("trayer does not start (scripts/setup-debian installs it)");
    started.processes.push_back(std::move(trayer));

    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tray-shot", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    QApplication application(argc, argv);
    if (auto pinned = Rendering::pin(application, Rendering::Scheme::light); !pinned) return fail(pinned.error());
    std::filesystem::create_directories(folder);

    for (const std::string name : {"three-working", "held-wait", "battery-stop"}) {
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
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const auto path = folder / ("tray-" + name + ".png");
        if (!screen.save(QString::fromStdString(path.string()), "PNG")) return fail("cannot write " + path.string());
        std::printf("%s\n", path.c_str());
        presenter.panel()->hide();
        pause(0.2);
    }
    return 0;
}
