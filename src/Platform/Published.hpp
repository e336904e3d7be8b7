#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace velkaro {

// The subscriber side of a published value: its current value, and subscriptions that hear
// of each new value before it is stored (so `value()` still reads the old one while they
// are told). Single-threaded: the owner publishes and subscribers subscribe on one thread.
template <class T> class Observable {
  public:
    using Subscription = std::size_t;
    using Handler = std::function<void(const T& next)>;

    [[nodiscard]] const T& value() const { return value_; }

    Subscription subscribe(Handler handler) {
        handlers_.emplace(next_, std::move(handler));
        return next_++;
    }
    void unsubscribe(Subscription subscription) { handlers_.erase(subscription); }

  protected:
    explicit Observable(T initial) : value_(std::move(initial)) {}

    // Tells every subscriber, in the order they subscribed, then stores. A subscriber may
    // subscribe or unsubscribe while it is told; that takes effect from the next value.
    void announceAndStore(T next) {
        std::vector<Handler> handlers;
        handlers.reserve(handlers_.size());
        for (const auto& [id, handler] : handlers_)
            handlers.push_back(handler);
        for (const auto& handler : handlers)
            handler(next);
        value_ = std::move(next);
    }

  private:
    T value_;
    std::map<Subscription, Handler> handlers_;
    Subscription next_ = 0;
};

// The owner side: publishing a value announces it, equal or not. Owners that publish only
// changes compare first.
template <class T> class Published final : public Observable<T> {
  public:
    explicit Published(T initial = T{}) : Observable<T>(std::move(initial)) {}

    void publish(T next) { this->announceAndStore(std::move(next)); }
};

} // namespace velkaro
