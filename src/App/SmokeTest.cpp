#include "App/SmokeTest.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Log.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

namespace velkaro {
namespace {

struct Run {
    bool active = false;
    double seconds = 0;
    std::shared_ptr<FileDefaults> settings;
};

// The statics of the run live until the process ends, which it does with `_exit`: the
// watchdog thread may read the meter to the last moment.
Run& run() {
    static Run* const state = new Run();
    return *state;
}

} // namespace

std::shared_ptr<FileDefaults> SmokeTest::ownSettings(const std::filesystem::path& configFolder) {
    FileDefaults writer(configFolder, std::string(domain));
    // Emptied as a whole before the first write: keys an earlier run left behind go, and a
    // link there (to the user's own settings, say) is removed, never written through.
    std::error_code ignored;
    std::filesystem::remove(writer.path(), ignored);
    auto settings = std::make_shared<FileDefaults>(configFolder, std::string(domain));
    writer.setBool(markerKey, true);
    if (settings->boolean(markerKey) != true) {
        writer.remove(markerKey);
        return nullptr;
    }
    std::filesystem::remove(settings->path(), ignored);
    if (settings->object(markerKey)) {
        writer.remove(markerKey);
        return nullptr;
    }
    return settings;
}

void SmokeTest::prepare(double seconds, const std::filesystem::path& configFolder) {
    Run& state = run();
    state.active = true;
    state.seconds = seconds;
    {
        // A store that cannot be written says so in the log; the smoke run's own message
        // is the one thing it writes then, so the records are kept here and dropped.
        const ScopedLogCapture quiet;
        state.settings = ownSettings(configFolder);
    }
    if (!state.settings) {
        writeAll(STDERR_FILENO, noSettingsText);
        ::_exit(4);
    }
    meter().start();
    SmokeWatchdog::start(meter());
}

bool SmokeTest::isActive() { return run().active; }

double SmokeTest::seconds() { return run().seconds; }

std::shared_ptr<FileDefaults> SmokeTest::settings() { return run().settings; }

SmokeMeter& SmokeTest::meter() {
    static SmokeMeter* const meter = new SmokeMeter();
    return *meter;
}

void SmokeTest::countSceneEvaluation() { meter().countScene(); }

PanelInput SmokeTest::panelInput() {
    struct Agent {
        const char* id;
        const char* name;
        ReportedState state;
        VerdictReason reason;
        std::optional<HoldCause> cause;
    };
    const std::array<Agent, 5> agents{{
        {"claude", "Claude Code", ReportedState::working, VerdictReason::reportsBusy(), HoldCause::working},
        {"claude", "Claude Code", ReportedState::working, VerdictReason::reportsBusy(), HoldCause::working},
        {"codex", "Codex", ReportedState::working, VerdictReason::runningCommand(3), HoldCause::working},
        {"gemini", "Gemini CLI", ReportedState::waitingForUser, VerdictReason::asksPermission(),
         HoldCause::waitingForUser},
        {"opencode", "opencode", ReportedState::idle, VerdictReason::atPrompt(), std::nullopt},
    }};

    PanelInput input;
    input.decision.hold = true;
    input.decision.lidClosedFlag = false;
    input.decision.headline = HoldHeadline::working(HoldSubject::many(3));
    std::int32_t pid = 100;
    for (const Agent& agent : agents) {
        AgentReading reading{
            .agentID = agent.id,
            .displayName = agent.name,
            .level = AgentDefinition::Level::state,
            .kind = AgentDefinition::Kind::cli,
            .identity = ProcessIdentity{pid++, 0.0},
            .hasLiveSession = false,
            .verdict = AgentVerdict{agent.state, AgentVerdict::Confidence::reported, agent.reason},
            .turn = std::nullopt,
        };
        input.decision.perAgent.push_back(AgentHold{std::move(reading), agent.cause});
    }
    input.mode = AwakeMode::agentWorking;
    input.calendar = UserCalendar::current();
    input.locale = UserLocale::current();
    input.settings = DetectionSettings{};
    input.enabled = true;
    input.onBattery = false;
    input.macSleep = MacSleepState{};
    return input;
}

} // namespace velkaro
