/*
 * Shows one attention message with its action buttons and fits them to the width the line is
 * given. `frames` works out the rectangles for a width without touching a widget; `place` applies
 * them, and `heightForWidth` and `layoutFor` ask the same function, so the height told to a parent
 * agrees with what is placed. `setAttention` stores the new content, renews the buttons if needed
 * and runs `place`, as a resize does. The line paints the tinted plate, and its children draw on
 * top of it.
 */
#include "UI/Panel/AttentionLine.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Ink.hpp"
#include "UI/Panel/LineInk.hpp"
#include "UI/Panel/Model/LineStyles.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/Shapes.hpp"
#include "UI/SymbolIcons.hpp"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

constexpr double iconSide = 14;
constexpr double iconSpacing = 6;     // between the icon and the message
constexpr double rowSpacing = 8;      // between the message and the actions
constexpr double actionSpacing = 10;  // between two actions
constexpr double stackSpacing = 4;    // between the message and the actions below it
constexpr int crossFrame = 16;
constexpr double crossSide = 9;

QFont lineFont() { return PanelFonts::font(PanelFonts::Style::callout); }

// Decides the look of a button in `setAttention`: these two kinds become a cross, the others a
// titled link.
bool isDismiss(const PanelAction& action) {
    return action.kind() == PanelAction::Kind::dismissLidClosedHint || action.kind() == PanelAction::Kind::dismissSleepNote;
}

QString qText(const std::string& text) { return QString::fromStdString(text); }

// What the line places of a button: a link's title, a symbol button whole.
QSize boxSize(const QAbstractButton& button) {
    // A link's widget is larger than its title by the room for its focus mark, so the gaps are
    // measured between titles. `place` hands the title's rectangle to `placeTitle` to match.
    const auto* link = dynamic_cast<const LinkButton*>(&button);
    return link ? link->titleSize() : button.sizeHint();
}

} // namespace

// The icon and the message, the icon beside the text's first line in the colour for text of
// the kind's tint, which stands out from the plate the tint colours (the system's orange and
// red stand less than 3:1 from it on a light panel). It wraps at its width; its lines are
// centred in the stacked layout.
class AttentionMessage final : public QWidget {
  public:
    explicit AttentionMessage(QWidget* parent) : QWidget(parent) {
        Accessibility::describe(*this, QAccessible::StaticText, /*leaf=*/true);
        // Clicks on the message go to the line behind it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void set(const QString& text, std::string_view symbol, LineTint tint) {
        text_ = text;
        // Just a view is kept and painting reads it later, so the characters must outlive this
        // widget; a temporary string won't do.
        symbol_ = symbol;
        tint_ = tint;
        setAccessibleName(text);
        update();
    }
    // Changes the painting alone, not the size, so a repaint is enough.
    void setCentred(bool centred) {
        if (centred_ == centred) return;
        centred_ = centred;
        update();
    }

    [[nodiscard]] double idealWidth() const { return iconSide + iconSpacing + TextLines::idealWidth(text_, lineFont()); }
    [[nodiscard]] double ascent() const { return lines(static_cast<int>(idealWidth())).ascent(); }
    // Never lower than the icon, even when one line of text is.
    [[nodiscard]] double heightAt(int width) const { return std::max(iconSide, lines(width).height()); }
    [[nodiscard]] TextLines lines(int width) const {
        // Takes off the 20 used by the icon and its gap: a width of 200 leaves 180 for the text.
        // Widths under 21 are held at 1, so the text isn't laid out at zero or less.
        return TextLines(text_, lineFont(), std::max(1.0, width - iconSide - iconSpacing));
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double iconTop = std::round((TextLines::lineHeight(lineFont()) - iconSide) / 2);
        SymbolIcons::paint(painter, symbol_, QRectF(0, std::max(0.0, iconTop), iconSide, iconSide), lineTextInk(tint_, palette()));
        lines(width()).paint(painter, QPointF(iconSide + iconSpacing, 0), width() - iconSide - iconSpacing,
                             centred_ ? Qt::AlignHCenter : Qt::AlignLeft, palette().color(QPalette::WindowText));
    }

  private:
    QString text_;
    std::string_view symbol_;
    LineTint tint_ = LineTint::secondary;
    bool centred_ = false;
};

