#pragma once

// Parts of the state hub that touch nothing in the system, for a run that must leave the
// machine as it is. Each says truthfully that it did nothing where its interface can.
#include "App/LoginItem.hpp"
#include "App/PowerKeeper.hpp"
#include "Power/HelperCall.hpp"
#include "Power/HelperService.hpp"

#include <expected>
#include <string>
#include <system_error>

namespace velkaro {

// Holds nothing; only remembers whether it was asked to hold.
class NoPower final : public PowerHolding {
  public:
    [[nodiscard]] bool held() const override { return asked_; }
    void hold(const std::string&) override { asked_ = true; }
    void release() override { asked_ = false; }

  private:
    bool asked_ = false;
};

// A login item that is never registered; registering and removing change nothing and fail
// never.
class NoLoginItem final : public LoginItemManaging {
  public:
    [[nodiscard]] LoginItemStatus status() const override { return LoginItemStatus::notRegistered; }
    [[nodiscard]] std::expected<void, std::error_code> registerItem() override { return {}; }
    [[nodiscard]] std::expected<void, std::error_code> unregisterItem() override { return {}; }
};

// A helper that is never there: every call fails at once, on the calling thread, with a
// lost connection.
class NoHelper final : public SleepFlagHelperConnecting {
  public:
    void setLostHandler(std::function<void()>) override {}
    void reconnect() override {}
    void setSleepDisabled(bool, std::function<void(HelperResult<bool>)> done) override { done(lost()); }
    void status(std::function<void(HelperResult<SleepFlagProtocol::HelperState>)> done) override { done(lost()); }
    void heartbeat(std::function<void(HelperResult<bool>)> done) override { done(lost()); }
    void retire(std::function<void(HelperResult<void>)> done) override { done(lost()); }

  private:
    static std::unexpected<HelperCallError> lost() {
        return std::unexpected(HelperCallError{.kind = HelperCallError::Kind::connectionLost, .detail = {}});
    }
};

// A helper daemon that is not registered; registering and removing it change nothing and
// never fail.
class NoHelperService final : public HelperServiceManaging {
  public:
    [[nodiscard]] HelperStatus status() override { return HelperStatus::notRegistered; }
    void setStatusChanged(std::function<void()>) override {}
    Task<ServiceResult> registerHelper() override { co_return ServiceResult{}; }
    Task<ServiceResult> unregisterHelper() override { co_return ServiceResult{}; }
    Task<ServiceResult> allowAgain() override { co_return ServiceResult{}; }
};

// No administrator entry of an older version; removing it changes nothing and never fails.
class NoSudoers final : public SudoersCleaning {
  public:
    [[nodiscard]] bool entryExists() const override { return false; }
    Task<std::expected<void, SudoersCleanupError>> remove() override {
        co_return std::expected<void, SudoersCleanupError>{};
    }
};

} // namespace velkaro
