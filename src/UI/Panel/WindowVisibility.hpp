#pragma once

#include "Platform/Queue.hpp"
#include "UI/Binding.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace velkaro {

// An invisible probe placed in the panel: it reports into `isVisible` whether the window
// it sits in is on screen (shown and exposed, so not minimised, unmapped or closed), and
// keeps a weak reference to that window in its holder, through which the panel is closed.
// It follows the window's show, hide and expose events and every change of the widgets
// it sits in. Each report waits for the next turn of the main queue, so the binding
// never changes during an update of the views, and writes only a value that differs from
// the binding's. Main thread only.
class WindowVisibility final : public QWidget {
  public:
    struct Holder {
        QPointer<QWidget> window; // none while the probe sits in no window
    };

    WindowVisibility(Binding<bool> isVisible, std::shared_ptr<Holder> holder, MainQueue& main,
                     QWidget* parent = nullptr);
    ~WindowVisibility() override;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The window the probe sits in now: its top-level ancestor, none without a parent.
    [[nodiscard]] QWidget* currentWindow() const;
    [[nodiscard]] bool windowIsVisible() const;
    // Follows the probe's present window: watches it and its ancestors, updates the holder
    // and reports the window's state.
    void attach();
    void unwatch();
    void report(bool visible);

    Binding<bool> isVisible_;
    std::shared_ptr<Holder> holder_;
    MainQueue& main_;
    std::vector<QPointer<QObject>> watched_;
};

} // namespace velkaro
