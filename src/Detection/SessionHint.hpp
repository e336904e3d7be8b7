#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace velkaro {

// What can be shown beside an agent besides its name: its session's own title and the
// name of the terminal it runs in.
struct SessionHint {
    std::optional<std::string> name;     // the cleaned session title
    std::optional<std::string> terminal; // the terminal device's name

    // The one normalisation of session titles: runs of white space and line breaks (any
    // Unicode white space) become one blank, the ends are trimmed, and at most 60
    // user-perceived characters are kept. Nothing for nothing and for an empty result.
    // Invalid UTF-8 is repaired first.
    [[nodiscard]] static std::optional<std::string> cleaned(const std::optional<std::string>& name);

    bool operator==(const SessionHint&) const = default;
};

// Writes only "SessionHint": titles and terminals never reach logs.
std::ostream& operator<<(std::ostream& out, const SessionHint& hint);

} // namespace velkaro
