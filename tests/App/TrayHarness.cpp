// The status item in a real tray on a private X server: with trayer (an XEmbed tray) or
// with a stand-in StatusNotifierWatcher on a private session bus, as `--tray=xembed` or
// `--tray=sni` says. The real presenter and popup run over a fixture host on the xcb
// platform; the icon, its tool tip, the popup's place and closing, and the icon's removal
// are looked at from outside the process where the tray shows them; the panel's controls
// as an assistive technology finds them, on an accessibility bus of the run's own.
#include "App/QtMainQueue.hpp"
#include "App/Spawn.hpp"
#include "App/SystemTray.hpp"
#include "Platform/XcbReply.hpp"
#include "UI/MenuBarIcon.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/GoToRow.hpp"
#include "UI/Panel/PanelView.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "UI/TrayPresenter.hpp"

#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "Support/Desktop.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "Support/QtLoopUntil.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/StandInWatcher.hpp"
#include "Support/TempDir.hpp"
#include "Support/X11Session.hpp"
#include "StandInTray.hpp"
#include "UI/Panel/PanelTestKit.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace velkaro {
namespace {

using testing::spinUntil;

const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path().parent_path() / "UI/Goldens";

// What the whole run shares: the X server, the session bus, the tray.
struct Desk {
    bool sni = false;
    std::string display;
    std::unique_ptr<testing::X11Session> server;
    std::unique_ptr<testing::PrivateBus> bus;
    std::unique_ptr<testing::Spawned> launcher; // the accessibility bus's launcher, on `bus`
    std::string accessibility;                  // the address of the bus AT-SPI clients talk on
    std::unique_ptr<testing::StandInWatcher> watcher;
    std::unique_ptr<testing::Spawned> trayer;
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", bus->address()}};
    }
};
Desk* desk = nullptr;

PanelInput fixture(const std::string& name) {
    auto input = testing::readPanelFixture(testing::panelFixtures() / (name + ".json"));
    EXPECT_TRUE(input.has_value()) << name;
    return input ? *input : PanelInput{};
}

// Runs a program of the desk while Qt's loop answers what it asks of this process.
std::string run(const std::string& program, const std::vector<std::string>& arguments) {
    testing::Spawned spawned(program, arguments, desk->environment());
    std::optional<int> status;
    spinUntil([&] { return (status = spawned.wait(0)).has_value(); });
    return spawned.out();
}

void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    run("/usr/bin/xdotool", all);
}

// One object of the accessibility tree as an AT-SPI client reads it.
struct Accessible {
    std::string role;
    std::string name;
};

// `gdbus call` on the accessibility bus.
std::string atspi(const std::string& destination, const std::string& path, const std::vector<std::string>& method) {
    std::vector<std::string> arguments{"gdbus", "call", "--address", desk->accessibility, "--dest", destination,
                                       "--object-path", path, "--method"};
    arguments.insert(arguments.end(), method.begin(), method.end());
    return run("/usr/bin/gdbus", arguments);
}

// The tree of every application on the accessibility bus, depth first from each one's
// root, as a screen reader walks it.
std::vector<Accessible> accessibleTree() {
    std::vector<Accessible> out;
    static const std::regex uniqueName(R"('(:[0-9.]+)')");
    static const std::regex child(R"(\('([^']*)', (?:objectpath )?'([^']*)'\))");
    static const std::regex text(R"('((?:[^'\\]|\\.)*)')");
    const std::string names = atspi("org.freedesktop.DBus", "/org/freedesktop/DBus", {"org.freedesktop.DBus.ListNames"});
    std::vector<std::pair<std::string, std::string>> pending;
    for (auto it = std::sregex_iterator(names.begin(), names.end(), uniqueName); it != std::sregex_iterator(); ++it)
        pending.emplace_back((*it)[1], "/org/a11y/atspi/accessible/root");
    std::set<std::pair<std::string, std::string>> seen;
    while (!pending.empty() && out.size() < 2000) {
        const auto node = pending.back();
        pending.pop_back();
        if (!seen.insert(node).second) continue;
        std::smatch match;
        const std::string role = atspi(node.first, node.second, {"org.a11y.atspi.Accessible.GetRoleName"});
        const std::string name = atspi(node.first, node.second, {"org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name"});
        if (role.empty()) continue; // not an accessible object
        out.push_back({std::regex_search(role, match, text) ? match[1].str() : "",
                       std::regex_search(name, match, text) ? match[1].str() : ""});
        const std::string children = atspi(node.first, node.second, {"org.a11y.atspi.Accessible.GetChildren"});
        std::vector<std::pair<std::string, std::string>> found;
        for (auto it = std::sregex_iterator(children.begin(), children.end(), child); it != std::sregex_iterator(); ++it)
            found.emplace_back((*it)[1], (*it)[2]);
        pending.insert(pending.end(), found.rbegin(), found.rend());
    }
    return out;
}

// The first picture of an IconPixmap property as gdbus prints it (ARGB32, network order).
QImage iconPixmap(const std::string& printed) {
    static const std::regex entry(R"(\((\d+), (\d+), \[byte ([^\]]*)\]\))");
    std::smatch match;
    if (!std::regex_search(printed, match, entry)) return {};
    const int width = std::stoi(match[1]);
    const int height = std::stoi(match[2]);
    std::vector<int> bytes;
    const std::string list = match[3];
    static const std::regex hex(R"(0x([0-9a-f]{2}))");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), hex); it != std::sregex_iterator(); ++it)
        bytes.push_back(std::stoi((*it)[1], nullptr, 16));
    if (static_cast<int>(bytes.size()) != width * height * 4) return {};
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int* p = &bytes[static_cast<std::size_t>((y * width + x) * 4)];
            image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
        }
    return image;
}

// The golden of `look` on `background` in an image of `size`, its top left at `offset`.
QImage expectedIcon(const MenuBarLook& look, QSize size, QColor background, QPoint offset) {
    std::string name = look.eyes == MenuBarLook::Eyes::happy  ? "happy"
                       : look.eyes == MenuBarLook::Eyes::open ? "open"
                       : look.eyes == MenuBarLook::Eyes::dead ? "dead"
                                                              : "closed";
    if (look.paused) name += "-paused";
    else if (look.opacity < 1) name += "-0.45";
    const QImage golden(QString::fromStdString((goldens / ("menu-bar-icon-" + name + "@1x.png")).string()));
    QImage canvas(size, QImage::Format_ARGB32);
    canvas.fill(background);
    QPainter painter(&canvas);
    painter.drawImage(offset, golden);
    return canvas;
}

