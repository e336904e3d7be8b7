/*
 * Finds the backlight device of the built-in panel in sysfs and sets its brightness, either by
 * asking logind over the system bus or by writing the device's file. Both methods choose their
 * device once, at construction, with the same search, and share the conversion between a 0 to 1
 * level and the device's raw steps. The maximum is read again at each conversion. Without a
 * device, both report no level and refuse to set one.
 */
#include "Power/SystemBrightness.hpp"

#include "Platform/Bus.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"
#include "Power/SystemDisplay.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velkaro {
namespace {

constexpr double callTimeout = 1.0;

std::optional<long long> number(const std::filesystem::path& file) {
    const auto text = readSmallFile(file, 64);
    return text ? parseInteger(trimmed(*text)) : std::nullopt;
}

// Where a backlight device sits in the device tree below `sysfs`.
enum class Seat { builtinPanel, otherConnector, noConnector };

// Resolves the class link to the real device path and walks up its parents; the nearest folder
// named like a connector decides. A device in ".../card0/card0-eDP-1/panel" meets "card0-eDP-1"
// first and is a builtinPanel. A path that cannot be resolved counts as noConnector.
Seat seatOf(const std::filesystem::path& device, const std::filesystem::path& sysfs) {
    std::error_code error;
    const auto root = std::filesystem::canonical(sysfs, error);
    const auto real = error ? std::filesystem::path() : std::filesystem::canonical(device, error);
    if (error) return Seat::noConnector;
    // Each parent is shorter than its child, so comparing lengths ends the walk at the sysfs root,
    // and also for a device that resolves outside it.
    for (auto folder = real.parent_path(); folder.native().size() > root.native().size();
         folder = folder.parent_path()) {
        const std::string name = folder.filename().string();
        if (BuiltinDisplay::connectorType(name).empty()) continue;
        return BuiltinDisplay::isBuiltinName(name) ? Seat::builtinPanel : Seat::otherConnector;
    }
    return Seat::noConnector;
}

} // namespace

std::optional<Backlight> Backlight::find(const std::filesystem::path& sysfs) {
    struct Device {
        std::filesystem::path folder;
        std::string type;
        Seat seat;
    };
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    for (std::filesystem::directory_iterator it(sysfs / "class/backlight", error), end; !error && it != end;
         it.increment(error))
        folders.push_back(it->path());
    // A directory iterator promises no order; sorting makes the choice among equal devices the
    // same on each run.
    std::sort(folders.begin(), folders.end());
    std::vector<Device> devices;
    for (const auto& folder : folders) {
        const auto text = readSmallFile(folder / "type", 64);
        if (text) devices.push_back({folder, std::string(trimmed(*text)), seatOf(folder, sysfs)});
    }
    // The seat outranks the type: a "raw" device under eDP wins over a "firmware" one under no
    // connector. Seat::otherConnector is absent from the list, which is what keeps external
    // monitors out.
    for (const Seat seat : {Seat::builtinPanel, Seat::noConnector}) {
        for (const std::string_view type : {"firmware", "platform", "raw"}) {
            if (seat == Seat::noConnector && type == "raw") continue;
            for (const auto& device : devices)
                if (device.seat == seat && device.type == type)
                    return Backlight{device.folder, device.folder.filename().string()};
        }
    }
    return std::nullopt;
}

std::optional<float> Backlight::level() const {
    const auto maximum = number(folder / "max_brightness");
    const auto actual = number(folder / "actual_brightness");
    if (!maximum || !actual || *maximum < 1 || *actual < 0) return std::nullopt;
    // For example, 300 of 1200 gives 0.25.
    return static_cast<float>(static_cast<double>(*actual) / static_cast<double>(*maximum));
}

std::optional<unsigned> Backlight::raw(float level) const {
    const auto maximum = number(folder / "max_brightness");
    // The upper bound keeps the result within the 32-bit unsigned argument that logind's call
    // takes.
    if (!maximum || *maximum < 1 || *maximum > 0xffffffffLL) return std::nullopt;
    // A level below 0 or above 1 (or not a number) must not wrap around to full brightness.
    const double fraction = std::isnan(level) ? 0.0 : std::clamp(static_cast<double>(level), 0.0, 1.0);
    // Rounds to the nearest step, halves upwards: 0.5 of 255 is 127.5 and gives 128.
    return static_cast<unsigned>(std::lround(fraction * static_cast<double>(*maximum)));
}

LogindBrightness::LogindBrightness(const std::filesystem::path& sysfs, std::string busAddress)
    : backlight_(Backlight::find(sysfs)), busAddress_(std::move(busAddress)) {}

std::optional<float> LogindBrightness::level() {
    return backlight_ ? backlight_->level() : std::nullopt;
}

bool LogindBrightness::set(float level) {
    if (!backlight_) return false;
    const auto value = backlight_->raw(level);
    if (!value) return false;
    bus::Connection* connection = bus::systemBusOfThisThread(busAddress_);
    if (!connection) return false;
    static const bus::Target session{"org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                     "org.freedesktop.login1.Session"};
    const std::string& device = backlight_->name;
    const auto reply = connection->call(session, "SetBrightness", callTimeout, [&](sd_bus_message* message) {
        // The signature "ssu" reads two C strings and a 32-bit unsigned from the variable
        // arguments, so the types passed must match it exactly.
        return sd_bus_message_append(message, "ssu", "backlight", device.c_str(), *value);
    });
    return reply.has_value();
}

SysfsBrightness::SysfsBrightness(const std::filesystem::path& sysfs) : backlight_(Backlight::find(sysfs)) {}

bool SysfsBrightness::writable() const {
    // Checked afresh at each call, so a permission changed while the program runs takes effect.
    return backlight_ && ::access((backlight_->folder / "brightness").c_str(), W_OK) == 0;
}

std::optional<float> SysfsBrightness::level() {
    return writable() ? backlight_->level() : std::nullopt;
}

bool SysfsBrightness::set(float level) {
    if (!writable()) return false;
    const auto value = backlight_->raw(level);
    if (!value) return false;
    const UniqueFd fd(::open((backlight_->folder / "brightness").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) return false;
    const std::string text = std::to_string(*value) + "\n";
    // The number has to go out in one write, since sysfs treats each write as a whole value; a
    // short write counts as failure.
    return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::vector<std::unique_ptr<BuiltinBrightness>> BuiltinDimmer::systemMethods(const std::filesystem::path& sysfs,
                                                                             const std::string& busAddress) {
    std::vector<std::unique_ptr<BuiltinBrightness>> methods;
    methods.push_back(std::make_unique<LogindBrightness>(sysfs, busAddress));
    methods.push_back(std::make_unique<SysfsBrightness>(sysfs));
    return methods;
}

} // namespace velkaro
