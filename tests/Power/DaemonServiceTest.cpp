#include "Power/DaemonService.hpp"

#include "App/Spawn.hpp"
#include "Models/AppVersion.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Defaults.hpp"
#include "Power/SleepFlagController.hpp"
#include "Power/SleepFlagFakes.hpp"
#include "Power/SocketSleepFlagHelper.hpp"
#include "Support/PolkitMock.hpp"
#include "UI/Model/LidClosedPreferencesRules.hpp"

#include "Platform/EventLoop.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"
#include "Support/ListeningSocket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

using testing::loopUntil;
using testing::PrivateBus;

constexpr const char* systemd = "org.freedesktop.systemd1";
constexpr const char* root = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* polkit = "org.freedesktop.PolicyKit1";
constexpr const char* polkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* polkitInterface = "org.freedesktop.PolicyKit1.Authority";

// The unit files and the helper in `folder`, changeable by their owner only.
void installHelperFiles(const std::filesystem::path& folder) {
    using std::filesystem::perms;
    const auto units = folder / "lib/systemd/system";
    std::filesystem::create_directories(units);
    std::filesystem::create_directories(folder / "bin");
    for (const auto& part : {folder / "lib", folder / "lib/systemd", units, folder / "bin"})
        std::filesystem::permissions(part, perms(0755));
    for (const char* unit : {DaemonService::socketUnit, DaemonService::serviceUnit}) {
        std::ofstream(units / unit) << "[Unit]\n";
        std::filesystem::permissions(units / unit, perms(0644));
    }
    std::ofstream(folder / "bin/VelkaroHelper") << "#!/bin/sh\n";
    std::filesystem::permissions(folder / "bin/VelkaroHelper", perms(0755));
}

