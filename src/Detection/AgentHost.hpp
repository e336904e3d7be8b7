#pragma once

#include "Detection/AgentDefinition.hpp"
#include "Detection/ProcessInfo.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The regular application (terminal, editor) that hosts an agent process.
struct AgentHost {
    std::int32_t appPid = 0;
    bool operator==(const AgentHost&) const = default;
};

// How to bring a host forward: open its application bundle, or activate the process.
struct AgentHostReveal {
    std::optional<std::filesystem::path> bundle; // set: open the bundle; none: activate

    [[nodiscard]] static AgentHostReveal activate() { return {}; }
    [[nodiscard]] static AgentHostReveal open(std::filesystem::path bundle) { return {std::move(bundle)}; }

    // A bundle whose extension is ".app" is opened; else the bundle that an executable
    // lies in (the last ".app/Contents/MacOS/" of its path); else the process is activated.
    [[nodiscard]] static AgentHostReveal way(const std::optional<std::filesystem::path>& bundleURL,
                                             const std::optional<std::filesystem::path>& executableURL);
    bool operator==(const AgentHostReveal&) const = default;
};

// The process data one resolution works on.
class AgentHostTable {
  public:
    virtual ~AgentHostTable() = default;
    // The row of a pid; null when there is none. The pointer stays valid as long as the table.
    [[nodiscard]] virtual const ProcessInfoRow* row(std::int32_t pid) = 0;
    // Every row of the snapshot.
    [[nodiscard]] virtual const std::vector<ProcessInfoRow>& rows() = 0;
};

// Whether a pid is a running regular application.
class AgentHostApps {
  public:
    virtual ~AgentHostApps() = default;
    [[nodiscard]] virtual bool isApp(std::int32_t pid) = 0;
};

// A test on executable paths: the main executables of one application.
struct MainExecutableTest {
    enum class Kind { prefix, suffix };
    Kind kind = Kind::prefix;
    std::string text;

    [[nodiscard]] bool matches(std::string_view executablePath) const;
    bool operator==(const MainExecutableTest&) const = default;
};

// Host finding as pure functions over a table and an application test.
struct AgentHostResolver {
    AgentHostResolver() = delete;

    // Terminal multiplexers: an agent inside one belongs to where its client is attached.
    static const std::set<std::string, std::less<>> multiplexers;
    // Chains never grow beyond this many rows.
    static constexpr std::size_t maxChain = 32;

    [[nodiscard]] static std::optional<AgentHost> resolve(std::int32_t pid, AgentDefinition::Kind kind,
                                                          AgentHostTable& table, AgentHostApps& apps);
    // The row and its ancestors, nearest first. Stops at a parent below 2, a row that is its
    // own parent, a parent that cannot be read, or `maxChain` rows.
    [[nodiscard]] static std::vector<ProcessInfoRow> chain(const ProcessInfoRow& from, AgentHostTable& table);
    // The application above a chain (the agent first); nothing when none or when a bundle
    // is ambiguous (several running copies of it).
    [[nodiscard]] static std::optional<std::int32_t> app(const std::vector<ProcessInfoRow>& above,
                                                         bool skippingFirstBundle, AgentHostTable& table,
                                                         AgentHostApps& apps);
    // The main executables of the application an executable belongs to: those of its
    // ".app" bundle, or the iTerm2 application for its session server; else nothing.
    [[nodiscard]] static std::optional<MainExecutableTest> mainExecutable(std::string_view ofAppOf);
};

// One agent process to find the host of.
struct AgentHostQuery {
    std::int32_t pid = 0;
    AgentDefinition::Kind kind = AgentDefinition::Kind::cli;
};

// Finds and reveals the hosts of agents. Used on the main thread.
class AgentHostFinding {
  public:
    virtual ~AgentHostFinding() = default;
    // One result per query, in query order; none where no host is found.
    [[nodiscard]] virtual std::vector<std::optional<AgentHost>>
    hosts(const std::vector<AgentHostQuery>& of) = 0;
    // True when the application was asked to come forward; false when the pid is no
    // running regular application or activating it failed.
    [[nodiscard]] virtual bool bringForward(std::int32_t app) = 0;
};

} // namespace velkaro
