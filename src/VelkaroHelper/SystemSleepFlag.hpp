#pragma once

#include "Platform/Log.hpp"
#include "Platform/UniqueFd.hpp"
#include "Power/HelperPeer.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velkaro {

// The system sleep flag as the helper core sees it.
class SleepFlagAccessing {
  public:
    virtual ~SleepFlagAccessing() = default;
    // The flag now, without waiting; nothing when it cannot be read.
    [[nodiscard]] virtual std::optional<bool> read() = 0;
    // Brings the flag to `on` and returns the state it is in afterwards as far as this
    // call could confirm: `on` when confirmed, else the opposite. Without `force`, a flag
    // that already reads `on` is left alone.
    virtual bool set(bool on, bool force) = 0;
};

// The marker whose presence records that the helper switched the flag on and has not yet
// seen it off again. It survives a crash of the helper or of the machine.
class MarkerStoring {
  public:
    virtual ~MarkerStoring() = default;
    [[nodiscard]] virtual bool exists() const = 0;
    // Creates the marker; false when it could not.
    virtual bool write() = 0;
    // Deletes the marker; never fails outward.
    virtual void remove() = 0;
};

// The flag is a lock of the login manager that holds the lid switch and sleep: Inhibit
// with what "sleep:handle-lid-switch", who "agent zumbrel", why `lidLockWhy`, mode
// "block". It is on while this object holds the lock's fd and the manager lists such a
// lock; without an fd it is off, which needs no asking. Use it on one thread only (it
// keeps that thread's bus connection).
//
// A login manager that stalls costs at most the time-out of each operation. A lock it
// grants after the Inhibit call gave up comes in a reply that nobody waits for: such
// replies are dropped, closing the lock's fd, around every later bus call, and until one
// of those calls was answered the flag is asked of the manager rather than taken as off.
class SystemSleepFlag final : public SleepFlagAccessing {
  public:
    // `busAddress` empty: the default system bus.
    explicit SystemSleepFlag(Logger log, std::string busAddress = {});

    // True when the lock is held and listed; false when it is not held (and no late
    // lock may be on its way) or not listed; nothing when the login manager cannot be
    // asked within 2 s.
    [[nodiscard]] std::optional<bool> read() override;
    // Writes in passes 0, 5, 10 and 15 of at most 20 passes of 0.1 s, reading back after
    // each, all within one deadline of 2 s that each bus call gets what is left of; a
    // read that times out leaves the pass unconfirmed. When the flag never confirms this
    // is logged, and the call returns after about 2 s.
    bool set(bool on, bool force) override;

  private:
    [[nodiscard]] std::optional<bool> readWithin(double seconds);
    // One attempt: takes the lock when it is not held, or closes it.
    void write(bool on, double seconds);

    Logger log_;
    std::string busAddress_;
    UniqueFd lock_;
    bool lateLockPossible_ = false; // an Inhibit timed out and no later call was answered yet
};

// "sleep-flag-set" in the helper's state folder: an empty file, created 0644 in a folder
// created 0755. It is never written through a symbolic link, nor in a folder that is not
// owned by the helper's own user or that its group or others may write to.
class MarkerFile final : public MarkerStoring {
  public:
    explicit MarkerFile(std::filesystem::path folder = SleepFlagHelper::stateFolder) : folder_(std::move(folder)) {}

    [[nodiscard]] bool exists() const override;
    bool write() override;
    // Deletes the file, then the folder when it is empty.
    void remove() override;

    [[nodiscard]] std::filesystem::path path() const { return folder_ / "sleep-flag-set"; }

  private:
    std::filesystem::path folder_;
};

} // namespace velkaro
