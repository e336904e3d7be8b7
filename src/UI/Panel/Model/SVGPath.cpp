/*
 * Turns SVG path text into a flat list of elements with absolute coordinates. SVGPath::read loops:
 * it picks a command letter or repeats the last one, takes the operands from Reader and appends
 * the result; arcs go through addArc, which may append several curves. Reader holds the position
 * in the text, so operands must be taken in the order they are written. Between commands the loop
 * carries the current point, the start of the subpath and the last control point, on which
 * relative, close and smooth commands build. A command appends nothing until its operands are
 * complete, so a cut-off one leaves no half element.
 */
#include "UI/Panel/Model/SVGPath.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace velkaro {
namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A cursor over the text. It keeps a view and no copy, so the characters must outlive it. Neither
// peek nor advance checks the end; callers ask atEnd first.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    void skipSeparators() {
        while (at_ < data_.size() && isSeparator(data_[at_])) ++at_;
    }
    [[nodiscard]] bool atEnd() const { return at_ >= data_.size(); }
    [[nodiscard]] char peek() const { return data_[at_]; }
    void advance() { ++at_; }

    // One number: an optional sign, digits, an optional point with digits, and an exponent
    // only where "e" is followed by a digit or a sign. The whole token must convert.
    std::optional<double> number() {
        skipSeparators();
        const std::size_t start = at_;
        if (at_ < data_.size() && (data_[at_] == '+' || data_[at_] == '-')) ++at_;
        while (at_ < data_.size() && isDigit(data_[at_])) ++at_;
        if (at_ < data_.size() && data_[at_] == '.') {
            ++at_;
            while (at_ < data_.size() && isDigit(data_[at_])) ++at_;
        }
        // An "e" without a digit or sign after it is left alone: "1e" yields 1, and the letter is
        // then read as a command. "2e+" is taken whole, converts only as far as the 2 and so fails
        // the check on `end` below.
        if (at_ + 1 < data_.size() && (data_[at_] == 'e' || data_[at_] == 'E')) {
            const char next = data_[at_ + 1];
            if (isDigit(next) || next == '+' || next == '-') {
                at_ += 2;
                while (at_ < data_.size() && isDigit(data_[at_])) ++at_;
            }
        }
        std::string_view token = data_.substr(start, at_ - start);
        if (!token.empty() && token.front() == '+') token.remove_prefix(1); // from_chars takes no "+"
        double value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (token.empty() || error != std::errc{} || end != token.data() + token.size()) {
            at_ = start; // a lone sign or point, an exponent without digits, or too large
            return std::nullopt;
        }
        return value;
    }

    // One arc flag: exactly one byte "0" or "1", so "11" is two flags.
    std::optional<bool> flag() {
        skipSeparators();
        if (atEnd() || (peek() != '0' && peek() != '1')) return std::nullopt;
        return data_[at_++] == '1';
    }

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

PathPoint operator+(PathPoint a, PathPoint b) { return {a.x + b.x, a.y + b.y}; }
PathPoint reflect(PathPoint control, PathPoint about) { return {2 * about.x - control.x, 2 * about.y - control.y}; }

struct Arc {
    double rx = 0, ry = 0, angle = 0;
    bool large = false, sweep = false;
    PathPoint end;
};

