#include "VelkaroHook/HookCommand.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace velkaro {
namespace {

using Seconds = std::chrono::duration<double>;

// A pipe whose write end a test thread feeds.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~Pipe() {
        closeWriter();
        ::close(fds_[0]);
    }
    [[nodiscard]] int reader() const { return fds_[0]; }
    bool write(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fds_[1], bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void closeWriter() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
};

struct TimedRead {
    std::string bytes;
    double seconds = 0;
};

// A limit no test reaches: a read that ended at it would hold the test for an hour, until
// its time-out fails it.
constexpr double never = 3600;

TimedRead timedRead(int fd, std::size_t limit, double wait, double quiet, double total) {
    const auto start = std::chrono::steady_clock::now();
    TimedRead result;
    result.bytes = HookCommand::readInput(fd, limit, wait, quiet, total);
    result.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    return result;
}

TEST(HookCommandInput, ReadsUntilTheEndOfInput) {
    Pipe pipe;
    pipe.write(R"({"session_id":"abc"})");
    pipe.closeWriter();
    // The end of input ends reading, not a deadline: one would hold the test for an hour.
    const auto read = timedRead(pipe.reader(), 65536, /*wait=*/never, /*quiet=*/never, /*total=*/never);
    EXPECT_EQ(read.bytes, R"({"session_id":"abc"})");
}

TEST(HookCommandInput, InputHeldOpenAndNeverWrittenEndsAfterTheWait) {
    Pipe pipe;
    const auto read = timedRead(pipe.reader(), 65536, /*wait=*/0.3, /*quiet=*/never, /*total=*/never);
    EXPECT_EQ(read.bytes, "");
    EXPECT_GE(read.seconds, 0.29); // the wait was waited for
}

TEST(HookCommandInput, EndlessInputEndsAtTheTotalWithTheLimitKept) {
    Pipe pipe;
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        const std::string chunk(4096, 'x');
        while (!stop && pipe.write(chunk)) {
        }
    });
    const auto read = timedRead(pipe.reader(), /*limit=*/1000, /*wait=*/never, /*quiet=*/never, /*total=*/0.4);
    stop = true;
    // Unblock the writer, which may be waiting for room in the pipe.
    std::string drain = HookCommand::readInput(pipe.reader(), 0, 0.05, 0.05, 0.05);
    writer.join();
    EXPECT_EQ(read.bytes, std::string(1000, 'x'));
    EXPECT_GE(read.seconds, 0.39); // the total was reached
}

TEST(HookCommandInput, TenMegabytesKeepTheFirst64KiB) {
    Pipe pipe;
    std::thread writer([&] {
        std::string payload = R"({"session_id":"abc","x":")";
        payload.resize(10 << 20, 'y');
        pipe.write(payload);
        pipe.closeWriter();
    });
    // The end of input ends reading: everything is read, the first 64 KiB are kept.
    const auto read = timedRead(pipe.reader(), 65536, /*wait=*/never, /*quiet=*/never, /*total=*/never);
    writer.join();
    ASSERT_EQ(read.bytes.size(), 65536u);
    EXPECT_TRUE(read.bytes.starts_with(R"({"session_id":"abc")"));
}

TEST(HookCommandInput, AQuietGapEndsReading) {
    Pipe pipe;
    pipe.write("first"); // and then nothing more while the pipe stays open
    const auto read = timedRead(pipe.reader(), 65536, /*wait=*/never, /*quiet=*/0.1, /*total=*/never);
    EXPECT_EQ(read.bytes, "first");
}

TEST(HookCommandInput, NoTimeReadsNothing) {
    Pipe pipe;
    pipe.write("ready");
    EXPECT_EQ(HookCommand::readInput(pipe.reader(), 65536, /*wait=*/-1, 0.2, 2.0), "");
    EXPECT_EQ(HookCommand::readInput(pipe.reader(), 65536, 1.0, 0.2, /*total=*/0), "");
    EXPECT_EQ(HookCommand::readInput(-1, 65536, 1.0, 0.2, 2.0), ""); // a closed descriptor
}

// A process table for the ancestor walk: pid to parent pid.
HookCommand::RowReader table(std::map<std::int32_t, std::int32_t> parents) {
    return [parents = std::move(parents)](std::int32_t pid) -> std::optional<ProcessInfoRow> {
        const auto found = parents.find(pid);
        if (found == parents.end()) return std::nullopt;
        ProcessInfoRow row;
        row.pid = pid;
        row.ppid = found->second;
        row.startTime = 1000 + pid;
        return row;
    };
}

std::vector<std::int32_t> pids(const std::vector<ProcessInfoRow>& rows) {
    std::vector<std::int32_t> result;
    for (const auto& row : rows)
        result.push_back(row.pid);
    return result;
}

TEST(HookCommandAncestors, WalkUpToButNotIncludingInit) {
    std::map<std::int32_t, std::int32_t> deep;
    for (std::int32_t pid = 100; pid < 140; ++pid)
        deep[pid] = pid + 1;
    const struct {
        const char* name;
        std::map<std::int32_t, std::int32_t> parents;
        std::int32_t self;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {"a plain chain", {{50, 40}, {40, 30}, {30, 1}, {1, 0}}, 50, {40, 30}},
        {"a chain ending at the kernel thread parent", {{50, 40}, {40, 2}, {2, 0}}, 50, {40, 2}},
        {"the own row unreadable", {{40, 30}}, 50, {}},
        {"a parent below 2", {{50, 1}}, 50, {}},
        {"an unreadable ancestor stops", {{50, 40}, {40, 30}}, 50, {40}},
        {"a loop stops", {{50, 40}, {40, 30}, {30, 40}}, 50, {40, 30}},
        {"a loop through the own pid", {{50, 40}, {40, 50}}, 50, {40}},
        {"at most 24", deep, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = c.expected;
        if (c.parents.size() == deep.size())
            for (std::int32_t pid = 101; pid <= 124; ++pid)
                expected.push_back(pid);
        EXPECT_EQ(pids(HookCommand::ancestors(c.self, table(c.parents))), expected);
    }
    // The walk can end at the row that decides.
    const auto chain = HookCommand::ancestors(50, table({{50, 40}, {40, 30}, {30, 20}, {20, 1}}),
                                              [](const ProcessInfoRow& row) { return row.pid == 30; });
    EXPECT_EQ(pids(chain), (std::vector<std::int32_t>{40, 30}));
}

} // namespace
} // namespace velkaro
