#include "App/SmokeRun.hpp"

#include "App/InertParts.hpp"
#include "App/Scenes.hpp"
#include "Detection/Lab/SmokeHealth.hpp"
#include "Platform/FileIO.hpp"
#include "Power/SleepFlagController.hpp"
#include "Shortcut/HotKeys.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/TrayPresenter.hpp"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace velkaro {
namespace {

using Step = SmokeMeasurements::Step;

// Ticks of its run loop that a run waits past its end, at most, for the steps it started
// and its first engine sample: a minute of a healthy loop. Counted in ticks, not seconds, so
// that a machine that starves the run of a processor slows this bound down with the run.
constexpr int ticksPastEndLimit = 600;

// What the steps keep until the process ends, which it does with `_exit`.
struct Steps {
    std::optional<SmokeTest::Launched> launched;
    std::vector<QTimer*> timers;
    int stepsUnderway = 0;   // started and not yet at their end
    bool endDue = false;     // the run's time is up
    int ticksPastEnd = 0;
    Step iconToggle = Step::notRun;
    Step settingsWindow = Step::notRun;
    Step panel = Step::notRun;
    std::optional<WillChangeAnnouncer::Subscription> publishes;
    SmokeTest::ClickSwallower* clicks = nullptr;
    PanelView* panelWindow = nullptr;
};

Steps& steps() {
    static Steps* const state = new Steps();
    return *state;
}

// Keeps the timer for the rest of the run; it runs on the main run loop, nested loops
// included.
void schedule(QTimer* timer) {
    timer->setTimerType(Qt::PreciseTimer);
    timer->start();
    steps().timers.push_back(timer);
}

void every(double seconds, std::function<void()> action) {
    auto* timer = new QTimer();
    timer->setInterval(static_cast<int>(seconds * 1000));
    QObject::connect(timer, &QTimer::timeout, std::move(action));
    schedule(timer);
}

void after(double seconds, std::function<void()> action) {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setInterval(static_cast<int>(std::max(seconds, 0.0) * 1000));
    QObject::connect(timer, &QTimer::timeout, std::move(action));
    schedule(timer);
}

// Runs `then` once `holds` does, as seen every 0.05 s on the main run loop; never, should it
// never hold: the run then ends with its step unfinished, at the latest `ticksPastEndLimit`
// ticks past its time.
void once(std::function<bool()> holds, std::function<void()> then) {
    auto* timer = new QTimer();
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, holds = std::move(holds), then = std::move(then)] {
        if (!holds()) return;
        timer->stop();
        then();
    });
    schedule(timer);
}

// --- The status item as the steps see it

// The application's icon in a tray; none without a status item or a tray, or while it is
// hidden.
TrayIcon* trayIcon() {
    StatusItem* item = steps().launched->statusItem;
    return item ? item->presenter().icon() : nullptr;
}

// In the tray, and placed there where the tray tells where its icons are (an XEmbed tray,
// as `placed` says, noted when the icon step started; a StatusNotifierItem's host does not
// tell).
bool statusItemVisible(bool placed) {
    const TrayIcon* icon = trayIcon();
    return icon && (!placed || !icon->geometry().isEmpty());
}

bool statusItemHasImage() {
    StatusItem* item = steps().launched->statusItem;
    return item && SmokeTest::hasVisiblePixel(item->iconImage());
}

// --- The end

// Ends the run once its time is up, the launch has come, the steps it started have come to
// their ends and the engine gave its first sample, or once the run has waited
// `ticksPastEndLimit` ticks past its time for them.
void endWhenSettled() {
    const Steps& state = steps();
    if (!state.endDue) return;
    const bool settled = state.launched && state.stepsUnderway == 0 && state.launched->hub->samples() > 0;
    if (settled || state.ticksPastEnd >= ticksPastEndLimit) SmokeTest::finish();
}

// A step has come to its end, whatever its outcome.
void stepEnded() {
    --steps().stepsUnderway;
    endWhenSettled();
}

// --- Steps

// Whether the desktop has a tray for the status item, as the status item found.
bool trayPresent() { return steps().launched->hub->statusItemAvailable(); }

void hideIcon() {
    Steps& state = steps();
    const TrayIcon* icon = trayIcon();
    if (!icon) {
        // Without a tray there is no icon to hide: the step does not run.
        if (trayPresent() || state.launched->statusItem == nullptr) state.iconToggle = Step::skipped;
        stepEnded();
        return;
    }
    const bool placed = !icon->geometry().isEmpty();
    if (!statusItemVisible(placed)) {
        state.iconToggle = Step::failed;
        stepEnded();
        return;
    }
    const MenuBarIconBinding inserted{*state.launched->hub};
    SmokeTest::meter().markStep();
    state.iconToggle = Step::failed; // until the icon has gone and the tray shows it again
    inserted.set(false);
    once([placed] { return !statusItemVisible(placed); }, [inserted, placed] {
        SmokeTest::meter().markStep();
        inserted.set(true);
        once([placed] { return statusItemVisible(placed); }, [] {
            SmokeTest::meter().markStep();
            steps().iconToggle = Step::ok;
            stepEnded();
        });
    });
}

QWidget* settingsWindow() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("settings")) return window;
    return nullptr;
}

