#pragma once

#include "Models/PublishedOnChange.hpp"
#include "Platform/Queue.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

namespace velkaro {

// The state hub's announcements as the windows want them: the hub announces before it
// stores, so listeners are told on a later turn of the main queue, once the new values are
// stored, and several announcements of one turn make one call. `worth` (optional), asked
// at that turn, may keep the call back when nothing the listeners show has changed.
// Listeners may subscribe and unsubscribe while they are told. A turn posted before the
// relay went runs nothing. Main thread only; `announcer` and `main` must outlive it.
class HubChangeRelay {
  public:
    using Subscription = std::size_t;

    HubChangeRelay(WillChangeAnnouncer& announcer, MainQueue& main, std::function<bool()> worth = {});
    ~HubChangeRelay();
    HubChangeRelay(const HubChangeRelay&) = delete;
    HubChangeRelay& operator=(const HubChangeRelay&) = delete;

    Subscription subscribe(std::function<void()> changed);
    void unsubscribe(Subscription subscription);

  private:
    void willChange();
    void tell();

    WillChangeAnnouncer& announcer_;
    MainQueue& main_;
    std::function<bool()> worth_;
    WillChangeAnnouncer::Subscription announcement_;
    std::map<Subscription, std::function<void()>> listeners_;
    Subscription next_ = 0;
    bool pending_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted turns hold it weakly
};

} // namespace velkaro
