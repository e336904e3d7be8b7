#pragma once

#include "Support/PrivateBus.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace velkaro::testing {

// The polkit authority's answer: the lid-switch action, asked without interaction for a
// process subject, granted to processes of `uids` only.
[[nodiscard]] inline bool grantLidSwitchTo(PrivateBus& bus, const std::vector<uid_t>& uids) {
    std::string list;
    for (const uid_t uid : uids)
        list += std::to_string(uid) + ",";
    const std::string code =
        "ret = (args[0][0] == 'unix-process' and int(args[0][1]['uid']) in (" + list + ")" +
        " and int(args[0][1]['pid']) > 0 and int(args[0][1]['start-time']) > 0"
        " and args[1] == 'org.freedesktop.login1.inhibit-handle-lid-switch' and int(args[3]) == 0, False, {})\n";
    return bus.addMethod("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                         "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})",
                         code);
}

// Starts dbusmock's polkit authority on `bus`. It grants the lid-switch action, asked
// without interaction for a process subject, to processes of `uid` only (as logind's
// default grants it to an active session, played here by the uid).
[[nodiscard]] inline bool allowLidSwitchFor(PrivateBus& bus, uid_t uid) {
    if (!bus.startTemplate("polkitd", "org.freedesktop.PolicyKit1")) return false;
    return grantLidSwitchTo(bus, {uid});
}

} // namespace velkaro::testing
