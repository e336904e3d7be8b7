/*
 * Checks what X11DesktopFacts reports about applications, their names and the front window, using
 * X11Session windows and desktop entries written to a temporary folder. The first two tests
 * compare results and the messages the session reports back. The last two plant oversized
 * properties and client lists through a second X connection, then look at how much is asked of the
 * server. For that, xcb_get_property is defined here as well: it notes each request in the living
 * PropertyRequests before passing it on. Facts are constructed before recording starts, so what
 * construction asks is not counted.
 */
#include "Platform/DesktopFacts.hpp"

#include "Platform/X11Connection.hpp"
#include "Support/TempDir.hpp"
#include "Support/X11Session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <xcb/xcb.h>

namespace velkaro {
namespace {

// The GetProperty requests this process sends while a `PropertyRequests` lives, seen at the
// protocol's edge: xcb_get_property is interposed below and passes each request on.
struct PropertyRequest {
    std::uint32_t window = 0;
    std::uint32_t property = 0;
    std::uint32_t words = 0; // the most the reply may carry
};

// Guards both the pointer below and the vector it points to, as a request may come from a thread
// other than the one that reads the record.
std::mutex recordingMutex;
// Null while no PropertyRequests lives, and then requests pass through unrecorded. There is one
// slot, so two recorders must not overlap: the second would take over, and the end of either would
// stop the recording.
std::vector<PropertyRequest>* recording = nullptr;

// Records from construction to destruction. It cannot be copied, because the global pointer refers
// to this very object's vector.
class PropertyRequests {
  public:
    PropertyRequests() {
        const std::lock_guard lock(recordingMutex);
        recording = &requests_;
    }
    // Clearing the pointer under the lock means that no request can still be appending to the
    // vector when it is destroyed just after.
    ~PropertyRequests() {
        const std::lock_guard lock(recordingMutex);
        recording = nullptr;
    }
    PropertyRequests(const PropertyRequests&) = delete;
    PropertyRequests& operator=(const PropertyRequests&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while further requests are
    // recorded.
    [[nodiscard]] std::vector<PropertyRequest> taken() const {
        const std::lock_guard lock(recordingMutex);
        return requests_;
    }

  private:
    std::vector<PropertyRequest> requests_;
};

} // namespace
} // namespace velkaro

// The dynamic linker finds the program's own definition ahead of the one in the shared libxcb, so
// calls made by the code under test arrive here. C linkage and the exact signature are needed for
// the symbol to match.
extern "C" xcb_get_property_cookie_t xcb_get_property(xcb_connection_t* c, std::uint8_t remove,
                                                      xcb_window_t window, xcb_atom_t property,
                                                      xcb_atom_t type, std::uint32_t offset,
                                                      std::uint32_t length) {
    using Request = xcb_get_property_cookie_t (*)(xcb_connection_t*, std::uint8_t, xcb_window_t, xcb_atom_t,
                                                  xcb_atom_t, std::uint32_t, std::uint32_t);
    // RTLD_NEXT finds the definition that comes after this one in the search order; calling
    // xcb_get_property by name would recurse without end. The static is initialised once, even
    // with several threads.
    static const auto libxcb = reinterpret_cast<Request>(::dlsym(RTLD_NEXT, "xcb_get_property"));
    {
        // The lock covers just the append and is released before the real call, so libxcb does not
        // run while it is held.
        const std::lock_guard lock(velkaro::recordingMutex);
        if (velkaro::recording) velkaro::recording->push_back({window, property, length});
    }
    return libxcb(c, remove, window, property, type, offset, length);
}

namespace velkaro {
namespace {

using testing::eventually;
using testing::X11Session;

// Asks all four questions, so a caller sees that the lists are empty, the optionals unset and the
// request to come forward refused, without a crash or an exception.
void expectNothing(DesktopFacts& facts, std::int32_t pid) {
    EXPECT_TRUE(facts.applicationPids().empty());
    EXPECT_EQ(facts.frontPid(), std::nullopt);
    EXPECT_EQ(facts.applicationName(pid), std::nullopt);
    EXPECT_FALSE(facts.bringForward(pid));
}

TEST(X11DesktopFacts, WithoutADisplayOrWindowManagerEverythingIsNone) {
    // Three ways to have no display: no value at all, an empty string, and a display number on
    // which no server is expected to answer.
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(":4711")}) {
        SCOPED_TRACE(display.value_or("unset"));
        X11DesktopFacts facts(display, {});
        expectNothing(facts, static_cast<std::int32_t>(::getpid()));
    }

