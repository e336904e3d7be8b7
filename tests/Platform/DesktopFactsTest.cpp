#include "Platform/DesktopFacts.hpp"

#include "Support/TempDir.hpp"
#include "Support/X11Session.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::eventually;
using testing::X11Session;

void expectNothing(DesktopFacts& facts, std::int32_t pid) {
    EXPECT_TRUE(facts.applicationPids().empty());
    EXPECT_EQ(facts.frontPid(), std::nullopt);
    EXPECT_EQ(facts.applicationName(pid), std::nullopt);
    EXPECT_FALSE(facts.bringForward(pid));
}

TEST(X11DesktopFacts, WithoutADisplayOrWindowManagerEverythingIsNone) {
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(":4711")}) {
        SCOPED_TRACE(display.value_or("unset"));
        X11DesktopFacts facts(display, {});
        expectNothing(facts, static_cast<std::int32_t>(::getpid()));
    }

    X11Session bare(/*withWindowManager=*/false);
    ASSERT_FALSE(bare.display().empty());
    const auto window = bare.window("xterm", "XTerm", "normal");
    ASSERT_NE(window.id, 0u);
    X11DesktopFacts facts(bare.display(), {});
    expectNothing(facts, window.pid());
}

TEST(X11DesktopFacts, WindowsOfTheManagedDesktop) {
    testing::TempDir data;
    data.write("home/applications/firefox-esr.desktop",
               "[Desktop Entry]\nType=Application\nName=My Firefox\n");
    data.write("system/applications/firefox-esr.desktop",
               "[Desktop Entry]\nType=Application\nName=Firefox ESR\n");
    data.write("system/applications/org.gnome.Terminal.desktop",
               "[Desktop Entry]\nType=Application\nName=Terminal\nStartupWMClass=Gnome-terminal\n");
    data.write("system/applications/kde/xterm.desktop",
               "[Desktop Entry]\nType=Application\nName=Old XTerm\nHidden=true\n");
    X11Session session;
    ASSERT_FALSE(session.display().empty());
    X11DesktopFacts facts(session.display(), {data / "home/applications", data / "system/applications"});

    const auto terminal = session.window("gnome-terminal", "Gnome-terminal", "normal");
    const auto browser = session.window("Navigator", "Firefox-esr", "untyped");
    const auto xterm = session.window("xterm", "XTerm", "normal");
    const auto dialogOnly = session.window("dialog", "Dialog", "dialog");
    const auto remote = session.window("xterm", "XTerm", "normal", "remote"); // its pid is another machine's
    const auto minimised = session.window("xterm", "XTerm", "untyped", "iconic");
    const std::unordered_set<std::int32_t> apps{terminal.pid(), browser.pid(), xterm.pid(), minimised.pid()};
    ASSERT_NE(remote.id, 0u);
    EXPECT_EQ(facts.applicationPids(), apps);

    struct Case {
        const char* name;
        std::int32_t pid;
        std::optional<std::string> appName;
    };
    const std::vector<Case> cases{
        {"by StartupWMClass", terminal.pid(), "Terminal"},
        {"by file name, the earlier folder first", browser.pid(), "My Firefox"},
        {"no entry, a hidden one skipped: the class", xterm.pid(), "XTerm"},
        {"a dialog is named too", dialogOnly.pid(), "Dialog"},
        {"a window of another machine", remote.pid(), std::nullopt},
        {"no window", static_cast<std::int32_t>(::getpid()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(facts.applicationName(c.pid), c.appName);
    }

    EXPECT_TRUE(facts.bringForward(browser.pid()));
    EXPECT_TRUE(eventually([&] { return facts.frontPid() == browser.pid(); }));
    EXPECT_FALSE(facts.bringForward(dialogOnly.pid())); // no normal window
    EXPECT_FALSE(facts.bringForward(remote.pid()));
    EXPECT_FALSE(facts.bringForward(static_cast<std::int32_t>(::getpid())));
    EXPECT_EQ(session.reported("active"), std::vector<std::string>{std::to_string(browser.id) + " 2"});
    EXPECT_TRUE(session.reported("map").empty());

    // A minimised window is mapped again before it is activated.
    EXPECT_TRUE(facts.bringForward(minimised.pid()));
    EXPECT_TRUE(eventually([&] { return session.reported("active").size() == 2; }));
    EXPECT_EQ(session.reported("map"), std::vector<std::string>{std::to_string(minimised.id) + " 0"});
    EXPECT_EQ(session.reported("active").back(), std::to_string(minimised.id) + " 2");
}

} // namespace
} // namespace velkaro
