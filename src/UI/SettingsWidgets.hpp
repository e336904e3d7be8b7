#pragma once

#include "UI/PanelFonts.hpp"

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

class QAbstractButton;
class QGroupBox;
class QKeyEvent;
class QPushButton;

// The pieces the preferences and the setup window are built of: text in the window styles,
// the two kinds of buttons, and a text with an icon that assistive technology does not see.
namespace velkaro::SettingsWidgets {

// The colour of explanations: the palette's placeholder text.
[[nodiscard]] QColor secondary(const QPalette& palette);
// The colour of error lines.
[[nodiscard]] QColor red();
// The colour of a finished step's check mark.
[[nodiscard]] QColor green();
// The colour of a warning that needs the user.
[[nodiscard]] QColor orange();
// These three are for symbols; a text in their tone takes its scheme's colour for text.
enum class Tone { red, orange, green };
[[nodiscard]] QColor toneText(Tone tone, const QPalette& palette);

// A label in `style`, wrapping onto as many lines as it needs.
[[nodiscard]] QLabel* text(const QString& text, PanelFonts::Style style, QWidget* parent);
// A label in `style` in the secondary colour of the palette it is drawn with, which it
// follows when that palette changes; wrapping.
[[nodiscard]] QLabel* secondaryText(const QString& text, PanelFonts::Style style, QWidget* parent);
// An explanation: body text in the secondary colour, wrapping.
[[nodiscard]] QLabel* paragraph(const QString& text, QWidget* parent);
// A page's title: the title-2 style, wrapping.
[[nodiscard]] QLabel* title(const QString& text, QWidget* parent);
// A label in `style` in `tone`'s colour for text on the palette it is drawn with, which it
// follows when that palette changes; wrapping.
[[nodiscard]] QLabel* tonedText(const QString& text, PanelFonts::Style style, QWidget* parent, Tone tone);
// An error line: the caption style in red, wrapping.
[[nodiscard]] QLabel* errorLine(const QString& text, QWidget* parent);

// The button of a page filled with the brand's blue for text, its rim 3:1 from the window of
// either scheme, marked as its default button:
// Return presses it (the page forwards the key).
[[nodiscard]] QPushButton* prominentButton(const QString& text, QWidget* parent);
// A button in the body style, found by its object name `name`.
[[nodiscard]] QPushButton* button(const QString& text, const char* name, QWidget* parent);
// A borderless button.
[[nodiscard]] QPushButton* plainButton(const QString& text, QWidget* parent);
// A link: its text in the palette's link colour (the blue for text of the scheme), no
// frame, the pointing hand over it; a button to assistive technology, pressed by a click,
// Space or Return.
[[nodiscard]] QPushButton* linkButton(const QString& text, PanelFonts::Style style, QWidget* parent);

[[nodiscard]] QString qt(std::string_view text);

// The one section style of the preferences' tabs: sections one under the other, `formMargin`
// from the tab's edges and `sectionSpacing` apart, each a group box with a plain header
// whose rows stand `sectionRowSpacing` apart.
inline constexpr int formMargin = 16;
inline constexpr int sectionSpacing = 14;
inline constexpr int sectionRowSpacing = 8;
// A section with `header` as its title unless it is empty; its layout is a QVBoxLayout.
[[nodiscard]] QGroupBox* section(const QString& header, QWidget* parent);

// Whether the toolkit's platform shows windows on a display. Those that draw into memory
// only (offscreen, minimal) have no stack of windows to raise one in and no keyboard to
// grab, and warn on standard error when asked to.
[[nodiscard]] bool platformShowsWindows();
// Raises the window above the others where the platform shows windows, and asks for it to
// be active, also of the window manager where the desktop hid it (`WindowActivation`).
void bringToFront(QWidget& window);

// Clicks the button within `top` that has the focus, a push button or a tool button (the
// buttons of the forms, the shortcut fields, links), for an Enter or Return without a modifier
// that it left unused, as Space clicks it; whether it did. Check boxes are left to Space.
bool clickFocusedOnEnter(QWidget& top, const QKeyEvent& event);

// Shows `on` in a switch without telling anyone: its handlers follow `toggled`, which then
// means the user's change alone, whether a click, a key or assistive technology's toggle
// (which never emits `clicked`).
void showChecked(QAbstractButton& button, bool on);

// An icon made for the palette it is drawn with.
using IconFor = std::function<QIcon(const QPalette& palette)>;
// The symbol `name` (`SymbolIcons`) at `side` in `ink`, or in the palette's secondary colour
// when none is given.
[[nodiscard]] IconFor symbol(std::string_view name, double side, std::optional<QColor> ink = std::nullopt);

// A text with an icon before it: the text in `tone`, or in the secondary colour when none
// is given; the icon made again whenever the row's palette changes. The icon is painted
// by the row itself, so that it is no child of its own and assistive technology reads the
// text only.
class IconLabel final : public QWidget {
  public:
    IconLabel(IconFor icon, QSize iconSize, int spacing, const QString& text,
              std::optional<Tone> tone, QWidget* parent);
    [[nodiscard]] QLabel& label() { return *label_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    IconFor iconFor_;
    QIcon icon_;
    QSize iconSize_;
    QLabel* label_;
};

} // namespace velkaro::SettingsWidgets
