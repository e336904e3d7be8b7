#include "Platform/X11Connection.hpp"

#include "Platform/PacedReadable.hpp"
#include "Platform/XcbReply.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <xcb/xcb.h>

namespace velkaro {
namespace {

constexpr std::size_t batchSize = 64; // property requests in flight at once

template <typename T> using Reply = XcbReply<T>;

// A request's length in 32-bit words.
std::uint32_t words(std::size_t count) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
}

// One property of several windows, at most `length` words of it each, `batchSize` requests in
// flight at a time. `take` gets each reply in window order, null where the property is
// absent or not of the asked type and format; the reply is freed when it returns.
template <typename Take>
void readProperty(xcb_connection_t* connection, const std::vector<std::uint32_t>& windows,
                  std::uint32_t property, std::uint32_t type, std::uint8_t format, std::uint32_t length,
                  Take take) {
    std::vector<xcb_get_property_cookie_t> cookies;
    for (std::size_t start = 0; start < windows.size(); start += batchSize) {
        const std::size_t end = std::min(windows.size(), start + batchSize);
        cookies.clear();
        for (std::size_t i = start; i < end; ++i)
            cookies.push_back(xcb_get_property(connection, /*_delete=*/0, windows[i], property, type,
                                               /*long_offset=*/0, length));
        for (const auto& cookie : cookies) {
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
            if (reply && (reply->type != type || reply->format != format)) reply.reset();
            take(reply.get());
        }
    }
}

} // namespace

struct X11Cutoff::State {
    std::mutex mutex;
    bool cut = false;
    std::set<int> sockets; // of the connections open now
};

namespace {

thread_local std::shared_ptr<X11Cutoff::State> threadCutoff;

} // namespace

X11Cutoff::X11Cutoff() : state_(std::make_shared<State>()) {}

X11Cutoff::~X11Cutoff() = default;

void X11Cutoff::adoptThisThread() {
    threadCutoff = state_;
}

void X11Cutoff::cut() {
    const std::lock_guard lock(state_->mutex);
    state_->cut = true;
    // The sockets stay open until their connections close, which takes them out first.
    for (const int socket : state_->sockets)
        ::shutdown(socket, SHUT_RDWR);
}

std::unique_ptr<X11Connection> X11Connection::open(const std::string& display) {
    if (display.empty()) return nullptr;
    const auto cutoff = threadCutoff;
    if (cutoff) {
        const std::lock_guard lock(cutoff->mutex);
        if (cutoff->cut) return nullptr;
    }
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
    std::unique_ptr<X11Connection> made(new X11Connection(connection, screens.data->root));
    if (cutoff) {
        const std::lock_guard lock(cutoff->mutex);
        if (cutoff->cut) return nullptr; // cut while the server answered
        cutoff->sockets.insert(xcb_get_file_descriptor(connection));
        made->cutoff_ = cutoff;
    }
    return made;
}

X11Connection::~X11Connection() {
    drain_.cancel(); // before the socket closes
    if (cutoff_) {
        const std::lock_guard lock(cutoff_->mutex);
        cutoff_->sockets.erase(xcb_get_file_descriptor(connection_)); // before its number can be reused
    }
    xcb_disconnect(connection_);
}

bool X11Connection::broken() const {
    return xcb_connection_has_error(connection_) != 0;
}

void X11Connection::discardEvents() {
    // Each poll reads what the socket holds once the queue is empty: this ends with both empty.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
        std::free(event);
}

void X11Connection::discardEventsOn(ReadableWatching& watching) {
    drain_.cancel();
    // Runs only while the source is not cancelled, and the destructor cancels it first.
    drain_ = watchReadablePaced(watching, xcb_get_file_descriptor(connection_), drainPause, [this] {
        discardEvents();
        if (broken()) drain_.cancel(); // a broken connection stays readable for ever
    });
}

