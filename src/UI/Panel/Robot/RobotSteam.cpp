/*
 * Holds the steam wisps as tables of slices and turns them into something to paint. `path` joins
 * the slices into a closed polygon and `fade` makes the gradient that fills it; given the same
 * size, the two line up, because both scale the same row heights. The mirrored wisp has no table
 * of its own: it shares the small one and flips the edges as they are read.
 */
#include "UI/Panel/Robot/RobotSteam.hpp"

#include <QColor>

namespace velkaro {

// Our own artwork: each wisp leans one way near its tip and the other near its base.
const std::array<RobotGeometry::WispRow, 28> RobotGeometry::largeWisp{{
    {0.49833, 0.5097, 0.5172, 0.133}, {0.50519, 0.5100, 0.5181, 0.144}, {0.51206, 0.5109, 0.5206, 0.176},
    {0.51892, 0.5120, 0.5244, 0.218}, {0.52579, 0.5132, 0.5290, 0.260}, {0.53265, 0.5140, 0.5341, 0.290},
    {0.53952, 0.5142, 0.5389, 0.300}, {0.54638, 0.5136, 0.5430, 0.304}, {0.55325, 0.5119, 0.5461, 0.314},
    {0.56011, 0.5092, 0.5478, 0.329}, {0.56697, 0.5055, 0.5479, 0.347}, {0.57384, 0.5010, 0.5466, 0.367},
    {0.58070, 0.4961, 0.5439, 0.384}, {0.58757, 0.4912, 0.5400, 0.399}, {0.59443, 0.4865, 0.5353, 0.408},
    {0.60130, 0.4824, 0.5302, 0.410}, {0.60816, 0.4793, 0.5250, 0.404}, {0.61503, 0.4774, 0.5201, 0.392},
    {0.62189, 0.4769, 0.5158, 0.374}, {0.62875, 0.4778, 0.5124, 0.356}, {0.63562, 0.4801, 0.5100, 0.341},
    {0.64248, 0.4829, 0.5082, 0.332}, {0.64935, 0.4861, 0.5068, 0.327}, {0.65621, 0.4892, 0.5058, 0.301},
    {0.66308, 0.4920, 0.5052, 0.253}, {0.66994, 0.4943, 0.5049, 0.200}, {0.67681, 0.4957, 0.5048, 0.159},
    {0.68367, 0.4962, 0.5047, 0.144},
}};

// Keep `y` increasing when editing rows: `path` joins them in table order, and `fade` takes the
// first and last rows as the ends of its gradient. A change here shows in both small wisps.
const std::array<RobotGeometry::WispRow, 28> RobotGeometry::smallWisp{{
    {0.55967, 0.4698, 0.4772, 0.131}, {0.56335, 0.4691, 0.4770, 0.134}, {0.56703, 0.4674, 0.4763, 0.143},
    {0.57071, 0.4645, 0.4751, 0.157}, {0.57439, 0.4608, 0.4736, 0.176}, {0.57806, 0.4565, 0.4719, 0.199},
    {0.58174, 0.4517, 0.4701, 0.224}, {0.58542, 0.4470, 0.4683, 0.250}, {0.58910, 0.4424, 0.4666, 0.275},
    {0.59278, 0.4384, 0.4652, 0.299}, {0.59646, 0.4352, 0.4642, 0.320}, {0.60014, 0.4330, 0.4637, 0.337},
    {0.60382, 0.4320, 0.4636, 0.348}, {0.60750, 0.4319, 0.4639, 0.354}, {0.61117, 0.4322, 0.4639, 0.354},
    {0.61485, 0.4330, 0.4638, 0.348}, {0.61853, 0.4342, 0.4636, 0.336}, {0.62221, 0.4357, 0.4632, 0.319},
    {0.62589, 0.4374, 0.4627, 0.298}, {0.62957, 0.4394, 0.4622, 0.274}, {0.63325, 0.4414, 0.4616, 0.248},
    {0.63693, 0.4434, 0.4610, 0.222}, {0.64061, 0.4453, 0.4604, 0.197}, {0.64428, 0.4470, 0.4599, 0.174},
    {0.64796, 0.4484, 0.4595, 0.155}, {0.65164, 0.4495, 0.4591, 0.140}, {0.65532, 0.4501, 0.4589, 0.131},
    {0.65900, 0.4504, 0.4588, 0.128},
}};

const std::array<RobotWisp, 3>& RobotWisp::all() {
    // The entries are views of the tables, which live as long as the program, so no rows are
    // copied.
    static const std::array<RobotWisp, 3> wisps{{
        {RobotGeometry::largeWisp, false},
        {RobotGeometry::smallWisp, false},
        {RobotGeometry::smallWisp, true},
    }};
    return wisps;
}

QPainterPath RobotWisp::path(QSizeF size) const {
    QPainterPath outline;
    if (rows.empty()) return outline;
    // Mirroring happens before scaling. The small wisp's first row, 0.4698 to 0.4772, becomes
    // 0.6202 to 0.6128, so a mirrored outline runs the other way round but encloses the same
    // shape.
    const auto at = [&](const RobotGeometry::WispRow& row, double x) {
        return QPointF(size.width() * edge(x), size.height() * row.y);
    };
    outline.moveTo(at(rows.front(), rows.front().left));
    for (std::size_t i = 1; i < rows.size(); ++i)
        outline.lineTo(at(rows[i], rows[i].left));
    // The index is unsigned, so it is tested before it is lowered: 28 rows are visited from 27
    // down to 0.
    for (std::size_t i = rows.size(); i-- > 0;)
        outline.lineTo(at(rows[i], rows[i].right));
    outline.closeSubpath();
    return outline;
}

QLinearGradient RobotWisp::fade(QSizeF size) const {
    if (rows.empty()) return QLinearGradient(QPointF(0, 0), QPointF(0, 0));
    // For the large wisp in a height of 100, the gradient runs from 49.833 to 68.367.
    const double first = rows.front().y, last = rows.back().y;
    QLinearGradient gradient(QPointF(0.5 * size.width(), first * size.height()),
                             QPointF(0.5 * size.width(), last * size.height()));
    gradient.setSpread(QGradient::PadSpread);
    // Rows at one height would make the division below a division by zero.
    if (!(last > first)) {
        gradient.setColorAt(0, Qt::transparent);
        return gradient;
    }
    for (const auto& row : rows) {
        QColor white(Qt::white);
        white.setAlphaF(static_cast<float>(row.strength));
        // Stops are placed between 0 and 1 along the wisp, not along the rectangle: the large
        // wisp's second row lands at 0.00686 / 0.18534, about 0.037.
        gradient.setColorAt((row.y - first) / (last - first), white);
    }
    return gradient;
}

} // namespace velkaro
