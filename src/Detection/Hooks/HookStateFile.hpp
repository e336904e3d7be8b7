#pragma once

#include "Detection/Hooks/HookEvents.hpp"
#include "Detection/Hooks/HookStamp.hpp"
#include "Detection/ReportedState.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Places.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// What the hooks of one running agent process have said about its sessions: one JSON file
// "<hook agent>-<pid>.json" per agent process in the hook state folder, beside the writers'
// lock file ".lock". The hook command is the only writer; the application reads.
//
// Format: {"v": 1, "agent": text, "pid": integer, "start": seconds since 1970, optionally
// "boot": seconds since 1970, "sessions": {key: {"state", "event", "at", and optionally "ts",
// "seq", "inst"}}}. Members a reader does not know are ignored; a file with another "v"
// counts as unreadable.
struct HookStateFile {
    struct Session {
        std::string state; // "working", "waiting" or "idle"; any other text is kept and ignored
        std::string event; // the hook event that set it
        Date at = 0;       // when the hook command for that event started
        std::optional<double> ts;
        std::optional<std::int64_t> seq;
        std::optional<std::string> inst;
        bool operator==(const Session&) const = default;
    };

    struct Summary {
        ReportedState state = ReportedState::idle;
        Date at = 0;
        bool operator==(const Summary&) const = default;
    };

    std::int64_t v = 1;
    std::string agent;
    std::int32_t pid = 0;
    double start = 0; // the agent process's start time as the process census reports it
    // The boot time `start` was computed from. Both move together when the wall clock is
    // stepped; their difference names the process across such a step.
    std::optional<double> boot;
    std::map<std::string, Session> sessions;

    bool operator==(const HookStateFile&) const = default;

    // The hook state folder: $VELKARO_HOOKS_DIR when it is an absolute path, else "hooks" in the
    // support folder. Creates nothing.
    [[nodiscard]] static std::filesystem::path directory(const EnvironmentLookup& environment);

    // "none" for no id or an empty one; else the 64-bit FNV-1a hash of the id's bytes as 16
    // lower-case hexadecimal digits.
    [[nodiscard]] static std::string sessionKey(std::optional<std::string_view> id);

    // Fails when a required member is missing or any known member has the wrong JSON type.
    // The version is not checked here.
    [[nodiscard]] static std::expected<HookStateFile, std::string> decode(std::string_view bytes);
    // Compact JSON; nothing when a number is not finite.
    [[nodiscard]] std::optional<std::string> encode() const;

    // The state the file stands for at `now`: the newest fresh working session, else the
    // newest fresh waiting one, else the newest fresh idle one; with none fresh, the newest
    // session whatever its state and age. A working session whose key has a later date in
    // `ended` counts as idle from that date. Sessions with an unknown state are skipped.
    // Fresh: at most 5 s in the future, and for working at most max(freshness, workingLimit)
    // old, for idle at most `freshness` old, for waiting of any age.
    [[nodiscard]] std::optional<Summary> summary(Date now, double freshness, double workingLimit,
                                                 const std::map<std::string, Date>& ended) const;

    // Session key to "at" of every idle session dated at most 5 s after `now`.
    [[nodiscard]] std::map<std::string, Date> stops(Date now) const;

    // The hook command's update of one session at time `at`. `set` holds back an event that
    // is older than the stored one (by the stamps when both have them, else by "at"); every
    // applied `set` or `end` then drops sessions a day or more away from `at` and keeps at
    // most the 64 latest.
    void apply(const HookAction& action, const std::string& session, const std::string& event, Date at,
               const std::optional<HookStamp>& stamp);
};

} // namespace velkaro
