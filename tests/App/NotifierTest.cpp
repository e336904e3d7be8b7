// The notifier against python3-dbusmock's notification daemon on a private session bus.
#include "App/Notifier.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Power/SafetyStop.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::loopUntil;
using testing::PrivateBus;

// Serves as both the bus name and the interface name wherever the tests replace a method or emit a
// signal.
const char* const serverName = "org.freedesktop.Notifications";
const char* const serverPath = "/org/freedesktop/Notifications";

// Each post gets its own id, while the key says which notices belong together, so two calls with
// the default key describe the same subject. The agent's pid 42 and the owner pid 7 come back in
// the click test as "open 42 owner 7".
AgentNoticeContent waiting(std::string id, std::string key = "waiting-42") {
    return AgentNoticeContent{.id = std::move(id),
                              .key = std::move(key),
                              .thread = "agents",
                              .title = "Claude Code is waiting",
                              .subtitle = "in velkaro",
                              .body = "Your computer can sleep in 5 min",
                              .sound = true,
                              .ownerPid = 7,
                              .agent = ProcessIdentity{42, 1'760'000'000.5}};
}

// The notifier, its bus and its loop are members, so one test can post several times and see what
// the notifier remembers between posts. Its four callbacks write into the vectors below, which the
// tests compare whole.
class NotifierTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }

    // Kept out of SetUp because one test first posts with no server on the bus and starts it only
    // afterwards.
    void startServer() {
        ASSERT_TRUE(bus_.startTemplate("notification_daemon", serverName, "{}", PrivateBus::Role::session))
            << "the notification daemon mock did not start";
    }

    // Built on first use and then kept: the server ids and the last logged allowance that the
    // tests rely on belong to this one object, so a second instance would lose them.
    Notifier& notifier() {
        if (!notifier_) {
            // The mock server may take longer than a real one on a busy machine: a call it
            // answers late must not read as a failure here.
            notifier_ = std::make_unique<Notifier>(std::make_unique<SystemNotificationCenter>(
                loop_, loop_, bus_.address(), /*callSeconds=*/testing::hangGuardSeconds));
            // Deliveries are kept in arrival order, and postAndWait counts them to learn that a
            // post has been settled, whether it was shown or not.
            notifier_->onDelivery = [this](const std::string& id, AgentNoticeDelivery delivery) {
                deliveries_.emplace_back(id, delivery);
            };
            notifier_->onPermission = [this](NotificationPermission permission) { permissions_.push_back(permission); };
            notifier_->onResponse = [this](double) { events_.push_back("response"); };
            // A click on a notice that points at an agent gives "response" and then this line, in
            // that order. A target without an owner would be written as owner 0.
            notifier_->onOpen = [this](const AgentNoticeTarget& target) {
                events_.push_back("open " + std::to_string(target.agent.pid) + " owner " +
                                  std::to_string(target.ownerPid.value_or(0)));
            };
        }
        return *notifier_;
    }

    // Posting only starts the work; the outcome arrives through onDelivery while the loop runs.
    // The count is taken before the post so that earlier deliveries are not mistaken for this one,
    // and a false result means that no outcome came in time.
    bool postAndWait(const AgentNoticeContent& content) {
        const std::size_t before = deliveries_.size();
        notifier().post(content);
        return loopUntil(loop_, [&] { return deliveries_.size() == before + 1; });
    }

    // Notify and CloseNotification calls, in order, each with its arguments.
    std::vector<std::string> serverCalls() const {
        std::vector<std::string> calls;
        // The space after each name keeps a method whose name merely begins the same way from
        // matching. Dropping the other calls lets the tests compare exact lists and wait for exact
        // counts.
        for (auto& line : bus_.callLog("notification_daemon"))
            if (line.starts_with("Notify ") || line.starts_with("CloseNotification ")) calls.push_back(line);
        return calls;
    }

    // Sends a signal as if from the notification server. The signature "us" carries the id and the
    // action; with any other signature the action is ignored and the number 2 takes its place,
    // which suits the "uu" of NotificationClosed.
    bool emit(const char* name, const char* signature, std::uint32_t id, const char* action = "default") {
        return bus_.emitSignal(serverName, serverPath, serverName, name, signature, [&](sd_bus_message* m) {
            // Each argument goes in as a variant holding the real value, so every append names "v"
            // and then the inner type. A negative result is an sd-bus error and is returned before
            // the second argument is added.
            const int result = sd_bus_message_append(m, "v", "u", id);
            if (result < 0) return result;
            return std::string_view(signature) == "us" ? sd_bus_message_append(m, "v", "s", action)
                                                       : sd_bus_message_append(m, "v", "u", 2u);
        });
    }

    std::vector<std::string> log() { return capture_.sink().messages("Notices"); }

    // Members are destroyed in reverse order, so the notifier goes before the loop and the bus it
    // was built over. Keep it declared after them.
    PrivateBus bus_;
    EventLoop loop_;
    ScopedLogCapture capture_;
    std::unique_ptr<Notifier> notifier_;
    std::vector<std::pair<std::string, AgentNoticeDelivery>> deliveries_;
    std::vector<NotificationPermission> permissions_;
    std::vector<std::string> events_;
};

