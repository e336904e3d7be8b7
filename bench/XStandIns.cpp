// Other clients of an X display, for bench/x11_clients.sh; each mode is one client:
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
//     Prints "grabbed" once it holds it and "released" after, and ends.
//
//   client-list <times> <bytes>
//     A stand-in window manager: announces itself through `_NET_SUPPORTING_WM_CHECK` and
//     sets the root's `_NET_CLIENT_LIST` to one window named <times> times, a window whose
//     `_NET_WM_WINDOW_TYPE` (the normal type, then the dialog type) and `WM_CLIENT_MACHINE`
//     each hold <bytes> bytes. Prints "ready" and runs until it is killed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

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

int grab(xcb_connection_t* c, double seconds) {
    xcb_grab_server(c);
    sync(c);
    std::printf("grabbed\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    xcb_ungrab_server(c);
    sync(c);
    std::printf("released\n");
    return xcb_connection_has_error(c) ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: XStandIns pointer-maps <count> | key-maps <per second> <seconds> | grab <seconds> |"
                             " client-list <times> <bytes>\n");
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
    return 2;
}
