/*
 * Finds the application that an agent process runs in by walking up its parent processes, and
 * decides whether a host is shown by opening its bundle or by activating it. `resolve` builds the
 * chain of ancestors and asks `app` for an application on it; failing that, it looks for a
 * multiplexer server on the chain and repeats the search from that server's clients. No state is
 * kept between calls: the caller's table supplies the rows and the caller's application test
 * decides which pids count. Where two applications are possible, the result is no host.
 */
#include "Detection/AgentHost.hpp"

namespace velkaro {
namespace {

constexpr std::string_view bundleContents = ".app/Contents/";
constexpr std::string_view bundleExecutables = ".app/Contents/MacOS/";

std::string_view fileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isMultiplexer(const ProcessInfoRow& row) {
    return AgentHostResolver::multiplexers.contains(fileName(row.executablePath));
}

} // namespace

const std::set<std::string, std::less<>> AgentHostResolver::multiplexers{"tmux", "herdr"};

bool MainExecutableTest::matches(std::string_view executablePath) const {
    return kind == Kind::prefix ? executablePath.starts_with(text) : executablePath.ends_with(text);
}

AgentHostReveal AgentHostReveal::way(const std::optional<std::filesystem::path>& bundleURL,
                                     const std::optional<std::filesystem::path>& executableURL) {
    if (bundleURL) {
        auto bundle = *bundleURL;
        if (!bundle.has_filename()) bundle = bundle.parent_path(); // "Name.app/"
        if (bundle.extension() == ".app") return open(*bundleURL);
    }
    if (executableURL) {
        const std::string& path = executableURL->native();
        // The last match picks the innermost bundle:
        // "/A.app/Contents/Helpers/B.app/Contents/MacOS/b" opens "/A.app/Contents/Helpers/B.app".
        const auto at = path.rfind(bundleExecutables);
        if (at != std::string::npos) return open(path.substr(0, at) + ".app");
    }
    return activate();
}

std::optional<MainExecutableTest> AgentHostResolver::mainExecutable(std::string_view ofAppOf) {
    // The first match picks the outermost bundle, so a helper under
    // "/A.app/Contents/Helpers/B.app/" is tested against the prefix "/A.app/Contents/MacOS/".
    const auto at = ofAppOf.find(bundleContents);
    if (at != std::string_view::npos)
        return MainExecutableTest{MainExecutableTest::Kind::prefix,
                                  std::string(ofAppOf.substr(0, at + bundleContents.size())) + "MacOS/"};
    if (fileName(ofAppOf).starts_with("iTermServer"))
        return MainExecutableTest{MainExecutableTest::Kind::suffix, "/iTerm.app/Contents/MacOS/iTerm2"};
    return std::nullopt;
}

std::vector<ProcessInfoRow> AgentHostResolver::chain(const ProcessInfoRow& from, AgentHostTable& table) {
    std::vector<ProcessInfoRow> rows{from};
    // The row limit also ends a cycle of several parents, which the own-parent test below does not
    // catch.
    while (rows.size() < maxChain) {
        const ProcessInfoRow& last = rows.back();
        if (last.ppid < 2 || last.ppid == last.pid) break;
        const ProcessInfoRow* parent = table.row(last.ppid);
        if (!parent) break;
        rows.push_back(*parent);
    }
    return rows;
}

std::optional<std::int32_t> AgentHostResolver::app(const std::vector<ProcessInfoRow>& above,
                                                   bool skippingFirstBundle, AgentHostTable& table,
                                                   AgentHostApps& apps) {
    // A running application anywhere on the chain wins before a bundle path is looked at.
    for (const auto& row : above)
        if (apps.isApp(row.pid)) return row.pid;

    // Row 0 is the process the chain started from; skipping it keeps a bundle that merely contains
    // that executable from passing for its host.
    for (std::size_t i = skippingFirstBundle ? 1 : 0; i < above.size(); ++i) {
        const auto test = mainExecutable(above[i].executablePath);
        if (!test) continue; // not inside a bundle
        std::optional<std::int32_t> found;
        for (const auto& candidate : table.rows()) {
            if (!test->matches(candidate.executablePath) || !apps.isApp(candidate.pid)) continue;
            // This ends the whole search: bundles further up the chain are not tried.
            if (found) return std::nullopt; // several running copies of that application
            found = candidate.pid;
        }
        if (found) return found;
    }
    return std::nullopt;
}

std::optional<AgentHost> AgentHostResolver::resolve(std::int32_t pid, AgentDefinition::Kind kind,
                                                    AgentHostTable& table, AgentHostApps& apps) {
    const ProcessInfoRow* row = table.row(pid);
    if (!row) return std::nullopt;
    const auto rows = chain(*row, table);
    const bool commandLine = kind == AgentDefinition::Kind::cli;
    if (const auto found = app(rows, /*skippingFirstBundle=*/commandLine, table, apps))
        return AgentHost{*found};

    const ProcessInfoRow* server = nullptr;
    for (const auto& candidate : rows) {
        // The terminal tells the two sides apart: a multiplexer row with tty -1 is taken as the
        // server, one with a terminal as a client.
        if (!isMultiplexer(candidate) || candidate.tty != -1) continue; // a client, or no multiplexer
        server = &candidate;
        break;
    }
    if (!server) return std::nullopt;

    const std::string_view serverName = fileName(server->executablePath);
    std::optional<std::int32_t> host;
    for (const auto& client : table.rows()) {
        if (client.tty == -1 || fileName(client.executablePath) != serverName) continue;
        const auto attached = app(chain(client, table), /*skippingFirstBundle=*/true, table, apps);
        if (!attached) continue;
        // Several clients may lead to the same application; only a different pid makes the host
        // ambiguous.
        if (host && *host != *attached) return std::nullopt; // clients in several applications
        host = attached;
    }
    if (!host) return std::nullopt;
    return AgentHost{*host};
}

} // namespace velkaro
