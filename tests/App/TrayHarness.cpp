// The status item in a real tray on a private X server: with trayer (an XEmbed tray) or
// with a stand-in StatusNotifierWatcher on a private session bus, as `--tray=xembed` or
// `--tray=sni` says. The real presenter and popup run over a fixture host on the xcb
// platform; the icon, its tool tip, the popup's place and closing, and the icon's removal
// are looked at from outside the process where the tray shows them.
#include "App/QtMainQueue.hpp"
#include "App/Spawn.hpp"
#include "App/SystemTray.hpp"
#include "UI/MenuBarIcon.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/Panel/GoToRow.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "UI/TrayPresenter.hpp"

#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/StandInWatcher.hpp"
#include "UI/Panel/PanelTestKit.hpp"

#include <QApplication>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace velkaro {
namespace {

const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path().parent_path() / "UI/Goldens";

// What the whole run shares: the X server, the session bus, the tray.
struct Desk {
    bool sni = false;
    std::string display;
    std::unique_ptr<testing::Spawned> server;
    std::unique_ptr<testing::PrivateBus> bus;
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

// Runs Qt's loop until `done()` holds or `seconds` have passed.
bool spinUntil(const std::function<bool()>& done, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs a program of the desk while Qt's loop answers what it asks of this process.
std::string run(const std::string& program, const std::vector<std::string>& arguments) {
    testing::Spawned spawned(program, arguments, desk->environment());
    std::optional<int> status;
    spinUntil([&] { return (status = spawned.wait(0)).has_value(); }, 10);
    return spawned.out();
}

void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    run("/usr/bin/xdotool", all);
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
    const QImage golden(QString::fromStdString((goldens / ("menu-bar-icon-" + name + "@1x.png")).string()));
    QImage canvas(size, QImage::Format_ARGB32);
    canvas.fill(background);
    QPainter painter(&canvas);
    painter.drawImage(offset, golden);
    return canvas;
}

class TrayHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(desk, nullptr);
        tray = std::make_unique<SystemTray>(queue, queue, desk->display);
        presenter = std::make_unique<TrayPresenter>(TrayPresenter::Parts{.host = host,
                                                                         .commands = commands,
                                                                         .tray = *tray,
                                                                         .main = queue,
                                                                         .clocks = SystemClocks::shared(),
                                                                         .openPreferences = [] {},
                                                                         .quit = [] {}});
        ASSERT_TRUE(spinUntil([&] { return presenter->shown() && placed(); }, 10)) << "no tray took the icon";
        spinUntil([] { return false; }, 0.5); // the tray maps and draws it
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

    // The windows of this process of the icon's size in the X server's tree.
    [[nodiscard]] static int iconWindows(QSize size) {
        const std::string tree = run("/usr/bin/xwininfo", {"xwininfo", "-root", "-tree"});
        const std::string dimensions = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "+";
        int count = 0;
        std::istringstream lines(tree);
        for (std::string line; std::getline(lines, line);)
            if (line.find("velkaro_tray_harness") != std::string::npos && line.find(dimensions) != std::string::npos)
                ++count;
        return count;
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

    QtMainQueue queue;
    testing::FixtureHost host{fixture("no-agents")};
    testing::FakePanelCommands commands;
    std::unique_ptr<SystemTray> tray;
    std::size_t registeredBefore = desk && desk->sni ? desk->watcher->registered().size() : 0;
    std::unique_ptr<TrayPresenter> presenter;
};

TEST_F(TrayHarness, TheTrayShowsTheLooksIconAndItsSpokenLabel) {
    const auto compare = [&] {
        const Seen icon = seen();
        ASSERT_FALSE(icon.actual.isNull());
        // The tray centres the icon in its place, rounding either way.
        const QSize room = icon.actual.size() - QSize(MenuBarIcon::width, MenuBarIcon::height);
        bool matches = false;
        std::string explanation;
        for (const int dx : {room.width() / 2, (room.width() + 1) / 2})
            for (const int dy : {room.height() / 2, (room.height() + 1) / 2}) {
                const QImage expected = expectedIcon(icon.look, icon.actual.size(), icon.background, {dx, dy});
                const auto comparison =
                    testing::compareImages(icon.actual, expected, {.channelTolerance = 48, .differingShare = 0.01});
                matches = matches || comparison.matches;
                explanation = comparison.explanation;
            }
        EXPECT_TRUE(matches) << explanation;
        if (!matches) {
            const auto out = testing::imageOutputFolder() / "TrayHarness";
            std::filesystem::create_directories(out);
            icon.actual.save(QString::fromStdString((out / "actual.png").string()));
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

TEST_F(TrayHarness, SwitchingTheIconOffTakesItOutOfTheTray) {
    const Seen before = seen();
    if (!desk->sni) {
        ASSERT_EQ(iconWindows(before.actual.size()), 1);
    }
    host.setIconInserted(false);
    ASSERT_TRUE(spinUntil([&] { return !presenter->shown(); }));
    if (desk->sni) {
        EXPECT_TRUE(spinUntil([&] { return property("Title").empty(); })) << "the item is gone from the bus";
    } else {
        EXPECT_TRUE(spinUntil([&] { return iconWindows(before.actual.size()) == 0; })) << run("/usr/bin/xwininfo", {"xwininfo", "-root", "-tree"});
    }
    host.setIconInserted(true);
    EXPECT_TRUE(spinUntil([&] { return presenter->shown(); }));
}

} // namespace
} // namespace velkaro

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    velkaro::Desk made;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--tray=sni") made.sni = true;
    made.server = std::make_unique<velkaro::testing::Spawned>(
        "/usr/bin/Xvfb", std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!velkaro::testing::waitForOutput(*made.server, 15, [](const std::string& out) { return out.ends_with('\n'); })) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    made.display = ":" + made.server->out().substr(0, made.server->out().size() - 1);
    made.bus = std::make_unique<velkaro::testing::PrivateBus>();
    if (made.bus->address().empty()) {
        std::fprintf(stderr, "no private bus\n");
        return 1;
    }
    if (made.sni) {
        made.watcher = std::make_unique<velkaro::testing::StandInWatcher>(made.bus->address());
        if (!made.watcher->ready()) {
            std::fprintf(stderr, "the stand-in watcher did not start\n");
            return 1;
        }
    } else {
        made.trayer = std::make_unique<velkaro::testing::Spawned>(
            "/usr/bin/trayer", std::vector<std::string>{"trayer", "--edge", "top", "--widthtype", "request", "--height", "24"},
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", made.display}});
    }
    ::setenv("DISPLAY", made.display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", made.bus->address().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("WAYLAND_DISPLAY");
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("agent zumbrel"));
    velkaro::desk = &made;
    const int status = RUN_ALL_TESTS();
    velkaro::desk = nullptr;
    return status;
}
