#include "Shortcut/GlobalHotKey.hpp"

#include "Platform/PacedReadable.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/X11Thread.hpp"
#include "Platform/X11Window.hpp"
#include "Shortcut/KeyPositions.hpp"
#include "Shortcut/SystemKeyLayout.hpp"
#include "Shortcut/Xkb.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

using xkb::Reply;

constexpr int noDisplay = -1;
constexpr int noSuchKey = -3;
constexpr int noModifierBit = -4;
constexpr int badAccess = 10; // X's error code

// Why a grab was refused, as the log says it.
std::string refusalText(int status) {
    switch (status) {
    case badAccess:
        return "BadAccess";
    case noDisplay:
        return "the X display is gone";
    case noSuchKey:
        return "no key has this key code";
    case noModifierBit:
        return "a modifier has no bit";
    default:
        return "X error " + std::to_string(status);
    }
}

// The eight core modifier bits; the bits above them carry the keyboard group and buttons.
constexpr std::uint16_t coreModifiers = 0xFF;

constexpr std::uint32_t altLeft = 0xFFE9, altRight = 0xFFEA;     // XK_Alt_L, XK_Alt_R
constexpr std::uint32_t superLeft = 0xFFEB, superRight = 0xFFEC; // XK_Super_L, XK_Super_R
constexpr std::uint32_t numLockSymbol = 0xFF7F;                  // XK_Num_Lock

// The bits that the server's modifier map gives Alt, Super and Num Lock: the first of Mod1
// to Mod5 that holds a key with one of their symbols; 0 where none does.
struct ModifierBits {
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    std::uint16_t numLock = 0;
};

ModifierBits modifierBits(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto mapCookie = xcb_get_modifier_mapping(connection);
    const auto symbolsCookie = xcb_get_keyboard_mapping(connection, first, count);
    const Reply<xcb_get_modifier_mapping_reply_t> map(xcb_get_modifier_mapping_reply(connection, mapCookie, nullptr));
    const Reply<xcb_get_keyboard_mapping_reply_t> symbols(
        xcb_get_keyboard_mapping_reply(connection, symbolsCookie, nullptr));
    ModifierBits bits;
    if (!map || !symbols) return bits;
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map.get());
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(symbols.get());
    const int perKey = symbols->keysyms_per_keycode;
    const int symbolCount = xcb_get_keyboard_mapping_keysyms_length(symbols.get());
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 3; modifier < 8; ++modifier) { // Mod1 to Mod5; Shift, Lock, Control are fixed
        const auto bit = static_cast<std::uint16_t>(1U << modifier);
        for (int slot = 0; slot < perModifier; ++slot) {
            const xcb_keycode_t key = keys[modifier * perModifier + slot];
            if (key < first) continue; // an empty slot
            for (int level = 0; level < perKey; ++level) {
                const int index = (key - first) * perKey + level;
                if (index >= symbolCount) break;
                const xcb_keysym_t symbol = syms[index];
                if (!bits.alt && (symbol == altLeft || symbol == altRight)) bits.alt = bit;
                if (!bits.super && (symbol == superLeft || symbol == superRight)) bits.super = bit;
                if (!bits.numLock && symbol == numLockSymbol) bits.numLock = bit;
            }
        }
    }
    return bits;
}

// The X modifier mask of a shortcut's modifiers; none when one of them has no bit.
std::optional<std::uint16_t> modifierMask(Shortcut::Modifiers modifiers, const ModifierBits& bits) {
    std::uint16_t mask = 0;
    if (modifiers.contains(Shortcut::Modifiers::shift)) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers.contains(Shortcut::Modifiers::control)) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers.contains(Shortcut::Modifiers::option)) {
        if (!bits.alt) return std::nullopt;
        mask |= bits.alt;
    }
    if (modifiers.contains(Shortcut::Modifiers::command)) {
        if (!bits.super) return std::nullopt;
        mask |= bits.super;
    }
    return mask;
}

