/*
 * Finds a lab command among the arguments, checks its operands and runs it against a Context that
 * carries the streams and the lab folder. run builds the context of the process and turns the
 * status into its exit; dispatch looks the name up in a table of small adapters, which check the
 * operands and call the public commands. Scoring and notices take the same path: read the file,
 * parse it, replay it into a report and print that line by line. A mark is instead appended to the
 * recording that is running.
 */
#include "App/LabCommand.hpp"

#include "Detection/Lab/LabNotices.hpp"
#include "Detection/Lab/LabRecorder.hpp"
#include "Detection/Lab/LabScore.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Places.hpp"
#include "Platform/Text.hpp"

#include <array>
#include <cstdlib>

namespace velkaro::LabCommand {
namespace {

constexpr std::string_view commandPrefix = "--lab-";
constexpr std::string_view markUsage = "Usage: --lab-mark <agent> <working|waiting|idle|gone> [note]";
constexpr std::string_view scoreUsage = "Usage: --lab-score <file>";
constexpr std::string_view noticesUsage = "Usage: --lab-notices <file>";

// The label is optional and falls back to "recording"; operands after the first are ignored.
int runRecord(const std::vector<std::string>& operands, const Context& context) {
    return record(operands.empty() ? "recording" : operands.front(), context);
}

int runMark(const std::vector<std::string>& operands, const Context& context) {
    // The state word is looked up only when both operands are there, so the one test below covers
    // a missing operand as well as an unknown word, and operands[0] is in range afterwards.
    const auto truth = operands.size() >= 2 ? labTruth(operands[1]) : std::nullopt;
    if (!truth) {
        context.error(markUsage);
        return 1;
    }
    std::optional<std::string> note;
    // The words after the state are joined with single spaces, so a note needs no quotes: "claude
    // idle went quiet" gives the note "went quiet". With just two operands there is no note at
    // all, rather than an empty one.
    if (operands.size() > 2) {
        note.emplace();
        for (std::size_t i = 2; i < operands.size(); ++i) {
            if (i > 2) note->push_back(' ');
            *note += operands[i];
        }
    }
    return mark(operands[0], *truth, note, context);
}

int runScore(const std::vector<std::string>& operands, const Context& context) {
    if (operands.empty()) {
        context.error(scoreUsage);
        return 1;
    }
    return score(operands[0], context);
}

int runNotices(const std::vector<std::string>& operands, const Context& context) {
    if (operands.empty()) {
        context.error(noticesUsage);
        return 1;
    }
    return notices(operands[0], context);
}

constexpr std::array<Command, 4> table{{
    {"--lab-record", runRecord},
    {"--lab-mark", runMark},
    {"--lab-score", runScore},
    {"--lab-notices", runNotices},
}};

void writeLine(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The recording in the file at `path`, its bytes read as UTF-8 with invalid sequences
// replaced; nothing, with the error written, when it cannot be read or parsed.
std::optional<LabRecording> readRecording(const std::string& path, const Context& context) {
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        context.error(path + ": " + bytes.error().message());
        return std::nullopt;
    }
    auto recording = LabFormat::recording(repairUTF8(*bytes));
    if (!recording) {
        context.error(recording.error().description());
        return std::nullopt;
    }
    return std::move(*recording);
}

// A report of several lines, each printed and flushed on its own.
void printLines(std::string_view report, const Context& context) {
    // The test is <= so that an empty report still prints one empty line. For "a\n", of size 2, it
    // prints "a" from 0 and an empty line from 2, then start is 3 and the loop ends. The min turns
    // "no further line feed" into the end of the text.
    for (std::size_t start = 0; start <= report.size();) {
        const auto end = std::min(report.find('\n', start), report.size());
        context.print(report.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

void Context::print(std::string_view line) const {
    writeLine(out, line);
}
void Context::error(std::string_view line) const {
    writeLine(err, line);
}

Context Context::current() {
    return Context{.out = stdout, .err = stderr, .labFolder = Places::current().labFolder()};
}

std::span<const Command> commands() {
    return table;
}

std::optional<int> dispatch(const std::vector<std::string>& arguments, const Context& context) {
    const auto found = std::ranges::find_if(
        arguments, [](const std::string& argument) { return argument.starts_with(commandPrefix); });
    if (found == arguments.end()) return std::nullopt;
    // found is not the end here, so found + 1 is at most the end, and a command given last gets an
    // empty list.
    const std::vector<std::string> operands(found + 1, arguments.end());
    // The name must match whole: "--lab-marks" has the prefix but falls through to the error and
    // status 1, not to the empty result that means no lab command was given.
    for (const auto& command : commands())
        if (command.name == *found) return command.run(operands, context);
    context.error("Unknown lab command " + *found + ".");
    return 1;
}

bool run(const std::vector<std::string>& arguments) {
    const auto status = dispatch(arguments, Context::current());
    if (!status) return false;
    std::fflush(stdout);
    std::exit(*status);
}

int mark(const std::string& agent, LabTruth truth, const std::optional<std::string>& note,
         const Context& context) {
    const auto file = LabRecorder::runningRecording(context.labFolder);
    if (!file) {
        context.error(LabError::noRecording().description());
        return 1;
    }
    // Stamped with the same wall clock that gives a recording's header its start time, so the two
    // can be compared.
    const LabMark line{.at = SystemClocks::shared().wallNow(), .agent = agent, .truth = truth, .note = note};
    if (auto appended = LabRecorder::appendMark(line, *file); !appended) {
        context.error(appended.error().description());
        return 1;
    }
    context.print("Marked " + agent + " as " + std::string(codedName(truth)) + " in " + file->string());
    return 0;
}

int score(const std::string& path, const Context& context) {
    const auto recording = readRecording(path, context);
    if (!recording) return 1;
    printLines(LabReplay::score(*recording).report(), context);
    return 0;
}

int notices(const std::string& path, const Context& context) {
    const auto recording = readRecording(path, context);
    if (!recording) return 1;
    printLines(LabNotices::report(*recording), context);
    return 0;
}

} // namespace velkaro::LabCommand
