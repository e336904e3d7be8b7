// The settings window, the setup window and the panel as a screen reader finds them: on a
// private X server, with the toolkit's bridge to AT-SPI on an accessibility bus of the run's
// own, a walk of the accessible tree of each settings tab, each setup page and the panel,
// read and acted on through AT-SPI as a screen reader does.
#include "App/Spawn.hpp"
#include "PanelFixture.hpp"
#include "Platform/Bus.hpp"
#include "Support/FakeShortcutSettings.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/QtApplication.hpp"
#include "Support/QtLoopUntil.hpp"
#include "Support/X11Session.hpp"
#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/OnboardingView.hpp"
#include "UI/Panel/AgentGroupView.hpp"
#include "UI/Panel/AgentList.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/MoreIdleRow.hpp"
#include "UI/Panel/PanelTestKit.hpp"
#include "UI/PreferencesView.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velkaro {
namespace {

using testing::spinUntil;

std::string accessibilityBus; // the address AT-SPI clients talk on

using Node = std::pair<std::string, std::string>; // bus name, object path

constexpr std::uint32_t relationLabelledBy = 2; // ATSPI_RELATION_LABELLED_BY
constexpr std::uint32_t stateChecked = 4;       // ATSPI_STATE_CHECKED
constexpr std::uint32_t stateEnabled = 8;       // ATSPI_STATE_ENABLED
constexpr std::uint32_t stateExpandable = 9;    // ATSPI_STATE_EXPANDABLE
constexpr std::uint32_t stateExpanded = 10;     // ATSPI_STATE_EXPANDED
constexpr std::uint32_t stateFocusable = 11;    // ATSPI_STATE_FOCUSABLE
constexpr std::uint32_t stateFocused = 12;      // ATSPI_STATE_FOCUSED
constexpr std::uint32_t stateShowing = 25;      // ATSPI_STATE_SHOWING
constexpr std::uint32_t stateCollapsed = 35;    // ATSPI_STATE_COLLAPSED

// The states as one set of bits, ATSPI_STATE_<n> at bit n.
struct States {
    std::uint64_t bits = 0;
    [[nodiscard]] bool has(std::uint32_t state) const { return ((bits >> state) & 1U) != 0; }
};

// One object of the tree as an AT-SPI client reads it.
struct Accessible {
    Node node;
    std::string role;
    std::string name;
    std::string description;
    std::vector<std::string> labelledBy; // the names of the objects that label it
    States states;
    bool showing = false;
    bool focusable = false;
    bool focused = false;
    std::optional<double> value; // a spin box's or a slider's
};

// Reads AT-SPI over a connection of its own, with blocking calls: run it on a thread of its
// own while the toolkit's loop answers on the main thread.
class Walker {
  public:
    explicit Walker(const std::string& address) {
        if (auto opened = bus::Connection::open(bus::Connection::Kind::user, address)) connection_ = std::move(*opened);
    }

    // Every object below the roots of the applications on the bus, depth first.
    std::vector<Accessible> tree() {
        std::vector<Accessible> out;
        std::vector<Node> pending;
        for (const std::string& name : names()) pending.emplace_back(name, "/org/a11y/atspi/accessible/root");
        std::set<Node> seen;
        while (!pending.empty() && out.size() < 5000) {
            const Node node = pending.back();
            pending.pop_back();
            if (!seen.insert(node).second) continue;
            auto role = text(node, "GetRoleName");
            if (!role) continue; // not an accessible object
            const States states = stateSet(node);
            Accessible item{.node = node,
                            .role = *role,
                            .name = name(node),
                            .description = description(node),
                            .labelledBy = {},
                            .states = states,
                            .showing = states.has(stateShowing),
                            .focusable = states.has(stateFocusable),
                            .focused = states.has(stateFocused),
                            .value = std::nullopt};
            const bool shown = item.showing || node.second == "/org/a11y/atspi/accessible/root";
            if (shown) {
                for (const Node& label : labels(node)) item.labelledBy.push_back(name(label));
                if (item.role == "spin box" || item.role == "slider") item.value = value(node);
            }
            out.push_back(std::move(item));
            if (!shown) continue; // what is not on screen holds nothing that is
            std::vector<Node> below = children(node);
            pending.insert(pending.end(), below.rbegin(), below.rend());
        }
        return out;
    }

