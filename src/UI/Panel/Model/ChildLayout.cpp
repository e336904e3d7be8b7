/*
 * Decides whether a group's session lines fit label and detail side by side, judging by the widest
 * wording a ticking duration is expected to reach. The group overload of `of` measures each label
 * and the `reserved` form of its detail, then hands the widths to the other overload, which
 * compares them with the room available. `reserved` rewrites a detail word by word and leaves
 * other words to `twoDigits`. Measuring the reserved form keeps the layout from flipping as digits
 * come and go.
 */
#include "UI/Panel/Model/ChildLayout.hpp"

#include "Platform/Text.hpp"
#include "Wording/Characters.hpp"

#include <algorithm>

namespace velkaro {
namespace {

// The words of `text` between single blanks; two blanks in a row give an empty word.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = text.find(' ', start);
        if (blank == std::string_view::npos) {
            // The rest after the last blank is always added, so an empty text gives one empty word
            // rather than none.
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

bool isSingleNumeral(std::string_view word) {
    const auto characters = Characters::split(word);
    return characters.size() == 1 && Characters::isNumeric(characters.front());
}

bool isAllNumerals(std::string_view word) {
    const auto characters = Characters::split(word);
    return !characters.empty() && std::ranges::all_of(characters, [](const std::string& c) { return Characters::isNumeric(c); });
}

// The plural of a unit that a lone "1" is measured with; empty for any other word.
std::string_view elevenOf(std::string_view unit) {
    if (unit == "minute") return "minutes";
    if (unit == "hour") return "hours";
    if (unit == "day") return "days";
    return {};
}

} // namespace

ChildLayout ChildLayout::of(const std::vector<Widths>& lines) {
    // A line that fills the room exactly still fits: 100 + 12 + 140 = 252 stays on one line, and
    // anything more puts the group on two.
    const bool tooWide = std::ranges::any_of(lines, [](const Widths& line) { return line.label + spacing + line.detail > textWidth; });
    return tooWide ? twoLines : oneLine;
}

ChildLayout ChildLayout::of(const PanelGroup& group, const TextMeasuring& measure) {
    std::vector<Widths> lines;
    for (const PanelChild& child : group.children) {
        if (!child.detail) continue; // a line without a detail fits either way
        lines.push_back({.label = measure.width(child.label, TextStyle::callout, /*digits=*/false),
                         .detail = measure.width(reserved(*child.detail), TextStyle::callout, /*digits=*/true)});
    }
    return of(lines);
}

std::string ChildLayout::reserved(std::string_view detail) {
    const std::vector<std::string> all = words(detail);
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < all.size()) {
        const std::string& word = all[i];
        // Empty at the last word, so the comparisons below fail there without a bounds check of
        // their own.
        const std::string next = i + 1 < all.size() ? all[i + 1] : std::string();
        // Hours are tested before the general rule because they consume the minutes after them as
        // well. "2 hours 5 minutes" becomes "2 hours 59 minutes", the same as "2 hours" alone, so
        // the width holds through the whole hour.
        if (isSingleNumeral(word) && (next == "hour" || next == "hours")) {
            pieces.push_back(word + " hours 59 minutes");
            i += 2;
            // `i` now stands on the word after the unit. A number of any length followed by a
            // minute unit is skipped, as the 59 minutes already stand for it; other words stay and
            // are handled in the next round.
            if (i + 1 < all.size() && isAllNumerals(all[i]) && (all[i + 1] == "minute" || all[i + 1] == "minutes")) i += 2;
            continue;
        }
        // Doubling the digit alone would give "11 minute", so the unit is put in the plural too:
        // "1 minute" is measured as "11 minutes".
        if (word == "1" && !elevenOf(next).empty()) {
            pieces.emplace_back("11");
            pieces.emplace_back(elevenOf(next));
            i += 2;
            continue;
        }
        pieces.push_back(twoDigits(word));
        ++i;
    }
    return joined(pieces, " ");
}

std::string ChildLayout::twoDigits(std::string_view word) {
    std::string out;
    std::string run;
    std::size_t runLength = 0;
    // Ends the current run of numerals, writing it a second time only if it is one character long.
    // With an empty run it does nothing, so it can be called before every other character.
    const auto flush = [&] {
        out += run;
        if (runLength == 1) out += run;
        run.clear();
        runLength = 0;
    };
    for (const std::string& character : Characters::split(word)) {
        if (Characters::isNumeric(character)) {
            run += character;
            ++runLength;
            continue;
        }
        flush();
        out += character;
    }
    // Needed for a word that ends in a numeral: "5" becomes "55" only here.
    flush();
    return out;
}

} // namespace velkaro