    // Here the server runs and has a window, but nothing manages it. The pid passed below does own
    // a window, so the empty answers come from the absent manager and not from an unknown pid.
    X11Session bare(/*withWindowManager=*/false);
    ASSERT_FALSE(bare.display().empty());
    const auto window = bare.window("xterm", "XTerm", "normal");
    ASSERT_NE(window.id, 0u);
    X11DesktopFacts facts(bare.display(), {});
    expectNothing(facts, window.pid());
}

TEST(X11DesktopFacts, WindowsOfTheManagedDesktop) {
    testing::TempDir data;
    // Both folders hold firefox-esr.desktop under different names. The home folder is given first
    // to the facts below, so "My Firefox" must win over "Firefox ESR".
    data.write("home/applications/firefox-esr.desktop",
               "[Desktop Entry]\nType=Application\nName=My Firefox\n");
    data.write("system/applications/firefox-esr.desktop",
               "[Desktop Entry]\nType=Application\nName=Firefox ESR\n");
    // The file name does not resemble the window's class, so this entry can be matched to the
    // terminal only by its StartupWMClass.
    data.write("system/applications/org.gnome.Terminal.desktop",
               "[Desktop Entry]\nType=Application\nName=Terminal\nStartupWMClass=Gnome-terminal\n");
    // Hidden=true takes the entry out of use: the xterm window must be named "XTerm" after its
    // class, not "Old XTerm". The entry lies in a subfolder.
    data.write("system/applications/kde/xterm.desktop",
               "[Desktop Entry]\nType=Application\nName=Old XTerm\nHidden=true\n");
    X11Session session;
    ASSERT_FALSE(session.display().empty());
    X11DesktopFacts facts(session.display(), {data / "home/applications", data / "system/applications"});

    const auto terminal = session.window("gnome-terminal", "Gnome-terminal", "normal");
    // The class is "Firefox-esr" and the file is firefox-esr.desktop, so the match by file name
    // must disregard case. An untyped window still counts as an application's.
    const auto browser = session.window("Navigator", "Firefox-esr", "untyped");
    const auto xterm = session.window("xterm", "XTerm", "normal");
    const auto dialogOnly = session.window("dialog", "Dialog", "dialog");
    const auto remote = session.window("xterm", "XTerm", "normal", "remote"); // its pid is another machine's
    const auto minimised = session.window("xterm", "XTerm", "untyped", "iconic");
    // Four of the six windows count: the dialog is left out for its type and the remote one for
    // its host. The minimised window stays in.
    const std::unordered_set<std::int32_t> apps{terminal.pid(), browser.pid(), xterm.pid(), minimised.pid()};
    // Without this check, a remote window that failed to open would also be absent from the
    // result, and the comparison below would pass for the wrong reason.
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
    // A snapshot tells the same of every pid at once.
    const DesktopSnapshot snapshot = facts.snapshot();
    EXPECT_EQ(snapshot.applications, apps);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(facts.applicationName(c.pid), c.appName);
        const auto named = snapshot.names.find(c.pid);
        // A pid missing from the snapshot's names must correspond to nullopt from applicationName,
        // so both ways of asking are held to the same expected value.
        EXPECT_EQ(named == snapshot.names.end() ? std::nullopt : std::optional<std::string>(named->second), c.appName);
    }

