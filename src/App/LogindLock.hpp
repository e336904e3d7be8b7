#pragma once

#include "Platform/Bus.hpp"
#include "Platform/UniqueFd.hpp"

#include <expected>
#include <string>

namespace velkaro {

// Takes a logind lock (Inhibit) with who `SystemPowerAssertions::ownWho` on this thread's system bus at
// `busAddress` (empty: the system bus), waiting at most 5 s. The fd is the lock: closing it
// lets go.
[[nodiscard]] std::expected<UniqueFd, bus::Error> takeLogindLock(const std::string& busAddress, const char* what,
                                                                 const std::string& why, const char* mode);

} // namespace velkaro
