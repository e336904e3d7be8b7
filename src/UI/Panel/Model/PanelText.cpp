/*
 * Words what the panel shows and speaks: headlines, button titles, session states, battery lines
 * and reasons for sleeping. Callers pass in the state, the times and the calendar, and get
 * finished English text back. Session durations pass through one helper that yields nothing below
 * a minute, after which the caller chooses between "a moment ago" and the bare state. The reason
 * for a failed hold is first cut to one short line, so that it fits inside a sentence.
 */
#include "UI/Panel/Model/PanelText.hpp"

#include "Detection/HoldPolicy.hpp"
#include "Detection/HumaneDuration.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Detection/Verdict.hpp"
#include "Platform/Text.hpp"
#include "Wording/Characters.hpp"
#include "Wording/Wording.hpp"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velkaro {

std::string PanelText::percent(int value) {
    return Wording::percent(value);
}

std::string PanelText::phrase(const HoldSubject& subject, std::string_view one, std::string_view many) {
    return subject.phrase(one, many);
}

std::string PanelText::timeLeft(double seconds) {
    return HumaneDuration::timeLeft(seconds);
}

std::string PanelText::moreTime(double seconds) {
    return HumaneDuration::moreTime(seconds);
}

// The clause `headline` adds after a comma to the subtitle of a held wait. A coming sleep is given
// as a time, while letting go promises only a minimum ("for at least"). For any other outlook
// there is no clause and the subtitle stays bare.
std::optional<std::string> PanelText::waitingEnd(const SleepOutlook& outlook) {
    if (const auto* sleeps = std::get_if<SleepOutlook::MacSleepsIn>(&outlook.value))
        return "your computer sleeps in " + timeLeft(sleeps->seconds);
    if (const auto* letsGo = std::get_if<SleepOutlook::LetsGoIn>(&outlook.value))
        return "for at least " + moreTime(letsGo->seconds);
    return std::nullopt;
}

namespace {

// "for " and the duration of `seconds`, from one minute on; nothing before or without.
std::optional<std::string> forDuration(std::optional<double> seconds) {
    // An unknown time and one too short to name both give nothing. Callers that must tell them
    // apart test `seconds` again.
    if (!seconds) return std::nullopt;
    if (auto words = HumaneDuration::units(*seconds)) return "for " + *words;
    return std::nullopt;
}

} // namespace

// Lowers only the first character, so "Needs attention" becomes "agent zumbrel: needs attention"
// and capitals later in the sentence survive.
std::string PanelText::spoken(std::string_view sentence) {
    return "agent zumbrel: " + Characters::firstLowercased(sentence);
}

// The text is built on the first call and lives until the program ends, so the returned reference
// stays valid. The same goes for the other fixed texts returned by reference.
const std::string& PanelText::menuBarAwake() {
    static const std::string text = spoken("Your computer stays awake");
    return text;
}

const std::string& PanelText::menuBarWaiting() {
    static const std::string text = spoken("An agent is waiting for you");
    return text;
}

const std::string& PanelText::menuBarCanSleep() {
    static const std::string text = spoken("Your computer can sleep");
    return text;
}

const std::string& PanelText::menuBarPaused() {
    static const std::string text = spoken("Paused");
    return text;
}

const std::string& PanelText::menuBarOff() {
    static const std::string text = spoken("Off");
    return text;
}

const std::string& PanelText::menuBarNeedsAttention() {
    static const std::string text = spoken("Needs attention");
    return text;
}

std::string PanelText::cannotHold(std::string_view why) {
    // The limit applies to the reason alone, not to the whole sentence. The reason may end in an
    // ellipsis or a closing parenthesis, and no full stop is added.
    return "agent zumbrel cannot keep your computer awake because " + oneLine(why, whyLimit);
}

std::string PanelText::helperNotAllowedYet(HelperSilence why) {
    std::string text = "The system has not yet let the helper keep your computer awake with the lid closed.";
    // The leading space separates it from the first sentence, the trailing one from the verb that
    // each case appends.
    constexpr std::string_view polkit = " polkit, which tells the helper who may do this, ";
    switch (why) {
    // The first sentence stands alone when no cause is known.
    case HelperSilence::unexplained: break;
    case HelperSilence::helperSilent: text += " The helper gives no answer."; break;
    case HelperSilence::noPolkit: text += std::string(polkit) + "is not running."; break;
    case HelperSilence::polkitSilent: text += std::string(polkit) + "gives no answer."; break;
    case HelperSilence::polkitUnreadable:
        text += std::string(polkit) + "answers in a way the helper cannot read.";
        break;
    }
    return text;
}

std::string PanelText::cannotHoldSpoken(std::string_view why) {
    // Cut with the same limit as in `cannotHold`, so the shown and the spoken reason end at the
    // same place.
    return spoken("Cannot keep your computer awake because " + oneLine(why, whyLimit));
}

