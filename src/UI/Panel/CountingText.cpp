/*
 * Draws a line of text whose changed digits slide and fade from old to new. setText() keeps the
 * outgoing text, records which digit positions changed and starts a progress value from 0 to 1. On
 * each repaint paint() has pieces() turn that progress into still runs and moving digits, then
 * places them by the font's metrics. The texts, the recorded changes and the direction stay fixed
 * during a count; only the progress moves.
 */
#include "UI/Panel/CountingText.hpp"

#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/ReduceMotion.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace velkaro {
namespace {

// A maximal run of digits, or of anything else.
struct Run {
    qsizetype start;
    qsizetype length;
    bool digits;
};

// Grows the last run while the kind of character stays the same: "12 min" gives a digit run at 0
// of length 2, then another run at 2 of length 4. An empty text gives no runs.
std::vector<Run> runs(const QString& text) {
    std::vector<Run> out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool digit = text[i].isDigit();
        if (out.empty() || out.back().digits != digit)
            out.push_back({i, 1, digit});
        else
            ++out.back().length;
    }
    return out;
}

// -1, 0 or 1 as the number `to` is below, equal to or above `from`, both runs of digits.
int compareNumbers(QStringView from, QStringView to) {
    const auto significant = [](QStringView digits) {
        // Leading zeros add no value, but the last digit is kept, so "000" becomes "0" and not an
        // empty run.
        qsizetype first = 0;
        while (first + 1 < digits.size() && digits[first] == u'0') ++first;
        return digits.mid(first);
    };
    const QStringView a = significant(from);
    const QStringView b = significant(to);
    // With leading zeros gone the longer number is the larger, and equal lengths compare as text,
    // so long numbers cannot overflow: "099" to "100" compares "99" with "100" and gives 1.
    if (a.size() != b.size()) return a.size() < b.size() ? 1 : -1;
    const int order = a.compare(b);
    return order < 0 ? 1 : (order > 0 ? -1 : 0);
}

} // namespace

CountingText::CountingText(QWidget& owner, PanelContext& context)
    : owner_(owner), context_(context), progress_(std::make_unique<AnimatedValue>(owner, 1.0, context.ticker())) {}

CountingText::~CountingText() = default;

// Digit runs may differ in length, as only the run count, the kinds and the other text must agree:
// "9 min" to "10 min" passes, "9 min" to "9 h" does not.
bool CountingText::onlyDigitsDiffer(const QString& from, const QString& to) {
    if (from == to) return false;
    const std::vector<Run> a = runs(from);
    const std::vector<Run> b = runs(to);
    if (a.size() != b.size()) return false;
    bool anyDigits = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].digits != b[i].digits) return false;
        anyDigits = anyDigits || a[i].digits;
        if (!a[i].digits && QStringView(from).mid(a[i].start, a[i].length) != QStringView(to).mid(b[i].start, b[i].length))
            return false;
    }
    return anyDigits;
}

void CountingText::setText(const QString& text) {
    if (text == text_) return;
    const bool counts = !text_.isEmpty() && onlyDigitsDiffer(text_, text) && context_.moves() && !ReduceMotion::isOn() &&
                        owner_.isVisible();
    // A change during a count starts from the last text set, not from the digits as drawn midway.
    old_ = text_;
    text_ = text;
    changes_.clear();
    if (!counts) {
        progress_->setValue(1.0);
        return;
    }
    // Digits pair up from the right of each run, so 9 → 10 keeps the units in place.
    const std::vector<Run> from = runs(old_);
    // onlyDigitsDiffer() has shown both lists alike in count and kinds, so index i names the same
    // run in both.
    const std::vector<Run> to = runs(text_);
    int order = 0;
    for (std::size_t i = 0; i < to.size(); ++i) {
        if (!to[i].digits) continue;
        const QStringView a = QStringView(old_).mid(from[i].start, from[i].length);
        const QStringView b = QStringView(text_).mid(to[i].start, to[i].length);
        // The first number whose value changes sets the direction for the whole text: "1 of 9" to
        // "2 of 8" moves up.
        if (order == 0) order = compareNumbers(a, b);
        for (qsizetype k = 0; k < std::max(a.size(), b.size()); ++k) {
            // For "99" to "100", k = 0 and 1 pair a 9 with a 0; k = 2 finds no old digit, so oldAt
            // is -1 and the 1 only enters.
            const qsizetype oldAt = k < a.size() ? from[i].start + a.size() - 1 - k : -1;
            const qsizetype newAt = k < b.size() ? to[i].start + b.size() - 1 - k : -1;
            if (oldAt >= 0 && newAt >= 0 && old_[oldAt] == text_[newAt]) continue;
            changes_.push_back({.newAt = newAt, .oldAt = oldAt});
        }
    }
    direction_ = order < 0 ? -1.0 : 1.0;
    progress_->setValue(0.0);
    progress_->animateTo(1.0, PanelMetrics::stateChange());
}

