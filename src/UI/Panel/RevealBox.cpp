/*
 * Moves a block of rows between shut and open by animating two numbers, the content's full height
 * and the opening progress, which reveal() turns into a clip height, a layout height and an
 * opacity. setOpen gives both numbers their new ends, and animation frames and resizes run apply,
 * which puts the result on the content and reports a changed clip height to the listener. Layouts
 * get the settled height through heightForWidth, while currentHeight follows the movement.
 */
#include "UI/Panel/RevealBox.hpp"

#include "UI/Accessibility.hpp"

#include <QGraphicsOpacityEffect>

#include <cmath>

namespace velkaro {

RevealBox::RevealBox(PanelContext& context, QWidget* content, double bleed, QWidget* parent)
    : QWidget(parent), context_(context), content_(content), bleed_(bleed),
      natural_(std::make_unique<AnimatedValue>(*this, 0.0, context.ticker())),
      progress_(std::make_unique<AnimatedValue>(*this, 0.0, context.ticker())) {
    Accessibility::describe(*this, QAccessible::Grouping, /*leaf=*/false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    content_->setParent(this);
    natural_->setOnFrame([this] { apply(); });
    progress_->setOnFrame([this] { apply(); });
    apply();
}

RevealBox::~RevealBox() = default;

Reveal RevealBox::reveal() const { return Reveal::of(isOpen_, natural_->value(), progress_->value()); }

void RevealBox::setOpen(bool isOpen, double height, const std::optional<Timing>& timing) {
    // Set before the values move, since reveal() reads the flag on the frames that follow.
    isOpen_ = isOpen;
    const double progress = isOpen ? 1.0 : 0.0;
    if (timing && !context_.reduceMotion()) {
        natural_->animateTo(height, *timing);
        progress_->animateTo(progress, *timing);
    } else {
        natural_->setValue(height);
        progress_->setValue(progress);
    }
    updateGeometry();
    apply();
}

int RevealBox::heightForWidth(int /*width*/) const {
    return static_cast<int>(std::ceil(Reveal::of(isOpen_, natural_->target(), progress_->target()).visibleHeight));
}

QSize RevealBox::sizeHint() const { return {width(), heightForWidth(width())}; }

void RevealBox::apply() {
    const Reveal now = reveal();
    // At a width of 300 and a bleed of 5 the content starts at 5 and is 290 wide; a box narrower
    // than its two bleeds gives it a width of 0.
    content_->setGeometry(static_cast<int>(bleed_), 0, std::max(0, width() - static_cast<int>(2 * bleed_)),
                          static_cast<int>(std::ceil(now.layoutHeight)));
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect());
    if (now.opacity >= 1.0) {
        // Without the effect the opaque content paints directly rather than through an off-screen
        // image.
        if (effect) content_->setGraphicsEffect(nullptr);
    } else {
        if (!effect) {
            effect = new QGraphicsOpacityEffect(content_);
            content_->setGraphicsEffect(effect);
        }
        effect->setOpacity(now.opacity);
    }
    content_->setAttribute(Qt::WA_TransparentForMouseEvents, !now.takesInput);
    Accessibility::setHidden(*this, !now.accessible);
    if (now.visibleHeight != lastHeight_) {
        lastHeight_ = now.visibleHeight;
        if (onHeightChange_) onHeightChange_();
    }
}

void RevealBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    apply();
}

} // namespace velkaro
