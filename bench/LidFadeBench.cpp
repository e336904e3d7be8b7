// The cost of the lid fade while it polls fast: the display controller armed with the
// Linux parts (an IIO hinge angle and a backlight on a fixture tree, "Sysfs" trusted),
// stepping 120 times a second while another thread moves the lid; beside it a bare loop
// that reads the angle file and writes the brightness file 120 times a second. Each runs
// for 3 s of real time (VELKARO_FADE_SECONDS changes it) and reports the steps per
// second and the main thread's processor time per step and as a share of one core.
#include "Platform/Defaults.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Power/DisplayController.hpp"
#include "Power/SystemBrightness.hpp"
#include "Power/SystemDisplay.hpp"
#include "Power/SystemLid.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdlib.h>
#include <numbers>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using namespace velkaro;
// A fresh folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-fade-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    void write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::trunc) << bytes;
    }

  private:
    std::filesystem::path path_;
};

// The fade logs each phase change; the benchmark's output is its figures.
class Silence final : public LogSink {
  public:
    void write(const LogRecord&) override {}
};

double threadCPUSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double runSeconds() {
    const char* text = std::getenv("VELKARO_FADE_SECONDS");
    const double seconds = text ? std::atof(text) : 3.0;
    return seconds > 0 ? seconds : 3.0;
}

const char* anglePath = "bus/iio/devices/iio:device0/in_angl0_raw";
const char* brightnessPath = "class/backlight/intel_backlight/brightness";

// A laptop's tree: a panel, a backlight whose reading follows what is written, a hinge.
void writeTree(const TempDir& sysfs) {
    sysfs.write("class/drm/card0-eDP-1/status", "connected\n");
    sysfs.write("class/drm/card0-eDP-1/enabled", "enabled\n");
    sysfs.write("class/drm/card0-eDP-1/dpms", "On\n");
    sysfs.write("class/backlight/intel_backlight/type", "raw\n");
    sysfs.write("class/backlight/intel_backlight/max_brightness", "19200\n");
    sysfs.write(brightnessPath, "14400\n");
    std::filesystem::create_symlink("brightness", sysfs / "class/backlight/intel_backlight/actual_brightness");
    sysfs.write("bus/iio/devices/iio:device0/name", "hinge\n");
    sysfs.write("bus/iio/devices/iio:device0/in_angl_scale", std::to_string(std::numbers::pi / 180) + "\n");
    sysfs.write(anglePath, "40\n");
}

// Swings the lid between 40 and 10 degrees (below 45, so the fade follows it throughout),
// one degree per 1/120 s, in place.
class Lid {
  public:
    explicit Lid(std::filesystem::path file) : file_(std::move(file)), thread_([this] { swing(); }) {}
    ~Lid() {
        stop_ = true;
        thread_.join();
    }

  private:
    void swing() {
        for (int tick = 0; !stop_; ++tick) {
            const int phase = tick % 60;
            const int degrees = phase < 30 ? 40 - phase : 10 + (phase - 30);
            std::ofstream(file_, std::ios::trunc) << degrees << "\n";
            std::this_thread::sleep_for(std::chrono::microseconds(8333));
        }
    }
    std::filesystem::path file_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Counts the controller's angle reads, one per step.
class CountingLid final : public LidAngleReading {
  public:
    CountingLid(std::unique_ptr<LidAngleReading> lid, long& reads) : lid_(std::move(lid)), reads_(reads) {}
    bool available() const override { return lid_->available(); }
    std::optional<double> angle() override {
        ++reads_;
        return lid_->angle();
    }
    void start(Handler onPush) override { lid_->start(std::move(onPush)); }
    void stop() override { lid_->stop(); }

  private:
    std::unique_ptr<LidAngleReading> lid_;
    long& reads_;
};

void report(benchmark::State& state, long steps, double seconds, double cpu) {
    state.counters["steps_per_s"] = static_cast<double>(steps) / seconds;
    state.counters["cpu_us_per_step"] = steps ? cpu * 1e6 / static_cast<double>(steps) : 0;
    state.counters["cpu_share_pct"] = cpu * 100 / seconds;
}

void BM_ArmedFade(benchmark::State& state) {
    for (auto _ : state) {
        TempDir sysfs;
        writeTree(sysfs);
        MemoryDefaults defaults;
        defaults.set(BuiltinDimmer::methodKey, std::string("Sysfs"));
        EventLoop loop;
        long reads = 0;
        DisplayController::Parts parts;
        parts.reader = std::make_unique<SystemDisplayReader>(sysfs.path(), "");
        parts.sleeper = std::make_unique<SystemDisplaySleep>(nullptr);
        parts.dimmer = std::make_unique<BuiltinDimmer>(
            BuiltinDimmer::systemMethods(sysfs.path(), "unix:path=/nonexistent/bus"), defaults);
        parts.lid = std::make_unique<CountingLid>(
            std::make_unique<SystemLidAngle>(SystemLidAngle::Roots{sysfs.path(), sysfs / "dev"}), reads);
        parts.ticker = std::make_unique<SystemLidTicker>(loop);
        auto controller = DisplayController::make(std::move(parts), loop, [] { return SystemClocks::shared().wallNow(); });
        controller->start({});
        Lid lid(sysfs / anglePath);

        const double seconds = runSeconds();
        const double cpuStart = threadCPUSeconds();
        controller->update(/*lidClosed=*/false, /*holding=*/true, /*enabled=*/true, /*fade=*/true,
                           SystemClocks::shared().wallNow());
        loop.postAfter(seconds, [&loop] { loop.stop(); });
        loop.run();
        const double cpu = threadCPUSeconds() - cpuStart;
        if (!controller->armed()) state.SkipWithError("the fade did not arm");
        controller->stop();
        report(state, reads, seconds, cpu);
    }
}

void BM_BareReadWriteLoop(benchmark::State& state) {
    for (auto _ : state) {
        TempDir sysfs;
        writeTree(sysfs);
        EventLoop loop;
        Lid lid(sysfs / anglePath);
        const int angleFd = ::open((sysfs / anglePath).c_str(), O_RDONLY | O_CLOEXEC);
        const std::string brightness = (sysfs / brightnessPath).string();
        long steps = 0;
        std::function<void()> step = [&] {
            loop.postAfter(1.0 / 120, step);
            char text[32];
            const ssize_t length = ::pread(angleFd, text, sizeof text - 1, 0);
            const double degrees = length > 0 ? std::atof(std::string(text, static_cast<std::size_t>(length)).c_str()) : 0;
            const int out = ::open(brightness.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            const std::string value = std::to_string(std::lround(19200 * std::clamp(degrees / 45, 0.0, 1.0))) + "\n";
            benchmark::DoNotOptimize(::write(out, value.data(), value.size()));
            ::close(out);
            ++steps;
        };
        const double seconds = runSeconds();
        const double cpuStart = threadCPUSeconds();
        loop.postAfter(1.0 / 120, step);
        loop.postAfter(seconds, [&loop] { loop.stop(); });
        loop.run();
        const double cpu = threadCPUSeconds() - cpuStart;
        ::close(angleFd);
        report(state, steps, seconds, cpu);
    }
}

BENCHMARK(BM_ArmedFade)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BareReadWriteLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    velkaro::setLogSink(std::make_shared<Silence>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
