#include "Shortcut/SystemKeyLayout.hpp"

#include "Platform/Clocks.hpp"
#include "Platform/PacedReadable.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/X11Thread.hpp"
#include "Platform/X11Window.hpp"
#include "Shortcut/KeyPositions.hpp"

#include "Shortcut/Xkb.hpp"

#include <algorithm>
#include <bitset>
#include <cstdlib>

namespace velkaro {

std::optional<std::uint8_t> xkb::setUp(xcb_connection_t* connection) {
    std::uint8_t firstEvent = 0;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, /*major_xkb_version_out=*/nullptr,
                                     /*minor_xkb_version_out=*/nullptr, &firstEvent,
                                     /*base_error_out=*/nullptr))
        return std::nullopt;
    return firstEvent;
}

namespace {

using xkb::Reply;

struct ContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
using Context = std::unique_ptr<xkb_context, ContextUnref>;

} // namespace

KeyboardMap::KeyboardMap(xkb_keymap* keymap, std::uint32_t activeGroup) : keymap_(keymap), activeGroup_(0) {
    const std::uint32_t count = groups();
    if (count > 0) activeGroup_ = activeGroup % count;
}

KeyboardMap::~KeyboardMap() {
    xkb_keymap_unref(keymap_);
}

std::uint32_t KeyboardMap::groups() const {
    return xkb_keymap_num_layouts(keymap_);
}

std::shared_ptr<const KeyboardMap> KeyboardMap::compile(const std::string& layouts, const std::string& variants,
                                                        std::uint32_t activeGroup) {
    // The caller's names only, never the XKB_DEFAULT_* of the environment.
    const Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return nullptr;
    const xkb_rule_names names{.rules = nullptr, .model = nullptr, .layout = layouts.c_str(),
                               .variant = variants.c_str(), .options = nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return nullptr;
    return std::shared_ptr<const KeyboardMap>(new KeyboardMap(keymap, activeGroup));
}

std::shared_ptr<const KeyboardMap> KeyboardMap::read(X11Connection& connection) {
    xcb_connection_t* raw = connection.raw();
    if (!xkb::setUp(raw)) return nullptr;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(raw);
    if (device < 0) return nullptr;
    const Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return nullptr;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context.get(), raw, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return nullptr;
    // The locked group is the layout the user selected; a momentary group shift held
    // down at this moment does not count.
    const Reply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(raw, xcb_xkb_get_state(raw, static_cast<xcb_xkb_device_spec_t>(device)), nullptr));
    return std::shared_ptr<const KeyboardMap>(new KeyboardMap(keymap, state ? state->lockedGroup : 0));
}

SystemKeyLayout::SystemKeyLayout(std::shared_ptr<const KeyboardMap> map, std::uint32_t group)
    : map_(std::move(map)), state_(xkb_state_new(map_->raw())) {
    if (state_)
        xkb_state_update_mask(state_, /*depressed_mods=*/0, /*latched_mods=*/0, /*locked_mods=*/0,
                              /*depressed_layout=*/0, /*latched_layout=*/0, /*locked_layout=*/group);
}

SystemKeyLayout::~SystemKeyLayout() {
    xkb_state_unref(state_);
}

std::optional<std::string> SystemKeyLayout::characters(std::uint16_t keyCode, bool /*command*/) const {
    const auto name = KeyPositions::xkbName(keyCode);
    if (!name || !state_) return std::nullopt;
    const xkb_keycode_t key = xkb_keymap_key_by_name(map_->raw(), std::string(*name).c_str());
    if (key == XKB_KEYCODE_INVALID) return std::nullopt;
    // The key's own group for the locked one: a key with fewer groups wraps or clamps as
    // its keymap says (Space has one group in "us,ru").
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state_, key);
    if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(map_->raw(), key, layout, /*level=*/0, &symbols);
    std::string text;
    for (int i = 0; i < count; ++i) {
        char utf8[8];
        const int written = xkb_keysym_to_utf8(symbols[i], utf8, sizeof utf8); // with its NUL
        if (written > 1) text.append(utf8, static_cast<std::size_t>(written - 1));
    }
    if (text.empty()) return std::nullopt;
    return text;
}

bool SystemKeyLayout::typesAsciiLetters() const {
    std::bitset<26> letters;
    for (const KeyPositions::Row& row : KeyPositions::rows()) {
        const auto typed = characters(row.keyCode, /*command=*/false);
        if (typed && typed->size() == 1 && (*typed)[0] >= 'a' && (*typed)[0] <= 'z')
            letters.set(static_cast<std::size_t>((*typed)[0] - 'a'));
    }
    return letters.all();
}

KeyLayouts SystemKeyLayout::inUse(const std::shared_ptr<const KeyboardMap>& map) {
    if (!map || map->groups() == 0) return {};
    KeyLayouts layouts{std::make_shared<const SystemKeyLayout>(map, map->activeGroup())};
    for (std::uint32_t group = 0; group < map->groups(); ++group) {
        auto layout = std::make_shared<const SystemKeyLayout>(map, group);
        if (!layout->typesAsciiLetters()) continue; // Cyrillic, Greek, ...
        layouts.push_back(std::move(layout));
        break;
    }
    return layouts;
}

KeyLayouts SystemKeyLayout::inUse(const std::string& display) {
    const auto connection = X11Connection::open(display);
    if (!connection) return {};
    return inUse(KeyboardMap::read(*connection));
}

