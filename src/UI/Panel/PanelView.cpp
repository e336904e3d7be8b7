/*
 * Builds the panel from a state view, a divider and the bottom bar, and keeps its content and size
 * current. A snapshot holds a function from a date to a state; the clock supplies dates, and
 * `PanelStateView::render` spreads the resulting state over the hero, the attention lines and the
 * agent list. Heights travel the other way: a change reported by the state view runs `fit`, which
 * limits the list, places the three parts and fixes the panel's size. The clock renders from
 * within its own constructor, so the views must exist before it and outlive it.
 */
#include "UI/Panel/PanelView.hpp"

#include "Detection/HumaneDuration.hpp"
#include "UI/Color.hpp"
#include "UI/Ink.hpp"
#include "UI/Panel/AttentionLine.hpp"
#include "UI/Panel/BatteryLine.hpp"
#include "UI/Panel/BottomBar.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/HeroView.hpp"
#include "UI/Panel/Model/MenuModel.hpp"
#include "UI/Panel/PanelClock.hpp"
#include "UI/Panel/PanelMetrics.hpp"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace velkaro {

PanelDivider::PanelDivider(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void PanelDivider::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Ink::separator(palette()));
}

PanelSnapshot PanelSnapshot::of(PanelInput input) {
    // The input is shared and constant, so copies of the `state` function refer to one input
    // instead of duplicating it. The bar needs no date and is worked out once per snapshot.
    auto shared = std::make_shared<const PanelInput>(std::move(input));
    return {.state = [shared](Date now) { return MenuModel::state(*shared, now); }, .bar = MenuModel::bar(*shared)};
}

// --- Panel state view

PanelStateView::Keys PanelStateView::keys(const PanelState& state) {
    // Holds what should animate when it changes. The battery counts by presence alone, so a new
    // charge reading leaves the keys equal, and the folded idle groups are left out. `notice`
    // stays empty here because it is not part of the state; `render` fills it in.
    Keys keys{.attention = state.attention, .sleepNote = state.sleepNote, .notice = std::nullopt, .batteryAbsent = !state.battery, .groups = {}};
    for (const PanelGroup& group : state.groups) {
        // The agent comes first, then its children in order, so a child that appears, goes or
        // changes place makes the keys differ.
        std::vector<std::string> ids{group.header.agentID};
        for (const PanelChild& child : group.children) ids.push_back(child.id);
        keys.groups.push_back(std::move(ids));
    }
    return keys;
}

std::optional<std::string> PanelStateView::moreIdleTitle(const PanelState& state) {
    if (state.moreIdle.empty()) return std::nullopt;
    return HumaneDuration::counted(static_cast<std::int64_t>(state.moreIdle.size()), "more idle agent");
}

GroupDisclosure PanelStateView::firstDisclosure(const PanelState& state, const std::set<std::string>& startsToggled) {
    GroupDisclosure disclosure;
    const auto visit = [&](const PanelGroup& group) {
        if (!startsToggled.contains(group.header.agentID) || group.children.empty()) return;
        const PanelGroup::Kind kind = group.kind();
        const auto stored = disclosure.choices.find(group.header.agentID);
        // Without a stored choice of the same kind, an active group counts as open and any other
        // as closed; the choice stored is the opposite. An active group named in `startsToggled`
        // thus starts closed, an idle one open.
        const bool isOpen = stored != disclosure.choices.end() && stored->second.kind == kind ? stored->second.isOpen
                                                                                               : kind == PanelGroup::Kind::active;
        disclosure.choices[group.header.agentID] = {.isOpen = !isOpen, .kind = kind};
    };
    for (const PanelGroup& group : state.groups) visit(group);
    for (const PanelGroup& group : state.moreIdle) visit(group);
    return disclosure;
}

PanelStateView::PanelStateView(PanelContext& context, bool startsExpanded, std::set<std::string> startsToggled,
                               Perform perform, QWidget* parent)
    : AnimatedStack(context, /*spacing=*/0, Padding{}, parent), context_(context), startsExpanded_(startsExpanded),
      startsToggled_(std::move(startsToggled)), perform_(std::move(perform)),
      head_(new AnimatedStack(context, headSpacing, headPadding, this)),
      heroStack_(new AnimatedStack(context, heroSpacing, Padding{}, head_)), hero_(new HeroView(context, heroStack_)),
      battery_(new BatteryLine(context, heroStack_)), sleepNote_(new AttentionLine(perform_, head_)),
      attention_(new AttentionLine(perform_, head_)), noticeLine_(new AttentionLine(perform_, head_)),
      divider_(new PanelDivider(this)) {
    head_->setObjectName(QStringLiteral("head"));
    // The battery and the three lines start hidden, as a state may have none of them.
    battery_->hide();
    sleepNote_->setObjectName(QStringLiteral("sleep-note"));
    sleepNote_->hide();
    attention_->setObjectName(QStringLiteral("attention"));
    attention_->hide();
    noticeLine_->setObjectName(QStringLiteral("notice"));
    noticeLine_->hide();
}

