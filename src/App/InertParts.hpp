#pragma once

// Parts of the state hub that touch nothing in the system, for a run that must leave the
// machine as it is. Each says truthfully that it did nothing where its interface can.
#include "App/LoginItem.hpp"
#include "App/PowerKeeper.hpp"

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

} // namespace velkaro