    // The states of one object now.
    States stateSet(const Node& node) const {
        auto reply = connection_.call(target(node), "GetState", timeout);
        if (!reply || sd_bus_message_enter_container(reply->get(), 'a', "u") <= 0) return {};
        std::uint32_t words[2] = {0, 0};
        for (std::uint32_t& word : words)
            if (sd_bus_message_read(reply->get(), "u", &word) <= 0) return {};
        return {words[0] | (static_cast<std::uint64_t>(words[1]) << 32)};
    }

    // The description of one object now.
    std::string description(const Node& node) const {
        return connection_.stringProperty(target(node), "Description", timeout).value_or("");
    }

    // Does the object's action of this name ("Toggle", "Press"), as a screen reader or voice
    // control does; whether it offered one and said it was done.
    bool act(const Node& node, const std::string& action) const {
        auto actions = connection_.call(target(node, "org.a11y.atspi.Action"), "GetActions", timeout);
        if (!actions || sd_bus_message_enter_container(actions->get(), 'a', "(sss)") <= 0) return false;
        std::int32_t index = 0;
        const char* name = nullptr;
        const char* description = nullptr;
        const char* keys = nullptr;
        for (; sd_bus_message_read(actions->get(), "(sss)", &name, &description, &keys) > 0; ++index) {
            if (name != action) continue;
            auto done = connection_.call(target(node, "org.a11y.atspi.Action"), "DoAction", timeout,
                                         [index](sd_bus_message* m) { return sd_bus_message_append(m, "i", index); });
            int answer = 0;
            return done && sd_bus_message_read(done->get(), "b", &answer) > 0 && answer != 0;
        }
        return false;
    }

  private:
    static constexpr double timeout = testing::hangGuardSeconds;
    static bus::Target target(const Node& node, const char* interface = "org.a11y.atspi.Accessible") {
        return {node.first, node.second, interface};
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        auto reply = connection_.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                                      "ListNames", timeout);
        if (!reply) return out;
        sd_bus_message* m = reply->get();
        if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return out;
        const char* name = nullptr;
        while (sd_bus_message_read(m, "s", &name) > 0)
            if (name[0] == ':') out.emplace_back(name);
        return out;
    }

    std::optional<std::string> text(const Node& node, const char* method) const {
        auto reply = connection_.call(target(node), method, timeout);
        const char* value = nullptr;
        if (!reply || sd_bus_message_read(reply->get(), "s", &value) <= 0) return std::nullopt;
        return value;
    }

    std::string name(const Node& node) const {
        return connection_.stringProperty(target(node), "Name", timeout).value_or("");
    }

    std::optional<double> value(const Node& node) const {
        const std::string interface = "org.a11y.atspi.Value";
        auto reply =
            connection_.call({node.first, node.second, "org.freedesktop.DBus.Properties"}, "Get", timeout,
                             [&](sd_bus_message* m) {
                                 return sd_bus_message_append(m, "ss", interface.c_str(), "CurrentValue");
                             });
        double current = 0;
        if (!reply || sd_bus_message_read(reply->get(), "v", "d", &current) <= 0) return std::nullopt;
        return current;
    }

    // The (bus name, path) pairs of an a(so) array, the reply read up to it.
    static std::vector<Node> objects(sd_bus_message* m) {
        std::vector<Node> out;
        if (sd_bus_message_enter_container(m, 'a', "(so)") <= 0) return out;
        const char* name = nullptr;
        const char* path = nullptr;
        while (sd_bus_message_read(m, "(so)", &name, &path) > 0) out.emplace_back(name, path);
        sd_bus_message_exit_container(m);
        return out;
    }

    std::vector<Node> children(const Node& node) const {
        auto reply = connection_.call(target(node), "GetChildren", timeout);
        return reply ? objects(reply->get()) : std::vector<Node>{};
    }

    std::vector<Node> labels(const Node& node) const {
        std::vector<Node> out;
        auto reply = connection_.call(target(node), "GetRelationSet", timeout);
        if (!reply) return out;
        sd_bus_message* m = reply->get();
        if (sd_bus_message_enter_container(m, 'a', "(ua(so))") <= 0) return out;
        while (sd_bus_message_enter_container(m, 'r', "ua(so)") > 0) {
            std::uint32_t type = 0;
            sd_bus_message_read(m, "u", &type);
            std::vector<Node> targets = objects(m);
            if (type == relationLabelledBy) out.insert(out.end(), targets.begin(), targets.end());
            sd_bus_message_exit_container(m);
        }
        return out;
    }

