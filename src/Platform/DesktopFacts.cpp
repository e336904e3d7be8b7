#include "Platform/DesktopFacts.hpp"

#include "Platform/DesktopEntry.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/X11Connection.hpp"
#include "Platform/X11Thread.hpp"
#include "Platform/X11Window.hpp"

#include <algorithm>
#include <cctype>
#include <unistd.h>
#include <xcb/xcb.h>

namespace velkaro {
namespace {

using Window = X11Connection::Window;

constexpr std::size_t maxEntryBytes = 256 * 1024;
constexpr std::size_t maxClassBytes = 1024; // WM_CLASS: an instance and a class name
// The windows of a client list that are read: far more than a desktop shows, few enough to
// be read in a moment.
constexpr std::size_t maxClients = 4096;

struct ClientWindow {
    Window window = 0;
    std::int32_t pid = 0;
    bool normal = false;
};

// One application's desktop entry, as far as naming needs it.
struct NamedEntry {
    std::string id; // the file's name without ".desktop", folders joined by "-"
    std::string name;
    std::string startupWMClass;
};

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The last `maxClients` windows of a list (the top of the stacking order, the newest
// clients), in its order, each once where it last appears.
std::vector<Window> lastDistinct(const std::vector<Window>& windows) {
    std::unordered_set<Window> seen;
    std::vector<Window> kept;
    for (auto window = windows.rbegin(); window != windows.rend() && kept.size() < maxClients; ++window)
        if (seen.insert(*window).second) kept.push_back(*window);
    std::ranges::reverse(kept);
    return kept;
}

} // namespace

struct X11DesktopFacts::State {
    std::optional<std::string> display;
    std::vector<std::filesystem::path> applicationFolders;
    ReadableWatching* watching = nullptr;
    std::unique_ptr<X11Connection> connection;
    std::string host = hostName();
    // The desktop entries, read again when a folder's modification time moves.
    std::vector<NamedEntry> entries;
    std::vector<std::filesystem::file_time_type> entryStamps;
    // WM_CLASS of the windows a snapshot named, as read once; windows gone are forgotten.
    std::unordered_map<Window, std::string> classes;

    // The connection, opened again after it broke; null without a display or window manager.
    X11Connection* desktop() {
        if (connection && connection->broken()) connection.reset();
        if (!connection && display) {
            connection = X11Connection::open(*display);
            if (connection && watching) connection->discardEventsOn(*watching);
        }
        if (!connection || !connection->windowManagerPresent()) return nullptr;
        return connection.get();
    }

