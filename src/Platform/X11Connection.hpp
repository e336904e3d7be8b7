#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct xcb_connection_t;

namespace velkaro {

// One connection to an X server over xcb, with the few requests the desktop services
// share: interned atoms, window properties and the window manager's presence. Requests
// that fail (a window that vanished, a broken connection) read as empty. Not for use from
// several threads at once.
class X11Connection {
  public:
    using Window = std::uint32_t;
    using Atom = std::uint32_t;

    // None when `display` is empty or the server cannot be reached.
    [[nodiscard]] static std::unique_ptr<X11Connection> open(const std::string& display);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // True once the connection broke; it never recovers, so open a new one.
    [[nodiscard]] bool broken() const;
    [[nodiscard]] Window root() const { return root_; }
    [[nodiscard]] xcb_connection_t* raw() const { return connection_; }

    // The atom of a name, interned on first use and cached; 0 when the server did not answer.
    [[nodiscard]] Atom atom(std::string_view name);
    // Interns several names with one round trip.
    void intern(const std::vector<std::string_view>& names);

    // The 32-bit items of a property of `type`; empty when absent or of another format.
    [[nodiscard]] std::vector<std::uint32_t> items(Window window, Atom property, Atom type);
    // The same property of several windows, requested together, in window order.
    [[nodiscard]] std::vector<std::vector<std::uint32_t>> items(const std::vector<Window>& windows,
                                                                Atom property, Atom type);
    // The bytes of an 8-bit property of `type`; none when absent.
    [[nodiscard]] std::optional<std::string> bytes(Window window, Atom property, Atom type);
    // The same property of several windows, requested together, in window order.
    [[nodiscard]] std::vector<std::optional<std::string>> bytes(const std::vector<Window>& windows,
                                                                Atom property, Atom type);

    // Whether a client owns the selection of that name (a tray's `_NET_SYSTEM_TRAY_S0`, a
    // compositor's `_NET_WM_CM_S0`); false when the server does not answer.
    [[nodiscard]] bool selectionOwned(std::string_view name);

    // Whether an EWMH window manager runs: the root's `_NET_SUPPORTING_WM_CHECK` names a
    // window whose own property names itself.
    [[nodiscard]] bool windowManagerPresent();

  private:
    X11Connection(xcb_connection_t* connection, Window root) : connection_(connection), root_(root) {}

    xcb_connection_t* connection_;
    Window root_;
    std::unordered_map<std::string, Atom> atoms_;
};

} // namespace velkaro
