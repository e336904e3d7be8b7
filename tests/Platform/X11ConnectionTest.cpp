#include "Platform/X11Connection.hpp"

#include "XvfbServer.hpp"

#include <gtest/gtest.h>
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
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), list, XCB_ATOM_WINDOW, 32, 0, nullptr);
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), name, XCB_ATOM_STRING, 8, 0, nullptr);
    const std::uint32_t one = 7;
    const X11Connection::Atom other = x11->atom("_VELKARO_TEST_ONE");
    xcb_change_property(x11->raw(), XCB_PROP_MODE_REPLACE, x11->root(), other, XCB_ATOM_CARDINAL, 32, 1, &one);
    xcb_flush(x11->raw());

    EXPECT_TRUE(x11->items(x11->root(), list, XCB_ATOM_WINDOW).empty());
    EXPECT_EQ(x11->items(x11->root(), other, XCB_ATOM_CARDINAL), std::vector<std::uint32_t>{7});
    EXPECT_EQ(x11->bytes(x11->root(), name, XCB_ATOM_STRING).value_or("absent"), "");
}

} // namespace
} // namespace velkaro
