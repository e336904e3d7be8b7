// setup-shot [folder]: writes the setup window's four pages and the hooks section with a
// row in each status, at device-pixel ratios 1 and 2, in the light and the dark scheme, as
// <name>@1x.png, <name>@2x.png, <name>@1x-dark.png and <name>@2x-dark.png in `folder`
// (default: the current folder).

#include "SetupShot.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    return velkaro::SetupShot::writeInBothSchemes("setup-shot", argc, argv, &velkaro::SetupShot::pictures);
}
