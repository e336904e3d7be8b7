// panel-dump: prints the panel state of a panel fixture at a given time, as JSON.
//
//   panel-dump <fixture.json> --now <seconds since 1970>
//
// The fixture form is described in tests/Support/PanelFixture.hpp. Exit status 0 with the
// state on standard output; 1 with a message on standard error for a bad command line or
// fixture.
#include "PanelFixture.hpp"
#include "UI/Panel/Model/MenuModel.hpp"

#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

int usage() {
    std::cerr << "usage: panel-dump <fixture.json> --now <seconds since 1970>\n";
    return 1;
}

std::optional<double> seconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string_view> fixture;
    std::optional<double> now;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--now") {
            if (++i >= argc) return usage();
            now = seconds(argv[i]);
            if (!now) return usage();
        } else if (!fixture && !argument.starts_with("-")) {
            fixture = argument;
        } else {
            return usage();
        }
    }
    if (!fixture || !now) return usage();

    const auto input = velkaro::testing::readPanelFixture(*fixture);
    if (!input) {
        std::cerr << "panel-dump: " << input.error() << "\n";
        return 1;
    }
    const velkaro::PanelState state = velkaro::MenuModel::state(*input, *now);
    std::cout << velkaro::testing::panelStateJson(state).dump(2) << "\n";
    return std::cout.good() ? 0 : 1;
}