// The server's keycode of a key position; none when the keyboard has no key there.
std::optional<std::uint8_t> serverKeyCode(X11Connection& connection, std::uint16_t keyCode) {
    const auto name = KeyPositions::xkbName(keyCode);
    if (!name) return std::nullopt;
    const auto map = KeyboardMap::read(connection);
    if (!map) return std::nullopt;
    const xkb_keycode_t key = xkb_keymap_key_by_name(map->raw(), std::string(*name).c_str());
    if (key == XKB_KEYCODE_INVALID || key > 255) return std::nullopt;
    return static_cast<std::uint8_t>(key);
}

// Waits until the server has handled every request sent so far.
void sync(xcb_connection_t* connection) {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

std::uint32_t GlobalHotKey::id(ShortcutAction action) {
    for (std::size_t index = 0; index < allShortcutActions.size(); ++index)
        if (allShortcutActions[index] == action) return static_cast<std::uint32_t>(index + 1);
    return 0;
}

GlobalHotKey::GlobalHotKey(ReadableWatching& watching, std::string display)
    : watching_(watching), display_(std::move(display)) {}

GlobalHotKey::~GlobalHotKey() {
    source_.cancel();
    unregisterAll();
}

bool GlobalHotKey::registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action,
                                  std::function<void()> onPress) {
    const std::uint32_t hotKeyID = id(action);
    // First the old hot key goes, so that a refused registration leaves none.
    if (const auto old = registrations_.find(hotKeyID); old != registrations_.end()) {
        const Keys keys = old->second.keys;
        registrations_.erase(old);
        ungrab(keys);
        if (connection_) xcb_flush(connection_->raw());
    }
    if (!shortcut) return true;
    if (!installHandler()) return false;

    const std::string name(rawValue(action));
    const auto failed = [&](int status) {
        log_.error("XGrabKey of " + name + " refused: " + refusalText(status));
        return false;
    };
    const auto key = serverKeyCode(*connection_, shortcut->keyCode);
    if (!key) return failed(noSuchKey);
    const ModifierBits bits = modifierBits(connection_->raw());
    numLock_ = bits.numLock;
    const auto modifiers = modifierMask(shortcut->modifiers, bits);
    if (!modifiers) return failed(noModifierBit);
    const Keys keys{*key, *modifiers};
    for (const auto& [otherID, other] : registrations_)
        if (other.keys == keys) return failed(badAccess); // a second grab would take the other's over
    if (const int error = grab(keys); error != 0) return failed(error);

    registrations_[hotKeyID] = Registration{keys, std::move(onPress)};
    log_.info("registered the shortcut for " + name);
    return true;
}

void GlobalHotKey::registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action,
                                  std::function<void()> onPress, std::function<void(bool)> answered) {
    const bool registered = registerHotKey(shortcut, action, std::move(onPress));
    if (answered) answered(registered);
}

void GlobalHotKey::unregisterAll() {
    if (registrations_.empty()) return;
    for (const auto& [hotKeyID, registration] : registrations_)
        ungrab(registration.keys);
    registrations_.clear();
    held_.clear();
    if (connection_ && !connection_->broken()) sync(connection_->raw());
}

bool GlobalHotKey::installHandler() {
    if (connection_ && !connection_->broken()) return true;
    // A broken connection took its grabs with it.
    source_.cancel();
    source_ = {};
    registrations_.clear();
    held_.clear();
    connection_ = X11Connection::open(display_);
    if (!connection_) {
        log_.error("cannot open the X display: no shortcut can be grabbed");
        return false;
    }
    xcb_connection_t* raw = connection_->raw();
    if (!xkb::setUp(raw)) {
        connection_.reset();
        log_.error("the X server has no keyboard extension: no shortcut can be grabbed");
        return false;
    }
    // A held key then repeats as presses alone, without a release before each.
    constexpr std::uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    std::free(xcb_xkb_per_client_flags_reply(
        raw,
        xcb_xkb_per_client_flags(raw, XCB_XKB_ID_USE_CORE_KBD, /*change=*/detectable, /*value=*/detectable,
                                 /*ctrlsToChange=*/0, /*autoCtrls=*/0, /*autoCtrlsValues=*/0),
        nullptr));
    // Runs only while the source is not cancelled, and the destructor cancels it first.
    source_ = watchReadablePaced(watching_, xcb_get_file_descriptor(raw), eventPause, [this] {
        if (connection_->broken()) { // stays readable for ever: leave it until the next registration
            source_.cancel();
            return;
        }
        takeEvents();
    });
    return true;
}

