#include "Platform/X11Connection.hpp"

#include "Platform/EventLoop.hpp"
#include "Platform/XcbReply.hpp"
#include "Support/Eventually.hpp"
#include "Support/LoopUntil.hpp"
#include "XvfbServer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/ioctl.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace velkaro {
namespace {

// A property a window manager has set but left empty (a client list with no clients) reads
// as no items, as an absent one does; its items and its bytes are read alike.
TEST(X11Connection, AnEmptyPropertyReadsAsNoItems) {
    tools::XvfbServer server("320x240x24");
    ASSERT_FALSE(server.display().empty());
    auto x11 = X11Connection::open(server.display());
    ASSERT_TRUE(x11);
    const X11Connection::Atom list = x11->atom("_NET_CLIENT_LIST");
    const X11Connection::Atom name = x11->atom("WM_NAME");
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), list, XCB_ATOM_WINDOW, 32, 0,
                        nullptr);
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), name, XCB_ATOM_STRING, 8, 0, nullptr);
    const std::uint32_t one = 7;
    const X11Connection::Atom other = x11->atom("_VELKARO_TEST_ONE");
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), other, XCB_ATOM_CARDINAL, 32, 1,
                        &one);
    xcb_flush(x11->raw());

    EXPECT_TRUE(x11->items(x11->root(), list, XCB_ATOM_WINDOW).empty());
    EXPECT_TRUE(x11->lastItems(x11->root(), list, XCB_ATOM_WINDOW, /*maxItems=*/4).empty());
    EXPECT_EQ(x11->items(x11->root(), other, XCB_ATOM_CARDINAL), std::vector<std::uint32_t>{7});
    EXPECT_EQ(x11->bytes(x11->root(), name, XCB_ATOM_STRING).value_or("absent"), "");
}

// A read takes at most what the caller asks for, however long the property is.
TEST(X11Connection, ReadsAtMostWhatIsAskedFor) {
    tools::XvfbServer server("320x240x24");
    ASSERT_FALSE(server.display().empty());
    auto x11 = X11Connection::open(server.display());
    ASSERT_TRUE(x11);
    const X11Connection::Atom list = x11->atom("_VELKARO_TEST_LIST");
    const X11Connection::Atom text = x11->atom("_VELKARO_TEST_TEXT");
    const std::vector<std::uint32_t> numbers{1, 2, 3, 4, 5};
    const std::string letters = "abcdefg";
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), list, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(numbers.size()), numbers.data());
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), text, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(letters.size()), letters.data());
    xcb_flush(x11->raw());

    EXPECT_EQ(x11->items(x11->root(), list, XCB_ATOM_CARDINAL, /*maxItems=*/2),
              (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(x11->items(x11->root(), list, XCB_ATOM_CARDINAL, /*maxItems=*/9), numbers);
    // Not a whole number of words: the bytes asked for and no more.
    EXPECT_EQ(x11->bytes(x11->root(), text, XCB_ATOM_STRING, /*maxBytes=*/5), "abcde");
    EXPECT_EQ(x11->bytes(x11->root(), text, XCB_ATOM_STRING, /*maxBytes=*/64), letters);
}

// Another client of the display: each change of the pointer map it makes sends every client
// a MappingNotify, asked for or not.
class PointerMapChanger {
  public:
    explicit PointerMapChanger(const std::string& display) : x11_(X11Connection::open(display)) {}

    // Swaps the first and last buttons `times` times, and returns once the server has
    // handled every change.
    void change(int times) {
        xcb_connection_t* raw = x11_->raw();
        const XcbReply<xcb_get_pointer_mapping_reply_t> current(
            xcb_get_pointer_mapping_reply(raw, xcb_get_pointer_mapping(raw), nullptr));
        ASSERT_TRUE(current);
        std::vector<std::uint8_t> map(xcb_get_pointer_mapping_map(current.get()),
                                      xcb_get_pointer_mapping_map(current.get()) +
                                          xcb_get_pointer_mapping_map_length(current.get()));
        ASSERT_GE(map.size(), 2u);
        for (int i = 0; i < times; ++i) {
            std::swap(map.front(), map.back());
            const auto cookie =
                xcb_set_pointer_mapping(raw, static_cast<std::uint8_t>(map.size()), map.data());
            xcb_discard_reply(raw, cookie.sequence);
        }
        std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr)); // all handled
    }

  private:
    std::unique_ptr<X11Connection> x11_;
};

// Whether xcb holds an event of the connection read from the socket but not taken.
bool eventQueued(X11Connection& x11) {
    xcb_generic_event_t* event = xcb_poll_for_queued_event(x11.raw());
    std::free(event);
    return event != nullptr;
}

// Bytes the server has sent the connection that are still in its socket.
int unread(X11Connection& x11) {
    int bytes = 0;
    return ::ioctl(xcb_get_file_descriptor(x11.raw()), FIONREAD, &bytes) == 0 ? bytes : -1;
}

constexpr int changes = 50;
constexpr int eventBytes = 32;

// The events sent before a request's reply, another client's or its own, which xcb reads
// while it waits, are not kept after the request.
TEST(X11Connection, KeepsNoEventARequestReadAhead) {
    tools::XvfbServer server("320x240x24");
    ASSERT_FALSE(server.display().empty());
    PointerMapChanger other(server.display());
    struct Case {
        const char* name;
        std::function<void(X11Connection&)> request;
    };
    const std::vector<Case> cases{
        {"an atom", [](X11Connection& x11) { (void)x11.atom("_VELKARO_TEST_FRESH"); }},
        {"a property",
         [](X11Connection& x11) { (void)x11.items(x11.root(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING); }},
        {"several windows' bytes",
         [](X11Connection& x11) {
             (void)x11.bytes({x11.root(), x11.root()}, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
         }},
        {"a selection's owner", [](X11Connection& x11) { (void)x11.selectionOwned("PRIMARY"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto x11 = X11Connection::open(server.display());
        ASSERT_TRUE(x11);
        (void)x11->atom("PRIMARY"); // interned before, so that each case makes one round trip
        other.change(changes);
        // And one the server sends while the request waits for its reply: the root's property
        // changed by a request sent with it, ahead of it.
        const std::uint32_t propertyEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x11->raw(), x11->root(), XCB_CW_EVENT_MASK, &propertyEvents);
        xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), XCB_ATOM_CUT_BUFFER0, XCB_ATOM_STRING,
                            8, 1, "x");
        c.request(*x11);
        EXPECT_FALSE(eventQueued(*x11));
    }
}

// A connection left idle on a loop takes the events it is sent as they come: neither its
// socket nor xcb holds them once the loop has turned.
TEST(X11Connection, DiscardsEventsAsTheyComeOnALoop) {
    tools::XvfbServer server("320x240x24");
    ASSERT_FALSE(server.display().empty());
    EventLoop loop; // outlives the connection
    auto x11 = X11Connection::open(server.display());
    ASSERT_TRUE(x11);
    x11->discardEventsOn(loop);
    PointerMapChanger(server.display()).change(changes);
    // Every event has reached the socket before the loop turns.
    ASSERT_TRUE(testing::eventually([&] { return unread(*x11) >= changes * eventBytes; }));
    EXPECT_TRUE(testing::loopUntil(loop, [&] { return unread(*x11) == 0 && !eventQueued(*x11); }));
}

} // namespace
} // namespace velkaro
