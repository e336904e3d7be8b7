#pragma once

#include "Platform/Bus.hpp"

namespace velkaro::logind {

// The login manager's main object.
inline const bus::Target manager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager"};

} // namespace velkaro::logind
