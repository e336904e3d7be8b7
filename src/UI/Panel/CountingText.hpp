#pragma once

#include "UI/Panel/AnimatedValue.hpp"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QWidget;

namespace velkaro {

class PanelContext;

// A line of text whose numbers count. When a new text differs from the one shown only in
// its digits (the same words around the same runs of digits), each changed digit moves to
// its new value on the state-change spring: the old digit leaves and the new one enters,
// upward for a growing number, downward for a shrinking one, while every other character
// stays still. Any other change is the ordinary one: the new text at once. So is every
// change while the panel is closed, its time frozen, motion reduced or the owner hidden;
// frames run only while the owner is visible. Main thread only.
class CountingText {
  public:
    // What is drawn now, in pieces: runs of the new text that stand still, and each changed
    // digit, old and new, lifted by `lift` line heights (positive: up) at `opacity`.
    struct Piece {
        QString text;
        qsizetype at = 0;  // where it starts in its text
        bool old = false;  // of the old text (leaving), else of the new one
        double lift = 0;   // in line heights
        double opacity = 1;
        bool operator==(const Piece&) const = default;
    };

    CountingText(QWidget& owner, PanelContext& context);
    ~CountingText();
    CountingText(const CountingText&) = delete;
    CountingText& operator=(const CountingText&) = delete;

    // The text to show; a change of digits alone counts, when the panel moves.
    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] bool isCounting() const;
    // The pieces at the ticker's time: the whole text as one still piece when not counting.
    [[nodiscard]] std::vector<Piece> pieces() const;

    // Draws the text on one line in `line` (its top and height; left-aligned, centred or
    // right-aligned in its width), clipping the moving digits to the line's height. `shown`
    // is what the owner draws of the text (cut with an ellipsis, say): a text cut short
    // does not count.
    void paint(QPainter& painter, const QFont& font, const QRectF& line, Qt::Alignment alignment, const QColor& ink,
               const QString& shown) const;

    // Whether `to` differs from `from` only in the digits of its runs of digits.
    [[nodiscard]] static bool onlyDigitsDiffer(const QString& from, const QString& to);

  private:
    // Each position of the new text and of the old whose digit changed.
    struct Change {
        qsizetype newAt = -1; // -1: the digit is gone
        qsizetype oldAt = -1; // -1: the digit is new
    };

    QWidget& owner_;
    PanelContext& context_;
    QString text_;
    QString old_;
    std::vector<Change> changes_;
    double direction_ = 1; // 1: up (growing)
    std::unique_ptr<AnimatedValue> progress_; // 0: the old text, 1: the new one
};

} // namespace velkaro
