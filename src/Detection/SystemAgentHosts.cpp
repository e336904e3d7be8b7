/*
 * Finds the host application of each queried agent process by giving AgentHostResolver two
 * lookups: a process table and a test for regular applications. hosts() builds both anew for each
 * call, so what they remember is shared by the queries of one call and dropped afterwards.
 */
#include "Detection/SystemAgentHosts.hpp"

#include <unordered_map>

namespace velkaro {
namespace {

// The snapshot indexed by pid, and other users' processes read on demand, each once.
class CensusTable final : public AgentHostTable {
  public:
    CensusTable(std::vector<ProcessInfoRow> snapshot, const SystemAgentHosts::RowReader& readRow)
        : rows_(std::move(snapshot)), readRow_(readRow) {
        // The index points into rows_, so it is built from the member and not the moved-from
        // parameter, and rows_ must not change afterwards.
        for (const auto& row : rows_)
            index_.try_emplace(row.pid, &row); // the first row wins on a repeated pid
    }

    [[nodiscard]] const ProcessInfoRow* row(std::int32_t pid) override {
        if (const auto listed = index_.find(pid); listed != index_.end()) return listed->second;
        auto [read, fresh] = foreign_.try_emplace(pid);
        // A failed read stays in the map as an empty optional, so a vanished pid is not tried
        // again.
        if (fresh) read->second = readRow_(pid);
        return read->second ? &*read->second : nullptr;
    }
    [[nodiscard]] const std::vector<ProcessInfoRow>& rows() override { return rows_; }

  private:
    std::vector<ProcessInfoRow> rows_;
    std::unordered_map<std::int32_t, const ProcessInfoRow*> index_;
    std::unordered_map<std::int32_t, std::optional<ProcessInfoRow>> foreign_; // nodes never move
    const SystemAgentHosts::RowReader& readRow_;
};

} // namespace

SystemAgentHosts::SystemAgentHosts(DesktopFacts& desktop, const std::filesystem::path& procRoot)
    : SystemAgentHosts(desktop, std::make_unique<SystemProcessCensus>(procRoot),
                       [procRoot](std::int32_t pid) { return SystemProcessCensus::row(pid, procRoot); }) {}

SystemAgentHosts::SystemAgentHosts(DesktopFacts& desktop, std::unique_ptr<ProcessCensusing> census,
                                   RowReader readRow)
    : desktop_(desktop), census_(std::move(census)), readRow_(std::move(readRow)) {}

std::vector<std::optional<AgentHost>> SystemAgentHosts::hosts(const std::vector<AgentHostQuery>& of) {
    std::vector<std::optional<AgentHost>> found;
    found.reserve(of.size());
    if (of.empty()) return found;
    // Without a snapshot the table starts empty, and pids are then looked up one by one through
    // readRow_.
    CensusTable table(census_->snapshot().value_or(std::vector<ProcessInfoRow>{}), readRow_);
    Apps apps(desktop_);
    // One result per query, in the order asked, so callers can match them by position.
    for (const auto& query : of)
        found.push_back(AgentHostResolver::resolve(query.pid, query.kind, table, apps));
    return found;
}

bool SystemAgentHosts::bringForward(std::int32_t app) {
    return desktop_.bringForward(app);
}

bool SystemAgentHosts::Apps::isApp(std::int32_t pid) {
    // The optional tells "not asked yet" from an empty set, so a desktop without applications is
    // still asked just once.
    if (!applications_) applications_ = desktop_.applicationPids();
    return applications_->contains(pid);
}

} // namespace velkaro
