// Other clients of an X display, for bench/x11_clients.sh and bench/tray_changes.sh; each
// mode is one client:
//
//   pointer-maps <count>
//     Changes the pointer map <count> times (the first and last buttons swapped each time),
//     which sends every client of the display a MappingNotify, and puts the map back as it
//     was. Prints the changes made and the seconds they took, and ends.
//
//   key-maps <per second> <seconds>
//     Changes the symbol of one key no keyboard has (keycode 250) <per second> times a second
//     for <seconds> seconds, as an auto-type tool that maps a spare key for each character
//     does, which sends every client that follows the keymap a keymap change. Prints the
//     changes made and the seconds they took, and ends.
//
//   grab <seconds>
//     Holds the server grabbed for <seconds> seconds: no other client is served meanwhile.
//     Prints "grabbed at <time>" once it holds it and "released at <time>" after, the times
//     in seconds since the epoch, and ends.
//
//   grab-keys <seconds> <keysym>...
//     Holds the server grabbed for <seconds> seconds and, a second into the grab, presses the
//     keys of the keysyms given (numbers, as 0xffe3 for Control_L) in that order and lets
//     them go in the other, through XTEST, as a user's keyboard types while another client
//     holds the server. Prints as grab does, and "typed" once the server has taken the keys.
//
//   client-list <times> <bytes>
//     A stand-in window manager: announces itself through `_NET_SUPPORTING_WM_CHECK` and
//     sets the root's `_NET_CLIENT_LIST` to one window named <times> times, a window whose
//     `_NET_WM_WINDOW_TYPE` (the normal type, then the dialog type) and `WM_CLIENT_MACHINE`
//     each hold <bytes> bytes. Prints "ready" and runs until it is killed.
//
//   tray-flaps <per second> <seconds>
//     A tray that crashes at its start and is started again, <per second> times a second for
//     <seconds> seconds: each time a new window takes the system tray selection, a MANAGER
//     message announces it to every client that listens on the root, and the window is
//     destroyed. Prints the rounds made, and ends.
//
//   false-managers <per second> <count>
//     Sends <count> MANAGER messages for the system tray selection, <per second> a second,
//     each naming a window that does not exist, while the owner stays as it is. Prints the
//     messages sent, and ends.
//
//   tray-icon <WM_CLASS class>
//     Looks for the XEmbed icons of that class in the whole window tree (override-redirect
//     windows with `_XEMBED_INFO`: the toolkit's own windows have it too) and prints a line
//     "icons <n> docked <m>", then a line for each: "icon <window> docked <yes|no> contrast
//     <ratio>", docked when its parent is a window of the client that owns the system tray
//     selection, the contrast that of the pixel on screen in its place that stands out most
//     from its top left corner (luminance ratio, 1 to 21), 0 while it is not viewable.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

// Waits until the server has handled every request sent so far.
void sync(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

int pointerMaps(xcb_connection_t* c, long count) {
    auto* current = xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr);
    if (!current) return 1;
    const std::uint8_t* first = xcb_get_pointer_mapping_map(current);
    const std::vector<std::uint8_t> original(first, first + xcb_get_pointer_mapping_map_length(current));
    std::free(current);
    if (original.size() < 2) return 1;
    std::vector<std::uint8_t> map = original;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        std::swap(map.front(), map.back());
        const auto cookie = xcb_set_pointer_mapping(c, static_cast<std::uint8_t>(map.size()), map.data());
        xcb_discard_reply(c, cookie.sequence);
        if (i % 1000 == 999) sync(c); // a bounded number of requests in flight
    }
    const auto cookie =
        xcb_set_pointer_mapping(c, static_cast<std::uint8_t>(original.size()), original.data());
    xcb_discard_reply(c, cookie.sequence);
    sync(c);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%ld pointer-map changes in %.1f s\n", count, took.count());
    return xcb_connection_has_error(c) ? 1 : 0;
}

void setProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 std::uint8_t format, std::size_t items, const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(items), data);
}

