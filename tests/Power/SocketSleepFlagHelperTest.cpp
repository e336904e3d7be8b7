#include "Power/SocketSleepFlagHelper.hpp"

#include "Platform/UniqueFd.hpp"
#include "Support/Eventually.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using Kind = HelperCallError::Kind;
using SleepFlagProtocol::Reply;

// A helper played by the test: it accepts connections and answers only when told to.
class ScriptedHelper {
  public:
    explicit ScriptedHelper(const std::filesystem::path& path, int backlog = 8) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ok_ = ::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listening_.get(), backlog) == 0;
    }
    [[nodiscard]] bool ok() const { return ok_; }

    // The next connection, waiting at most the hang guard.
    UniqueFd accept() const {
        pollfd waiting{listening_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, testing::hangGuardMilliseconds) != 1) return UniqueFd();
        return UniqueFd(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    // The ids of `count` requests read from `connection`.
    static std::vector<std::uint64_t> readRequests(int connection, std::size_t count) {
        SleepFlagProtocol::LineReader reader;
        std::vector<std::uint64_t> ids;
        while (ids.size() < count) {
            pollfd waiting{connection, POLLIN, 0};
            if (::poll(&waiting, 1, testing::hangGuardMilliseconds) != 1) break;
            char buffer[512];
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reader.append(std::string_view(buffer, static_cast<std::size_t>(n)));
            while (auto line = reader.next())
                if (auto request = SleepFlagProtocol::decodeRequest(*line)) ids.push_back(request->id);
        }
        return ids;
    }
    static void send(int connection, const std::string& bytes) {
        (void)::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

  private:
    UniqueFd listening_;
    bool ok_ = false;
};

// A call's result, once it arrives.
struct Outcome {
    std::shared_ptr<std::promise<HelperResult<bool>>> promise = std::make_shared<std::promise<HelperResult<bool>>>();
    std::shared_future<HelperResult<bool>> future = promise->get_future().share();
    std::function<void(HelperResult<bool>)> completion() const {
        return [promise = promise](HelperResult<bool> result) { promise->set_value(std::move(result)); };
    }
    [[nodiscard]] std::optional<HelperResult<bool>>
    within(std::chrono::milliseconds time = testing::hangGuard) const {
        if (future.wait_for(time) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
};

// Limits no test's wait comes near, however busy the machine: a call that ends is ended by
// what the test did, never by its time-out.
constexpr HelperCall::Limits patient{testing::hangGuardSeconds, testing::hangGuardSeconds};

class SocketSleepFlagHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(helper.ok());
        client.setLostHandler([this] { ++losses; });
    }

    testing::TempDir temp;
    ScriptedHelper helper{temp / "helper.sock"};
    SocketSleepFlagHelper client{temp / "helper.sock", HelperPeerRequirement(::geteuid()), patient};
    std::atomic<int> losses = 0;
};

TEST_F(SocketSleepFlagHelperTest, RepliesFindTheirCallsInAnyOrderOnOneConnection) {
    Outcome first, second;
    client.setSleepDisabled(true, first.completion());
    client.heartbeat(second.completion());
    const UniqueFd connection = helper.accept();
    ASSERT_TRUE(connection.valid());
    const auto ids = ScriptedHelper::readRequests(connection.get(), 2);
    ASSERT_EQ(ids.size(), 2u);
    ScriptedHelper::send(connection.get(), encode(Reply{ids[1], false}) + encode(Reply{ids[0], true}));
    EXPECT_EQ(first.within(), HelperResult<bool>(true));
    EXPECT_EQ(second.within(), HelperResult<bool>(false));
    EXPECT_EQ(losses, 0);
}

TEST_F(SocketSleepFlagHelperTest, LossesFailEveryCallInFlightAtOnce) {
    const struct {
        const char* name;
        std::string helperSends; // then it closes, unless empty
        bool reconnectInstead;
        Kind kind;
        int losses;
    } cases[] = {
        {"the helper goes", "", false, Kind::connectionLost, 1},
        {"an unreadable reply", "{\"id\":1,\"on\":1}\n", false, Kind::invalid, 1},
        {"a reply of another call's shape", "{\"id\":ID,\"sleepDisabled\":true,\"setByHelper\":true,\"version\":\"x\"}\n",
         false, Kind::invalid, 1},
        {"a refusal this client does not know", "{\"error\":\"later\"}\n", false, Kind::invalid, 1},
        {"reconnect()", "", true, Kind::connectionLost, 0},
    };
    for (const auto& [name, helperSends, reconnectInstead, kind, expectedLosses] : cases) {
        SCOPED_TRACE(name);
        const int before = losses; // a loss the last case's reconnect() caused would show here
        Outcome first, second;
        client.setSleepDisabled(true, first.completion());
        client.heartbeat(second.completion());
        UniqueFd connection = helper.accept();
        ASSERT_TRUE(connection.valid());
        const auto ids = ScriptedHelper::readRequests(connection.get(), 2);
        ASSERT_EQ(ids.size(), 2u);
        if (reconnectInstead) {
            client.reconnect();
        } else {
            std::string bytes = helperSends;
            if (const auto at = bytes.find("ID"); at != std::string::npos) bytes.replace(at, 2, std::to_string(ids[0]));
            ScriptedHelper::send(connection.get(), bytes);
            if (helperSends.empty()) connection.reset();
        }
        // Ended by what happened, not by the time-out (which would be `timedOut`).
        for (const auto* outcome : {&first, &second}) {
            const auto result = outcome->within();
            ASSERT_TRUE(result);
            ASSERT_FALSE(*result);
            EXPECT_EQ(result->error().kind, kind);
        }

        // The next call opens a new connection; its completion comes after the lost
        // handler of the one before, which runs after that one's completions.
        Outcome next;
        client.status([promise = next.promise](auto result) { promise->set_value(result ? HelperResult<bool>(true) : std::unexpected(result.error())); });
        const UniqueFd fresh = helper.accept();
        ASSERT_TRUE(fresh.valid());
        const auto freshIds = ScriptedHelper::readRequests(fresh.get(), 1);
        ASSERT_EQ(freshIds.size(), 1u);
        ScriptedHelper::send(fresh.get(), encode(Reply{freshIds[0], SleepFlagProtocol::HelperState{true, true, "v"}}));
        EXPECT_EQ(next.within(), HelperResult<bool>(true));
        EXPECT_EQ(losses - before, expectedLosses);
        // Dropped before this side closes: no loss to count. The client's end closing shows
        // that it let go.
        client.reconnect();
        pollfd dropped{fresh.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&dropped, 1, testing::hangGuardMilliseconds), 1);
        char byte = 0;
        EXPECT_EQ(::recv(fresh.get(), &byte, 1, 0), 0);
    }
}

