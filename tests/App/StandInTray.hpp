#pragma once

#include "Platform/X11Window.hpp"
#include "Platform/XcbReply.hpp"

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::testing {

// An XEmbed system tray of the tests' own, on a connection of its own in the test's process,
// read on the toolkit's loop. It owns `_NET_SYSTEM_TRAY_S0` and says so (MANAGER), shows a
// panel of one colour, and docks whatever asks it into an embedder of its own, which it keeps
// in its save-set and tells the icon of (XEMBED_EMBEDDED_NOTIFY), as trays do; it maps the
// icon only while the icon's `_XEMBED_INFO` asks to be mapped, following its changes, as
// trays do. It can leave the
// next dock requests unanswered, hand the next icons back to the root instead, state its
// colours (or some of them), give its icon another size, paint itself in another colour or
// in rows of grey with bright edges, clearing its icons as trays do. With `argb` it asks for
// the screen's 32-bit visual (`_NET_SYSTEM_TRAY_VISUAL`) and makes each embedder in its
// icon's visual and colormap, as compositing trays do. Going, it drops its connection: the
// server ends its ownership and hands its icons to the root.
class StandInTray {
  public:
    // The panel's height, and the side it gives its icons.
    static constexpr std::uint16_t height = 24;

    StandInTray(const std::string& display, QColor background, bool argb = false, QPoint at = QPoint(700, 0))
        : connection_(xcb_connect(display.c_str(), nullptr)), background_(background) {
        if (xcb_connection_has_error(connection_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        selection_ = atom("_NET_SYSTEM_TRAY_S0");
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        xembed_ = atom("_XEMBED");
        colours_ = atom("_NET_SYSTEM_TRAY_COLORS");
        const std::uint32_t managerMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        manager_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, manager_, root_, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &managerMask);
        panel_ = xcb_generate_id(connection_);
        const std::array<std::uint32_t, 2> panelValues{pixel(background), 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, panel_, root_, static_cast<std::int16_t>(at.x()),
                          static_cast<std::int16_t>(at.y()), 200, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, panelValues.data());
        xcb_map_window(connection_, panel_);
        if (argb) {
            const std::uint32_t visual = argbVisual(screen);
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, manager_, atom("_NET_SYSTEM_TRAY_VISUAL"),
                                XCB_ATOM_VISUALID, 32, 1, &visual);
        }
        xcb_set_selection_owner(connection_, manager_, selection_, XCB_CURRENT_TIME);
        announce(connection_, root_, manager_, selection_);
        const XcbReply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
        ready_ = owner && owner->owner == manager_;
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { process(); });
        process(); // what the round trips above read
    }
    ~StandInTray() {
        notifier_.reset();
        xcb_disconnect(connection_);
    }
    StandInTray(const StandInTray&) = delete;
    StandInTray& operator=(const StandInTray&) = delete;

    // It owns the selection.
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::uint32_t manager() const { return manager_; }
    // The dock requests it was sent, and the icon it holds now (0: none).
    [[nodiscard]] int dockRequests() const { return dockRequests_; }
    [[nodiscard]] std::uint32_t docked() const { return docked_; }
    // The changes of its icon's `_XEMBED_INFO` it heard of.
    [[nodiscard]] int infoChanges() const { return infoChanges_; }
    // The embedder it holds its icon in; 0: none.
    [[nodiscard]] std::uint32_t embedder() const { return embedders_.empty() ? 0 : embedders_.back(); }

    // The next `count` dock requests are answered by taking the icon and handing it back to
    // the root at once.
    void handBackNext(int count) { handBacks_ = count; }
    // The next `count` dock requests are counted and left unanswered, as a tray that is busy
    // or starting loses them.
    void ignoreNext(int count) { ignores_ = count; }

    // States `foreground` in `_NET_SYSTEM_TRAY_COLORS`, and three more colours, as trays do;
    // with `values` below 12, only the first `values` of the 12 words of that statement.
    void stateColours(QColor foreground, std::size_t values = 12) {
        std::array<std::uint32_t, 12> items{};
        for (std::size_t i = 0; i < items.size(); i += 3) {
            items[i] = static_cast<std::uint32_t>(foreground.red()) * 257;
            items[i + 1] = static_cast<std::uint32_t>(foreground.green()) * 257;
            items[i + 2] = static_cast<std::uint32_t>(foreground.blue()) * 257;
        }
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, manager_, colours_, XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(std::min(values, items.size())), items.data());
        xcb_flush(connection_);
    }

    // Gives the icon it holds, and the embedder it holds it in, `size`, the panel growing as
    // high as they are, as a tray of another height does.
    void resizeIcon(QSize size) {
        if (docked_ == 0) return;
        const std::array<std::uint32_t, 2> sides{static_cast<std::uint32_t>(size.width()),
                                                 static_cast<std::uint32_t>(size.height())};
        const std::uint32_t panelHeight = std::max<std::uint32_t>(height, sides[1]);
        xcb_configure_window(connection_, panel_, XCB_CONFIG_WINDOW_HEIGHT, &panelHeight);
        const std::uint16_t mask = XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
        xcb_configure_window(connection_, embedder(), mask, sides.data());
        xcb_configure_window(connection_, docked_, mask, sides.data());
        xcb_flush(connection_);
    }

    // Hands the icon it holds back to the root, then tells it falsely that it is embedded
    // there (XEMBED_EMBEDDED_NOTIFY naming the root as its embedder).
    void handBackNamingTheRootItsEmbedder() {
        if (docked_ == 0) return;
        const xcb_window_t icon = docked_;
        xcb_change_save_set(connection_, XCB_SET_MODE_DELETE, icon);
        xcb_reparent_window(connection_, icon, root_, 0, 0);
        xcb_destroy_window(connection_, embedder());
        embedders_.pop_back();
        docked_ = 0;
        (void)X11Window::sendClientMessage(connection_, icon, icon, xembed_,
                                           {XCB_CURRENT_TIME, /*XEMBED_EMBEDDED_NOTIFY=*/0, 0, root_, 0},
                                           XCB_EVENT_MASK_NO_EVENT);
        xcb_flush(connection_);
    }

    // The panel's rows, from the top, while it paints itself with bright edges: a bright top
    // row and a lower highlight around rows that run dark and back, most of them one grey,
    // as the default panel of some desktops is. The corners of an icon as high as the panel
    // fall on the bright rows, which read light on average where most of what is under the
    // icon is dark.
    [[nodiscard]] static std::array<QColor, height> brightEdgedRows() {
        constexpr std::array<int, height> greys{0xa3, 0x62, 0x4a, 0x32, 0x1a, 0x04, 0x10, 0x1c, 0x2c, 0x2c, 0x2c, 0x2c,
                                                0x2c, 0x2c, 0x2c, 0x2c, 0x2c, 0x2c, 0x2c, 0x2c, 0x3c, 0x46, 0x50, 0x63};
        std::array<QColor, height> rows;
        for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = QColor(greys[y], greys[y], greys[y]);
        return rows;
    }
    // Paints itself in `brightEdgedRows`, its embedders showing the panel behind the icons as
    // trays with a drawn background do, and clears its icons so that they show it.
    void paintBrightEdges() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_pixmap_t rows = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen->root_depth, rows, panel_, 1, height);
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc, rows, 0, nullptr);
        const auto colours = brightEdgedRows();
        for (std::size_t y = 0; y < colours.size(); ++y) {
            const std::uint32_t value = pixel(colours[y]);
            xcb_change_gc(connection_, gc, XCB_GC_FOREGROUND, &value);
            const xcb_rectangle_t row{0, static_cast<std::int16_t>(y), 1, 1};
            xcb_poly_fill_rectangle(connection_, rows, gc, 1, &row);
        }
        xcb_free_gc(connection_, gc);
        xcb_change_window_attributes(connection_, panel_, XCB_CW_BACK_PIXMAP, &rows);
        xcb_free_pixmap(connection_, rows); // the panel keeps it
        parentRelative_ = true;
        const std::uint32_t relative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
        for (const xcb_window_t embedder : embedders_)
            xcb_change_window_attributes(connection_, embedder, XCB_CW_BACK_PIXMAP, &relative);
        for (const std::uint32_t window : {panel_, embedder(), docked_}) {
            if (window == 0) continue;
            xcb_clear_area(connection_, /*exposures=*/1, window, 0, 0, 0, 0);
        }
        xcb_flush(connection_);
    }

    // Paints itself in `background`, clearing its icons so that they show it behind them.
    void repaint(QColor background) {
        background_ = background;
        parentRelative_ = false;
        const std::uint32_t value = pixel(background);
        for (const std::uint32_t window : {panel_, embedder()}) {
            if (window == 0) continue;
            xcb_change_window_attributes(connection_, window, XCB_CW_BACK_PIXEL, &value);
            xcb_clear_area(connection_, /*exposures=*/1, window, 0, 0, 0, 0);
        }
        if (docked_ != 0) xcb_clear_area(connection_, /*exposures=*/1, docked_, 0, 0, 0, 0);
        xcb_flush(connection_);
    }

    // Destroys the embedder that holds its icon, the icon with it.
    void destroyEmbedder() {
        if (embedder() == 0) return;
        xcb_destroy_window(connection_, embedder());
        xcb_flush(connection_);
        embedders_.pop_back();
        docked_ = 0;
    }

    // Another client sets `window`'s `_XEMBED_INFO` to say it is not to be mapped.
    static void clearXEmbedInfo(const std::string& display, std::uint32_t window) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const xcb_atom_t info = X11Window::internAtom(connection, "_XEMBED_INFO");
        const std::array<std::uint32_t, 2> notMapped{0, 0}; // version 0, no flags
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, info, info, 32, notMapped.size(),
                            notMapped.data());
        sync(connection);
        xcb_disconnect(connection);
    }

    // Another client's DestroyNotify of `window`, sent to those that follow its structure, as
    // the server would tell of its going.
    static void sendDestroyNotify(const std::string& display, std::uint32_t window) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        xcb_destroy_notify_event_t notify{};
        notify.response_type = XCB_DESTROY_NOTIFY;
        notify.event = window;
        notify.window = window;
        char event[32] = {};
        std::memcpy(event, &notify, sizeof notify);
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, event);
        sync(connection);
        xcb_disconnect(connection);
    }

    void process() {
        while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                if (property->window == docked_ && docked_ != 0 && property->atom == atom("_XEMBED_INFO")) {
                    ++infoChanges_;
                    followInfo();
                }
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (message->type != opcode_ || message->data.data32[1] != 0) continue; // SYSTEM_TRAY_REQUEST_DOCK
            ++dockRequests_;
            if (ignores_ > 0) {
                --ignores_;
                continue;
            }
            dock(message->data.data32[2]);
        }
    }

    // Another client's MANAGER messages for the tray's selection, each naming a window that
    // does not exist, sent to the root as a new owner sends it.
    static void announceFalseOwners(const std::string& display, int count) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const xcb_atom_t selection = X11Window::internAtom(connection, "_NET_SYSTEM_TRAY_S0");
        for (int i = 0; i < count; ++i)
            announce(connection, root, 0x1fe00000U + static_cast<std::uint32_t>(i), selection);
        sync(connection);
        xcb_disconnect(connection);
    }

    // A tray that takes the selection, says so and goes, `times` over, as a tray that fails
    // at its start and is started again does.
    static void flap(const std::string& display, int times) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_atom_t selection = X11Window::internAtom(connection, "_NET_SYSTEM_TRAY_S0");
        for (int i = 0; i < times; ++i) {
            const xcb_window_t window = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
            announce(connection, screen->root, window, selection);
            xcb_destroy_window(connection, window);
            sync(connection);
        }
        xcb_disconnect(connection);
    }

  private:
    [[nodiscard]] xcb_atom_t atom(std::string_view name) const { return X11Window::internAtom(connection_, name); }

    static void sync(xcb_connection_t* connection) {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    static void announce(xcb_connection_t* connection, xcb_window_t root, xcb_window_t owner, xcb_atom_t selection) {
        (void)X11Window::sendClientMessage(connection, root, root, X11Window::internAtom(connection, "MANAGER"),
                                           {XCB_CURRENT_TIME, selection, owner, 0, 0}, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        xcb_flush(connection);
    }

    // A 24-bit true-colour pixel, as Xvfb's screens have.
    static std::uint32_t pixel(QColor colour) {
        return (static_cast<std::uint32_t>(colour.red()) << 16U) | (static_cast<std::uint32_t>(colour.green()) << 8U) |
               static_cast<std::uint32_t>(colour.blue());
    }

    // The screen's 32-bit true-colour visual; 0 where it has none.
    static std::uint32_t argbVisual(const xcb_screen_t* screen) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
            if (depths.data->depth == 32)
                for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                    if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data->visual_id;
        return 0;
    }

    void dock(xcb_window_t icon) {
        const xcb_window_t embedder = xcb_generate_id(connection_);
        const auto x = static_cast<std::int16_t>(4 + height * static_cast<int>(embedders_.size() % 7));
        // In the icon's own visual and colormap, where it is not the screen's.
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, icon), nullptr));
        const XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, icon), nullptr));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        if (attributes && geometry && geometry->depth != screen->root_depth) {
            const std::array<std::uint32_t, 3> values{0, 0, attributes->colormap};
            xcb_create_window(connection_, geometry->depth, embedder, panel_, x, 0, height, height, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, attributes->visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values.data());
        } else if (parentRelative_) {
            const std::uint32_t value = XCB_BACK_PIXMAP_PARENT_RELATIVE;
            xcb_create_window(connection_, XCB_COPY_FROM_PARENT, embedder, panel_, x, 0, height, height, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP, &value);
        } else {
            const std::uint32_t value = pixel(background_);
            xcb_create_window(connection_, XCB_COPY_FROM_PARENT, embedder, panel_, x, 0, height, height, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &value);
        }
        xcb_map_window(connection_, embedder);
        xcb_change_save_set(connection_, XCB_SET_MODE_INSERT, icon);
        xcb_reparent_window(connection_, icon, embedder, 0, 0);
        if (handBacks_ > 0) {
            --handBacks_;
            xcb_change_save_set(connection_, XCB_SET_MODE_DELETE, icon);
            xcb_reparent_window(connection_, icon, root_, 0, 0);
            xcb_destroy_window(connection_, embedder);
            xcb_flush(connection_);
            return;
        }
        embedders_.push_back(embedder);
        const std::array<std::uint32_t, 2> size{height, height};
        xcb_configure_window(connection_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size.data());
        const std::uint32_t watched = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, icon, XCB_CW_EVENT_MASK, &watched);
        iconMapped_ = asksToBeMapped(icon);
        if (iconMapped_) xcb_map_window(connection_, icon);
        (void)X11Window::sendClientMessage(connection_, icon, icon, xembed_,
                                           {XCB_CURRENT_TIME, /*XEMBED_EMBEDDED_NOTIFY=*/0, 0, embedder, 0},
                                           XCB_EVENT_MASK_NO_EVENT);
        xcb_flush(connection_);
        docked_ = icon;
    }

    // Maps or unmaps the icon it holds as its `_XEMBED_INFO` asks now.
    void followInfo() {
        const bool mapped = asksToBeMapped(docked_);
        if (mapped == iconMapped_) return;
        iconMapped_ = mapped;
        if (mapped) {
            xcb_map_window(connection_, docked_);
        } else {
            xcb_unmap_window(connection_, docked_);
        }
        xcb_flush(connection_);
    }

    // The icon's `_XEMBED_INFO` has its XEMBED_MAPPED flag, or the icon has none.
    [[nodiscard]] bool asksToBeMapped(xcb_window_t icon) const {
        const xcb_atom_t info = atom("_XEMBED_INFO");
        const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, /*_delete=*/0, icon, info, info, 0, 2), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 8) return true;
        const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        return (words[1] & 1U) != 0; // XEMBED_MAPPED
    }

    xcb_connection_t* connection_;
    QColor background_;
    bool parentRelative_ = false; // its embedders show the panel's own background
    xcb_window_t root_ = 0;
    xcb_window_t manager_ = 0;
    xcb_window_t panel_ = 0;
    xcb_atom_t selection_ = 0;
    xcb_atom_t opcode_ = 0;
    xcb_atom_t xembed_ = 0;
    xcb_atom_t colours_ = 0;
    std::vector<xcb_window_t> embedders_;
    xcb_window_t docked_ = 0;
    bool iconMapped_ = false; // the icon it holds, as its `_XEMBED_INFO` asked last
    int infoChanges_ = 0;
    int dockRequests_ = 0;
    int handBacks_ = 0;
    int ignores_ = 0;
    bool ready_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace velkaro::testing