// Keeps the first line of `text` in at most `limit` characters, for a limit of one or more. If
// nothing visible is lost the line comes back as it is; otherwise an ellipsis marks the loss, also
// when the first line alone would have fitted.
std::string PanelText::oneLine(std::string_view text, std::size_t limit) {
    const std::size_t lineEnd = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, lineEnd);
    // Only visible text after the line break counts as lost: "busy" with a final line break stays
    // "busy", but with a second line "retry" it becomes "busy…".
    const bool more = lineEnd != std::string_view::npos &&
                      text.find_first_not_of(" \t\r\n", lineEnd) != std::string_view::npos;
    if (!more && Characters::count(line) <= limit) return std::string(line);
    // Cut: what is shown leaves room for the ellipsis and for closing the parentheses it
    // opened, which the cut took the ends of.
    const auto unclosed = [](std::string_view shown) {
        // A closing parenthesis with no open one before it is ignored, so it cannot cancel one
        // that opens later.
        std::size_t open = 0;
        for (const char c : shown) {
            if (c == '(') ++open;
            else if (c == ')' && open > 0) --open;
        }
        return open;
    };
    std::string shown(line);
    // Each round reserves room for the parentheses the last round found open. With limit 10, "abc
    // (defghij)" is first cut to "abc (defg", which leaves one open; the next round has room for 8
    // and gives "abc (def…)", exactly 10 characters. `closing` grows on every further round and
    // cannot exceed the parentheses in the line, so the loop ends.
    for (std::size_t closing = 0;;) {
        // One place goes to the ellipsis and one to each closing parenthesis. The comparison comes
        // first because the unsigned subtraction would wrap around below zero.
        const std::size_t room = limit > closing + 1 ? limit - closing - 1 : 0;
        if (Characters::count(shown) > room) shown = Characters::prefix(line, room);
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t'))
            shown.pop_back();
        const std::size_t open = unclosed(shown);
        // Adds `open` and not `closing`, because the shorter cut may have removed an opening
        // parenthesis: with limit 6, "abc (defg" ends as "abc…".
        if (open <= closing) return shown + "\u2026" + std::string(open, ')');
        closing = open;
    }
}

std::string PanelText::nothingOpened(std::string_view address, OpenFailure why) {
    const std::string opened = "Nothing on this computer opened " + std::string(address) + ". ";
    // The two causes need different remedies: installing the opener, or choosing a browser for it
    // to start.
    if (why == OpenFailure::noOpener)
        return opened + "No program that opens web addresses is installed: install the xdg-utils package.";
    return opened + "Set a default web browser in your desktop's settings.";
}

std::string PanelText::shownAddress(std::string_view address) {
    constexpr std::string_view mail = "mailto:";
    if (address.starts_with(mail)) return std::string(address.substr(mail.size()));
    // Drops the query and the fragment, so "page?a=1#b" is shown as "page". With neither present
    // the search gives `npos` and the whole address is kept.
    return std::string(address.substr(0, address.find_first_of("?#")));
}

const std::string& PanelText::reachableCost() {
    static const std::string text = "Uses about " + percent(1) + " of battery per hour";
    return text;
}