namespace {

constexpr std::uint16_t layoutEvents =
    XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;

// What tells one read keymap from another: its text and its locked group; empty without one.
std::string fingerprint(const std::shared_ptr<const KeyboardMap>& map) {
    if (!map) return {};
    char* text = xkb_keymap_get_as_string(map->raw(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return {};
    std::string kept = std::to_string(map->activeGroup()) + "\n" + text;
    std::free(text);
    return kept;
}

} // namespace

// On the watcher's thread only.
struct SystemKeyLayoutWatcher::Watch {
    X11Thread& thread;
    TaskQueue& main;
    std::weak_ptr<std::function<void(KeyLayouts)>> onLayouts;
    std::string display;
    double readPause = SystemKeyLayoutWatcher::defaultReadPause;
    std::unique_ptr<X11Connection> connection{};
    std::uint8_t xkbEvent = 0;
    SourceHandle source{};
    TimerHandle due{};     // the read scheduled
    bool readDue = false;  // a read is scheduled
    double lastRead = -1e300; // on the awake clock
    std::optional<std::string> handed{}; // the fingerprint of the keymap handed over last

    // Connects and asks for the events that change the layouts; false when that failed.
    bool connect() {
        connection = X11Connection::open(display);
        if (!connection) return false;
        xcb_connection_t* raw = connection->raw();
        const auto firstEvent = xkb::setUp(raw);
        if (!firstEvent) return false;
        xkbEvent = *firstEvent;
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(raw);
        if (device < 0) return false;
        constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.affectState = details.stateDetails = XCB_XKB_STATE_PART_GROUP_LOCK; // no modifier traffic
        const Reply<xcb_generic_error_t> error(xcb_request_check(
            raw, xcb_xkb_select_events_aux_checked(raw, static_cast<xcb_xkb_device_spec_t>(device), layoutEvents,
                                                   /*clear=*/0, /*selectAll=*/0, mapParts, mapParts, &details)));
        if (error || connection->broken()) return false;
        // Runs only while the source is not cancelled, and the thread's last task cancels it
        // before the connection goes.
        source = watchReadablePaced(thread.watching(), xcb_get_file_descriptor(raw), readPause, [this] {
            if (connection->broken()) { // stays readable for ever: leave it
                source.cancel();
                return;
            }
            if (takeChanges()) schedule();
        });
        return true;
    }

    void begin() {
        if (!connect()) {
            source.cancel();
            connection.reset();
            hand(KeyLayouts{});
            return;
        }
        read();
    }

    // A read as soon as the gap after the last one allows, unless one is due already.
    void schedule() {
        if (readDue) return;
        readDue = true;
        const double wait = std::max(0.0, lastRead + readPause - SystemClocks::shared().awakeNow());
        due = thread.postAfter(wait, [this] {
            readDue = false;
            read();
        });
    }

    void read() {
        if (!connection || connection->broken()) return;
        lastRead = SystemClocks::shared().awakeNow();
        auto map = KeyboardMap::read(*connection);
        // Changes that came while it was read may or may not be in it: read once more.
        if (takeChanges()) schedule();
        auto seen = fingerprint(map);
        if (handed == seen) return;
        handed = std::move(seen);
        hand(SystemKeyLayout::inUse(map));
    }

    void hand(KeyLayouts layouts) {
        main.post([weak = onLayouts, layouts = std::move(layouts)] {
            if (const auto live = weak.lock(); live && *live) (*live)(layouts);
        });
    }

    // Takes every event that has arrived; whether one of them changed the layouts.
    bool takeChanges() {
        bool changed = false;
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection->raw())}) {
            if (X11Window::eventKind(event->response_type) != xkbEvent) continue; // core events every client gets
            switch (event->pad0) { // the XKB event's own type
            case XCB_XKB_NEW_KEYBOARD_NOTIFY:
            case XCB_XKB_MAP_NOTIFY:
                changed = true;
                break;
            case XCB_XKB_STATE_NOTIFY:
                changed = changed || (reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event.get())->changed &
                                      XCB_XKB_STATE_PART_GROUP_LOCK) != 0;
                break;
            default:
                break;
            }
        }
        return changed;
    }
};

SystemKeyLayoutWatcher::~SystemKeyLayoutWatcher() {
    onLayouts_.reset();
    thread_->end([watch = std::shared_ptr<Watch>(std::move(watch_))]() mutable {
        watch->source.cancel();
        watch->due.cancel();
        watch.reset();
    });
}

std::unique_ptr<SystemKeyLayoutWatcher> SystemKeyLayoutWatcher::start(TaskQueue& main, const std::string& display,
                                                                      std::function<void(KeyLayouts)> onLayouts,
                                                                      double readPause) {
    if (display.empty()) return nullptr;
    std::unique_ptr<SystemKeyLayoutWatcher> watcher(new SystemKeyLayoutWatcher());
    watcher->thread_ = std::make_unique<X11Thread>("com.velkaro.x11-layouts");
    watcher->onLayouts_ = std::make_shared<std::function<void(KeyLayouts)>>(std::move(onLayouts));
    watcher->watch_ = std::unique_ptr<Watch>(new Watch{.thread = *watcher->thread_,
                                                       .main = main,
                                                       .onLayouts = watcher->onLayouts_,
                                                       .display = display,
                                                       .readPause = readPause});
    watcher->thread_->post([watch = watcher->watch_.get()] { watch->begin(); });
    return watcher;
}

} // namespace velkaro
