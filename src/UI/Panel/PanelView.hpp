#pragma once

#include "Models/AwakeMode.hpp"
#include "Platform/Clocks.hpp"
#include "UI/Binding.hpp"
#include "UI/Panel/AnimatedStack.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Panel/Model/PanelState.hpp"
#include "UI/Panel/PanelContext.hpp"
#include "UI/Panel/PanelList.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkaro {

class AttentionLine;
class BatteryLine;
class BottomBar;
class HeroView;
class PanelClock;

// A 1-pixel hairline across its whole width, between the panel's sections.
class PanelDivider final : public QWidget {
  public:
    explicit PanelDivider(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {width(), 1}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// One snapshot of the application state as the panel reads it: the panel's state at any
// moment (cheap and free of side effects; called once a second while the panel is open)
// and the bottom bar.
struct PanelSnapshot {
    std::function<PanelState(Date now)> state;
    PanelBar bar;

    // The model's state and bar of `input`.
    [[nodiscard]] static PanelSnapshot of(PanelInput input);
};

// Everything above the bottom bar for one panel state: the head (the hero, with the
// battery line below it, then the sleep note, then the attention line, then the panel's
// own notice), a divider, and the agent list. The head is padded 16 on the left and right, 12 at the top and 16 at
// the bottom, its parts 12 apart and the battery line 4 below the hero. A state whose
// attention, sleep note, presence of a battery line or shown groups differ from the last
// one's (or whose notice differs) moves there with the state-change spring (lines fade in and out, the head grows
// and shrinks), unless motion is reduced; any other change lands at once.
class PanelStateView final : public AnimatedStack {
  public:
    using Perform = std::function<void(const PanelAction&)>;

    static constexpr AnimatedStack::Padding headPadding{.left = 16, .top = 12, .right = 16, .bottom = 16};
    static constexpr double headSpacing = 12;
    static constexpr double heroSpacing = 4;

    // What a change is compared by: a change of any of these moves.
    struct Keys {
        std::optional<PanelAttention> attention;
        std::optional<PanelAttention> sleepNote;
        std::optional<PanelAttention> notice;
        bool batteryAbsent = true;
        std::vector<std::vector<std::string>> groups; // each group's agent id and its children's ids
        bool operator==(const Keys&) const = default;
    };
    [[nodiscard]] static Keys keys(const PanelState& state);

    // "3 more idle agents", "1 more idle agent"; none without folded groups.
    [[nodiscard]] static std::optional<std::string> moreIdleTitle(const PanelState& state);
    // The disclosure the agent list starts with: every group with children whose agent id
    // is in `startsToggled` starts the other way than it would.
    [[nodiscard]] static GroupDisclosure firstDisclosure(const PanelState& state, const std::set<std::string>& startsToggled);

    PanelStateView(PanelContext& context, bool startsExpanded, std::set<std::string> startsToggled, Perform perform,
                   QWidget* parent = nullptr);
    ~PanelStateView() override;

    void render(const PanelState& state);
    // A line the panel itself has to say (an address nothing opened), shown under the
    // attention line from the next state on; none: no such line.
    void setNotice(std::optional<PanelAttention> notice) { notice_ = std::move(notice); }
    [[nodiscard]] AttentionLine& noticeLine() const { return *noticeLine_; }
    // The agent list is at most `height` high (and at most its own cap).
    void setListLimit(double height);

    [[nodiscard]] AnimatedStack& head() const { return *head_; }
    [[nodiscard]] HeroView& hero() const { return *hero_; }
    [[nodiscard]] BatteryLine& batteryLine() const { return *battery_; }
    [[nodiscard]] AttentionLine& sleepNoteLine() const { return *sleepNote_; }
    [[nodiscard]] AttentionLine& attentionLine() const { return *attention_; }
    // None before the first state.
    [[nodiscard]] PanelList* list() const { return list_; }
    // The controls Tab stops at, top to bottom: the buttons of the head's lines, each line's
    // from left to right, then the list's.
    [[nodiscard]] std::vector<QWidget*> tabStops() const;
    [[nodiscard]] int renders() const { return renders_; }
    // Whether the last state moved to its place (with the timing the list got too) rather
    // than landing at once.
    [[nodiscard]] bool lastStateMoved() const { return moved_; }

  private:
    PanelContext& context_;
    bool startsExpanded_;
    std::set<std::string> startsToggled_;
    Perform perform_;
    AnimatedStack* head_;
    AnimatedStack* heroStack_;
    HeroView* hero_;
    BatteryLine* battery_;
    AttentionLine* sleepNote_;
    AttentionLine* attention_;
    AttentionLine* noticeLine_;
    std::vector<AttentionLine*> lines_; // the head's lines of the last state, top to bottom
    PanelDivider* divider_;
    PanelList* list_ = nullptr;
    std::optional<double> listLimit_;
    std::optional<PanelAttention> notice_;
    std::optional<Keys> keys_;
    int renders_ = 0;
    bool moved_ = false;
};

// The whole content of the panel window: a column 320 wide of the panel's state (built
// again at each tick of the panel clock: once a second while the panel is open), a
// divider, and the bottom bar, which is rebuilt only when its `PanelBar` changes. The
// panel's controls take the brand colour as their tint. The view holds no state of its own
// beyond what its agent list starts with. Its height follows its content; it sizes itself.
// Under a height limit the agent list gets what the head and the bottom bar leave of it
// (and scrolls), so that those two stay whole.
//
// Tab and Shift+Tab go through the panel's controls from top to bottom: the head's lines,
// the agent list's rows, then the bottom bar from left to right, round again after the last;
// while no control shows the focus mark, Tab starts at the first and Shift+Tab at the last,
// marking it where it has the focus already (as when the panel opens again on the control
// that had it when it closed). A row of the list that Tab reaches is scrolled into sight. Main thread only.
class PanelView final : public QWidget {
  public:
    static constexpr int panelWidth = 320;

    struct Parts {
        PanelSnapshot snapshot;
        Binding<bool> enabled;  // the master switch
        Binding<AwakeMode> mode;
        bool startsExpanded = false;
        std::set<std::string> startsToggled{}; // agent ids
        std::function<void(const PanelAction&)> perform;
        std::function<void()> openPreferences;
        std::function<void()> quit;
    };

    PanelView(Parts parts, PanelContext::Services services, QWidget* parent = nullptr);
    ~PanelView() override;

    // `palette` with the brand colour as its tint, as the panel sets it on itself; for
    // whoever gives the panel another palette.
    [[nodiscard]] static QPalette tinted(QPalette palette);

    // A new snapshot: the state is evaluated now and on each tick after; the bar is rebuilt
    // when it differs.
    void setSnapshot(PanelSnapshot snapshot);

    // Where the panel's open flag and frozen time are set.
    [[nodiscard]] PanelContext& context() { return *context_; }
    [[nodiscard]] PanelStateView& stateView() const { return *stateView_; }
    [[nodiscard]] BottomBar& bottomBar() const { return *bar_; }
    [[nodiscard]] PanelClock& clock() const { return *clock_; }

    // Its size now: 320 wide, as high as its parts are drawn.
    [[nodiscard]] QSize sizeHint() const override { return size(); }

    // The controls Tab stops at now, in order: shown, enabled and taking the focus from Tab.
    [[nodiscard]] std::vector<QWidget*> tabStops() const;

    // Shows `notice` in the head at once (none: takes it away).
    void setNotice(std::optional<PanelAttention> notice);

    // The panel is at most `height` high, as far as the head and the bottom bar allow;
    // none: as high as its content.
    void setHeightLimit(std::optional<int> height);
    [[nodiscard]] std::optional<int> heightLimit() const { return heightLimit_; }

  protected:
    bool focusNextPrevChild(bool next) override;

  private:
    // The stops, and `kept` at its place among them whatever it is now.
    [[nodiscard]] std::vector<QWidget*> stopsKeeping(const QWidget* kept) const;
    void fit();
    void limitList();

    std::unique_ptr<PanelContext> context_;
    PanelSnapshot snapshot_;
    PanelStateView* stateView_;
    PanelDivider* divider_;
    BottomBar* bar_;
    std::unique_ptr<PanelClock> clock_;
    std::optional<int> heightLimit_;
};

} // namespace velkaro