// systemd on a private system bus: the template's units and jobs, plus the unit-file
// calls, which keep the socket's unit-file state in `self.file_state`.
class DaemonServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto parent = testing::privateTempParent();
        ASSERT_FALSE(parent.empty()) << "no folder here that only root or this user can change, and none above it: "
                                        "neither the test program's folder, $XDG_RUNTIME_DIR, $HOME nor /run";
        temp_.emplace(parent);
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(bus_.startTemplate("systemd", systemd));
        auto connection = bus::Connection::open(bus::Connection::Kind::system, bus_.address());
        ASSERT_TRUE(connection.has_value());
        client_ = std::move(*connection);
        attached_ = client_.attach(loop_, loop_);
        for (const char* unit : {DaemonService::socketUnit, DaemonService::serviceUnit}) {
            auto added = client_.call(
                {systemd, root, "org.freedesktop.DBus.Mock"}, "AddMockUnit", testing::hangGuardSeconds,
                [unit](sd_bus_message* m) { return sd_bus_message_append(m, "s", unit); });
            ASSERT_TRUE(added.has_value()) << bus::describe(added.error());
        }
        method("EnableUnitFiles", "asbb", "ba(sss)", "self.file_state = 'enabled'\nret = (True, [])\n");
        method("DisableUnitFiles", "asb", "a(sss)", "self.file_state = 'disabled'\nret = []\n");
        method("GetUnitFileState", "s", "s", "ret = getattr(self, 'file_state', 'disabled')\n");
        method("Reload", "", "", "");
        install(temp_->path());
        service_ = std::make_unique<DaemonService>(client_, loop_, temp_->path(), ::geteuid());
    }
    static void install(const std::filesystem::path& folder) { installHelperFiles(folder); }
    void TearDown() override {
        // The status reading under way ends first: one cut short leaves its call behind.
        EXPECT_TRUE(loopUntil(loop_, [&] { return !service_ || !service_->readingStatus(); }));
        service_.reset();
        attached_.reset();
    }

    void method(const char* name, const char* in, const char* out, const char* code) {
        ASSERT_TRUE(bus_.addMethod(systemd, root, managerInterface, name, in, out, code));
    }
    template <class T> std::optional<T> run(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        [](Task<T> inner, std::shared_ptr<std::optional<T>> result) -> Task<void> {
            result->emplace(co_await inner);
        }(std::move(task), out).start();
        loopUntil(loop_, [&] { return out->has_value(); });
        return *out;
    }
    bool statusBecomes(HelperStatus expected) {
        return loopUntil(loop_, [&] { return service_->status() == expected; });
    }
    // The calls that change units, in order.
    std::vector<std::string> changes() const {
        std::vector<std::string> found;
        for (const auto& line : bus_.callLog("systemd"))
            for (const char* name :
                 {"UnmaskUnitFiles", "EnableUnitFiles", "DisableUnitFiles", "Reload", "StartUnit", "StopUnit"})
                if (line.starts_with(std::string(name) + " ") || line == name) found.push_back(line);
        return found;
    }

    // The helper's units as another user left them: set up, the socket started.
    void unitsSetUpElsewhere() {
        method("GetUnitFileState", "s", "s", "ret = 'enabled'\n");
        for (const char* unit : {DaemonService::socketUnit, DaemonService::serviceUnit}) {
            auto started = client_.call(
                {systemd, root, managerInterface}, "StartUnit", testing::hangGuardSeconds,
                [unit](sd_bus_message* m) { return sd_bus_message_append(m, "ss", unit, "replace"); });
            ASSERT_TRUE(started.has_value()) << bus::describe(started.error());
        }
    }
    [[nodiscard]] std::filesystem::path helperSocket(const std::string& name) const {
        return temp_->path() / (name + ".sock");
    }
    // The real helper on the socket of `name`, against the login manager and polkit on this
    // bus. `activated`: as the service manager starts it, on the first connection, with the
    // listening socket handed over, `lateSeconds` after that connection.
    std::unique_ptr<testing::Spawned> startHelper(const std::string& name, bool activated, double lateSeconds = 0) {
        const auto socket = helperSocket(name);
        // Its wait for the login manager is one no busy machine comes near: a set is confirmed
        // whenever the manager grants the lock.
        const std::vector<std::string> helper{VELKARO_HELPER,
                                              "--socket",
                                              socket.string(),
                                              "--state-folder",
                                              socket.string() + "-state",
                                              "--accepted-executable",
                                              std::filesystem::read_symlink("/proc/self/exe").string(),
                                              "--logind-seconds",
                                              std::to_string(testing::hangGuardSeconds)};
        if (!activated) {
            auto started = std::make_unique<testing::Spawned>(
                VELKARO_HELPER, helper, std::vector<std::pair<std::string, std::string>>{{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()}});
            EXPECT_TRUE(loopUntil(loop_, [&] { return testing::listeningAt(socket); })) << started->err();
            return started;
        }
        std::vector<std::string> arguments{"systemd-socket-activate", "-l", socket.string(), "-E",
                                           "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address()};
        for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(variable)) {
                arguments.emplace_back("-E");
                arguments.push_back(std::string(variable) + "=" + value);
            }
        }
        if (lateSeconds > 0) // the same process, the socket still handed over to it
            arguments.insert(arguments.end(),
                             {"/bin/sh", "-c", "sleep " + std::to_string(lateSeconds) + "; exec \"$0\" \"$@\""});
        arguments.insert(arguments.end(), helper.begin(), helper.end());
        auto started = std::make_unique<testing::Spawned>("/usr/bin/systemd-socket-activate", arguments);
        // It says so once the socket listens: a connection to a socket that is only bound is refused.
        EXPECT_TRUE(loopUntil(loop_, [&] {
            return started->err().find("Listening on " + socket.string()) != std::string::npos;
        })) << started->err();
        return started;
    }
    [[nodiscard]] std::shared_ptr<SocketSleepFlagHelper> clientOf(const std::string& name,
                                                                  HelperCall::Limits limits = {}) const {
        return std::make_shared<SocketSleepFlagHelper>(helperSocket(name), HelperPeerRequirement(::geteuid()), limits);
    }
    // The application's controller over `client`, once it has read the helper's units as
    // enabled. Its clock is the awake clock plus `skipped_`.
    std::shared_ptr<SleepFlagController> controllerOf(std::shared_ptr<SleepFlagHelperConnecting> client,
                                                      UserDefaults& defaults) {
        auto service = std::make_unique<DaemonService>(client_, loop_, temp_->path(), ::geteuid());
        controllerService_ = service.get();
        auto controller = SleepFlagController::make(
            {std::move(service), std::move(client), std::make_unique<testing::FakeSudoers>(), &defaults},
            loop_, [this] { return SystemClocks::shared().awakeNow() + skipped_; }, [] { return false; });
        EXPECT_TRUE(
            loopUntil(loop_, [&] { return controller->helperStatus().value() == HelperStatus::enabled; }));
        return controller;
    }
    // Lets go of the controller as the application does at quit.
    void letGo(std::shared_ptr<SleepFlagController>& controller) {
        controller->stopWanting();
        // Its cancelled heartbeat ends (stopping posted that) and its status reading under way
        // ends before it goes: one cut short leaves its call behind.
        bool turned = false;
        loop_.post([&] { turned = true; });
        EXPECT_TRUE(loopUntil(loop_, [&] { return turned && !controllerService_->readingStatus(); }));
        controller.reset();
    }

    PrivateBus bus_;
    EventLoop loop_;
    bus::Connection client_;
    std::shared_ptr<bus::Connection::Attachment> attached_;
    // The install folder, in folders that only root or this user can change (unlike /tmp),
    // wherever the build sits.
    std::optional<testing::TempDir> temp_;
    std::unique_ptr<DaemonService> service_;
    DaemonService* controllerService_ = nullptr; // the service of the last controller made
    double skipped_ = 0; // seconds the controllers' clock is ahead of the awake clock
};