// Rectangles are in the line's own coordinates and may be fractional until `place` rounds them.
// `buttons` runs in the order of `buttons_`, so one index serves both.
struct AttentionLine::Frames {
    Layout layout = Layout::row;
    QRectF message;
    std::vector<QRectF> buttons;
    double height = 0; // with the padding
};

AttentionLine::AttentionLine(std::function<void(const PanelAction&)> perform, QWidget* parent)
    : QWidget(parent), perform_(std::move(perform)), message_(new AttentionMessage(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(lineFont());
}

AttentionLine::~AttentionLine() = default;

const QWidget& AttentionLine::message() const { return *message_; }

void AttentionLine::setAttention(const PanelAttention& attention) {
    if (attention == attention_ && buttons_.size() == attention.actions.size()) return;
    // When just the text or kind changes the buttons stay, and with them keyboard focus and a
    // press in progress.
    const bool rebuild = attention.actions != attention_.actions || buttons_.size() != attention.actions.size();
    attention_ = attention;
    const AttentionStyle style = AttentionStyle::of(attention.kind);
    message_->set(qText(attention.text), style.symbol, style.tint);
    if (rebuild) {
        for (QAbstractButton* button : buttons_) delete button;
        buttons_.clear();
        for (const PanelAction& action : attention.actions) {
            const QString title = qText(PanelText::title(action));
            QAbstractButton* button = isDismiss(action)
                                          ? static_cast<QAbstractButton*>(new SymbolButton(title, "xmark", crossSide, crossFrame, this))
                                          : new LinkButton(title, PanelFonts::Style::callout, 0, this);
            button->setObjectName(qText(action.title()));
            // The action is copied into the handler, so a button doesn't depend on `attention_`
            // keeping its list.
            QObject::connect(button, &QAbstractButton::clicked, this, [this, action] {
                if (perform_) perform_(action);
            });
            // A child added to a parent that is already visible stays hidden until it is shown.
            button->show();
            buttons_.push_back(button);
        }
    }
    // Tells a surrounding layout that the height may differ. `place` must still be called here,
    // since no resize event comes when the size stays the same.
    updateGeometry();
    place();
    update();
}

AttentionLine::Frames AttentionLine::frames(int width) const {
    const double inner = std::max(0.0, width - 2.0 * paddingX);
    std::vector<QSizeF> sizes;
    double actionsWidth = 0;
    double actionsHeight = 0;
    for (const QAbstractButton* button : buttons_) {
        sizes.emplace_back(boxSize(*button));
        actionsWidth += sizes.back().width();
        actionsHeight = std::max(actionsHeight, sizes.back().height());
    }
    // The gaps lie between actions: three of them add 20, one adds nothing.
    if (sizes.size() > 1) actionsWidth += actionSpacing * static_cast<double>(sizes.size() - 1);
    const double gap = sizes.empty() ? 0 : rowSpacing;
    const double ideal = message_->idealWidth();

    Frames out;
    // Sets the boxes left to right, each centred in the row's height, so a low cross lines up with
    // a taller link.
    const auto placeActions = [&](double left, double top, double rowHeight) {
        double x = left;
        for (const QSizeF& size : sizes) {
            out.buttons.emplace_back(x, top + std::round((rowHeight - size.height()) / 2), size.width(), size.height());
            x += size.width() + actionSpacing;
        }
    };
    // At a width of 288 `inner` is 268. A message of 170 and a link of 60 need 170 + 8 + 60 = 238
    // and fit: the message starts at 10 + 15 = 25 and the link at 203. A link of 100 would need
    // 278 and falls through to the layouts below.
    if (ideal + gap + actionsWidth <= inner) {
        out.layout = Layout::row;
        // Rounded up, because cutting 170.4 to 170 would leave the text less than it needs for one
        // line.
        const double messageHeight = message_->heightAt(static_cast<int>(std::ceil(ideal)));
        const double rowHeight = std::max(messageHeight, actionsHeight);
        const double left = paddingX + std::round((inner - (ideal + gap + actionsWidth)) / 2);
        out.message = QRectF(left, paddingY + std::round((rowHeight - messageHeight) / 2), std::ceil(ideal), messageHeight);
        placeActions(left + ideal + gap, paddingY, rowHeight);
        out.height = rowHeight + 2 * paddingY;
        return out;
    }
    // Taken for a lone sleep-note cross. Other actions that don't fit the row are stacked, the
    // cross of a lid-closed hint included.
    if (attention_.actions.size() == 1 && attention_.actions.front().kind() == PanelAction::Kind::dismissSleepNote) {
        // The cross sits on the first line's baseline, at the right.
        out.layout = Layout::besideCross;
        const int messageWidth = static_cast<int>(std::floor(inner - rowSpacing - crossFrame));
        const double messageHeight = message_->heightAt(messageWidth);
        const double ascent = message_->ascent();
        // The taller of the two sets the baseline and the other is moved down to it. An ascent of
        // 12 against the cross's 16 puts the message at 4 and the cross at 0; an ascent of 18 puts
        // them at 0 and 2.
        const double baseline = std::max(ascent, static_cast<double>(crossFrame));
        const double messageTop = std::round(baseline - ascent);
        const double crossTop = std::round(baseline - crossFrame);
        out.message = QRectF(paddingX, paddingY + messageTop, messageWidth, messageHeight);
        out.buttons.emplace_back(paddingX + inner - crossFrame, paddingY + crossTop, crossFrame, crossFrame);
        // Either may reach lower, depending on how many lines the message wraps to.
        out.height = std::max(messageTop + messageHeight, crossTop + crossFrame) + 2 * paddingY;
        return out;
    }
    out.layout = Layout::stacked;
    // Wrapped, the message is as wide as its widest line and centred as a whole.
    const double wrapped = iconSide + iconSpacing + message_->lines(static_cast<int>(inner)).width();
    // Keeps the icon close to the text: with 268 to fill and a widest line of 200, the block is
    // 220 wide and starts at 10 + 24 = 34, not at the left edge.
    const double messageWidth = std::min(std::ceil(std::min(ideal, wrapped)), inner);
    const double messageHeight = message_->heightAt(static_cast<int>(messageWidth));
    out.message = QRectF(paddingX + std::round((inner - messageWidth) / 2), paddingY, messageWidth, messageHeight);
    // Counted from below the top padding; both paddings are added at the end.
    double height = messageHeight;
    if (!sizes.empty()) {
        height += stackSpacing;
        placeActions(paddingX + std::round((inner - actionsWidth) / 2), paddingY + height, actionsHeight);
        height += actionsHeight;
    }
    out.height = height + 2 * paddingY;
    return out;
}

AttentionLine::Layout AttentionLine::layoutFor(int width) const { return frames(width).layout; }

int AttentionLine::heightForWidth(int width) const { return static_cast<int>(std::ceil(frames(width).height)); }

QSize AttentionLine::sizeHint() const {
    // A line without a width yet is measured at 288, as a width of zero would wrap the message at
    // its narrowest and give a huge height.
    const int width = this->width() > 0 ? this->width() : 288;
    return {width, heightForWidth(width)};
}

void AttentionLine::place() {
    const Frames at = frames(width());
    // Rounds outwards to whole pixels, so a fractional edge doesn't cut off part of the text.
    message_->setGeometry(at.message.toAlignedRect());
    message_->setCentred(at.layout == Layout::stacked);
    for (std::size_t i = 0; i < buttons_.size() && i < at.buttons.size(); ++i) {
        auto* link = dynamic_cast<LinkButton*>(buttons_[i]);
        if (link)
            link->placeTitle(at.buttons[i].toAlignedRect()); // with its focus mark's room around
        else
            buttons_[i]->setGeometry(at.buttons[i].toAlignedRect());
    }
}

void AttentionLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void AttentionLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are read from the palette while painting, so a repaint is enough to pick up new
    // ones.
    if (event->type() == QEvent::PaletteChange) update();
}

void AttentionLine::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The plate takes the tint's plain ink, thinned to a tenth, while the icon uses the ink meant
    // for text.
    const QColor tint = lineInk(AttentionStyle::of(attention_.kind).tint, palette());
    painter.fillPath(Shapes::continuousRoundedRect(QRectF(rect()), cornerRadius), Ink::faded(tint, tintOpacity));
}

} // namespace velkaro