    bus::Connection connection_;
};

// What `read` reads through a walker on a thread of its own, while this thread's loop answers
// each call as it comes.
template <class Read> auto overTheBus(Read read) {
    QEventLoop loop;
    QTimer::singleShot(testing::hangGuard, &loop, &QEventLoop::quit); // a walk that hangs ends the wait
    auto done = std::async(std::launch::async, [&loop, &read] {
        Walker walker(accessibilityBus);
        auto result = read(walker);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        return result;
    });
    loop.exec();
    return done.get();
}

// What a screen reader hears: the AT-SPI events it registered for, from every application
// on the bus, collected on a thread of its own for as long as it lives. The toolkit's bridge
// reads the registrations when it starts, and sends nothing that nobody registered for.
class Listener {
  public:
    struct Event {
        Node node;          // the object it tells of
        std::string member; // "StateChanged", "PropertyChange"
        std::string detail; // "expanded", "accessible-description"
    };

    Listener(const std::string& address, const std::vector<std::string>& events) {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return;
        if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return;
        }
        bus_ = bus;
        if (sd_bus_add_match(bus_, nullptr, "type='signal',interface='org.a11y.atspi.Event.Object'", &Listener::heard,
                             this) < 0)
            return;
        registered_ = true;
        for (const std::string& event : events) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            registered_ = registered_ && sd_bus_call_method(bus_, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                            "org.a11y.atspi.Registry", "RegisterEvent", &error, nullptr,
                                                            "sass", event.c_str(), 0, "") >= 0;
            sd_bus_error_free(&error);
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                const int done = sd_bus_process(bus_, nullptr);
                if (done < 0) return;
                if (done == 0) (void)sd_bus_wait(bus_, 100'000); // a tenth of a second: how soon it ends
            }
        });
    }
    ~Listener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Every registration was taken.
    [[nodiscard]] bool listening() const { return registered_; }
    // How many events it heard so far: a mark for `since`.
    [[nodiscard]] std::size_t heard() const {
        const std::lock_guard lock(mutex_);
        return events_.size();
    }
    [[nodiscard]] std::vector<Event> since(std::size_t mark) const {
        const std::lock_guard lock(mutex_);
        return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, events_.size())), events_.end()};
    }

  private:
    static int heard(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
        const char* detail = nullptr;
        if (sd_bus_message_read(m, "s", &detail) < 0) return 0;
        auto& listener = *static_cast<Listener*>(self);
        const std::lock_guard lock(listener.mutex_);
        listener.events_.push_back({.node = {sd_bus_message_get_sender(m), sd_bus_message_get_path(m)},
                                    .member = sd_bus_message_get_member(m),
                                    .detail = detail});
        return 0;
    }

    sd_bus* bus_ = nullptr;
    bool registered_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// The events a screen reader registers for to hear a disclosure open and close: the change of
// its states, of its description or of its name.
const std::vector<std::string> disclosureEvents{"object:state-changed:expanded", "object:state-changed:collapsed",
                                                "object:property-change:accessible-description",
                                                "object:property-change:accessible-name"};
Listener* listener = nullptr; // for the whole run, registered before the toolkit starts

// Whether the listener heard, since `mark`, an event that tells that `node` opened or closed.
bool toldOpenedOrClosed(const Node& node, std::size_t mark) {
    return std::ranges::any_of(listener->since(mark), [&](const Listener::Event& event) {
        return event.node == node && ((event.member == "StateChanged" && (event.detail == "expanded" || event.detail == "collapsed")) ||
                                      (event.member == "PropertyChange" && (event.detail == "accessible-description" ||
                                                                            event.detail == "accessible-name")));
    });
}

std::vector<Accessible> walk() {
    return overTheBus([](Walker& walker) { return walker.tree(); });
}

// The action done on `item`, and its states once the toolkit has handled what the action
// posted; none when it offered no such action.
std::optional<States> afterAction(const Accessible& item, const std::string& action) {
    if (!overTheBus([&](Walker& walker) { return walker.act(item.node, action); })) return std::nullopt;
    QCoreApplication::processEvents(); // what the action posted
    return overTheBus([&](Walker& walker) { return walker.stateSet(item.node); });
}

