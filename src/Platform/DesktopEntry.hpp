#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The "[Desktop Entry]" group of a desktop entry file (applications, autostart items), as
// the freedesktop.org rules write it, or one group of another file in that key-file format
// (GTK's settings.ini, KDE's kdeglobals).
struct DesktopEntry {
    // Keys as written (localised keys keep their "[xx]"), values with the string escapes
    // ("\s", "\n", "\t", "\r", "\\") undone. The first of a repeated key wins.
    std::map<std::string, std::string, std::less<>> values;

    // The keys of `group` (its name without the brackets); keys of other groups, comments
    // and lines without "=" are skipped.
    [[nodiscard]] static DesktopEntry parse(std::string_view text, std::string_view group = "Desktop Entry");

    [[nodiscard]] std::optional<std::string> value(std::string_view key) const;
    // A boolean key: "true" or "false"; anything else counts as absent.
    [[nodiscard]] std::optional<bool> flag(std::string_view key) const;

    // A string value with the characters the file format reserves escaped.
    [[nodiscard]] static std::string escapeValue(std::string_view text);
    [[nodiscard]] static std::string unescapeValue(std::string_view text);

    // One argument of an `Exec` line (before `escapeValue`): quoted when it holds a
    // reserved character, '"', '`', '$' and '\' escaped inside the quotes, '%' doubled.
    [[nodiscard]] static std::string quoteExecArgument(std::string_view argument);
    // The arguments of an unescaped `Exec` value, quotes and "%%" undone (other field codes
    // stay as written); none when a quote is left open.
    [[nodiscard]] static std::optional<std::vector<std::string>> splitExec(std::string_view exec);
};

} // namespace velkaro
