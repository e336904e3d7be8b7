#pragma once

#include "Detection/HoldSubject.hpp"
#include "Models/HelperSilence.hpp"
#include "Platform/Clocks.hpp"
#include "UI/Panel/Model/OpenFailure.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"
#include "Wording/Wording.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro {

class HoldHeadline;
struct SleepOutlook;
struct SleepReason;
struct VerdictReason;

// The panel's and the status item's wording. Pure functions; none fails.
namespace PanelText {

// The status item's spoken labels ("agent zumbrel: your computer stays awake").
[[nodiscard]] const std::string& menuBarAwake();
[[nodiscard]] const std::string& menuBarWaiting();
[[nodiscard]] const std::string& menuBarCanSleep();
[[nodiscard]] const std::string& menuBarPaused();
[[nodiscard]] const std::string& menuBarOff();
[[nodiscard]] const std::string& menuBarNeedsAttention();

// "Uses about 1% of battery per hour".
[[nodiscard]] const std::string& reachableCost();

// The bottom bar's menus: their titles, spoken titles and help.
inline constexpr std::string_view modePicker = "Keep your computer awake";
inline constexpr std::string_view gearMenu = "Settings and more";
inline constexpr std::string_view timerMenu = "Pause or stay reachable";

// The legend of the status icon: a pose and what it says, in the order shown.
struct LegendRow {
    HeroPose pose;
    std::string_view text;
};
inline constexpr std::array<LegendRow, 5> iconLegend{{
    {HeroPose::awake(2), "Awake"},
    {HeroPose::attentive(), "An agent is waiting for you"},
    {HeroPose::asleep(), "Your computer can sleep, or paused"},
    {HeroPose::off(), "Off"},
    {HeroPose::safetyStop(HeroPose::SafetyKind::battery), "Needs attention"},
}};

// A status-item sentence as spoken: "agent zumbrel: " and the sentence with its first
// character lower-cased.
[[nodiscard]] std::string spoken(std::string_view sentence);

// That the computer cannot be kept awake, and `why` ("the system bus cannot be reached"):
// the panel's attention line, and the status item's label as spoken and as its tool tip.
// `why` may carry a service's own error message, of any length: it is cut to `oneLine`
// of `whyLimit` characters (the log has it whole).
inline constexpr std::size_t whyLimit = 80;
[[nodiscard]] std::string cannotHold(std::string_view why);
[[nodiscard]] std::string cannotHoldSpoken(std::string_view why);

// That the system has not yet let the helper keep the computer awake with the lid closed,
// and why when that is known: the panel's attention line and the Battery and lid tab's.
[[nodiscard]] std::string helperNotAllowedYet(HelperSilence why);

// `text` as one short line: up to its first line break, and of that at most `limit`
// user-perceived characters, ending in "…" where anything was left out, and then in ")"
// for each parenthesis that the part shown leaves open.
[[nodiscard]] std::string oneLine(std::string_view text, std::size_t limit);

// That nothing on the computer opened the web address `address`, and what is missing.
[[nodiscard]] std::string nothingOpened(std::string_view address, OpenFailure why);

// An address of ours as a reader sees it: a mail address alone, a web address without its
// query and fragment, which mean nothing to the reader ("support@agentzumbrel.app",
// "https://agentzumbrel.app/").
[[nodiscard]] std::string shownAddress(std::string_view address);

// A percentage in the one wording the panel and the notices share: the integer percent
// format of the "en" locale whatever the user's locale ("25%", "1,000%"). The same as
// `Wording::percent`.
[[nodiscard]] std::string percent(int value);

// A clock time in the short time style of `locale`, in the calendar's time zone ("14:05",
// "2:05 PM"). Empty for a date that is not finite.
[[nodiscard]] std::string time(Date date, const UserCalendar& calendar, const UserLocale& locale);

// "<name> <one>" for one process, "<n> agents <many>" for several (`HoldSubject::phrase`).
[[nodiscard]] std::string phrase(const HoldSubject& subject, std::string_view one, std::string_view many);

// The hero's two lines.
struct Headline {
    std::string title;
    std::string subtitle;
    bool operator==(const Headline&) const = default;
};

// The hero's lines for a headline. The outlook counts only for a held wait and `now` only
// for a pause, whose end reads "tomorrow" unless it falls on the calendar day of `now`.
// `lockFailed`: the headline wants the computer held but no lock could be taken; the title
// then says that the computer can sleep. The panel then gives the headline of what the
// agents do and no outlook (`MenuModel::agentsHeadline`), so that the subtitle says
// nothing of how long the computer stays awake.
[[nodiscard]] Headline headline(const HoldHeadline& headline, const SleepOutlook& outlook, Date now,
                                const UserCalendar& calendar, const UserLocale& locale, bool lockFailed);

// The same as the end of a held wait: "your computer sleeps in 4 minutes", "for at least 2 more
// minutes"; nothing when the outlook says nothing.
[[nodiscard]] std::optional<std::string> waitingEnd(const SleepOutlook& outlook);

// The time left in whole minutes rounded up, at least one: "1 minute", "1 hour 5 minutes"
// (`HumaneDuration::timeLeft`, as `moreTime`).
[[nodiscard]] std::string timeLeft(double seconds);

// The time left as more time: "1 more minute", "59 more minutes", and from an hour on the
// wording of `timeLeft` and " more" ("1 hour 1 minute more").
[[nodiscard]] std::string moreTime(double seconds);

// An action's button and menu title.
[[nodiscard]] std::string title(const PanelAction& action);

// A row's help: the go-to action's title and the hint, each when not empty, one per line.
[[nodiscard]] std::string help(const std::optional<PanelAction>& goTo, std::string_view hint);

// "2 working", "1 waiting for you", each only for a count of at least 1.
[[nodiscard]] std::vector<std::string> activeCounts(int working, int waiting);

// A group's counts as spoken: the active counts and "<n> idle", or with nothing active
// "1 idle session", "3 idle sessions".
[[nodiscard]] std::string groupSpoken(int working, int waiting, int idle);

// A row's detail in its state. `seconds` is how long the state has lasted, when known;
// durations read from one minute on ("Idle for 5 minutes"). `finished`: the process
// worked before it went idle; `startSeen`: the start of the state was observed.
[[nodiscard]] std::string idle(std::optional<double> seconds, bool finished);
[[nodiscard]] std::string working(const VerdictReason& reason, std::optional<double> seconds, bool startSeen);
[[nodiscard]] std::string waiting(std::optional<double> seconds, bool startSeen);

// The battery line as spoken, with the floor, or at the floor with its recovery point.
[[nodiscard]] std::string batterySpoken(int percent, int floor);
[[nodiscard]] std::string batterySpokenStopped(int percent, int recovery);

// Why the machine slept anyway, as the clause of the sleep note.
[[nodiscard]] std::string sleepReason(const SleepReason& reason);

} // namespace PanelText

} // namespace velkaro