int clientList(xcb_connection_t* c, xcb_screen_t* screen, long times, long bytes) {
    const xcb_window_t check = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, check, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t supporting = atom(c, "_NET_SUPPORTING_WM_CHECK");
    setProperty(c, check, supporting, XCB_ATOM_WINDOW, 32, 1, &check);
    setProperty(c, screen->root, supporting, XCB_ATOM_WINDOW, 32, 1, &check);

    const xcb_window_t client = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, client, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    setProperty(c, client, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::vector<std::uint32_t> types(static_cast<std::size_t>(bytes) / 4,
                                     atom(c, "_NET_WM_WINDOW_TYPE_DIALOG"));
    if (!types.empty()) types.front() = atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    setProperty(c, client, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, types.size(), types.data());
    const std::string machine(static_cast<std::size_t>(bytes), 'x');
    setProperty(c, client, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, machine.size(), machine.data());

    const std::vector<xcb_window_t> list(static_cast<std::size_t>(times), client);
    setProperty(c, screen->root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, list.size(), list.data());
    sync(c);
    if (xcb_connection_has_error(c)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c))
        std::free(event);
    return 0;
}

int keyMaps(xcb_connection_t* c, long perSecond, double seconds) {
    if (perSecond <= 0) return 2;
    const auto start = std::chrono::steady_clock::now();
    const auto step = std::chrono::duration<double>(1.0 / static_cast<double>(perSecond));
    long made = 0;
    for (; std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds; ++made) {
        // A CJK character, another at each change.
        const std::uint32_t symbol = 0x1004e00 + static_cast<std::uint32_t>(made % 1000);
        xcb_change_keyboard_mapping(c, /*keycode_count=*/1, /*first_keycode=*/250, /*keysyms_per_keycode=*/1, &symbol);
        if (made % 100 == 99) sync(c); // a bounded number of requests in flight
        else xcb_flush(c);
        std::this_thread::sleep_until(start + step * static_cast<double>(made + 1));
    }
    const std::uint32_t none = 0;
    xcb_change_keyboard_mapping(c, 1, 250, 1, &none);
    sync(c);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%ld key-map changes in %.1f s\n", made, took.count());
    return xcb_connection_has_error(c) ? 1 : 0;
}

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Holds the server grabbed for `seconds` and, a second into the grab, calls `inside` and waits
// until the server has done what it asked. Prints "grabbed at <time>" once it holds the server
// and "released at <time>" after.
template <typename Inside> int holdGrabbed(xcb_connection_t* c, double seconds, Inside inside) {
    xcb_grab_server(c);
    sync(c);
    std::printf("grabbed at %.3f\n", secondsSinceEpoch());
    std::fflush(stdout);
    const double first = std::min(seconds, 1.0);
    std::this_thread::sleep_for(std::chrono::duration<double>(first));
    inside();
    sync(c);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - first));
    xcb_ungrab_server(c);
    sync(c);
    std::printf("released at %.3f\n", secondsSinceEpoch());
    return xcb_connection_has_error(c) ? 1 : 0;
}

int grab(xcb_connection_t* c, double seconds) {
    return holdGrabbed(c, seconds, [] {});
}

// The keycode the server's keyboard map gives `keysym` in its first column; 0: none.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (!map) return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t found = 0;
    for (int key = 0; key < count && found == 0; ++key)
        if (symbols[key * map->keysyms_per_keycode] == keysym)
            found = static_cast<xcb_keycode_t>(setup->min_keycode + key);
    std::free(map);
    return found;
}

