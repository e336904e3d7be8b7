#pragma once

// Fakes of the sleep-flag controller's parts: the helper client, the service manager and
// the legacy administrator entry, each played by the test.
#include "Platform/Clocks.hpp"
#include "Power/HelperCall.hpp"
#include "Power/HelperService.hpp"
#include "Power/SleepFlagProtocol.hpp"

#include <algorithm>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::testing {

// The helper client played by the test: each call takes the next scripted answer of its
// kind (none left: the default), or stays pending when the script says so.
class FakeHelper final : public SleepFlagHelperConnecting {
  public:
    template <class T> using Script = std::deque<std::optional<HelperResult<T>>>;

    void setLostHandler(std::function<void()> handler) override { lost = std::move(handler); }
    void reconnect() override { calls.emplace_back("reconnect"); }
    void setSleepDisabled(bool on, std::function<void(HelperResult<bool>)> done) override {
        calls.push_back(on ? "set true" : "set false");
        if (journal) journal->push_back(calls.back());
        answer(sets, HelperResult<bool>(on), std::move(done), pendingSets);
    }
    void status(std::function<void(HelperResult<SleepFlagProtocol::HelperState>)> done) override {
        calls.emplace_back("status");
        answer(statuses,
               HelperResult<SleepFlagProtocol::HelperState>(
                   SleepFlagProtocol::HelperState{false, false, version}),
               std::move(done), pendingStatus);
    }
    void heartbeat(std::function<void(HelperResult<bool>)> done) override {
        calls.emplace_back("heartbeat");
        answer(heartbeats, HelperResult<bool>(true), std::move(done), pendingHeartbeats);
    }
    void retire(std::function<void(HelperResult<void>)> done) override {
        calls.emplace_back("retire");
        done(std::unexpected(HelperCallError{HelperCallError::Kind::connectionLost, {}}));
    }

    [[nodiscard]] std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(std::ranges::count(calls, call));
    }

    Script<bool> sets;
    Script<SleepFlagProtocol::HelperState> statuses;
    Script<bool> heartbeats;
    std::string version = "1.0 (2)";
    std::vector<std::string> calls;
    std::vector<std::string>* journal = nullptr; // where the sets are noted too, if set
    std::vector<std::function<void(HelperResult<bool>)>> pendingSets;
    std::vector<std::function<void(HelperResult<SleepFlagProtocol::HelperState>)>> pendingStatus;
    std::vector<std::function<void(HelperResult<bool>)>> pendingHeartbeats;
    std::function<void()> lost;

  private:
    template <class T, class Done>
    static void answer(Script<T>& script, HelperResult<T> fallback, Done done, std::vector<Done>& pending) {
        if (script.empty()) return done(std::move(fallback));
        auto next = std::move(script.front());
        script.pop_front();
        if (!next) return pending.push_back(std::move(done));
        done(std::move(*next));
    }
};

// The service manager played by the test.
struct ServiceState {
    HelperStatus status = HelperStatus::enabled;
    std::deque<ServiceResult> registrations; // none left: success
    std::vector<double> registeredAt;        // awake time of each registration attempt
    int unregistrations = 0;
    int allowedAgain = 0;
};

class FakeService final : public HelperServiceManaging {
  public:
    FakeService(std::shared_ptr<ServiceState> state, const Clocks& clocks)
        : state_(std::move(state)), clocks_(clocks) {}
    HelperStatus status() override { return state_->status; }
    void setStatusChanged(std::function<void()>) override {}
    Task<ServiceResult> registerHelper() override {
        state_->registeredAt.push_back(clocks_.awakeNow());
        ServiceResult result;
        if (!state_->registrations.empty()) {
            result = state_->registrations.front();
            state_->registrations.pop_front();
        }
        if (result) state_->status = HelperStatus::enabled;
        co_return result;
    }
    Task<ServiceResult> unregisterHelper() override {
        ++state_->unregistrations;
        state_->status = HelperStatus::notRegistered;
        co_return ServiceResult{};
    }
    Task<ServiceResult> allowAgain() override {
        ++state_->allowedAgain;
        if (state_->status == HelperStatus::requiresApproval) state_->status = HelperStatus::notRegistered;
        auto registered = registerHelper();
        co_return co_await registered;
    }

  private:
    std::shared_ptr<ServiceState> state_;
    const Clocks& clocks_;
};

class FakeSudoers final : public SudoersCleaning {
  public:
    bool entryExists() const override { return exists; }
    Task<std::expected<void, SudoersCleanupError>> remove() override {
        ++removals;
        if (failure) co_return std::unexpected(SudoersCleanupError{*failure});
        exists = false;
        co_return std::expected<void, SudoersCleanupError>{};
    }
    bool exists = false;
    std::optional<std::string> failure; // the removal fails with this message
    int removals = 0;
};

} // namespace velkaro::testing
