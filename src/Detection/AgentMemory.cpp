#include "Detection/AgentMemory.hpp"


namespace velkaro {

std::optional<Date> AgentMemory::lastStrongAt() const {
    std::optional<Date> latest;
    for (const auto& sign : {lastCommandAt, lastBackgroundJobAt, lastAssertionAt, lastFileWriteAt})
        if (sign && (!latest || *sign > *latest)) latest = sign;
    return latest;
}

} // namespace velkaro
