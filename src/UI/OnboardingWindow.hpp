#pragma once

#include "UI/Model/Onboarding.hpp"

#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class QWidget;

namespace velkaro {

class OnboardingView;

// The setup window "Set up agent zumbrel": at most one at a time, titled and closable
// only (no resizing, no minimising), centred when built, as wide as its pages and as
// high as the page shown, but never beyond the screen's available area: there the page
// scrolls above its buttons, and the window moves back inside the area when it grows.
// It shrinks again with the page. It follows its page where it is, shown or hidden, and
// never shows itself or takes the focus for it (a minimised window is fitted once restored).
// Whichever way it closes (its close button, the window manager, Escape, or the pages'
// `finish`) marks the setup as completed in the hub and forgets the window, so that the
// next `show` builds a new one with freshly chosen pages. Main thread only; the hub must
// outlive the open window.
class OnboardingWindow {
  public:
    // `availableArea`: where the window may lie; by default the available area of its screen.
    explicit OnboardingWindow(std::function<QRect()> availableArea = {});
    // Drops an open window without marking the setup as completed.
    ~OnboardingWindow();
    OnboardingWindow(const OnboardingWindow&) = delete;
    OnboardingWindow& operator=(const OnboardingWindow&) = delete;

    // Brings the open window to the front, as it is (restored, where it was minimised; mapped
    // again, where another client unmapped it).
    // Without one, reads afresh what the pages depend on, chooses them, builds the window
    // and brings it to the front.
    void show(SettingsHub& hub);

    static constexpr const char* title = "Set up agent zumbrel";

    // The open window and its pages; null when none is open.
    [[nodiscard]] QWidget* window() const;
    [[nodiscard]] OnboardingView* view() const;

  private:
    class Window;
    void closed();

    std::function<QRect()> area_;
    std::unique_ptr<Window> window_;
    QPointer<QWidget> closing_; // closed, deleted on the next turn of the loop
};

} // namespace velkaro
