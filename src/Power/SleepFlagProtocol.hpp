#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What crosses between the application and the privileged helper: one JSON object per
// line over a stream socket. Requests carry an `id` chosen by the client; each reply
// carries the `id` of its request, so one connection carries calls concurrently.
//   {"id":N,"call":"setSleepDisabled","on":B}   ->  {"id":N,"on":B}
//   {"id":N,"call":"status"}                    ->  {"id":N,"sleepDisabled":B,"setByHelper":B,"version":S}
//   {"id":N,"call":"heartbeat"}                 ->  {"id":N,"on":B}
//   {"id":N,"call":"retire"}                    ->  {"id":N}
// A heartbeat's `on` speaks for its sender alone: true when that user's wish stood (and
// was renewed) and the flag is on; false once that wish has lapsed, even while other
// users' wishes keep the flag on, so that the sender sets it again.
// A peer the helper does not serve gets, in place of any reply, one line that says why
// before the connection closes: the user may not hold the lid switch, which is final for
// that user; or the helper could not serve it now (the system gave no answer about the
// user within `authorizationSeconds`, or none it could read, and the like), so a later
// connection may be served:
//   {"error":"notAuthorized"}
//   {"error":"notNow"}
// A "not now" that the system's authorisation service caused names how, when the helper
// knows it (`NotNowCause`): {"cause":"noPolkit","error":"notNow"}.
// Both decoders are strict: exact JSON types, no unknown members, no missing ones, no
// member named twice, lines of at most `maxLineBytes` bytes (the newline not counted).
namespace velkaro::SleepFlagProtocol {

inline constexpr std::size_t maxLineBytes = 4096;
// How long the helper waits at most to learn whether it serves a new connection's user,
// before that connection's first reply (or its refusal).
inline constexpr double authorizationSeconds = 3.0;

enum class Call { setSleepDisabled, status, heartbeat, retire };

struct Request {
    std::uint64_t id = 0;
    Call call = Call::status;
    bool on = false; // setSleepDisabled only
    bool operator==(const Request&) const = default;
};

// The status reply's values.
struct HelperState {
    bool sleepDisabled = false; // the flag reads on
    bool setByHelper = false;   // the helper set the flag and owns it
    std::string version;        // the helper's version in `AppVersion::helperForm`'s form
    bool operator==(const HelperState&) const = default;
};

struct Reply {
    std::uint64_t id = 0;
    // Nothing (retire), the flag state (setSleepDisabled, heartbeat) or the status.
    std::variant<std::monostate, bool, HelperState> value;
    bool operator==(const Reply&) const = default;
};

// Why the helper does not serve a peer.
enum class Refusal { notAuthorized, notNow };

// How the system's authorisation service (polkit) left the helper unable to tell whether
// it serves a user: none answers on the system bus (or there is no system bus), it gave no
// answer within `authorizationSeconds`, or its answer cannot be read.
enum class NotNowCause { noPolkit, noAnswer, unreadableAnswer };

// A refusal as read: a cause only with `notNow`, and only when the helper named one.
struct Refused {
    Refusal refusal = Refusal::notNow;
    std::optional<NotNowCause> cause{};
    bool operator==(const Refused&) const = default;
};

// One line each, newline included.
[[nodiscard]] std::string encode(const Request& request);
[[nodiscard]] std::string encode(const Reply& reply);
// `cause` is written with `notNow` only.
[[nodiscard]] std::string encode(Refusal refusal, std::optional<NotNowCause> cause = std::nullopt);

// One line without its newline; nothing for anything but a well-formed message.
[[nodiscard]] std::optional<Request> decodeRequest(std::string_view line);
[[nodiscard]] std::optional<Reply> decodeReply(std::string_view line);
[[nodiscard]] std::optional<Refused> decodeRefusal(std::string_view line);

// Splits a byte stream into lines. A line that grows past `maxLineBytes` before its
// newline makes the stream unusable: `overlong()` turns true and no further line comes.
class LineReader {
  public:
    void append(std::string_view bytes);
    // The next complete line without its newline, if there is one.
    [[nodiscard]] std::optional<std::string> next();
    [[nodiscard]] bool overlong() const { return overlong_; }
    // Bytes of a line whose newline has not come yet (or of lines not taken by `next`).
    [[nodiscard]] bool pending() const { return !buffer_.empty(); }

  private:
    std::string buffer_;
    bool overlong_ = false;
};

} // namespace velkaro::SleepFlagProtocol
