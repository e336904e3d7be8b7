#include "Platform/LogindInhibitors.hpp"

#include <systemd/sd-bus.h>

namespace velkaro {

std::optional<std::vector<Inhibitor>> readInhibitors(sd_bus_message* reply) {
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") <= 0) return std::nullopt;
    std::vector<Inhibitor> list;
    for (;;) {
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        std::uint32_t uid = 0;
        std::uint32_t pid = 0;
        const int result = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
        if (result < 0) return std::nullopt;
        if (result == 0) break;
        list.push_back(Inhibitor{what, who, why, mode, uid, pid});
    }
    return list;
}

} // namespace velkaro
