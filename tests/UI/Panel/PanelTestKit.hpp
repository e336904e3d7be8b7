#pragma once

// What the panel's view tests share: a fake of the panel's commands, a panel on a manual
// loop with fake clocks and its own frame ticker, clicks and key presses sent to widgets, and
// a look for loops in a layer tree.
#include "Platform/ManualLoop.hpp"
#include "UI/Panel/FrameTicker.hpp"
#include "UI/Panel/Layer.hpp"
#include "UI/Panel/Model/PanelCommands.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/PanelView.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::testing {

// Notes every call as one line ("startPause 1", "goToAgent 42", "setSleepNote none").
class FakePanelCommands final : public PanelCommands {
  public:
    void startPause(PauseChoice choice) override { note("startPause " + std::to_string(static_cast<int>(choice))); }
    void startReachable(ReachableChoice choice) override {
        note("startReachable " + std::to_string(static_cast<int>(choice)));
    }
    void setRule(AgentRule rule, const std::string& agentID) override {
        note("setRule " + std::to_string(static_cast<int>(rule)) + " " + agentID);
    }
    bool goToAgent(const ProcessIdentity& agent, std::optional<std::int32_t> fallbackApp) override {
        note("goToAgent " + std::to_string(agent.pid) + (fallbackApp ? " fallback" : ""));
        return hostFound;
    }
    void allowHelperAgain() override { note("allowHelperAgain"); }
    void repairHelper() override { note("repairHelper"); }
    void setPreferencesTab(PreferencesTab tab) override { note("setPreferencesTab " + std::to_string(static_cast<int>(tab))); }
    void setLidClosedHintDismissed(bool dismissed) override {
        note(std::string("setLidClosedHintDismissed ") + (dismissed ? "true" : "false"));
    }
    void resumeNow() override { note("resumeNow"); }
    void stopReachable() override { note("stopReachable"); }
    void setShowsOtherTools(bool shows) override { note(std::string("setShowsOtherTools ") + (shows ? "true" : "false")); }
    void setSleepNote(std::optional<SleepNote> note_) override { note(note_ ? "setSleepNote some" : "setSleepNote none"); }

    bool hostFound = true;
    std::vector<std::string> calls;
    std::vector<std::string>* journal = nullptr; // where the calls are noted too, if set

  private:
    void note(std::string line) {
        calls.push_back(line);
        if (journal) journal->push_back(std::move(line));
    }
};

// Time and queues for panel views: nothing runs or moves until the test says so.
struct PanelRig {
    FakeClocks clocks{1'800'000'000.0, 5000.0};
    ManualLoop loop{clocks};
    FrameTicker ticker{clocks};

    [[nodiscard]] PanelContext::Services services() { return {.main = loop, .clocks = clocks, .ticker = ticker}; }
    // Moves every clock on and gives the views one frame.
    void advance(double seconds) {
        loop.advance(seconds);
        ticker.tick();
    }
};

// A panel of `snapshot`, shown in a window of its own, whose commands are noted in
// `performed`, its switch and mode bound to values of their own.
inline std::unique_ptr<PanelView> makePanel(PanelRig& rig, PanelSnapshot snapshot, std::vector<PanelAction>* performed = nullptr,
                                            std::set<std::string> startsToggled = {}) {
    auto panel = std::make_unique<PanelView>(
        PanelView::Parts{.snapshot = std::move(snapshot),
                         .enabled = Binding<bool>::local(true),
                         .mode = Binding<AwakeMode>::local(AwakeMode::agentWorking),
                         .startsExpanded = false,
                         .startsToggled = std::move(startsToggled),
                         .perform = [performed](const PanelAction& action) {
                             if (performed) performed->push_back(action);
                         },
                         .openPreferences = [] {},
                         .quit = [] {}},
        rig.services());
    panel->show();
    return panel;
}

// A state that never changes with time.
inline PanelSnapshot fixedSnapshot(PanelState state, PanelBar bar = {}) {
    return {.state = [state](Date) { return state; }, .bar = std::move(bar)};
}

// A click at `at` in the widget, by default its centre.
inline void click(QWidget& widget, std::optional<QPointF> at = std::nullopt) {
    const QPointF point = at.value_or(QRectF(widget.rect()).center());
    QMouseEvent press(QEvent::MouseButtonPress, point, widget.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, widget.mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

// Whether `layer` or a layer below it runs a loop (an animation keyed "loop.…").
inline bool hasLoopBelow(const Layer& layer) {
    for (const auto& key : layer.animationKeys())
        if (key.starts_with("loop.")) return true;
    for (const auto& sublayer : layer.sublayers())
        if (hasLoopBelow(*sublayer)) return true;
    return false;
}

inline void pressKey(QWidget& widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

} // namespace velkaro::testing

#include <QImage>
#include <QPainter>

namespace velkaro::testing {

// What `widget` draws, on its window colour, at device-pixel `ratio`.
inline QImage grab(QWidget& widget, double ratio = 1.0) {
    widget.ensurePolished();
    QImage image(static_cast<int>(widget.width() * ratio), static_cast<int>(widget.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The smallest rectangle of pixels for which `matches` holds; empty when none does.
template <class Match> QRect boundsOf(const QImage& image, Match matches) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (matches(image.pixelColor(x, y))) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace velkaro::testing
