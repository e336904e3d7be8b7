#include "App/Application.hpp"

#include "App/AppDelegate.hpp"
#include "App/AppRelocator.hpp"
#include "App/FileManagerReveal.hpp"
#include "App/LostWindows.hpp"
#include "App/ToolkitKeymap.hpp"
#include "App/ToolkitPaint.hpp"
#include "App/Notifier.hpp"
#include "App/QtMainQueue.hpp"
#include "App/Scenes.hpp"
#include "App/SettingsHubAdapter.hpp"
#include "App/SettingsOpeners.hpp"
#include "App/ShortcutSettingsAdapter.hpp"
#include "App/SingleInstance.hpp"
#include "App/SmokeRun.hpp"
#include "App/StateAggregator.hpp"
#include "App/Updater.hpp"
#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/JournalLogSink.hpp"
#include "Platform/Log.hpp"
#include "Platform/Logind.hpp"
#include "Platform/Places.hpp"
#include "Shortcut/SystemKeyTranslator.hpp"
#include "UI/OnboardingWindow.hpp"
#include "UI/PreferencesView.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/DesktopScheme.hpp"
#include "UI/DesktopSettingsPortal.hpp"
#include "UI/WindowScheme.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

const Logger& logger() {
    static const Logger log("Application");
    return log;
}

// Why logind cannot take this application's sleep locks; none when it answers.
std::optional<std::string> logindUnreachable() {
    constexpr double timeout = 2.0; // seconds, once at launch
    const auto noBus = [](const bus::Error& error) {
        return "the system bus cannot be reached (" + bus::describe(error) + ")";
    };
    auto connection = bus::Connection::open(bus::Connection::Kind::system);
    if (!connection) return noBus(connection.error());
    auto reply = connection->call(logind::manager, "ListInhibitors", timeout);
    if (!reply && reply.error().name.empty() && reply.error().errorNumber != ETIMEDOUT)
        return noBus(reply.error()); // not connected: nobody could have answered
    if (!reply) return "logind does not answer on the system bus (" + bus::describe(reply.error()) + ")";
    return std::nullopt;
}

// Once, on standard error in one write and in the journal (when the log goes there).
void sayCannotHold(const std::string& why, bool logToJournal) {
    const std::string text = "agent zumbrel cannot keep this machine awake: " + why + ". It goes on watching for agents.";
    const std::string line = text + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (logToJournal) logger().error(text);
}

// The signals that end the application in order: SIGTERM (also the first one of a
// session's end, whose SIGHUP follows), SIGHUP and Ctrl-C's SIGINT.
const std::vector<int> endingSignals = {SIGTERM, SIGINT, SIGHUP};

// Ends the process after the shut-down, without the destructors of this function's objects
// or of static and thread-local ones: tasks still waiting for the helper keep the hub
// alive, and what they reach would be gone.
[[noreturn]] void endProcess(int status) {
    (void)std::fflush(nullptr);
    std::_Exit(status);
}

// The name the user sees, "agent zumbrel", where the tray's item takes it from: the
// application's name (its Title). Windows keep the class "Velkaro", which the desktop
// entry names as its StartupWMClass, so that task bars and window switchers find the
// entry (its name and icon) for them: on X11 the toolkit takes the class from the
// application's name once, when it makes its first window, so one is made (and dropped)
// first. The desktop file name is the entry's own (com.velkaro.app.desktop), for desktops
// that match windows by it (and Wayland's application id). No display name is set: the
// toolkit would append it to every window's title ("General — agent zumbrel"), and a
// window's title is its own.
void nameApplication() {
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        QWindow first;
        first.create();
    }
    QCoreApplication::setApplicationName(QStringLiteral("agent zumbrel"));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(bundleIdentifier.data(), bundleIdentifier.size()));
}

// The folder the running program is installed in: the install folder above its "bin/"
// (the package's /opt/agent-zumbrel, or a copy of that layout elsewhere), else the folder
// that holds the executable (a build tree).
std::filesystem::path installedIn(const std::filesystem::path& executable) {
    if (executable.empty()) return {};
    return AppRelocator::bundleOf(executable).value_or(executable.lexically_normal().parent_path());
}

} // namespace