// A helper that does not serve this user, at all or not now, says so and closes. Its word
// ends the user's call whether it comes while the call waits or is already waiting, unread,
// when the call's send finds the connection closed; and a refusal is no loss.
TEST_F(SocketSleepFlagHelperTest, ARefusalIsHeardWhereverItMeetsTheCall) {
    using SleepFlagProtocol::NotNowCause;
    using SleepFlagProtocol::Refusal;
    const struct {
        Refusal said;
        std::optional<NotNowCause> cause;
        Kind kind;
        bool unreadWhenSent;
    } cases[] = {{Refusal::notAuthorized, std::nullopt, Kind::notAuthorized, false},
                 {Refusal::notAuthorized, std::nullopt, Kind::notAuthorized, true},
                 {Refusal::notNow, std::nullopt, Kind::notNow, false},
                 {Refusal::notNow, NotNowCause::noPolkit, Kind::notNow, true}};
    for (const auto& [said, cause, kind, unreadWhenSent] : cases) {
        const std::string refusal = encode(said, cause);
        SCOPED_TRACE(refusal + (unreadWhenSent ? "unread when the call is sent" : "while the call waits"));
        losses = 0;
        Outcome refused;
        if (!unreadWhenSent) {
            client.heartbeat(refused.completion());
            UniqueFd connection = helper.accept();
            ASSERT_TRUE(connection.valid());
            ASSERT_EQ(ScriptedHelper::readRequests(connection.get(), 1).size(), 1u);
            ScriptedHelper::send(connection.get(), refusal);
        } else {
            // The first call's completion holds the client's thread while the helper refuses
            // and closes, then makes the next call, which runs before anything is read.
            auto entered = std::make_shared<std::promise<void>>();
            auto closed = std::make_shared<std::promise<void>>();
            client.status([this, entered, closed, completion = refused.completion()](auto) {
                entered->set_value();
                closed->get_future().wait();
                client.heartbeat(completion);
            });
            UniqueFd connection = helper.accept();
            ASSERT_TRUE(connection.valid());
            const auto ids = ScriptedHelper::readRequests(connection.get(), 1);
            ASSERT_EQ(ids.size(), 1u);
            ScriptedHelper::send(connection.get(), encode(Reply{ids[0], SleepFlagProtocol::HelperState{false, false, "v"}}));
            ASSERT_EQ(entered->get_future().wait_for(testing::hangGuard), std::future_status::ready);
            ScriptedHelper::send(connection.get(), refusal);
            connection.reset();
            closed->set_value();
        }
        const auto result = refused.within();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().kind, kind);
        EXPECT_EQ(result->error().cause, cause);
        client.reconnect();
        EXPECT_EQ(losses, 0);
    }
}