// The desktop's tray, its colours' reads counted.
class CountingTray final : public Tray {
  public:
    explicit CountingTray(Tray& tray) : tray_(tray) {}
    [[nodiscard]] bool available() override { return tray_.available(); }
    [[nodiscard]] std::unique_ptr<TrayIcon> makeIcon(std::function<void(IconPress)> pressed) override {
        return tray_.makeIcon(std::move(pressed));
    }
    void watch(std::function<void(TrayChange)> changed) override { tray_.watch(std::move(changed)); }
    [[nodiscard]] std::optional<MenuBarIcon::TrayColours> colours(const TrayIcon& icon) override {
        ++reads;
        return tray_.colours(icon);
    }
    int reads = 0;

  private:
    Tray& tray_;
};

class TrayHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(desk, nullptr);
        tray = std::make_unique<SystemTray>(queue, queue, desk->display);
        present(*tray);
        ASSERT_TRUE(spinUntil([&] { return presenter->shown() && placed(); })) << "no tray took the icon";
        // The tray maps it in its own time, and Qt learns where in its own: until both have
        // happened a click at the place Qt gives is lost. A tray may size it again meanwhile.
        if (!desk->sni) {
            ASSERT_TRUE(spinUntil([&] {
                const QRect place = presenter->icon()->geometry();
                const auto windows = iconWindows(place.size());
                return windows.size() == 1 && viewableAt(windows.front()) == place.topLeft();
            })) << run("/usr/bin/xwininfo", {"xwininfo", "-root", "-tree"});
        }
    }

    // The icon leaves the tray before the next test puts its own there, which its wait above
    // could otherwise take for this one.
    void TearDown() override {
        if (desk->sni || !presenter || !presenter->icon()) return;
        const QSize size = presenter->icon()->geometry().size();
        presenter.reset();
        tray.reset();
        EXPECT_TRUE(spinUntil([&] { return iconWindows(size).empty(); }))
            << run("/usr/bin/xwininfo", {"xwininfo", "-root", "-tree"});
    }

    // The tray has the icon where it can be seen.
    [[nodiscard]] bool placed() const {
        if (desk->sni) return desk->watcher->registered().size() > registeredBefore;
        return presenter->icon() && !presenter->icon()->geometry().isEmpty();
    }
    [[nodiscard]] std::string item() const { return desk->watcher->registered().back(); }
    [[nodiscard]] std::string property(const std::string& name) const {
        return run("/usr/bin/gdbus", {"gdbus", "call", "--session", "-d", item(), "-o", "/StatusNotifierItem", "-m",
                                      "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
    }

    // The icon as the tray shows it, and what it should look like there.
    struct Seen {
        QImage actual;
        MenuBarLook look;
        QColor background;
    };
    [[nodiscard]] Seen seen() const {
        const MenuBarLook look = *presenter->look();
        if (desk->sni) {
            return {iconPixmap(property("IconPixmap")), look, Qt::transparent};
        }
        const QRect place = presenter->icon()->geometry();
        const QImage actual = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32);
        return {actual, look, actual.pixelColor(0, 0)};
    }

    // The icon as the tray shows it, compared with the golden of the current look.
    struct Comparison {
        bool matches = false;
        std::string explanation;
        QImage actual;
    };
    [[nodiscard]] Comparison compareWithTheLook() const {
        const Seen icon = seen();
        if (icon.actual.isNull()) return {false, "no picture of the icon", icon.actual};
        // The tray centres the icon in its place, rounding either way.
        const QSize room = icon.actual.size() - QSize(MenuBarIcon::width, MenuBarIcon::height);
        Comparison result{.matches = false, .explanation = {}, .actual = icon.actual};
        for (const int dx : {room.width() / 2, (room.width() + 1) / 2})
            for (const int dy : {room.height() / 2, (room.height() + 1) / 2}) {
                const QImage expected =
                    expectedIcon(icon.look, icon.actual.size(), icon.background, {dx, dy});
                const auto comparison = testing::compareImages(
                    icon.actual, expected, {.channelTolerance = 48, .differingShare = 0.01});
                result.matches = result.matches || comparison.matches;
                result.explanation = comparison.explanation;
            }
        return result;
    }

    // The windows of this process of the icon's size in the X server's tree, by id.
    [[nodiscard]] static std::vector<std::string> iconWindows(QSize size) {
        const std::string tree = run("/usr/bin/xwininfo", {"xwininfo", "-root", "-tree"});
        const std::string dimensions = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "+";
        std::vector<std::string> ids;
        std::istringstream lines(tree);
        for (std::string line; std::getline(lines, line);)
            if (line.find("velkaro_tray_harness") != std::string::npos && line.find(dimensions) != std::string::npos) {
                std::istringstream words(line);
                std::string id;
                words >> id;
                ids.push_back(id);
            }
        return ids;
    }
    // Where the window is on the screen, when it is mapped with all its ancestors, as the X
    // server says.
    [[nodiscard]] static std::optional<QPoint> viewableAt(const std::string& window) {
        const std::string info = run("/usr/bin/xwininfo", {"xwininfo", "-id", window});
        static const std::regex corner(R"(Absolute upper-left X:\s+(-?\d+)\s+Absolute upper-left Y:\s+(-?\d+))");
        std::smatch at;
        if (info.find("Map State: IsViewable") == std::string::npos || !std::regex_search(info, at, corner))
            return std::nullopt;
        return QPoint(std::stoi(at[1]), std::stoi(at[2]));
    }

    // Takes the icon and the tray away, once the tray has the icon where it can be seen.
    bool removeIcon() {
        const QSize size = presenter->icon()->geometry().size();
        presenter.reset();
        tray.reset();
        return spinUntil([&] { return iconWindows(size).empty(); });
    }

    // Asks the X server on a connection that lives for the question: none is left to keep the
    // events every client is sent.
    template <typename Ask> static auto askServer(Ask ask) {
        xcb_connection_t* connection = xcb_connect(desk->display.c_str(), nullptr);
        const auto answer = ask(connection);
        xcb_disconnect(connection);
        return answer;
    }
    // The window is mapped with all its ancestors.
    [[nodiscard]] static bool viewable(std::uint32_t window) {
        return window != 0 && askServer([window](xcb_connection_t* c) {
                   const XcbReply<xcb_get_window_attributes_reply_t> attributes(
                       xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
                   return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
               });
    }
    [[nodiscard]] static int depthOf(std::uint32_t window) {
        return askServer([window](xcb_connection_t* c) {
            const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            return geometry ? int{geometry->depth} : 0;
        });
    }
    // The icon's window shows in a window of the client that owns the tray's selection now.
    [[nodiscard]] static bool dockedInTheOwnersWindows(std::uint32_t icon) {
        const std::uint32_t owner = trayOwner();
        return viewable(icon) && owner != XCB_NONE && askServer([icon, owner](xcb_connection_t* c) {
                   const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, icon), nullptr));
                   const std::uint32_t client = ~xcb_get_setup(c)->resource_id_mask;
                   return tree && (tree->parent & client) == (owner & client);
               });
    }
    // The window that owns the tray's selection now; none: 0.
    [[nodiscard]] static std::uint32_t trayOwner() {
        return askServer([](xcb_connection_t* c) {
            const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                c, xcb_get_selection_owner(c, X11Window::internAtom(c, "_NET_SYSTEM_TRAY_S0")), nullptr));
            return owner ? owner->owner : std::uint32_t{XCB_NONE};
        });
    }
    [[nodiscard]] static std::string screenTree() { return run("/usr/bin/xwininfo", {"xwininfo", "-root", "-tree"}); }

    // The application's icon's window as the X server has it: a window of this process (its
    // `_NET_WM_PID`) that the toolkit did not make, a viewable one where there are several;
    // 0: none.
    [[nodiscard]] static std::uint32_t iconWindow() {
        const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        const std::uint32_t toolkit = x11 ? xcb_get_setup(x11->connection())->resource_id_base : 0;
        const auto pid = static_cast<std::uint32_t>(::getpid());
        const std::vector<std::uint32_t> ours = askServer([&](xcb_connection_t* c) {
            const std::uint32_t client = ~xcb_get_setup(c)->resource_id_mask;
            const xcb_atom_t pidAtom = X11Window::internAtom(c, "_NET_WM_PID");
            std::vector<xcb_window_t> windows{xcb_setup_roots_iterator(xcb_get_setup(c)).data->root};
            for (std::size_t i = 0; i < windows.size(); ++i) {
                const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, windows[i]), nullptr));
                if (!tree) continue; // gone meanwhile
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                windows.insert(windows.end(), children, children + xcb_query_tree_children_length(tree.get()));
            }
            std::vector<std::uint32_t> found;
            for (const xcb_window_t window : windows) {
                if ((window & client) == (toolkit & client)) continue; // the toolkit's, or the root
                const XcbReply<xcb_get_property_reply_t> owner(xcb_get_property_reply(
                    c, xcb_get_property(c, /*_delete=*/0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
                if (owner && xcb_get_property_value_length(owner.get()) == 4 &&
                    *static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())) == pid)
                    found.push_back(window);
            }
            return found;
        });
        const auto shown = std::ranges::find_if(ours, viewable);
        return shown != ours.end() ? *shown : ours.empty() ? 0 : ours.front();
    }
    // Where the window is on the screen, and its size, as the X server says; empty where it
    // is gone.
    [[nodiscard]] static QRect placeOf(std::uint32_t window) {
        if (window == 0) return {};
        return askServer([window](xcb_connection_t* c) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            const XcbReply<xcb_translate_coordinates_reply_t> at(
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
            return geometry && at ? QRect(at->dst_x, at->dst_y, geometry->width, geometry->height) : QRect();
        });
    }
    // The screen's pixels at `place`.
    [[nodiscard]] static QImage screenAt(QRect place) {
        if (place.isEmpty()) return {};
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
    [[nodiscard]] static bool near(QColor a, QColor b, int tolerance) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    // The contrast of the icon's strongest pixel with the tray's, where the screen shows it.
    [[nodiscard]] static double iconContrast() {
        const QImage shown = screenAt(placeOf(iconWindow()));
        if (shown.isNull()) return 1.0;
        const QColor behind = shown.pixelColor(0, 0);
        double most = 1;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                most = std::max(most, testing::contrastRatio(shown.pixelColor(x, y), behind));
        return most;
    }
    // Some pixel of the icon as the screen shows it is of `colour`.
    [[nodiscard]] static bool showsColour(QColor colour) {
        const QImage shown = screenAt(placeOf(iconWindow()));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (near(shown.pixelColor(x, y), colour, /*tolerance=*/8)) return true;
        return false;
    }
    // What is drawn in `shown`: the pixels that differ from its corner.
    [[nodiscard]] static QRect drawnIn(const QImage& shown) {
        if (shown.isNull()) return {};
        const QColor behind = shown.pixelColor(0, 0);
        QRect drawn;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (!near(shown.pixelColor(x, y), behind, /*tolerance=*/24)) drawn |= QRect(x, y, 1, 1);
        return drawn;
    }
    // The icon's window is of `size`, and what is drawn in it has as much room on either side
    // as on the other, but for rounding.
    [[nodiscard]] static bool drawnInTheMiddle(QSize size) {
        const QImage shown = screenAt(placeOf(iconWindow()));
        if (shown.size() != size) return false;
        const QRect drawn = drawnIn(shown);
        return !drawn.isEmpty() && std::abs(drawn.left() - (size.width() - 1 - drawn.right())) <= 2 &&
               std::abs(drawn.top() - (size.height() - 1 - drawn.bottom())) <= 2;
    }
    // On a stand-in tray that paints itself with bright edges: the contrast of the icon's
    // strongest pixel that is not the panel's own with the colour the panel shows most under
    // the icon.
    [[nodiscard]] static double inkContrastOnBrightEdges() {
        const QRect place = placeOf(iconWindow());
        const QImage shown = screenAt(place);
        const auto rows = testing::StandInTray::brightEdgedRows(); // from the screen's top
        if (shown.isNull() || place.top() < 0 || place.bottom() >= static_cast<int>(rows.size())) return 1.0;
        std::map<QRgb, int> counts;
        for (int y = place.top(); y <= place.bottom(); ++y) ++counts[rows[static_cast<std::size_t>(y)].rgb()];
        const QColor mostCommon = std::ranges::max_element(counts, {}, [](const auto& c) { return c.second; })->first;
        double most = 1;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (const QColor pixel = shown.pixelColor(x, y);
                    !near(pixel, rows[static_cast<std::size_t>(place.top() + y)], /*tolerance=*/8))
                    most = std::max(most, testing::contrastRatio(pixel, mostCommon));
        return most;
    }

    // Opens the popup as a user does: a click on the icon, or the host's Activate.
    void activate() {
        if (desk->sni) {
            xdotool({"mousemove", "600", "5"});
            run("/usr/bin/gdbus", {"gdbus", "call", "--session", "-d", item(), "-o", "/StatusNotifierItem", "-m",
                                   "org.kde.StatusNotifierItem.Activate", "600", "5"});
        } else {
            const QPoint centre = presenter->icon()->geometry().center();
            xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
        }
        spinUntil([&] { return presenter->panelIsOpen() && presenter->panel()->isOpen(); });
    }

    // The icon made anew, its tray's colour reads counted, with no tray there on a light
    // desktop (where nothing else says, the icon is black); the desktop's scheme is set back
    // when what it returns goes.
    [[nodiscard]] auto presentWithoutATray() {
        auto unknownScheme = qScopeGuard([] { DesktopScheme::set(SchemePreference::unknown); });
        [&] { ASSERT_TRUE(removeIcon()); }();
        desk->trayer.reset();
        DesktopScheme::set(SchemePreference::light);
        tray = std::make_unique<SystemTray>(queue, queue, desk->display);
        present(counting.emplace(*tray));
        return unknownScheme;
    }

    void present(Tray& on) {
        presenter = std::make_unique<TrayPresenter>(TrayPresenter::Parts{.host = host,
                                                                         .commands = commands,
                                                                         .tray = on,
                                                                         .main = queue,
                                                                         .clocks = SystemClocks::shared(),
                                                                         .openPreferences = [this] { openSettings(); },
                                                                         .quit = [] {}});
    }

    // A stand-in settings window, brought to the front as the application's is.
    void openSettings() {
        settings.setWindowTitle(QStringLiteral("Settings"));
        settings.resize(480, 500);
        settings.move(200, 40); // under the panel's place
        settings.show();
        settings.raise();
        settings.activateWindow();
    }

    QWidget settings;
    QtMainQueue queue;
    testing::FixtureHost host{fixture("no-agents")};
    testing::FakePanelCommands commands;
    std::unique_ptr<SystemTray> tray;
    std::optional<CountingTray> counting; // outlives the presenter made on it
    std::size_t registeredBefore = desk && desk->sni ? desk->watcher->registered().size() : 0;
    std::unique_ptr<TrayPresenter> presenter;
};

