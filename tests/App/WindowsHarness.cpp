// The application's windows on a private X server, on the xcb platform, where the display
// server has a say: the panel asks it who holds the keyboard before a lost activation closes
// it, and windows that another X client destroys are closed without the toolkit's failed
// requests on them being logged, and then forgotten.
#include "App/LostWindows.hpp"
#include "App/QtMainQueue.hpp"
#include "UI/MenuBarView.hpp"

#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "Support/QtLoopUntil.hpp"
#include "Support/X11Session.hpp"
#include "UI/Panel/PanelTestKit.hpp"

#include <QApplication>
#include <QLoggingCategory>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::spinUntil;

testing::X11Session* x11 = nullptr;

// Another X client: a connection of its own to the private server.
class OtherClient {
  public:
    OtherClient() : connection_(xcb_connect(x11->display().c_str(), nullptr)) {}
    ~OtherClient() { xcb_disconnect(connection_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(connection_) == 0; }
    // The window that has the keyboard, as the server says now.
    [[nodiscard]] xcb_window_t focus() const {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t window = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return window;
    }
    void giveKeyboardTo(xcb_window_t window) {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        (void)focus(); // the server has done it
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        (void)focus();
    }

  private:
    xcb_connection_t* connection_;
};

// The messages the toolkit logs while it lives, its X errors included (which it logs at the
// debug level).
class LoggedMessages {
  public:
    LoggedMessages() {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb.debug=true"));
        previous_ = qInstallMessageHandler(&LoggedMessages::note);
    }
    ~LoggedMessages() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules({});
    }
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    [[nodiscard]] static const std::vector<std::string>& all() { return messages(); }

  private:
    static std::vector<std::string>& messages() {
        static std::vector<std::string> noted;
        return noted;
    }
    static void note(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& message) {
        messages().push_back(message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

// The panel as the tray's click opens it, on a display server that says who holds the keyboard.
// On X11 the toolkit tells that the application lost activation only after a delay, so the
// loss of a window that went just before the panel opened may be told after the panel took
// the keyboard: the panel stays. Once another client holds the keyboard, the toolkit's own
// loss closes it.
TEST(PanelOnX11, ALossOfActivationToldAfterThePanelTookTheKeyboardLeavesItOpen) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    QtMainQueue main;
    const auto input = testing::readPanelFixture(testing::panelFixtures() / "no-agents.json");
    ASSERT_TRUE(input);
    testing::FixtureHost host(*input);
    testing::FakePanelCommands commands;
    MenuBarView view({.host = host,
                      .commands = commands,
                      .main = main,
                      .clocks = SystemClocks::shared(),
                      .ticker = FrameTicker::shared(),
                      .openPreferences = {},
                      .quit = {},
                      .shadow = false,
                      .open = {}},
                     *input);
    view.show();
    view.raise();
    view.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return view.isActiveWindow() && other.focus() == view.winId(); }))
        << "the panel took no keyboard";

    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive); // told late
    EXPECT_TRUE(view.isVisible()) << "closed while it held the keyboard";

    const testing::X11Session::Window window = x11->window("other", "Other", "normal");
    ASSERT_NE(window.id, 0u);
    other.giveKeyboardTo(window.id);
    EXPECT_TRUE(spinUntil([&] { return !view.isVisible(); }))
        << "still open after another client took the keyboard";
    EXPECT_TRUE(view.closedFromOutside(testing::hangGuardSeconds));
}

// Windows that another client destroys while they are shown are closed, none of the
// toolkit's failed requests on them is logged, and once the toolkit has let go of them
// nothing of them is kept.
TEST(LostWindowsOnX11, AreClosedQuietlyAndThenForgotten) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    const LoggedMessages logged;
    const LostWindows lost;
    std::vector<std::unique_ptr<QWidget>> windows;
    for (int i = 0; i < 3; ++i) {
        auto& window = windows.emplace_back(std::make_unique<QWidget>());
        window->resize(80, 60);
        window->show();
    }
    std::vector<xcb_window_t> ids;
    for (const auto& window : windows) {
        ASSERT_TRUE(spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        ids.push_back(static_cast<xcb_window_t>(window->winId()));
        other.destroy(ids.back());
    }
    for (const auto& window : windows)
        EXPECT_TRUE(spinUntil([&] { return !window->isVisible(); })) << "a destroyed window stays shown";
    EXPECT_TRUE(spinUntil([&] { return lost.remembered() == 0; })) << lost.remembered() << " windows kept";
    for (const std::string& message : LoggedMessages::all())
        for (const xcb_window_t id : ids)
            EXPECT_EQ(message.find("resource id: " + std::to_string(id) + ","), std::string::npos) << message;

    // Shown again, each is a new native window on screen.
    for (const auto& window : windows) {
        window->show();
        EXPECT_TRUE(spinUntil([&] { return window->windowHandle()->isExposed(); }));
    }
}

} // namespace
} // namespace velkaro

int main(int argc, char** argv) {
    velkaro::testing::endWaitsBeforeTimeLimit(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    velkaro::testing::X11Session session;
    if (session.display().empty()) {
        std::fprintf(stderr, "Xvfb or its window manager did not start\n");
        return 1;
    }
    velkaro::x11 = &session;
    ::setenv("DISPLAY", session.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    QApplication application(argc, argv);
    const int status = RUN_ALL_TESTS();
    velkaro::x11 = nullptr;
    return status;
}

// fontconfig keeps its caches for the life of the process and Qt never releases them.
extern "C" const char* __lsan_default_suppressions() { // NOLINT: the sanitizer's hook
    return "leak:libfontconfig.so\n";
}
