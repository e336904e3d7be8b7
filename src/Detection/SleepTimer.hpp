#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// The system's idle-sleep timer for a power source.
class SleepTimerReading {
  public:
    virtual ~SleepTimerReading() = default;
    // Minutes of idle time after which the system sleeps; 0 means never; nothing when not
    // known. May block for a while: call it off the main thread.
    [[nodiscard]] virtual std::optional<int> sleepTimerMinutes(bool onBattery) = 0;
};

// What the idle-sleep policies of the machine state, as read.
struct IdleSleepSettings {
    // The GNOME desktop's power settings as `gsettings list-recursively` prints them;
    // absent when the desktop is not GNOME or they could not be read.
    std::optional<std::string> gnomePower;
    // logind's IdleAction and IdleActionUSec; absent when logind could not be asked.
    struct Logind {
        std::string idleAction;
        std::uint64_t idleActionUSec = 0;
        bool operator==(const Logind&) const = default;
    };
    std::optional<Logind> logind;
    bool operator==(const IdleSleepSettings&) const = default;
};

// The sleep timer where the desktop (GNOME) or logind states one. Either may put an idle
// machine to sleep, so the answer is the shorter of the timers they state; 0 (never)
// only when both are known and neither sleeps; otherwise nothing: another desktop may
// have a timer of its own that is not known here.
class SystemSleepTimer final : public SleepTimerReading {
  public:
    struct Sources {
        std::string busAddress;                    // empty: the default system bus
        std::optional<std::string> currentDesktop; // none: XDG_CURRENT_DESKTOP at each read
        std::filesystem::path gsettings = "/usr/bin/gsettings";
        double busSeconds = 2.0;       // how long logind may take to answer
        double gsettingsSeconds = 3.0; // how long gsettings may take to print
    };

    SystemSleepTimer() = default;
    explicit SystemSleepTimer(Sources sources) : sources_(std::move(sources)) {}

    [[nodiscard]] std::optional<int> sleepTimerMinutes(bool onBattery) override;

    // The inner step: the settings read and the power source give the minutes.
    [[nodiscard]] static std::optional<int> sleepTimerMinutes(const IdleSleepSettings& settings,
                                                              bool onBattery);

    // What each source states: minutes, 0 for never, nothing when it states nothing usable.
    [[nodiscard]] static std::optional<int> gnomeMinutes(std::string_view listing, bool onBattery);
    [[nodiscard]] static std::optional<int> logindMinutes(const IdleSleepSettings::Logind& logind);

    [[nodiscard]] IdleSleepSettings read() const;

  private:
    Sources sources_;
};

} // namespace velkaro
