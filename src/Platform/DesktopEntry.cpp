/*
 * Reads one group of a key file into a map and converts values between their plain and written
 * forms. An `Exec` line has two layers that must be applied in order: each argument is quoted, the
 * joined line is then escaped as a value. Reading goes the other way, and since `parse` already
 * unescapes, its result goes straight to `splitExec`.
 */
#include "Platform/DesktopEntry.hpp"

#include "Platform/Text.hpp"

namespace velkaro {
namespace {

// Any of these makes an argument need quotes. "%" is absent because it is doubled instead, quoted
// or not.
constexpr std::string_view reservedInExec = " \t\n\"'\\><~|&;$*?#()`";
// A subset of the reserved characters, so an argument that needs a backslash is also quoted.
// Quoting and splitting share it, which keeps them each other's inverse.
constexpr std::string_view escapedInQuotes = "\"`$\\";

} // namespace

DesktopEntry DesktopEntry::parse(std::string_view text, std::string_view group) {
    DesktopEntry entry;
    bool inGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // The lengths must agree too, so a longer header does not match: "[Desktop Entry]" is
            // 13 + 2 characters. Any other header ends the group, and a repeated one resumes it.
            inGroup = line.size() == group.size() + 2 && line.back() == ']' && line.substr(1, group.size()) == group;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key.empty()) continue;
        // Only the first "=" divides, so "Exec=env A=1 app" keeps "env A=1 app". Trimming comes
        // before unescaping, so a blank written as "\s" survives.
        entry.values.try_emplace(std::string(key), unescapeValue(trimmed(line.substr(equals + 1))));
    }
    return entry;
}

// A key with an empty value yields an empty string, unlike an absent key.
std::optional<std::string> DesktopEntry::value(std::string_view key) const {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

// An absent key equals neither text and falls through to nothing; so do "True" and "1".
std::optional<bool> DesktopEntry::flag(std::string_view key) const {
    const auto text = value(key);
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

std::string DesktopEntry::escapeValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    // A leading blank would be trimmed away when read back.
    if (escaped.starts_with(' ')) escaped.replace(0, 1, "\\s");
    return escaped;
}

// A single pass from the left, so an escaped backslash followed by "n" gives a backslash and "n",
// not a line break. A lone backslash at the end is kept.
std::string DesktopEntry::unescapeValue(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        switch (text[++i]) {
        case 's':
            plain += ' ';
            break;
        case 'n':
            plain += '\n';
            break;
        case 't':
            plain += '\t';
            break;
        case 'r':
            plain += '\r';
            break;
        case '\\':
            plain += '\\';
            break;
        default: // not an escape of the file format: kept for the Exec quoting rules
            plain += '\\';
            plain += text[i];
        }
    }
    return plain;
}

// An empty argument is quoted because it would otherwise vanish between the blanks. The argument a
// b$5% becomes "a b\$5%%", with its quotes.
std::string DesktopEntry::quoteExecArgument(std::string_view argument) {
    const bool quoted = argument.empty() || argument.find_first_of(reservedInExec) != std::string_view::npos;
    std::string out = quoted ? "\"" : "";
    for (const char c : argument) {
        if (quoted && escapedInQuotes.find(c) != std::string_view::npos) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quoted) out += '"';
    return out;
}

std::optional<std::vector<std::string>> DesktopEntry::splitExec(std::string_view exec) {
    std::vector<std::string> arguments;
    // Unset means no argument has begun, which differs from an empty one: a bare pair of quotes
    // still yields an argument.
    std::optional<std::string> current;
    bool inQuotes = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Quotes may open and close within an argument: a"b c"d is the one argument ab cd. A
        // backslash before a character that needs none is kept.
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       escapedInQuotes.find(exec[i + 1]) != std::string_view::npos) {
                *current += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                *current += exec[++i];
            } else {
                *current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (current) arguments.push_back(std::move(*current));
            // Moving the string out leaves the optional set, so without the reset each further
            // blank would add another argument.
            current.reset();
            continue;
        }
        if (!current) current.emplace();
        if (c == '"') {
            inQuotes = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            *current += exec[++i];
        } else {
            *current += c;
        }
    }
    if (inQuotes) return std::nullopt;
    // The last argument has no blank after it to end it.
    if (current) arguments.push_back(std::move(*current));
    return arguments;
}

} // namespace velkaro