TEST_F(TrayHarness, TheTrayShowsTheLooksIconAndItsSpokenLabel) {
    // Until the tray has drawn the look: it draws in its own time.
    const auto compare = [&] {
        Comparison last;
        EXPECT_TRUE(spinUntil([&] { return (last = compareWithTheLook()).matches; })) << last.explanation;
        if (!last.matches) {
            const auto out = testing::imageOutputFolder() / "TrayHarness";
            std::filesystem::create_directories(out);
            last.actual.save(QString::fromStdString((out / "actual.png").string()));
        }
    };
    compare();
    const QImage asleep = seen().actual;
    if (desk->sni) {
        EXPECT_NE(property("ToolTip").find("'agent zumbrel: your computer can sleep'"), std::string::npos);
        EXPECT_EQ(property("Title"), "(<'agent zumbrel'>,)\n") << "the application's name, as the tests' process has none";
    }
    EXPECT_EQ(presenter->icon()->toolTip(), QStringLiteral("agent zumbrel: your computer can sleep"));

    host.setInput(fixture("three-working"));
    spinUntil([&] { return presenter->look()->eyes == MenuBarLook::Eyes::happy; });
    presenter->updateToolTip();
    ASSERT_TRUE(spinUntil([&] { return seen().actual != asleep; })) << "the icon follows the pose";
    compare();
    if (desk->sni) {
        EXPECT_TRUE(spinUntil([&] { return property("ToolTip").find("your computer stays awake") != std::string::npos; }));
    }
}

