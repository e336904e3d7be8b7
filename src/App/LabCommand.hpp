#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/Lab/LabFormat.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The detection lab on the command line: "--lab-record [label]", "--lab-mark <agent>
// <truth> [note]", "--lab-score <file>", "--lab-notices <file>". Results go to standard
// output and usage and error texts to standard error, each line flushed as it is written;
// a command ends with status 0 on success and 1 on any failure.
namespace velkaro::LabCommand {

// Where a command writes and where the lab folder is.
struct Context {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::filesystem::path labFolder; // the support folder's "lab/"

    // One line and a line feed, flushed.
    void print(std::string_view line) const;
    void error(std::string_view line) const;

    // The context of this process: standard output and error, the lab folder of the user.
    [[nodiscard]] static Context current();
};

// One lab command: its argument and what runs it with the arguments after it. A command
// checks its own operands and returns the exit status.
struct Command {
    std::string_view name;
    int (*run)(const std::vector<std::string>& operands, const Context& context);
};

// The lab commands, in the order they are looked up.
[[nodiscard]] std::span<const Command> commands();

// The exit status of the command named by the first argument that begins with "--lab-"
// (the executable path included in the search); the arguments after it are its operands.
// Nothing when no argument begins with "--lab-".
[[nodiscard]] std::optional<int> dispatch(const std::vector<std::string>& arguments, const Context& context);

// The entry point's call: false when no argument begins with "--lab-"; otherwise the
// command runs and the process exits with its status.
bool run(const std::vector<std::string>& arguments);

// The commands.
int record(const std::string& label, const Context& context);
int mark(const std::string& agent, LabTruth truth, const std::optional<std::string>& note,
         const Context& context);
int score(const std::string& path, const Context& context);
// The agent notifications a replay of the recording would have posted.
int notices(const std::string& path, const Context& context);

// The console line of one sample: "HH:mm:ss.SSS hold=yes 1.23ms | claude:123 working
// (reportsBusy) holds:working | ...", or "... | no agents".
[[nodiscard]] std::string statusLine(const EvidenceFrame& frame, const HoldDecision& decision, double cost);

// What a recording cost: its length and sample count, the spread of the sample costs
// (milliseconds), this process's processor time, the file's size, and last the file's path.
[[nodiscard]] std::string summary(const std::filesystem::path& file, const std::vector<double>& costs,
                                  double seconds);

// The machine's model: DMI's product name (after its maker when that adds anything), else
// the device tree's model, else "unknown". `root` stands for "/".
[[nodiscard]] std::string hardwareModel(const std::filesystem::path& root = "/");
// The operating system's name for people: os-release's PRETTY_NAME, else the kernel's
// name and release.
[[nodiscard]] std::string operatingSystemVersion(const std::filesystem::path& root = "/");

// The parsing behind the two above.
[[nodiscard]] std::string hardwareModel(const std::optional<std::string>& vendor,
                                        const std::optional<std::string>& product,
                                        const std::optional<std::string>& deviceTreeModel);
[[nodiscard]] std::optional<std::string> prettyName(std::string_view osRelease);

} // namespace velkaro::LabCommand
