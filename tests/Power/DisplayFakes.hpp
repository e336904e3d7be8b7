#pragma once

// Fakes of the display controller's system parts, played by the test.
#include "Power/DisplaySystem.hpp"

#include <string>
#include <vector>

namespace velkaro::testing {

class FakeReader final : public DisplayReading {
  public:
    DisplayInputs read() override {
        ++reads;
        if (journal) journal->push_back("display read");
        return inputs;
    }
    DisplayInputs inputs{.builtin = true, .idleSeconds = 300};
    int reads = 0;
    std::vector<std::string>* journal = nullptr; // where the reads are noted too, if set
};

class FakeSleeper final : public DisplaySleeping {
  public:
    bool sleepDisplays() override {
        ++sleeps;
        return accepts;
    }
    void wakeDisplays() override { ++wakes; }
    void stop() override { ++stops; }
    bool accepts = true;
    int sleeps = 0;
    int wakes = 0;
    int stops = 0;
};

} // namespace velkaro::testing
