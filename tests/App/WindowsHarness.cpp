// The application's windows on a private X server, on the xcb platform, where the display
// server has a say: the panel asks it who holds the keyboard before a lost activation closes
// it; windows that another X client destroys are closed without the toolkit's failed
// requests on them being logged, and then forgotten; windows another client unmapped come
// back; and a window hidden by the desktop stays hidden until the user asks for it. The
// tests' window manager neither frames windows nor states them, and ignores
// `_NET_ACTIVE_WINDOW`: the tests state windows as a window manager does where they need it.
#include "App/LostWindows.hpp"
#include "App/QtMainQueue.hpp"
#include "App/ToolkitKeymap.hpp"
#include "App/ToolkitPaint.hpp"
#include "App/Scenes.hpp"
#include "App/SettingsOpeners.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/ManualLoop.hpp"
#include "Platform/X11Window.hpp"
#include "UI/MenuBarView.hpp"
#include "UI/OnboardingView.hpp"
#include "UI/OnboardingWindow.hpp"
#include "UI/WindowActivation.hpp"

#include "App/Spawn.hpp"
#include "FixtureHost.hpp"
#include "PanelFixture.hpp"
#include "Support/QtLoopUntil.hpp"
#include "Support/X11Session.hpp"
#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/Panel/PanelTestKit.hpp"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QLoggingCategory>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::spinUntil;

testing::X11Session* x11 = nullptr;

using X11Window::internAtom;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The toolkit's own connection.
xcb_connection_t* toolkit() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

// Another X client: a connection of its own to the private server. Each request is done
// once it returns.
class OtherClient {
  public:
    OtherClient()
        : connection_(xcb_connect(x11->display().c_str(), nullptr)),
          root_(xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root) {}
    ~OtherClient() { xcb_disconnect(connection_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(connection_) == 0; }
    [[nodiscard]] xcb_window_t root() const { return root_; }
    [[nodiscard]] xcb_connection_t* connection() const { return connection_; }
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
    // As `xdotool windowunmap` does.
    void unmap(xcb_window_t window) {
        xcb_unmap_window(connection_, window);
        (void)focus();
    }
    // The window's WM_STATE set as a window manager sets it; Iconic also unmaps the window
    // (`unmap`), as a window manager minimises one.
    void state(xcb_window_t window, std::uint32_t state, bool unmap = true) {
        const xcb_atom_t wmState = internAtom(connection_, "WM_STATE");
        const std::uint32_t value[] = {state, XCB_WINDOW_NONE};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, value);
        if (state == iconic && unmap) xcb_unmap_window(connection_, window);
        (void)focus();
    }
    // Restored as a window manager restores a minimised window: stated Normal and mapped.
    void restore(xcb_window_t window) {
        state(window, normal);
        xcb_map_window(connection_, window);
        (void)focus();
    }
    static constexpr std::uint32_t normal = 1;
    static constexpr std::uint32_t iconic = 3;
    // Lists `_NET_WM_STATE_HIDDEN` in the root's `_NET_SUPPORTED`, as a window manager that
    // marks minimised windows hidden does: the toolkit then takes a window stated Iconic for
    // minimised only once it is marked hidden too. Qt 6.4 looks in that list for the number
    // of its own flag for the state (256), not for the atom: both are listed. `false` takes
    // the list away, as the tests' window manager has none.
    void listHidden(bool listed) {
        const xcb_atom_t supported = internAtom(connection_, "_NET_SUPPORTED");
        const xcb_atom_t hidden[] = {internAtom(connection_, "_NET_WM_STATE_HIDDEN"), 256};
        if (listed)
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, supported, XCB_ATOM_ATOM, 32, 2, hidden);
        else
            xcb_delete_property(connection_, root_, supported);
        (void)focus();
    }
    // Changes a property of the window that nobody but the test looks at.
    void mark(xcb_window_t window, std::uint32_t value) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, internAtom(connection_, markName), XCB_ATOM_CARDINAL,
                            32, 1, &value);
        (void)focus();
    }
    static constexpr const char* markName = "VELKARO_TEST_MARK";
    // Asks the window manager for `window` as a task bar asks.
    void askToActivate(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = internAtom(connection_, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        (void)focus();
    }
    // What the server says of the window: its map state, parent and WM_STATE.
    [[nodiscard]] std::string described(xcb_window_t window) const {
        std::string text = "window " + std::to_string(window);
        if (auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, window), nullptr)) {
            static constexpr const char* states[] = {"unmapped", "unviewable", "viewable"};
            text += std::string(" ") + states[std::min<int>(attributes->map_state, 2)];
            std::free(attributes);
        }
        if (auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr)) {
            text += tree->parent == tree->root ? ", on the root" : ", framed";
            std::free(tree);
        }
        const xcb_atom_t wmState = internAtom(connection_, "WM_STATE");
        if (auto* property = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, window, wmState, wmState, 0, 1), nullptr)) {
            if (xcb_get_property_value_length(property) >= 4)
                text += ", WM_STATE " + std::to_string(*static_cast<std::uint32_t*>(xcb_get_property_value(property)));
            std::free(property);
        }
        return text;
    }
    [[nodiscard]] bool viewable(xcb_window_t window) const {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return shown;
    }

  private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