// The arc from `from` as cubic curves about its centre (endpoint-to-centre conversion).
void addArc(PlainPath& path, PathPoint from, Arc arc) {
    const PathPoint to = arc.end;
    // A zero radius would divide by zero below, and equal ends leave no chord from which to find a
    // centre.
    if (arc.rx == 0 || std::isnan(arc.rx) || arc.ry == 0 || std::isnan(arc.ry) || from == to) {
        path.push_back({PathElement::Kind::line, {to}});
        return;
    }
    const double phi = arc.angle * std::numbers::pi / 180.0;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    double rx = std::fabs(arc.rx), ry = std::fabs(arc.ry);
    const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
    // Half the chord, turned back by phi so that the axes of the ellipse lie along x and y.
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = cosPhi * dy - sinPhi * dx;
    // Above 1 the ellipse cannot span both ends. From (0,0) to (10,0) with radii 1 and no angle,
    // lambda is 25, both radii grow to 5 and the centre falls on the midpoint (5,0).
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // For radii that were just scaled up the numerator is 0 in theory, but rounding can push it
    // below; the clamp keeps sqrt from returning NaN.
    double coefficient = denominator == 0 ? 0 : std::sqrt(std::max(0.0, numerator / denominator));
    // Two ellipses with these radii can pass through both ends, and the sign picks one. From (0,0)
    // to (10,10) with radii 10, large off and sweep on, the coefficient stays 1 and the centre is
    // (0,10); with both flags off it is -1 and the centre is (10,0).
    if (arc.large == arc.sweep) coefficient = -coefficient;
    const double cxPrime = coefficient * rx * y1 / ry;
    const double cyPrime = -coefficient * ry * x1 / rx;
    const double theta1 = std::atan2((y1 - cyPrime) / ry, (x1 - cxPrime) / rx);
    double delta = std::atan2((-y1 - cyPrime) / ry, (-x1 - cxPrime) / rx) - theta1;
    // The difference of two atan2 results can have the wrong direction, so a full turn corrects it
    // until its sign agrees with sweep. The arc about (0,10) above gets a quarter turn; with large
    // on and sweep off the centre is the same and delta is minus three quarters of a turn.
    if (!arc.sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (arc.sweep && delta < 0) delta += 2 * std::numbers::pi;
    const double cx = cosPhi * cxPrime - sinPhi * cyPrime + (from.x + to.x) / 2;
    const double cy = sinPhi * cxPrime + cosPhi * cyPrime + (from.y + to.y) / 2;

    // A point of the unit circle, scaled by the radii, turned by phi, moved to the centre.
    const auto place = [&](double ux, double uy) {
        return PathPoint{cx + cosPhi * rx * ux - sinPhi * ry * uy, cy + sinPhi * rx * ux + cosPhi * ry * uy};
    };
    // The 1e-9 absorbs rounding, so that three quarters of a turn give 3 curves and not 4. The
    // minimum of 1 protects the division in the next step.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    // The length of the control handles on the unit circle, about 0.5523 for a quarter turn: the
    // arc about (0,10) gets the controls (5.52, 0) and (10, 4.48). It carries the sign of step, so
    // the handles of a backward arc point backwards too.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = theta1;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        // The caller goes on from `to`, so the last end is copied and not computed; rounding then
        // opens no gap before the next element.
        const PathPoint end = i + 1 == segments ? to : place(cb, sb);
        path.push_back({PathElement::Kind::cubic, {place(ca - k * sa, sa + k * ca), place(cb + k * sb, sb - k * cb), end}});
        a = b;
    }
}

} // namespace

