#pragma once

#include "Platform/Queue.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace velkaro {

// The state hub's announcements as the windows want them: the hub announces before it
// stores, so listeners are told on a later turn of the main queue, once the new values are
// stored, and several announcements before that turn make one call. `worth` (optional),
// asked at that turn, may keep the call back when nothing the listeners show has changed.
// Listeners may subscribe and unsubscribe while they are told. A turn posted before the
// relay went runs nothing. Main thread only; `announcer` and `main` must outlive it.
//
// The announcer is anything with `subscribe(std::function<void()>)`, returning a
// subscription, and `unsubscribe(subscription)`: a `WillChangeAnnouncer`, the status item's
// host, ...
class HubChangeRelay {
  public:
    using Subscription = std::size_t;

    template <class Announcer>
    HubChangeRelay(Announcer& announcer, MainQueue& main, std::function<bool()> worth = {})
        : main_(main), worth_(std::move(worth)) {
        const auto announcement = announcer.subscribe([this] { willChange(); });
        stopListening_ = [&announcer, announcement] { announcer.unsubscribe(announcement); };
    }
    ~HubChangeRelay();
    HubChangeRelay(const HubChangeRelay&) = delete;
    HubChangeRelay& operator=(const HubChangeRelay&) = delete;

    Subscription subscribe(std::function<void()> changed);
    void unsubscribe(Subscription subscription);

  private:
    void willChange();
    void tell();

    MainQueue& main_;
    std::function<bool()> worth_;
    std::function<void()> stopListening_;
    std::map<Subscription, std::function<void()>> listeners_;
    Subscription next_ = 0;
    bool pending_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted turns hold it weakly
};

} // namespace velkaro
