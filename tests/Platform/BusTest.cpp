// The asynchronous side of the bus glue, against python3-dbusmock's logind on a private bus.
#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Logind.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/PrivateBus.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::loopUntil;
using testing::PrivateBus;

// Gives each test its own bus with a mocked logind, and a client connection attached to an event
// loop. The loop runs only while a test drives it through loopUntil, so a test decides when
// replies and signals are delivered.
class AttachedBus : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(bus_.startTemplate("logind", "org.freedesktop.login1"));
        auto connection = bus::Connection::open(bus::Connection::Kind::system, bus_.address());
        ASSERT_TRUE(connection.has_value());
        client_ = std::move(*connection);
        // Replies to callAsync and matched signals reach their callbacks through this attachment,
        // so it has to exist before a test waits for either.
        attached_ = client_.attach(loop_, loop_);
        ASSERT_TRUE(attached_);
    }

    // Asks the mock how many inhibitor locks it holds now. The call returns its reply directly, so
    // this can also serve as a condition inside loopUntil.
    std::size_t inhibitorCount() const {
        auto reply = client_.call(logind::manager, "ListInhibitors", testing::hangGuardSeconds);
        EXPECT_TRUE(reply.has_value());
        // 999 stands for a failed query. It equals neither of the counts the tests expect, 0 and
        // 1, so a failure can't pass for a result.
        if (!reply || sd_bus_message_enter_container(reply->get(), 'a', "(ssssuu)") <= 0) return 999;
        // Skipping returns a positive number for each entry and 0 at the end of the array, so the
        // loop counts entries without reading their fields.
        std::size_t count = 0;
        while (sd_bus_message_skip(reply->get(), "(ssssuu)") > 0) ++count;
        return count;
    }

    // Makes the mock send the signal with the signature "b". The callback supplies the argument
    // wrapped in a variant, while a subscriber reads a plain boolean.
    bool emitPrepareForSleep(bool start) const {
        return bus_.emitSignal("org.freedesktop.login1", "/org/freedesktop/login1", logind::manager.interface,
                               "PrepareForSleep", "b", [&](sd_bus_message* m) {
                                   // sd-bus takes a boolean as an int in its variable arguments.
                                   return sd_bus_message_append(m, "v", "b", start ? 1 : 0);
                               });
    }

    // Members are destroyed in reverse order: the attachment goes first, then the connection, then
    // the loop, and the bus they all depend on last.
    PrivateBus bus_;
    EventLoop loop_;
    bus::Connection client_;
    std::shared_ptr<bus::Connection::Attachment> attached_;
};

TEST_F(AttachedBus, AsyncCallDeliversTheReplyOnTheLoopAndItsFdHoldsTheLock) {
    // Two layers: the outer optional tells whether the callback has run, the Reply inside whether
    // the call succeeded or failed.
    std::optional<bus::Reply> reply;
    auto slot = client_.callAsync(
        logind::manager, "Inhibit", testing::hangGuardSeconds, [&](bus::Reply r) { reply = std::move(r); },
        [](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssss", "sleep", "test", "because", "block");
        });
    ASSERT_TRUE(slot.has_value()) << bus::describe(slot.error());
    EXPECT_FALSE(reply.has_value()) << "a reply only arrives through the loop";
    ASSERT_TRUE(loopUntil(loop_, [&] { return reply.has_value(); }));
    ASSERT_TRUE(reply->has_value()) << bus::describe(reply->error());

    // The lock lasts as long as a descriptor for it is open, so the descriptor has to be taken out
    // of the message before the message is released.
    auto fd = bus::readFd(**reply);
    ASSERT_TRUE(fd.has_value()) << bus::describe(fd.error());
    reply.reset(); // the duplicate outlives the message
    EXPECT_EQ(inhibitorCount(), 1u);
    fd->reset();
    // The other end notices the closed descriptor in its own time, so the count is polled instead
    // of read once.
    ASSERT_TRUE(loopUntil(loop_, [&] { return inhibitorCount() == 0; }));
}

