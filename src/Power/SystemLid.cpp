/*
 * Finds hinge-angle sources on Linux and serves lid angles in degrees from one of them, and runs a
 * repeating timer on the task queue. Construction probes the hidraw sensor first, then an IIO
 * device named "hinge", and keeps, closed, at most one method of each kind that gave an angle at
 * that moment. `start` opens the first kept method that still opens, `angle` reads it on demand,
 * and `stop` closes it; outside that span there is no angle. Raw values pass through static
 * decoders that turn anything outside 0 to 360 degrees into no reading.
 */
#include "Power/SystemLid.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <numbers>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace velkaro {
namespace {

constexpr std::uint32_t sensorVendor = 0x05AC;
constexpr std::uint32_t sensorProduct = 0x8104;
constexpr std::uint32_t hingeUsagePage = 0x20; // sensors
constexpr std::uint32_t hingeUsage = 0x8A;     // the hinge angle
constexpr std::size_t maxDescriptorBytes = 4096; // the kernel's largest HID report descriptor
constexpr std::size_t reportBytes = 8;

// The whole trimmed text must be a number: "12.5\n" gives 12.5, while "12 deg" and an empty text
// give none. "inf" and "nan" do parse, so callers rely on the finite check in `hingeDegrees`.
std::optional<double> parseNumber(std::string_view text) {
    text = trimmed(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> smallFile(const std::filesystem::path& path) {
    return readSmallFile(path, 4096);
}

// Whether a hidraw device's uevent names the sensor: "HID_ID=<bus>:<vendor>:<product>" in hex.
bool isSensor(std::string_view uevent) {
    for (std::size_t start = 0; start < uevent.size();) {
        std::size_t end = uevent.find('\n', start);
        if (end == std::string_view::npos) end = uevent.size();
        std::string_view line = uevent.substr(start, end - start);
        // Moved on before the tests below, so that `continue` goes to the next line instead of
        // looping on this one.
        start = end + 1;
        if (!line.starts_with("HID_ID=")) continue;
        line.remove_prefix(7);
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) return false;
        std::uint32_t vendor = 0;
        std::uint32_t product = 0;
        // The fields may be zero-padded, as the numbers are compared and not the text:
        // "0018:000005AC:00008104" gives 0x5AC and 0x8104, a match.
        const auto v = line.substr(first + 1, second - first - 1);
        const auto p = line.substr(second + 1);
        if (std::from_chars(v.data(), v.data() + v.size(), vendor, 16).ec != std::errc()) return false;
        if (std::from_chars(p.data(), p.data() + p.size(), product, 16).ec != std::errc()) return false;
        return vendor == sensorVendor && product == sensorProduct;
    }
    return false;
}

// Reads the angle by asking the device for a feature report at each call, so nothing is cached
// between reads.
class HidrawLid final : public LidAngleMethod {
  public:
    explicit HidrawLid(std::filesystem::path node) : node_(std::move(node)) {}
    bool open() override {
        fd_ = UniqueFd(::open(node_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        return fd_.valid();
    }
    void close() override { fd_ = UniqueFd(); }
    std::optional<double> read() override {
        if (!fd_.valid()) return std::nullopt;
        // The first byte tells the kernel which report is wanted, here number 1; the answer
        // overwrites the buffer.
        std::uint8_t report[reportBytes] = {1};
        const int length = ::ioctl(fd_.get(), HIDIOCGFEATURE(reportBytes), report);
        if (length < 0) return std::nullopt;
        // Only the bytes the device returned are decoded, so a short answer is refused by
        // `decodeReport` instead of being read as zeros.
        return SystemLidAngle::decodeReport(std::span(report, std::min<std::size_t>(length, reportBytes)));
    }

  private:
    std::filesystem::path node_;
    UniqueFd fd_;
};

// Reads the angle from an IIO device's sysfs attributes. Offset and scale are read once in `open`,
// so a later change to them counts only after the method is reopened.
class IioHinge final : public LidAngleMethod {
  public:
    explicit IioHinge(std::filesystem::path device) : device_(std::move(device)) {}
    bool open() override {
        fd_ = UniqueFd(::open((device_ / "in_angl0_raw").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_.valid()) return false;
        // Without an offset the raw value starts at 0; without a scale it is in radians.
        const auto offset = smallFile(device_ / "in_angl_offset");
        const auto scale = smallFile(device_ / "in_angl_scale");
        // Text that is not a number falls back to the same defaults as an absent file.
        offset_ = offset ? parseNumber(*offset).value_or(0) : 0;
        scale_ = scale ? parseNumber(*scale).value_or(1) : 1;
        return true;
    }
    void close() override { fd_ = UniqueFd(); }
    std::optional<double> read() override {
        if (!fd_.valid()) return std::nullopt;
        char text[64];
        // Reading at position 0 makes sysfs produce a new value each time; a plain `read` would
        // continue after the last one and find the end of the file.
        const ssize_t length = ::pread(fd_.get(), text, sizeof text, 0);
        if (length <= 0) return std::nullopt;
        const auto raw = parseNumber(std::string_view(text, static_cast<std::size_t>(length)));
        if (!raw) return std::nullopt;
        return SystemLidAngle::hingeDegrees(*raw, offset_, scale_);
    }

  private:
    std::filesystem::path device_;
    UniqueFd fd_;
    double offset_ = 0;
    double scale_ = 1;
};

// A method that opens and gives an angle now; closed again.
bool answers(LidAngleMethod& method) {
    if (!method.open()) return false;
    const bool read = method.read().has_value();
    method.close();
    return read;
}

// A folder that is absent or fails midway gives the entries found so far. Sorting makes the choice
// of device repeatable, since directory order is unspecified; it goes by text, so "hidraw10" comes
// before "hidraw2".
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

std::unique_ptr<LidAngleMethod> findHidraw(const SystemLidAngle::Roots& roots) {
    for (const auto& node : SystemLidAngle::hidrawCandidates(roots)) {
        auto method = std::make_unique<HidrawLid>(node);
        if (answers(*method)) return method;
    }
    return nullptr;
}

std::unique_ptr<LidAngleMethod> findHinge(const SystemLidAngle::Roots& roots) {
    for (const auto& entry : entries(roots.sysfs / "bus/iio/devices")) {
        const auto name = smallFile(entry / "name");
        if (!name || trimmed(*name) != "hinge") continue;
        auto method = std::make_unique<IioHinge>(entry);
        if (answers(*method)) return method;
    }
    return nullptr;
}

} // namespace

SystemLidAngle::SystemLidAngle(const Roots& roots) {
    // The order matters: `start` takes the first method that opens, so the hinge serves only when
    // hidraw is absent or fails to open.
    if (auto hidraw = findHidraw(roots)) methods_.push_back(std::move(hidraw));
    if (auto hinge = findHinge(roots)) methods_.push_back(std::move(hinge));
}

SystemLidAngle::~SystemLidAngle() {
    stop();
}

// Byte 0 is the report number, bytes 1 and 2 the degrees, low byte first: {1, 0x2C, 0x01} gives
// 0x012C = 300. Fewer than three bytes or more than 360 degrees give none.
std::optional<double> SystemLidAngle::decodeReport(std::span<const std::uint8_t> report) {
    if (report.size() < 3) return std::nullopt;
    const unsigned degrees = report[1] | (static_cast<unsigned>(report[2]) << 8);
    if (degrees > 360) return std::nullopt;
    return degrees;
}

// Walks the descriptor's items until the first usage page and first usage are known, and compares
// just those. For example 05 20 09 8A sets page 0x20, then usage 0x8A, and matches. An item cut
// off by the end, or a descriptor lacking either value, does not match.
bool SystemLidAngle::isHingeDescriptor(std::span<const std::uint8_t> descriptor) {
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> usage;
    for (std::size_t at = 0; at < descriptor.size() && !(page && usage);) {
        const std::uint8_t prefix = descriptor[at];
        if (prefix == 0xFE) { // a long item: its data size, its tag, its data
            if (at + 1 >= descriptor.size()) return false;
            at += 3 + descriptor[at + 1];
            continue;
        }
        // The low two bits code the data size as 0, 1, 2 or 4 bytes, so 3 stands for 4.
        const std::size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
        if (at + 1 + size > descriptor.size()) return false;
        std::uint32_t data = 0;
        for (std::size_t i = 0; i < size; ++i)
            data |= static_cast<std::uint32_t>(descriptor[at + 1 + i]) << (8 * i);
        at += 1 + size;
        const std::uint8_t item = prefix & 0xFC; // tag and type
        if (item == 0x04 && !page) page = data;  // global Usage Page
        if (item == 0x08 && !usage) {            // local Usage
            // A four-byte usage carries its page in the upper half: 0x0020008A is page 0x20, usage
            // 0x8A. A page seen earlier is kept.
            usage = size == 4 ? data & 0xFFFF : data;
            if (size == 4 && !page) page = data >> 16;
        }
    }
    return page == hingeUsagePage && usage == hingeUsage;
}

std::vector<std::filesystem::path> SystemLidAngle::hidrawCandidates(const Roots& roots) {
    std::vector<std::filesystem::path> nodes;
    for (const auto& entry : entries(roots.sysfs / "class/hidraw")) {
        const auto uevent = smallFile(entry / "device/uevent");
        if (!uevent || !isSensor(*uevent)) continue;
        const auto descriptor = readSmallFile(entry / "device/report_descriptor", maxDescriptorBytes);
        if (!descriptor) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor->data());
        // Vendor and product alone do not suffice; the descriptor must describe a hinge too.
        if (!isHingeDescriptor(std::span(bytes, descriptor->size()))) continue;
        nodes.push_back(roots.dev / entry.filename());
    }
    return nodes;
}

// The sum of raw and offset, times the scale, is in radians: raw 157, offset 0 and scale 0.01 give
// 1.57, about 89.95 degrees.
std::optional<double> SystemLidAngle::hingeDegrees(double raw, double offset, double scale) {
    const double degrees = (raw + offset) * scale * 180.0 / std::numbers::pi;
    if (!std::isfinite(degrees) || degrees < 0 || degrees > 360) return std::nullopt;
    return degrees;
}

std::optional<double> SystemLidAngle::angle() {
    return open_ ? open_->read() : std::nullopt;
}

// While a method is open a second call changes nothing, and its handler is dropped; call `stop`
// first to replace it. When no method opens, the handler is not kept and `angle` stays none.
void SystemLidAngle::start(Handler onPush) {
    if (open_) return;
    for (const auto& method : methods_) {
        if (!method->open()) continue;
        open_ = method.get();
        onPush_ = std::move(onPush);
        return;
    }
}

// May be called repeatedly or without a start, as the destructor does. The methods stay in the
// list, so `start` can open one again.
void SystemLidAngle::stop() {
    if (!open_) return;
    open_->close();
    open_ = nullptr;
    onPush_ = nullptr;
}

// The queued task holds a bare `this`, so it must not outlive the ticker.
SystemLidTicker::~SystemLidTicker() {
    timer_.cancel();
}

// Replaces any running tick; without `seconds` it only stops it. The first call of the handler
// comes after one full interval, not at once.
void SystemLidTicker::tick(std::optional<double> seconds, Handler handler) {
    timer_.cancel();
    timer_ = {};
    if (!seconds) return;
    schedule(*seconds, std::make_shared<Handler>(std::move(handler)));
}

void SystemLidTicker::schedule(double seconds, std::shared_ptr<Handler> handler) {
    // The next timer is set before the handler runs, so a handler that calls `tick`
    // replaces it.
    timer_ = queue_.postAfter(seconds, [this, seconds, handler] {
        // The handler is shared between successive timers, so it keeps its state from tick to
        // tick, and this task's own reference keeps it alive even if it calls `tick` and is
        // replaced while running.
        schedule(seconds, handler);
        if (*handler) (*handler)();
    });
}

} // namespace velkaro