TEST_F(DaemonServiceTest, RegisteringEnablesReloadsAndStartsTheSocketAndRemovingUndoesIt) {
    EXPECT_TRUE(statusBecomes(HelperStatus::notRegistered));
    auto registered = run(service_->registerHelper());
    ASSERT_TRUE(registered.has_value());
    EXPECT_TRUE(registered->has_value());
    EXPECT_EQ(service_->status(), HelperStatus::enabled);

    const std::string units = (temp_->path() / "lib/systemd/system").string();
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "EnableUnitFiles [\"" + units + "/com.velkaro.app.helper.socket\", \"" + units +
                                 "/com.velkaro.app.helper.service\"] False True",
                             "Reload",
                             "StartUnit \"com.velkaro.app.helper.socket\" \"replace\"",
                         }));

    auto removed = run(service_->unregisterHelper());
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->has_value());
    EXPECT_EQ(service_->status(), HelperStatus::notRegistered);
    auto log = changes();
    log.erase(log.begin(), log.begin() + 3);
    EXPECT_EQ(log, (std::vector<std::string>{
                        "StopUnit \"com.velkaro.app.helper.socket\" \"replace\"",
                        "StopUnit \"com.velkaro.app.helper.service\" \"replace\"",
                        "DisableUnitFiles [\"com.velkaro.app.helper.socket\", \"com.velkaro.app.helper.service\"] False",
                        "Reload",
                    }));
}