TEST_F(TrayHarness, ThePopupOpensBesideTheIconInsideTheScreenAndClosesOnAClickOutside) {
    const int helper = host.helperRefreshes;
    activate();
    ASSERT_TRUE(presenter->panelIsOpen());
    const QRect popup = presenter->panel()->frameGeometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(popup)) << popup.x() << "," << popup.y();
    EXPECT_EQ(popup.width(), PanelView::panelWidth);
    if (desk->sni) {
        EXPECT_EQ(popup.topLeft(), QPoint(600 - PanelView::panelWidth / 2, 6)) << "under the pointer at 600, 5";
    } else {
        const QRect icon = presenter->icon()->geometry();
        EXPECT_EQ(popup.top(), icon.bottom() + 1);
        EXPECT_TRUE(popup.left() <= icon.center().x() && icon.center().x() <= popup.right());
    }
    EXPECT_EQ(host.helperRefreshes, helper + 1);
    EXPECT_EQ(host.hostRefreshes, 1);

    xdotool({"mousemove", "900", "700", "click", "1"});
    EXPECT_TRUE(spinUntil([&] { return !presenter->panelIsOpen(); })) << "a click outside closes it";
}

// A double click on the icon leaves the panel open, whether it was closed or open; a click
// soon after the panel closed still opens it. Every second press a double click: the
// desktop's interval is made long, so that a crowded machine cannot part two presses.
TEST_F(TrayHarness, ADoubleClickShowsThePanelAndAClickSoonAfterTheLastOneStillOpensIt) {
    if (desk->sni) GTEST_SKIP() << "the host tells each activation";
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(600'000);
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });
    const QPoint centre = presenter->icon()->geometry().center();
    const auto doubleClick = [&] {
        xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "--repeat", "2", "1"});
    };
    // Once the panel is open the second press reaches the panel, which hands it on.
    for (const char* round : {"from closed", "from open", "from closed after Escape"}) {
        SCOPED_TRACE(round);
        doubleClick();
        EXPECT_TRUE(spinUntil([&] { return presenter->panelIsOpen() && presenter->panel()->isOpen(); }));
        if (std::string_view(round) != "from closed") {
            xdotool({"key", "Escape"});
            ASSERT_TRUE(spinUntil([&] { return !presenter->panelIsOpen(); }));
        }
    }
    // After a double click a press starts over: a click, which opens the closed panel; then,
    // after Escape, the second press of what the long interval makes a double click.
    for (const char* round : {"a click", "a click soon after Escape"}) {
        SCOPED_TRACE(round);
        activate();
        EXPECT_TRUE(presenter->panelIsOpen()) << "the click was lost";
        xdotool({"key", "Escape"});
        EXPECT_TRUE(spinUntil([&] { return !presenter->panelIsOpen(); }));
    }
}