// XTEST's FakeInput of a key (the extension's request 2, sent as its own library would).
void fakeKey(xcb_connection_t* c, xcb_keycode_t key, bool press) {
    static xcb_extension_t xtest{"XTEST", 0};
    struct FakeInput {
        std::uint8_t majorOpcode = 0, minorOpcode = 0; // filled in by xcb
        std::uint16_t length = 0;                      // filled in by xcb
        std::uint8_t type = 0, detail = 0;
        std::uint8_t pad0[2] = {};
        std::uint32_t time = XCB_CURRENT_TIME;
        xcb_window_t root = XCB_WINDOW_NONE;
        std::uint8_t pad1[8] = {};
        std::int16_t rootX = 0, rootY = 0;
        std::uint8_t pad2[7] = {};
        std::uint8_t deviceId = 0;
    } request;
    static_assert(sizeof(FakeInput) == 36);
    request.type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    request.detail = key;
    // xcb uses the two parts before the request's own.
    iovec parts[4] = {{}, {}, {&request, sizeof request}, {nullptr, 0}};
    const xcb_protocol_request_t kind{.count = 2, .ext = &xtest, .opcode = 2, .isvoid = 1};
    xcb_send_request(c, 0, parts + 2, &kind);
}

int grabWithKeys(xcb_connection_t* c, double seconds, const std::vector<xcb_keysym_t>& keysyms) {
    std::vector<xcb_keycode_t> keys;
    for (const xcb_keysym_t keysym : keysyms) {
        keys.push_back(keycodeOf(c, keysym));
        if (keys.back() == 0) {
            std::fprintf(stderr, "no key types 0x%x\n", keysym);
            return 1;
        }
    }
    auto* xtest = xcb_query_extension_reply(c, xcb_query_extension(c, 5, "XTEST"), nullptr);
    const bool present = xtest && xtest->present;
    std::free(xtest);
    if (!present) {
        std::fprintf(stderr, "the server has no XTEST\n");
        return 1;
    }
    return holdGrabbed(c, seconds, [&] {
        for (const xcb_keycode_t key : keys) fakeKey(c, key, /*press=*/true);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) fakeKey(c, *key, /*press=*/false);
        sync(c);
        std::printf("typed\n");
        std::fflush(stdout);
    });
}

void sendManager(xcb_connection_t* c, xcb_window_t root, xcb_atom_t manager, xcb_atom_t selection,
                 xcb_window_t owner) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = root;
    event.type = manager;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = selection;
    event.data.data32[2] = owner;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&event));
}

// Calls `round(i)` `perSecond` times a second, until it returns false; the rounds made.
template <typename Round> long paced(xcb_connection_t* c, long perSecond, Round round) {
    const auto start = std::chrono::steady_clock::now();
    const auto step = std::chrono::duration<double>(1.0 / static_cast<double>(perSecond));
    long made = 0;
    for (; round(made, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()); ++made) {
        sync(c);
        std::this_thread::sleep_until(start + step * static_cast<double>(made + 1));
    }
    return made;
}

int trayFlaps(xcb_connection_t* c, xcb_screen_t* screen, long perSecond, double seconds) {
    if (perSecond <= 0) return 2;
    const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t manager = atom(c, "MANAGER");
    const long made = paced(c, perSecond, [&](long, double elapsed) {
        if (elapsed >= seconds) return false;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        sendManager(c, screen->root, manager, selection, window);
        xcb_destroy_window(c, window);
        return true;
    });
    std::printf("%ld trays came and went\n", made);
    return xcb_connection_has_error(c) ? 1 : 0;
}

int falseManagers(xcb_connection_t* c, xcb_screen_t* screen, long perSecond, long count) {
    if (perSecond <= 0) return 2;
    const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t manager = atom(c, "MANAGER");
    // An id of this client's that it never makes a window with.
    const xcb_window_t nowhere = xcb_generate_id(c);
    const long made = paced(c, perSecond, [&](long i, double) {
        if (i >= count) return false;
        sendManager(c, screen->root, manager, selection, nowhere);
        return true;
    });
    std::printf("%ld false MANAGER messages\n", made);
    return xcb_connection_has_error(c) ? 1 : 0;
}

