#pragma once

#include "Detection/AgentCatalog.hpp"
#include "Detection/Evidence.hpp"
#include "Detection/FileCache.hpp"
#include "Detection/Hooks/HookStateReader.hpp"
#include "Detection/OpenFiles.hpp"
#include "Detection/PowerAssertions.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/ProcessCensus.hpp"
#include "Detection/RemoteAccessDetector.hpp"
#include "Detection/SampleGap.hpp"
#include "Detection/SessionHint.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Places.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkaro {

// The result of one detection sample.
struct EvidenceSample {
    EvidenceFrame frame;
    // Files and folders whose change should bring the next sample forward: the hook state
    // folder and the agents' files the sample read.
    std::set<std::string> watchedFiles;
    // The root process of every agent instance in the frame, to be watched for exit.
    std::set<ProcessIdentity> roots;
    double cost = 0; // seconds of uptime the pass took
    // Session name and terminal of the instances that have either, by root.
    std::map<ProcessIdentity, SessionHint> sessionHints;

    bool operator==(const EvidenceSample&) const = default;
};

// One sampling pass behind one call. Used on one serial queue only.
class EvidenceCollecting {
  public:
    virtual ~EvidenceCollecting() = default;
    // `userNames`: process names the user added as agents, in their order. Never fails.
    [[nodiscard]] virtual EvidenceSample collect(const std::vector<std::string>& userNames) = 0;
};

// Performs detection samples: reads the process table once, recognises the agent
// processes, groups them into instances and assembles one frame with one `AgentEvidence`
// per instance and the power, heat and remote-access context. Keeps, between samples, only
// what the next sample needs (matches, the previous rows, child processor windows, file
// caches), and drops every per-file and per-process entry that the current sample did not
// use. Not thread-safe and takes no lock: one pass at a time, on one queue.
class EvidenceCollector final : public EvidenceCollecting {
  public:
    // Everything the collector reads from outside.
    struct Sources {
        std::shared_ptr<ProcessCensusing> census;
        std::shared_ptr<PowerAssertionListing> assertions;
        std::shared_ptr<PowerContextReading> power;
        std::shared_ptr<OpenFileListing> openFiles;
        AgentCatalog catalog;
        std::optional<std::filesystem::path> hookDirectory;  // absent: no hook states are read
        std::optional<std::filesystem::path> claudeSettings; // absent: default settings
        std::function<Date()> now;
        std::function<double()> awakeSeconds; // empty: no awake clock
        // How far the system's boot time moved since the census read it (a wall-clock
        // step), for matching hook state files written after the step; empty: not asked.
        std::function<double()> bootTimeShift;

        // Where the system sources read; tests point them at fixture trees and a private bus.
        struct SystemRoots {
            std::filesystem::path procfs = "/proc";
            std::filesystem::path sysfs = "/sys";
            std::string busAddress;        // empty: the default system bus
            EnvironmentLookup environment; // empty: the process environment (home, hook folder)
        };

        // The sources of the running application: the procfs census, logind's locks, the
        // sysfs power and heat probes, the standard catalog, the hook state folder of the
        // environment, "~/.claude/settings.json", the wall and awake clocks. Creates nothing.
        [[nodiscard]] static Sources system(const SystemRoots& roots);
        [[nodiscard]] static Sources system() { return system(SystemRoots{}); }
    };

    // A child command's processor use over one sample interval.
    struct CPUSample {
        Date at = 0;
        double cpuSeconds = 0;
        double interval = 0;
        bool operator==(const CPUSample&) const = default;
    };

    // How many entries each kept memory holds (for tests and diagnostics).
    struct MemorySizes {
        std::size_t matchCache = 0;
        std::size_t previousRows = 0;
        std::size_t childWindows = 0;
        std::size_t hookFiles = 0;
        std::size_t claudeSettingsFiles = 0;
        bool operator==(const MemorySizes&) const = default;
    };

    // The hook records' limits: idle records count this long, working ones at most this long.
    static constexpr double hookFreshness = 60;
    static constexpr double hookWorkingLimit = 1800;

    // Makes the hook state folder (mode 0700) when there is one.
    explicit EvidenceCollector(Sources sources);

    [[nodiscard]] EvidenceSample collect(const std::vector<std::string>& userNames) override;

    // An extra remote-access probe; when it answers true the frame reports remote access
    // without the Claude check. Answers false unless replaced.
    std::function<bool()> remoteAccessProbe = [] { return false; };

    [[nodiscard]] const Sources& sources() const { return sources_; }
    [[nodiscard]] MemorySizes memorySizes() const;

    // At least 1 % of one processor on average over the samples; false without samples or
    // when their intervals add up to nothing.
    [[nodiscard]] static bool isBusy(const std::vector<CPUSample>& samples);

    // The name of a terminal device under /dev ("pts/3", "tty2"), as the census reports
    // controlling terminals; nothing for -1 or a device /dev has no name for.
    [[nodiscard]] static std::optional<std::string> terminalName(std::int32_t device);

  private:
    using Matches = std::unordered_map<std::int32_t, AgentMatch>;
    using HookStates = std::map<std::int32_t, HookStateReader::State>;

    struct MatchEntry {
        double startTime = 0;
        std::string executablePath;
        std::vector<std::string> arguments;
        std::optional<AgentMatch> match;
        std::uint64_t pass = 0; // the last pass that saw the pid; 0 for a new entry
    };

    [[nodiscard]] SampleTime sampleTime() const;
    [[nodiscard]] FrameContext freshContext(bool remoteAccess) const;
    [[nodiscard]] Matches currentMatches(const std::vector<ProcessInfoRow>& rows,
                                         const std::vector<std::string>& userNames);
    [[nodiscard]] std::optional<std::vector<ProcessInfoRow>> unreadableTable(const SampleTime& time,
                                                                             std::uint64_t started);
    [[nodiscard]] double sampleInterval(const SampleTime& time);

    // Steps of the pass for one instance.
    void noteUse(const AgentInstance& instance, const Matches& matches, double interval, Date now,
                 AgentEvidence& evidence, std::set<ProcessIdentity>& liveUnits);
    void noteHooks(const AgentInstance& instance, const Matches& matches, const HookStates& states, Date now,
                   AgentEvidence& evidence, std::set<std::string>& watched) const;
    [[nodiscard]] bool claudeRemoteControl(const std::vector<ProcessInfoRow>& rows, const Matches& matches);

    Sources sources_;
    std::unordered_map<std::int32_t, MatchEntry> matchCache_;
    std::vector<std::string> matchUserNames_;
    std::uint64_t matchPass_ = 0;
    std::optional<SampleTime> previous_;       // the last sample assembled from a process table
    std::optional<EvidenceSample> lastSample_; // the last sample returned
    std::optional<SampleTime> lastReadableAt_;
    std::unordered_map<ProcessIdentity, ProcessInfoRow> previousRows_; // every row of every instance
    std::unordered_map<ProcessIdentity, std::vector<CPUSample>> childWindows_;
    // Within one sample: the ends of Cursor sessions by hook session key, this sample's
    // hook states, and session names by instance root, written by the agent fillers.
    std::map<std::string, Date> cursorEnds_;
    HookStates sampleHookStates_;
    std::map<ProcessIdentity, std::string> sessionNames_;
    std::optional<HookStateReader> hookReader_;
    FileCache<RemoteAccessDetector::ClaudeSettings> claudeSettingsFiles_;
};

} // namespace velkaro
