#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

struct xcb_connection_t;

namespace velkaro {

// The toolkit reads and compiles the whole keymap again, on the main thread, at every change
// of the keyboard map the X server tells of. Another client that changes the map many times
// a second (a remote desktop's client, an auto-type tool that maps a spare key for each
// character it types) would so hold the main thread for as long as it goes on. While
// installed, the toolkit hears of keymap changes at most once per `changePause`: a change told
// sooner is held back, and the last ones held back are sent back to it once the pause is
// over, so that the toolkit always ends with the keymap as it is. Changes of the keyboard's state
// (the group, the modifiers) pass as they come.
//
// A key or button event never overtakes a change: one that comes while changes are held makes
// them go to the toolkit at once, and goes to it again after them, so that the toolkit reads
// each key with the map that was current when it was pressed (an auto-type tool or a remote
// desktop maps a spare key to each character right before pressing it). Until what was sent
// back has come again, later keys and buttons go the same way, in their order. The first change
// of each kind after a key or button is told at once, whatever the pause: a tool that types at
// its own pace maps each character right before its key, and the toolkit must read that map
// before the tool maps the next; a storm with no keys in it is paced after its first change.
// Only on X11 (the xcb platform) with XKB; elsewhere it does nothing. Main thread only.
class ToolkitKeymapGate final : public QAbstractNativeEventFilter {
  public:
    static constexpr double changePause = 0.25; // seconds

    ToolkitKeymapGate();
    ~ToolkitKeymapGate() override;
    ToolkitKeymapGate(const ToolkitKeymapGate&) = delete;
    ToolkitKeymapGate& operator=(const ToolkitKeymapGate&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The keymap changes told to the toolkit, and those held back, so far.
    [[nodiscard]] int told() const { return told_; }
    [[nodiscard]] int heldBack() const { return heldBack_; }
    // Nothing held back waits to be told, and what was told has reached the toolkit.
    [[nodiscard]] bool settled() const;

  private:
    using Event = std::array<std::uint8_t, 32>;
    void tellHeld();
    // A key or button event: passes where nothing waits or was sent ahead of it; otherwise it
    // is sent back behind what waits, and filtered here.
    bool inTurn(const std::uint8_t* event);

    xcb_connection_t* connection_ = nullptr;
    std::uint8_t xkbEvent_ = 0;   // the XKB extension's event, on the toolkit's connection
    QWindow receiver_;            // a window of the toolkit's, which the held changes are sent to
    // The last change held back of each kind the toolkit reads the keymap for: the core
    // MappingNotify of the keyboard, and XKB's MapNotify and NewKeyboardNotify of each device.
    std::map<std::uint16_t, Event> held_;
    int owed_ = 0;                // held changes sent to the toolkit and not yet seen again
    std::deque<Event> resent_;    // keys and buttons sent back to the toolkit, not yet seen again
    std::set<std::uint16_t> toldSinceKey_; // the kinds of change told since the last key or button
    QElapsedTimer sinceTold_;
    QTimer due_;
    int told_ = 0;
    int heldBack_ = 0;
};

} // namespace velkaro