int runApplication(int argc, char** argv) {
    blockSignals(endingSignals); // before any thread starts
    const auto sink = JournalLogSink::makeDefault();
    setLogSink(sink);
    const bool journal = dynamic_cast<JournalLogSink*>(sink.get()) != nullptr;

    // A smoke run starts beside a running copy, which it leaves alone.
    const bool smokeRun = SmokeTest::isActive();
    std::optional<SingleInstance> instance;
    if (!smokeRun) {
        instance = SingleInstance::claim(SingleInstance::current());
        if (!instance) return 0;
    }

    // Without any display (a container, a remote shell) Qt would end the process; the
    // application runs without windows there and goes on keeping the machine awake.
    const auto environment = processEnvironment();
    if (environment("QT_QPA_PLATFORM").value_or("").empty() && environment("DISPLAY").value_or("").empty() &&
        environment("WAYLAND_DISPLAY").value_or("").empty())
        ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/1);
    QApplication application(argc, argv);
    nameApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    const LostWindows lostWindows;
    const ToolkitKeymapGate keymapGate;
    const ToolkitPaintGate paintGate;
    QtMainQueue mainQueue;
    if (smokeRun) SmokeTest::scheduleTimers();
    if (instance) instance->serve(mainQueue, mainQueue);
    // A smoke run takes no locks, so it does not miss logind.
    if (!smokeRun)
        if (const auto why = logindUnreachable()) sayCannotHold(*why, journal);
    // The views follow the desktop's reduce-motion setting, and the tray icon and the windows
    // its colour scheme, for as long as the application runs; the desktop's own scheme
    // setting is read once, for a portal that states none. The views' fonts are not pinned
    // here, so characters of other scripts (session names) are drawn from the desktop's other
    // fonts.
    const WindowScheme windowScheme;
    const SchemePreference ownScheme = DesktopScheme::ofDesktop(environment, Places::resolve(environment).configFolder);
    const auto desktopSettings = DesktopSettingsPortal::follow([ownScheme](const DesktopSettingsPortal::Readings& readings) {
        ReduceMotion::set(DesktopSettingsPortal::reducesMotion(readings));
        DesktopScheme::set(DesktopSettingsPortal::scheme(readings, ownScheme));
    });
    {
        auto parts = smokeRun ? SmokeTest::parts(mainQueue, SmokeTest::settings())
                              : AggregatorParts::system(mainQueue, mainQueue);
        const auto defaults = parts.defaults;
        const auto keyLayouts = parts.keyLayouts;
        const auto notifier = std::dynamic_pointer_cast<Notifier>(parts.notifier);
        // The ending signals and the application's end are watched here, on Qt's loop, with
        // one shut-down for all of them.
        auto hubEnvironment = AggregatorEnvironment::system(mainQueue, mainQueue);
        hubEnvironment.terminateSignal = {};
        hubEnvironment.willTerminate = {};
        if (smokeRun) {
            hubEnvironment.sleepWake = {}; // and so no delay lock of logind's
            hubEnvironment.smokeRun = true;
        }
        auto hub = StateAggregator::make(std::move(parts), mainQueue, SystemClocks::shared(),
                                         std::move(hubEnvironment));
        Updater updater(Updater::activateApplication);

        // Web and mail addresses open through xdg-open, off the main thread; `failed` is told
        // where the user asked.
        const auto openAddress = [&mainQueue](const QUrl& address, std::function<void(OpenFailure)> failed) {
            DesktopAddress::openInBackground(address.toString(QUrl::FullyEncoded).toStdString(), mainQueue,
                                             std::move(failed));
        };
        std::function<void()> openPreferences; // the delegate's, once it is made
        StatusItem statusItem(StatusItem::Parts{.hub = hub,
                                                .main = mainQueue,
                                                .watcher = mainQueue,
                                                .openPreferences = [&] { if (openPreferences) openPreferences(); },
                                                .quit = [] { QCoreApplication::quit(); },
                                                .open = openAddress});
        // In a smoke run each evaluation of the status item on the hub's announcements counts.
        if (smokeRun) statusItem.presenter().onEvaluation = [] { SmokeTest::countSceneEvaluation(); };
        SettingsHubAdapter settingsHub(hub, *defaults, mainQueue);
        ShortcutSettingsAdapter shortcutSettings(hub, mainQueue);
        const std::shared_ptr<KeyTranslating> keys = SystemKeyTranslator::following(keyLayouts);
        OnboardingWindow onboarding;
        FileManagerReveal fileManager(mainQueue, mainQueue);
        SettingsWindow settings([&]() -> std::unique_ptr<QWidget> {
            AboutPreferences::Actions about{
                .canCheckForUpdates = [&updater] { return updater.canCheckForUpdates().value(); },
                .checkForUpdates = [&updater] { updater.checkForUpdates(); },
                .showSetup = [&] { onboarding.show(settingsHub); },
                .showInFileManager =
                    [&] {
                        // The running executable (/proc/self/exe), wherever it was installed;
                        // without a file manager that selects it, its folder opens.
                        const std::filesystem::path running = hub->runningExecutable();
                        fileManager.show(running, [folder = running.parent_path()] {
                            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                        });
                    },
                .quit = [] { QCoreApplication::quit(); },
                .open = openAddress,
                .installedIn = installedIn(hub->runningExecutable()),
            };
            return std::make_unique<PreferencesView>(PreferencesView::Parts{
                .hub = settingsHub, .shortcuts = shortcutSettings, .keys = keys, .about = std::move(about)});
        });
        AppDelegate delegate(
            AppDelegate::Parts{
                .hub = hub,
                .standardDefaults = *defaults,
                .statusItem = &statusItem,
                .settings = settings,
                .offerToMove =
                    [&defaults] { AppRelocator::forThisProcess(*defaults, [] { QCoreApplication::quit(); }).offerToMoveIfNeeded(); },
                .showOnboarding = [&] { onboarding.show(settingsHub); },
                .notifier = notifier,
                .instance = instance ? &*instance : nullptr,
            },
            mainQueue);

        openPreferences = [&] { delegate.openPreferences(); };

        // The shut-down runs once, from whichever comes first: an ending signal, the
        // application's end, or the return of Qt's loop. It waits up to 2 s for the helper.
        bool shutDown = false;
        const auto shutdownOnce = [&] {
            if (std::exchange(shutDown, true)) return;
            hub->shutdown();
        };
        QObject::connect(&application, &QCoreApplication::aboutToQuit, shutdownOnce);
        const auto terminate = mainQueue.watchSignals(endingSignals, [&](int) {
            shutdownOnce();
            endProcess(0); // also from within a modal alert's loop, which must not answer it
        });
        if (!terminate)
            logger().error("SIGTERM, SIGINT and SIGHUP cannot be watched; they end the process without letting go first");

        mainQueue.post([&] { delegate.applicationDidFinishLaunching(); });
        const int status = QApplication::exec();
        shutdownOnce();
        endProcess(status);
    }
}

} // namespace velkaro