// The two posts have different keys, so neither replaces the other and both name 0 as the id to
// replace. They also differ in subtitle and sound, which covers both forms of the body and of the
// sound hint.
TEST_F(NotifierTest, APostIsOneNotifyWithOurArguments) {
    startServer();
    ASSERT_TRUE(postAndWait(waiting("waiting-42-1")));
    auto quiet = waiting("done-1", "done");
    quiet.subtitle.reset();
    quiet.sound = false;
    ASSERT_TRUE(postAndWait(quiet));

    // With a subtitle, the body is the subtitle, a line break and the text; without one it is the
    // text alone, with no empty first line. The break is an ordinary "\n" literal between two raw
    // strings, since a raw string would keep the backslash as it is.
    EXPECT_EQ(serverCalls(),
              (std::vector<std::string>{
                  R"(Notify "agent zumbrel" 0 "com.velkaro.app" "Claude Code is waiting" "in velkaro)"
                  "\n"
                  R"(Your computer can sleep in 5 min" ["default", ""] {"desktop-entry": "com.velkaro.app", "sound-name": "message-new-instant"} -1)",
                  R"(Notify "agent zumbrel" 0 "com.velkaro.app" "Claude Code is waiting" "Your computer can sleep in 5 min" ["default", ""] {"desktop-entry": "com.velkaro.app", "suppress-sound": True} -1)",
              }));
    using D = AgentNoticeDelivery;
    EXPECT_EQ(deliveries_, (std::vector<std::pair<std::string, D>>{{"waiting-42-1", D::delivered}, {"done-1", D::delivered}}));
    EXPECT_EQ(log(), (std::vector<std::string>{"authorization authorized, banners on, sound off, persistence off",
                                               "posted waiting-42-1", "posted done-1"}))
        << "the allowance is logged once while it stays the same";
    // Every post reports the permission, even when it has not changed, unlike the log, which has
    // the allowance once.
    EXPECT_EQ(permissions_, (std::vector<NotificationPermission>{NotificationPermission::allowed,
                                                                 NotificationPermission::allowed}));
}

// A new id under the same key closes the old notification and opens another, while the same id
// again updates the one on screen. Plain text notices replace each other in place.
TEST_F(NotifierTest, ANewerNoticeOfAKeyReplacesTheOlder) {
    startServer();
    ASSERT_TRUE(postAndWait(waiting("waiting-42-1")));  // server id 1
    ASSERT_TRUE(postAndWait(waiting("waiting-42-2")));  // closes 1, gets 2
    ASSERT_TRUE(postAndWait(waiting("waiting-42-2")));  // the same id again: replaces 2, closes nothing
    // The server has seen four calls by now: Notify, CloseNotification, Notify, Notify. This text
    // makes the fifth and takes server id 3, and the next text makes the sixth, naming 3. Waiting
    // for the fifth call before the second post keeps the two in order.
    notifier().post(std::string("Agents stopped: the battery is low"));
    loopUntil(loop_, [&] { return serverCalls().size() == 5; });
    notifier().post(std::string("Agents stopped: the computer is too hot"));
    loopUntil(loop_, [&] { return serverCalls().size() == 6; });

    std::vector<std::string> shape; // what each call is and which id it names
    for (const auto& call : serverCalls()) {
        if (call.starts_with("CloseNotification")) {
            shape.push_back(call);
            continue;
        }
        // Cuts off the fixed start of the line and keeps what comes before the next space. A line
        // that starts with Notify "agent zumbrel" 2 "com.velkaro.app" becomes "Notify replaces 2".
        const auto replaces = call.substr(std::string(R"(Notify "agent zumbrel" )").size());
        shape.push_back("Notify replaces " + replaces.substr(0, replaces.find(' ')));
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"Notify replaces 0", "CloseNotification 1", "Notify replaces 0",
                                               "Notify replaces 2", "Notify replaces 0", "Notify replaces 3"}));
    // The application name is also the first argument, but there a number follows it. Only a
    // summary directly followed by its body can match this pair, so the test shows that the text
    // went into the body.
    EXPECT_NE(serverCalls().back().find(R"("agent zumbrel" "Agents stopped: the computer is too hot")"),
              std::string::npos)
        << serverCalls().back();
}

