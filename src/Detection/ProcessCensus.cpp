/*
 * Derives process trees and resource use from census rows, and decodes a raw argument area.
 * childrenIndex groups rows by parent, subtree walks that index down from a root, and delta
 * compares rows with those of the previous sample. Rows are matched by pid and start time, so a
 * reused pid is not taken for the old process. No sample is remembered between calls: the caller
 * keeps the previous rows and passes them in.
 */
#include "Detection/ProcessCensus.hpp"

#include "Platform/Text.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace velkaro::ProcessCensus {

ChildrenIndex childrenIndex(const std::vector<ProcessInfoRow>& rows) {
    ChildrenIndex index;
    for (const auto& row : rows) {
        if (row.pid == row.ppid) continue; // its own parent: would make every walk loop
        // The index holds copies, so it stays usable after `rows` is gone.
        index[row.ppid].push_back(row);
    }
    return index;
}

std::vector<ProcessInfoRow> subtree(const ProcessInfoRow& root, const ChildrenIndex& index,
                                    const std::set<std::int32_t>& stoppingAt) {
    std::vector<ProcessInfoRow> result;
    // The stack points at the root and at rows inside the index, so neither may change during the
    // walk.
    std::vector<const ProcessInfoRow*> stack{&root};
    std::unordered_set<std::int32_t> visited;
    while (!stack.empty()) {
        const ProcessInfoRow* row = stack.back();
        stack.pop_back();
        // Ends parent loops: if 5 is the parent of 7 and 7 the parent of 5, a walk from 5 yields 5
        // and 7, then drops the second 5.
        if (!visited.insert(row->pid).second) continue;
        result.push_back(*row);
        const auto children = index.find(row->pid);
        if (children == index.end()) continue;
        // Pushed last to first, so the first child is walked next.
        for (auto child = children->second.rbegin(); child != children->second.rend(); ++child) {
            // Only children are tested, so a root whose own pid is in the set is still walked.
            if (stoppingAt.contains(child->pid)) continue;
            stack.push_back(&*child);
        }
    }
    return result;
}

namespace {

// Adds the increase of one optional counter; a counter that went down adds 0.
void addIncrease(std::optional<std::uint64_t>& sum, const std::optional<std::uint64_t>& now,
                 const std::optional<std::uint64_t>& before) {
    // Leaves the sum absent when no row carries the counter, which keeps "not measured" distinct
    // from 0.
    if (!now) return;
    // A counter without an earlier value counts from 0, so a first reading of 500 adds all 500.
    const std::uint64_t previous = before.value_or(0);
    const std::uint64_t increase = *now >= previous ? *now - previous : 0;
    sum = sum.value_or(0) + increase;
}

} // namespace

ProcessDelta delta(const std::vector<ProcessInfoRow>& rows,
                   const std::unordered_map<ProcessIdentity, ProcessInfoRow>& previous) {
    ProcessDelta result;
    // Stands in for the earlier row of a new process; its counters are absent, so everything the
    // process has used so far is counted.
    static const ProcessInfoRow none;
    for (const auto& row : rows) {
        const auto found = previous.find(ProcessIdentity::of(row));
        const bool isNew = found == previous.end();
        const ProcessInfoRow& before = isNew ? none : found->second;
        if (isNew) ++result.newProcesses;
        const double cpu = isNew ? row.cpuTime : row.cpuTime - before.cpuTime;
        result.cpuSeconds += cpu > 0 ? cpu : 0;
        addIncrease(result.energyNanojoules, row.energyNanojoules, before.energyNanojoules);
        addIncrease(result.instructions, row.instructions, before.instructions);
        addIncrease(result.logicalWriteBytes, row.logicalWriteBytes, before.logicalWriteBytes);
        addIncrease(result.wakeups, row.wakeups, before.wakeups);
    }
    return result;
}

std::optional<ParsedArguments> parseArguments(std::span<const std::byte> procargs2) {
    if (procargs2.size() <= 4) return std::nullopt;
    std::int32_t count = 0;
    // Copied rather than cast, because the buffer need not be aligned for a 32-bit integer.
    std::memcpy(&count, procargs2.data(), sizeof count);
    if (count < 0) return std::nullopt;

    const std::string_view bytes(reinterpret_cast<const char*>(procargs2.data()), procargs2.size());
    std::size_t offset = 4;
    // The bytes from `offset` to the next NUL (or the end), repaired; moves past the NUL.
    const auto nextString = [&]() -> std::optional<std::string> {
        if (offset >= bytes.size()) return std::nullopt;
        // Without a further NUL, find gives npos, and the minimum cuts the string at the end of
        // the buffer.
        const std::size_t end = std::min(bytes.find('\0', offset), bytes.size());
        std::string text = repairUTF8(bytes.substr(offset, end - offset));
        // This can move one past the end, which is why the offset checks use a range comparison
        // and not equality.
        offset = end + 1;
        return text;
    };

    ParsedArguments parsed;
    parsed.executablePath = nextString().value_or("");
    while (offset < bytes.size() && bytes[offset] == '\0')
        ++offset;
    // Stopping at the count keeps the environment out. If the area ends early, the arguments found
    // so far are returned: a count of 3 with two strings left gives two.
    while (std::cmp_less(parsed.arguments.size(), count)) {
        auto argument = nextString();
        if (!argument) break;
        parsed.arguments.push_back(std::move(*argument));
    }
    return parsed;
}

} // namespace velkaro::ProcessCensus
