/*
 * Checks against a live X11 session that a process is traced to the process owning the terminal
 * window it runs under, and that this window can be brought forward. Lookup and activation share
 * one desktop facts object built on the session's display; a second one without a display must
 * find and raise nothing.
 */
#include "Detection/SystemAgentHosts.hpp"
#include "Support/X11Session.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Kind = AgentDefinition::Kind;
using testing::eventually;

TEST(SystemAgentHostsX11, HostOfARealGrandchildAndBringingItForward) {
    testing::X11Session session;
    ASSERT_FALSE(session.display().empty());
    const auto terminal = session.window("xterm", "XTerm", "normal", "family");
    ASSERT_NE(terminal.grandchild, 0);
    X11DesktopFacts desktop(session.display(), {});

    SystemAgentHosts hosts(desktop);
    const auto found = hosts.hosts({{terminal.grandchild, Kind::cli}, {terminal.child, Kind::desktop}});
    EXPECT_EQ(found,
              (std::vector<std::optional<AgentHost>>{AgentHost{terminal.pid()}, AgentHost{terminal.pid()}}));

    EXPECT_TRUE(hosts.bringForward(terminal.pid()));
    EXPECT_FALSE(hosts.bringForward(terminal.grandchild)); // no window of its own
    EXPECT_TRUE(eventually([&] { return !session.reported("active").empty(); }));
    // The whole list is compared, so the refused call for the grandchild must not have added a
    // second entry.
    EXPECT_EQ(session.reported("active"), std::vector<std::string>{std::to_string(terminal.id) + " 2"});

    X11DesktopFacts noDisplay(std::nullopt, {});
    SystemAgentHosts blind(noDisplay);
    EXPECT_EQ(blind.hosts({{terminal.grandchild, Kind::cli}}).front(), std::nullopt);
    EXPECT_FALSE(blind.bringForward(terminal.pid()));
}

} // namespace
} // namespace velkaro