// Presses the disclosure `item` as a screen reader does: it then tells by its states and its
// description whether it is open (`opens`) or closed, and an event that the listener heard
// told of the change.
void pressDisclosure(const Accessible& item, bool opens) {
    const std::size_t mark = listener->heard();
    const std::optional<States> after = afterAction(item, "Press");
    ASSERT_TRUE(after.has_value()) << "no Press";
    EXPECT_TRUE(after->has(stateExpandable));
    EXPECT_EQ(after->has(stateExpanded), opens);
    EXPECT_TRUE(overTheBus([&](Walker& walker) { return walker.description(item.node); })
                    .starts_with(opens ? "Expanded" : "Collapsed"));
    EXPECT_TRUE(spinUntil([&] { return toldOpenedOrClosed(item.node, mark); }))
        << "no event told that it " << (opens ? "opened" : "closed");
}

// The roles of the controls, as the toolkit's bridge names them.
const std::set<std::string> controlRoles{"push button", "check box", "radio button", "combo box", "toggle button",
                                         "text", "spin box", "slider", "page tab"};

// What a screen reader says a control is called: the names of its labels, then its own name.
std::vector<std::string> spokenNames(const Accessible& control) {
    std::vector<std::string> spoken;
    for (const std::string& label : control.labelledBy)
        if (!label.empty()) spoken.push_back(label);
    if (!control.name.empty() && std::ranges::find(spoken, control.name) == spoken.end()) spoken.push_back(control.name);
    return spoken;
}

std::string listed(const std::vector<Accessible>& tree) {
    std::string out;
    for (const Accessible& item : tree) {
        if (!item.showing) continue;
        out += item.role + ": " + item.name;
        for (const std::string& label : item.labelledBy) out += " [labelled by " + label + "]";
        if (item.value) out += " [value " + std::to_string(*item.value) + "]";
        if (!item.description.empty()) out += " [description " + item.description + "]";
        if (item.states.has(stateChecked)) out += " [checked]";
        if (item.states.has(stateExpandable)) out += " [expandable]";
        if (item.states.has(stateExpanded)) out += " [expanded]";
        if (item.states.has(stateCollapsed)) out += " [collapsed]";
        if (item.focused)
            out += " [focused]";
        else if (item.focusable)
            out += " [focusable]";
        out += "\n";
    }
    return out;
}

// Buttons' texts that say what they do but not to what, which more than one control has
// (each hook row's disclosure, each shortcut row's buttons, each helper or hooks step's): a
// control's own name is never one of them.
const std::set<std::string> bareActions{
    "Remove",       "Turn off",          "Update",         "Try again",
    "Set up\u2026", "Show what changes", "Clear shortcut", "Restore default shortcut"};

// Whether `text` holds `number` as a number of its own ("Sleep at 20%" holds 20).
bool holdsNumber(const std::string& text, double number) {
    const std::regex whole("(^|[^0-9])" + std::to_string(std::lround(number)) + "([^0-9]|$)");
    return std::regex_search(text, whole);
}

// The shown controls of `tree`, and whatever else takes or holds the focus, that a screen reader
// cannot tell by what they set or do, each with why: named by nothing but a value (one of
// `values`, the options that pickers show), which is no name at all or a picker whose only
// name is the option it shows; a value in a name (a spin box's); a name that another one has
// too, or a bare action, without what each belongs to.
std::vector<std::string> misnamed(const std::vector<Accessible>& tree, const std::set<std::string>& values) {
    std::vector<std::string> out;
    std::map<std::vector<std::string>, int> names;
    for (const Accessible& item : tree) {
        if (!item.showing || !(controlRoles.contains(item.role) || item.focusable || item.focused)) continue;
        const std::vector<std::string> spoken = spokenNames(item);
        const std::string shown = item.role + ": \"" + item.name + "\"";
        if (std::ranges::all_of(spoken, [&](const std::string& name) { return values.contains(name); }))
            out.push_back(shown +
                          (spoken.empty() ? " is named by nothing" : " is named by no more than a value"));
        if (item.value && std::ranges::any_of(spoken, [&](const std::string& name) {
                return holdsNumber(name, *item.value);
            }))
            out.push_back(shown + " says its value in its name");
        if (controlRoles.contains(item.role) && ++names[spoken] == 2)
            out.push_back(shown + " is named alike with another");
        if (bareActions.contains(item.name)) out.push_back(shown + " does not say what it acts on");
    }
    return out;
}