// Runs the loop until the application has handled every event the server sent it on
// `window` before now, and what that handling left for the loop's next turn: a property that
// only the test looks at is changed, and once the application has seen that change a call
// queued after it has run.
void caughtUp(OtherClient& other, xcb_window_t window) {
    class Seen final : public QAbstractNativeEventFilter {
      public:
        Seen(xcb_window_t window, xcb_atom_t mark) : window_(window), mark_(mark) {}
        bool nativeEventFilter(const QByteArray& /*eventType*/, void* message, qintptr* /*result*/) override {
            const auto* event = static_cast<const xcb_generic_event_t*>(message);
            if (X11Window::eventKind(event->response_type) != XCB_PROPERTY_NOTIFY) return false;
            const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
            if (property->window == window_ && property->atom == mark_) seen = true;
            return false;
        }
        bool seen = false;

      private:
        xcb_window_t window_;
        xcb_atom_t mark_;
    } seen(window, internAtom(toolkit(), OtherClient::markName));
    static std::uint32_t marks = 0;
    qApp->installNativeEventFilter(&seen);
    other.mark(window, ++marks);
    const bool markSeen = spinUntil([&] { return seen.seen; });
    qApp->removeNativeEventFilter(&seen);
    ASSERT_TRUE(markSeen) << "the application never saw the mark";
    bool turned = false;
    QMetaObject::invokeMethod(qApp, [&] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(spinUntil([&] { return turned; }));
}

// The windows the application asked the window manager to activate so far, in order: the
// server is made to take everything the application sent, and then the window manager is
// asked for the root window after it, whose report closes the list.
std::vector<std::string> askedSoFar(OtherClient& other) {
    std::free(xcb_get_input_focus_reply(toolkit(), xcb_get_input_focus(toolkit()), nullptr));
    const std::string closing = std::to_string(other.root()) + " 2";
    const auto closings = [&] { return std::ranges::count(x11->reported("active"), closing); };
    const auto before = closings();
    other.askToActivate(other.root());
    if (!testing::eventually([&] { return closings() > before; })) return {"the window manager did not answer"};
    std::vector<std::string> asked = x11->reported("active");
    std::erase(asked, closing);
    return asked;
}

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


// A settings or set-up window that another client unmapped while it was open (`xdotool
// windowunmap`) is taken for shown by the toolkit, and its window manager no longer manages
// it: opening it again maps it, with the content it had, three times in a row.
TEST(WindowsOnX11, UnmappedByAnotherClientComeBackWithTheirContentWhenOpenedAgain) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    int builds = 0;
    SettingsWindow settings([&] {
        ++builds;
        return std::make_unique<QWidget>();
    });
    testing::FakeSettingsHub hub;
    OnboardingWindow setup;
    struct Case {
        const char* what;
        std::function<void()> open;
        std::function<QWidget*()> window;
        std::function<const void*()> content; // what must not be made anew
    };
    const Case cases[] = {
        {"the settings window", [&] { settings.open(); }, [&] { return &settings.window(); },
         [&]() -> const void* { return settings.content(); }},
        {"the set-up window", [&] { setup.show(hub); }, [&] { return setup.window(); },
         [&]() -> const void* { return setup.view(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        QWidget* window = c.window();
        ASSERT_TRUE(spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        const auto id = static_cast<xcb_window_t>(window->winId());
        const void* content = c.content();
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            other.unmap(id);
            ASSERT_TRUE(spinUntil([&] { return !window->windowHandle()->isExposed(); }));
            c.open();
            ASSERT_TRUE(spinUntil([&] { return other.viewable(id) && window->windowHandle()->isExposed(); }))
                << "opened again, the server shows " << other.described(id);
            EXPECT_EQ(c.window(), window);
            EXPECT_EQ(c.content(), content) << "made anew";
        }
        window->close();
    }
    EXPECT_EQ(builds, 1);
}

// A window shown just now is asked for once a window manager manages it, unless before that
// the user or the desktop did something with it: minimised (or managed minimised, also while
// the toolkit still takes it for shown), given the keyboard, unmapped (as "show desktop" does)
// or hidden by the application, it is not asked for, since that would undo it, and its request
// no longer stands.
TEST(WindowActivationOnX11, AWaitingRequestIsAskedOnceManagedAndDroppedByWhatCameFirst) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    struct Case {
        const char* what;
        std::function<void(QWidget& window, xcb_window_t id)> then; // what happens while it waits
        bool asked;
    };
    const auto managed = [&](xcb_window_t id) { other.state(id, OtherClient::normal); };
    const Case cases[] = {
        {"nothing", [&](QWidget&, xcb_window_t id) { managed(id); }, true},
        {"managed minimised, as a window manager may start it",
         [&](QWidget&, xcb_window_t id) { other.state(id, OtherClient::iconic, /*unmap=*/false); }, false},
        {"managed minimised by a window manager that marks it hidden later: the toolkit still shows it",
         [&](QWidget& window, xcb_window_t id) {
             other.listHidden(true);
             other.state(id, OtherClient::iconic, /*unmap=*/false);
             caughtUp(other, id); // under the list
             other.listHidden(false);
             EXPECT_FALSE(window.isMinimized()) << "the toolkit hid it: the row tests nothing more";
         },
         false},
        {"minimised", [&](QWidget&, xcb_window_t id) { other.state(id, OtherClient::iconic); }, false},
        {"given the keyboard",
         [&](QWidget& window, xcb_window_t id) {
             other.giveKeyboardTo(id);
             ASSERT_TRUE(spinUntil([&] { return window.isActiveWindow(); }));
             managed(id);
         },
         false},
        {"unmapped by the desktop",
         [&](QWidget& window, xcb_window_t id) {
             other.unmap(id);
             ASSERT_TRUE(spinUntil([&] { return !window.windowHandle()->isExposed(); }));
             managed(id);
         },
         false},
        {"hidden by the application",
         [&](QWidget& window, xcb_window_t id) {
             window.hide();
             // Dropped by the hide itself, before the server tells of the unmap: a retry
             // looking now must not ask.
             EXPECT_FALSE(WindowActivation::stands(window));
             managed(id);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(80, 60);
        window.show();
        ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
        const auto id = static_cast<xcb_window_t>(window.winId());
        WindowActivation::request(window); // the tests' window manager states nothing: it waits
        ASSERT_NO_FATAL_FAILURE(c.then(window, id));
        ASSERT_NO_FATAL_FAILURE(caughtUp(other, id));
        const std::vector<std::string> asked = askedSoFar(other);
        EXPECT_EQ(std::ranges::count(asked, std::to_string(id) + " 2"), c.asked ? 1 : 0)
            << "the server shows " << other.described(id);
        EXPECT_EQ(WindowActivation::stands(window), c.asked) << "active: " << window.isActiveWindow();
    }
}

// The set-up window follows its page. Minimised by the window manager, it stays so when the
// page changes (the agents found, here): nothing maps it or gives it the keyboard. Restored
// by the window manager (from a task bar) or shown again ("Show setup again"), it comes back
// as high as its page is now.
TEST(OnboardingWindowOnX11, MinimisedStaysHiddenWhenItsPageChangesAndIsFittedWhenShownAgain) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    struct Case {
        const char* what;
        std::function<void(OnboardingWindow& setup, testing::FakeSettingsHub& hub, xcb_window_t id)> restore;
    };
    const Case cases[] = {
        {"restored by the window manager",
         [&](OnboardingWindow&, testing::FakeSettingsHub&, xcb_window_t id) { other.restore(id); }},
        {"shown again", [](OnboardingWindow& setup, testing::FakeSettingsHub& hub, xcb_window_t) { setup.show(hub); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FakeSettingsHub hub;
        OnboardingWindow setup([] { return QRect(0, 0, 1024, 768); }); // room for every page
        setup.show(hub);
        QWidget& window = *setup.window();
        ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
        const auto id = static_cast<xcb_window_t>(window.winId());
        other.state(id, OtherClient::iconic);
        ASSERT_TRUE(spinUntil([&] { return window.isMinimized(); }));
        const auto mapsAsked = [&] { return std::ranges::count(x11->reported("map"), std::to_string(id) + " 0"); };
        const auto mapsBefore = mapsAsked();

        const int height = window.height();
        for (const char* agent : {"Claude Code", "Codex"}) {
            AgentHold hold;
            hold.reading.displayName = agent;
            hub.decisionValue.perAgent.push_back(hold);
            hub.changed();
        }
        const int fitted = setup.view()->heightForWidth(OnboardingView::windowWidth);
        ASSERT_NE(fitted, height) << "the page did not change its height";
        ASSERT_NO_FATAL_FAILURE(caughtUp(other, id));
        (void)askedSoFar(other); // the window manager has what the application sent
        EXPECT_EQ(mapsAsked(), mapsBefore) << "the minimised window was asked to be mapped: " << other.described(id);
        EXPECT_FALSE(other.viewable(id)) << other.described(id);
        EXPECT_NE(other.focus(), id);
        EXPECT_TRUE(window.isMinimized());

        c.restore(setup, hub, id);
        EXPECT_TRUE(spinUntil([&] { return other.viewable(id) && window.windowHandle()->isExposed() && !window.isMinimized(); }))
            << "the server shows " << other.described(id);
        EXPECT_TRUE(spinUntil([&] { return window.height() == fitted; })) << window.height() << " high, not " << fitted;
        window.close();
    }
}

// The opening of the settings window brings it forward again 0.1 and 0.4 s later, for window
// managers that refuse or are slow at first. Those retries leave alone a window that was
// minimised or unmapped (as "show desktop" does) in between.
TEST(SettingsWindowOnX11, RetriesOfItsOpeningLeaveAloneAWindowTheDesktopHidSince) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    struct Case {
        const char* what;
        std::function<void(QWidget& window, xcb_window_t id)> hide;
    };
    const Case cases[] = {
        {"minimised", [&](QWidget&, xcb_window_t id) { other.state(id, OtherClient::iconic); }},
        {"unmapped, as by show desktop", [&](QWidget&, xcb_window_t id) { other.unmap(id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsWindow settings([] { return std::make_unique<QWidget>(); });
        settings.open();
        QWidget& window = settings.window();
        ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
        const auto id = static_cast<xcb_window_t>(window.winId());
        other.state(id, OtherClient::normal); // as a window manager that manages it now
        FakeClocks clocks{1'800'000'000.0, 100.0};
        ManualLoop loop{clocks};
        PreferencesWindow::bringFront(0, loop, PreferencesWindow::of(window));
        loop.advance(0); // the first attempt, with the opening
        ASSERT_NO_FATAL_FAILURE(caughtUp(other, id));
        const auto asks = [&] { return std::ranges::count(askedSoFar(other), std::to_string(id) + " 2"); };
        const auto opening = asks();

        ASSERT_NO_FATAL_FAILURE(c.hide(window, id));
        // The toolkit takes the window for hidden and no longer active, as it does before the
        // retries come on a machine that is not busy.
        ASSERT_TRUE(spinUntil([&] { return !window.windowHandle()->isExposed() && !window.isActiveWindow(); }));
        ASSERT_NO_FATAL_FAILURE(caughtUp(other, id));
        for (int step = 0; step < 10; ++step)
            loop.advance(0.1);
        EXPECT_EQ(loop.pendingCount(), 0U);
        EXPECT_EQ(asks(), opening) << "asked for again; the server shows " << other.described(id);
        window.close();
    }
}

// A text field with the keyboard, the keymap gate installed, and another client.
class ToolkitKeymapOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        field.show();
        ASSERT_TRUE(spinUntil([&] { return field.windowHandle() && field.windowHandle()->isExposed(); }));
        ASSERT_TRUE(other.ok());
        other.giveKeyboardTo(static_cast<xcb_window_t>(field.winId()));
        ASSERT_TRUE(spinUntil([&] { return field.hasFocus(); }));
    }

    ToolkitKeymapGate gate;
    QLineEdit field;
    OtherClient other;
};

// Another client changes the symbol of a spare key again and again, as an auto-type tool
// does: the toolkit hears of the changes a few times for the whole storm, and of the last
// one always, so that the key then types what the last map says.
TEST_F(ToolkitKeymapOnX11, AStormOfKeymapChangesReachesTheToolkitAFewTimesAndItsLastOneAlways) {
    constexpr xcb_keycode_t spare = 250;
    constexpr int changes = 200;
    const auto letter = [](int change) { return static_cast<xcb_keysym_t>('a' + change % 26); };
    const auto map = [&](xcb_keysym_t symbol) {
        xcb_change_keyboard_mapping(other.connection(), /*keycode_count=*/1, spare, /*keysyms_per_keycode=*/1, &symbol);
        (void)other.focus(); // the server has done it
    };
    // The first change tells each keyboard's map at once.
    map(letter(0));
    ASSERT_NO_FATAL_FAILURE(caughtUp(other, static_cast<xcb_window_t>(field.winId())));
    const int first = gate.told();
    const auto start = std::chrono::steady_clock::now();
    for (int change = 1; change < changes; ++change) {
        map(letter(change));
        // A storm of about half a second, in which the toolkit turns its loop between changes.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    caughtUp(other, static_cast<xcb_window_t>(field.winId())); // every change has come
    ASSERT_TRUE(spinUntil([&] { return gate.settled(); }));
    // Then one at each interval until the toolkit has read the last change, and the last held
    // back told after it, however long a crowded machine made the storm, or kept its changes
    // from the toolkit after it.
    const double storm = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto most = first + static_cast<int>(storm / ToolkitKeymapGate::changePause) + 2;
    EXPECT_LE(gate.told(), most) << "the toolkit read the keymap at each of " << changes << " changes in " << storm << " s";

    // The key, pressed as another client sends it, types what the last change mapped it to.
    xcb_key_press_event_t press{};
    press.response_type = XCB_KEY_PRESS;
    press.detail = spare;
    press.root = other.root();
    press.event = static_cast<xcb_window_t>(field.winId());
    press.same_screen = 1;
    char event[32] = {};
    std::memcpy(event, &press, sizeof press);
    xcb_send_event(other.connection(), /*propagate=*/0, press.event, XCB_EVENT_MASK_KEY_PRESS, event);
    (void)other.focus();
    const QString last(QChar(static_cast<char16_t>(letter(changes - 1))));
    EXPECT_TRUE(spinUntil([&] { return !field.text().isEmpty(); }));
    EXPECT_EQ(field.text(), last) << "the toolkit kept an older keymap";
}

// Characters a layout lacks typed as auto-type tools and remote desktops do: another client
// maps a spare key to each character right before pressing it (through XTEST, as a keyboard's).
// Here the key is first mapped to a wrong character, which the toolkit reads, and at once to
// the right one: the first change after a key is told as it comes, so that a tool typing at its
// own pace is read at its pace, and the second falls within the gate's pause of it, so the gate
// holds it. The key must not overtake the held change, or the field gets the wrong character.
// (A crowded machine may let the pause pass between the two, and the second change then goes
// at once: fewer are held.)
TEST_F(ToolkitKeymapOnX11, CharactersTypedOnARemappedKeyArriveAsTyped) {
    constexpr xcb_keycode_t spare = 251;
    constexpr char32_t alpha = 0x3B1; // the Greek letters from alpha on
    constexpr xcb_keysym_t unicodeKeysym = 0x1000000;
    constexpr xcb_keysym_t wrong = unicodeKeysym + 0x3C9; // omega
    constexpr int characters = 20;
    const auto map = [&](xcb_keysym_t symbol) {
        xcb_change_keyboard_mapping(other.connection(), /*keycode_count=*/1, spare, /*keysyms_per_keycode=*/1, &symbol);
        (void)other.focus(); // the server has done it
    };
    const auto window = static_cast<xcb_window_t>(field.winId());
    QString typed;
    for (int index = 0; index < characters; ++index) {
        const int heldBefore = gate.heldBack();
        map(wrong);
        ASSERT_NO_FATAL_FAILURE(caughtUp(other, window)); // the toolkit has read it
        EXPECT_EQ(gate.heldBack(), heldBefore) << "the first change after a key waited for the pause";
        const xcb_keysym_t symbol = unicodeKeysym + alpha + index;
        map(symbol);
        testing::Spawned press("/usr/bin/xdotool", {"xdotool", "key", "0x" + hex(symbol)},
                               {{"DISPLAY", x11->display()}});
        ASSERT_EQ(press.wait(), 0) << press.err();
        typed += QChar(static_cast<char16_t>(alpha + index));
        // The next change waits for the key to be read, as it would for a user's eyes: a
        // toolkit that lags keys behind reads a later map whatever the gate does.
        ASSERT_TRUE(spinUntil([&] { return field.text().size() > index; })) << "the key never came";
    }
    (void)spinUntil([&] { return gate.settled(); });
    EXPECT_EQ(field.text().toStdString(), typed.toStdString());
}

// Another client holds the server grabbed while a window repaints again and again (a field's
// blinking cursor, a value that changes): the main thread goes on, and the window paints
// what changed once the grab ends.
TEST(ToolkitPaintOnX11, AWindowThatRepaintsWhileAnotherClientHoldsTheServerHoldsNoMainThread) {
    const ToolkitPaintGate gate;
    QLabel label("0");
    label.resize(200, 60);
    label.show();
    ASSERT_TRUE(spinUntil([&] { return label.windowHandle()->isExposed(); }));
    // Paints counted.
    int painted = 0;
    class Paints final : public QObject {
      public:
        explicit Paints(int& count) : count_(count) {}
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count_;
            return false;
        }

      private:
        int& count_;
    } paints(painted);
    label.installEventFilter(&paints);
    int changes = 0;
    QTimer changing;
    QObject::connect(&changing, &QTimer::timeout, [&] { label.setText(QString::number(++changes)); });
    changing.start(20);
    (void)spinUntil([&] { return changes >= 5; }); // painted, its last image sent
    changing.stop();

    std::atomic<bool> answered = false;
    std::atomic<bool> lettingGo = false;
    bool answeredInTheGrab = false;
    std::thread holder([&] {
        xcb_connection_t* other = xcb_connect(x11->display().c_str(), nullptr);
        const auto sync = [&] { std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr)); };
        xcb_grab_server(other);
        sync();
        // The window is exposed in the grab (a window over the screen mapped and unmapped, as
        // a screenshot's region picker does), then it repaints again and again, and then the
        // main thread is asked for something.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
        const xcb_window_t cover = xcb_generate_id(other);
        const std::uint32_t overrideRedirect = 1;
        xcb_create_window(other, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        xcb_map_window(other, cover);
        sync();
        xcb_destroy_window(other, cover);
        sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QMetaObject::invokeMethod(qApp, [&] { changing.start(20); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QMetaObject::invokeMethod(qApp, [&] {
            answeredInTheGrab = !lettingGo;
            answered = true;
        }, Qt::QueuedConnection);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answered && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lettingGo = true;
        xcb_ungrab_server(other);
        sync();
        xcb_disconnect(other);
    });
    (void)spinUntil([&] { return answered.load(); });
    holder.join();
    EXPECT_TRUE(answeredInTheGrab) << "the main thread waited for the grab's end";

    const int paintedInTheGrab = painted;
    EXPECT_TRUE(spinUntil([&] { return !gate.holding() && painted > paintedInTheGrab; })) << "the window never painted again";
    changing.stop();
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
