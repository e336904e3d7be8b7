#include "App/SmokeTest.hpp"

#include <array>

namespace velkaro {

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