// The shortcut fields of `tree` (controls named "Shortcut to …") that do not tell their keys,
// and each of `keys` (the shortcuts in force, "Ctrl+K") that no shortcut field tells: a
// screen reader reads a button's name and description, and no value of a button.
std::vector<std::string> keylessShortcutFields(const std::vector<Accessible>& tree, const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    std::set<std::string> told;
    for (const Accessible& item : tree) {
        if (!item.showing || !item.name.starts_with("Shortcut to ")) continue;
        if (item.description.empty()) out.push_back(item.role + ": \"" + item.name + "\" tells no keys");
        told.insert(item.description);
    }
    for (const std::string& shortcut : keys)
        if (!told.contains(shortcut)) out.push_back("no shortcut field tells " + shortcut);
    return out;
}

// The disclosure rows of `tree` among `rows` (their names and whether each is open) that
// do not tell whether they are open: expandable, and expanded exactly while open (the
// toolkit's bridge sends no collapsed state; a screen reader takes an expandable object that
// is not expanded for collapsed).
std::vector<std::string> undisclosed(const std::vector<Accessible>& tree, const std::map<std::string, bool>& rows) {
    std::vector<std::string> out;
    for (const auto& [name, open] : rows) {
        const auto found = std::ranges::find_if(tree, [&](const Accessible& item) { return item.showing && item.name == name; });
        if (found == tree.end()) {
            out.push_back("\"" + name + "\" is not found");
            continue;
        }
        const States& states = found->states;
        if (!states.has(stateExpandable) || states.has(stateExpanded) != open)
            out.push_back("\"" + name + "\" does not tell that it is " + (open ? "expanded" : "collapsed"));
    }
    return out;
}

// The texts every picker under `top` shows or offers: what a picker named by its value says.
std::set<std::string> pickerValues(const QWidget& top) {
    std::set<std::string> values;
    for (const QComboBox* picker : top.findChildren<QComboBox*>())
        for (int i = 0; i < picker->count(); ++i) values.insert(picker->itemText(i).toStdString());
    return values;
}

// Sample values that show most controls: agents open and others, hooks on and outdated, a
// tool of the user's, two recorded shortcuts, the helper set up, a lid-angle sensor.
struct Settings {
    Settings() {
        for (const char* id : {"claude", "codex"}) hub.decisionValue.perAgent.emplace_back().reading.agentID = id;
        hub.statuses = {{"claude", HookStatus::installed(1)}, {"codex", HookStatus::outdated()}};
        hub.settingsValue.userAgentNames = {"aider"};
        hub.battery = true;
        hub.helper = HelperStatus::enabled;
        hub.setup = HelperSetup::ready;
        hub.lidAngleSensor = true;
        shortcuts.choices.recorded[ShortcutAction::toggle] = Shortcut{40, Shortcut::Modifiers{Shortcut::Modifiers::control}, "K"};
        shortcuts.choices.recorded[ShortcutAction::pauseOneHour] =
            Shortcut{35, Shortcut::Modifiers{Shortcut::Modifiers::control}, "P"};
    }
    // The settings' content in a window of its own, as the settings window holds it.
    PreferencesView* view() {
        auto* frame = new QVBoxLayout(&window);
        frame->setContentsMargins(0, 0, 0, 0);
        auto* made = new PreferencesView({.hub = hub, .shortcuts = shortcuts, .keys = nullptr, .about = {}, .timeOfDay = {}});
        frame->addWidget(made);
        return made;
    }
    testing::FakeSettingsHub hub;
    testing::FakeShortcutSettings shortcuts;
    QWidget window;
};

// Whether the check box that assistive technology names `name` is checked in a settings
// view made afresh from `settings`, which shows what is stored; none when it has no such box.
std::optional<bool> checkedAfresh(Settings& settings, int tab, const std::string& name) {
    PreferencesView fresh({.hub = settings.hub, .shortcuts = settings.shortcuts, .keys = nullptr, .about = {}, .timeOfDay = {}});
    fresh.setCurrentIndex(tab);
    for (QAbstractButton* box : fresh.findChildren<QAbstractButton*>()) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(box);
        if (box->isCheckable() && element && element->text(QAccessible::Name).toStdString() == name) return box->isChecked();
    }
    return std::nullopt;
}

