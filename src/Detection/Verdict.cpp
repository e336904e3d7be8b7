/*
 * Turns a verdict's reason into its case name, a compact code and a sentence for the user. The
 * sentence for a reason with a number is worded through HumaneDuration, as a count, an age in
 * seconds or a span in minutes. The code is the name plus, where the reason has one, the number,
 * so it can be told apart without parsing the sentence.
 */
#include "Detection/Verdict.hpp"

#include "Detection/HumaneDuration.hpp"

namespace velkaro {
namespace {

// "a moment" under one minute.
std::string durationOrMoment(std::int64_t seconds) {
    return HumaneDuration::units(static_cast<double>(seconds)).value_or("a moment");
}

// The parts joined with single blanks; the "for" part only when the minutes have a wording.
std::string withMinutes(std::string head, std::int64_t minutes, std::string_view tail) {
    // With 0 minutes and an empty tail the result can shrink to the bare head, such as "No
    // activity", so the head must read as a sentence by itself.
    std::string sentence = std::move(head);
    if (auto duration = HumaneDuration::units(static_cast<double>(minutes) * 60))
        sentence += " for " + *duration;
    if (!tail.empty()) sentence += " " + std::string(tail);
    return sentence;
}

} // namespace

std::string_view VerdictReason::name() const {
    switch (kind) {
    case Kind::runningCommand:
        return "runningCommand";
    case Kind::backgroundJob:
        return "backgroundJob";
    case Kind::writingSessionFile:
        return "writingSessionFile";
    case Kind::workedRecently:
        return "workedRecently";
    case Kind::noActivity:
        return "noActivity";
    case Kind::onlyWeakSigns:
        return "onlyWeakSigns";
    case Kind::reportsBusy:
        return "reportsBusy";
    case Kind::holdsSleepAssertion:
        return "holdsSleepAssertion";
    case Kind::cpuActivity:
        return "cpuActivity";
    case Kind::asksPermission:
        return "asksPermission";
    case Kind::awaitsApproval:
        return "awaitsApproval";
    case Kind::atPrompt:
        return "atPrompt";
    case Kind::alwaysWorkingByRule:
        return "alwaysWorkingByRule";
    case Kind::ignoredByRule:
        return "ignoredByRule";
    }
    // Reached only with a value outside the enumeration, since every case above returns; the name
    // is then empty.
    return {};
}

std::string VerdictReason::code() const {
    std::string result(name());
    // hasNumber() compares positions in Kind, so a new reason with a number must be declared no
    // later than onlyWeakSigns, or its number is dropped here. A count of 0 is still written, as
    // in "runningCommand:0".
    if (hasNumber()) result += ":" + std::to_string(number);
    return result;
}

std::string VerdictReason::text() const {
    switch (kind) {
    case Kind::runningCommand:
        return "Running " + HumaneDuration::counted(number, "command");
    case Kind::backgroundJob:
        return "Running " + HumaneDuration::counted(number, "background task");
    case Kind::writingSessionFile:
        // Here the number is in seconds, while noActivity and onlyWeakSigns below carry whole
        // minutes; swapping the helpers would misstate the time by a factor of 60.
        return "Wrote to its session " + durationOrMoment(number) + " ago";
    case Kind::workedRecently:
        return "Last worked " + durationOrMoment(number) + " ago";
    case Kind::noActivity:
        return withMinutes("No activity", number, "");
    case Kind::onlyWeakSigns:
        return withMinutes("Using the processor", number, "with no other sign of work");
    case Kind::reportsBusy:
        return "Working on a task";
    case Kind::holdsSleepAssertion:
        return "Asking your computer to stay awake";
    case Kind::cpuActivity:
        return "Using the processor";
    case Kind::asksPermission:
        return "Waiting for your answer";
    case Kind::awaitsApproval:
        return "Waiting for your approval";
    case Kind::atPrompt:
        return "Ready for your next message";
    case Kind::alwaysWorkingByRule:
        return "You set this agent to always count as working";
    case Kind::ignoredByRule:
        return "You set agent zumbrel to ignore this agent";
    }
    return {};
}

} // namespace velkaro
