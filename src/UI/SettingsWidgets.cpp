#include "UI/SettingsWidgets.hpp"

#include "UI/Color.hpp"
#include "UI/Ink.hpp"
#include "UI/SymbolIcons.hpp"
#include "UI/WindowActivation.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace velkaro {

QColor SettingsWidgets::secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QGroupBox* SettingsWidgets::section(const QString& header, QWidget* parent) {
    auto* section = new QGroupBox(header, parent);
    auto* layout = new QVBoxLayout(section);
    layout->setSpacing(sectionRowSpacing);
    return section;
}

bool SettingsWidgets::platformShowsWindows() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void SettingsWidgets::bringToFront(QWidget& window) {
    if (platformShowsWindows()) window.raise();
    window.activateWindow();
    WindowActivation::request(window); // also where the desktop hid it
}

QColor SettingsWidgets::red() { return {0xD7, 0x00, 0x15}; }

QColor SettingsWidgets::green() { return {0x24, 0x8A, 0x3D}; }

QColor SettingsWidgets::orange() { return {0xC9, 0x5A, 0x00}; }

QColor SettingsWidgets::toneText(Tone tone, const QPalette& palette) {
    switch (tone) {
    case Tone::red:
        return Ink::redText(palette);
    case Tone::orange:
        return Ink::orangeText(palette);
    case Tone::green:
        return Ink::greenText(palette);
    }
    return palette.color(QPalette::WindowText);
}

QString SettingsWidgets::qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool SettingsWidgets::clickFocusedOnEnter(QWidget& top, const QKeyEvent& event) {
    const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    if (!enter || event.isAutoRepeat() || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    QWidget* focus = top.focusWidget();
    if (!focus || !top.isAncestorOf(focus) || !focus->isEnabled()) return false;
    if (!qobject_cast<QPushButton*>(focus) && !qobject_cast<QToolButton*>(focus)) return false;
    static_cast<QAbstractButton*>(focus)->click();
    return true;
}

void SettingsWidgets::showChecked(QAbstractButton& button, bool on) {
    const QSignalBlocker quiet(button);
    button.setChecked(on);
}

namespace {

// `label` in `style`, its plain text wrapping onto as many lines as it needs.
QLabel* styled(QLabel* label, PanelFonts::Style style) {
    label->setFont(PanelFonts::font(style));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QLabel* SettingsWidgets::text(const QString& text, PanelFonts::Style style, QWidget* parent) {
    return styled(new QLabel(text, parent), style);
}

QLabel* SettingsWidgets::secondaryText(const QString& text, PanelFonts::Style style, QWidget* parent) {
    QLabel* label = SettingsWidgets::text(text, style, parent);
    label->setForegroundRole(QPalette::PlaceholderText); // `secondary`'s role
    return label;
}

namespace {

// A label whose text colour is its tone's on the window colour it inherits: set again on
// every change of palette, which a colour already right ends.
class TonedLabel final : public QLabel {
  public:
    TonedLabel(const QString& text, SettingsWidgets::Tone tone, QWidget* parent) : QLabel(text, parent), tone_(tone) {
        applyTone();
    }

  protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) applyTone();
    }

  private:
    void applyTone() {
        const QColor colour = SettingsWidgets::toneText(tone_, palette());
        if (palette().color(QPalette::WindowText) == colour) return;
        QPalette toned = palette();
        toned.setColor(QPalette::WindowText, colour);
        setPalette(toned);
    }

    SettingsWidgets::Tone tone_;
};

} // namespace

QLabel* SettingsWidgets::tonedText(const QString& text, PanelFonts::Style style, QWidget* parent, Tone tone) {
    return styled(new TonedLabel(text, tone, parent), style);
}

QLabel* SettingsWidgets::paragraph(const QString& text, QWidget* parent) {
    return secondaryText(text, PanelFonts::Style::body, parent);
}

QLabel* SettingsWidgets::title(const QString& text, QWidget* parent) {
    return SettingsWidgets::text(text, PanelFonts::Style::title2, parent);
}

QLabel* SettingsWidgets::errorLine(const QString& text, QWidget* parent) {
    return tonedText(text, PanelFonts::Style::caption, parent, Tone::red);
}

namespace {

// A push button filled with the brand's blue for text, from which its white text stands 4.5:1,
// in every state of the window; paler while disabled. Its rim stands 3:1 from the window of
// the palette it is drawn with, which it follows: a deeper blue on a light one, the brand's
// blue for shapes on a dark one, from which the fill stands 1.9:1. Its focus is the focus
// ring's to show.
class ProminentButton final : public QPushButton {
  public:
    ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { followParent(); }

  protected:
    // The sheet's colours keep its own palette from changing: the parent's tells of a new one.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::PaletteChange) applyColours();
        return false;
    }
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::ParentChange) followParent();
    }

  private:
    void followParent() {
        if (watched_) watched_->removeEventFilter(this);
        watched_ = parentWidget();
        if (watched_) watched_->installEventFilter(this);
        applyColours();
    }

    // Ends at a sheet that is right already. The window's palette is its parent's: its own is
    // the sheet's, with the blue as its background.
    void applyColours() {
        const QColor blue = Color::textBlue(/*onDark=*/false);
        const QColor pressed = blue.darker(115);
        const QPalette& window = parentWidget() ? parentWidget()->palette() : palette();
        const QColor rim = Ink::isDark(window) ? Color::shapeBlue(/*onDark=*/true) : pressed;
        const QString faded = QStringLiteral("rgba(%1, %2, %3, 40%)").arg(blue.red()).arg(blue.green()).arg(blue.blue());
        const QString sheet =
            QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2; "
                           "border-radius: 5px; padding: 4px 16px; min-width: 48px; outline: none; }"
                           "QPushButton:pressed { background-color: %3; }"
                           "QPushButton:disabled { background-color: %4; border-color: transparent; }")
                .arg(blue.name(), rim.name(), pressed.name(), faded);
        if (styleSheet() != sheet) setStyleSheet(sheet);
    }

    QPointer<QWidget> watched_;
};

} // namespace