std::set<std::uint16_t> GlobalHotKey::lockVariants(std::uint16_t modifiers) const {
    const auto caps = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK);
    return {modifiers, static_cast<std::uint16_t>(modifiers | caps), static_cast<std::uint16_t>(modifiers | numLock_),
            static_cast<std::uint16_t>(modifiers | caps | numLock_)};
}

int GlobalHotKey::grab(const Keys& keys) {
    xcb_connection_t* raw = connection_->raw();
    const auto variants = lockVariants(keys.modifiers);
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint16_t modifiers : variants)
        cookies.push_back(xcb_grab_key_checked(raw, /*owner_events=*/0, connection_->root(), modifiers, keys.keyCode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int refusal = 0;
    for (const auto& cookie : cookies) {
        const Reply<xcb_generic_error_t> error(xcb_request_check(raw, cookie));
        if (error && refusal == 0) refusal = error->error_code;
    }
    if (refusal == 0 && connection_->broken()) refusal = noDisplay;
    if (refusal != 0) {
        // Ungrabbing a variant that another client holds leaves that client's grab alone.
        ungrab(keys);
        sync(raw);
    }
    return refusal;
}

void GlobalHotKey::ungrab(const Keys& keys) {
    if (!connection_ || connection_->broken()) return;
    for (const std::uint16_t modifiers : lockVariants(keys.modifiers))
        xcb_ungrab_key(connection_->raw(), keys.keyCode, connection_->root(), modifiers);
}

void GlobalHotKey::takeEvents() {
    while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_->raw())}) {
        const std::uint8_t type = X11Window::eventKind(event->response_type);
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue; // errors of unchecked ungrabs and the like
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        if (type == XCB_KEY_RELEASE) {
            held_.erase(key->detail);
            continue;
        }
        if (!held_.insert(key->detail).second) continue; // a repeat of a key held down
        const auto locks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock_);
        const Keys pressed{key->detail, static_cast<std::uint16_t>(key->state & coreModifiers & ~locks)};
        for (const auto& [hotKeyID, registration] : registrations_) {
            if (registration.keys != pressed) continue;
            fire(signature, hotKeyID);
            break;
        }
        if (!connection_ || connection_->broken()) return; // an action may have ended the connection
    }
}

void GlobalHotKey::fire(std::uint32_t eventSignature, std::uint32_t eventID) {
    if (eventSignature != signature) return;
    const auto found = registrations_.find(eventID);
    if (found == registrations_.end()) return;
    // A copy: the action may replace or remove its own registration while it runs.
    const std::function<void()> onPress = found->second.onPress;
    if (onPress) onPress();
}

ThreadedHotKeys::ThreadedHotKeys(TaskQueue& main, std::string display)
    : main_(main), thread_(std::make_unique<X11Thread>("com.velkaro.x11-hot-keys")),
      keys_(std::make_unique<GlobalHotKey>(thread_->watching(), std::move(display))) {}

ThreadedHotKeys::~ThreadedHotKeys() {
    *alive_ = false;
    thread_->end([keys = std::shared_ptr<GlobalHotKey>(std::move(keys_))]() mutable { keys.reset(); }, endGrace);
}

void ThreadedHotKeys::registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action,
                                     std::function<void()> onPress, std::function<void(bool)> answered) {
    // Each press goes to the main thread, while this object lives.
    auto pressed = [&main = main_, alive = alive_, onPress = std::move(onPress)] {
        main.post([alive, onPress] {
            if (*alive && onPress) onPress();
        });
    };
    thread_->post([keys = keys_.get(), &main = main_, alive = alive_, shortcut, action, pressed = std::move(pressed),
                   answered = std::move(answered)]() mutable {
        const bool registered = keys->registerHotKey(shortcut, action, std::move(pressed));
        main.post([alive, registered, answered = std::move(answered)] {
            if (*alive && answered) answered(registered);
        });
    });
}

void ThreadedHotKeys::unregisterAll() {
    thread_->post([keys = keys_.get()] { keys->unregisterAll(); });
}

} // namespace velkaro