TEST_F(DaemonServiceTest, AllowingAgainUnmasksThenRegistersAsTheSetUpDoes) {
    method("GetUnitFileState", "s", "s", "ret = getattr(self, 'file_state', 'masked')\n");
    method("UnmaskUnitFiles", "asb", "a(sss)", "self.file_state = 'disabled'\nret = []\n");
    EXPECT_TRUE(statusBecomes(HelperStatus::requiresApproval));

    auto allowed = run(service_->allowAgain());
    ASSERT_TRUE(allowed.has_value());
    EXPECT_TRUE(allowed->has_value());
    EXPECT_EQ(service_->status(), HelperStatus::enabled);
    const std::string units = (temp_->path() / "lib/systemd/system").string();
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "UnmaskUnitFiles [\"com.velkaro.app.helper.socket\", \"com.velkaro.app.helper.service\"] False",
                             "EnableUnitFiles [\"" + units + "/com.velkaro.app.helper.socket\", \"" + units +
                                 "/com.velkaro.app.helper.service\"] False True",
                             "Reload",
                             "StartUnit \"com.velkaro.app.helper.socket\" \"replace\"",
                         }));

    // A refused unmasking (no administrator approved it) registers nothing.
    method("UnmaskUnitFiles", "asb", "a(sss)",
           "raise dbus.exceptions.DBusException('denied', name='org.freedesktop.DBus.Error.AccessDenied')\n");
    const auto before = changes().size();
    auto refused = run(service_->allowAgain());
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error().domain, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(refused->error().description, DaemonService::approvalNotGiven);
    auto log = changes();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "UnmaskUnitFiles [\"com.velkaro.app.helper.socket\", \"com.velkaro.app.helper.service\"] False",
                       "UnmaskUnitFiles raised: org.freedesktop.DBus.Error.AccessDenied: denied"}));
}

