/*
 * Reads four desktop settings over the session bus and keeps them in `readings_`. `follow`
 * connects, subscribes, reads and reports once; after that a socket notifier wakes
 * `processPending`, which dispatches the waiting messages to `settingChanged`, and this reports
 * readings that differ from the last ones. The bus handler and the Qt callbacks hold a plain
 * pointer to the object, so it must stay at one address while they are connected.
 */
#include "UI/DesktopSettingsPortal.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <cerrno>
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
constexpr std::string_view gtkThemeKey = "gtk-theme";
constexpr std::string_view kdeNamespace = "org.kde.kdeglobals.KDE";
constexpr std::string_view kdeKey = "AnimationDurationFactor";
constexpr std::string_view appearanceNamespace = "org.freedesktop.appearance";
constexpr std::string_view colorSchemeKey = "color-scheme";

// Enters the setting's variant at the read position of `message`. The portal's Read
// wraps the value in a second variant (ReadOne and SettingChanged do not); both forms are
// accepted.
bool enterValue(sd_bus_message* message) {
    // The containers entered here are not left again, so a message is good for reading one value.
    if (sd_bus_message_enter_container(message, 'v', nullptr) <= 0) return false;
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) > 0 && type == 'v')
        return sd_bus_message_enter_container(message, 'v', nullptr) > 0;
    return true;
}

std::optional<bool> readBool(sd_bus_message* message) {
    if (!enterValue(message)) return std::nullopt;
    // sd-bus writes a boolean as an int; a bool here would be too small for it.
    int value = 0;
    if (sd_bus_message_read_basic(message, 'b', &value) <= 0) return std::nullopt;
    return value != 0;
}

std::optional<double> readNumber(sd_bus_message* message) {
    if (!enterValue(message)) return std::nullopt;
    // The type is looked at first because sd_bus_message_read_basic needs the exact one. An
    // integer 0 and a double 0.0 both come out as 0.0.
    char type = 0;
    if (sd_bus_message_peek_type(message, &type, nullptr) <= 0) return std::nullopt;
    if (type == 'd') {
        double value = 0;
        if (sd_bus_message_read_basic(message, 'd', &value) > 0) return value;
    } else if (type == 'i') {
        int value = 0;
        if (sd_bus_message_read_basic(message, 'i', &value) > 0) return static_cast<double>(value);
    } else if (type == 'u') {
        std::uint32_t value = 0;
        if (sd_bus_message_read_basic(message, 'u', &value) > 0) return static_cast<double>(value);
    }
    return std::nullopt; // another type counts as absent
}

std::optional<std::uint32_t> readScheme(sd_bus_message* message) {
    const std::optional<double> value = readNumber(message);
    // The range is checked while the value is still a double, since converting a negative one to
    // an unsigned integer is undefined. A 3 becomes absent, not 0, which would mean no preference.
    if (!value || *value < 0 || *value > 2) return std::nullopt; // not a scheme this reader knows
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> readText(sd_bus_message* message) {
    if (!enterValue(message)) return std::nullopt;
    const char* value = nullptr;
    if (sd_bus_message_read_basic(message, 's', &value) <= 0 || !value) return std::nullopt;
    // The text belongs to the message, so it is copied to outlive it.
    return std::string(value);
}

} // namespace

bool DesktopSettingsPortal::reducesMotion(const Readings& readings) {
    // An absent reading equals neither false nor 0.0, so a setting the portal lacks does not
    // reduce motion.
    return readings.gnomeEnableAnimations == false || readings.kdeAnimationFactor == 0.0;
}

SchemePreference DesktopSettingsPortal::scheme(const Readings& readings, SchemePreference desktopOwn) {
    return DesktopScheme::firstKnown(
        {DesktopScheme::fromPortal(readings.colorScheme), desktopOwn,
         readings.gtkTheme ? DesktopScheme::fromGtkTheme(*readings.gtkTheme) : SchemePreference::unknown});
}

DesktopSettingsPortal::DesktopSettingsPortal(std::function<void(const Readings&)> onChange)
    : onChange_(std::move(onChange)) {}

// Defined here, where QSocketNotifier is a complete type, as its unique_ptr needs. Members go in
// reverse order of declaration: first the notifier, then the match, then the connection they both
// use.
DesktopSettingsPortal::~DesktopSettingsPortal() = default;

