#pragma once

#include "Spawn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro::testing {

// A process whose argument 0 is "claude" that runs the hook command `hook` for each event
// named to it, with a one-session payload, the way Claude Code's hooks do.
class StandInClaude {
  public:
    StandInClaude(const std::filesystem::path& folder, const std::string& hook,
                  const std::vector<std::pair<std::string, std::string>>& environment)
        : pipe_(folder / "events") {
        if (::mkfifo(pipe_.c_str(), 0600) != 0) return;
        const std::string script = R"(while read -r event; do
            printf '{"session_id":"s1","hook_event_name":"%s"}' "$event" | "$1" claude "$event" v=1
        done < "$2")";
        agent_.emplace("/bin/bash", std::vector<std::string>{"claude", "-c", script, "stand-in", hook, pipe_.string()},
                       environment);
        if (agent_->started()) events_ = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC); // waits for the agent
    }
    ~StandInClaude() {
        if (events_ >= 0) ::close(events_);
    }
    StandInClaude(const StandInClaude&) = delete;
    StandInClaude& operator=(const StandInClaude&) = delete;

    [[nodiscard]] bool started() const { return events_ >= 0; }
    [[nodiscard]] bool send(std::string_view event) const {
        const std::string line = std::string(event) + "\n";
        return ::write(events_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

  private:
    std::filesystem::path pipe_;
    std::optional<Spawned> agent_;
    int events_ = -1;
};

} // namespace velkaro::testing