TEST_F(DaemonServiceTest, StatusFollowsTheUnitFilesTheirStateAndTheSocket) {
    struct Case {
        const char* name;
        const char* fileState; // what GetUnitFileState answers
        bool started;          // the socket unit was started
        bool filesPresent;
        HelperStatus expected;
    };
    const Case cases[] = {
        {"disabled", "disabled", false, true, HelperStatus::notRegistered},
        {"masked", "masked", false, true, HelperStatus::requiresApproval},
        {"enabled, socket inactive", "enabled", false, true, HelperStatus::notRegistered},
        {"enabled, socket active", "enabled", true, true, HelperStatus::enabled},
        {"unit files missing", "enabled", true, false, HelperStatus::notFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        method("GetUnitFileState", "s", "s", (std::string("ret = '") + c.fileState + "'\n").c_str());
        if (c.started) {
            auto started =
                client_.call({systemd, root, managerInterface}, "StartUnit", testing::hangGuardSeconds,
                             [](sd_bus_message* m) {
                                 return sd_bus_message_append(m, "ss", DaemonService::socketUnit, "replace");
                             });
            ASSERT_TRUE(started.has_value());
        }
        if (!c.filesPresent) std::filesystem::remove(temp_->path() / "lib/systemd/system" / DaemonService::serviceUnit);
        EXPECT_TRUE(statusBecomes(c.expected));
    }
}

TEST_F(DaemonServiceTest, SystemdErrorsPassThroughRefusalsAreSaidPlainlyAndConflictsAreTransient) {
    struct Case {
        const char* errorName;
        std::string_view description;
        bool transient;
    };
    const std::string_view refused = DaemonService::approvalNotGiven;
    const Case cases[] = {
        {"org.freedesktop.systemd1.TransactionJobsConflicting", "not now", true},
        {"org.freedesktop.systemd1.NoSuchUnit", "not now", false},
        {"org.freedesktop.DBus.Error.AccessDenied", refused, false},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", refused, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorName);
        method("EnableUnitFiles", "asbb", "ba(sss)",
               (std::string("raise dbus.exceptions.DBusException('not now', name='") + c.errorName + "')\n").c_str());
        auto registered = run(service_->registerHelper());
        ASSERT_TRUE(registered.has_value());
        ASSERT_FALSE(registered->has_value());
        EXPECT_EQ(registered->error().domain, c.errorName);
        EXPECT_EQ(registered->error().description, c.description);
        EXPECT_EQ(registered->error().transient, c.transient);
    }
    for (const auto& line : changes()) // nothing after a refused enable
        EXPECT_TRUE(line.starts_with("EnableUnitFiles")) << line;
}

TEST_F(DaemonServiceTest, RegistrationIsRefusedUnlessOnlyRootCanChangeWhatItStarts) {
    using std::filesystem::perms;
    testing::TempDir elsewhere; // under /tmp, which everyone may write to
    const auto units = std::filesystem::path("lib/systemd/system");
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path& folder)> spoil; // gives what is untrusted
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"a unit file its group may write",
         [&](const auto& folder) {
             std::filesystem::permissions(folder / units / DaemonService::socketUnit, perms(0664));
             return folder / units / DaemonService::socketUnit;
         }},
        {"a folder above the units that others may write",
         [](const auto& folder) {
             std::filesystem::permissions(folder / "lib/systemd", perms(0757));
             return folder / "lib/systemd";
         }},
        {"a helper that belongs to another user",
         [](const auto& folder) {
             EXPECT_EQ(::chown((folder / "bin/VelkaroHelper").c_str(), 65534, 65534), 0);
             return folder / "bin/VelkaroHelper";
         },
         true},
        {"a unit file that links to one under /tmp",
         [&](const auto& folder) {
             const auto target = elsewhere.write("service", "[Unit]\n");
             std::filesystem::permissions(target, perms(0644));
             std::filesystem::remove(folder / units / DaemonService::serviceUnit);
             std::filesystem::create_symlink(target, folder / units / DaemonService::serviceUnit);
             return std::filesystem::path("/tmp");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue; // only root gives a file away
        testing::TempDir folder{temp_->path()};
        install(folder.path());
        const auto untrusted = c.spoil(folder.path());
        DaemonService service(client_, loop_, folder.path(), ::geteuid());
        auto registered = run(service.registerHelper());
        ASSERT_TRUE(registered.has_value());
        ASSERT_FALSE(registered->has_value());
        EXPECT_EQ(registered->error().domain, "local");
        EXPECT_EQ(registered->error().code, EPERM);
        EXPECT_FALSE(registered->error().transient);
        EXPECT_NE(registered->error().description.find(untrusted.string() + " could be changed by someone other than root"),
                  std::string::npos)
            << registered->error().description;
    }
    EXPECT_TRUE(changes().empty()); // nothing was enabled

    testing::TempDir inTmp; // an install folder whose parent is /tmp
    install(inTmp.path());
    EXPECT_EQ(DaemonService::untrustedPart(inTmp.path() / "bin/VelkaroHelper", ::geteuid()), "/tmp");
    EXPECT_EQ(DaemonService::untrustedPart(temp_->path() / "bin/VelkaroHelper", ::geteuid()), std::nullopt);
}

