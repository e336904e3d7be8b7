/*
 * Drives all attached clients from one timer that runs only while one of them wants frames. Each
 * tick reads the clock once, so its clients share the same time, and then decides whether to go
 * on. Clients are held as plain pointers and must detach before they are destroyed.
 */
#include "UI/Panel/FrameTicker.hpp"

#include <algorithm>

namespace velkaro {
namespace {

// About 60 frames a second.
constexpr int frameMilliseconds = 16;

} // namespace

FrameTicker::FrameTicker(const Clocks& clocks) : clocks_(clocks) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(frameMilliseconds);
    timer_.callOnTimeout([this] { tick(); });
}

FrameTicker& FrameTicker::shared() {
    static FrameTicker ticker(SystemClocks::shared());
    return ticker;
}

void FrameTicker::attach(FrameClient& client) {
    if (std::ranges::find(clients_, &client) == clients_.end()) clients_.push_back(&client);
}

void FrameTicker::detach(FrameClient& client) {
    std::erase(clients_, &client);
    reconsider();
}

void FrameTicker::reconsider() {
    const double at = now();
    const bool wanted = std::ranges::any_of(clients_, [at](const FrameClient* client) { return client->wantsFrames(at); });
    if (wanted && !timer_.isActive())
        timer_.start();
    else if (!wanted && timer_.isActive())
        timer_.stop();
}

void FrameTicker::tick() {
    const double at = now();
    const auto clients = clients_; // a frame may attach or detach clients
    for (FrameClient* client : clients) {
        // An earlier frame in this pass may have detached and destroyed this client, so it is
        // looked up before its pointer is used.
        if (std::ranges::find(clients_, client) != clients_.end() && client->wantsFrames(at)) client->frame(at);
    }
    reconsider();
}

} // namespace velkaro