    EXPECT_TRUE(facts.bringForward(browser.pid()));
    // The request goes through the window manager, which acts in its own time, so the front window
    // is polled for instead of being read once.
    EXPECT_TRUE(eventually([&] { return facts.frontPid() == browser.pid(); }));
    EXPECT_FALSE(facts.bringForward(dialogOnly.pid())); // no normal window
    EXPECT_FALSE(facts.bringForward(remote.pid()));
    EXPECT_FALSE(facts.bringForward(static_cast<std::int32_t>(::getpid())));
    // Comparing the whole list also shows that the three refused calls above led to no activation:
    // the browser's is the sole entry.
    EXPECT_EQ(session.reported("active"), std::vector<std::string>{std::to_string(browser.id) + " 2"});
    EXPECT_TRUE(session.reported("map").empty());

    // A minimised window is mapped again before it is activated.
    EXPECT_TRUE(facts.bringForward(minimised.pid()));
    // The browser's activation is already in the list, so the minimised window's is the second
    // one. Waiting for it lets the map report be read afterwards without racing the session.
    EXPECT_TRUE(eventually([&] { return session.reported("active").size() == 2; }));
    EXPECT_EQ(session.reported("map"), std::vector<std::string>{std::to_string(minimised.id) + " 0"});
    EXPECT_EQ(session.reported("active").back(), std::to_string(minimised.id) + " 2");
}