PlainPath SVGPath::read(std::string_view data) {
    PlainPath path;
    Reader reader(data);
    PathPoint current, subpathStart, control;
    bool controlValid = false;
    char previous = 0;
    // The command that bare numbers continue; 0 where they may not, at the start and after a
    // close.
    char repeat = 0;

    for (;;) {
        reader.skipSeparators();
        char command = 0;
        if (!reader.atEnd() && isLetter(reader.peek())) {
            command = reader.peek();
            reader.advance();
        } else {
            if (repeat == 0 || reader.atEnd()) return path;
            const char next = reader.peek();
            if (!isDigit(next) && next != '+' && next != '-' && next != '.') return path;
            command = repeat == 'M' ? 'L' : repeat == 'm' ? 'l' : repeat;
        }
        const bool relative = command >= 'a' && command <= 'z';
        // Fixed once per command, so the points of a relative curve all count from where the curve
        // starts, not from one another.
        const PathPoint origin = relative ? current : PathPoint{};
        const auto point = [&]() -> std::optional<PathPoint> {
            const auto x = reader.number();
            if (!x) return std::nullopt;
            const auto y = reader.number();
            if (!y) return std::nullopt;
            return PathPoint{*x, *y} + origin;
        };
        // Cubic and quadratic curves share `control`, so the family of the previous command
        // matters: an S after a Q must not mirror the quadratic control.
        const bool previousCubic = previous == 'C' || previous == 'c' || previous == 'S' || previous == 's';
        const bool previousQuadratic = previous == 'Q' || previous == 'q' || previous == 'T' || previous == 't';

        switch (command & ~0x20) { // upper case
        case 'M': {
            const auto to = point();
            if (!to) return path;
            path.push_back({PathElement::Kind::move, {*to}});
            current = subpathStart = *to;
            controlValid = false;
            break;
        }
        case 'L': {
            const auto to = point();
            if (!to) return path;
            path.push_back({PathElement::Kind::line, {*to}});
            current = *to;
            controlValid = false;
            break;
        }
        case 'H': {
            const auto x = reader.number();
            if (!x) return path;
            current = {*x + origin.x, current.y};
            path.push_back({PathElement::Kind::line, {current}});
            controlValid = false;
            break;
        }
        case 'V': {
            const auto y = reader.number();
            if (!y) return path;
            current = {current.x, *y + origin.y};
            path.push_back({PathElement::Kind::line, {current}});
            controlValid = false;
            break;
        }
        case 'C': {
            const auto c1 = point();
            // A point is read only if the one before it succeeded, so a value in `to` proves that
            // c1 and c2 hold one too.
            const auto c2 = c1 ? point() : std::nullopt;
            const auto to = c2 ? point() : std::nullopt;
            if (!to) return path;
            path.push_back({PathElement::Kind::cubic, {*c1, *c2, *to}});
            control = *c2;
            controlValid = true;
            current = *to;
            break;
        }
        case 'S': {
            const auto c2 = point();
            const auto to = c2 ? point() : std::nullopt;
            if (!to) return path;
            // After "M0 0 C0 10 10 10 10 0" the control (10,10) mirrored about (10,0) gives
            // (10,-10), which continues the curve without a corner.
            const PathPoint c1 = previousCubic && controlValid ? reflect(control, current) : current;
            path.push_back({PathElement::Kind::cubic, {c1, *c2, *to}});
            control = *c2;
            controlValid = true;
            current = *to;
            break;
        }
        case 'Q': {
            const auto c = point();
            const auto to = c ? point() : std::nullopt;
            if (!to) return path;
            path.push_back({PathElement::Kind::quadratic, {*c, *to}});
            control = *c;
            controlValid = true;
            current = *to;
            break;
        }
        case 'T': {
            const auto to = point();
            if (!to) return path;
            const PathPoint c = previousQuadratic && controlValid ? reflect(control, current) : current;
            path.push_back({PathElement::Kind::quadratic, {c, *to}});
            // The derived control is stored so that a chain of T commands keeps mirroring: "M0 0
            // Q5 10 10 0 T20 0 T30 0" uses (15,-10) and then (25,10).
            control = c;
            controlValid = true;
            current = *to;
            break;
        }
        case 'A': {
            Arc arc;
            const auto rx = reader.number();
            const auto ry = rx ? reader.number() : std::nullopt;
            const auto angle = ry ? reader.number() : std::nullopt;
            // Flags are read bytewise because number() would swallow what follows: in "a5 5 0 0110
            // 0" they are 0 and 1, and the end point is 10 0.
            const auto large = angle ? reader.flag() : std::nullopt;
            const auto sweep = large ? reader.flag() : std::nullopt;
            const auto to = sweep ? point() : std::nullopt;
            if (!to) return path;
            arc = {*rx, *ry, *angle, *large, *sweep, *to};
            addArc(path, current, arc);
            current = *to;
            controlValid = false;
            break;
        }
        case 'Z':
            path.push_back({PathElement::Kind::close, {}});
            // What follows a close starts where the subpath began: "M5 5 l10 0 z l0 10" ends with
            // a line from (5,5) to (5,15).
            current = subpathStart;
            controlValid = false;
            break;
        default:
            return path; // a letter that is no command
        }
        previous = command;
        // A close takes no operands, so repeating it before a number would consume nothing and
        // loop forever.
        repeat = (command == 'Z' || command == 'z') ? 0 : command;
    }
}

} // namespace velkaro