TEST_F(AttachedBus, ErrorsTimeOutsAndDroppedSlots) {
    // "Slow" answers long after the test would have given up: its time-out can only come
    // from the loop's timer, not from the late reply.
    ASSERT_TRUE(bus_.addMethod(
        "org.freedesktop.login1", "/org/freedesktop/login1", logind::manager.interface, "Slow", "", "",
        "import time; time.sleep(" + std::to_string(2 * testing::hangGuardSeconds) + ")"));
    // These are declared ahead of the slots, so the slots are destroyed first and no callback can
    // write to a variable that is gone.
    std::optional<bus::Reply> unknown;
    std::optional<bus::Reply> after;
    std::optional<bus::Reply> slow;
    bool droppedRan = false;
    auto unknownSlot = client_.callAsync(logind::manager, "NoSuchMethod", testing::hangGuardSeconds,
                                         [&](bus::Reply r) { unknown = std::move(r); });
    {
        // The slot dies at the end of this block, before the loop has run. The request has been
        // made by then, but its callback must not be called.
        auto dropped = client_.callAsync(logind::manager, "ListInhibitors", testing::hangGuardSeconds,
                                         [&](bus::Reply) { droppedRan = true; });
        ASSERT_TRUE(dropped.has_value());
    }
    // Answered in order: once this reply is in, the dropped call's came before it.
    auto afterSlot = client_.callAsync(logind::manager, "ListInhibitors", testing::hangGuardSeconds,
                                       [&](bus::Reply r) { after = std::move(r); });
    // The limit is 0.2 seconds, against a method that sleeps for twice the hang guard. It is sent
    // last so that the sleep can't hold up the answers to the earlier calls.
    auto slowSlot = client_.callAsync(logind::manager, "Slow", 0.2, [&](bus::Reply r) { slow = std::move(r); });
    ASSERT_TRUE(unknownSlot.has_value() && afterSlot.has_value() && slowSlot.has_value());

    ASSERT_TRUE(
        loopUntil(loop_, [&] { return unknown.has_value() && after.has_value() && slow.has_value(); }));
    ASSERT_FALSE(unknown->has_value());
    EXPECT_EQ(unknown->error().name, "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_TRUE(after->has_value());
    ASSERT_FALSE(slow->has_value());
    EXPECT_EQ(slow->error().errorNumber, ETIMEDOUT) << bus::describe(slow->error());
    EXPECT_FALSE(droppedRan);
}

TEST_F(AttachedBus, SignalMatchesLastAsLongAsTheirSlot) {
    std::vector<bool> seen;
    std::optional<bus::Slot> slot;
    {
        // The match names sender, path, interface and member. The callback stays registered for as
        // long as the returned slot lives.
        auto match = client_.matchSignal({.sender = "org.freedesktop.login1",
                                          .path = "/org/freedesktop/login1",
                                          .interface = logind::manager.interface,
                                          .member = "PrepareForSleep"},
                                         [&](sd_bus_message* m) {
                                             int start = 0;
                                             ASSERT_GT(sd_bus_message_read(m, "b", &start), 0);
                                             seen.push_back(start != 0);
                                         });
        ASSERT_TRUE(match.has_value()) << bus::describe(match.error());
        // Moving the slot out lets the match outlive this block, which also shows that a moved
        // slot keeps its registration.
        slot = std::move(*match);
    }
    ASSERT_TRUE(emitPrepareForSleep(true));
    ASSERT_TRUE(emitPrepareForSleep(false));
    ASSERT_TRUE(loopUntil(loop_, [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));

    slot.reset();
    ASSERT_TRUE(emitPrepareForSleep(true));
    // The condition is never true, so the loop runs for the full 0.3 seconds and a signal still
    // being delivered would show up. The result is false by design and is ignored.
    loopUntil(loop_, [] { return false; }, 0.3);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(AttachedBus, PropertiesChangedOfTheTargetInterfaceOnly) {
    std::vector<std::string> changed;
    // The message arrives positioned at the dictionary of changed properties: the interface name
    // that comes first in PropertiesChanged has already been read.
    auto slot = client_.matchPropertiesChanged(logind::manager, [&](sd_bus_message* m) {
        ASSERT_GT(sd_bus_message_enter_container(m, 'a', "{sv}"), 0);
        const char* name = nullptr;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            ASSERT_GT(sd_bus_message_read(m, "s", &name), 0);
            changed.emplace_back(name);
            // The value has to be skipped before the entry can be left, and the entry left before
            // the next one can be entered.
            ASSERT_GE(sd_bus_message_skip(m, "v"), 0);
            ASSERT_GE(sd_bus_message_exit_container(m), 0);
        }
    });
    ASSERT_TRUE(slot.has_value()) << bus::describe(slot.error());
    const bus::Target properties{"org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.DBus.Properties"};
    // An ASSERT in here leaves only the lambda; the test itself goes on.
    auto set = [&](const char* interface, const char* name) {
        auto reply = client_.call(properties, "Set", testing::hangGuardSeconds, [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssv", interface, name, "b", 1);
        });
        ASSERT_TRUE(reply.has_value()) << bus::describe(reply.error());
    };
    // Adds a property under another interface of the same object. Its change signal has the same
    // sender and path, so only the interface can tell the two apart.
    auto added = client_.call(
        {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"}, "AddProperty",
        testing::hangGuardSeconds, [](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssv", "org.freedesktop.login1.Other", "Elsewhere", "b", 0);
        });
    ASSERT_TRUE(added.has_value());
    set("org.freedesktop.login1.Other", "Elsewhere");
    set(logind::manager.interface.c_str(), "IdleHint");
    ASSERT_TRUE(loopUntil(loop_, [&] { return !changed.empty(); }));
    // "Elsewhere" is set first, so its signal would normally be in already; the extra 0.2 seconds
    // also catch one that comes late.
    loopUntil(loop_, [] { return false; }, 0.2);
    EXPECT_EQ(changed, (std::vector<std::string>{"IdleHint"}));
}

TEST(BusExport, TheNameGoesToOneConnectionWhoseObjectAnswersCalls) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    EventLoop loop;
    auto owner = bus::Connection::open(bus::Connection::Kind::user, bus.address());
    auto other = bus::Connection::open(bus::Connection::Kind::user, bus.address());
    ASSERT_TRUE(owner && other);
    int shown = 0;
    std::string taken;
    // Each entry gives a method's name, its argument signature and its handler. A call with other
    // arguments is answered with InvalidArgs, and one to an unlisted name with UnknownMethod.
    auto exported = owner->exportMethods(
        "/com/velkaro/test", "com.velkaro.Test",
        {{"Show", "", [&](sd_bus_message*) { ++shown; }},
         {"Take", "s", [&](sd_bus_message* call) {
              const char* text = nullptr;
              if (sd_bus_message_read(call, "s", &text) > 0) taken = text;
          }}});
    ASSERT_TRUE(exported.has_value()) << bus::describe(exported.error());

    const std::string name = "com.velkaro.Test";
    EXPECT_EQ(owner->claimName(name, testing::hangGuardSeconds), bus::NameClaim::owned);
    EXPECT_EQ(owner->claimName(name, testing::hangGuardSeconds), bus::NameClaim::owned)
        << "asking again keeps it";
    EXPECT_EQ(other->claimName(name, testing::hangGuardSeconds), bus::NameClaim::ownedByAnother);

    // Both ends share one loop, so running it lets the owner answer while the other connection
    // waits for its replies.
    auto ownerAttached = owner->attach(loop, loop);
    auto otherAttached = other->attach(loop, loop);
    const bus::Target target{name, "/com/velkaro/test", "com.velkaro.Test"};
    struct Call {
        const char* member;
        const char* text; // the argument, none when null
        std::string expectedError;
    };
    const Call calls[] = {
        {"Show", nullptr, ""},
        {"Take", "hello", ""},
        {"Take", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Missing", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    // Sized up front and not resized afterwards, because the callbacks write to their element by
    // index, in whatever order the replies come.
    std::vector<std::optional<bus::Reply>> replies(std::size(calls));
    std::vector<bus::Slot> slots;
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        auto slot = other->callAsync(
            target, calls[i].member, testing::hangGuardSeconds,
            [&replies, i](bus::Reply r) { replies[i] = std::move(r); },
            [text = calls[i].text](sd_bus_message* m) {
                // Returning 0 without appending anything sends the call with no arguments, which
                // is what "Take" must refuse.
                return text ? sd_bus_message_append(m, "s", text) : 0;
            });
        ASSERT_TRUE(slot.has_value());
        slots.push_back(std::move(*slot));
    }
    ASSERT_TRUE(loopUntil(loop, [&] {
        return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); });
    }));
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(calls[i].member);
        // A successful reply is mapped to an empty name, so one comparison covers both outcomes.
        EXPECT_EQ(replies[i]->has_value() ? "" : replies[i]->error().name, calls[i].expectedError);
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(taken, "hello");

    // Taken down from the outside in: the attachment, then the exported object, then the
    // connection. The name is freed when the connection goes, and the bus may take a moment to
    // notice, hence the polling below.
    ownerAttached.reset();
    *exported = bus::Slot();
    *owner = bus::Connection();
    EXPECT_TRUE(loopUntil(loop, [&] {
        return other->claimName(name, testing::hangGuardSeconds) == bus::NameClaim::owned;
    })) << "the name is free once its owner is gone";
}

} // namespace
} // namespace velkaro
