// prefs-shot [folder]: writes the preferences' tabs in representative states, at
// device-pixel ratios 1 and 2, in the light and the dark scheme, as <name>@1x.png,
// <name>@2x.png, <name>@1x-dark.png and <name>@2x-dark.png in `folder` (default:
// the current folder).

#include "PrefsShot.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    return velkaro::SetupShot::writeInBothSchemes("prefs-shot", argc, argv, &velkaro::PrefsShot::pictures);
}
