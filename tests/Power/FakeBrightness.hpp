#pragma once

#include "Platform/Defaults.hpp"
#include "Power/BuiltinDimmer.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::testing {

// A brightness method over a shared display level. `stuckAt` models a write that is
// accepted but leaves the display at that level, `floor` a display that goes no lower.
class FakeBrightness final : public BuiltinBrightness {
  public:
    FakeBrightness(std::string name, float& display) : name_(std::move(name)), display_(display) {}

    [[nodiscard]] const std::string& name() const override { return name_; }
    [[nodiscard]] std::optional<float> level() override {
        ++reads;
        if (!readable) return std::nullopt;
        return readAs.value_or(display_);
    }
    bool set(float level) override {
        ++writes;
        if (!writable) return false;
        ++accepted;
        display_ = std::max(stuckAt.value_or(level), floor);
        return true;
    }

    bool readable = true;
    bool writable = true;
    std::optional<float> stuckAt{};
    std::optional<float> readAs{}; // what reads give instead of the display's level
    float floor = 0;
    int reads = 0;
    int writes = 0;
    int accepted = 0;

  private:
    std::string name_;
    float& display_;
};

// A dimmer over fake methods of the given names, in that order, and in-memory defaults.
struct BrightnessRig {
    explicit BrightnessRig(const std::vector<std::string>& names, float level = 0.7f) : display(level) {
        std::vector<std::unique_ptr<BuiltinBrightness>> methods;
        for (const auto& name : names) {
            auto method = std::make_unique<FakeBrightness>(name, display);
            fakes.push_back(method.get());
            methods.push_back(std::move(method));
        }
        dimmer = std::make_unique<BuiltinDimmer>(std::move(methods), defaults);
    }

    FakeBrightness& method(std::size_t index) { return *fakes.at(index); }
    [[nodiscard]] int reads() const {
        int total = 0;
        for (auto* fake : fakes)
            total += fake->reads;
        return total;
    }
    [[nodiscard]] int accepted() const {
        int total = 0;
        for (auto* fake : fakes)
            total += fake->accepted;
        return total;
    }

    float display;
    MemoryDefaults defaults;
    std::vector<FakeBrightness*> fakes;
    std::unique_ptr<BuiltinDimmer> dimmer;
};

} // namespace velkaro::testing
