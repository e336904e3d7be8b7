#include "Detection/AgentDefinition.hpp"

#include <algorithm>
#include <cctype>

namespace velkaro {

std::vector<std::string> AgentDefinition::processNames() const {
    std::vector<std::string> names;
    for (const auto& matcher : matchers) {
        const auto* name = std::get_if<process_matcher::Name>(&matcher.process);
        if (!name) continue;
        std::string lower = name->name;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(std::move(lower));
    }
    return names;
}

} // namespace velkaro
