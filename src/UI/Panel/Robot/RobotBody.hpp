#pragma once

class QPainter;

// The painted art under the mascot's loose parts, drawn in points into a square of `side`
// points from (0, 0). The eye placement, the bulb and the bases of the steam wisps of the
// other parts fit into it: a visor behind the eyes, the unlit bulb at (0.50011, 0.146) of
// the side, and a mug whose rim the wisps rise from.
namespace velkaro::RobotBody {

// The figure's background: a night-blue glow brightest behind the head. Fills the square.
void paintTile(QPainter& painter, double side);

// The robot on transparency, without eyes.
void paintBody(QPainter& painter, double side);

} // namespace velkaro::RobotBody
