#pragma once

#include "UI/Model/Onboarding.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velkaro {

// The pages of the setup window: welcome, hooks, lid closed and done, of which `steps`
// lists the ones shown. It knows nothing of the hub: it shows the values handed in, keeps
// its own page and the user's choices, and calls the actions. 480 pixels wide with 28 of
// padding; `heightForWidth` is the height that shows the whole page. Given less, the
// page scrolls above its row of buttons, which stays in view. Enter and Return press the
// button that has the focus, as Space does, and the page's prominent button where no button
// has it. Tab and Shift+Tab go through the page's controls and its buttons in their order on
// screen (`TabOrder`), round, scrolling the page to the control they reach. Each control
// that the keyboard gives the focus shows the focus ring (`FocusRing`), also the prominent
// button of a page that the keyboard moved on to. Main thread only.
class OnboardingView final : public QWidget {
  public:
    static constexpr int windowWidth = 480; // padding included
    static constexpr int padding = 28;

    // `installFolder`: the one whose hook command the hook entries run, for "Show what changes".
    OnboardingView(OnboardingInputs inputs, OnboardingActions actions, std::filesystem::path installFolder,
                   QWidget* parent = nullptr);

    // Shows new values; the page, the ticks, the login choice and the focus (with its mark)
    // stay.
    void setInputs(OnboardingInputs inputs);
    // The following page, or `finish` past the last one.
    void next();

    [[nodiscard]] OnboardingStep step() const { return flow_.step(inputs_.steps); }
    [[nodiscard]] const OnboardingFlow& flow() const { return flow_; }
    [[nodiscard]] const OnboardingInputs& inputs() const { return inputs_; }
    // The page's prominent button.
    [[nodiscard]] QPushButton* defaultButton() const { return default_; }
    // The part of the page above the buttons, which scrolls when the view is too low.
    [[nodiscard]] QScrollArea& pageArea() const { return *scroll_; }

    // The height that shows the whole page and its buttons at `width`.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

    // Told when the height the view needs may have changed: another page or other values
    // shown, a disclosure opened or closed.
    std::function<void()> onLayoutChanged;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void render();
    // Lays out what changed and tells `onLayoutChanged`.
    void layoutChanged();
    // A scroll bar beside the page exactly while the view is lower than the page needs.
    void showScrollBarIfNeeded();
    void welcomePage(QVBoxLayout& page);
    void hooksPage(QVBoxLayout& page);
    void lidClosedPage(QVBoxLayout& page);
    void donePage(QVBoxLayout& page);
    // The page's prominent button, named `name` for tests and focus.
    QPushButton& prominent(const QString& text, const char* name);
    // The title and the paragraphs a page starts with.
    void opening(QVBoxLayout& page, const QString& title, std::initializer_list<QString> paragraphs);
    // A list under a plain heading, added to the page.
    QVBoxLayout& headedList(QVBoxLayout& page, const QString& heading);
    // A button that moves to the following page.
    void moveOnButton(QHBoxLayout& buttons, const QString& text, const char* name, bool prominently);

    OnboardingInputs inputs_;
    OnboardingActions actions_;
    std::filesystem::path installFolder_;
    OnboardingFlow flow_;
    std::set<std::string> openChanges_; // entries whose "Show what changes" is open
    std::optional<OnboardingStep> shownStep_;
    QVBoxLayout* layout_;
    QScrollArea* scroll_;
    QWidget* page_ = nullptr;    // in `scroll_`
    QWidget* buttons_ = nullptr; // under it
    QHBoxLayout* buttonRow_ = nullptr; // the page's buttons, left to right
    QPushButton* default_ = nullptr;
};

} // namespace velkaro