double luminance(std::uint32_t pixel) {
    const auto channel = [](std::uint32_t value) {
        const double c = static_cast<double>(value & 0xff) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(pixel >> 16) + 0.7152 * channel(pixel >> 8) + 0.0722 * channel(pixel);
}

// The most a pixel of `window`'s place on screen stands out from its top left corner.
double contrastOnScreen(xcb_connection_t* c, xcb_screen_t* screen, xcb_window_t window) {
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    auto* place = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr);
    double most = 0;
    if (viewable && geometry && place && screen->root_depth == 24) {
        auto* image = xcb_get_image_reply(c,
                                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, place->dst_x,
                                                        place->dst_y, geometry->width, geometry->height, ~0u),
                                          nullptr);
        if (image && xcb_get_image_data_length(image) >= 4 * geometry->width * geometry->height) {
            const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
            const double corner = luminance(pixels[0]);
            most = 1;
            for (int i = 0; i < geometry->width * geometry->height; ++i) {
                const double l = luminance(pixels[i]);
                most = std::max(most, (std::max(l, corner) + 0.05) / (std::min(l, corner) + 0.05));
            }
        }
        std::free(image);
    }
    std::free(geometry);
    std::free(place);
    return most;
}

std::string windowClass(xcb_connection_t* c, xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string text;
    if (reply) text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    const std::size_t instanceEnd = text.find('\0');
    if (instanceEnd == std::string::npos) return {};
    text.erase(0, instanceEnd + 1);
    return text.substr(0, text.find('\0'));
}

bool overrideRedirect(xcb_connection_t* c, xcb_window_t window) {
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool yes = attributes && attributes->override_redirect;
    std::free(attributes);
    return yes;
}

bool hasProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 0), nullptr);
    const bool has = reply && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return has;
}

int trayIcon(xcb_connection_t* c, xcb_screen_t* screen, const std::string& className) {
    const xcb_atom_t info = atom(c, "_XEMBED_INFO");
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_SYSTEM_TRAY_S0")), nullptr);
    const xcb_window_t tray = owner ? owner->owner : xcb_window_t{0};
    std::free(owner);
    const std::uint32_t clientMask = ~xcb_get_setup(c)->resource_id_mask;
    struct Icon {
        xcb_window_t window;
        bool docked;
    };
    std::vector<Icon> icons;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> pending{{screen->root, XCB_WINDOW_NONE}}; // window, parent
    while (!pending.empty()) {
        const auto [window, parent] = pending.back();
        pending.pop_back();
        if (parent != XCB_WINDOW_NONE && overrideRedirect(c, window) && hasProperty(c, window, info) &&
            windowClass(c, window) == className)
            icons.push_back({window, tray != 0 && parent != screen->root &&
                                         (parent & clientMask) == (tray & clientMask)});
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) pending.emplace_back(children[i], window);
        std::free(tree);
    }
    int docked = 0;
    for (const Icon& icon : icons) docked += icon.docked ? 1 : 0;
    std::printf("icons %zu docked %d\n", icons.size(), docked);
    for (const Icon& icon : icons)
        std::printf("icon 0x%x docked %s contrast %.2f\n", icon.window, icon.docked ? "yes" : "no",
                    contrastOnScreen(c, screen, icon.window));
    return xcb_connection_has_error(c) ? 1 : 0;
}

// Holds the server grabbed for `seconds`, and a second into the grab does what concerns a tray
// icon: "manager" sends a MANAGER of the system tray selection that names no window; "expose"
// maps and unmaps a window over the whole screen, as a screenshot's region picker does;
// "manager-expose" does both, the MANAGER first; "tray-ends" has the server cut the tray's
// connection.
int grabWithTrayEvent(xcb_connection_t* c, xcb_screen_t* screen, double seconds, const std::string& what) {
    const xcb_atom_t manager = atom(c, "MANAGER");
    const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S0");
    return holdGrabbed(c, seconds, [&] {
        if (what == "manager" || what == "manager-expose")
            sendManager(c, screen->root, manager, selection, XCB_WINDOW_NONE);
        if (what == "tray-ends") { // its connection cut by the server, as if it ended
            auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
            if (owner && owner->owner != XCB_WINDOW_NONE) xcb_kill_client(c, owner->owner);
            std::free(owner);
        }
        if (what == "expose" || what == "manager-expose") {
            const xcb_window_t cover = xcb_generate_id(c);
            const std::uint32_t values[] = {screen->black_pixel, 1};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, screen->width_in_pixels,
                              screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, cover);
            sync(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            xcb_destroy_window(c, cover);
        }
    });
}