// Every kind of notice shows under the application: a summary, its icon and its desktop
// entry, whatever the text that made it.
TEST_F(NotifierTest, EveryKindOfNoticeNamesTheApplication) {
    startServer();
    const AgentNotice::Session session{.identity = {42, 1'760'000'000.5},
                                       .agentID = "claude",
                                       .displayName = "Claude Code",
                                       .workedFor = 300};
    const auto agents = [&](AgentNoticeKind kind) {
        return AgentNoticeText::content(AgentNotice{.kind = kind, .sessions = {session}}, SleepOutlook{},
                                        1'760'000'100);
    };
    struct Case {
        const char* name;
        std::function<void(Notifier&)> post;
    };
    // The first two cases post structured content and the other three post plain text, so both
    // forms of post are held to the same expectations.
    const Case cases[] = {
        {"waiting", [&](Notifier& n) { n.post(agents(AgentNoticeKind::waiting)); }},
        {"finished", [&](Notifier& n) { n.post(agents(AgentNoticeKind::finished)); }},
        {"battery stop", [](Notifier& n) { n.post(SafetyStop::batteryLow(10).notificationText()); }},
        {"weak charger", [](Notifier& n) { n.post(SafetyStop::weakCharger(15).notificationText()); }},
        {"heat", [](Notifier& n) { n.post(SafetyStop::tooHot().notificationText()); }},
    };
    // Notify's app_name, replaces_id, app_icon, summary, body, actions, hints and timeout.
    const std::regex notify(
        R"re(^Notify "agent zumbrel" \d+ "([^"]*)" "([^"]*)" "[^"]*" \[[^\]]*\] (\{.*\}) -1$)re");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One notifier serves all the cases and the call log keeps growing, so each case looks for
        // a call beyond those already there.
        const std::size_t before = serverCalls().size();
        c.post(notifier());
        ASSERT_TRUE(loopUntil(loop_, [&] { return serverCalls().size() > before; }));
        const std::string call = serverCalls().back();
        std::smatch parts;
        // The three groups are the icon, the summary and the hints. Any replaces id is accepted,
        // because a later text notice may replace the one before it. The body may span lines, but
        // a double quote inside it would break the match.
        ASSERT_TRUE(std::regex_match(call, parts, notify)) << call;
        EXPECT_EQ(parts[1], "com.velkaro.app") << "the icon";
        EXPECT_FALSE(parts[2].str().empty()) << "the summary";
        EXPECT_NE(parts[3].str().find(R"("desktop-entry": "com.velkaro.app")"), std::string::npos)
            << parts[3];
    }
}

// One notifier goes through both halves: it is built with no server on the bus, yet the second
// post reaches the server started later. Without a server a post counts as not allowed; an error
// from a running server counts as failed.
TEST_F(NotifierTest, NoServerIsNotAllowedAndAServerErrorIsAFailure) {
    ASSERT_TRUE(postAndWait(waiting("waiting-42-1")));
    EXPECT_EQ(deliveries_.back().second, AgentNoticeDelivery::notAllowed);
    EXPECT_EQ(log().back(), "post skipped waiting-42-1: notifications are not allowed");
    EXPECT_EQ(permissions_, (std::vector<NotificationPermission>{NotificationPermission::noServer}));

    startServer();
    // Replaces the mock's Notify with one that raises an error, leaving the server itself on the
    // bus. The signature has to be that of the real method, or the notifier's call would not fit
    // it.
    ASSERT_TRUE(bus_.addMethod(serverName, serverPath, serverName, "Notify", "susssasa{sv}i", "u",
                               "raise dbus.exceptions.DBusException('full', name='org.freedesktop.Notifications.Error')"));
    ASSERT_TRUE(postAndWait(waiting("waiting-42-2")));
    EXPECT_EQ(deliveries_.back().second, AgentNoticeDelivery::failed);
    // Only the start is compared, up to the error's name; the wording after it is left open.
    EXPECT_TRUE(log().back().starts_with("post failed waiting-42-2: org.freedesktop.Notifications.Error "))
        << log().back();
}

// Signals from the server reach every listener on the bus, so the notifier has to pick out the ids
// it was given and still has open. The mock numbers notifications from 1 in the order of the
// posts.
TEST_F(NotifierTest, OnlyClicksOnOurNotificationsAreHeard) {
    startServer();
    ASSERT_TRUE(postAndWait(waiting("waiting-42-1"))); // server id 1, points at agent 42
    auto several = waiting("waiting-group-1", "waiting-group");
    // With no agent to point at, a click still counts as a response but opens nothing.
    several.agent.reset();
    ASSERT_TRUE(postAndWait(several)); // server id 2, points at no agent
    ASSERT_TRUE(postAndWait(waiting("waiting-43-1", "waiting-43"))); // server id 3, closed below

    struct Case {
        const char* name;
        std::uint32_t id;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"our notice about one agent", 1, {"response", "open 42 owner 7"}},
        {"our notice about several agents", 2, {"response"}},
        {"another application's notice", 99, {}},
        {"our notice, closed since", 3, {}},
    };
    // Sent before any click, so the notifier learns that 3 is closed before the last case clicks
    // on it.
    ASSERT_TRUE(emit("NotificationClosed", "uu", 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        ASSERT_TRUE(emit("ActionInvoked", "us", c.id));
        ASSERT_TRUE(emit("ActionInvoked", "us", 1, "other-action")); // never a click
        // For a case that expects nothing, this condition is true at once, so the fixed wait on
        // the next line does the checking there. For the others it also catches an event too many.
        loopUntil(loop_, [&] { return events_.size() >= c.expected.size(); });
        loopUntil(loop_, [] { return false; }, 0.2); // time for anything that should not come
        EXPECT_EQ(events_, c.expected);
    }
}

// Asking for permission reports it just as a read does, so three calls give three reports, but
// only one log line as the answer stays the same.
TEST_F(NotifierTest, EveryReadReportsThePermissionAndAChangeIsLoggedOnce) {
    startServer();
    notifier().readPermission();
    notifier().requestPermission();
    notifier().readPermission();
    ASSERT_TRUE(loopUntil(loop_, [&] { return permissions_.size() == 3; }));
    EXPECT_EQ(log(), (std::vector<std::string>{"authorization authorized, banners on, sound off, persistence off"}));
}

TEST(NotifierSettings, CommandOfAnInstalledSettingsProgram) {
    // Two data folders (the user's first) and one folder of programs.
    testing::TempDir dir;
    const std::filesystem::path user = dir / "home/applications";
    const std::filesystem::path system = dir / "usr/applications";
    const std::filesystem::path bin = dir / "bin";
    // The file needs its execute permission to pass for an installed program.
    const auto program = [&](const char* name) {
        dir.write("bin/" + std::string(name), "#!/bin/sh\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    };
    // TempDir writes to paths relative to its root, so the absolute folder is turned back into
    // one.
    const auto entry = [&](const std::filesystem::path& folder, const char* name, const std::string& exec,
                           const char* extra = "") {
        dir.write(std::filesystem::relative(folder / name, dir.path()).string(),
                  "[Desktop Entry]\nType=Application\nExec=" + exec + "\n" + extra);
    };
    program("gnome-control-center");
    program("systemsettings");
    program("xfce4-notifyd-config");
    // NoDisplay=true keeps an entry out of menus, but the cases below still expect it to be found.
    // Only Hidden=true takes an entry out of the search.
    entry(system, "gnome-notifications-panel.desktop", "gnome-control-center notifications", "NoDisplay=true\n");
    // The "%u" placeholder must not reach the command: the expected result is the program's full
    // path and then "kcm_notifications".
    entry(system, "org.kde.systemsettings.desktop", "systemsettings %u");
    entry(system, "xfce4-notifyd-config.desktop", "xfce4-notifyd-config");

    const std::string gnomeProgram = (bin / "gnome-control-center").string();
    const std::vector<std::string> gnome{gnomeProgram, "notifications"};
    const std::vector<std::string> kde{(bin / "systemsettings").string(), "kcm_notifications"};
    const std::vector<std::string> xfce{(bin / "xfce4-notifyd-config").string()};
    struct Case {
        const char* name;
        const char* desktops;
        std::function<void()> change; // before the search, kept for the cases after
        std::optional<std::vector<std::string>> expected;
    };
    // The order matters, since each change stays for the cases after it. Hiding GNOME's entry
    // leaves KDE's, removing systemsettings leaves XFCE's, and removing that program leaves
    // nothing.
    const Case cases[] = {
        {"GNOME's panel", "ubuntu:GNOME", {}, gnome},
        {"the current desktop's program first", "KDE", {}, kde},
        {"XFCE's", "XFCE", {}, xfce},
        {"another desktop: the first installed", "Hyprland", {}, gnome},
        {"the user's entry hides the system's", "GNOME",
         [&] { entry(user, "gnome-notifications-panel.desktop", "gnome-control-center", "Hidden=true\n"); }, kde},
        {"a program that is not installed", "KDE",
         [&] { std::filesystem::remove(bin / "systemsettings"); }, xfce},
        {"none left", "GNOME", [&] { std::filesystem::remove(bin / "xfce4-notifyd-config"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty std::function tests as false, so the cases given {} search the folders as they
        // stand.
        if (c.change) c.change();
        const SettingsSearch search{.desktops = c.desktops, .applicationFolders = {user, system}, .programFolders = {bin}};
        EXPECT_EQ(Notifier::settingsCommand(search), c.expected);
    }
}

} // namespace
} // namespace velkaro