PanelStateView::~PanelStateView() = default;

void PanelStateView::render(const PanelState& state) {
    ++renders_;
    Keys next = keys(state);
    next.notice = notice_;
    std::optional<Timing> timing;
    // The first render has no earlier keys to compare with, so it lands at once, as does any
    // render under reduce motion or with equal keys.
    if (keys_ && *keys_ != next && !context_.reduceMotion()) timing = PanelMetrics::stateChange();
    keys_ = next;
    moved_ = timing.has_value();

    hero_->setState(state);
    std::vector<QWidget*> heroItems{hero_};
    if (state.battery) {
        battery_->setBattery(*state.battery);
        heroItems.push_back(battery_);
    }
    std::vector<QWidget*> headItems{heroStack_};
    // `lines_` is rebuilt in the order the lines are shown, because `tabStops` walks it to find
    // their buttons.
    lines_.clear();
    const auto line = [&](AttentionLine* view, const std::optional<PanelAttention>& attention) {
        if (!attention) return;
        view->setAttention(*attention);
        headItems.push_back(view);
        lines_.push_back(view);
    };
    line(sleepNote_, state.sleepNote);
    line(attention_, state.attention);
    line(noticeLine_, notice_);
    const AgentListContent content{.groups = state.groups,
                                   .moreIdle = state.moreIdle,
                                   .moreIdleTitle = moreIdleTitle(state),
                                   .emptyText = state.emptyText,
                                   .emptyAction = state.emptyAction};
    // The list is built at the first render, since its starting disclosure depends on the groups
    // of a real state. Later states do not reset it. A height limit that arrived earlier was kept
    // in `listLimit_` and is applied now.
    if (!list_) {
        list_ = makePanelList(context_,
                              AgentListStart{.startsExpanded = startsExpanded_, .disclosure = firstDisclosure(state, startsToggled_)},
                              perform_, this);
        list_->setObjectName(QStringLiteral("list"));
        if (listLimit_) list_->setHeightLimit(*listLimit_);
    }
    // The list and all three stacks get the same timing, so that their parts move together.
    list_->setContent(content, timing);
    heroStack_->setItems(heroItems, timing);
    head_->setItems(headItems, timing);
    setItems({head_, divider_, list_}, timing);
}

std::vector<QWidget*> PanelStateView::tabStops() const {
    std::vector<QWidget*> stops;
    for (const AttentionLine* line : lines_)
        for (QAbstractButton* button : line->buttons()) stops.push_back(button);
    if (list_) std::ranges::copy(list_->tabStops(), std::back_inserter(stops));
    return stops;
}

void PanelStateView::setListLimit(double height) {
    // `fit` comes here on each height change, so an unchanged limit stops before it reaches the
    // list.
    if (listLimit_ == height) return;
    listLimit_ = height;
    if (list_) list_->setHeightLimit(height);
}

// --- Panel view

PanelView::PanelView(Parts parts, PanelContext::Services services, QWidget* parent)
    : QWidget(parent), context_(std::make_unique<PanelContext>(services)), snapshot_(std::move(parts.snapshot)) {
    setObjectName(QStringLiteral("panel"));
    setPalette(tinted(palette()));
    setAutoFillBackground(true);

    // `perform` is copied here, not moved, because the bottom bar takes it too.
    stateView_ = new PanelStateView(*context_, parts.startsExpanded, std::move(parts.startsToggled), parts.perform, this);
    divider_ = new PanelDivider(this);
    bar_ = new BottomBar(*context_,
                         BottomBar::Parts{.enabled = std::move(parts.enabled),
                                          .mode = std::move(parts.mode),
                                          .perform = parts.perform,
                                          .openPreferences = std::move(parts.openPreferences),
                                          .quit = std::move(parts.quit)},
                         this);
    // Set after the divider and the bar exist, because `fit` places both.
    stateView_->setOnHeightChange([this] { fit(); });
    // Gives the state view its real width before the clock's first render; `fit` sets the height.
    stateView_->setGeometry(0, 0, panelWidth, 0);
    bar_->setBar(snapshot_.bar);
    // The clock calls this during its construction, while `clock_` is still empty, so the callback
    // must not use `clock_`. It reads `snapshot_` anew for each date, so a replaced snapshot needs
    // no new clock.
    clock_ = std::make_unique<PanelClock>(*context_, [this](Date now) {
        if (snapshot_.state) stateView_->render(snapshot_.state(now));
    });
    fit();
}

QPalette PanelView::tinted(QPalette palette) {
    // The brand colour is the tint of every control inside that sets none of its own; links
    // keep the palette's blue for text.
    palette.setColor(QPalette::Highlight, Color::brand());
    return palette;
}