// The application of a user whom polkit refuses, or whose check polkit answers in a form
// the helper cannot read, against the real helper: it registers, repairs and restarts
// nothing, and its set-up state says what is true (the helper answers either way).
TEST_F(DaemonServiceTest, PolkitsRefusalOrUnreadableAnswerTouchesNoUnit) {
    ASSERT_TRUE(bus_.startTemplate("logind", "org.freedesktop.login1"));
    ASSERT_TRUE(testing::allowLidSwitchFor(bus_, ::geteuid() + 1)); // another user only
    unitsSetUpElsewhere();
    const struct {
        const char* name; // of the case and of its helper's socket
        std::function<bool()> answer; // sets polkit's answer
        HelperSetup setup;
        std::optional<HelperSilence> told; // after two minutes
        const char* logged;                // by the helper
    } cases[] = {
        {"refusing", [&] { return testing::grantLidSwitchTo(bus_, {::geteuid() + 1}); }, HelperSetup::notAuthorized,
         std::nullopt, "may not hold the lid switch"},
        {"another-signature",
         [&] { return bus_.addMethod(polkit, polkitPath, polkitInterface, "CheckAuthorization", "(sa{sv})sa{ss}us", "(bb)",
                                     "ret = (True, False)\n"); },
         HelperSetup::ready, HelperSilence::polkitUnreadable, "is unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.answer());
        auto helper = startHelper(c.name, /*activated=*/false);
        const auto before = changes();
        MemoryDefaults defaults;
        auto controller = controllerOf(clientOf(c.name), defaults);
        run([](std::shared_ptr<SleepFlagController> flag) -> Task<bool> {
            co_await flag->replaceHelper("another version"); // as at start
            co_await flag->setSleepDisabled(true);
            co_await flag->repairHelper(); // the user's "Try again", were it offered
            co_return true;
        }(controller));

        EXPECT_EQ(controller->setup().value(), c.setup);
        EXPECT_EQ(controller->sleepDisabled().value(), false);
        EXPECT_EQ(controller->silence().value(), std::nullopt); // not yet
        skipped_ += SleepFlagController::silenceToldSeconds;   // two minutes later, still wanted
        controller->refreshHealth();
        EXPECT_EQ(controller->silence().value(), c.told);
        EXPECT_EQ(changes(), before); // no StopUnit, DisableUnitFiles, EnableUnitFiles, Reload or StartUnit
        EXPECT_NE(helper->err().find(c.logged), std::string::npos) << helper->err();
        letGo(controller);
    }
}

// The client of the real helper, counting the calls that it answered "not now".
class CountingHelper final : public SleepFlagHelperConnecting {
  public:
    explicit CountingHelper(std::shared_ptr<SleepFlagHelperConnecting> client) : client_(std::move(client)) {}
    void setLostHandler(std::function<void()> handler) override { client_->setLostHandler(std::move(handler)); }
    void reconnect() override { client_->reconnect(); }
    void setSleepDisabled(bool on, std::function<void(HelperResult<bool>)> done) override {
        client_->setSleepDisabled(on, counted(notNow, std::move(done)));
    }
    void status(std::function<void(HelperResult<SleepFlagProtocol::HelperState>)> done) override {
        client_->status(counted(notNow, std::move(done)));
    }
    void heartbeat(std::function<void(HelperResult<bool>)> done) override {
        client_->heartbeat(counted(heartbeatsNotNow, counted(notNow, std::move(done))));
    }
    void retire(std::function<void(HelperResult<void>)> done) override { client_->retire(std::move(done)); }

    std::atomic<int> notNow = 0;           // calls of every kind
    std::atomic<int> heartbeatsNotNow = 0; // heartbeats among them

  private:
    template <class T>
    static std::function<void(HelperResult<T>)> counted(std::atomic<int>& count,
                                                        std::function<void(HelperResult<T>)> done) {
        return [&count, done = std::move(done)](HelperResult<T> result) {
            if (!result && result.error().kind == HelperCallError::Kind::notNow) ++count;
            done(std::move(result));
        };
    }
    std::shared_ptr<SleepFlagHelperConnecting> client_;
};

// The application of a user polkit grants, against the socket-activated helper while
// polkit gives no answer: absent all along, or held still for 60 s and granting
// afterwards. The helper says "not now" each time, which is an answer: the application
// repairs and registers nothing, while more calls and heartbeats go unanswered than a
// broken helper needs to be registered again; never says it cannot reach its helper (the
// set-up state that the panel's attention line, the Battery and lid tab and the notice
// without a tray show it by), but once that has lasted two minutes says that the system
// has not yet let the helper hold the lid closed, and why, until the flag is set; and asks
// again with each heartbeat until then.
TEST_F(DaemonServiceTest, ASilentPolkitTouchesNoUnitAndIsNoUnreachableHelper) {
    ASSERT_TRUE(bus_.startTemplate("logind", "org.freedesktop.login1"));
    unitsSetUpElsewhere();
    const auto polkitPid = [&] { return bus_.ownerPid(polkit); };
    struct Held { // a polkit held still goes on, at the latest before the bus is taken down
        pid_t pid = -1;
        void resume() {
            if (pid > 0) ::kill(std::exchange(pid, -1), SIGCONT);
        }
        ~Held() { resume(); }
    };

    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "polkit held still for 60 s, then granting" : "no polkit");
        const HelperSilence told = present ? HelperSilence::polkitSilent : HelperSilence::noPolkit;
        Held polkitHeld;
        if (present) {
            ASSERT_TRUE(testing::allowLidSwitchFor(bus_, ::geteuid()));
            polkitHeld.pid = polkitPid();
            ASSERT_GT(polkitHeld.pid, 0);
            ASSERT_EQ(::kill(polkitHeld.pid, SIGSTOP), 0);
        }
        const auto stalled = std::chrono::steady_clock::now();
        const std::string name = present ? "held" : "absent";
        auto helper = startHelper(name, /*activated=*/true);
        const auto before = changes();

        MemoryDefaults defaults;
        auto client = std::make_shared<CountingHelper>(clientOf(name));
        auto controller = controllerOf(client, defaults);
        std::vector<HelperSetup> shown{controller->setup().value()};
        controller->setup().subscribe([&](const HelperSetup& next) { shown.push_back(next); });
        const auto waitFor = [&](const std::function<bool()>& done) {
            return loopUntil(loop_, [&] {
                // Samples come, as in the application: heartbeats are not held back, and
                // the health is looked at after each.
                controller->setLastSampleAt(controller->now());
                controller->refreshHealth();
                return done();
            });
        };
        auto driven = std::make_shared<bool>(false);
        [](std::shared_ptr<SleepFlagController> c, std::shared_ptr<bool> done) -> Task<void> {
            co_await c->replaceHelper("another version"); // as at start
            co_await c->setSleepDisabled(true);
            co_await c->repairHelper(); // the user's "Try again", were it offered
            co_await c->setSleepDisabled(true);
            *done = true;
        }(controller, driven).start();
        // Seven calls unanswered, two of them heartbeats (past the 20 s after which a helper
        // in trouble is shown as not responding): more than the four a helper that closes
        // without a word needs at start to be registered again.
        EXPECT_TRUE(waitFor([&] { return *driven && client->notNow >= 7 && client->heartbeatsNotNow >= 2; }))
            << client->notNow << " not now, " << client->heartbeatsNotNow << " of them heartbeats\n"
            << helper->err();
        skipped_ += SleepFlagController::silenceToldSeconds; // two minutes on, on the controller's clock
        EXPECT_TRUE(waitFor([&] { return controller->silence().value() == told; }))
            << (controller->silence().value() ? static_cast<int>(*controller->silence().value()) : -1);
        if (present) {
            waitFor([&] { return std::chrono::steady_clock::now() - stalled >= std::chrono::seconds(60); });
            polkitHeld.resume();
            EXPECT_TRUE(waitFor([&] { return controller->sleepDisabled().value(); })) << helper->err();
            EXPECT_EQ(controller->silence().value(), std::nullopt); // gone with the answer
        }

        for (const HelperSetup setup : shown) {
            EXPECT_NE(setup, HelperSetup::notResponding);
            const auto tab = LidClosedPreferencesRules::text(LidClosedPreferencesRules::helperBlock(setup, true));
            EXPECT_EQ(tab.find("cannot reach its helper"), std::string_view::npos) << tab;
        }
        EXPECT_EQ(changes(), before); // no StopUnit, DisableUnitFiles, EnableUnitFiles, Reload or StartUnit
        EXPECT_NE(helper->err().find("polkit gave no answer about uid"), std::string::npos) << helper->err();
        letGo(controller);
        helper->signal(SIGTERM);
        EXPECT_EQ(helper->wait(), 0) << helper->err();
    }
}

