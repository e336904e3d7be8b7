#pragma once

#include <cstdlib>
#include <memory>

namespace velkaro {

// A reply or error of xcb, which the caller frees with free(): freed when it goes.
struct XcbFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

} // namespace velkaro
