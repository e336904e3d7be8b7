#pragma once

// The panel's user-perceived characters are the shared ones, below the detection core.
#include "Wording/Characters.hpp"
