#pragma once

#include "UI/Panel/Model/StatusItemHost.hpp"

#include <functional>
#include <map>
#include <optional>
#include <utility>

// A status item's host over one panel snapshot that the caller sets, for tray-shot and the
// tests: it counts the refreshes asked of it and keeps what it was told of the tray. Like
// the application's state, it announces a change before it stores it.
namespace velkaro::testing {

class FixtureHost final : public StatusItemHost {
  public:
    explicit FixtureHost(PanelInput input = {}) : input_(std::move(input)) {}

    [[nodiscard]] PanelInput panelInput() const override { return input_; }
    [[nodiscard]] bool enabled() const override { return enabled_; }
    void setEnabled(bool value) override { change([&] { enabled_ = value; }); }
    [[nodiscard]] AwakeMode mode() const override { return mode_; }
    void setMode(AwakeMode value) override { change([&] { mode_ = value; }); }
    [[nodiscard]] bool iconInserted() const override { return inserted_; }
    void refreshHelperStatus() override { ++helperRefreshes; }
    void refreshAgentHosts(bool again) override {
        if (again) ++hostRefreshes;
    }
    void setStatusItemAvailable(bool available) override { trayAvailable = available; }
    [[nodiscard]] Subscription subscribe(std::function<void()> handler) override {
        handlers_.emplace(next_, std::move(handler));
        return next_++;
    }
    void unsubscribe(Subscription subscription) override { handlers_.erase(subscription); }

    // A new snapshot, announced first.
    void setInput(PanelInput input) {
        change([&] { input_ = std::move(input); });
    }
    void setIconInserted(bool inserted) {
        change([&] { inserted_ = inserted; });
    }

    int helperRefreshes = 0;
    int hostRefreshes = 0;
    std::optional<bool> trayAvailable; // none until told

  private:
    void change(const std::function<void()>& store) {
        auto handlers = handlers_;
        for (auto& [id, handler] : handlers)
            handler();
        store();
    }

    PanelInput input_;
    bool enabled_ = true;
    AwakeMode mode_ = AwakeMode::agentWorking;
    bool inserted_ = true;
    std::map<Subscription, std::function<void()>> handlers_;
    Subscription next_ = 0;
};

} // namespace velkaro::testing