// Sizes `window` as another client may, whoever manages it.
int resize(xcb_connection_t* c, xcb_window_t window, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t size[] = {width, height};
    auto* error = xcb_request_check(
        c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size));
    const bool done = error == nullptr;
    std::free(error);
    std::printf("%s 0x%x to %ux%u\n", done ? "sized" : "could not size", window, width, height);
    return done ? 0 : 1;
}

// Sizes `window` `perSecond` times a second for `seconds`, each time at random up to
// `largest` pixels a side, as a storm of another client's.
int resizeStorm(xcb_connection_t* c, xcb_window_t window, long perSecond, double seconds, std::uint32_t largest) {
    std::uint32_t seed = 1;
    const long made = paced(c, perSecond, [&](long, double elapsed) {
        if (elapsed >= seconds) return false;
        seed = seed * 1103515245U + 12345U;
        const std::uint32_t size[] = {1 + (seed >> 8) % largest, 1 + (seed >> 4) % largest};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        return true;
    });
    std::printf("%ld sizes\n", made);
    return xcb_connection_has_error(c) ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: XStandIns pointer-maps <count> | key-maps <per second> <seconds> | grab <seconds> |"
                             " client-list <times> <bytes> | tray-flaps <per second> <seconds> |"
                             " false-managers <per second> <count> | tray-icon <class> | resize <window> <width> <height> |"
                             " grab-tray <seconds> <manager|expose|manager-expose|tray-ends|none> | grab-keys <seconds> <keysym>... |"
                             " resize-storm <window> <per second> <seconds> <largest>\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string mode = argv[1];
    if (mode == "pointer-maps") return pointerMaps(c, std::atol(argv[2]));
    if (mode == "key-maps" && argc >= 4) return keyMaps(c, std::atol(argv[2]), std::atof(argv[3]));
    if (mode == "grab") return grab(c, std::atof(argv[2]));
    if (mode == "client-list" && argc >= 4)
        return clientList(c, screen, std::atol(argv[2]), std::atol(argv[3]));
    if (mode == "tray-flaps" && argc >= 4) return trayFlaps(c, screen, std::atol(argv[2]), std::atof(argv[3]));
    if (mode == "false-managers" && argc >= 4)
        return falseManagers(c, screen, std::atol(argv[2]), std::atol(argv[3]));
    if (mode == "tray-icon") return trayIcon(c, screen, argv[2]);
    if (mode == "grab-tray" && argc >= 4) return grabWithTrayEvent(c, screen, std::atof(argv[2]), argv[3]);
    if (mode == "grab-keys" && argc >= 4) {
        std::vector<xcb_keysym_t> keysyms;
        for (int i = 3; i < argc; ++i) keysyms.push_back(static_cast<xcb_keysym_t>(std::stoul(argv[i], nullptr, 0)));
        return grabWithKeys(c, std::atof(argv[2]), keysyms);
    }
    if (mode == "resize-storm" && argc >= 6)
        return resizeStorm(c, static_cast<xcb_window_t>(std::stoul(argv[2], nullptr, 0)), std::atol(argv[3]),
                           std::atof(argv[4]), static_cast<std::uint32_t>(std::atol(argv[5])));
    if (mode == "resize" && argc >= 5)
        return resize(c, static_cast<xcb_window_t>(std::stoul(argv[2], nullptr, 0)),
                      static_cast<std::uint32_t>(std::atol(argv[3])), static_cast<std::uint32_t>(std::atol(argv[4])));
    return 2;
}