std::string thisHost() {
    // The buffer starts zeroed and its last byte is withheld from gethostname, so the text is
    // terminated even if a long name is cut. A failure gives an empty string, which the caller
    // asserts against.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// Of other clients' windows only what is used is read, and each window once: a client list
// naming one window 2,000 times beside windows whose type and host name properties hold
// 256 KiB asks a few words of each window and still tells which are this machine's normal
// windows. The type a window prefers comes first; a host name longer than this machine's
// is another machine's, one ended by a NUL within it is this one's.
TEST(X11DesktopFacts, ReadsEachListedWindowOnceAndOnlyWhatItUses) {
    const std::string host = thisHost();
    ASSERT_FALSE(host.empty());
    X11Session session;
    ASSERT_FALSE(session.display().empty());
    // Each window gets one altered property further down: the first two a huge type list, the last
    // two a huge host name. The dialogFirst window starts as a dialog, and the others as normal
    // windows.
    const auto normalFirst = session.window("xterm", "XTerm", "normal");
    const auto dialogFirst = session.window("dialog", "Dialog", "dialog");
    const auto longerHost = session.window("xterm", "XTerm", "normal");
    const auto endedHost = session.window("xterm", "XTerm", "normal");
    const std::vector<std::uint32_t> windows{normalFirst.id, dialogFirst.id, longerHost.id, endedHost.id};
    ASSERT_EQ(std::ranges::count(windows, 0u), 0);

    // A second client plants the properties. X lets one client change the properties of another's
    // windows, which is why the facts cannot rely on their size.
    auto other = X11Connection::open(session.display());
    ASSERT_TRUE(other);
    const auto pid = other->atom("_NET_WM_PID");
    const auto type = other->atom("_NET_WM_WINDOW_TYPE");
    const auto normal = other->atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const auto dialog = other->atom("_NET_WM_WINDOW_TYPE_DIALOG");
    constexpr std::size_t bigBytes = 256 * 1024;
    // Fills the type property with 262,144 / 4 = 65,536 atoms: the preferred type once, then
    // 65,535 times the other. A reader that looks for any matching atom instead of the first would
    // misjudge both windows.
    const auto setTypes = [&](std::uint32_t window, std::uint32_t first, std::uint32_t rest) {
        std::vector<std::uint32_t> types(bigBytes / 4, rest);
        types.front() = first;
        xcb_change_property(other->raw(), XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(types.size()), types.data());
    };
    // Pads the name with 'x' to 256 KiB. For a host called "box" the plain name becomes
    // "boxxxx...", a longer name with the same beginning, while "box" plus a NUL still ends after
    // three characters.
    const auto setHost = [&](std::uint32_t window, std::string machine) {
        machine.resize(bigBytes, 'x');
        xcb_change_property(other->raw(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(machine.size()), machine.data());
    };
    setTypes(normalFirst.id, normal, dialog);
    setTypes(dialogFirst.id, dialog, normal);
    setHost(longerHost.id, host);
    setHost(endedHost.id, host + '\0');
    // 2,000 entries for the first window and one for each of the other three make 2,003 entries
    // naming four windows.
    std::vector<std::uint32_t> list(2000, normalFirst.id);
    list.insert(list.end(), windows.begin() + 1, windows.end());
    xcb_change_property(other->raw(), XCB_PROP_MODE_REPLACE, other->root(),
                        other->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    (void)other->atom("_VELKARO_TEST_SYNC"); // a round trip: the server has every property

    X11DesktopFacts facts(session.display(), {});
    const PropertyRequests requests;
    // dialogFirst drops out because its first type is the dialog, and longerHost because its
    // machine name runs on past this host's. The other two remain although their properties are
    // just as large.
    EXPECT_EQ(facts.applicationPids(),
              (std::unordered_set<std::int32_t>{normalFirst.pid(), endedHost.pid()}));

    // 64 words are 256 bytes, against the 65,536 words that each planted type or host property
    // holds.
    constexpr std::uint32_t fewWords = 64;
    // Counts requests by window and property, so that a repeat shows up as a number above 1.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> asked;
    for (const auto& request : requests.taken()) {
        if (std::ranges::count(windows, request.window) == 0)
            continue; // the root's list, the manager's check
        ++asked[{request.window, request.property}];
        EXPECT_LE(request.words, fewWords)
            << "window " << request.window << ", property " << request.property;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> once;
    for (const auto window : windows)
        for (const std::uint32_t property : {pid, type, std::uint32_t{XCB_ATOM_WM_CLIENT_MACHINE}})
            once[{window, property}] = 1;
    // Four windows with three properties give twelve pairs, each asked once. Equality of the maps
    // catches a repeat, a property left unread and a read of some further property.
    EXPECT_EQ(asked, once);
}

// Of a client list longer than a desktop ever shows, the last windows (the top of the
// stacking order) are read, not every one, however long the list: this one is longer than a
// property read takes at once.
TEST(X11DesktopFacts, ReadsTheLastWindowsOfAnEndlessList) {
    X11Session session;
    ASSERT_FALSE(session.display().empty());
    const auto window = session.window("xterm", "XTerm", "normal");
    ASSERT_NE(window.id, 0u);
    auto other = X11Connection::open(session.display());
    ASSERT_TRUE(other);
    const auto pid = other->atom("_NET_WM_PID");
    std::vector<std::uint32_t> list;
    // The index fits into the low bits that are zero in the base, as 69,999 is below 0x200000, so
    // the 70,000 ids are all different and cannot be skipped as duplicates.
    for (std::uint32_t i = 0; i < 70'000; ++i)
        list.push_back(0x1fe00000 | i); // of no client: the server answers that there is no such window
    // The list runs from bottom to top, so the one real window is placed last, where a reader that
    // keeps the end of the list must find it. Reading only the beginning would give an empty set.
    list.push_back(window.id);
    // 70,001 ids take 280,004 bytes, more than a core X request can carry. libxcb switches to the
    // BIG-REQUESTS extension for this by itself.
    xcb_change_property(other->raw(), XCB_PROP_MODE_REPLACE, other->root(),
                        other->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    (void)other->atom("_VELKARO_TEST_SYNC");

    X11DesktopFacts facts(session.display(), {});
    const PropertyRequests requests;
    EXPECT_EQ(facts.applicationPids(), std::unordered_set<std::int32_t>{window.pid()});
    const auto taken = requests.taken();
    // The pid requests stand for the windows looked at. A bound of 5,000 leaves room to change the
    // exact limit but fails if the 70,001 entries are all visited.
    EXPECT_LT(std::ranges::count_if(taken, [&](const PropertyRequest& r) { return r.property == pid; }),
              5'000);
}

} // namespace
} // namespace velkaro