void X11Connection::intern(const std::vector<std::string_view>& names) {
    std::vector<std::pair<std::string_view, xcb_intern_atom_cookie_t>> pending;
    for (const auto name : names) {
        if (atoms_.contains(std::string(name))) continue;
        pending.emplace_back(name, xcb_intern_atom(connection_, /*only_if_exists=*/0,
                                                   static_cast<std::uint16_t>(name.size()), name.data()));
    }
    if (pending.empty()) return;
    const auto discarded = eventsDiscardedAround();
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

X11Connection::Window X11Connection::selectionOwner(std::string_view name) {
    const Atom selection = atom(name);
    if (selection == XCB_ATOM_NONE) return Window{XCB_WINDOW_NONE};
    const auto discarded = eventsDiscardedAround();
    const Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    return reply ? reply->owner : Window{XCB_WINDOW_NONE};
}

std::vector<std::vector<std::uint32_t>> X11Connection::items(const std::vector<Window>& windows,
                                                             Atom property, Atom type, std::size_t maxItems) {
    std::vector<std::vector<std::uint32_t>> values;
    values.reserve(windows.size());
    const auto discarded = eventsDiscardedAround();
    readProperty(connection_, windows, property, type, /*format=*/32, words(maxItems),
                 [&](const xcb_get_property_reply_t* reply) {
                     auto& value = values.emplace_back();
                     if (!reply) return;
                     // The server sends no more than was asked for.
                     const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4;
                     if (count == 0) return; // set but empty (a client list with no clients)
                     value.resize(count);
                     std::memcpy(value.data(), xcb_get_property_value(reply), count * 4);
                 });
    return values;
}

std::vector<std::uint32_t> X11Connection::items(Window window, Atom property, Atom type,
                                                std::size_t maxItems) {
    return std::move(items(std::vector<Window>{window}, property, type, maxItems).front());
}

std::vector<std::uint32_t> X11Connection::lastItems(Window window, Atom property, Atom type, std::size_t maxItems) {
    std::size_t length = 0;
    {
        const auto discarded = eventsDiscardedAround();
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, /*_delete=*/0, window, property, type, 0, 0), nullptr));
        if (!reply || reply->type != type || reply->format != 32) return {};
        length = reply->bytes_after / 4;
    }
    const std::size_t skipped = length > maxItems ? length - maxItems : 0;
    std::vector<std::uint32_t> value;
    const auto discarded = eventsDiscardedAround();
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, /*_delete=*/0, window, property, type, words(skipped), words(maxItems)),
        nullptr));
    if (!reply || reply->type != type || reply->format != 32) return value;
    // The list may have shrunk between the two reads: then what there is of its end.
    value.resize(static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4);
    if (value.empty()) return value; // set but empty (a client list with no clients)
    std::memcpy(value.data(), xcb_get_property_value(reply.get()), value.size() * 4);
    return value;
}

std::vector<std::optional<std::string>> X11Connection::bytes(const std::vector<Window>& windows,
                                                             Atom property, Atom type, std::size_t maxBytes) {
    std::vector<std::optional<std::string>> values;
    values.reserve(windows.size());
    const auto discarded = eventsDiscardedAround();
    readProperty(connection_, windows, property, type, /*format=*/8,
                 words(maxBytes / 4 + (maxBytes % 4 != 0)), [&](const xcb_get_property_reply_t* reply) {
                     auto& value = values.emplace_back();
                     if (!reply) return;
                     const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
                     const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
                     value.emplace(data, std::min(length, maxBytes));
                 });
    return values;
}

std::optional<std::string> X11Connection::bytes(Window window, Atom property, Atom type,
                                                std::size_t maxBytes) {
    return std::move(bytes(std::vector<Window>{window}, property, type, maxBytes).front());
}

bool X11Connection::windowManagerPresent() {
    const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    const auto named = items(root_, check, XCB_ATOM_WINDOW, /*maxItems=*/1);
    if (named.empty() || named.front() == XCB_WINDOW_NONE) return false;
    const auto self =
        items(named.front(), check, XCB_ATOM_WINDOW, /*maxItems=*/1); // a stale property names a gone window
    return !self.empty() && self.front() == named.front();
}

} // namespace velkaro
