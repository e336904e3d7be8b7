/*
 * Turns two desktop settings, read over the session bus with sd-bus, into one on/off value and
 * reports it through a callback. `follow` opens the connection, subscribes, reads both settings
 * and then reports the first value. After that a socket notifier drives `processPending`, which
 * dispatches waiting messages; a matching signal reaches `settingChanged`, which updates
 * `readings_` and calls back only when the combined result flips. Following therefore needs a
 * running Qt event loop.
 */
#include "UI/ReduceMotionPortal.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <cstring>
#include <string_view>

namespace velkaro {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr double callTimeoutSeconds = 2.0;

constexpr std::string_view gnomeNamespace = "org.gnome.desktop.interface";
constexpr std::string_view gnomeKey = "enable-animations";
constexpr std::string_view kdeNamespace = "org.kde.kdeglobals.KDE";
constexpr std::string_view kdeKey = "AnimationDurationFactor";

// Enters the setting's variant at the read position of `message`. The portal's Read
// wraps the value in a second variant; both forms are accepted.
bool enterValue(sd_bus_message* message) {
    if (sd_bus_message_enter_container(message, 'v', nullptr) <= 0) return false;
    char type = 0;
    const char* contents = nullptr;
    // Peeking leaves the read position alone, so a value wrapped only once is still unread for the
    // caller.
    if (sd_bus_message_peek_type(message, &type, &contents) > 0 && type == 'v')
        return sd_bus_message_enter_container(message, 'v', nullptr) > 0;
    return true;
}

std::optional<bool> readBool(sd_bus_message* message) {
    if (!enterValue(message)) return std::nullopt;
    // sd-bus writes a 'b' through an int pointer, so a bool here would be too small.
    int value = 0;
    if (sd_bus_message_read_basic(message, 'b', &value) <= 0) return std::nullopt;
    return value != 0;
}

std::optional<double> readNumber(sd_bus_message* message) {
    if (!enterValue(message)) return std::nullopt;
    char type = 0;
    if (sd_bus_message_peek_type(message, &type, nullptr) <= 0) return std::nullopt;
    // The factor may come as a double or an integer; an integer 0 becomes 0.0 and so still matches
    // in `reducesMotion`.
    if (type == 'd') {
        double value = 0;
        if (sd_bus_message_read_basic(message, 'd', &value) > 0) return value;
    } else if (type == 'i') {
        int value = 0;
        if (sd_bus_message_read_basic(message, 'i', &value) > 0) return static_cast<double>(value);
    }
    return std::nullopt; // another type counts as absent
}

} // namespace

bool ReduceMotionPortal::reducesMotion(const Readings& readings) {
    // An absent reading equals neither false nor 0.0, so it cannot turn the value on. Either
    // setting is enough: animations true with a factor of 0 gives on, with 0.5 off.
    return readings.gnomeEnableAnimations == false || readings.kdeAnimationFactor == 0.0;
}

ReduceMotionPortal::ReduceMotionPortal(std::function<void(bool)> onChange) : onChange_(std::move(onChange)) {}

ReduceMotionPortal::~ReduceMotionPortal() = default;

std::unique_ptr<ReduceMotionPortal> ReduceMotionPortal::follow(std::function<void(bool)> onChange,
                                                               const std::string& address) {
    std::unique_ptr<ReduceMotionPortal> portal(new ReduceMotionPortal(std::move(onChange)));
    if (auto opened = bus::Connection::open(bus::Connection::Kind::user, address)) {
        portal->connection_ = std::move(*opened);
        portal->subscribe(); // before reading, so that no change falls between the two
        portal->readAll();
    }
    if (portal->onChange_) portal->onChange_(portal->isOn());
    return portal;
}

void ReduceMotionPortal::readAll() {
    const bus::Target settings{portalName, portalPath, settingsInterface};
    const auto read = [&](std::string_view space, std::string_view key) {
        const std::string spaceText(space);
        const std::string keyText(key);
        return connection_->call(settings, "Read", callTimeoutSeconds, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", spaceText.c_str(), keyText.c_str());
        });
    };
    // A failed call keeps the earlier reading, while a reply of an unexpected type makes it
    // absent.
    if (auto reply = read(gnomeNamespace, gnomeKey)) readings_.gnomeEnableAnimations = readBool(reply->get());
    if (auto reply = read(kdeNamespace, kdeKey)) readings_.kdeAnimationFactor = readNumber(reply->get());
}

void ReduceMotionPortal::subscribe() {
    const sd_bus_message_handler_t handler = [](sd_bus_message* message, void* self, sd_bus_error*) {
        static_cast<ReduceMotionPortal*>(self)->settingChanged(message);
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    // The handler gets `this` as a raw pointer, so the object must stay at its address. If the
    // match fails, `readAll` still supplies the first value.
    if (sd_bus_match_signal(connection_->get(), &slot, portalName, portalPath, settingsInterface, "SettingChanged",
                            handler, this) < 0)
        return;
    match_ = bus::Slot(slot);
    const int fd = sd_bus_get_fd(connection_->get());
    if (fd < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is also the context of the timer below, so destroying it cancels both
    // callbacks.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { processPending(); });
    // Messages read along with the replies wait in the connection's queue, not the socket.
    QTimer::singleShot(0, notifier_.get(), [this] { processPending(); });
}

void ReduceMotionPortal::processPending() {
    // One call handles at most one message, so this repeats until nothing is left (0) or an error
    // comes.
    while (connection_ && sd_bus_process(connection_->get(), nullptr) > 0) {
    }
    if (connection_ && !connection_->isOpen()) notifier_.reset(); // the bus went away: keep the last value
}

void ReduceMotionPortal::settingChanged(sd_bus_message* message) {
    const char* space = nullptr;
    const char* key = nullptr;
    // Reading the two strings leaves the position at the value's variant, where `readBool` and
    // `readNumber` start.
    if (sd_bus_message_read(message, "ss", &space, &key) <= 0) return;
    // Taken before the readings change, because `isOn` is computed from them. With animations not
    // disabled, a factor going from 1.0 to 0.5 stays off and is not reported; from 0.5 to 0
    // reports true.
    const bool wasOn = isOn();
    if (space == gnomeNamespace && key == gnomeKey)
        readings_.gnomeEnableAnimations = readBool(message);
    else if (space == kdeNamespace && key == kdeKey)
        readings_.kdeAnimationFactor = readNumber(message);
    else
        return; // another setting
    if (isOn() != wasOn && onChange_) onChange_(isOn());
}

} // namespace velkaro