// Opens and closes again, as a screen reader does (see `pressDisclosure`), each shown "Show
// what changes for …" of the tree; while one is open, whatever it shows is named by what it
// is (see `misnamed`, with `values`). How many there were.
int openAndCloseEveryChangesDisclosure(const std::set<std::string>& values) {
    int found = 0;
    for (const Accessible& item : walk()) {
        if (!item.showing || !item.name.starts_with("Show what changes for ")) continue;
        SCOPED_TRACE(item.name);
        ++found;
        EXPECT_TRUE(item.states.has(stateExpandable) && !item.states.has(stateExpanded)) << "not told collapsed";
        pressDisclosure(item, /*opens=*/true);
        const std::vector<Accessible> open = walk();
        EXPECT_EQ(misnamed(open, values), std::vector<std::string>{}) << listed(open);
        pressDisclosure(item, /*opens=*/false);
    }
    return found;
}

class Accessibility : public ::testing::Test {
  protected:
    // `window` shown and drawn, and its tree as a screen reader walks it then.
    std::vector<Accessible> shownTree(QWidget& window) {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(spinUntil([&] { return window.isActiveWindow(); }));
        QCoreApplication::processEvents();
        return walk();
    }
};

// Every shown control of every settings tab, and whatever takes the focus, is named by what
// it sets, never by its value alone nor with its value, and never alike with another; the
// pickers of the Agents tab name their agents, and its "Show what changes for …" tell whether
// they are open, an event tells each opening and closing, and what they show is named too.
TEST_F(Accessibility, EverySettingsTabNamesItsControlsByWhatTheySet) {
    Settings settings;
    PreferencesView* view = settings.view();
    QWidget& window = *view->window();
    const std::set<std::string> values = pickerValues(*view);
    for (int tab = 0; tab < view->count(); ++tab) {
        SCOPED_TRACE(view->tabText(tab).toStdString());
        view->setCurrentIndex(tab);
        const std::vector<Accessible> tree = shownTree(window);
        ASSERT_FALSE(tree.empty()) << "nothing on the accessibility bus";
        EXPECT_EQ(misnamed(tree, values), std::vector<std::string>{}) << listed(tree);
        if (view->tabText(tab) != QStringLiteral("Agents")) continue;
        EXPECT_EQ(openAndCloseEveryChangesDisclosure(values), 2) << "one for each agent with hooks";
        std::set<std::string> agentPickers; // the labels of the shown pickers
        for (const Accessible& item : tree)
            if (item.showing && item.role == "combo box") agentPickers.insert(item.labelledBy.begin(), item.labelledBy.end());
        for (const char* agent : {"Claude Code", "Codex", "Gemini CLI", "Goose"})
            EXPECT_TRUE(agentPickers.contains(agent)) << agent << "\n" << listed(tree);
    }
}

// The Shortcuts tab's fields are named as shortcuts, and tell the keys in force.
TEST_F(Accessibility, EveryShortcutFieldTellsItsKeys) {
    Settings settings;
    PreferencesView* view = settings.view();
    view->setCurrentIndex(static_cast<int>(PreferencesTab::shortcuts));
    const std::vector<Accessible> tree = shownTree(settings.window);
    ASSERT_FALSE(tree.empty()) << "nothing on the accessibility bus";
    EXPECT_EQ(keylessShortcutFields(tree, {"Ctrl+K", "Ctrl+P"}), std::vector<std::string>{}) << listed(tree);
}

