// The real panel of a panel fixture on a real X server, over a stand-in of the state hub:
// shown in a window of its own with its clock running. With motion reduced nothing moves and
// only the once-a-second evaluation works; with motion on, the mascot floats, blinks and
// steams as in the open panel. After a warm-up it measures the process's processor time over
// the given seconds with the panel open, then again with the window hidden, and prints each
// as a share of one core. Run it through bench/panel_open.sh (under Xvfb).
//
//   PanelOpen [seconds] [fixture] [reduced|moving] [counting]
//     (defaults: 10, smoke-five-agents, reduced; the fixture is a name in the panel fixtures;
//     with "counting" the first row's detail counts on every second)

#include "App/QtMainQueue.hpp"
#include "PanelFixture.hpp"
#include "Platform/Clocks.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/PanelDispatcher.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/Panel/WindowVisibility.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Rendering.hpp"

#include <QApplication>
#include <QTimer>


#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace velkaro;

// Waits `seconds` on the event loop, then calls `next`.
void after(double seconds, std::function<void()> next) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), std::move(next));
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string fixture = argc > 2 ? argv[2] : "smoke-five-agents";
    const bool moving = argc > 3 && std::string(argv[3]) == "moving";
    const bool counting = argc > 4 && std::string(argv[4]) == "counting";
    QApplication application(argc, argv);
    if (auto pinned = Rendering::pin(application, Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "PanelOpen: %s\n", pinned.error().c_str());
        return 1;
    }
    ReduceMotion::set(!moving);
    const auto input = testing::readPanelFixture(testing::panelFixtures() / (fixture + ".json"));
    if (!input) {
        std::fprintf(stderr, "PanelOpen: %s\n", input.error().c_str());
        return 1;
    }

    QtMainQueue main;
    NoPanelCommands commands;
    auto holder = std::make_shared<WindowVisibility::Holder>();
    PanelDispatcher dispatcher(commands, holder);
    PanelSnapshot snapshot = PanelSnapshot::of(*input);
    if (counting) {
        // The first row's detail counts on every second, so that its digits move each time
        // the panel's clock ticks.
        snapshot.state = [state = snapshot.state](Date now) {
            PanelState shown = state(now);
            if (!shown.groups.empty())
                shown.groups.front().header.detail = "Working for " + std::to_string(static_cast<long long>(now) % 100000) + " minutes";
            return shown;
        };
    }
    PanelView panel(PanelView::Parts{.snapshot = std::move(snapshot),
                                     .enabled = Binding<bool>::local(input->enabled),
                                     .mode = Binding<AwakeMode>::local(input->mode),
                                     .startsExpanded = false,
                                     .startsToggled = {},
                                     .perform = [&](const PanelAction& action) { dispatcher.perform(action, [] {}); },
                                     .openPreferences = [] {},
                                     .quit = [] {}},
                    PanelContext::Services{.main = main, .clocks = SystemClocks::shared()});
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The panel is open while its window is on screen, as the status item wires it.
    PanelContext& context = panel.context();
    new WindowVisibility({[&] { return context.panelIsOpen(); }, [&](bool open) { context.setPanelIsOpen(open); }}, holder,
                         main, &panel);
    context.setPanelIsOpen(false);
    panel.show();

    double open = 0;
    int openRenders = 0;
    const auto measure = [&](std::function<void(double share, int renders)> done) {
        const double start = processorSeconds();
        const int renders = panel.stateView().renders();
        after(seconds, [&, start, renders, done] { done((processorSeconds() - start) / seconds, panel.stateView().renders() - renders); });
    };
    after(2.0, [&] { // warm-up with the panel open
        measure([&](double share, int renders) {
            open = share;
            openRenders = renders;
            panel.hide();
            after(1.0, [&] {
                measure([&](double hidden, int hiddenRenders) {
                    std::printf("%s, motion %s%s\n", fixture.c_str(), moving ? "on" : "reduced",
                                counting ? ", a detail counting each second" : "");
                    std::printf("panel open:   %5.2f %% of one core (%d evaluations in %.0f s; the bar built %d times since the start)\n",
                                open * 100, openRenders, seconds, panel.bottomBar().builds());
                    std::printf("panel hidden: %5.2f %% of one core (%d evaluations in %.0f s)\n", hidden * 100,
                                hiddenRenders, seconds);
                    QCoreApplication::quit();
                });
            });
        });
    });
    return QApplication::exec();
}
