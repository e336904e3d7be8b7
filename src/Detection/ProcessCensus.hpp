#pragma once

#include "Detection/ProcessInfo.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkaro {

// The process table, one snapshot per detection sample.
class ProcessCensusing {
public:
    virtual ~ProcessCensusing() = default;
    // The current user's live processes; nothing when the process table cannot be read.
    [[nodiscard]] virtual std::optional<std::vector<ProcessInfoRow>> snapshot() = 0;
    // Fills in, for the given rows of the last snapshot, the counters that cost a read per
    // process and so are left out of a snapshot (logical bytes written). The collector asks
    // for its agents' rows only. A census whose snapshot carries every counter already
    // keeps the rows as they are.
    virtual void addCounters(std::span<ProcessInfoRow> rows) { (void)rows; }
};

// Pure functions over census rows.
namespace ProcessCensus {

using ChildrenIndex = std::unordered_map<std::int32_t, std::vector<ProcessInfoRow>>;

// Rows grouped by parent pid, each group in input order; a row that is its own parent is left out.
[[nodiscard]] ChildrenIndex childrenIndex(const std::vector<ProcessInfoRow>& rows);
// The root and everything below it, depth first, the root first; children whose pid is in
// `stoppingAt` are left out with their descendants. Ends on parent loops.
[[nodiscard]] std::vector<ProcessInfoRow> subtree(const ProcessInfoRow& root, const ChildrenIndex& index,
                                                  const std::set<std::int32_t>& stoppingAt);
// What the rows used since the previous sample's rows.
[[nodiscard]] ProcessDelta delta(const std::vector<ProcessInfoRow>& rows,
                                 const std::unordered_map<ProcessIdentity, ProcessInfoRow>& previous);

struct ParsedArguments {
    std::string executablePath;
    std::vector<std::string> arguments;
    bool operator==(const ParsedArguments&) const = default;
};
// A kernel argument area: a 32-bit argument count, the executable path, NUL padding, the
// NUL-terminated arguments, then the environment (never read).
[[nodiscard]] std::optional<ParsedArguments> parseArguments(std::span<const std::byte> procargs2);

} // namespace ProcessCensus

} // namespace velkaro
