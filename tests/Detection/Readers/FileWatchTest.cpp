#include "Detection/Readers/FileWatch.hpp"

#include "Platform/EventLoop.hpp"
#include "Support/HangGuard.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using Event = FileWatch::Event;

// Collects the events a watch delivers on a real queue.
class Recorder {
public:
    FileWatch::Handler handler() {
        return [this](Event event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }
    // Waits until an event arrives or the time is up (none); returns the first new one. A
    // short `timeout` is for an event that must not come; the hang guard for one that must.
    std::optional<Event> next(std::chrono::milliseconds timeout = testing::hangGuard) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return events_.size() > taken_; })) return std::nullopt;
        return events_[taken_++];
    }
    // Takes every event arriving within `quiet`, returning them.
    std::vector<Event> drain(std::chrono::milliseconds quiet = 150ms) {
        std::vector<Event> result;
        while (auto event = next(quiet)) result.push_back(*event);
        return result;
    }
    // The first new event other than `late`: what an earlier change may still send after a
    // drain, when the machine is too busy to send it at once.
    std::optional<Event> nextBut(Event late) {
        auto event = next();
        while (event == late) event = next();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::size_t taken_ = 0;
};

void append(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::app) << text;
}

class FileWatchTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Declared before the queue, so the queue's thread has ended before the recorder goes:
    // a late event (a second write notice) may still be delivered after a test's last look.
    Recorder recorder;
    ThreadQueue callbacks{"com.velkaro.app.detection.watch"};
};

TEST_F(FileWatchTest, ExistingFileIsWatchedSilentlyThenReportsWrites) {
    const auto file = dir.write("session.json", "{}");
    auto watch = FileWatch::make(file, callbacks, 0.1, recorder.handler());
    watch->start();
    EXPECT_EQ(recorder.next(200ms), std::nullopt);
    append(file, "more");
    EXPECT_EQ(recorder.next(), Event::written);
    watch->cancel();
}

TEST_F(FileWatchTest, FollowsThePathAcrossAnAtomicSave) {
    const auto file = dir.write("rollout.jsonl", "a");
    auto watch = FileWatch::make(file, callbacks, 0.1, recorder.handler());
    watch->start();
    dir.write("rollout.jsonl.tmp", "b");
    std::filesystem::rename(dir / "rollout.jsonl.tmp", file);
    EXPECT_EQ(recorder.next(), Event::replaced);
    recorder.drain();
    append(file, "c"); // a write to the new file is seen: the watch follows the path
    EXPECT_EQ(recorder.nextBut(Event::replaced), Event::written);
}

TEST_F(FileWatchTest, DeletionWhileHeldOpenIsSeenAndRecreationReported) {
    const auto file = dir.write("state.json", "x");
    std::ifstream keptOpen(file); // the kernel reports the deletion of an open file late
    auto watch = FileWatch::make(file, callbacks, 0.1, recorder.handler());
    watch->start();
    std::filesystem::remove(file);
    EXPECT_EQ(recorder.next(), Event::removed);
    EXPECT_EQ(recorder.next(200ms), std::nullopt); // nothing while waiting
    dir.write("state.json", "y");
    EXPECT_EQ(recorder.next(), Event::replaced);
}

TEST_F(FileWatchTest, MissingPathIsReportedReplacedWhenItAppears) {
    auto watch = FileWatch::make(dir / "later.json", callbacks, 0.1, recorder.handler());
    watch->start();
    EXPECT_EQ(recorder.next(200ms), std::nullopt);
    dir.write("later.json", "{}");
    EXPECT_EQ(recorder.next(), Event::replaced);
    append(dir / "later.json", "x");
    EXPECT_EQ(recorder.next(), Event::written);
}

TEST_F(FileWatchTest, CancelStopsEverythingAndStartAfterCancelDoesNothing) {
    auto watch = FileWatch::make(dir / "gone.json", callbacks, 0.05, recorder.handler());
    watch->start();
    watch->cancel();
    watch->start();
    dir.write("gone.json", "{}");
    append(dir / "gone.json", "x");
    EXPECT_EQ(recorder.next(300ms), std::nullopt);
}

TEST_F(FileWatchTest, AWatchedFolderReportsNamesChangingInIt) {
    const auto folder = dir / "hooks";
    std::filesystem::create_directories(folder);
    const auto existing = dir.write("hooks/claude-1.json", "{}");
    auto watch = FileWatch::make(folder, callbacks, 0.1, recorder.handler());
    watch->start();

    struct Step {
        const char* name;
        std::function<void()> action;
        std::optional<Event> expected;
    };
    const Step steps[] = {
        {"a file written in place", [&] { append(existing, "x"); }, std::nullopt},
        {"a new file", [&] { dir.write("hooks/claude-2.json", "{}"); }, Event::written},
        {"an atomic save",
         [&] {
             dir.write("hooks/.claude-1.json.tmp", "{}");
             std::filesystem::rename(folder / ".claude-1.json.tmp", existing);
         },
         Event::written},
        {"a file deleted", [&] { std::filesystem::remove(folder / "claude-2.json"); }, Event::written},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(step.expected ? recorder.next() : recorder.next(200ms), step.expected);
        recorder.drain();
    }
    watch->cancel();
}

TEST_F(FileWatchTest, FollowsThePathWhenItsFolderIsMovedAwayAndMadeAgain) {
    const auto file = dir.write("project/rollout.jsonl", "a");
    auto watch = FileWatch::make(file, callbacks, 0.1, recorder.handler());
    watch->start();
    std::filesystem::rename(dir / "project", dir / "old-project");
    EXPECT_EQ(recorder.next(), Event::removed);
    dir.write("project/rollout.jsonl", "b");
    EXPECT_EQ(recorder.next(), Event::replaced);
    recorder.drain();

    // An atomic save in the new folder, the old file kept open so that only the folder
    // tells of it.
    std::ifstream keptOpen(file);
    dir.write("project/rollout.jsonl.tmp", "c");
    std::filesystem::rename(dir / "project/rollout.jsonl.tmp", file);
    EXPECT_EQ(recorder.nextBut(Event::written), Event::replaced); // "b" written to the new file may come late
    watch->cancel();
}

TEST_F(FileWatchTest, TwoWatchesOfOneFileAreIndependent) {
    const auto file = dir.write("shared.json", "x");
    Recorder other;
    auto first = FileWatch::make(file, callbacks, 0.1, recorder.handler());
    auto second = FileWatch::make(file, callbacks, 0.1, other.handler());
    first->start();
    second->start();
    first.reset(); // dropping one must not end the other's inotify watch
    append(file, "y");
    EXPECT_EQ(other.next(), Event::written);
}

} // namespace
} // namespace velkaro
