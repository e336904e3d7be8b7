#pragma once

#include "Detection/AgentHost.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Platform/DesktopFacts.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

namespace velkaro {

// Host finding on this machine: the user's processes from a census of its own, processes
// of other users (a login or ssh process in a chain) read one by one, and regular
// applications from the desktop.
class SystemAgentHosts final : public AgentHostFinding {
  public:
    // Reads one process of any user; nothing when it cannot be read.
    using RowReader = std::function<std::optional<ProcessInfoRow>(std::int32_t pid)>;

    // `desktop` must outlive this object.
    explicit SystemAgentHosts(DesktopFacts& desktop, const std::filesystem::path& procRoot = "/proc");
    // With another census and row reader, for tests that count what is read.
    SystemAgentHosts(DesktopFacts& desktop, std::unique_ptr<ProcessCensusing> census, RowReader readRow);

    // One snapshot per call however many agents are resolved; a pid missing from it is read
    // at most once per call, and each pid's application test is made at most once.
    [[nodiscard]] std::vector<std::optional<AgentHost>> hosts(const std::vector<AgentHostQuery>& of) override;
    // Activates the pid's window; false when the pid owns no managed normal window (it
    // vanished, or is no regular application). No executable here lies in an application
    // bundle, so the way is always to activate.
    [[nodiscard]] bool bringForward(std::int32_t app) override;

    // Answers from the desktop's regular applications, asked for once, on the first
    // question, and kept for the life of the object (one `hosts(of:)` call).
    class Apps final : public AgentHostApps {
      public:
        explicit Apps(DesktopFacts& desktop) : desktop_(desktop) {}
        [[nodiscard]] bool isApp(std::int32_t pid) override;

      private:
        DesktopFacts& desktop_;
        std::optional<std::unordered_set<std::int32_t>> applications_;
    };

  private:
    DesktopFacts& desktop_;
    std::unique_ptr<ProcessCensusing> census_;
    RowReader readRow_;
};

} // namespace velkaro
