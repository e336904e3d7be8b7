/*
 * Turns requests, replies and refusals into lines of JSON and back, and cuts a byte stream into
 * such lines. The decoders go through `objectWith`, which accepts a line only when its members are
 * exactly the ones asked for, so a message's form is recognised by its members before their types
 * are checked. Received bytes enter `LineReader::append`, come out of `next` line by line and then
 * go to a decoder. Only a `LineReader` keeps state between calls, so each stream needs its own.
 */
#include "Power/SleepFlagProtocol.hpp"

#include "Platform/Json.hpp"

#include <array>
#include <initializer_list>
#include <set>
#include <vector>

namespace velkaro::SleepFlagProtocol {
namespace {

using json::Json;

// Read in both directions. A cause missing here would be left out on sending and would make the
// whole refusal unreadable on receipt.
constexpr std::array<std::pair<NotNowCause, std::string_view>, 3> causeNames{{
    {NotNowCause::noPolkit, "noPolkit"},
    {NotNowCause::noAnswer, "noAnswer"},
    {NotNowCause::unreadableAnswer, "unreadableAnswer"},
}};

// A call missing here would be encoded without its `call` member, which `decodeRequest` refuses;
// the array's size has to grow with the enum.
constexpr std::array<std::pair<Call, std::string_view>, 4> callNames{{
    {Call::setSleepDisabled, "setSleepDisabled"},
    {Call::status, "status"},
    {Call::heartbeat, "heartbeat"},
    {Call::retire, "retire"},
}};

std::string line(const Json& message) {
    // Only Bools, whole numbers and strings are written, so the text always exists.
    return json::dump(message).value_or("{}") + "\n";
}

// One JSON value filling the whole line, in which no object names a member twice (the
// plain parser would keep the last one and hide the first).
std::optional<Json> parseWithoutDuplicates(std::string_view text) {
    // A stack, so that a name counts as repeated only within its own object: {"a":{"a":1}} passes,
    // while {"id":1,"id":2} sets `duplicate` at the second `id`.
    std::vector<std::set<std::string>> open; // the member names of each object being read
    bool duplicate = false;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    auto value = json::parse(text, watch);
    if (duplicate) return std::nullopt;
    return value;
}

// The object of a line whose members are exactly `keys`, each once; nothing otherwise.
std::optional<Json> objectWith(std::string_view text, std::initializer_list<std::string_view> keys) {
    if (text.size() > maxLineBytes) return std::nullopt;
    auto value = parseWithoutDuplicates(text);
    // Equal counts plus every key present leave no room for an extra member, as long as `keys`
    // names none twice. With the keys id and call, {"id":1,"call":"status","x":0} has three
    // members and fails on the count.
    if (!value || !value->is_object() || value->size() != keys.size()) return std::nullopt;
    for (const auto key : keys)
        if (!value->contains(key)) return std::nullopt;
    return value;
}

// The id: a JSON integer that is not negative (no fraction, no Bool, no string).
std::optional<std::uint64_t> idOf(const Json& object) {
    const Json& id = object.at("id");
    if (!id.is_number_integer()) return std::nullopt;
    return json::asUInt(id);
}

std::optional<bool> boolOf(const Json& object, std::string_view key) {
    return json::asBool(object.at(key));
}

} // namespace

std::string encode(const Request& request) {
    Json message = Json::object();
    message["id"] = request.id;
    for (const auto& [call, name] : callNames)
        if (call == request.call) message["call"] = name;
    // `decodeRequest` refuses an `on` with another call, so it is left out even if the field is
    // set.
    if (request.call == Call::setSleepDisabled) message["on"] = request.on;
    return line(message);
}

std::string encode(const Reply& reply) {
    Json message = Json::object();
    message["id"] = reply.id;
    if (const auto* on = std::get_if<bool>(&reply.value)) message["on"] = *on;
    if (const auto* state = std::get_if<HelperState>(&reply.value)) {
        message["sleepDisabled"] = state->sleepDisabled;
        message["setByHelper"] = state->setByHelper;
        message["version"] = state->version;
    }
    return line(message);
}

// Carries no id, because it ends the connection rather than answering one call.
std::string encode(Refusal refusal, std::optional<NotNowCause> cause) {
    Json message = Json::object();
    switch (refusal) {
    case Refusal::notAuthorized: message["error"] = "notAuthorized"; break;
    case Refusal::notNow: message["error"] = "notNow"; break;
    }
    // With `notAuthorized` the cause is dropped, since `decodeRefusal` would take such a line for
    // unreadable.
    if (refusal == Refusal::notNow && cause)
        for (const auto& [known, name] : causeNames)
            if (known == *cause) message["cause"] = name;
    return line(message);
}

std::optional<Refused> decodeRefusal(std::string_view text) {
    auto message = objectWith(text, {"error"});
    const bool named = !message;
    if (named) message = objectWith(text, {"error", "cause"});
    if (!message) return std::nullopt;
    const auto error = json::asString(message->at("error"));
    if (error == "notAuthorized" && !named) return Refused{Refusal::notAuthorized, std::nullopt};
    if (error != "notNow") return std::nullopt;
    if (!named) return Refused{Refusal::notNow, std::nullopt};
    const auto cause = json::asString(message->at("cause"));
    for (const auto& [known, name] : causeNames)
        if (cause == name) return Refused{Refusal::notNow, known};
    return std::nullopt; // a cause this side does not know
}

std::optional<Request> decodeRequest(std::string_view text) {
    auto head = objectWith(text, {"id", "call"});
    if (!head) head = objectWith(text, {"id", "call", "on"});
    if (!head) return std::nullopt;
    const auto id = idOf(*head);
    const auto name = json::asString(head->at("call"));
    if (!id || !name) return std::nullopt;
    for (const auto& [call, callName] : callNames) {
        if (callName != *name) continue;
        const bool hasOn = head->contains("on");
        if (hasOn != (call == Call::setSleepDisabled)) return std::nullopt; // "on" belongs to set only
        Request request{*id, call, false};
        if (hasOn) {
            const auto on = boolOf(*head, "on");
            if (!on) return std::nullopt;
            request.on = *on;
        }
        return request;
    }
    return std::nullopt; // an unknown call
}

std::optional<Reply> decodeReply(std::string_view text) {
    // The three member sets differ, so at most one branch matches and their order is free. A
    // matching line with a wrong type is refused there, not tried against the next form. Set and
    // heartbeat replies look alike; only the id ties them to their call.
    if (auto bare = objectWith(text, {"id"})) {
        const auto id = idOf(*bare);
        if (!id) return std::nullopt;
        return Reply{*id, std::monostate{}};
    }
    if (auto flag = objectWith(text, {"id", "on"})) {
        const auto id = idOf(*flag);
        const auto on = boolOf(*flag, "on");
        if (!id || !on) return std::nullopt;
        return Reply{*id, *on};
    }
    if (auto status = objectWith(text, {"id", "sleepDisabled", "setByHelper", "version"})) {
        const auto id = idOf(*status);
        const auto sleepDisabled = boolOf(*status, "sleepDisabled");
        const auto setByHelper = boolOf(*status, "setByHelper");
        const auto version = json::asString(status->at("version"));
        if (!id || !sleepDisabled || !setByHelper || !version) return std::nullopt;
        return Reply{*id, HelperState{*sleepDisabled, *setByHelper, *version}};
    }
    return std::nullopt;
}

void LineReader::append(std::string_view bytes) {
    if (overlong_) return;
    buffer_.append(bytes);
    const auto newline = buffer_.find('\n');
    const auto lineLength = newline == std::string::npos ? buffer_.size() : newline;
    // Only the first line in the buffer is measured here; `next` measures the one after it. 4096
    // bytes without a newline still pass, and so does a newline as byte 4097, but any other byte
    // there makes the stream unusable for good.
    if (lineLength > maxLineBytes) overlong_ = true;
}

std::optional<std::string> LineReader::next() {
    if (overlong_) return std::nullopt;
    const auto newline = buffer_.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    std::string result = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    // The next line may already be too long.
    const auto following = buffer_.find('\n');
    // The line just cut off is still returned; the verdict takes effect at the following call, so
    // a caller has to look at `overlong` once `next` gives nothing.
    if ((following == std::string::npos ? buffer_.size() : following) > maxLineBytes) overlong_ = true;
    return result;
}

} // namespace velkaro::SleepFlagProtocol
