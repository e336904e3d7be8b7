#pragma once

#include <QAbstractNativeEventFilter>

#include <cstddef>
#include <cstdint>
#include <set>

namespace velkaro {

// The toolkit is not told when another X client destroys one of the application's top-level
// windows (`xdotool windowclose`, a misbehaving tool): it keeps the window as shown, and
// showing it again maps a window that no longer exists, so nothing appears. While installed,
// such a window is closed as its window manager's close button closes it, on the next turn of
// the loop: its owner hears the close and the next showing makes a new native window. The
// toolkit's own requests on the destroyed window then fail, as expected; those errors are not
// logged, up to and including the failure of its own request to destroy the window, the last
// it makes on it, after which the window is forgotten. Only on X11 (the xcb platform);
// elsewhere it does nothing. Main thread only.
class LostWindows final : public QAbstractNativeEventFilter {
  public:
    LostWindows();
    ~LostWindows() override;
    LostWindows(const LostWindows&) = delete;
    LostWindows& operator=(const LostWindows&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // How many destroyed windows it still waits for the toolkit to let go of.
    [[nodiscard]] std::size_t remembered() const { return gone_.size(); }

  private:
    std::set<std::uint32_t> gone_; // destroyed by another client while the toolkit holds them
};

} // namespace velkaro