QPushButton* SettingsWidgets::prominentButton(const QString& text, QWidget* parent) {
    auto* button = new ProminentButton(text, parent);
    button->setFont(PanelFonts::font(PanelFonts::Style::body));
    button->setDefault(true);
    return button;
}

QPushButton* SettingsWidgets::button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(PanelFonts::font(PanelFonts::Style::body));
    return button;
}

QPushButton* SettingsWidgets::plainButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(PanelFonts::font(PanelFonts::Style::body));
    button->setFlat(true);
    return button;
}

namespace {

// A push button drawn as its text alone, in the palette's link colour as it is drawn (so
// that it follows a change of scheme), underlined under the pointer and while it has the focus.
class LinkPushButton final : public QPushButton {
  public:
    using QPushButton::QPushButton;

    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()), metrics.height()};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        QFont shown = font();
        shown.setUnderline(underMouse() || hasFocus());
        painter.setFont(shown);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       isEnabled() ? QPalette::Link : QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
    void enterEvent(QEnterEvent* event) override {
        QPushButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QPushButton::leaveEvent(event);
        update();
    }
};

} // namespace

QPushButton* SettingsWidgets::linkButton(const QString& text, PanelFonts::Style style, QWidget* parent) {
    auto* button = new LinkPushButton(text, parent);
    button->setFont(PanelFonts::font(style));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

SettingsWidgets::IconFor SettingsWidgets::symbol(std::string_view name, double side,
                                                 std::optional<QColor> ink) {
    return [name = std::string(name), side, ink](const QPalette& palette) {
        return SymbolIcons::icon(name, side, ink.value_or(secondary(palette)));
    };
}

SettingsWidgets::IconLabel::IconLabel(IconFor icon, QSize iconSize, int spacing, const QString& text,
                                      std::optional<Tone> tone, QWidget* parent)
    : QWidget(parent), iconFor_(std::move(icon)), iconSize_(iconSize),
      label_(tone ? tonedText(text, PanelFonts::Style::body, this, *tone)
                        : secondaryText(text, PanelFonts::Style::body, this)) {
    icon_ = iconFor_(palette());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(iconSize.width() + spacing, 0, 0, 0);
    layout->addWidget(label_);
    setMinimumHeight(iconSize.height());
}

void SettingsWidgets::IconLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    icon_ = iconFor_(palette());
    update();
}

void SettingsWidgets::IconLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect box(QPoint(0, (height() - iconSize_.height()) / 2), iconSize_);
    icon_.paint(&painter, box, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

} // namespace velkaro
