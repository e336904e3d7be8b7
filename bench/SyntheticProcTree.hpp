/*
 * Builds a fake procfs tree on disk for the benchmarks to read in place of the live process table.
 * The constructor makes a temporary folder and writes the processes into it through ProcFixture,
 * and the destructor deletes the folder. Callers go through syntheticRoot(), which keeps one tree
 * alive for the whole program, so the cost of building it is paid once.
 */
#pragma once

#include "Support/ProcFixture.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velkaro::bench {

// 2,000 processes shaped like a busy desktop: a tree of shells, editors, language
// servers and agents with realistic argument vectors, all of the running user. The same
// tree on every run: the shape comes from a fixed seed.
class SyntheticProcTree {
  public:
    SyntheticProcTree() {
        using testing::FakeProcess;
        // mkdtemp overwrites the X's in place, so folder_ can be taken from the string only after
        // the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        testing::ProcFixture tree(folder_ / "proc", /*bootTime=*/1'700'000'000);
        const std::array<std::pair<const char*, const char*>, 8> programs{{
            {"bash", "/usr/bin/bash"},
            {"node", "/usr/bin/node"},
            {"claude", "/home/u/.local/share/claude/versions/2.0.1"},
            {"python3", "/usr/bin/python3.11"},
            {"rust-analyzer", "/home/u/.cargo/bin/rust-analyzer"},
            {"cursor", "/usr/share/cursor/cursor"},
            {"systemd", "/usr/lib/systemd/systemd"},
            {"Web Content (1)", "/usr/lib/firefox/firefox"},
        }};
        // mt19937 yields the same sequence everywhere, and plain % keeps it so, where the standard
        // distributions may differ between libraries. Adding or reordering a draw changes every
        // process after it.
        std::mt19937 random(42);
        std::vector<std::int32_t> pids{1};
        for (int i = 0; i < 2000; ++i) {
            FakeProcess process;
            process.pid = i == 0 ? 1 : 300 + i * 5;
            // The parent is drawn from pids already added, so the tree has no cycles: i = 1 gets
            // pid 305 and can only have parent 1.
            process.ppid = i == 0 ? 0 : pids[random() % pids.size()];
            const auto& [name, executable] = programs[random() % programs.size()];
            process.name = name;
            process.executable = executable;
            process.arguments = {executable, "--flag=value", "/home/u/projects/some-repository/src/main.rs",
                                 "--log-level", "info"};
            // Keeps the first one to five arguments, so the executable always stays.
            process.arguments.resize(1 + random() % 5);
            process.startTicks = 1000 + static_cast<std::uint64_t>(i) * 13;
            process.userTicks = random() % 10000;
            process.systemTicks = random() % 1000;
            process.writtenBytes = random();
            tree.add(process);
            pids.push_back(process.pid);
        }
        root_ = tree.root();
    }
    ~SyntheticProcTree() {
        std::error_code error;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(folder_, error);
    }
    // A copy would delete the same folder a second time, under the other's feet.
    SyntheticProcTree(const SyntheticProcTree&) = delete;
    SyntheticProcTree& operator=(const SyntheticProcTree&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path root_;
};

// The one tree of a benchmark program, made on first use.
inline const std::filesystem::path& syntheticRoot() {
    static const SyntheticProcTree tree;
    return tree.root();
}

} // namespace velkaro::bench
