#pragma once

namespace velkaro {

// Why nothing on the computer opened a web or mail address.
enum class OpenFailure {
    noOpener, // no program that opens addresses is installed (xdg-open, of xdg-utils)
    notTaken, // the opener found no program for the address, or that program failed
};

} // namespace velkaro
