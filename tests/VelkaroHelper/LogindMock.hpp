#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Support/Eventually.hpp"
#include "Support/PolkitMock.hpp"
#include "Support/PrivateBus.hpp"

#include <systemd/sd-bus.h>

#include <csignal>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velkaro::testing {

// dbusmock's login manager on a private bus, with what the helper's tests ask of it; and,
// once asked for, its polkit authority on the same bus.
class LogindMock {
  public:
    LogindMock() : started_(bus_.startTemplate("logind", "org.freedesktop.login1")) { connect(); }

    // A login manager of the tests' own (late-logind.py at `script`) that grants each
    // Inhibit `seconds` late and answers ListInhibitors at once; the call counts of
    // dbusmock's log are not kept for it (see `granted`).
    struct LateInhibit {
        std::string script;
        double seconds = 3;
    };
    explicit LogindMock(const LateInhibit& late)
        : started_(bus_.startProgram({"/usr/bin/python3", late.script, std::to_string(late.seconds)},
                                     "org.freedesktop.login1")) {
        connect();
    }

    // How many locks the late manager granted so far; -1 when it cannot be asked.
    [[nodiscard]] int granted() const {
        auto reply = connection_.call(
            {"org.freedesktop.login1", "/org/freedesktop/login1", "com.velkaro.test.LateLogind"}, "Granted",
            hangGuardSeconds);
        std::uint32_t count = 0;
        if (!reply || sd_bus_message_read(reply->get(), "u", &count) <= 0) return -1;
        return static_cast<int>(count);
    }

    [[nodiscard]] bool started() const { return started_ && connection_.get(); }
    [[nodiscard]] const std::string& address() const { return bus_.address(); }

    // How often `method` was called, from the mock's own call log.
    [[nodiscard]] int calls(const std::string& method) const {
        return static_cast<int>(bus_.calls("logind", method).size());
    }

    // The listed locks of "agent zumbrel" as "what|who|why|mode".
    [[nodiscard]] std::vector<std::string> ourLocks() const {
        std::vector<std::string> locks;
        auto reply = connection_.call(logind::manager, "ListInhibitors", hangGuardSeconds);
        if (!reply) return {"(no reply)"};
        const auto listed = readInhibitors(reply->get());
        if (!listed) return {"(bad reply)"};
        for (const auto& lock : *listed)
            if (lock.who == "agent zumbrel") locks.push_back(lock.what + "|" + lock.who + "|" + lock.why + "|" + lock.mode);
        return locks;
    }

    // The mock drops a lock when it notices its fd closed, shortly after.
    [[nodiscard]] bool waitForNoLocks() const {
        return eventually([&] { return ourLocks().empty(); });
    }

    // Starts polkit, which grants the lid-switch action to processes of `uid` only.
    [[nodiscard]] bool allowLidSwitchFor(uid_t uid) { return testing::allowLidSwitchFor(bus_, uid); }
    // Once polkit runs: grants the lid switch to processes of `uids` instead.
    [[nodiscard]] bool grantLidSwitchTo(const std::vector<uid_t>& uids) { return testing::grantLidSwitchTo(bus_, uids); }
    // Once polkit runs: answers every check with the Python `code`, in `outSignature`.
    [[nodiscard]] bool answerPolkitChecks(std::string_view outSignature, std::string_view code) {
        return bus_.addMethod("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                              "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", "(sa{sv})sa{ss}us",
                              outSignature, code);
    }
    [[nodiscard]] int polkitChecks() const {
        return static_cast<int>(bus_.calls("polkitd", "CheckAuthorization").size());
    }

    // The login manager's process, as the bus knows it.
    [[nodiscard]] pid_t pid() const { return bus_.ownerPid("org.freedesktop.login1"); }
    // polkit's, once it runs.
    [[nodiscard]] pid_t polkitPid() const { return bus_.ownerPid("org.freedesktop.PolicyKit1"); }

    // Stops a mock's process (it answers nothing, its calls pile up) until the object goes.
    class Stalled {
      public:
        explicit Stalled(pid_t pid) : pid_(pid) {
            if (pid_ > 0) ::kill(pid_, SIGSTOP);
        }
        ~Stalled() { resume(); }
        Stalled(const Stalled&) = delete;
        Stalled& operator=(const Stalled&) = delete;
        void resume() {
            if (pid_ > 0) ::kill(pid_, SIGCONT);
            pid_ = -1;
        }

      private:
        pid_t pid_;
    };

  private:
    void connect() {
        if (started_) connection_ = bus::Connection::open(bus::Connection::Kind::system, bus_.address()).value_or(bus::Connection());
    }

    PrivateBus bus_;
    bool started_;
    bus::Connection connection_;
};

} // namespace velkaro::testing
