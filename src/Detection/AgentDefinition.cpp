#include "Detection/AgentDefinition.hpp"

#include "Platform/Text.hpp"

#include <algorithm>
#include <cctype>

namespace velkaro {

std::vector<std::string> AgentDefinition::processNames() const {
    std::vector<std::string> names;
    for (const auto& matcher : matchers) {
        const auto* name = std::get_if<process_matcher::Name>(&matcher.process);
        if (!name) continue;
        names.push_back(lowercased(name->name));
    }
    return names;
}

} // namespace velkaro
