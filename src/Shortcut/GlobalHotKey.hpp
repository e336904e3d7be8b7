#pragma once

#include "Platform/Log.hpp"
#include "Platform/Queue.hpp"
#include "Shortcut/HotKeys.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

namespace velkaro {

class X11Connection;
class X11Thread;

// The application's system-wide hot keys on an X server. Each hot key is a passive grab of
// its key on the root window, made over a connection of this object's own; the server
// sends the grabbed presses there, and the connection's socket is watched on the thread
// of `watching`, where `onPress` runs. Used on that thread only: its requests wait on the
// server, so the application keeps it on a thread of its own (`ThreadedHotKeys`).
//
// A shortcut's key code names a key position (`KeyPositions`), so a hot key stays on its
// key whatever the layout types there. Control and Shift are the core modifiers of those
// names; Alt and Super (the `option` and `command` bits) are the modifier bits that the
// server's modifier map gives them (Mod1 and Mod4 on a standard map). Every hot key is grabbed four times,
// with and without Caps Lock and Num Lock, so that neither lock keeps it from working.
// A key held down runs `onPress` once, not at each repeat.
//
// The connection is opened at the first registration of a shortcut, and again after it
// broke (its grabs went with it). Without a reachable X display with the keyboard
// extension (a Wayland session, a console) every registration of a shortcut fails.
//
// Failures are logged under "GlobalHotKey": "cannot open the X display: …" or "the X
// server has no keyboard extension: …" when no connection can be had; "XGrabKey of
// <action> refused: <why>" when a key cannot be grabbed, with "BadAccess" (another client
// holds the combination, or the other action holds the same keys here), another X error
// as "X error <code>", "no key has this key code" or "a modifier has no bit".
class GlobalHotKey final : public HotKeyRegistering {
  public:
    // Hot keys are identified by the signature "azum" (its four characters as one
    // big-endian number) and the action's place in `allShortcutActions` plus one.
    static constexpr std::uint32_t signature = 0x617A756D;
    [[nodiscard]] static std::uint32_t id(ShortcutAction action);
    // A stream of events from the server is read every so often (see `watchReadablePaced`):
    // a press waits no longer than this behind another client's storm of events.
    static constexpr double eventPause = 0.05; // seconds

    // Connects to `display` (":0"; empty for none) at its first registration. `watching`
    // must outlive the object.
    GlobalHotKey(ReadableWatching& watching, std::string display);
    // Stops watching the connection and ungrabs every key before the connection closes.
    ~GlobalHotKey() override;
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // No desktop-neutral list of the desktop's own shortcuts exists: always empty.
    [[nodiscard]] std::unordered_set<Shortcut::Keys> systemShortcuts() const override { return {}; }
    // As `HotKeyRegistering::registerHotKey`, answered when it returns.
    bool registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action, std::function<void()> onPress);
    void registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action, std::function<void()> onPress,
                        std::function<void(bool)> answered) override;
    // Lets go of every hot key and waits until the server has done so.
    void unregisterAll() override;

  private:
    // One grabbed combination: an X keycode and the modifier mask without the locks.
    struct Keys {
        std::uint8_t keyCode = 0;
        std::uint16_t modifiers = 0;
        bool operator==(const Keys&) const = default;
    };
    struct Registration {
        Keys keys;
        std::function<void()> onPress;
    };

    // A connection that is open, unbroken and watched; whether there is one now.
    bool installHandler();
    // The four lock variants of `keys`, grabbed until the first refusal; the X error code
    // of that refusal (the variants grabbed before it are let go again), 0 on success.
    int grab(const Keys& keys);
    void ungrab(const Keys& keys);
    [[nodiscard]] std::set<std::uint16_t> lockVariants(std::uint16_t modifiers) const;
    // Takes every event that has arrived and fires the hot keys pressed.
    void takeEvents();
    void fire(std::uint32_t eventSignature, std::uint32_t eventID);

    ReadableWatching& watching_;
    std::string display_;
    std::unique_ptr<X11Connection> connection_;
    SourceHandle source_;
    std::uint16_t numLock_ = 0; // the modifier bit of Num Lock on the connection's server; 0: none
    std::map<std::uint32_t, Registration> registrations_;
    std::set<std::uint8_t> held_; // grabbed keys down now, so that repeats do not fire
    Logger log_{"GlobalHotKey"};
};

// The hot keys of `GlobalHotKey` on an X11 thread of their own, so that none of their
// requests holds the main thread while another client holds the server grabbed or it does
// not answer: registrations and removals go to the thread in the order asked, and their
// answers and the presses come back on `main`. The end (the destructor) gives what was asked
// so far `endGrace` seconds to reach the server and then cuts the connection, whose grabs the
// server drops with it. Main thread only.
class ThreadedHotKeys final : public HotKeyRegistering {
  public:
    static constexpr double endGrace = 0.25; // seconds

    // Connects to `display` (":0"; empty for none) at its first registration, on the thread.
    ThreadedHotKeys(TaskQueue& main, std::string display);
    ~ThreadedHotKeys() override;
    ThreadedHotKeys(const ThreadedHotKeys&) = delete;
    ThreadedHotKeys& operator=(const ThreadedHotKeys&) = delete;

    [[nodiscard]] std::unordered_set<Shortcut::Keys> systemShortcuts() const override { return {}; }
    void registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action, std::function<void()> onPress,
                        std::function<void(bool)> answered) override;
    void unregisterAll() override;

  private:
    TaskQueue& main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // what the thread hands to `main` checks it
    std::unique_ptr<X11Thread> thread_;
    std::unique_ptr<GlobalHotKey> keys_; // used and destroyed on the thread
};

} // namespace velkaro
