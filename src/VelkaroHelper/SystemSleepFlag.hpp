#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Log.hpp"
#include "Platform/Queue.hpp"
#include "Platform/UniqueFd.hpp"
#include "Power/HelperPeer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // After a `set(true)` that could not confirm the flag on: whether it may still come on
    // without another write (the switch-on is on its way, or taken and not yet seen). It
    // stays so until the next `set(false)`, which stops anything still on its way.
    [[nodiscard]] virtual bool comingOn() = 0;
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
// A login manager that stalls costs at most the time-out of each operation. The manager
// may still grant a lock after the Inhibit call gave up (a real one asks polkit first
// and answers other calls meanwhile): such a call is kept until its reply or error has
// been read. The lock a late reply brings is kept when the last `set` was a switch-on
// and no lock is held yet, so that the flag comes on after all; otherwise it is let go
// at once, its fd closed. With a loop to dispatch on, late replies are read as they
// arrive; without one, around the next bus call. While such a call is open the flag is
// asked of the manager rather than taken as off.
class SystemSleepFlag final : public SleepFlagAccessing {
  public:
    // How long a read, and everything one set does, waits at most for the login manager.
    static constexpr double defaultWaitSeconds = 2.0;

    // `busAddress` empty: the default system bus. `queue` and `watcher` (both or
    // neither) dispatch the bus connection on their thread, which must be the one this
    // object is used on; both outlive this object.
    explicit SystemSleepFlag(Logger log, std::string busAddress = {}, TaskQueue* queue = nullptr,
                             ReadableWatching* watcher = nullptr, double waitSeconds = defaultWaitSeconds);
    ~SystemSleepFlag() override;
    SystemSleepFlag(const SystemSleepFlag&) = delete;
    SystemSleepFlag& operator=(const SystemSleepFlag&) = delete;

    // True when the lock is held and listed; false when it is not held (and no late
    // lock may be on its way) or not listed; nothing when the login manager cannot be
    // asked within the wait.
    [[nodiscard]] std::optional<bool> read() override;
    // Writes in passes 0, 5, 10 and 15 of at most 20 passes of 0.1 s, reading back after
    // each, all within one deadline of the wait that each bus call gets what is left of; a
    // read that times out leaves the pass unconfirmed. When the flag never confirms this
    // is logged, and the call returns after about the wait.
    bool set(bool on, bool force) override;
    [[nodiscard]] bool comingOn() override;

  private:
    struct InhibitCall;

    // An Inhibit call gave up waiting and has not been answered yet.
    [[nodiscard]] bool lateLockPossible();

    // This thread's bus connection, dispatched on the loop when there is one.
    [[nodiscard]] const bus::Connection* connection();
    [[nodiscard]] std::optional<bool> readWithin(double seconds);
    // One attempt: takes the lock when it is not held, or closes it.
    void write(bool on, double seconds);
    // Forgets the given-up calls that were answered (or whose connection is gone).
    void forgetAnswered();
    // The reply of an Inhibit call that had been given up: its lock is kept while the
    // flag is wanted on and none is held, else let go.
    void lateReply(bus::Reply reply);

    Logger log_;
    std::string busAddress_;
    TaskQueue* queue_;
    ReadableWatching* watcher_;
    double waitSeconds_;
    std::shared_ptr<bus::Connection::Attachment> attachment_;
    UniqueFd lock_;
    bool wantedOn_ = false; // the last `set` was a switch-on
    std::vector<std::pair<std::shared_ptr<InhibitCall>, bus::Slot>> givenUp_;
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