// The service manager starts the helper 4 s late (a busy machine), and polkit answers each
// check after 2 s, a second within the helper's limit for it: the first call is answered
// 6 s or more after it was made, a second past what an answer on a connection already
// served may take. The application waits for it as for any helper that starts: nothing
// counts as a failure, nothing is repaired, the flag is set. The client's limits are the
// test's: the product's 5 s on a connection the helper answered on, and the hang guard on a
// new one; so the flag is set only when the new connection's limit was chosen. A busy
// machine only makes the delays longer, which keeps the first call past 5 s; polkit's
// answer would have to take half as long again to reach its limit.
TEST_F(DaemonServiceTest, AHelperStartedLateWithASlowPolkitIsWaitedFor) {
    constexpr double polkitSeconds = SleepFlagProtocol::authorizationSeconds - 1;
    constexpr double lateSeconds = 4;
    constexpr HelperCall::Limits limits{.answered = HelperCall::timeoutSeconds,
                                        .first = testing::hangGuardSeconds};
    static_assert(lateSeconds + polkitSeconds >= limits.answered + 1);
    ASSERT_TRUE(bus_.startTemplate("logind", "org.freedesktop.login1"));
    ASSERT_TRUE(testing::allowLidSwitchFor(bus_, ::geteuid()));
    ASSERT_TRUE(bus_.addMethod(
        polkit, polkitPath, polkitInterface, "CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})",
        "__import__('time').sleep(" + std::to_string(polkitSeconds) + ")\nret = (True, False, {})\n"));
    unitsSetUpElsewhere();
    auto helper = startHelper("late", /*activated=*/true, lateSeconds);
    const auto before = changes();

    MemoryDefaults defaults;
    auto controller = controllerOf(clientOf("late", limits), defaults);
    const auto set = run([](std::shared_ptr<SleepFlagController> c) -> Task<bool> {
        co_await c->replaceHelper(AppVersion::helperForm()); // as at start
        co_return co_await c->setSleepDisabled(true);
    }(controller));

    EXPECT_EQ(set, true);
    EXPECT_FALSE(controller->lastSetFailed());
    EXPECT_FALSE(controller->repairTried().value());
    EXPECT_EQ(controller->setup().value(), HelperSetup::ready);
    EXPECT_EQ(changes(), before); // no StopUnit, DisableUnitFiles, EnableUnitFiles, Reload or StartUnit
    letGo(controller);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(), 0) << helper->err();
}

