#pragma once

#include "UI/TrayPresenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velkaro::testing {

class FakeTray;

// An icon of the fake tray: records what is written to it; `activate()` clicks it.
class FakeTrayIcon final : public TrayIcon {
  public:
    FakeTrayIcon(FakeTray& tray, std::function<void(IconPress)> pressed);
    ~FakeTrayIcon() override;

    void setIcon(const QIcon& icon) override {
        ++iconWrites;
        picture = icon.pixmap(QSize(21, 20), 1.0).toImage();
    }
    void setToolTip(const QString& text) override {
        ++toolTipWrites;
        tip = text;
    }
    [[nodiscard]] QString toolTip() const override { return tip; }
    [[nodiscard]] QRect geometry() const override { return place; }
    // A click; `serverTime` where the tray tells when it came.
    void activate(std::optional<std::uint32_t> serverTime = std::nullopt) const {
        if (pressed_) pressed_(IconPress{.serverTime = serverTime});
    }

    QImage picture;
    QString tip;
    QRect place; // empty: the tray does not say
    int iconWrites = 0;
    int toolTipWrites = 0;

  private:
    FakeTray& tray_;
    std::function<void(IconPress)> pressed_;
};

// A tray that is there or not as the test says; `setPresent` tells the watcher, `tell` any
// other change. Its colours are `told`, each read counted.
class FakeTray final : public Tray {
  public:
    explicit FakeTray(bool present = true) : present_(present) {}

    [[nodiscard]] bool available() override { return present_; }
    [[nodiscard]] std::unique_ptr<TrayIcon> makeIcon(std::function<void(IconPress)> pressed) override {
        ++made;
        return std::make_unique<FakeTrayIcon>(*this, std::move(pressed));
    }
    void watch(std::function<void(TrayChange)> changed) override { changed_ = std::move(changed); }
    [[nodiscard]] std::optional<MenuBarIcon::TrayColours> colours(const TrayIcon& /*icon*/) override {
        ++colourReads;
        return told;
    }

    void setPresent(bool present) {
        present_ = present;
        tell(TrayChange::presence);
    }
    void tell(TrayChange change) {
        if (changed_) changed_(change);
    }

    FakeTrayIcon* icon = nullptr; // the icon in the tray now
    int made = 0;
    std::optional<MenuBarIcon::TrayColours> told = MenuBarIcon::TrayColours{};
    int colourReads = 0;

  private:
    bool present_;
    std::function<void(TrayChange)> changed_;
};

inline FakeTrayIcon::FakeTrayIcon(FakeTray& tray, std::function<void(IconPress)> pressed)
    : tray_(tray), pressed_(std::move(pressed)) {
    tray_.icon = this;
}

inline FakeTrayIcon::~FakeTrayIcon() {
    if (tray_.icon == this) tray_.icon = nullptr;
}

} // namespace velkaro::testing