TEST_F(TrayHarness, AGoToThatFindsItsAgentClosesThePopup) {
    host.setInput(fixture("three-working"));
    spinUntil([&] { return presenter->look()->eyes == MenuBarLook::Eyes::happy; });
    activate();
    ASSERT_TRUE(presenter->panelIsOpen());
    GoToRow* row = nullptr;
    for (QWidget* child : presenter->panel()->findChildren<QWidget*>())
        if (auto* candidate = dynamic_cast<GoToRow*>(child); candidate && candidate->action() && !row) row = candidate;
    ASSERT_NE(row, nullptr);
    const QPoint at = row->mapToGlobal(row->rect().center());
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    EXPECT_TRUE(spinUntil([&] { return !presenter->panelIsOpen(); }));
    ASSERT_EQ(commands.calls.size(), 1U);
    EXPECT_TRUE(commands.calls[0].starts_with("goToAgent "));
}

TEST_F(TrayHarness, SettingsFromThePanelClosesItAndTheSettingsWindowIsInFront) {
    activate();
    ASSERT_TRUE(presenter->panelIsOpen());
    BarMenuButton& gear = presenter->panel()->panel().bottomBar().settingsMenu();
    QMenu& menu = gear.menu();
    // The menu runs a loop of its own while it is open: the click on its item comes from
    // inside that loop.
    bool chosen = false;
    QTimer choose;
    choose.setInterval(100);
    QObject::connect(&choose, &QTimer::timeout, [&] {
        if (chosen || !menu.isVisible()) return;
        chosen = true;
        choose.stop();
        const QPoint item = menu.mapToGlobal(menu.actionGeometry(menu.actions().at(0)).center()); // "Settings…"
        xdotool({"mousemove", std::to_string(item.x()), std::to_string(item.y()), "click", "1"});
    });
    choose.start();
    const QPoint button = gear.mapToGlobal(gear.rect().center());
    xdotool({"mousemove", std::to_string(button.x()), std::to_string(button.y()), "click", "1"});
    EXPECT_TRUE(spinUntil([&] { return settings.isVisible(); })) << "the settings window opened";
    EXPECT_TRUE(spinUntil([&] { return !presenter->panelIsOpen(); })) << "the panel would cover it";
    settings.hide();
}

TEST_F(TrayHarness, AssistiveTechnologyFindsTheOpenPanelNamedAndByItsSpokenLabelsAndEscapeClosesIt) {
    host.setInput(fixture("three-working"));
    spinUntil([&] { return presenter->look()->eyes == MenuBarLook::Eyes::happy; });
    activate();
    ASSERT_TRUE(presenter->panelIsOpen());
    std::vector<std::string> rows;
    for (QWidget* child : presenter->panel()->findChildren<QWidget*>())
        if (auto* row = dynamic_cast<GoToRow*>(child); row && row->action()) rows.push_back(row->accessibleName().toStdString());
    ASSERT_FALSE(rows.empty());

    const std::vector<Accessible> tree = accessibleTree();
    const auto has = [&](const std::string& name, const std::string& role) {
        return std::ranges::any_of(tree, [&](const Accessible& item) { return item.name == name && (role.empty() || item.role == role); });
    };
    std::string listed;
    for (const Accessible& item : tree) listed += item.role + ": " + item.name + "\n";
    EXPECT_TRUE(has("agent zumbrel keeps your computer awake", "check box")) << listed;
    EXPECT_TRUE(has("agent zumbrel", "filler")) << "the panel's window is named\n" << listed;
    for (const std::string& row : rows) EXPECT_TRUE(has(row, "")) << row << "\n" << listed;

    xdotool({"key", "Escape"});
    EXPECT_TRUE(spinUntil([&] { return !presenter->panelIsOpen(); })) << "Escape closes it";
}

TEST_F(TrayHarness, SwitchingTheIconOffTakesItOutOfTheTray) {
    host.setIconInserted(false);
    ASSERT_TRUE(spinUntil([&] { return !presenter->shown(); }));
    if (desk->sni) {
        EXPECT_TRUE(spinUntil([&] { return property("Title").empty(); })) << "the item is gone from the bus";
    } else {
        // Out of the tray's windows and shown nowhere; kept for when it is switched on again.
        EXPECT_TRUE(spinUntil([&] { return !viewable(iconWindow()) && !dockedInTheOwnersWindows(iconWindow()); }))
            << screenTree();
    }
    host.setIconInserted(true);
    EXPECT_TRUE(spinUntil([&] { return presenter->shown() && (desk->sni || dockedInTheOwnersWindows(iconWindow())); }))
        << screenTree();
}

// A StatusNotifierItem host that draws icons by name for its own panel finds each look's
// symbolic icon by the name the item sends beside its pixmaps, where the icons are installed
// (the build's share/icons, as a desktop's data folder); where they are not, the item sends
// its pixmaps alone.
TEST_F(TrayHarness, AHostGetsTheLooksSymbolicNameWhereItIsInstalledBesideThePixmaps) {
    if (!desk->sni) GTEST_SKIP() << "an XEmbed tray shows the pixmaps";
    const testing::TempDir empty;
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto dataDirs = variable("XDG_DATA_DIRS");
    const auto dataHome = variable("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", empty.path().c_str(), 1);
    const auto iconName = [&] { return property("IconName"); };
    const auto sent = [](const std::string& name) { return "(<'" + name + "'>,)\n"; };

    struct Case {
        const char* fixture;
        bool installed;
    };
    // Awake, waiting, stopped for safety, paused (dimmed), asleep; and the icons gone.
    const Case cases[] = {{"three-working", true}, {"held-wait", true},     {"battery-stop", true},
                          {"paused-until-tomorrow", true}, {"no-agents", true}, {"three-working", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.installed ? ", installed" : ", not installed"));
        ::setenv("XDG_DATA_DIRS", (c.installed ? std::filesystem::path(VELKARO_BINARY_DIR) / "share" : empty.path()).c_str(), 1);
        const PanelInput input = fixture(c.fixture);
        const MenuBarLook look = MenuBarLook::of(MenuModel::statusPose(input));
        host.setInput(input);
        ASSERT_TRUE(spinUntil([&] { return presenter->look() == look; }));
        const std::string expected = sent(c.installed ? MenuBarIcon::symbolicName(look) : "");
        EXPECT_TRUE(spinUntil([&] { return iconName() == expected; })) << iconName() << " instead of " << expected;
        Comparison pixmaps;
        EXPECT_TRUE(spinUntil([&] { return (pixmaps = compareWithTheLook()).matches; })) << pixmaps.explanation;
    }

    for (const auto& [name, value] : {std::pair("XDG_DATA_DIRS", dataDirs), std::pair("XDG_DATA_HOME", dataHome)}) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
}