// The settings window on screen: shown, and exposed by the display server.
bool settingsShown() {
    const QWidget* window = settingsWindow();
    return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

void openSettings() {
    SmokeTest::meter().markStep();
    steps().settingsWindow = Step::failed; // until it shows
    steps().launched->openSettings();
    once(settingsShown, [] {
        SmokeTest::meter().markStep();
        steps().settingsWindow = Step::ok;
        settingsWindow()->close();
        stepEnded();
    });
}

void showPanel() {
    SmokeTest::meter().markStep();
    const PanelInput input = SmokeTest::panelInput();
    auto* view = new PanelView(PanelView::Parts{.snapshot = PanelSnapshot::of(input),
                                                .enabled = Binding<bool>::local(true),
                                                .mode = Binding<AwakeMode>::local(AwakeMode::agentWorking),
                                                .startsExpanded = false,
                                                .startsToggled = {},
                                                .perform = [](const PanelAction&) {},
                                                .openPreferences = [] {},
                                                .quit = [] {}},
                               PanelContext::Services{.main = steps().launched->main, .clocks = SystemClocks::shared()});
    view->context().setPanelIsOpen(true);
    // A tool window that takes no focus, off the screen.
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    const QSize size = view->sizeHint();
    view->setGeometry(QRect(QPoint(-4000, -4000), size));
    view->show();
    steps().panelWindow = view;

    // Open for a second: a stretch of the run with the panel open, not a wait for anything
    // (what it checks holds from its showing, off the screen, where no display server
    // exposes it).
    after(0.5, [] { SmokeTest::meter().markStep(); });
    after(1.0, [height = size.height()] {
        SmokeTest::meter().markStep();
        SmokeTest::meter().panelOpened();
        PanelView* window = steps().panelWindow;
        steps().panel = height > 96 && window->isVisible() ? Step::ok : Step::failed;
        if (const char* picture = std::getenv(SmokeTest::panelPictureVariable); picture && *picture)
            (void)window->grab().save(QString::fromLocal8Bit(picture), "PNG");
        stepEnded();
    });
}

} // namespace

AggregatorParts SmokeTest::parts(MainQueue& main, std::shared_ptr<UserDefaults> settings) {
    AggregatorParts parts;
    parts.defaults = std::move(settings);
    parts.sleepFlag = SleepFlagController::make({.service = std::make_unique<NoHelperService>(),
                                                 .helper = std::make_shared<NoHelper>(),
                                                 .sudoers = std::make_unique<NoSudoers>(),
                                                 .defaults = parts.defaults.get()},
                                                main, [] { return SystemClocks::shared().awakeNow(); });
    parts.power = std::make_shared<NoPower>();
    parts.hotKeys = std::make_shared<NoHotKeys>();
    parts.notify = [](const std::string&) {};
    parts.loginItem = std::make_shared<NoLoginItem>();
    return parts;
}

void SmokeTest::scheduleTimers() {
    every(0.1, [] {
        meter().tick();
        Steps& state = steps();
        if (!state.endDue) return;
        ++state.ticksPastEnd;
        endWhenSettled();
    });
    after(seconds() - meter().elapsed(), [] {
        steps().endDue = true;
        endWhenSettled();
    });
}

void SmokeTest::appDidLaunch(const Launched& launched) {
    Steps& state = steps();
    state.launched.emplace(launched);
    state.publishes = launched.hub->objectWillChange().subscribe([] { meter().countPublish(); });
    if (TrayIcon* icon = trayIcon()) icon->setToolTip(QStringLiteral("agent zumbrel smoke test"));
    state.clicks = new ClickSwallower([] { meter().countClick(); });
    qApp->installEventFilter(state.clicks);

    // Each step counts as underway from now until it calls `stepEnded`.
    const auto step = [&state](double seconds, void (*run)()) {
        ++state.stepsUnderway;
        after(seconds, run);
    };
    step(1.0, hideIcon);
    step(2.4, openSettings);
    if (seconds() >= 12.0) step(seconds() - 6.0, showPanel);
    else state.panel = Step::skipped;
}

void SmokeTest::finish() {
    Steps& state = steps();
    SmokeMeasurements m = meter().measurements();
    if (state.launched) {
        m.statusItem = trayIcon() != nullptr;
        m.statusItemImage = m.statusItem && statusItemHasImage();
        m.trayPresent = state.launched->statusItem == nullptr || trayPresent();
        m.samples = state.launched->hub->samples();
        state.launched->hub->shutdown();
    }
    m.iconToggle = state.iconToggle;
    m.settingsWindow = state.settingsWindow;
    m.panel = state.panel;
    if (const auto own = settings()) {
        std::error_code ignored;
        std::filesystem::remove(own->path(), ignored);
    }
    const std::string line = SmokeHealth::line(m, std::nullopt);
    // The watchdog found a hang first: its line is the run's, and it ends the process.
    if (!meter().claimReport())
        for (;;) ::pause();
    writeAll(STDOUT_FILENO, line + "\n");
    ::_exit(SmokeHealth::failures(m).empty() ? 0 : 1);
}

bool SmokeTest::ClickSwallower::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (count_) count_();
        return true;
    case QEvent::MouseButtonDblClick: // follows the press it belongs to
    case QEvent::MouseButtonRelease:
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

bool SmokeTest::hasVisiblePixel(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0) return true;
    }
    return false;
}

} // namespace velkaro
