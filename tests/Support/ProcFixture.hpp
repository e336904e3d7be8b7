#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace velkaro::testing {

// One process of a fixture tree.
struct FakeProcess {
    std::int32_t pid = 0;
    std::int32_t ppid = 1;
    std::string name = "sleep"; // comm
    char state = 'S';
    std::vector<std::string> arguments{"sleep"};
    std::string executable = "/usr/bin/sleep"; // target of the exe link; empty: no link
    std::uint64_t startTicks = 1000;
    std::uint64_t stackStart = 140'736'000'000'000; // moves with every exec
    std::uint64_t userTicks = 0;
    std::uint64_t systemTicks = 0;
    std::int32_t pgid = 0; // 0: the pid
    std::int32_t ttyNumber = 0;
    std::int32_t tpgid = -1;
    std::uint32_t flags = 0x00400100;
    std::optional<std::uint64_t> writtenBytes = 0; // none: no io file
    std::optional<uid_t> owner;                    // none: whoever writes the tree
};

// A folder shaped like /proc: "stat" with the boot time and one folder per process with
// "stat", "cmdline", "io" and an "exe" link, as the census reads them.
class ProcFixture {
  public:
    ProcFixture(std::filesystem::path root, std::int64_t bootTime) : root_(std::move(root)) {
        std::filesystem::create_directories(root_);
        setBootTime(bootTime);
    }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    void add(const FakeProcess& process) const {
        const auto folder = root_ / std::to_string(process.pid);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        write(folder / "stat", statLine(process));
        std::string cmdline;
        for (const auto& argument : process.arguments)
            cmdline += argument + '\0';
        write(folder / "cmdline", cmdline);
        if (process.writtenBytes)
            write(folder / "io",
                  "rchar: 4096\nwchar: " + std::to_string(*process.writtenBytes) +
                      "\nsyscr: 5\nsyscw: 6\nread_bytes: 0\nwrite_bytes: 0\ncancelled_write_bytes: 0\n");
        if (!process.executable.empty()) std::filesystem::create_symlink(process.executable, folder / "exe");
        if (process.owner) {
            // Only root can give files away; without it they stay this user's.
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (::lchown(entry.path().c_str(), *process.owner, *process.owner) != 0) return;
            if (::lchown(folder.c_str(), *process.owner, *process.owner) != 0) return;
        }
    }

    void remove(std::int32_t pid) const { std::filesystem::remove_all(root_ / std::to_string(pid)); }

    // Replaces one file of a process (a malformed stat, say).
    void writeFile(std::int32_t pid, std::string_view name, std::string_view bytes) const {
        write(root_ / std::to_string(pid) / name, bytes);
    }

    // The boot time procfs states from now on.
    void setBootTime(std::int64_t bootTime) const {
        write(root_ / "stat", "cpu  1 2 3 4\nintr 0 0\nctxt 99\nbtime " + std::to_string(bootTime) +
                                  "\nprocesses 1234\nprocs_running 1\n");
    }

    static std::string statLine(const FakeProcess& p) {
        const std::int32_t pgid = p.pgid != 0 ? p.pgid : p.pid;
        return std::to_string(p.pid) + " (" + p.name + ") " + p.state + " " + std::to_string(p.ppid) + " " +
               std::to_string(pgid) + " " + std::to_string(pgid) + " " + std::to_string(p.ttyNumber) + " " +
               std::to_string(p.tpgid) + " " + std::to_string(p.flags) + " 120 0 3 0 " +
               std::to_string(p.userTicks) + " " + std::to_string(p.systemTicks) + " 0 0 20 0 1 0 " +
               std::to_string(p.startTicks) +
               " 9961472 512 18446744073709551615 94000000000000 94000000100000 " +
               std::to_string(p.stackStart) + " 0 0 0 0 4096 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    }

  private:
    static void write(const std::filesystem::path& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path root_;
};

} // namespace velkaro::testing