// The action of every shown check box of every settings tab changes what it sets (or asks
// first), and the box then tells what is stored: the state a settings window made afresh
// shows.
TEST_F(Accessibility, EveryCheckBoxTellsWhatIsStoredAfterItsAction) {
    Settings settings;
    PreferencesView* view = settings.view();
    int acted = 0;
    for (int tab = 0; tab < view->count(); ++tab) {
        SCOPED_TRACE(view->tabText(tab).toStdString());
        view->setCurrentIndex(tab);
        const std::vector<Accessible> tree = shownTree(settings.window);
        ASSERT_FALSE(tree.empty()) << "nothing on the accessibility bus";
        for (const Accessible& box : tree) {
            if (!box.showing || box.role != "check box") continue;
            SCOPED_TRACE(box.name);
            // An action before may have turned it off (dimming follows the display's switch).
            if (!overTheBus([&](Walker& walker) { return walker.stateSet(box.node); }).has(stateEnabled)) continue;
            const std::optional<States> after = afterAction(box, "Toggle");
            ASSERT_TRUE(after.has_value()) << "no Toggle";
            ++acted;
            // A change that asks first (the battery limit) is kept from the store until the
            // question is answered: the question goes unanswered. Any other is stored.
            bool asked = false;
            for (QMessageBox* question : view->findChildren<QMessageBox*>()) {
                asked = asked || question->isVisible();
                question->reject();
            }
            EXPECT_TRUE(asked || after->has(stateChecked) != box.states.has(stateChecked)) << "the action did nothing";
            const std::optional<bool> stored = checkedAfresh(settings, tab, box.name);
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(after->has(stateChecked), *stored) << listed(tree);
        }
    }
    EXPECT_GE(acted, 5);
}

// The panel as a screen reader uses it: the group headers and the folded idle agents tell
// whether they are open, also after their action opened or closed them, and an event tells
// each opening and closing; the switch's action
// turns keeping awake off and on, and the switch then tells what is stored; each menu
// button's action opens its menu.
TEST_F(Accessibility, ThePanelsActionsActAsAClickAndItsRowsTellWhetherTheyAreOpen) {
    auto input = testing::readPanelFixture(testing::panelFixtures() / "fourteen-agents.json");
    ASSERT_TRUE(input.has_value());
    testing::PanelRig rig;
    bool enabled = true;
    PanelView panel({.snapshot = PanelSnapshot::of(*input),
                     .enabled = {[&] { return enabled; }, [&](bool on) { enabled = on; }},
                     .mode = Binding<AwakeMode>::local(AwakeMode::agentWorking),
                     .startsExpanded = false,
                     .startsToggled = {},
                     .perform = {},
                     .openPreferences = {},
                     .quit = {}},
                    rig.services());
    auto* list = dynamic_cast<AgentList*>(panel.stateView().list());
    ASSERT_NE(list, nullptr);
    // The disclosure rows by their names, and whether each is open; the folded groups' count
    // while they are unfolded.
    const auto disclosures = [&] {
        std::map<std::string, bool> rows{{list->moreIdleRow().text().toStdString(), list->isExpanded()}};
        for (const QWidget* child : list->findChildren<QWidget*>()) // the views have no meta-object of their own
            if (const auto* group = dynamic_cast<const AgentGroupView*>(child);
                group && group->toggleButton() && (list->isExpanded() || !list->foldedGroups().isAncestorOf(group)))
                rows[group->toggleButton()->accessibleName().toStdString()] = group->isOpen();
        return rows;
    };
    const std::map<std::string, bool> rows = disclosures();
    ASSERT_GE(rows.size(), 2U);
    std::vector<Accessible> tree = shownTree(panel);
    ASSERT_FALSE(tree.empty()) << "nothing on the accessibility bus";
    EXPECT_EQ(undisclosed(tree, rows), std::vector<std::string>{}) << listed(tree);
    for (const auto& [name, open] : rows) {
        SCOPED_TRACE(name);
        const auto row = std::ranges::find(tree, name, &Accessible::name);
        ASSERT_NE(row, tree.end());
        for (const bool opens : {!open, open}) pressDisclosure(*row, opens); // and back
    }
    tree = walk();
    EXPECT_EQ(undisclosed(tree, disclosures()), std::vector<std::string>{}) << listed(tree);

    const auto toggle = std::ranges::find(tree, std::string("check box"), &Accessible::role);
    ASSERT_NE(toggle, tree.end());
    for (const bool on : {false, true}) {
        const std::optional<States> after = afterAction(*toggle, "Toggle");
        ASSERT_TRUE(after.has_value()) << "no Toggle";
        EXPECT_EQ(enabled, on) << "keeping awake turned " << (on ? "on" : "off");
        EXPECT_EQ(after->has(stateChecked), enabled) << "what is stored";
    }

    std::set<std::string> opened;
    BottomBar& bar = panel.bottomBar();
    for (BarMenuButton* button : {&bar.modeMenu(), &bar.settingsMenu(), &bar.pauseMenu()})
        QObject::connect(&button->menu(), &QMenu::aboutToShow, &button->menu(), [&opened, button] {
            opened.insert(button->accessibleName().toStdString());
            QTimer::singleShot(0, &button->menu(), &QMenu::close); // from inside the menu's own loop
        });
    int menus = 0;
    for (const Accessible& item : tree) {
        if (!item.showing || item.role != "button menu") continue;
        SCOPED_TRACE(item.name);
        ++menus;
        EXPECT_TRUE(overTheBus([&](Walker& walker) { return walker.act(item.node, "ShowMenu"); })) << "no ShowMenu";
        EXPECT_TRUE(spinUntil([&] { return opened.contains(item.name); })) << "no menu opened";
    }
    EXPECT_EQ(menus, 3);
}