// What the server sent the process's connections and nothing has read yet, socket by
// socket: a connection that never reads keeps the events every client is sent, and the
// server more for it once its socket is full.
std::map<std::string, int> unreadOnSockets() {
    std::map<std::string, int> unread;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error || !target.string().starts_with("socket:")) continue;
        int waiting = 0;
        if (::ioctl(std::stoi(entry.path().filename().string()), FIONREAD, &waiting) == 0 && waiting > 0)
            unread[entry.path().filename().string() + " " + target.string()] = waiting;
    }
    return unread;
}

// Another client changes the pointer map, which sends every client a MappingNotify: every
// connection of the tray and the presenter reads or drops them, as the toolkit's own does,
// also while nothing asks anything of it (the XEmbed tray's connections beside a
// StatusNotifierItem host).
TEST_F(TrayHarness, NoConnectionKeepsTheEventsEveryClientIsSent) {
    // Once the colours the icon's showing had read are read: a read's round trips would take
    // what came before them anyway. A read due comes due before this step.
    bool stepped = false;
    queue.postAfter(2 * TrayPresenter::colourDelay, [&] { stepped = true; });
    ASSERT_TRUE(spinUntil([&] { return stepped; }));
    xcb_connection_t* other = xcb_connect(desk->display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const XcbReply<xcb_get_pointer_mapping_reply_t> map(
        xcb_get_pointer_mapping_reply(other, xcb_get_pointer_mapping(other), nullptr));
    ASSERT_TRUE(map);
    const int buttons = xcb_get_pointer_mapping_map_length(map.get());
    const std::uint8_t* same = xcb_get_pointer_mapping_map(map.get());
    for (int i = 0; i < 1000; ++i)
        xcb_set_pointer_mapping(other, static_cast<std::uint8_t>(buttons), same);
    // The last change's reply comes after every MappingNotify the server sent.
    const XcbReply<xcb_set_pointer_mapping_reply_t> last(xcb_set_pointer_mapping_reply(
        other, xcb_set_pointer_mapping(other, static_cast<std::uint8_t>(buttons), same), nullptr));
    xcb_disconnect(other);
    ASSERT_TRUE(last);
    std::map<std::string, int> unread;
    EXPECT_TRUE(spinUntil([&] { return (unread = unreadOnSockets()).empty(); })) << [&] {
        std::string listed;
        for (const auto& [socket, bytes] : unread) listed += socket + ": " + std::to_string(bytes) + " bytes unread\n";
        return listed;
    }();
}

// trayer with the options that colour it, on a panel `height` pixels high.
std::unique_ptr<testing::Spawned> startTrayer(const std::vector<std::string>& colouring, int height = 24) {
    std::vector<std::string> arguments{"trayer", "--edge", "top", "--widthtype", "request", "--height",
                                       std::to_string(height)};
    arguments.insert(arguments.end(), colouring.begin(), colouring.end());
    return std::make_unique<testing::Spawned>("/usr/bin/trayer", arguments,
                                              std::vector<std::pair<std::string, std::string>>{{"DISPLAY", desk->display}});
}

// A black tray on a light desktop and a white one on a dark desktop: the icon takes the ink
// the tray needs, whatever the desktop's scheme says, and stands 4.5:1 from the tray.
TEST_F(TrayHarness, TheIconStandsOutFromATrayOfAnyColourWhateverTheDesktopsScheme) {
    if (desk->sni) GTEST_SKIP() << "the host draws the icon for its own panel";
    struct Case {
        const char* name;
        std::vector<std::string> colouring;
        SchemePreference scheme;
    };
    const Case cases[] = {
        {"black tray, light desktop", {"--transparent", "true", "--alpha", "0", "--tint", "0x000000"}, SchemePreference::light},
        {"white tray, dark desktop", {"--transparent", "true", "--alpha", "0", "--tint", "0xffffff"}, SchemePreference::dark},
    };
    ASSERT_TRUE(removeIcon());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk->trayer.reset();
        desk->trayer = startTrayer(c.colouring);
        DesktopScheme::set(c.scheme);
        SetUp(); // the icon in the new tray
        if (HasFatalFailure()) break; // no icon to look at
        // The contrast of the icon's strongest pixel with the tray's, once the tray is drawn.
        double contrast = 1;
        EXPECT_TRUE(spinUntil([&] { return (contrast = iconContrast()) >= 4.5; }))
            << "the icon stands " << contrast << ":1 from the tray";
        ASSERT_TRUE(removeIcon());
    }
    DesktopScheme::set(SchemePreference::unknown);
    desk->trayer.reset();
    desk->trayer = startTrayer({});
    SetUp(); // for the test's own end
}

// trayer sizes each icon's socket as wide as the icon's size hints ask and as high as its
// panel: on a 48-pixel panel the icon asks for a square as high, and its picture grows to
// fill it, as the other icons there do.
TEST_F(TrayHarness, ATallPanelGivesTheIconASquarePlaceItsPictureFills) {
    if (desk->sni) GTEST_SKIP() << "the host draws the icon for its own panel";
    ASSERT_TRUE(removeIcon());
    desk->trayer.reset();
    desk->trayer = startTrayer({}, /*height=*/48);
    SetUp(); // the icon in the tall tray
    if (!HasFatalFailure()) {
        QRect place;
        QRect drawn;
        EXPECT_TRUE(spinUntil([&] {
            place = placeOf(iconWindow());
            drawn = drawnIn(screenAt(place));
            // The picture is a little wider than high, as in a place of the icon's own side.
            return place.width() == place.height() && place.height() >= 40 &&
                   drawn.width() >= place.width() * 4 / 5 && drawn.height() >= place.height() * 3 / 4;
        })) << "a place of " << place.width() << "x" << place.height() << " shows a picture of " << drawn.width()
            << "x" << drawn.height() << "\n"
            << screenTree();
        ASSERT_TRUE(removeIcon());
    }
    desk->trayer.reset();
    desk->trayer = startTrayer({});
    SetUp(); // for the test's own end
}