std::unique_ptr<DesktopSettingsPortal> DesktopSettingsPortal::follow(std::function<void(const Readings&)> onChange,
                                                                     const std::string& address) {
    // The constructor is private, which std::make_unique could not call.
    std::unique_ptr<DesktopSettingsPortal> portal(new DesktopSettingsPortal(std::move(onChange)));
    if (auto opened = bus::Connection::open(bus::Connection::Kind::user, address)) {
        portal->connection_ = std::move(*opened);
        portal->subscribe(); // before reading, so that no change falls between the two
        portal->readAll();
    }
    // Reached without a bus too: the caller then gets readings that are all absent.
    if (portal->onChange_) portal->onChange_(portal->readings_);
    return portal;
}

void DesktopSettingsPortal::readAll() {
    const bus::Target settings{portalName, portalPath, settingsInterface};
    bool answers = true; // a portal that let one call time out is not asked again
    const auto read = [&](std::string_view space, std::string_view key) -> std::optional<bus::Message> {
        // A portal that hangs on the first ReadOne thus costs one timeout of 2 seconds, not one
        // for each of the four settings.
        if (!answers) return std::nullopt;
        // The "ss" arguments must be null-terminated, which a string_view does not promise.
        const std::string spaceText(space);
        const std::string keyText(key);
        const auto call = [&](std::string_view method) {
            return connection_->call(settings, method, callTimeoutSeconds, [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", spaceText.c_str(), keyText.c_str());
            });
        };
        auto reply = call("ReadOne");
        if (!reply && reply.error().name == "org.freedesktop.DBus.Error.UnknownMethod") reply = call("Read");
        if (reply) return std::move(*reply);
        // After another error, such as for a setting the portal does not have, only this reading
        // stays absent and the next one is still asked for.
        if (reply.error().errorNumber == ETIMEDOUT || reply.error().name == "org.freedesktop.DBus.Error.NoReply")
            answers = false;
        return std::nullopt;
    };
    if (auto reply = read(gnomeNamespace, gnomeKey)) readings_.gnomeEnableAnimations = readBool(reply->get());
    if (auto reply = read(kdeNamespace, kdeKey)) readings_.kdeAnimationFactor = readNumber(reply->get());
    if (auto reply = read(appearanceNamespace, colorSchemeKey)) readings_.colorScheme = readScheme(reply->get());
    if (auto reply = read(gnomeNamespace, gtkThemeKey)) readings_.gtkTheme = readText(reply->get());
}

void DesktopSettingsPortal::subscribe() {
    // Without captures the lambda converts to the C function pointer sd-bus takes; the object
    // comes back through `self`. Returning 0 lets other handlers see the message as well.
    const sd_bus_message_handler_t handler = [](sd_bus_message* message, void* self, sd_bus_error*) {
        static_cast<DesktopSettingsPortal*>(self)->settingChanged(message);
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    // If the match fails, the settings are still read once by `readAll` but not followed.
    if (sd_bus_match_signal(connection_->get(), &slot, portalName, portalPath, settingsInterface, "SettingChanged",
                            handler, this) < 0)
        return;
    match_ = bus::Slot(slot);
    const int fd = sd_bus_get_fd(connection_->get());
    if (fd < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is the context of this connection and of the timer below, so once it is
    // destroyed neither can call into this object.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { processPending(); });
    // Messages read along with the replies wait in the connection's queue, not the socket.
    QTimer::singleShot(0, notifier_.get(), [this] { processPending(); });
}

void DesktopSettingsPortal::processPending() {
    // One call handles at most one message, so this goes on until none is left. Those already in
    // the queue would not make the socket readable again.
    while (connection_ && sd_bus_process(connection_->get(), nullptr) > 0) {
    }
    if (connection_ && !connection_->isOpen()) notifier_.reset(); // the bus went away: keep the last readings
}

void DesktopSettingsPortal::settingChanged(sd_bus_message* message) {
    const char* space = nullptr;
    const char* key = nullptr;
    // This leaves the read position at the variant with the new value, where the readers below
    // begin.
    if (sd_bus_message_read(message, "ss", &space, &key) <= 0) return;
    Readings next = readings_;
    // Comparing with a string_view compares the text, not the pointers. A value of an unexpected
    // type makes the reading absent instead of keeping the old one.
    if (space == gnomeNamespace && key == gnomeKey)
        next.gnomeEnableAnimations = readBool(message);
    else if (space == kdeNamespace && key == kdeKey)
        next.kdeAnimationFactor = readNumber(message);
    else if (space == appearanceNamespace && key == colorSchemeKey)
        next.colorScheme = readScheme(message);
    else if (space == gnomeNamespace && key == gtkThemeKey)
        next.gtkTheme = readText(message);
    else
        return; // another setting
    if (next == readings_) return;
    // Stored before the call, so that `readings()` already agrees with what `onChange_` is told.
    readings_ = std::move(next);
    if (onChange_) onChange_(readings_);
}

} // namespace velkaro
