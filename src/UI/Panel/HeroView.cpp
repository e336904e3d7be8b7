/*
 * Lays out a fixed-size mascot above a centred title and subtitle. A new state sets the mascot's
 * pose first and then the texts; the children are placed again only when the text's height changes
 * or the view is resized. Measuring and painting build their lines through the same two methods,
 * so both break the text alike at a given width.
 */
#include "UI/Panel/HeroView.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Panel/CountingText.hpp"
#include "UI/Panel/Robot/RobotHero.hpp"
#include "UI/Ink.hpp"
#include "UI/PanelFonts.hpp"

#include <QPainter>

namespace velkaro {

HeroMascot::HeroMascot(QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

void HeroMascot::setPose(const HeroPose& /*pose*/) {}

HeroText::HeroText(PanelContext& context, QWidget* parent)
    : QWidget(parent), counting_(std::make_unique<CountingText>(*this, context)) {
    Accessibility::describe(*this, QAccessible::Heading, /*leaf=*/true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

HeroText::~HeroText() = default;

void HeroText::setTexts(const std::string& title, const std::string& subtitle) {
    const QString nextTitle = QString::fromStdString(title);
    const QString nextSubtitle = QString::fromStdString(subtitle);
    // Setting the same texts again stops here, so the counting text is not given the same subtitle
    // twice and no repaint is asked for.
    if (nextTitle == title_ && nextSubtitle == subtitle_) return;
    title_ = nextTitle;
    subtitle_ = nextSubtitle;
    counting_->setText(subtitle_);
    setAccessibleName(title_ + QStringLiteral(", ") + subtitle_);
    update();
}

TextLines HeroText::titleLines(int width) const {
    return {title_, PanelFonts::font(PanelFonts::Style::title2), static_cast<double>(width), maxLines};
}

TextLines HeroText::subtitleLines(int width) const {
    return {subtitle_, PanelFonts::font(PanelFonts::Style::body), static_cast<double>(width), maxLines};
}

int HeroText::heightForWidth(int width) const {
    return static_cast<int>(titleLines(width).height() + lineSpacing + subtitleLines(width).height());
}

QSize HeroText::sizeHint() const { return {width(), heightForWidth(width())}; }

void HeroText::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const TextLines title = titleLines(width());
    title.paint(painter, QPointF(0, 0), width(), Qt::AlignHCenter, palette().color(QPalette::WindowText));
    const TextLines subtitle = subtitleLines(width());
    const QPointF at(0, title.height() + lineSpacing);
    // Counting is painted into a rectangle one line high, so a subtitle that wraps to two lines
    // takes the plain path below.
    if (subtitle.lineCount() == 1 && counting_->isCounting()) {
        const QFont font = PanelFonts::font(PanelFonts::Style::body);
        counting_->paint(painter, font, QRectF(at, QSizeF(width(), TextLines::lineHeight(font))), Qt::AlignHCenter,
                         Ink::secondary(palette()), subtitle.lines().front());
        return;
    }
    subtitle.paint(painter, at, width(), Qt::AlignHCenter, Ink::secondary(palette()));
}

HeroMascot* makeHeroMascot(PanelContext& context, QWidget* parent) {
    return new RobotHero(context, HeroMascot::side, parent);
}

HeroView::HeroView(PanelContext& context, QWidget* parent)
    : QWidget(parent), mascot_(makeHeroMascot(context, this)), text_(new HeroText(context, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HeroView::setState(const PanelState& state) {
    mascot_->setPose(state.pose);
    // The old height must be measured before the texts are replaced, since it is worked out from
    // the stored strings.
    const int before = heightForWidth(width());
    text_->setTexts(state.title, state.subtitle);
    // When a subtitle grows from one line to two, the parent layout is told, and the children are
    // placed here because a resize event comes only if the view's own size changes.
    if (heightForWidth(width()) != before) {
        updateGeometry();
        place();
    }
}

int HeroView::heightForWidth(int width) const { return HeroMascot::side + textPadding + text_->heightForWidth(width); }

QSize HeroView::sizeHint() const { return {width(), heightForWidth(width())}; }

void HeroView::place() {
    // In a view 300 wide the square starts at (300 - 96) / 2 = 102.
    mascot_->move((width() - HeroMascot::side) / 2, 0);
    text_->setGeometry(0, HeroMascot::side + textPadding, width(), text_->heightForWidth(width()));
}

void HeroView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

} // namespace velkaro
