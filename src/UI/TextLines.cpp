/*
 * Breaks a text into lines once and keeps the result, so that painting only places finished
 * strings. The wrapping constructor and `oneLine` fill the same fields, with one entry in
 * `widths_` for each line, which `paint` relies on. The width given to `paint` only aligns the
 * lines and never breaks them anew.
 */
#include "UI/TextLines.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace velkaro {
namespace {

// A line's text without the blanks it broke after.
QString trimmedEnd(QString text) {
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

} // namespace

// An empty text still gets its line height and ascent, but no lines.
TextLines::TextLines(const QString& text, const QFont& font, double width, int maxLines)
    : font_(font), lineHeight_(lineHeight(font)), ascent_(QFontMetricsF(font).ascent()) {
    if (text.isEmpty()) return;
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The layout gets a width of at least 1, while the cut below uses the width as given.
        line.setLineWidth(std::max(width, 1.0));
        const int end = line.textStart() + line.textLength();
        // With `maxLines` 2 and one line stored, the second line comes here if it does not reach
        // the text's end.
        if (maxLines > 0 && lineCount() + 1 == maxLines && end < text.size()) {
            // The last line allowed, with text left over: the rest on one line, cut.
            const QString rest = text.mid(line.textStart());
            lines_.push_back(metrics.elidedText(rest, Qt::ElideRight, width));
            elided_ = true;
            break;
        }
        // Trailing blanks would count in the measured width and shift centred or right-aligned
        // lines.
        lines_.push_back(trimmedEnd(text.mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    for (const QString& line : lines_) {
        widths_.push_back(metrics.horizontalAdvance(line));
        width_ = std::max(width_, widths_.back());
    }
}

TextLines TextLines::oneLine(const QString& text, const QFont& font, double width) {
    TextLines out;
    out.font_ = font;
    out.lineHeight_ = lineHeight(font);
    out.ascent_ = QFontMetricsF(font).ascent();
    if (text.isEmpty()) return out;
    const QFontMetricsF metrics(font);
    const QString shown = metrics.horizontalAdvance(text) <= width ? text : metrics.elidedText(text, Qt::ElideRight, width);
    out.elided_ = shown != text;
    out.lines_.push_back(shown);
    out.widths_.push_back(metrics.horizontalAdvance(shown));
    out.width_ = out.widths_.back();
    return out;
}

double TextLines::idealWidth(const QString& text, const QFont& font) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

double TextLines::lineHeight(const QFont& font) { return QFontMetricsF(font).lineSpacing(); }

// Rounded once for the sum: three lines of 14.3 give 43, not 45.
double TextLines::height() const { return std::ceil(lineHeight_ * lineCount()); }

void TextLines::paint(QPainter& painter, QPointF topLeft, double width, Qt::Alignment alignment,
                      const QColor& colour) const {
    painter.save();
    painter.setFont(font_);
    painter.setPen(colour);
    for (int i = 0; i < lineCount(); ++i) {
        double x = topLeft.x();
        const double spare = width - widths_[static_cast<std::size_t>(i)];
        if (alignment & Qt::AlignHCenter)
            x += spare / 2;
        else if (alignment & Qt::AlignRight)
            x += spare;
        // Text is drawn from its baseline, so the ascent is added to the top.
        painter.drawText(QPointF(x, topLeft.y() + ascent_ + lineHeight_ * i), lines_[i]);
    }
    painter.restore();
}

} // namespace velkaro
