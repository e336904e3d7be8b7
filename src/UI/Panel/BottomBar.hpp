#pragma once

#include "Models/AwakeMode.hpp"
#include "UI/Binding.hpp"
#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/Panel/PanelContext.hpp"

#include <QAbstractButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>

class QActionGroup;
class QMenu;

namespace velkaro {

// The bottom bar's own words.
namespace BottomBarText {
// A mode's name in the picker ("While an agent is working") and on the menu's label ("While working").
[[nodiscard]] std::string_view longName(AwakeMode mode);
[[nodiscard]] std::string_view shortName(AwakeMode mode);
inline constexpr std::string_view settings = "Settings…";
inline constexpr std::string_view help = "Help…";
inline constexpr std::string_view quit = "Quit agent zumbrel";
inline constexpr std::string_view pauseSection = "Let your computer sleep";
inline constexpr std::string_view reachableSection = "Keep your computer awake for messages from your phone";
inline constexpr std::string_view switchLabel = "agent zumbrel keeps your computer awake";
} // namespace BottomBarText

// The master switch: a small switch, its track the control edge's grey while off and the brand's
// blue for shapes while on (`Color::shapeBlue`), at least 28 high, named by what it
// sets for assistive technologies (a check box, checked while on). A click, Space, Enter or
// the assistive action "Toggle" writes the flipped value through `enabled` and then shows
// (and tells) what the binding holds. It takes the focus
// from the keyboard only, and draws its focus ring only for a focus the keyboard gave it:
// the focus mark 2 clear of the track all round, so that it stands apart from a switch in
// the same colour. The widget reaches `ringRoom` beyond the track on either side for it.
class PanelSwitch final : public QAbstractButton {
  public:
    static constexpr int ringRoom = 4;

    PanelSwitch(PanelContext& context, Binding<bool> enabled, QWidget* parent = nullptr);
    ~PanelSwitch() override;

    // Shows the binding's value again, with a move of the knob unless told not to.
    void refresh(bool animated);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    // The focus ring is drawn now.
    [[nodiscard]] bool showsFocusRing() const;
    // Where the track is drawn, `ringRoom` in from either side.
    [[nodiscard]] QRectF track() const;

  protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Binding<bool> enabled_;
    std::unique_ptr<AnimatedValue> knob_; // 0 off, 1 on
};

// A borderless button that opens its menu, drawn in the secondary colour: a symbol alone
// (the settings and pause menus) or a text with a small indicator (the mode menu); at
// least 28 high, an icon-only one 28 wide. It takes the focus from the keyboard only and
// then shows the focus mark around it, clear of the symbol, or of the text, which it draws
// `FocusMark::room` in from either side; Enter opens its menu as Space does, and so does the
// assistive action "ShowMenu". Opened from the keyboard, the menu highlights its first item.
class BarMenuButton final : public QToolButton {
  public:
    enum class Label { symbol, text };
    BarMenuButton(Label label, QWidget* parent = nullptr);

    void setSymbol(const char* symbol) { symbol_ = symbol; }
    [[nodiscard]] QMenu& menu() const { return *menu_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Label label_;
    const char* symbol_ = "";
    QMenu* menu_;
};

// The label of a running pause or stay-reachable period: one line in the body font in the
// secondary colour; too long for its place it shrinks down to 0.9 of its size, and beyond
// that it is cut with an ellipsis.
class TimedLabel final : public QWidget {
  public:
    static constexpr double minimumScale = 0.9;

    explicit TimedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] double idealWidth() const;
    // How the text is drawn at the present width: its scale and whether it is cut.
    [[nodiscard]] double scale() const;
    [[nodiscard]] bool isElided() const;

    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
};

// The last row of the panel: the awake mode's menu, or the running pause or stay-reachable
// period with the button that ends it; the settings menu; the pause menu while nothing is
// paused or reachable and the switch is on; and the switch. The switch and the mode are
// written through their bindings, every other command goes through `perform` (the
// settings menu's first and last items call `openPreferences` and `quit`). The bar is
// rebuilt only when its `PanelBar` changes. A pause or a stay-reachable period that starts
// or ends while the focus stands on a control that then hides leaves the focus in the bar,
// on the control that took its place (the pause menu and the button that ends its period
// stand for each other). Main thread only.
class BottomBar final : public QWidget {
  public:
    struct Parts {
        Binding<bool> enabled;
        Binding<AwakeMode> mode;
        std::function<void(const PanelAction&)> perform;
        std::function<void()> openPreferences;
        std::function<void()> quit;
    };

    static constexpr int paddingX = 16;
    static constexpr int paddingY = 8;
    static constexpr int spacing = 8;
    static constexpr int controlHeight = 28;

    BottomBar(PanelContext& context, Parts parts, QWidget* parent = nullptr);
    ~BottomBar() override;

    // Shows `bar`; an equal bar changes nothing.
    void setBar(const PanelBar& bar);
    [[nodiscard]] const PanelBar& bar() const { return bar_; }
    // How often the bar was built from a `PanelBar`.
    [[nodiscard]] int builds() const { return builds_; }

    [[nodiscard]] BarMenuButton& modeMenu() const { return *modeMenu_; }
    [[nodiscard]] BarMenuButton& settingsMenu() const { return *settingsMenu_; }
    [[nodiscard]] BarMenuButton& pauseMenu() const { return *pauseMenu_; }
    [[nodiscard]] TimedLabel& timedLabel() const { return *timedLabel_; }
    [[nodiscard]] LinkButton& timedButton() const { return *timedButton_; }
    [[nodiscard]] PanelSwitch& panelSwitch() const { return *switch_; }
    // The controls shown, from left to right.
    [[nodiscard]] std::vector<QWidget*> tabStops() const;

    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void build();
    void buildPauseMenu();
    void place();

    Parts parts_;
    PanelBar bar_;
    int builds_ = 0;
    BarMenuButton* modeMenu_;
    QActionGroup* modes_;
    BarMenuButton* settingsMenu_;
    BarMenuButton* pauseMenu_;
    TimedLabel* timedLabel_;
    LinkButton* timedButton_ = nullptr;
    std::optional<PanelAction> timedAction_;
    PanelSwitch* switch_;
};

} // namespace velkaro
