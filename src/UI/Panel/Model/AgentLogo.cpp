/*
 * Finds an agent's drawn mark in two steps, from the agent identifier to a mark key and from that
 * key to the layers. The split lets several identifiers, such as "codex" and "codex-desktop",
 * share one drawing. Both tables are built on first use and then only read, so `mark` can hand out
 * pointers into them.
 */
#include "UI/Panel/Model/AgentLogo.hpp"

namespace velkaro {

const std::map<std::string, std::string, std::less<>>& AgentLogo::markByAgentID() {
    static const std::map<std::string, std::string, std::less<>> table{
        {"claude", "claudecode"},
        {"codex", "codex"},
        {"codex-desktop", "codex"},
        {"grok", "grok"},
        {"opencode", "opencode"},
        {"pi", "pi"},
        {"gemini", "geminicli"},
        {"cursor-agent", "cursor"},
        {"cursor-desktop", "cursor"},
        {"amp", "amp"},
        {"goose", "goose"},
        {"cline", "cline"},
        {"windsurf", "windsurf"},
        {"openhands", "openhands"},
        {"junie", "junie"},
        {"zencoder", "zencoder"},
        {"trae", "trae"},
        {"qwen-code", "qwen"},
        {"qoder", "qoder"},
        {"codebuddy", "codebuddy"},
        {"antigravity", "antigravity"},
        {"antigravity-desktop", "antigravity"},
        {"mistral-vibe", "mistral"},
        {"devin", "devin"},
        {"kilo", "kilocode"},
        {"kiro-cli", "kiro"},
        {"hermes-agent", "hermesagent"},
        {"command-code", "commandcode"},
        {"copilot", "githubcopilot"},
    };
    return table;
}

const std::map<std::string, AgentLogo, std::less<>>& AgentLogo::marks() {
    static const std::map<std::string, AgentLogo, std::less<>> table = agentLogoData();
    return table;
}

const AgentLogo* AgentLogo::mark(std::string_view agentID) {
    const auto& keys = markByAgentID();
    // The tables compare with `std::less<>`, so a `string_view` is looked up directly, without
    // building a `std::string`.
    const auto key = keys.find(agentID);
    if (key == keys.end()) return nullptr;
    const auto& all = marks();
    const auto found = all.find(key->second);
    return found == all.end() ? nullptr : &found->second;
}

AgentLogo::Channels AgentLogo::channels(Hex color) {
    // Each shift brings one byte to the bottom and the mask drops whatever lies above it: 0xFF8000
    // gives 255, 128 and 0.
    return {static_cast<int>((color >> 16) & 0xFF), static_cast<int>((color >> 8) & 0xFF),
            static_cast<int>(color & 0xFF)};
}

} // namespace velkaro
