/*
 * Turns one reading of the process table into one evidence sample for each call of collect. The
 * rows are matched against the catalog and grouped into instances, and each instance then passes
 * through its agent's file step, the usage step and the hook step. When the table cannot be read,
 * unreadableTable either has the last sample repeated or hands back an empty table that runs
 * through the same pass. The steps share member state, so their order matters: the previous rows
 * and the file caches stay in place during the instance loop and are replaced or trimmed only
 * after it.
 */
#include "Detection/EvidenceCollector.hpp"

#include "Detection/SystemProcessCensus.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/FileIO.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <utility>

namespace velkaro {
namespace {

// How long a failing process table may be bridged by repeating the last sample.
constexpr double carryForwardLimit = 30;

// `started` must come from awakeNanoseconds too, since readings of two different clocks cannot be
// subtracted.
double secondsSince(std::int64_t started) {
    return static_cast<double>(awakeNanoseconds() - started) / 1e9;
}

EvidenceSample emptySample(const SampleTime& time) {
    EvidenceSample sample;
    sample.frame.at = time.at;
    return sample;
}

// The awake-clock difference when both readings exist and the clock did not go back,
// else the wall-clock difference.
double elapsed(const SampleTime& from, const SampleTime& to) {
    // Awake readings of 50 and 62 give 12 even when the wall clock was set an hour ahead in
    // between. The wall-clock fallback can come out negative, so callers must be ready for that.
    if (from.awake && to.awake && *to.awake >= *from.awake) return *to.awake - *from.awake;
    return to.at - from.at;
}

} // namespace

// Wires each source to the given roots, so that a fixture tree or private bus replaces the real
// one throughout. The agents' folders all derive from the one home folder that Places resolves
// from the environment.
EvidenceCollector::Sources EvidenceCollector::Sources::system(const SystemRoots& roots) {
    const EnvironmentLookup environment = roots.environment ? roots.environment : processEnvironment();
    const Places places = Places::resolve(environment);
    const AwakeClock clock = AwakeClock::system();
    Sources sources;
    sources.census = std::make_shared<SystemProcessCensus>(roots.procfs);
    sources.assertions = std::make_shared<SystemPowerAssertions>(roots.busAddress);
    sources.power = std::make_shared<SystemPowerContext>(SystemPowerContext::Roots{
        .sysfs = roots.sysfs, .procfs = roots.procfs, .busAddress = roots.busAddress});
    sources.openFiles = std::make_shared<SystemOpenFiles>(roots.procfs);
    sources.catalog = AgentCatalog::standard();
    sources.claudeSessions = ClaudeSessionStateReader::forHome(places.home);
    sources.claudeJobs = ClaudeJobStateReader::forHome(places.home);
    sources.claudeProjects = places.home / ".claude" / "projects";
    sources.codexRollouts = CodexRolloutReader::forHome(places.home);
    sources.cursorTranscripts = CursorTranscriptReader::forHome(places.home);
    sources.rolloutSearchBudget = defaultRolloutSearchBudget;
    // Both antigravity ids have the same target on purpose of lookup: pollActivity keeps one
    // reader per agent id, so each id compares against its own earlier snapshot and a poll for one
    // does not use up the change for the other.
    sources.fileActivityTargets = {{"opencode", FileActivityReader::opencode(places.home)},
                                   {"antigravity-desktop", FileActivityReader::antigravity(places.home)},
                                   {"antigravity", FileActivityReader::antigravity(places.home)}};
    sources.hookDirectory = HookStateFile::directory(environment);
    sources.claudeSettings = places.home / ".claude" / "settings.json";
    sources.now = [] { return SystemClocks::shared().wallNow(); };
    sources.awakeSeconds = clock.awake;
    // The path is captured by value because this function outlives `roots`, which is a temporary
    // when system() is called without arguments.
    sources.bootTimeShift = [procfs = roots.procfs] { return SystemProcessCensus::bootTimeShift(procfs); };
    return sources;
}

// `sources_` is declared before `rolloutTails_` and is therefore initialised first. The budget has
// to be read from the member, because the parameter has already been moved from.
EvidenceCollector::EvidenceCollector(Sources sources)
    : sources_(std::move(sources)), rolloutTails_(sources_.rolloutSearchBudget) {
    if (sources_.hookDirectory) {
        hookReader_ = HookStateReader{.directory = *sources_.hookDirectory,
                                      .files = {},
                                      .graceTime = HookStateReader::defaultGraceTime,
                                      .bootTimeShift = sources_.bootTimeShift};
        hookReader_->prepare();
    }
}

EvidenceCollector::MemorySizes EvidenceCollector::memorySizes() const {
    return {.matchCache = matchCache_.size(),
            .previousRows = previousRows_.size(),
            .childWindows = childWindows_.size(),
            .hookFiles = hookReader_ ? hookReader_->files.entries.size() : 0,
            .claudeSettingsFiles = claudeSettingsFiles_.entries.size(),
            .sessionFiles = sessionFiles_.entries.size(),
            .jobFiles = jobFiles_.entries.size(),
            .transcripts = transcripts_.entries.size(),
            .transcriptChoices = transcriptChoices_.size(),
            .rolloutTails = rolloutTails_.entries.size(),
            .rolloutCwds = rolloutCwds_.size(),
            .cursorTails = cursorTails_.entries.size(),
            .activityReaders = activityReaders_.size()};
}

// Both clocks are read together at the start of a pass, and this one pair stands for the whole
// sample. Without an awake clock the second reading stays absent, and the interval calculations
// fall back to wall time.
SampleTime EvidenceCollector::sampleTime() const {
    SampleTime time{.at = sources_.now(), .awake = std::nullopt};
    if (sources_.awakeSeconds) time.awake = sources_.awakeSeconds();
    return time;
}

FrameContext EvidenceCollector::freshContext(bool remoteAccess) const {
    const PowerReading power = sources_.power->read();
    return {.onBattery = power.onBattery,
            .batteryPercent =
                power.batteryPercent ? std::optional<std::int64_t>(*power.batteryPercent) : std::nullopt,
            .lidClosed = power.lidClosed,
            .thermalState = power.thermalState,
            .remoteAccessDetected = remoteAccess,
            .charging = power.charging};
}

// Reads the table, prepares what all instances share, fills one evidence record per instance, then
// trims the memories. A repeated sample returns before any of this state is touched, so the next
// assembled sample still compares with the last assembled one.
EvidenceSample EvidenceCollector::collect(const std::vector<std::string>& userNames) {
    const std::int64_t started = awakeNanoseconds();
    const SampleTime time = sampleTime();

    auto table = sources_.census->snapshot();
    // An empty table from unreadableTable looks like a system without processes, so this flag
    // records whether the rows were really read. The hook step below depends on the difference.
    const bool tableRead = table.has_value();
    std::vector<ProcessInfoRow> rows;
    if (table) {
        rows = std::move(*table);
    } else if (auto fallback = unreadableTable(time, started)) {
        rows = std::move(*fallback);
    } else {
        // unreadableTable stores the repeated sample in `lastSample_` before it returns nothing,
        // so that copy is what goes out here. The empty sample only guards the other case.
        return lastSample_ ? *lastSample_ : emptySample(time);
    }

    const Matches matches = currentMatches(rows, userNames);
    std::vector<AgentInstance> instances = AgentCatalog::instances(rows, matches);
    // Counters that cost a read per process are read for the agents' rows only.
    for (AgentInstance& instance : instances)
        sources_.census->addCounters(instance.rows);
    // The assertion source is not asked when there is no instance that could own one.
    const std::set<std::int32_t> asserting =
        instances.empty() ? std::set<std::int32_t>{} : sources_.assertions->assertingPIDs();
    // This must run before the loop, because after a gap it clears the child windows that the
    // usage step receives its interval for.
    const double interval = sampleInterval(time);

    EvidenceSample sample;
    sample.frame.at = time.at;
    sample.frame.awake = time.awake;
    // The probe comes first, and a true answer skips the Claude check.
    const bool remoteAccess = remoteAccessProbe() || claudeRemoteControl(rows, matches);
    sample.frame.context = freshContext(remoteAccess);

    // Hook states of the whole table, once per sample. Without a table the reader is not
    // asked: it would take every agent for gone and delete their state files. It then
    // forgets the files it keeps, as every reader forgets what a sample did not use.
    if (hookReader_) {
        if (tableRead)
            sampleHookStates_ = hookReader_->states(rows, time.at, hookFreshness, hookWorkingLimit);
        else
            hookReader_->files.endSample();
        sample.watchedFiles.insert(hookReader_->directory.string());
    }

    // Worked out once for all instances before the loop, since the rollout files are assigned
    // across every Codex instance of the sample and fillCodex handles only one.
    sessionRollouts_ = codexSessionRollouts(instances, matches, time.at);

    std::unordered_map<ProcessIdentity, ProcessInfoRow> rowsByIdentity;
    std::set<ProcessIdentity> liveUnits;
    std::map<std::string, FileActivity> activities; // polled this sample, by agent id
    for (const AgentInstance& instance : instances) {
        // Rows are recorded before an instance can be skipped below, so even a Claude instance
        // left out of this sample has its rows available for comparison in the next one.
        for (const ProcessInfoRow& row : instance.rows)
            rowsByIdentity.insert_or_assign(ProcessIdentity::of(row), row);

        const AgentDefinition& definition = *instance.definition;
        AgentEvidence evidence;
        evidence.agentID = definition.id;
        evidence.displayName = definition.displayName;
        evidence.level = definition.level;
        evidence.kind = definition.kind;
        // An instance that was only possibly a session is reported as a session. Every other role
        // passes through unchanged.
        evidence.role = instance.role == AgentRole::helperMaybeSession ? AgentRole::session : instance.role;
        evidence.pid = instance.rootPID;
        evidence.startTime = instance.rootStartTime;

        // Evidence from the agent's own files, before the activity step, which reads what
        // they reported.
        if (definition.id == "claude") {
            // Skipping here also keeps the instance out of `liveUnits` and `roots`, so the
            // trimming at the end drops its remembered transcript choice.
            if (!fillClaude(evidence, instance, matches, time.at, sample.watchedFiles))
                continue; // no agent session: left out of the sample
        } else if (codexIDs.contains(definition.id)) {
            fillCodex(evidence, instance, matches, time.at, sample.watchedFiles);
        } else if (definition.id == "cursor-desktop") {
            fillCursor(evidence, instance, time.at, sample.watchedFiles);
        } else if (const auto target = sources_.fileActivityTargets.find(definition.id);
                   target != sources_.fileActivityTargets.end()) {
            noteFileActivity(definition, target->second, time.at, activities, evidence);
        }

        noteUse(instance, matches, interval, time.at, evidence, liveUnits);

        // For this agent only the root process counts as owner of a sleep assertion; for the
        // others, any process of the instance does.
        if (definition.id == "cursor-desktop") {
            evidence.ownsSleepAssertion = asserting.contains(instance.rootPID);
        } else {
            evidence.ownsSleepAssertion = std::ranges::any_of(
                instance.rows, [&](const ProcessInfoRow& row) { return asserting.contains(row.pid); });
        }

        noteHooks(instance, matches, sampleHookStates_, time.at, evidence, sample.watchedFiles);

        // The hint is keyed by the same identity as `roots`, so a consumer can join the two. An
        // instance with neither a name nor a terminal gets no entry.
        const ProcessIdentity root = instance.identity();
        sample.frame.agents.push_back(std::move(evidence));
        sample.roots.insert(root);

        SessionHint hint;
        if (const auto name = sessionNames_.find(root); name != sessionNames_.end()) hint.name = name->second;
        if (!instance.rows.empty()) hint.terminal = terminalName(instance.rows.front().tty);
        if (hint.name || hint.terminal) sample.sessionHints.emplace(root, std::move(hint));
    }

    // The end of the sample: scratch emptied, what the next sample compares with kept, and
    // every per-process and per-file memory cut down to what this sample used.
    sessionNames_.clear();
    cursorEnds_.clear();
    sampleHookStates_.clear();
    sessionRollouts_.clear();
    previous_ = time;
    // Replaced only now, so that the whole loop still saw the earlier sample's rows.
    previousRows_ = std::move(rowsByIdentity);
    std::erase_if(childWindows_, [&](const auto& entry) { return !liveUnits.contains(entry.first); });
    std::erase_if(activityReaders_, [&](const auto& entry) { return !activities.contains(entry.first); });
    std::erase_if(transcriptChoices_, [&](const auto& entry) { return !sample.roots.contains(entry.first); });
    sessionFiles_.endSample();
    jobFiles_.endSample();
    transcripts_.endSample();
    rolloutTails_.endSample();
    cursorTails_.endSample();
    claudeSettingsFiles_.endSample();

    sample.cost = secondsSince(started);
    lastSample_ = sample;
    lastReadableAt_ = time;
    return sample;
}

// Returns the seconds the usage figures cover, or 0 when there is nothing to compare with: on the
// first sample, or across a gap. Awake time is preferred, and wall time serves when either reading
// is missing or the awake clock went back.
double EvidenceCollector::sampleInterval(const SampleTime& time) {
    if (SampleGap::length(previous_, time)) {
        childWindows_.clear(); // no processor sample may span the gap
        return 0;
    }
    if (!previous_) return 0;
    if (previous_->awake && time.awake && sources_.awakeSeconds && *time.awake >= *previous_->awake)
        return *time.awake - *previous_->awake;
    return time.at - previous_->at;
}

// Matches by pid, reusing earlier results. A process that matched nothing is cached as well, so it
// is not put through the catalog again on each pass. New user names empty the cache, because the
// catalog's answer depends on them.
EvidenceCollector::Matches EvidenceCollector::currentMatches(const std::vector<ProcessInfoRow>& rows,
                                                             const std::vector<std::string>& userNames) {
    if (userNames != matchUserNames_) {
        matchUserNames_ = userNames;
        matchCache_.clear();
    }
    // Entries are updated in place; those of pids missing from this table drop out.
    ++matchPass_;
    Matches result;
    result.reserve(64);
    for (const ProcessInfoRow& row : rows) {
        MatchEntry& entry = matchCache_[row.pid];
        // The start time catches a pid taken over by another process, while path and arguments
        // catch a process that replaced its program. Pass 0 marks an entry just created by the
        // lookup; real passes start at 1.
        const bool reusable = entry.pass != 0 && entry.startTime == row.startTime &&
                              entry.executablePath == row.executablePath && entry.arguments == row.arguments;
        if (!reusable) {
            entry = MatchEntry{.startTime = row.startTime,
                               .executablePath = row.executablePath,
                               .arguments = row.arguments,
                               .match = sources_.catalog.match(row, userNames),
                               .pass = 0};
        }
        entry.pass = matchPass_;
        if (entry.match) result.emplace(row.pid, *entry.match);
    }
    // An entry still carrying an older pass number belongs to a pid that was not in this table.
    std::erase_if(matchCache_, [&](const auto& item) { return item.second.pass != matchPass_; });
    return result;
}

// Returns nothing when collect should return the repeated sample, and an empty table when
// repeating is not allowed.
std::optional<std::vector<ProcessInfoRow>> EvidenceCollector::unreadableTable(const SampleTime& time,
                                                                              std::uint64_t started) {
    if (!lastReadableAt_) {
        lastSample_.reset();
        return std::vector<ProcessInfoRow>{};
    }
    // The age is counted from `lastReadableAt_`, which a repeat does not move, so repeats cannot
    // prolong themselves. With that time at 100, a failure at 120 repeats the sample, while one at
    // 131 drops it. A negative age drops it too.
    const double age = elapsed(*lastReadableAt_, time);
    if (!(age >= 0 && age <= carryForwardLimit) || !lastSample_) {
        lastSample_.reset();
        return std::vector<ProcessInfoRow>{};
    }

    // Repeat the last sample at this time with fresh power, lid and heat and no usage
    // figures, so nothing is inferred from it.
    EvidenceSample carried = *lastSample_;
    carried.frame.at = time.at;
    carried.frame.awake = time.awake;
    // Remote access is carried over from the repeated frame, because checking it anew would need
    // the process rows.
    carried.frame.context = freshContext(carried.frame.context.remoteAccessDetected);
    for (AgentEvidence& agent : carried.frame.agents) {
        agent.subtreeCPUSeconds = 0;
        agent.sampleInterval = 0;
        agent.energyNanojoules.reset();
        agent.logicalWriteBytes.reset();
    }
    carried.cost = secondsSince(started);
    lastSample_ = std::move(carried);
    return std::nullopt;
}

std::optional<std::string> EvidenceCollector::terminalName(std::int32_t device) {
    if (device == -1) return std::nullopt;
    const auto number = static_cast<dev_t>(static_cast<std::uint32_t>(device));
    const unsigned int major = ::major(number);
    const unsigned int minor = ::minor(number);
    std::string name;
    // Each major number covers 256 terminals: major 137 with minor 4 gives (137 - 136) * 256 + 4,
    // which is "pts/260".
    if (major >= 136 && major <= 143) {
        // Unix98 pseudo-terminals, which sysfs does not list.
        name = "pts/" + std::to_string((major - 136) * 256 + minor);
    } else {
        const auto uevent = readSmallFile(
            "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) + "/uevent", 4096);
        if (!uevent) return std::nullopt;
        const auto at = uevent->find("DEVNAME=");
        if (at == std::string::npos) return std::nullopt;
        const auto start = at + 8;
        // When no newline follows, the subtraction yields a huge count and substr simply stops at
        // the end of the text.
        name = uevent->substr(start, uevent->find('\n', start) - start);
        if (name.empty()) return std::nullopt;
    }
    // Named only when /dev has that character device.
    struct stat info {};
    const std::string path = "/dev/" + name;
    // Comparing the device number refuses a /dev entry that has the right name but stands for a
    // different device.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != number)
        return std::nullopt;
    return name;
}

} // namespace velkaro