// A system bus on which no systemd answers: what the user reads names the cause.
TEST(DaemonServiceWithoutSystemd, RegisteringSaysTheHelperNeedsSystemd) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    auto connection = bus::Connection::open(bus::Connection::Kind::system, bus.address());
    ASSERT_TRUE(connection.has_value());
    EventLoop loop;
    auto attached = connection->attach(loop, loop);
    const auto parent = testing::privateTempParent();
    ASSERT_FALSE(parent.empty()) << "no folder here that only root or this user can change, and none above it";
    testing::TempDir temp{parent};
    installHelperFiles(temp.path());
    DaemonService service(*connection, loop, temp.path(), ::geteuid());
    (void)service.status(); // starts a reading
    EXPECT_TRUE(loopUntil(loop, [&] { return service.unavailable().has_value(); }));
    EXPECT_EQ(service.unavailable(), "The helper needs systemd, which is not running on this computer.");
    auto out = std::make_shared<std::optional<ServiceResult>>();
    [](Task<ServiceResult> inner, std::shared_ptr<std::optional<ServiceResult>> result) -> Task<void> {
        result->emplace(co_await inner);
    }(service.registerHelper(), out).start();
    ASSERT_TRUE(loopUntil(loop, [&] { return out->has_value(); }));
    ASSERT_FALSE(out->value().has_value());
    EXPECT_EQ(out->value().error().description, "The helper needs systemd, which is not running on this computer.");
    // The status reading under way ends first: one cut short leaves its call behind.
    EXPECT_TRUE(loopUntil(loop, [&] { return !service.readingStatus(); }));
}

} // namespace
} // namespace velkaro
