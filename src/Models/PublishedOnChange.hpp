#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace velkaro {

// The will-change announcer of an object whose properties are published: subscribers hear
// of a change before it is stored. Main thread only.
class WillChangeAnnouncer {
  public:
    using Subscription = std::size_t;

    Subscription subscribe(std::function<void()> handler) {
        handlers_.emplace(next_, std::move(handler));
        return next_++;
    }
    void unsubscribe(Subscription subscription) { handlers_.erase(subscription); }

    // Calls every subscriber, in the order they subscribed. A subscriber may subscribe or
    // unsubscribe (itself or another) while it is told; that takes effect from the next
    // announcement.
    void announce() const {
        std::vector<std::function<void()>> handlers;
        handlers.reserve(handlers_.size());
        for (const auto& [id, handler] : handlers_)
            handlers.push_back(handler);
        for (const auto& handler : handlers)
            handler();
    }

  private:
    std::map<Subscription, std::function<void()>> handlers_;
    Subscription next_ = 0;
};

// The holder of one published value of a long-lived state object. A write of an equal
// value does nothing; a different value is announced through the owner first, then stored,
// so subscribers still read the old value while they are told. The owner's change
// handlers (persisting, re-deciding) are the owner's and run after the write.
template <class T> class PublishedOnChange {
  public:
    explicit PublishedOnChange(T initial = T{}) : value_(std::move(initial)) {}

    [[nodiscard]] const T& value() const { return value_; }

    // For construction: stores without comparing or announcing.
    void setInitial(T value) { value_ = std::move(value); }

    // Returns whether the value changed (and was announced).
    bool set(T value, const WillChangeAnnouncer& owner) {
        if (value == value_) return false;
        owner.announce();
        value_ = std::move(value);
        return true;
    }

  private:
    T value_;
};

} // namespace velkaro