// The icon through one life of the application, on a light desktop (where nothing says, the
// icon is black), starting with no tray: it docks in whichever tray owns the selection now,
// in one window all along but where a tray destroys it, and stands at least 3:1 from each;
// a tray that goes is noticed, and the icon is not left on the desktop.
TEST_F(TrayHarness, TheIconDocksInWhicheverTrayOwnsTheSelectionNow) {
    if (desk->sni) GTEST_SKIP() << "the host draws the icon for its own panel";
    const auto restore = presentWithoutATray();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(presenter->shown());
    ASSERT_EQ(host.trayAvailable, false);

    const std::vector<std::string> black{"--transparent", "true", "--alpha", "0", "--tint", "0x000000"};
    const std::vector<std::string> white{"--transparent", "true", "--alpha", "0", "--tint", "0xffffff"};
    const QColor amber(0xff, 0xcc, 0x00); // 14:1 from black
    std::optional<testing::StandInTray> standIn;
    int requests = 0; // the stand-in's, before a step
    int reads = 0;    // the tray's colours read, before a step
    struct Step {
        const char* name;
        std::function<void()> make;
        bool trayThere;
        bool sameWindow; // the icon's first window
        // Holds once the step has come about in full.
        std::function<bool()> done = [] { return true; };
    };
    const Step steps[] = {
        {"trayer comes after the start", [&] { desk->trayer = startTrayer(black); }, true, true},
        {"trayer replaced by a white trayer",
         [&] {
             desk->trayer.reset();
             desk->trayer = startTrayer(white);
         },
         true, true},
        {"a tray that comes and goes 50 times, then a black trayer",
         [&] {
             desk->trayer.reset();
             testing::StandInTray::flap(desk->display, 50);
             desk->trayer = startTrayer(black);
         },
         true, true},
        {"the tray killed", [&] { desk->trayer->signal(SIGKILL); }, false, true},
        {"a white tray that hands the icon back to the root once",
         [&] {
             desk->trayer.reset();
             standIn.emplace(desk->display, Qt::white);
             ASSERT_TRUE(standIn->ready());
             standIn->handBackNext(1);
         },
         true, true, [&] { return standIn->dockRequests() == 2; }},
        {"the tray paints itself black",
         [&] {
             requests = standIn->dockRequests();
             standIn->repaint(Qt::black);
         },
         true, true},
        {"1,000 MANAGERs that name no new owner, then the tray states black, which its pixels belie",
         [&] {
             requests = standIn->dockRequests();
             reads = counting->reads;
             testing::StandInTray::announceFalseOwners(desk->display, 1000);
             standIn->stateColours(Qt::black); // told after the MANAGERs
         },
         true, true, [&] { return counting->reads > reads && standIn->dockRequests() == requests; }},
        {"another client tells of the icon's window's end, which has not come",
         [&] {
             requests = standIn->dockRequests();
             reads = counting->reads;
             testing::StandInTray::sendDestroyNotify(desk->display, iconWindow());
             standIn->repaint(Qt::black); // its exposure told after the false end
         },
         true, true, [&] { return counting->reads > reads && standIn->dockRequests() == requests; }},
        {"the tray states a colour that stands out",
         [&] { standIn->stateColours(amber); },
         true, true, [&] { return showsColour(amber); }},
        {"the tray destroys the window that holds the icon", [&] { standIn->destroyEmbedder(); }, true, false},
        {"a tray that asks for its 32-bit visual, as compositing trays do",
         [&] {
             standIn.reset();
             standIn.emplace(desk->display, Qt::white, /*argb=*/true);
             ASSERT_TRUE(standIn->ready());
         },
         true, false, [&] { return depthOf(iconWindow()) == 32; }},
    };
    std::uint32_t first = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.make();
        if (HasFatalFailure()) return;
        if (!step.trayThere) {
            EXPECT_TRUE(spinUntil([&] { return !presenter->shown() && host.trayAvailable == false && !viewable(iconWindow()); }))
                << "the tray's going was not noticed, or the icon was left on the desktop\n" << screenTree();
            continue;
        }
        double seenContrast = 1;
        EXPECT_TRUE(spinUntil([&] {
            return presenter->shown() && host.trayAvailable == true && dockedInTheOwnersWindows(iconWindow()) &&
                   (seenContrast = iconContrast()) >= 3 && step.done();
        })) << "the icon stands " << seenContrast << ":1 from the tray\n" << screenTree();
        if (first == 0) first = iconWindow();
        if (step.sameWindow) {
            EXPECT_EQ(iconWindow(), first) << "a new window for the icon";
        }
    }

    // No tray to look for while one is there: a question the watcher would be asked would
    // come due before this step, which comes due later than a poll would.
    const int questions = tray->watcherQuestions();
    bool stepped = false;
    queue.postAfter(2.5 * SystemTray::pollInterval, [&] { stepped = true; });
    ASSERT_TRUE(spinUntil([&] { return stepped; }));
    EXPECT_EQ(tray->watcherQuestions(), questions) << "the watcher asked while a tray is there";

    standIn.reset();
    desk->trayer = startTrayer({}); // for the test's own end
    ASSERT_TRUE(spinUntil([&] { return presenter->shown() && placed(); }));
}

