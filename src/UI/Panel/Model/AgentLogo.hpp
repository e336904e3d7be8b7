#pragma once

#include "UI/Panel/Model/SVGPath.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velkaro {

// One agent's mark as layers of SVG path data (read with `SVGPath::read`), drawn back to
// front in a box of 24 × 24 units, origin top-left, y downwards.
struct AgentLogo {
    // A colour 0xRRGGBB in sRGB, opaque; the top byte is not used.
    using Hex = std::uint32_t;
    using Stops = std::vector<std::pair<double, Hex>>; // location 0 … 1, colour

    struct Solid {
        Hex color = 0;
        bool operator==(const Solid&) const = default;
    };
    struct Linear {
        Stops stops;
        PathPoint from, to;
        bool operator==(const Linear&) const = default;
    };
    // From radius 0 at `center` out to `radius`.
    struct Radial {
        Stops stops;
        PathPoint center;
        double radius = 0;
        bool operator==(const Radial&) const = default;
    };
    // The foreground of wherever the mark is drawn.
    struct Current {
        bool operator==(const Current&) const = default;
    };
    using Fill = std::variant<Solid, Linear, Radial, Current>;

    struct Layer {
        std::string path;
        Fill fill;
        bool evenOdd = false; // the even-odd fill rule, else non-zero
        bool operator==(const Layer&) const = default;
    };

    std::vector<Layer> layers;
    bool operator==(const AgentLogo&) const = default;

    // Agent identifier to mark key: the 29 known agents, several sharing a mark. Built once.
    [[nodiscard]] static const std::map<std::string, std::string, std::less<>>& markByAgentID();

    // Mark key to mark: one for each key of `markByAgentID`. Built once.
    [[nodiscard]] static const std::map<std::string, AgentLogo, std::less<>>& marks();

    // The mark of an agent, or null when the identifier is unknown (a user-named agent,
    // another desktop agent) or its key has no mark. The mark lives for the process.
    [[nodiscard]] static const AgentLogo* mark(std::string_view agentID);

    // The red, green and blue parts of a colour, 0 … 255 each.
    struct Channels {
        int red = 0, green = 0, blue = 0;
        bool operator==(const Channels&) const = default;
    };
    [[nodiscard]] static Channels channels(Hex color);
};

// The converted marks, in the order of their keys (written by tools/logo-art).
[[nodiscard]] std::map<std::string, AgentLogo, std::less<>> agentLogoData();

} // namespace velkaro