TEST_F(SocketSleepFlagHelperTest, NoSocketIsALossAndAnythingElseAtItsPathIsRejected) {
    const struct {
        const char* name;
        bool regularFile;
        Kind kind;
        int losses;
    } cases[] = {{"nothing at the path", false, Kind::invalid, 1}, {"a regular file", true, Kind::peerRejected, 0}};
    for (const auto& [name, regularFile, kind, expectedLosses] : cases) {
        SCOPED_TRACE(name);
        testing::TempDir place;
        if (regularFile) place.write("helper.sock", "");
        SocketSleepFlagHelper elsewhere(place / "helper.sock", HelperPeerRequirement(::geteuid()));
        std::atomic<int> lost = 0;
        elsewhere.setLostHandler([&] { ++lost; });
        Outcome outcome;
        elsewhere.heartbeat(outcome.completion());
        const auto result = outcome.within();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().kind, kind);
        // The lost handler runs after the call's completion.
        EXPECT_TRUE(testing::eventually([&] { return lost == expectedLosses; })) << lost;
    }
}

// A call times out after its client's `answered` limit when it is sent on a connection the
// helper has answered on, and after the `first` limit when it is sent on a new one (which the
// helper may still be starting on or asking polkit about; connecting included). Each case
// gives the limit it is about a few seconds and the other one either ten times the hang guard,
// so that a call given the other limit is still waiting when the test stops waiting for it,
// or less, so that a call given the other limit ends before its own, which no busy machine
// brings about (it only makes a call end later). A client that takes the wrong one of the
// two, or always the shorter or always the longer, fails a case. The connection is dropped
// with every call on it, but that is no loss: the helper may only be slow.
TEST_F(SocketSleepFlagHelperTest, ATimeOutDropsTheConnectionAndALateReplyIsIgnored) {
    constexpr double never = 10 * testing::hangGuardSeconds;
    const struct {
        const char* name;
        bool answeredBefore; // the helper answered a call on the connection first
        HelperCall::Limits limits;
    } cases[] = {
        {"a new connection, the other limit longer", false, {.answered = never, .first = 3}},
        {"a connection the helper answered on, the other limit longer", true, {.answered = 1, .first = never}},
        {"a new connection, the other limit shorter", false, {.answered = 1, .first = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double own = c.answeredBefore ? c.limits.answered : c.limits.first;
        SocketSleepFlagHelper timing(temp / "helper.sock", HelperPeerRequirement(::geteuid()), c.limits);
        std::atomic<int> lost = 0;
        timing.setLostHandler([&] { ++lost; });
        Outcome answered, first, beside;
        auto started = std::chrono::steady_clock::now(); // before the call: its limit counts from the call
        if (c.answeredBefore) timing.heartbeat(answered.completion());
        else timing.setSleepDisabled(true, first.completion());
        const UniqueFd connection = helper.accept();
        ASSERT_TRUE(connection.valid());
        auto ids = ScriptedHelper::readRequests(connection.get(), 1);
        ASSERT_EQ(ids.size(), 1u);
        if (c.answeredBefore) {
            ScriptedHelper::send(connection.get(), encode(Reply{ids[0], true}));
            ASSERT_EQ(answered.within(), HelperResult<bool>(true));
            started = std::chrono::steady_clock::now();
            timing.setSleepDisabled(true, first.completion());
            ids = ScriptedHelper::readRequests(connection.get(), 1);
            ASSERT_EQ(ids.size(), 1u);
        }
        timing.status([promise = beside.promise](auto result) {
            promise->set_value(result ? HelperResult<bool>(true) : std::unexpected(result.error()));
        }); // on the same connection, and no reply to it either
        const auto result = first.within();
        ASSERT_TRUE(result) << "the call was given the longer limit";
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), own - 0.1)
            << "the call was given the shorter limit";
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().kind, Kind::timedOut);
        const auto alsoEnded = beside.within();
        ASSERT_TRUE(alsoEnded);
        ASSERT_FALSE(*alsoEnded);
        EXPECT_EQ(alsoEnded->error().kind, Kind::timedOut);
        ScriptedHelper::send(connection.get(), encode(Reply{ids[0], true})); // too late: nobody listens
        std::this_thread::sleep_for(1s); // a stretch: nothing reads it, however long one waits
        EXPECT_EQ(lost, 0);
        timing.setLostHandler(nullptr);
    }
}

