/*
 * Sends X requests over one xcb connection and turns the answers into plain values, none, or an
 * error code. Each method that waits on the server holds an `EventsTakenAround` running
 * `takeEvents`, so events queued meanwhile are removed and screen changes are added to
 * `screenChanges_`. That count stays at zero until `selectScreenChanges` has stored the RandR
 * event base, so call it before relying on `takeScreenChanges`.
 */
#include "Power/X11DisplayServer.hpp"

#include "Platform/X11Connection.hpp"
#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"

#include <cstdlib>
#include <utility>
#include <xcb/dpms.h>
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace velkaro {
namespace {

template <typename T> using Reply = XcbReply<T>;

// The data is null when the connection has failed, and `present` is zero when the server lacks the
// extension. The first query for an extension waits on the server; xcb caches the answer.
bool hasExtension(xcb_connection_t* connection, xcb_extension_t* extension) {
    const auto* data = xcb_get_extension_data(connection, extension);
    return data && data->present;
}

// 0 when the checked request succeeded, else the X error code (or `unsupported` when
// the connection broke).
int outcome(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    // Blocks until the server has handled the request. Null means either success or a lost
    // connection, hence the second test below.
    Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    if (error) return error->error_code;
    return xcb_connection_has_error(connection) ? DisplayServer::unsupported : 0;
}

} // namespace

X11DisplayServer::X11DisplayServer(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11DisplayServer::~X11DisplayServer() = default;

std::unique_ptr<X11DisplayServer> X11DisplayServer::open(const std::string& display) {
    auto connection = X11Connection::open(display);
    if (!connection) return nullptr;
    return std::unique_ptr<X11DisplayServer>(new X11DisplayServer(std::move(connection)));
}

bool X11DisplayServer::broken() const {
    return connection_->broken();
}

int X11DisplayServer::fd() const {
    // Waiting for a reply can move events from the socket into xcb's queue, so the socket may be
    // quiet while `screenChanges_` is already above zero.
    return xcb_get_file_descriptor(connection_->raw());
}

void X11DisplayServer::discardEventsOn(ReadableWatching& watching) {
    connection_->discardEventsOn(watching);
}

std::optional<double> X11DisplayServer::idleSeconds() {
    // Must be a named local: a temporary would end on this line, before the round trip.
    const EventsTakenAround taken([this] { takeEvents(); });
    xcb_connection_t* connection = connection_->raw();
    if (!hasExtension(connection, &xcb_screensaver_id)) return std::nullopt;
    Reply<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(
        connection, xcb_screensaver_query_info(connection, connection_->root()), nullptr));
    if (!info) return std::nullopt;
    // Dividing by a double keeps the fraction: 1500 ms gives 1.5.
    return info->ms_since_user_input / 1000.0;
}

std::optional<bool> X11DisplayServer::dpmsEnabled() {
    const EventsTakenAround taken([this] { takeEvents(); });
    xcb_connection_t* connection = connection_->raw();
    if (!hasExtension(connection, &xcb_dpms_id)) return std::nullopt;
    Reply<xcb_dpms_capable_reply_t> capable(
        xcb_dpms_capable_reply(connection, xcb_dpms_capable(connection), nullptr));
    if (!capable || !capable->capable) return std::nullopt;
    Reply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(connection, xcb_dpms_info(connection), nullptr));
    if (!info) return std::nullopt;
    // `state` is the enabled flag, separate from the power level, so monitors that are forced off
    // still read as true here.
    return info->state != 0;
}

int X11DisplayServer::enableDpms(bool enabled) {
    const EventsTakenAround taken([this] { takeEvents(); });
    xcb_connection_t* connection = connection_->raw();
    if (!hasExtension(connection, &xcb_dpms_id)) return unsupported;
    // The checked variants hand an error to `outcome`; an unchecked one would put it in the event
    // queue, where `takeEvents` drops it.
    return outcome(connection, enabled ? xcb_dpms_enable_checked(connection) : xcb_dpms_disable_checked(connection));
}

int X11DisplayServer::forceDpms(bool on) {
    const EventsTakenAround taken([this] { takeEvents(); });
    xcb_connection_t* connection = connection_->raw();
    if (!hasExtension(connection, &xcb_dpms_id)) return unsupported;
    const auto level = on ? XCB_DPMS_DPMS_MODE_ON : XCB_DPMS_DPMS_MODE_OFF;
    return outcome(connection, xcb_dpms_force_level_checked(connection, level));
}

void X11DisplayServer::resetScreenSaver() {
    xcb_force_screen_saver(connection_->raw(), XCB_SCREEN_SAVER_RESET);
    // No reply is awaited, so without the flush the request could sit in xcb's buffer.
    xcb_flush(connection_->raw());
}

bool X11DisplayServer::selectScreenChanges() {
    const EventsTakenAround taken([this] { takeEvents(); });
    xcb_connection_t* connection = connection_->raw();
    const auto* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present) return false;
    // The server assigns this number at run time: with a base of 89, a screen change arrives as
    // type 89 + 0.
    randrEventBase_ = randr->first_event;
    // The server sends RandR events only to clients that stated their version.
    Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, /*major=*/1, /*minor=*/2), nullptr));
    if (!version) return false;
    const auto cookie =
        xcb_randr_select_input_checked(connection, connection_->root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    return outcome(connection, cookie) == 0;
}

void X11DisplayServer::takeEvents() {
    // Polling never blocks; null, on an empty queue or a broken connection, ends the loop.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_->raw())}) {
        const int type = X11Window::eventKind(event->response_type);
        if (randrEventBase_ >= 0 && type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY)
            ++screenChanges_;
    }
}

int X11DisplayServer::takeScreenChanges() {
    takeEvents();
    // Two changes counted during earlier requests plus one taken now return 3, and the next call
    // starts again from 0.
    return std::exchange(screenChanges_, 0);
}

} // namespace velkaro