    // Managed top-level windows with their pids, bottom to top where the stacking order is
    // known, each once however often the list names it, and of a list longer than
    // `maxClients` windows its last ones. Windows of another machine (a remote client) are
    // left out: their pids are not ours. Of each window only what is used is read (its pid's
    // one item, its first type, its host name up to our own's length and one more byte), a
    // batch of windows at a time.
    std::vector<ClientWindow> clients(X11Connection& x) {
        x.intern({"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                  "_NET_WM_WINDOW_TYPE_NORMAL", "WM_CLIENT_MACHINE"});
        auto windows = x.lastItems(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, maxClients);
        if (windows.empty()) windows = x.lastItems(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, maxClients);
        windows = lastDistinct(windows);
        const auto pids = x.items(windows, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, /*maxItems=*/1);
        // The first type is the one the window prefers.
        const auto types = x.items(windows, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, /*maxItems=*/1);
        const auto machines = machinesOf(x, windows);
        const auto normalType = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
        std::vector<ClientWindow> found;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (pids[i].empty() || pids[i].front() == 0 || pids[i].front() > 0x7fffffff) continue; // no pid
            if (!local(machines[i])) continue;
            // A window without a type is a normal one.
            const bool normal = types[i].empty() || types[i].front() == normalType;
            found.push_back({windows[i], static_cast<std::int32_t>(pids[i].front()), normal});
        }
        return found;
    }

    // The machines the windows state, each read up to one byte longer than this one's name:
    // a longer name does not read as equal. Not read without a name of our own.
    std::vector<std::optional<std::string>> machinesOf(X11Connection& x,
                                                       const std::vector<Window>& windows) const {
        if (host.empty()) return std::vector<std::optional<std::string>>(windows.size());
        return x.bytes(windows, x.atom("WM_CLIENT_MACHINE"), XCB_ATOM_STRING, /*maxBytes=*/host.size() + 1);
    }

    bool local(const std::optional<std::string>& machine) const {
        if (!machine || machine->empty() || host.empty()) return true; // unstated: taken as this machine
        return std::string_view(machine->c_str()) == host;
    }

    std::optional<std::int32_t> front(X11Connection& x) {
        const auto active = x.items(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, /*maxItems=*/1);
        if (active.empty() || active.front() == XCB_WINDOW_NONE) return std::nullopt;
        const auto pid = x.items(active.front(), x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, /*maxItems=*/1);
        if (pid.empty() || pid.front() == 0 || pid.front() > 0x7fffffff) return std::nullopt;
        if (!local(machinesOf(x, {active.front()}).front())) return std::nullopt;
        return static_cast<std::int32_t>(pid.front());
    }

    // The name of the application whose window has the class `wmClass`: the instance name
    // and the class name, each ended by a NUL.
    std::optional<std::string> nameOfClass(const std::string& wmClass) {
        const std::string instance(wmClass.c_str());
        const std::string className =
            instance.size() < wmClass.size() ? std::string(wmClass.c_str() + instance.size() + 1) : std::string();
        auto name = nameOf(instance, className);
        if (name.empty()) return std::nullopt;
        return name;
    }

    // The window a pid is named by: its topmost normal one, else its first.
    static std::unordered_map<std::int32_t, Window> namingWindows(const std::vector<ClientWindow>& clients) {
        std::unordered_map<std::int32_t, Window> windows;
        for (const auto& client : clients) {
            const auto [known, fresh] = windows.try_emplace(client.pid, client.window);
            if (!fresh && client.normal) known->second = client.window;
        }
        return windows;
    }

    // The topmost managed normal window of a pid.
    std::optional<Window> topWindow(X11Connection& x, std::int32_t pid) {
        std::optional<Window> top;
        for (const auto& client : clients(x))
            if (client.normal && client.pid == pid) top = client.window;
        return top;
    }

    const std::vector<NamedEntry>& desktopEntries() {
        std::vector<std::filesystem::file_time_type> stamps;
        for (const auto& folder : applicationFolders) {
            std::error_code error;
            stamps.push_back(std::filesystem::last_write_time(folder, error));
        }
        if (stamps == entryStamps && !entries.empty()) return entries;
        entryStamps = std::move(stamps);
        entries.clear();
        for (const auto& folder : applicationFolders)
            readEntries(folder);
        return entries;
    }

    void readEntries(const std::filesystem::path& folder) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        std::ranges::sort(files);
        for (const auto& file : files) {
            std::string id = std::filesystem::relative(file, folder).replace_extension().string();
            std::ranges::replace(id, '/', '-');
            if (std::ranges::any_of(entries, [&](const NamedEntry& known) { return known.id == id; }))
                continue; // an earlier folder's entry of the same id wins
            const auto text = readSmallFile(file, maxEntryBytes);
            if (!text) continue;
            const auto entry = DesktopEntry::parse(*text);
            if (entry.value("Type") != "Application" || entry.flag("Hidden") == true) continue;
            entries.push_back({std::move(id), entry.value("Name").value_or(""),
                               entry.value("StartupWMClass").value_or("")});
        }
    }

