#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace velkaro {

// A two-way binding to a value that lives elsewhere (the state hub's switch, a setting):
// `get` reads it now, `set` writes it through its owner, who may keep, change or refuse
// it. Controls show `get()` again after writing. Main thread only.
template <class T> struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    // A binding to a value of its own, for tools and tests.
    [[nodiscard]] static Binding local(T initial) {
        auto value = std::make_shared<T>(std::move(initial));
        return {[value] { return *value; }, [value](T next) { *value = std::move(next); }};
    }
};

} // namespace velkaro