// Every shown control of every setup page, and whatever takes the focus, is named by what
// it sets, also while a "Show what changes for …" of the hooks page is open; each of those
// tells whether it is open, and an event tells each opening and closing.
TEST_F(Accessibility, EverySetupPageNamesItsControlsByWhatTheySet) {
    OnboardingInputs inputs;
    inputs.steps = {OnboardingStep::welcome, OnboardingStep::hooks, OnboardingStep::lidClosed, OnboardingStep::done};
    inputs.foundAgents = {"Claude Code"};
    inputs.hookRows = {{*HookCatalog::entry("claude"), HookStatus::notInstalled()},
                       {*HookCatalog::entry("codex"), HookStatus::outdated()}};
    inputs.safetyNote = "Your computer still sleeps when it gets too hot.";
    inputs.openAtLogin = true;
    QWidget window; // as the setup window holds it
    auto* view = new OnboardingView(inputs, OnboardingActions{}, "/opt/agent-zumbrel", &window);
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        window.resize(view->sizeHint());
        view->resize(view->sizeHint());
        const std::vector<Accessible> tree = shownTree(window);
        ASSERT_FALSE(tree.empty()) << "nothing on the accessibility bus";
        EXPECT_EQ(misnamed(tree, pickerValues(*view)), std::vector<std::string>{}) << listed(tree);
        EXPECT_EQ(openAndCloseEveryChangesDisclosure(pickerValues(*view)), inputs.steps[page] == OnboardingStep::hooks ? 2 : 0);
        view->next();
    }
}

} // namespace
} // namespace velkaro

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    velkaro::testing::X11Session server(/*withWindowManager=*/true, "1024x768x24");
    if (server.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    velkaro::testing::PrivateBus session;
    if (session.address().empty()) {
        std::fprintf(stderr, "no private bus\n");
        return 1;
    }
    // The accessibility bus, as a desktop session starts it: the toolkit asks the session
    // bus's org.a11y.Bus for its address.
    velkaro::testing::Spawned launcher("/usr/libexec/at-spi-bus-launcher", {"at-spi-bus-launcher", "--launch-immediately"},
                                       {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"DISPLAY", server.display()}});
    if (auto connection = velkaro::bus::Connection::open(velkaro::bus::Connection::Kind::user, session.address())) {
        const auto end = std::chrono::steady_clock::now() + velkaro::testing::hangGuard;
        while (velkaro::accessibilityBus.empty() && std::chrono::steady_clock::now() < end) {
            auto reply = connection->call({"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus"}, "GetAddress",
                                          velkaro::testing::hangGuardSeconds);
            const char* address = nullptr;
            if (reply && sd_bus_message_read(reply->get(), "s", &address) > 0) velkaro::accessibilityBus = address;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (velkaro::accessibilityBus.empty()) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    velkaro::Listener listener(velkaro::accessibilityBus, velkaro::disclosureEvents);
    if (!listener.listening()) {
        std::fprintf(stderr, "the registry took no listener\n");
        return 1;
    }
    velkaro::listener = &listener;
    velkaro::testing::useAccessibleDesktop(server.display(), session.address());
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("agent zumbrel"));
    const int status = RUN_ALL_TESTS();
    launcher.signal(SIGTERM); // it takes the accessibility bus down with it
    (void)launcher.wait();
    return status;
}