    std::string nameOf(const std::string& instance, const std::string& className) {
        const auto& known = desktopEntries();
        for (const auto& entry : known)
            if (!entry.name.empty() && !entry.startupWMClass.empty() &&
                (entry.startupWMClass == className || entry.startupWMClass == instance))
                return entry.name;
        const auto lowClass = lowered(className);
        const auto lowInstance = lowered(instance);
        for (const auto& entry : known) {
            if (entry.name.empty()) continue;
            const auto id = lowered(entry.id);
            if ((!lowClass.empty() && id == lowClass) || (!lowInstance.empty() && id == lowInstance))
                return entry.name;
        }
        return className.empty() ? instance : className;
    }
};

X11DesktopFacts::X11DesktopFacts(std::optional<std::string> display,
                                 std::vector<std::filesystem::path> applicationFolders,
                                 ReadableWatching* watching)
    : state_(std::make_unique<State>()) {
    state_->display = std::move(display);
    state_->applicationFolders = std::move(applicationFolders);
    state_->watching = watching;
}

X11DesktopFacts::~X11DesktopFacts() = default;

std::unique_ptr<X11DesktopFacts> X11DesktopFacts::current(const EnvironmentLookup& environment,
                                                          ReadableWatching* watching) {
    auto display = environment("DISPLAY");
    if (display && display->empty()) display.reset();
    return std::make_unique<X11DesktopFacts>(std::move(display), applicationFolders(environment), watching);
}

std::unordered_set<std::int32_t> X11DesktopFacts::applicationPids() {
    std::unordered_set<std::int32_t> pids;
    X11Connection* x = state_->desktop();
    if (!x) return pids;
    for (const auto& client : state_->clients(*x))
        if (client.normal) pids.insert(client.pid);
    return pids;
}

std::optional<std::int32_t> X11DesktopFacts::frontPid() {
    X11Connection* x = state_->desktop();
    if (!x) return std::nullopt;
    return state_->front(*x);
}

std::optional<std::string> X11DesktopFacts::applicationName(std::int32_t pid) {
    X11Connection* x = state_->desktop();
    if (!x) return std::nullopt;
    std::optional<Window> window;
    for (const auto& client : state_->clients(*x))
        if (client.pid == pid && (!window || client.normal)) window = client.window;
    if (!window) return std::nullopt;
    return state_->nameOfClass(x->bytes(*window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, maxClassBytes).value_or(""));
}

DesktopSnapshot X11DesktopFacts::snapshot() {
    DesktopSnapshot snapshot;
    X11Connection* x = state_->desktop();
    if (!x) {
        state_->classes.clear();
        return snapshot;
    }
    snapshot.front = state_->front(*x);
    const auto clients = state_->clients(*x);
    for (const auto& client : clients)
        if (client.normal) snapshot.applications.insert(client.pid);
    const auto naming = State::namingWindows(clients);
    std::unordered_map<Window, std::string> classes;
    std::vector<Window> unread;
    for (const auto& [pid, window] : naming) {
        if (const auto known = state_->classes.find(window); known != state_->classes.end())
            classes.insert(*known);
        else
            unread.push_back(window);
    }
    const auto read = x->bytes(unread, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, maxClassBytes);
    for (std::size_t i = 0; i < unread.size(); ++i)
        classes.emplace(unread[i], read[i].value_or(""));
    state_->classes = std::move(classes);
    for (const auto& [pid, window] : naming)
        if (auto name = state_->nameOfClass(state_->classes.at(window))) snapshot.names.emplace(pid, std::move(*name));
    return snapshot;
}

ThreadedDesktopFacts::ThreadedDesktopFacts(std::optional<std::string> display,
                                           std::vector<std::filesystem::path> applicationFolders, TaskQueue& main)
    : thread_(std::make_unique<X11Thread>("com.velkaro.x11-desktop")),
      facts_(std::make_unique<X11DesktopFacts>(std::move(display), std::move(applicationFolders),
                                               &thread_->watching())) {
    reads_ = std::make_unique<X11Reads<DesktopSnapshot>>(
        *thread_, main, [facts = facts_.get()] { return facts->snapshot(); },
        [this](DesktopSnapshot snapshot) { answered(std::move(snapshot)); });
}

ThreadedDesktopFacts::~ThreadedDesktopFacts() {
    // The connection goes on its own thread, which then ends.
    thread_->end([facts = std::shared_ptr<X11DesktopFacts>(std::move(facts_))]() mutable { facts.reset(); });
}

std::unique_ptr<ThreadedDesktopFacts> ThreadedDesktopFacts::current(const EnvironmentLookup& environment,
                                                                    TaskQueue& main) {
    auto display = environment("DISPLAY");
    if (display && display->empty()) display.reset();
    return std::make_unique<ThreadedDesktopFacts>(std::move(display), applicationFolders(environment), main);
}

void ThreadedDesktopFacts::refresh() {
    reads_->request();
}

bool ThreadedDesktopFacts::reading() const {
    return reads_->underWay();
}

void ThreadedDesktopFacts::answered(DesktopSnapshot snapshot) {
    const bool changed =
        !last_ || last_->applications != snapshot.applications || last_->names != snapshot.names;
    last_ = std::move(snapshot);
    if (changed && onChange_) onChange_();
}

std::unordered_set<std::int32_t> ThreadedDesktopFacts::applicationPids() {
    refresh();
    return last_ ? last_->applications : std::unordered_set<std::int32_t>{};
}

std::optional<std::int32_t> ThreadedDesktopFacts::frontPid() {
    refresh();
    return last_ ? last_->front : std::nullopt;
}

std::optional<std::string> ThreadedDesktopFacts::applicationName(std::int32_t pid) {
    refresh();
    if (!last_) return std::nullopt;
    const auto found = last_->names.find(pid);
    if (found == last_->names.end()) return std::nullopt;
    return found->second;
}

bool ThreadedDesktopFacts::bringForward(std::int32_t pid) {
    refresh();
    if (!last_ || !last_->applications.contains(pid)) return false;
    thread_->post([facts = facts_.get(), pid] { (void)facts->bringForward(pid); });
    return true;
}

bool X11DesktopFacts::bringForward(std::int32_t pid) {
    X11Connection* x = state_->desktop();
    if (!x) return false;
    const auto window = state_->topWindow(*x, pid);
    if (!window) return false;

    x->intern({"WM_STATE", "_NET_ACTIVE_WINDOW"});
    const auto discarded = x->eventsDiscardedAround();
    if (X11Window::wmState(x->raw(), *window, x->atom("WM_STATE")) == X11Window::WmState::iconic)
        xcb_map_window(x->raw(), *window); // unminimise
    return X11Window::requestActivation(x->raw(), x->root(), *window, x->atom("_NET_ACTIVE_WINDOW"), /*checked=*/true);
}

} // namespace velkaro