std::string PanelText::time(Date date, const UserCalendar& calendar, const UserLocale& locale) {
    // Infinite and NaN dates have no clock time, so they give an empty text before ICU sees them.
    if (!std::isfinite(date)) return {};
    const icu::Locale where(locale.id.c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
    UErrorCode status = U_ZERO_ERROR;
    // The calendar brings the user's time zone into the format, which would otherwise use ICU's
    // default zone. The calendar takes ownership of the zone object created here.
    auto gregorian = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZone)), where, status);
    if (!format || U_FAILURE(status)) return {}; // no locale data at all
    // The format takes ownership of the calendar, hence `release`; keeping it in the smart pointer
    // as well would free it twice.
    format->adoptCalendar(gregorian.release());
    icu::UnicodeString text;
    // ICU counts in milliseconds, `date` in seconds.
    format->format(date * 1000, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Picks title and subtitle by the kind of the headline. A failed lock changes only the title of
// the kinds that claim a hold; their subtitle still tells what the hold is wanted for.
PanelText::Headline PanelText::headline(const HoldHeadline& headline, const SleepOutlook& outlook, Date now,
                                        const UserCalendar& calendar, const UserLocale& locale, bool lockFailed) {
    constexpr std::string_view canSleep = "Your computer can sleep";
    // No lock holds the computer: the title claims no hold; the attention line says why.
    const std::string_view staysAwake = lockFailed ? canSleep : "Your computer stays awake";
    constexpr std::string_view stopped = "agent zumbrel has stopped";
    // This and `until` dereference without a check, so call them only in cases whose kind carries
    // a subject or an end time. As lambdas they do nothing for the other kinds.
    const auto subject = [&]() -> const HoldSubject& { return *headline.subject(); };
    const auto until = [&] { return time(*headline.until(), calendar, locale); };
    using Kind = HoldHeadline::Kind;
    switch (headline.kind()) {
    case Kind::working:
        return {std::string(staysAwake), phrase(subject(), "is working", "are working")};
    case Kind::waitingHeld: {
        std::string subtitle = phrase(subject(), "is waiting for you", "are waiting for you");
        if (auto end = waitingEnd(outlook)) subtitle += ", " + *end;
        return {std::string(staysAwake), subtitle};
    }
    case Kind::finishedRecently:
        // Both forms are alike because "finished" does not change with the number of agents.
        return {std::string(staysAwake), phrase(subject(), "finished a moment ago", "finished a moment ago")};
    case Kind::open:
        return {std::string(staysAwake), phrase(subject(), "is open", "are open")};
    case Kind::reachable:
        return {std::string(staysAwake), "Reachable until " + until()};
    case Kind::idle:
        // A single agent is named; any other subject gets the general sentence.
        if (const auto* one = std::get_if<HoldSubject::One>(&subject().who))
            return {std::string(canSleep), one->name + " is idle"};
        return {std::string(canSleep), "All agents are idle"};
    case Kind::waitingReleased:
        return {std::string(canSleep), phrase(subject(), "is waiting for you", "are waiting for you")};
    case Kind::safetyStop: {
        const SafetyStop stop = *headline.stop();
        switch (stop.kind()) {
        case SafetyStop::Kind::batteryLow:
            return {std::string(stopped), "The battery is at " + percent(stop.percent().value_or(0))};
        case SafetyStop::Kind::weakCharger:
            return {std::string(stopped),
                    "Your charger is too weak and the battery is at " + percent(stop.percent().value_or(0))};
        case SafetyStop::Kind::tooHot:
            return {std::string(stopped), "Your computer got too hot"};
        }
        break;
    }
    case Kind::paused: {
        // Compares calendar days, not hours: a pause of 30 minutes begun at 23:45 ends at 00:15
        // and reads "Starts again tomorrow at". Any end on another day than `now` is worded as
        // tomorrow.
        const bool today = calendar.isSameDay(*headline.until(), now);
        return {"agent zumbrel is paused", (today ? "Starts again at " : "Starts again tomorrow at ") + until()};
    }
    case Kind::alwaysOn:
        return {std::string(staysAwake), "Until you turn it off"};
    case Kind::remoteAccess:
        return {std::string(staysAwake), "Reachable while plugged in"};
    case Kind::noAgents:
        // Goes on to the final return, which also serves a safety stop that matches no case above.
        break;
    case Kind::switchedOff:
        return {"agent zumbrel is off", "Your computer sleeps as usual"};
    }
    return {std::string(canSleep), "No agent is open"};
}

// The payloads are dereferenced unchecked. That relies on the factories of `PanelAction`, the only
// public way to make one from parts, which pair each of these kinds with its payload. A new kind
// with a payload must keep to that pairing, and without a case here its title would be empty.
std::string PanelText::title(const PanelAction& action) {
    using Kind = PanelAction::Kind;
    switch (action.kind()) {
    case Kind::pause:
        switch (*action.pauseChoice()) {
        case PauseChoice::thirtyMinutes:
            return "Pause for 30 minutes";
        case PauseChoice::oneHour:
            return "Pause for 1 hour";
        case PauseChoice::untilTomorrow:
            return "Pause until tomorrow";
        }
        break;
    case Kind::stayReachable:
        switch (*action.reachableChoice()) {
        case ReachableChoice::oneHour:
            return "Stay reachable for 1 hour";
        case ReachableChoice::twoHours:
            return "Stay reachable for 2 hours";
        case ReachableChoice::fourHours:
            return "Stay reachable for 4 hours";
        }
        break;
    case Kind::setAgentRule:
        switch (action.agentRule()->rule) {
        case AgentRule::automatic:
            return "Automatic";
        case AgentRule::alwaysWorkingWhileOpen:
            return "This agent is working";
        case AgentRule::ignore:
            return "Ignore this agent";
        }
        break;
    case Kind::goToAgent:
        return "Go to " + action.goTo()->app;
    case Kind::allowHelperAgain:
        return "Allow the helper again";
    case Kind::tryHelperAgain:
        return "Try again";
    case Kind::setUpLidClosed:
        return "Set up\u2026";
    case Kind::dismissLidClosedHint:
    case Kind::dismissSleepNote:
        return "Dismiss";
    case Kind::resume:
        return "Resume";
    case Kind::stopReachable:
        return "Stop";
    case Kind::agentNotListed:
        return "My agent is not listed";
    case Kind::openAgentSettings:
        return "Open agent settings\u2026";
    case Kind::openHelp:
        return "Help\u2026";
    }
    return {};
}

std::string PanelText::help(const std::optional<PanelAction>& goTo, std::string_view hint) {
    std::vector<std::string> parts;
    if (goTo) parts.push_back(title(*goTo));
    parts.emplace_back(hint);
    // Without this an empty hint would leave a dangling line break after the title. With neither a
    // title nor a hint the result is empty.
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return joined(parts, "\n");
}

// Zero counts are left out, so an empty list means that no session works or waits; `groupSpoken`
// relies on this.
std::vector<std::string> PanelText::activeCounts(int working, int waiting) {
    std::vector<std::string> counts;
    if (working >= 1) counts.push_back(std::to_string(working) + " working");
    if (waiting >= 1) counts.push_back(std::to_string(waiting) + " waiting for you");
    return counts;
}

std::string PanelText::groupSpoken(int working, int waiting, int idle) {
    std::vector<std::string> counts = activeCounts(working, waiting);
    // Only an entirely idle group names its sessions in full. Counts of 2, 1 and 3 give "2
    // working, 1 waiting for you, 3 idle".
    if (counts.empty()) return HumaneDuration::counted(idle, "idle session");
    if (idle >= 1) counts.push_back(std::to_string(idle) + " idle");
    return joined(counts, ", ");
}

std::string PanelText::idle(std::optional<double> seconds, bool finished) {
    // A session idle for 300 seconds reads "Idle for 5 minutes". At 20 seconds there is no
    // duration, so it reads "Finished a moment ago" if it finished and plain "Idle" if not. An
    // unknown time also gives "Idle".
    if (auto duration = forDuration(seconds)) return "Idle " + *duration;
    if (seconds && finished) return "Finished a moment ago";
    return "Idle";
}

std::string PanelText::working(const VerdictReason& reason, std::optional<double> seconds, bool startSeen) {
    const std::optional<std::string> duration = forDuration(seconds);
    // A command or background job keeps its own text, with the duration added when there is one. A
    // rule that always counts as working shows no duration, even when one is known. The remaining
    // reasons share the general wording below the switch.
    switch (reason.kind) {
    case VerdictReason::Kind::runningCommand:
    case VerdictReason::Kind::backgroundJob:
        return duration ? reason.text() + " " + *duration : reason.text();
    case VerdictReason::Kind::alwaysWorkingByRule:
        return "Always counts as working";
    default:
        break;
    }
    if (duration) return "Working " + *duration;
    // A short time alone does not prove a recent start, so "a moment ago" is said only when the
    // start itself was seen.
    if (seconds && startSeen) return "Started a moment ago";
    return "Working";
}

std::string PanelText::waiting(std::optional<double> seconds, bool startSeen) {
    if (auto duration = forDuration(seconds)) return "Waiting for your answer " + *duration;
    // The same condition as in `working`: the time must be known, below a minute, and counted from
    // a start that was seen.
    if (seconds && startSeen) return "Asked you a moment ago";
    return "Waiting for your answer";
}

std::string PanelText::batterySpoken(int percent, int floor) {
    // Spells out "percent" instead of using the sign from `percent()`, since this text is for
    // speech.
    return "Battery " + std::to_string(percent) + " percent, agent zumbrel lets your computer sleep at " +
           std::to_string(floor) + " percent";
}

// Takes the restart level ready-made; `PanelBattery` adds the margin to the floor before calling.
std::string PanelText::batterySpokenStopped(int percent, int recovery) {
    return "Battery " + std::to_string(percent) + " percent, agent zumbrel starts again at " +
           std::to_string(recovery) + " percent";
}

std::string PanelText::sleepReason(const SleepReason& reason) {
    if (const auto* battery = std::get_if<SleepReason::Battery>(&reason.value))
        return "the battery was at " + percent(battery->percent);
    // The hold time is named in units, and one too short for them reads "longer than a moment".
    if (const auto* waited = std::get_if<SleepReason::WaitedTooLong>(&reason.value))
        return phrase(waited->subject, "waited", "waited") + " for you longer than " +
               HumaneDuration::units(waited->hold).value_or("a moment");
    if (std::holds_alternative<SleepReason::LidClosedNoHelper>(reason.value))
        return "the lid was closed on battery and the helper is not set up";
    if (std::holds_alternative<SleepReason::LidClosedSettingOff>(reason.value))
        return "the lid was closed on battery and staying awake with the lid closed is turned off";
    if (std::holds_alternative<SleepReason::TooHot>(reason.value)) return "your computer got too hot";
    // Reached by every reason not tested above, so a new alternative needs its own test before
    // this line or it will be reported as a pause.
    return "agent zumbrel was paused";
}

} // namespace velkaro