// changes_ stays filled after a count ends, so the progress must be moving too.
bool CountingText::isCounting() const { return !changes_.empty() && progress_->isMoving(); }

std::vector<CountingText::Piece> CountingText::pieces() const {
    if (!isCounting()) return {Piece{.text = text_}};
    const double p = progress_->value();
    // Opacity must stay within 0 to 1, while the lift follows p itself: at p = 1.1 going up, the
    // new digit stands 0.1 of a line above its place.
    const double shown = std::clamp(p, 0.0, 1.0);
    std::vector<Piece> out;
    // The new text's still runs, between its changed digits.
    std::vector<bool> moving(static_cast<std::size_t>(text_.size()), false);
    for (const Change& change : changes_)
        if (change.newAt >= 0) moving[static_cast<std::size_t>(change.newAt)] = true;
    for (qsizetype i = 0; i < text_.size();) {
        qsizetype end = i;
        while (end < text_.size() && moving[static_cast<std::size_t>(end)] == moving[static_cast<std::size_t>(i)]) ++end;
        if (!moving[static_cast<std::size_t>(i)]) out.push_back({.text = text_.mid(i, end - i), .at = i});
        i = end;
    }
    for (const Change& change : changes_) {
        if (change.oldAt >= 0)
            out.push_back({.text = old_.mid(change.oldAt, 1), .at = change.oldAt, .old = true, .lift = direction_ * p,
                           .opacity = 1.0 - shown});
        if (change.newAt >= 0)
            out.push_back({.text = text_.mid(change.newAt, 1), .at = change.newAt, .old = false,
                           .lift = -direction_ * (1.0 - p), .opacity = shown});
    }
    return out;
}

void CountingText::paint(QPainter& painter, const QFont& font, const QRectF& line, Qt::Alignment alignment,
                         const QColor& ink, const QString& shown) const {
    const QFontMetricsF metrics(font);
    const auto origin = [&](const QString& text) {
        const double width = metrics.horizontalAdvance(text);
        if (alignment & Qt::AlignHCenter) return line.left() + (line.width() - width) / 2;
        if (alignment & Qt::AlignRight) return line.right() - width;
        return line.left();
    };
    const double baseline = line.top() + metrics.ascent();
    painter.save();
    painter.setFont(font);
    painter.setPen(ink);
    if (shown != text_ || !isCounting()) {
        painter.drawText(QPointF(origin(shown), baseline), shown);
        painter.restore();
        return;
    }
    const double height = metrics.lineSpacing();
    painter.setClipRect(QRectF(line.left() - height, line.top(), line.width() + 2 * height, height), Qt::IntersectClip);
    // Each text has its own origin because the widths may differ: centred in 100 with digits 8
    // wide, "9" starts at 46 and "10" at 42.
    const double newOrigin = origin(text_);
    const double oldOrigin = origin(old_);
    const double opacity = painter.opacity();
    for (const Piece& piece : pieces()) {
        const QString& source = piece.old ? old_ : text_;
        const double x = (piece.old ? oldOrigin : newOrigin) + metrics.horizontalAdvance(source.left(piece.at));
        painter.setOpacity(opacity * piece.opacity);
        painter.drawText(QPointF(x, baseline - piece.lift * height), piece.text);
    }
    painter.restore();
}

} // namespace velkaro
