#pragma once

#include "Detection/AgentCatalog.hpp"
#include "Detection/Evidence.hpp"
#include "Detection/FileCache.hpp"
#include "Detection/Hooks/HookStateReader.hpp"
#include "Detection/OpenFiles.hpp"
#include "Detection/PowerAssertions.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/ProcessCensus.hpp"
#include "Detection/Readers/ClaudeSessionStateReader.hpp"
#include "Detection/Readers/ClaudeTranscriptReader.hpp"
#include "Detection/Readers/CodexRolloutReader.hpp"
#include "Detection/Readers/CodexRolloutTracker.hpp"
#include "Detection/Readers/CursorTranscriptReader.hpp"
#include "Detection/Readers/FileActivityReader.hpp"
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
#include <string_view>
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
    static constexpr std::uint64_t defaultRolloutSearchBudget = 8'388'608;

    // Everything the collector reads from outside.
    struct Sources {
        std::shared_ptr<ProcessCensusing> census;
        std::shared_ptr<PowerAssertionListing> assertions;
        std::shared_ptr<PowerContextReading> power;
        std::shared_ptr<OpenFileListing> openFiles;
        AgentCatalog catalog;
        // The agents' own files, under the user's home folder.
        ClaudeSessionStateReader claudeSessions;  // ".claude/sessions"
        ClaudeJobStateReader claudeJobs;          // ".claude/jobs"
        std::filesystem::path claudeProjects;     // ".claude/projects": one transcript folder per project
        CodexRolloutReader codexRollouts;         // ".codex/sessions"
        CursorTranscriptReader cursorTranscripts; // ".cursor/projects"
        // Bytes the rollout tracker may scan per sample while it searches files backwards.
        std::uint64_t rolloutSearchBudget = defaultRolloutSearchBudget;
        // Agents judged by the activity of their data files, by agent id.
        std::map<std::string, FileActivityReader::Target> fileActivityTargets;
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
        // sysfs power and heat probes, the standard catalog, the agents' files under the home
        // folder, the hook state folder of the environment, "~/.claude/settings.json", the
        // wall and awake clocks. Creates nothing.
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
        std::size_t sessionFiles = 0;
        std::size_t jobFiles = 0;
        std::size_t transcripts = 0;
        std::size_t transcriptChoices = 0;
        std::size_t rolloutTails = 0;
        std::size_t rolloutCwds = 0;
        std::size_t cursorTails = 0;
        std::size_t activityReaders = 0;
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

    // The agents whose rollout files the Codex step reads.
    static inline const std::set<std::string, std::less<>> codexIDs{"codex", "codex-desktop"};

    // The name Claude Code gives the transcript folder of a working folder: every ASCII
    // letter and digit kept, every other Unicode scalar (and every byte that is not UTF-8)
    // replaced by "-".
    [[nodiscard]] static std::string claudeProjectName(std::string_view directory);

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

    // Evidence from the agents' own files. The fillers change the evidence in place and add
    // the files they read to `watched`.
    // Claude: session and job files, else the transcript. False: no agent session, leave
    // the instance out of the sample.
    [[nodiscard]] bool fillClaude(AgentEvidence& evidence, const AgentInstance& instance,
                                  const Matches& matches, Date now, std::set<std::string>& watched);
    void fillFromTranscript(AgentEvidence& evidence, const AgentInstance& instance, Date now,
                            std::set<std::string>& watched);
    [[nodiscard]] std::optional<std::string> newestTranscript(const AgentInstance& instance);
    // Codex: the rollout files of every Codex instance of the sample, then each one's turn.
    [[nodiscard]] std::map<ProcessIdentity, std::vector<std::string>>
    codexSessionRollouts(const std::vector<AgentInstance>& instances, const Matches& matches, Date now);
    void fillCodex(AgentEvidence& evidence, const AgentInstance& instance, const Matches& matches, Date now,
                   std::set<std::string>& watched);
    // Cursor: its recent agent transcripts, with the turn ends its hooks recorded.
    void fillCursor(AgentEvidence& evidence, const AgentInstance& instance, Date now,
                    std::set<std::string>& watched);
    // Agents with data files: what changed since the previous poll of the same agent id.
    [[nodiscard]] FileActivity pollActivity(const std::string& agentID,
                                            const FileActivityReader::Target& target);
    // The evidence of one such agent, polling its files once per sample (`polled`, by agent id).
    void noteFileActivity(const AgentDefinition& definition, const FileActivityReader::Target& target,
                          Date now, std::map<std::string, FileActivity>& polled, AgentEvidence& evidence);

    Sources sources_;
    std::unordered_map<std::int32_t, MatchEntry> matchCache_;
    std::vector<std::string> matchUserNames_;
    std::uint64_t matchPass_ = 0;
    std::optional<SampleTime> previous_;       // the last sample assembled from a process table
    std::optional<EvidenceSample> lastSample_; // the last sample returned
    std::optional<SampleTime> lastReadableAt_;
    std::unordered_map<ProcessIdentity, ProcessInfoRow> previousRows_; // every row of every instance
    std::unordered_map<ProcessIdentity, std::vector<CPUSample>> childWindows_;

    // The agents' own files, kept between samples for the files and processes still in use.
    struct RolloutListing {
        Date at = 0;
        std::vector<CodexRolloutFile> files;
    };
    struct CursorListing {
        Date at = 0;
        std::vector<CursorTranscriptFile> files;
    };
    struct TranscriptChoice {
        Date at = 0;
        std::optional<std::string> path; // none: the process had no transcript then
    };
    FileCache<ClaudeSessionState> sessionFiles_;
    FileCache<ClaudeJobState> jobFiles_;
    FileCache<ClaudeTranscriptReader::TailParse> transcripts_;
    CodexRolloutTracker rolloutTails_;
    std::unordered_map<std::string, std::string> rolloutCwds_; // listed rollout path to its working folder
    std::optional<RolloutListing> rolloutListing_;
    std::map<ProcessIdentity, std::vector<std::string>> sessionRollouts_; // replaced every sample
    CursorTranscriptTracker cursorTails_;
    std::optional<CursorListing> cursorListing_;
    std::map<ProcessIdentity, TranscriptChoice> transcriptChoices_;
    std::map<std::string, FileActivityReader> activityReaders_; // by agent id
    // Within one sample: the ends of Cursor sessions by hook session key, this sample's
    // hook states, and session names by instance root, written by the agent fillers.
    std::map<std::string, Date> cursorEnds_;
    HookStates sampleHookStates_;
    std::map<ProcessIdentity, std::string> sessionNames_;
    std::optional<HookStateReader> hookReader_;
    FileCache<RemoteAccessDetector::ClaudeSettings> claudeSettingsFiles_;
};

} // namespace velkaro
