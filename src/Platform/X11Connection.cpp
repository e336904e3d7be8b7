#include "Platform/X11Connection.hpp"

#include "Platform/XcbReply.hpp"

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace velkaro {
namespace {

constexpr std::uint32_t maxPropertyWords = 64 * 1024; // 256 KiB: far beyond any list we read

template <typename T> using Reply = XcbReply<T>;

// One property of several windows, all requested before the first reply is awaited; null
// where it is absent or not of the asked type and format.
std::vector<Reply<xcb_get_property_reply_t>> properties(xcb_connection_t* connection,
                                                        const std::vector<std::uint32_t>& windows,
                                                        std::uint32_t property, std::uint32_t type,
                                                        std::uint8_t format) {
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const auto window : windows)
        cookies.push_back(
            xcb_get_property(connection, /*_delete=*/0, window, property, type, 0, maxPropertyWords));
    std::vector<Reply<xcb_get_property_reply_t>> replies;
    replies.reserve(windows.size());
    for (const auto& cookie : cookies) {
        auto& reply = replies.emplace_back(xcb_get_property_reply(connection, cookie, nullptr));
        if (reply && (reply->type != type || reply->format != format)) reply.reset();
    }
    return replies;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& display) {
    if (display.empty()) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(connection, screens.data->root));
}

X11Connection::~X11Connection() {
    xcb_disconnect(connection_);
}

bool X11Connection::broken() const {
    return xcb_connection_has_error(connection_) != 0;
}

void X11Connection::intern(const std::vector<std::string_view>& names) {
    std::vector<std::pair<std::string_view, xcb_intern_atom_cookie_t>> pending;
    for (const auto name : names) {
        if (atoms_.contains(std::string(name))) continue;
        pending.emplace_back(name, xcb_intern_atom(connection_, /*only_if_exists=*/0,
                                                   static_cast<std::uint16_t>(name.size()), name.data()));
    }
    for (const auto& [name, cookie] : pending) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
        if (reply) atoms_.emplace(std::string(name), reply->atom);
    }
}

X11Connection::Atom X11Connection::atom(std::string_view name) {
    intern({name});
    const auto found = atoms_.find(std::string(name));
    return found == atoms_.end() ? Atom{XCB_ATOM_NONE} : found->second;
}

bool X11Connection::selectionOwned(std::string_view name) {
    const Atom selection = atom(name);
    if (selection == XCB_ATOM_NONE) return false;
    const Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    return reply && reply->owner != XCB_NONE;
}

std::vector<std::vector<std::uint32_t>> X11Connection::items(const std::vector<Window>& windows,
                                                             Atom property, Atom type) {
    std::vector<std::vector<std::uint32_t>> values;
    values.reserve(windows.size());
    for (const auto& reply : properties(connection_, windows, property, type, /*format=*/32)) {
        auto& value = values.emplace_back();
        if (!reply) continue;
        const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
        if (count == 0) continue; // set but empty (a client list with no clients)
        value.resize(count);
        std::memcpy(value.data(), xcb_get_property_value(reply.get()), count * 4);
    }
    return values;
}

std::vector<std::uint32_t> X11Connection::items(Window window, Atom property, Atom type) {
    return std::move(items(std::vector<Window>{window}, property, type).front());
}

std::vector<std::optional<std::string>> X11Connection::bytes(const std::vector<Window>& windows,
                                                             Atom property, Atom type) {
    std::vector<std::optional<std::string>> values;
    values.reserve(windows.size());
    for (const auto& reply : properties(connection_, windows, property, type, /*format=*/8)) {
        auto& value = values.emplace_back();
        if (!reply) continue;
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
        value.emplace(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }
    return values;
}

std::optional<std::string> X11Connection::bytes(Window window, Atom property, Atom type) {
    return std::move(bytes(std::vector<Window>{window}, property, type).front());
}

bool X11Connection::windowManagerPresent() {
    const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    const auto named = items(root_, check, XCB_ATOM_WINDOW);
    if (named.empty() || named.front() == XCB_WINDOW_NONE) return false;
    const auto self = items(named.front(), check, XCB_ATOM_WINDOW); // a stale property names a gone window
    return !self.empty() && self.front() == named.front();
}

} // namespace velkaro
