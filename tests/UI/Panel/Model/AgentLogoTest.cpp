#include "UI/Panel/Model/AgentLogo.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <variant>

namespace velkaro {
namespace {

TEST(AgentLogo, AgentsFindTheirMarksAndOthersNone) {
    EXPECT_EQ(AgentLogo::markByAgentID().size(), 29u);
    EXPECT_EQ(AgentLogo::marks().size(), 26u);
    for (const auto& [agent, key] : AgentLogo::markByAgentID()) {
        SCOPED_TRACE(agent);
        EXPECT_EQ(AgentLogo::mark(agent), &AgentLogo::marks().at(key));
    }
    const std::pair<const char*, const char*> shared[] = {
        {"codex", "codex-desktop"}, {"cursor-agent", "cursor-desktop"}, {"antigravity", "antigravity-desktop"}};
    for (const auto& [a, b] : shared) {
        SCOPED_TRACE(a);
        ASSERT_NE(AgentLogo::mark(a), nullptr);
        EXPECT_EQ(AgentLogo::mark(a), AgentLogo::mark(b));
    }
    for (const char* unknown : {"user:aider", "", "Claude", "vscode", "codex "}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(AgentLogo::mark(unknown), nullptr);
    }
}

TEST(AgentLogo, TheTopByteOfAColourIsIgnored) {
    const AgentLogo::Channels orange{255, 128, 0};
    for (const AgentLogo::Hex value : {0x00FF8000u, 0xFFFF8000u, 0x7AFF8000u}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(AgentLogo::channels(value), orange);
    }
}

// Solid "s", even-odd solid "S", current "c", even-odd current "C", linear gradient "l<n>"
// and radial gradient "r<n>" with n stops, layers joined by blanks.
std::string structure(const AgentLogo& logo) {
    std::string out;
    for (const auto& layer : logo.layers) {
        if (!out.empty()) out += ' ';
        std::visit(
            [&](const auto& fill) {
                using F = std::decay_t<decltype(fill)>;
                if constexpr (std::is_same_v<F, AgentLogo::Solid>) out += layer.evenOdd ? "S" : "s";
                else if constexpr (std::is_same_v<F, AgentLogo::Current>) out += layer.evenOdd ? "C" : "c";
                else if constexpr (std::is_same_v<F, AgentLogo::Linear>) out += "l" + std::to_string(fill.stops.size());
                else out += "r" + std::to_string(fill.stops.size());
            },
            layer.fill);
    }
    return out;
}

TEST(AgentLogo, EveryMarkHasItsLayersInsideItsBox) {
    const std::pair<const char*, const char*> expected[] = {
        {"claudecode", "S"}, {"codex", "s l3"},        {"grok", "C"},        {"opencode", "C"},
        {"pi", "C C"},       {"geminicli", "l3 S"},    {"cursor", "C"},      {"amp", "s s s"},
        {"goose", "C"},      {"cline", "C C"},         {"windsurf", "C"},    {"openhands", "s S s"},
        {"junie", "s"},      {"zencoder", "s"},        {"trae", "s"},        {"qwen", "l2"},
        {"qoder", "s c"},    {"codebuddy", "r2 s s"},  {"antigravity", "l4"}, {"mistral", "s s s s s"},
        {"devin", "s s s"},  {"kilocode", "C"},        {"kiro", "s s s"},    {"hermesagent", "C C C"},
        {"commandcode", "C"}, {"githubcopilot", "C"},
    };
    for (const auto& [key, layers] : expected) {
        SCOPED_TRACE(key);
        const auto found = AgentLogo::marks().find(key);
        ASSERT_NE(found, AgentLogo::marks().end());
        EXPECT_EQ(structure(found->second), layers);
        for (const auto& layer : found->second.layers) {
            // Every layer's data reads as one closed drawing inside the 24-unit box (with a
            // little room for curve controls).
            const PlainPath path = SVGPath::read(layer.path);
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(path.front().kind, PathElement::Kind::move);
            for (const auto& element : path)
                for (const auto& p : element.points) {
                    EXPECT_GE(p.x, -2.0);
                    EXPECT_LE(p.x, 26.0);
                    EXPECT_GE(p.y, -2.0);
                    EXPECT_LE(p.y, 26.0);
                }
        }
    }
    // Same colours where the table says "one colour", different where it says several.
    const auto colours = [](const char* key) {
        std::set<AgentLogo::Hex> out;
        for (const auto& layer : AgentLogo::marks().at(key).layers) out.insert(std::get<AgentLogo::Solid>(layer.fill).color);
        return out.size();
    };
    EXPECT_EQ(colours("amp"), 1u);
    EXPECT_EQ(colours("mistral"), 5u);
    EXPECT_EQ(colours("devin"), 3u);
    EXPECT_EQ(colours("kiro"), 3u);
}

} // namespace
} // namespace velkaro
