#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <vector>

class QPainter;

namespace velkaro {

// A text laid out for drawing at a width: wrapped at word boundaries into at most
// `maxLines` lines (0: as many as it needs), the last one cut with an ellipsis when text
// is left over. A word wider than the width breaks inside. An empty text has no lines and
// no height. Main thread only, like the fonts it measures with.
class TextLines {
  public:
    TextLines() = default;
    TextLines(const QString& text, const QFont& font, double width, int maxLines = 0);
    // The text on one line, cut with an ellipsis where it is wider than `width`.
    [[nodiscard]] static TextLines oneLine(const QString& text, const QFont& font, double width);

    // The width of the text on one line, rounded up to whole pixels.
    [[nodiscard]] static double idealWidth(const QString& text, const QFont& font);
    // The height of one line of `font`.
    [[nodiscard]] static double lineHeight(const QFont& font);

    [[nodiscard]] int lineCount() const { return static_cast<int>(lines_.size()); }
    [[nodiscard]] const QStringList& lines() const { return lines_; }
    [[nodiscard]] bool isElided() const { return elided_; }
    // The lines' height, rounded up to whole pixels.
    [[nodiscard]] double height() const;
    // The widest line's width.
    [[nodiscard]] double width() const { return width_; }
    // From the top to the first line's baseline.
    [[nodiscard]] double ascent() const { return ascent_; }

    // Draws the lines from `topLeft` down, each aligned left, centred or right (from
    // `alignment`) inside `width`.
    void paint(QPainter& painter, QPointF topLeft, double width, Qt::Alignment alignment, const QColor& colour) const;

  private:
    QFont font_;
    QStringList lines_;
    std::vector<double> widths_;
    double width_ = 0;
    double lineHeight_ = 0;
    double ascent_ = 0;
    bool elided_ = false;
};

} // namespace velkaro