// Members are destroyed before the `QWidget` base, so child widgets left to the base would outlive
// `context_`. They are therefore deleted here by hand.
PanelView::~PanelView() {
    clock_.reset(); // before the views it renders into
    // The views inside go before the context they were given, which some of them follow.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

std::vector<QWidget*> PanelView::tabStops() const { return stopsKeeping(nullptr); }

std::vector<QWidget*> PanelView::stopsKeeping(const QWidget* kept) const {
    // Stops run from the state view to the bar, leaving out what is hidden, disabled or not
    // reachable by Tab. `kept` stays even then, so that a focus on a control that has just hidden
    // still has a place to step from.
    std::vector<QWidget*> stops = stateView_->tabStops();
    std::ranges::copy(bar_->tabStops(), std::back_inserter(stops));
    std::erase_if(stops, [&](const QWidget* stop) {
        if (stop == kept) return false;
        return !stop->isVisibleTo(this) || !stop->isEnabled() || !(stop->focusPolicy() & Qt::TabFocus);
    });
    return stops;
}

bool PanelView::focusNextPrevChild(bool next) {
    QWidget* focus = QApplication::focusWidget();
    const bool marked = focus && FocusMark::shows(*focus);
    // From a focus the keyboard gave, Tab goes on to the next stop, also while that focus
    // leaves a control that hides; from any other (the window's opening, a control that hid
    // under a click) it starts at the first stop and Shift+Tab at the last.
    const std::vector<QWidget*> stops = stopsKeeping(marked ? focus : nullptr);
    const auto at = std::ranges::find(stops, focus);
    QWidget* stop = nullptr;
    if (marked && at != stops.end()) {
        const auto count = std::ssize(stops);
        // Adding `count` keeps the remainder from going negative. With 4 stops, Shift+Tab from 0
        // gives (0 - 1 + 4) % 4 = 3, and Tab from 3 gives (3 + 1 + 4) % 4 = 0.
        stop = stops[static_cast<std::size_t>(((at - stops.begin()) + (next ? 1 : -1) + count) % count)];
    } else if (!stops.empty()) {
        stop = next ? stops.front() : stops.back();
    }
    // With a hidden focus as the sole stop, the step wraps back to it; that case, like an empty
    // list, is left to Qt.
    if (!stop || (stop == focus && !focus->isVisibleTo(this))) return QWidget::focusNextPrevChild(next);
    if (stop == focus)
        FocusMark::markInPlace(*stop); // an unmarked focus on the stop to start at: no focus comes to mark it
    else
        stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (stateView_->list() && FocusMark::shows(*stop)) stateView_->list()->reveal(*stop);
    return true;
}

void PanelView::setSnapshot(PanelSnapshot snapshot) {
    snapshot_ = std::move(snapshot);
    // Renders the stored snapshot now instead of at the next tick, which would not come at all
    // while the panel is closed. It must follow the assignment, as the callback reads `snapshot_`.
    clock_->evaluate();
    bar_->setBar(snapshot_.bar);
}

void PanelView::setNotice(std::optional<PanelAttention> notice) {
    // The notice lives in the state view, outside the snapshot, so it survives new snapshots; the
    // evaluation after it makes it show.
    stateView_->setNotice(std::move(notice));
    clock_->evaluate();
}

void PanelView::setHeightLimit(std::optional<int> height) {
    if (heightLimit_ == height) return;
    heightLimit_ = height;
    fit();
}

void PanelView::limitList() {
    if (!heightLimit_) {
        // Infinity rather than an unset limit, so that a list limited earlier is released again.
        stateView_->setListLimit(std::numeric_limits<double>::infinity());
        return;
    }
    // What the head settles at, not a frame of its move: the list's room does not jitter.
    const double head = stateView_->head().naturalHeight(panelWidth);
    // One divider lies between head and list, the other above the bar, each 1 high. With a limit
    // of 600, a head of 120 and a bar of 40, the list gets 600 - 120 - 2 - 40 = 438; a limit too
    // small for the rest gives 0.
    const double dividers = 2;
    stateView_->setListLimit(std::max(0.0, *heightLimit_ - head - dividers - bar_->sizeHint().height()));
}

void PanelView::fit() {
    limitList();
    // Before the first layout a moving part may still report less than nothing.
    const int stateHeight = std::max(0, static_cast<int>(std::ceil(stateView_->currentHeight())));
    const int barHeight = bar_->sizeHint().height();
    stateView_->setGeometry(0, 0, panelWidth, stateHeight);
    divider_->setGeometry(0, stateHeight, panelWidth, 1);
    bar_->setGeometry(0, stateHeight + 1, panelWidth, barHeight);
    const QSize size(panelWidth, stateHeight + 1 + barHeight);
    // `setFixedSize` sets both minimum and maximum, so both are compared. Steps of a move that
    // round to the same height, such as 210.2 and 210.8, then ask for no new size.
    if (minimumSize() != size || maximumSize() != size) setFixedSize(size);
}

} // namespace velkaro
