#pragma once

#include "Detection/AgentNotices.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

struct SleepOutlook;

// What is posted for one notice.
struct AgentNoticeContent {
    std::string id{};     // this posting; differs for every posting (it ends in the time in milliseconds)
    std::string key{};    // the same for every posting about one process (or a group) and kind
    std::string thread{}; // the notification's thread
    std::string title{};
    std::optional<std::string> subtitle{};
    std::optional<std::string> body{};
    bool sound = true;                      // every notice plays the default sound
    std::optional<std::int32_t> ownerPid{}; // when all sessions run in the same application
    std::optional<ProcessIdentity> agent{}; // the agent process of a notice about one agent

    bool operator==(const AgentNoticeContent&) const = default;
};

// The wording of notices.
namespace AgentNoticeText {

// The content of a notice at `now` (the sample's time). A waiting notice's body is the
// sleep outlook's sentence, if it says anything.
[[nodiscard]] AgentNoticeContent content(const AgentNotice& notice, const SleepOutlook& outlook, Date now);

} // namespace AgentNoticeText

// The agent a notification points at, carried in its user info so that opening it can
// bring the agent forward.
struct AgentNoticeTarget {
    ProcessIdentity agent{};
    std::optional<std::int32_t> ownerPid{};

    // {"agentPid": integer, "agentStart": seconds as a double, "ownerPid": integer when known}
    [[nodiscard]] json::Json userInfo() const;
    // Nothing when "agentPid" is not an integer that fits 32 bits or "agentStart" is not a
    // number; an "ownerPid" that is not such an integer leaves the owner unknown.
    [[nodiscard]] static std::optional<AgentNoticeTarget> fromUserInfo(const json::Json& userInfo);

    bool operator==(const AgentNoticeTarget&) const = default;
};

// What became of a posting.
enum class AgentNoticeDelivery {
    delivered,
    noBanner,   // delivered, but banners are off for the application
    notAllowed, // notifications are not allowed for the application
    failed,     // the notification service did not take it
};

// The recent notices and what became of them, newest first; in memory only.
struct AgentNoticeHistory {
    static constexpr std::size_t capacity = 5;

    struct Result {
        enum class Kind { sent, sending, inFront, notActive };
        Kind kind = Kind::sending;
        AgentNoticeDelivery delivery = AgentNoticeDelivery::delivered; // only for `sent`

        [[nodiscard]] static Result sent(AgentNoticeDelivery delivery) { return {Kind::sent, delivery}; }
        [[nodiscard]] static Result sending() { return {Kind::sending, AgentNoticeDelivery::delivered}; }
        [[nodiscard]] static Result inFront() { return {Kind::inFront, AgentNoticeDelivery::delivered}; }
        [[nodiscard]] static Result notActive() { return {Kind::notActive, AgentNoticeDelivery::delivered}; }

        // The line the preferences show under the entry ("Delivered", "Sending", ...).
        [[nodiscard]] std::string_view text() const;

        bool operator==(const Result&) const = default;
    };
    struct Entry {
        std::string id{};
        Date at = 0;
        std::string title{};
        Result result{};
        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> entries{}; // newest first, at most `capacity`
    int count = 0;                // skipped entries recorded so far; numbers their ids

    // An entry for every decision that held a notice back (not active, in front), titled
    // after its kind and numbered "skipped-<count>". Other decisions add nothing.
    void addSkipped(const std::vector<AgentNoticeDecision>& decisions, Date at);
    // A "sending" entry for a posting.
    void addSending(const AgentNoticeContent& content, Date at);
    // The first entry with `id` is now sent with `delivery`; an unknown id changes nothing.
    void delivered(std::string_view id, AgentNoticeDelivery delivery);

    bool operator==(const AgentNoticeHistory&) const = default;
};

// One sample's round of notices, from the reducer to what is to be posted: updates the
// reducer at `now`, logs each decision's line in the "Notices" category, adds the skipped
// entries to `history`, then for each notice due logs the outlook's line when it is a
// waiting notice, words it and adds its "sending" entry. Returns the contents to post, in
// order.
[[nodiscard]] std::vector<AgentNoticeContent> announceNotices(AgentNoticeReducer& reducer,
                                                              const AgentNoticeInput& input,
                                                              const SleepOutlook& outlook, Date now,
                                                              AgentNoticeHistory& history);

} // namespace velkaro
