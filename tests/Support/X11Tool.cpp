// Two programs for tests that need an X desktop, one per first argument:
//
//   wm
//     A window manager just large enough for EWMH clients: maps what asks to be mapped,
//     keeps `_NET_CLIENT_LIST` in mapping order, announces itself through
//     `_NET_SUPPORTING_WM_CHECK`, and prints "active <window> <source>" for each
//     `_NET_ACTIVE_WINDOW` request it receives (and makes that window the active one), and
//     "map <window> 0" when a minimised window is asked to be mapped again. Prints "ready"
//     once it manages the screen.
//
//   window <instance> <class> <normal|dialog|untyped> [family|remote|iconic]
//     One top-level window of this process with `_NET_WM_PID`, `WM_CLASS` and the window
//     type, mapped (it waits until it is). With "family", a child and a grandchild
//     process too, both ended with this process; with "remote", `WM_CLIENT_MACHINE`
//     names another machine; with "iconic", the window is minimised once mapped. Prints "window <id> child
//     <pid> grandchild <pid>" (0 without a family).
//
// Both run until they are killed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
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

void setWindows(xcb_connection_t* c, xcb_window_t on, xcb_atom_t property,
                const std::vector<xcb_window_t>& windows) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, property, XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(windows.size()), windows.data());
}

constexpr std::uint32_t iconicState = 3;

void report(const char* what, xcb_window_t window, std::uint32_t detail) {
    std::printf("%s %u %u\n", what, window, detail);
    std::fflush(stdout);
}

bool iconic(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmState) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState, wmState, 0, 2), nullptr);
    const bool minimised = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4 &&
                           *static_cast<std::uint32_t*>(xcb_get_property_value(reply)) == iconicState;
    std::free(reply);
    return minimised;
}

int windowManager(xcb_connection_t* c, xcb_screen_t* screen) {
    const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    if (auto* error = xcb_request_check(
            c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, mask))) {
        std::free(error);
        std::fprintf(stderr, "another window manager runs\n");
        return 1;
    }
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    const xcb_window_t self = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, self, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    setWindows(c, self, check, {self});
    setWindows(c, screen->root, check, {self});
    std::vector<xcb_window_t> clients;
    setWindows(c, screen->root, clientList, clients);
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST: {
            const auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
            // Listed before it is mapped, so a client that saw its window mapped finds it listed.
            if (std::ranges::find(clients, request->window) == clients.end())
                clients.push_back(request->window);
            else
                report("map", request->window, 0); // a minimised window asked back
            setWindows(c, screen->root, clientList, clients);
            xcb_map_window(c, request->window);
            break;
        }
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY: {
            const bool unmapped = (event->response_type & 0x7f) == XCB_UNMAP_NOTIFY;
            const xcb_window_t gone = unmapped ? reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window
                                               : reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
            if (unmapped && iconic(c, gone, wmState)) break; // minimised: still managed
            std::erase(clients, gone);
            setWindows(c, screen->root, clientList, clients);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type != active) break;
            report("active", message->window, message->data.data32[0]);
            setWindows(c, screen->root, active, {message->window});
            break;
        }
        default:
            break;
        }
        std::free(event);
        xcb_flush(c);
    }
    return 0;
}

// A child that ends with this process; returns its pid in the parent.
pid_t childEndingWithParent() {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    return 0;
}

int window(xcb_connection_t* c, xcb_screen_t* screen, const std::string& instance,
           const std::string& className, const std::string& type, const std::string& option) {
    const bool family = option == "family";
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, events);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    std::string wmClass = instance + '\0' + className + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    if (type != "untyped") {
        const xcb_atom_t kind =
            atom(c, type == "dialog" ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                            32, 1, &kind);
    }
    if (option == "remote") {
        const std::string machine = "another-machine.example";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(machine.size()), machine.data());
    }
    xcb_map_window(c, window);
    xcb_flush(c);
    for (bool mapped = false; !mapped;) { // by the window manager, when one runs
        xcb_generic_event_t* event = xcb_wait_for_event(c);
        if (!event) return 1;
        mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
    }
    if (option == "iconic") { // minimised as a window manager would, so it stays managed
        const std::uint32_t state[] = {iconicState, XCB_WINDOW_NONE};
        const xcb_atom_t wmState = atom(c, "WM_STATE");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, state);
        xcb_unmap_window(c, window);
        xcb_flush(c);
    }

    pid_t child = 0;
    pid_t grandchild = 0;
    int pipeFds[2];
    if (family) {
        if (::pipe(pipeFds) != 0) return 1;
        child = childEndingWithParent();
        if (child == 0) {
            const pid_t last = childEndingWithParent();
            if (last == 0) {
                for (;;)
                    ::pause();
            }
            (void)!::write(pipeFds[1], &last, sizeof last);
            for (;;)
                ::pause();
        }
        if (::read(pipeFds[0], &grandchild, sizeof grandchild) != sizeof grandchild) return 1;
    }
    std::printf("window %u child %d grandchild %d\n", window, child, grandchild);
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c))
        std::free(event);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string mode = argv[1];
    if (mode == "wm") return windowManager(c, screen);
    if (mode == "window" && argc >= 5)
        return window(c, screen, argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : "");
    return 2;
}