// What a tray or another client does to the docked icon, one step after another on a
// stand-in tray, on a light desktop (where nothing else says, the icon is black): after each,
// the icon is shown in the tray that owns the selection, as the X server says, and drawn
// there as the step asks.
TEST_F(TrayHarness, TheIconStaysInTheTrayWhateverTheTrayOrAnotherClientDoesToIt) {
    if (desk->sni) GTEST_SKIP() << "the host draws the icon for its own panel";
    const auto restore = presentWithoutATray();
    if (HasFatalFailure()) return;

    const QColor amber(0xff, 0xcc, 0x00);
    const QColor green(0x00, 0xc0, 0x00);
    std::optional<testing::StandInTray> standIn;
    // Started again once the server has ended the tray before, as a tray's new process is.
    const auto startTray = [&] {
        standIn.reset();
        ASSERT_TRUE(spinUntil([] { return trayOwner() == XCB_NONE; }));
        standIn.emplace(desk->display, Qt::black);
        ASSERT_TRUE(standIn->ready());
    };
    // Another client's requests about the icon's window, done by the server when it returns.
    const auto toIcon = [](const std::function<void(xcb_connection_t*, std::uint32_t)>& ask) {
        const std::uint32_t icon = iconWindow();
        askServer([&](xcb_connection_t* c) {
            ask(c, icon);
            const XcbReply<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            return synced != nullptr;
        });
    };
    int requests = 0;    // the stand-in's, before a step
    int changes = 0;     // of the icon's _XEMBED_INFO the stand-in heard of, before a step
    double contrast = 1; // the ink's from the panel, where a step reads it
    struct Step {
        const char* name;
        std::function<void()> make;
        // Holds once the step has come about in full, beside the icon being shown in the tray.
        std::function<bool()> done = [] { return true; };
    };
    const Step steps[] = {
        {"a black tray that leaves the first dock request unanswered",
         [&] {
             startTray();
             standIn->ignoreNext(1);
         },
         [&] { return standIn->dockRequests() >= 2; }},
        {"the tray states amber", [&] { standIn->stateColours(amber); }, [&] { return showsColour(amber); }},
        {"then green in 3 of the 12 values of its statement, which is no statement",
         [&] { standIn->stateColours(green, /*values=*/3); }, [&] { return showsColour(Qt::white); }},
        {"the tray gives the icon a larger place",
         [&] { standIn->resizeIcon(QSize(40, 40)); }, [&] { return drawnInTheMiddle(QSize(40, 40)); }},
        {"the tray hands the icon back to the root, then tells it the root embeds it",
         [&] {
             requests = standIn->dockRequests();
             standIn->handBackNamingTheRootItsEmbedder();
         },
         [&] { return standIn->dockRequests() > requests; }},
        {"the tray paints itself white", [&] { standIn->repaint(Qt::white); }, [&] { return showsColour(Qt::black); }},
        {"then with bright edges around rows that are dark under the icon, where black stands under 3:1",
         [&] { standIn->paintBrightEdges(); }, [&] { return (contrast = inkContrastOnBrightEdges()) >= 3; }},
        {"another client clears the docked icon's _XEMBED_INFO, which the tray follows",
         [&] {
             changes = standIn->infoChanges();
             testing::StandInTray::clearXEmbedInfo(desk->display, iconWindow());
         },
         [&] { return standIn->infoChanges() >= changes + 2; }}, // cleared, then written again
        {"another client clears it again, then the tray starts again",
         [&] {
             testing::StandInTray::clearXEmbedInfo(desk->display, iconWindow());
             startTray();
         }},
        {"the server cuts the connection that made the icon, as xkill does",
         [&] { toIcon([](xcb_connection_t* c, std::uint32_t icon) { xcb_kill_client(c, icon); }); }},
        {"another client sizes the icon past what one request can carry, then the tray starts again",
         [&] {
             toIcon([](xcb_connection_t* c, std::uint32_t icon) {
                 const std::array<std::uint32_t, 2> size{3000, 3000}; // 36 MB of pixels
                 xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size.data());
             });
             startTray();
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.make();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(spinUntil([&] { return presenter->shown() && dockedInTheOwnersWindows(iconWindow()) && step.done(); }))
            << (dockedInTheOwnersWindows(iconWindow()) ? "shown in the tray" : "not shown in the tray")
            << ", the ink standing " << contrast << ":1 where it was read\n" << screenTree();
    }

    standIn.reset();
    desk->trayer = startTrayer({}); // for the test's own end
    ASSERT_TRUE(spinUntil([&] { return presenter->shown() && placed(); }));
}

// Without a session bus only the X server tells of a tray: one that comes after the start
// gets the icon.
TEST_F(TrayHarness, WithoutASessionBusATrayThatComesLaterGetsTheIcon) {
    if (desk->sni) GTEST_SKIP() << "a StatusNotifierItem host is on the session bus";
    ASSERT_TRUE(removeIcon());
    desk->trayer.reset();
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    tray = std::make_unique<SystemTray>(queue, queue, desk->display);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    present(*tray);
    ASSERT_FALSE(presenter->shown());
    desk->trayer = startTrayer({});
    EXPECT_TRUE(spinUntil([&] { return presenter->shown() && dockedInTheOwnersWindows(iconWindow()); }))
        << screenTree();
}

} // namespace
} // namespace velkaro

int main(int argc, char** argv) {
    velkaro::testing::endWaitsBeforeTimeLimit(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    velkaro::Desk made;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--tray=sni") made.sni = true;
    made.server = std::make_unique<velkaro::testing::X11Session>(/*withWindowManager=*/false, "1024x768x24");
    made.display = made.server->display();
    if (made.display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    made.bus = std::make_unique<velkaro::testing::PrivateBus>();
    // The accessibility bus, as a desktop session starts it: the toolkit asks the session
    // bus's org.a11y.Bus for it.
    made.launcher = std::make_unique<velkaro::testing::Spawned>(
        "/usr/libexec/at-spi-bus-launcher", std::vector<std::string>{"at-spi-bus-launcher", "--launch-immediately"},
        std::vector<std::pair<std::string, std::string>>{{"DBUS_SESSION_BUS_ADDRESS", made.bus->address()},
                                                         {"DISPLAY", made.display}});
    const auto end = std::chrono::steady_clock::now() + velkaro::testing::hangGuard;
    while (made.accessibility.empty() && std::chrono::steady_clock::now() < end) {
        velkaro::testing::Spawned ask("/usr/bin/gdbus",
                                      {"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                                       "--method", "org.a11y.Bus.GetAddress"},
                                      {{"DBUS_SESSION_BUS_ADDRESS", made.bus->address()}});
        (void)ask.wait();
        static const std::regex quoted(R"('([^']+)')");
        std::smatch match;
        const std::string out = ask.out();
        if (std::regex_search(out, match, quoted)) made.accessibility = match[1];
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (made.accessibility.empty()) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    if (made.bus->address().empty()) {
        std::fprintf(stderr, "no private bus\n");
        return 1;
    }
    if (made.sni) {
        made.watcher = std::make_unique<velkaro::testing::StandInWatcher>(*made.bus);
        if (!made.watcher->ready()) {
            std::fprintf(stderr, "the stand-in watcher did not start\n");
            return 1;
        }
    } else {
        velkaro::testing::Desktop desktop({.display = made.display, .environment = {}, .windowManager = false});
        if (!desktop.ready()) {
            std::fprintf(stderr, "%s", desktop.failure().c_str());
            return 1;
        }
        made.trayer = std::move(desktop.tray);
    }
    velkaro::testing::useAccessibleDesktop(made.display, made.bus->address());
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("agent zumbrel"));
    velkaro::desk = &made;
    const int status = RUN_ALL_TESTS();
    velkaro::desk = nullptr;
    made.launcher->signal(SIGTERM); // it takes the accessibility bus down with it
    (void)made.launcher->wait();
    return status;
}
