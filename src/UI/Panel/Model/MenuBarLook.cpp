/*
 * Reduces the hero pose to the small menu bar robot: eyes, opacity and a paused flag. The eyes
 * come from `RobotLook`, so both pictures follow the same pose. `accessibilityLabel` later works
 * from these three values alone, without the pose.
 */
#include "UI/Panel/Model/MenuBarLook.hpp"

#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/Model/RobotLook.hpp"

namespace velkaro {

MenuBarLook MenuBarLook::of(const HeroPose& pose) {
    const bool paused = pose.kind() == HeroPose::Kind::paused;
    switch (RobotLook::of(pose).eyes) {
    case RobotLook::Eyes::happy:
        return {Eyes::happy, 1.0, paused};
    case RobotLook::Eyes::open:
        return {Eyes::open, 1.0, paused};
    case RobotLook::Eyes::closed:
        return {Eyes::closed, 1.0, paused};
    case RobotLook::Eyes::dim:
        // Dim eyes become closed ones at 0.45 opacity, and that lower opacity is what marks this
        // case afterwards.
        return {Eyes::closed, 0.45, paused};
    case RobotLook::Eyes::dead:
        return {Eyes::dead, 1.0, paused};
    }
    return {Eyes::closed, 1.0, paused};
}

const std::string& MenuBarLook::accessibilityLabel() const {
    switch (eyes) {
    case Eyes::happy:
        return PanelText::menuBarAwake();
    case Eyes::open:
        return PanelText::menuBarWaiting();
    case Eyes::closed:
        // Closed eyes stand for three states, so the flag is asked first, then the opacity; a
        // paused look that is also dimmed reads as paused.
        if (paused) return PanelText::menuBarPaused();
        if (opacity < 1.0) return PanelText::menuBarOff();
        return PanelText::menuBarCanSleep();
    case Eyes::dead:
        break;
    }
    return PanelText::menuBarNeedsAttention();
}

} // namespace velkaro