TEST(SocketSleepFlagHelperBacklogTest, AFullBacklogIsWaitedForWithinTheCallsTimeOut) {
    const struct {
        const char* name;
        double roomAfter; // when the helper takes the connection that fills its backlog; 0: never
        double limit;     // the client's limit for a call on a new connection
        std::optional<Kind> failure;
        double atLeast; // seconds the call takes at least, on any machine
    } cases[] = {
        {"room after a second", 1.0, testing::hangGuardSeconds, std::nullopt, 0.9},
        {"no room", 0, 2, Kind::timedOut, 1.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir temp;
        ScriptedHelper helper(temp / "helper.sock", /*backlog=*/0);
        ASSERT_TRUE(helper.ok());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (temp / "helper.sock").c_str(), sizeof address.sun_path - 1);
        UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ASSERT_EQ(::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        UniqueFd refused(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ASSERT_NE(::connect(refused.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(errno, EAGAIN); // the backlog is full

        SocketSleepFlagHelper client(temp / "helper.sock", HelperPeerRequirement(::geteuid()),
                                     HelperCall::Limits{.answered = 5, .first = c.limit});
        std::atomic<int> lost = 0;
        client.setLostHandler([&] { ++lost; });
        const auto started = std::chrono::steady_clock::now();
        Outcome outcome;
        client.heartbeat(outcome.completion());
        std::thread answering;
        UniqueFd first, connection; // kept open: their end would be a loss
        if (c.roomAfter > 0) {
            answering = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::duration<double>(c.roomAfter));
                first = helper.accept(); // the filler: room for the client
                connection = helper.accept();
                const auto ids = ScriptedHelper::readRequests(connection.get(), 1);
                if (ids.size() == 1) ScriptedHelper::send(connection.get(), encode(Reply{ids[0], true}));
            });
        }
        const auto result = outcome.within();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (answering.joinable()) answering.join();
        ASSERT_TRUE(result);
        if (c.failure) {
            ASSERT_FALSE(*result);
            EXPECT_EQ(result->error().kind, *c.failure);
        } else {
            EXPECT_EQ(*result, HelperResult<bool>(true));
        }
        EXPECT_GE(took, c.atLeast); // waited for room, or for the time-out
        std::this_thread::sleep_for(1s); // however long one waits, waiting is no loss
        EXPECT_EQ(lost, 0);
        client.setLostHandler(nullptr);
    }
}

} // namespace
} // namespace velkaro
