/*
 * Shows agent groups in a scrolling stack, or a message with an optional link in their place.
 * `setContent` takes a new state and matches the views of shown and folded groups to it by id;
 * `toggle` and `toggleExpanded` change the open state kept here and apply it to the stored
 * content. All three end in `heightMoved`, which sizes the content, scrolls after an opening and
 * tells the owner when the height differs. The stack reports its height changes to the same
 * function, so size, scroll position and owner follow a move while it runs.
 */
#include "UI/Panel/AgentList.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Ink.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/TextLines.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

namespace Layout = AgentListLayout;

QFont emptyFont() { return PanelFonts::font(PanelFonts::Style::callout); }

// The scroll indicator: a rounded thumb 5 wide, 3 in from the right edge, over the list's
// right padding. Dragging it scrolls.
class ScrollIndicator final : public QWidget {
  public:
    static constexpr int thickness = 5;
    static constexpr int inset = 3;
    static constexpr double shortest = 24;

    ScrollIndicator(QScrollBar& bar, QWidget* parent) : QWidget(parent), bar_(bar) {
        // The thumb is worked out from the bar at each paint and not stored, so a repaint is all
        // that a new value or range needs.
        QObject::connect(&bar_, &QAbstractSlider::valueChanged, this, [this] { update(); });
        QObject::connect(&bar_, &QAbstractSlider::rangeChanged, this, [this] { update(); });
    }

    // The thumb's share of the height is the page's share of the whole, but at least 24. It
    // travels over the height it leaves free, so it touches the bottom exactly at the maximum.
    // With height 300, page 300, maximum 300 and value 150, it is 150 high at 75. With nothing to
    // scroll it is empty.
    [[nodiscard]] QRectF thumb() const {
        const double length = height();
        const double total = bar_.maximum() + bar_.pageStep();
        if (bar_.maximum() <= 0 || total <= 0) return {};
        const double size = std::clamp(length * bar_.pageStep() / total, shortest, length);
        const double top = (length - size) * bar_.value() / bar_.maximum();
        return {0, top, static_cast<double>(width()), size};
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        const QRectF at = thumb();
        if (at.isEmpty()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Ink::tertiary(palette()));
        painter.drawRoundedRect(at, thickness / 2.0, thickness / 2.0);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // On the thumb, the grip is where it was pressed, so the press itself moves nothing: for a
        // thumb 150 high at 75, a press at 100 gives a grip of 25 and a top of 75 again. Beside
        // the thumb, the grip is its middle, so the thumb jumps to centre on the pointer as far as
        // its ends allow.
        grab_ = event->position().y() - thumb().top();
        if (grab_ < 0 || grab_ > thumb().height()) grab_ = thumb().height() / 2;
        drag(event->position().y());
    }
    void mouseMoveEvent(QMouseEvent* event) override { drag(event->position().y()); }

  private:
    void drag(double y) {
        // The inverse of `thumb()`: the free height maps to 0 up to the maximum. A thumb that
        // fills the height has no room to move, and the return avoids a division by zero.
        const double room = height() - thumb().height();
        if (room <= 0) return;
        bar_.setValue(static_cast<int>(std::round(std::clamp((y - grab_) / room, 0.0, 1.0) * bar_.maximum())));
    }

    QScrollBar& bar_;
    double grab_ = 0;
};

} // namespace

// --- Empty state

EmptyAgentList::EmptyAgentList(std::function<void(const PanelAction&)> perform, QWidget* parent)
    : QWidget(parent), perform_(std::move(perform)) {
    Accessibility::describe(*this, QAccessible::StaticText, /*leaf=*/false); // named by its text; the link inside
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EmptyAgentList::set(const std::string& text, const std::optional<PanelAction>& action) {
    const QString next = QString::fromStdString(text);
    if (next == text_ && action == action_) return;
    text_ = next;
    setAccessibleName(text_);
    // The link is rebuilt only for a new action, so a change of text alone keeps the widget and
    // its focus.
    if (action != action_) {
        delete link_;
        link_ = nullptr;
        action_ = action;
        if (action_) {
            link_ = new LinkButton(QString::fromStdString(PanelText::title(*action_)), PanelFonts::Style::callout, 0, this);
            QObject::connect(link_, &QAbstractButton::clicked, this, [this] {
                if (action_ && perform_) perform_(*action_);
            });
            link_->show();
        }
    }
    updateGeometry();
    // A new text can wrap to another number of lines, which moves the link even when the link
    // itself is the same.
    place();
    update();
}

// Uses the same wrap width and the same sum of paddings as `place` and `paintEvent`; if one
// changes alone, the link or the text no longer fits the height. The width is kept at 1 or more
// for a widget narrower than its paddings.
int EmptyAgentList::heightForWidth(int width) const {
    const TextLines lines(text_, emptyFont(), std::max(1, width - 2 * paddingX));
    double height = 2 * paddingY + lines.height();
    if (link_) height += spacing + link_->titleSize().height();
    return static_cast<int>(std::ceil(height));
}

void EmptyAgentList::place() {
    if (!link_) return;
    const TextLines lines(text_, emptyFont(), std::max(1, width() - 2 * paddingX));
    const QSize size = link_->titleSize();
    link_->placeTitle(QRect((width() - size.width()) / 2,
                            static_cast<int>(paddingY + lines.height() + spacing), size.width(),
                            size.height()));
}

void EmptyAgentList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void EmptyAgentList::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const double room = std::max(1, width() - 2 * paddingX);
    TextLines(text_, emptyFont(), room).paint(painter, QPointF(paddingX, paddingY), room, Qt::AlignHCenter, Ink::secondary(palette()));
}

// --- Scroll view

ListScroller::ListScroller(QWidget* parent) : QScrollArea(parent) {
    // No stop of Tab's own, which would show nothing: Tab goes to the rows inside, and the
    // list scrolls the one Tab reaches into sight (`AgentList::reveal`).
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hidden bar still keeps range and value; the indicator reads and moves it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list sizes the content itself, in `placeContent`.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // A child of the scroller and not of the viewport's content, so it stays in place while the
    // rows scroll under it.
    indicator_ = new ScrollIndicator(*verticalScrollBar(), this);
    indicator_->hide();
}

void ListScroller::setScrolls(bool scrolls) {
    scrolls_ = scrolls;
    indicator_->setVisible(scrolls);
    indicator_->raise();
    // Content that no longer scrolls goes back to its top, or a part scrolled away could not be
    // reached.
    if (!scrolls) verticalScrollBar()->setValue(0);
}

void ListScroller::wheelEvent(QWheelEvent* event) {
    if (!scrolls_) {
        // Left to the parent, so a wheel turn over a list that does not scroll can still move what
        // is around it.
        event->ignore();
        return;
    }
    QScrollArea::wheelEvent(event);
}

void ListScroller::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const int inset = ScrollIndicator::inset;
    // At width 300 the indicator stands at x 292, is 5 wide and leaves 3 to the right edge.
    indicator_->setGeometry(width() - inset - ScrollIndicator::thickness, inset, ScrollIndicator::thickness,
                            std::max(0, height() - 2 * inset));
}

// --- List

AgentList::AgentList(PanelContext& context, const AgentListStart& start, std::function<void(const PanelAction&)> perform,
                     QWidget* parent)
    : PanelList(parent), context_(context), perform_(std::move(perform)), isExpanded_(start.startsExpanded),
      disclosure_(start.disclosure), empty_(new EmptyAgentList(perform_, this)), scroller_(new ListScroller(this)),
      stack_(new AnimatedStack(context, /*spacing=*/0,
                               AnimatedStack::Padding{.left = Layout::paddingX, .top = Layout::paddingY, .right = Layout::paddingX,
                                                      .bottom = Layout::paddingY})) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stack_->setObjectName(QStringLiteral("list-content"));
    scroller_->setWidget(stack_);
    // Has to follow `setWidget`, which turns the background fill on.
    stack_->setAutoFillBackground(false);
    moreIdle_ = new MoreIdleRow(context, [this] { toggleExpanded(); }, stack_);
    moreIdle_->setExpanded(isExpanded_, std::nullopt);
    moreIdle_->hide();
    // The side padding takes back the width that `folded_` adds on each side, so folded groups
    // line up with the shown ones.
    foldedStack_ = new AnimatedStack(context, /*spacing=*/0,
                                     AnimatedStack::Padding{.left = GoToRow::bleedWidth, .top = 0, .right = GoToRow::bleedWidth, .bottom = 0});
    folded_ = new RevealRows(context, foldedStack_, stack_);
    folded_->setObjectName(QStringLiteral("folded-groups"));
    folded_->hide();
    stack_->setOnHeightChange([this] { heightMoved(); });
    empty_->hide();
    scroller_->hide();
}

AgentList::~AgentList() = default;

// Takes the state before the change: true picks the motion for closing, false the one for opening.
// Callers ask before they flip the state.
std::optional<Timing> AgentList::disclosureTiming(bool isOpenNow) const {
    switch (Layout::disclosureMotion(isOpenNow, context_.reduceMotion())) {
    case Layout::DisclosureMotion::none: return std::nullopt;
    case Layout::DisclosureMotion::disclose: return PanelMetrics::disclose();
    case Layout::DisclosureMotion::conceal: return PanelMetrics::conceal();
    }
    return std::nullopt;
}

// Comes from the content and the text measure alone, without asking the views.
double AgentList::estimate() const {
    return Layout::contentHeight({.groups = content_.groups,
                                  .moreIdle = content_.moreIdle,
                                  .hasMoreIdleRow = content_.moreIdleTitle.has_value(),
                                  .isExpanded = isExpanded_,
                                  .disclosure = disclosure_},
                                 measure_);
}

void AgentList::present(AgentGroupView& view, const PanelGroup& group, const std::optional<Timing>& timing) {
    view.setGroup(group, Layout::isOpen(group, disclosure_), ChildLayout::of(group, measure_), Layout::childrenHeight(group, measure_),
                  timing);
}

// Brings `views` in line with `groups` and returns the views in that order. Known keys keep their
// view, new ones get one, and those left over are retired. The stack still has to be given the
// result through `setItems`.
std::vector<AgentGroupView*> AgentList::sync(Views& views, AnimatedStack& stack, const std::vector<PanelGroup>& groups,
                                             const std::optional<Timing>& timing) {
    Views next;
    std::vector<AgentGroupView*> items;
    std::map<std::string, int> seen;
    for (const PanelGroup& group : groups) {
        const int occurrence = seen[group.id()]++;
        // A repeated id gets a key of its own, so that two groups never share a view: ids x, y, x
        // become "x", "y" and "x", a line break, "1". A lookup by plain id finds the first.
        const std::string key = occurrence == 0 ? group.id() : group.id() + '\n' + std::to_string(occurrence);
        AgentGroupView* view = nullptr;
        // Taking the entry out leaves in `views` just those whose group is gone.
        if (auto found = views.extract(key))
            view = found.mapped();
        else
            view = new AgentGroupView(context_, perform_, [this, id = group.id()] { toggle(id); }, &stack);
        present(*view, group, timing);
        next[key] = view;
        items.push_back(view);
    }
    for (auto& [key, gone] : views) retired_.emplace_back(gone); // deleted once they have faded out
    views = std::move(next);
    return items;
}

void AgentList::setContent(const AgentListContent& content, const std::optional<Timing>& given) {
    measure_.startUpdate();
    // Sweeps views retired by earlier updates. One that is still visible is kept for a later
    // update, so its fade is not cut off; one that was deleted elsewhere has a null pointer and is
    // simply dropped.
    std::erase_if(retired_, [](const QPointer<AgentGroupView>& view) {
        if (view && !view->isHidden()) return false;
        delete view.data();
        return true;
    });
    const auto kinds = Layout::kinds(content.groups, content.moreIdle);
    // The first content has nothing to compare with, so the disclosure given at the start is kept
    // as it is.
    if (kinds_ && *kinds_ != kinds) {
        std::vector<PanelGroup> all = content.groups;
        all.insert(all.end(), content.moreIdle.begin(), content.moreIdle.end());
        disclosure_ = disclosure_.settled(all);
    }
    kinds_ = kinds;
    const auto layouts = Layout::layouts(content.groups, content.moreIdle, measure_);
    std::optional<Timing> timing = given;
    // A change of layouts moves even when the caller gave no timing. The first content has no
    // earlier layouts and lands at once.
    if (!timing && layouts_ && *layouts_ != layouts) timing = PanelMetrics::stateChange();
    // Comes last, so that reduced motion overrules both the given timing and the one chosen above.
    if (context_.reduceMotion()) timing.reset();
    layouts_ = layouts;
    content_ = content;

    if (content.emptyText) {
        // The group views stay as they are meanwhile; the next content without an empty text syncs
        // them.
        empty_->set(*content.emptyText, content.emptyAction);
        empty_->show();
        scroller_->hide();
    } else {
        empty_->hide();
        scroller_->show();
        shownOrder_ = sync(shownViews_, *stack_, content.groups, timing);
        std::vector<QWidget*> items(shownOrder_.begin(), shownOrder_.end());
        const bool folds = content.moreIdleTitle.has_value();
        // Without a title for the fold an empty list is passed, which retires the folded views.
        // Shown and folded views are in separate maps, so a group that changes sides gets a new
        // view there and its old one is retired.
        foldedOrder_ = sync(foldedViews_, *foldedStack_, folds ? content.moreIdle : std::vector<PanelGroup>{}, timing);
        foldedStack_->setItems(std::vector<QWidget*>(foldedOrder_.begin(), foldedOrder_.end()), timing);
        if (folds) {
            moreIdle_->setTitle(QString::fromStdString(*content.moreIdleTitle));
            folded_->setOpen(isExpanded_, Layout::height(content.moreIdle, disclosure_, measure_), timing);
            items.push_back(moreIdle_);
            items.push_back(folded_);
        }
        stack_->setItems(items, timing);
        scroller_->setScrolls(scrolls());
    }
    placeContent();
    heightMoved();
}

void AgentList::setHeightLimit(double height) {
    // A limit above the maximum counts as the maximum, so going from one such limit to another
    // changes nothing and returns below.
    const double cap = std::clamp(height, 0.0, Layout::maxHeight);
    if (cap == cap_) return;
    cap_ = cap;
    if (!showsEmptyState()) scroller_->setScrolls(scrolls());
    heightMoved();
}

std::vector<QWidget*> AgentList::tabStops() const {
    if (showsEmptyState()) return empty_->link() ? std::vector<QWidget*>{empty_->link()} : std::vector<QWidget*>{};
    std::vector<QWidget*> stops;
    const auto groups = [&](const std::vector<AgentGroupView*>& views) {
        for (const AgentGroupView* view : views) std::ranges::copy(view->tabStops(), std::back_inserter(stops));
    };
    groups(shownOrder_);
    // Without the title the fold is not in the list, so neither its row nor its groups give stops.
    if (!content_.moreIdleTitle) return stops;
    stops.push_back(moreIdle_);
    if (isExpanded_) groups(foldedOrder_);
    return stops;
}

void AgentList::reveal(QWidget& stop) {
    // The link of the empty state is not inside the stack and needs no scrolling.
    if (!stack_->isAncestorOf(&stop)) return;
    scroller_->ensureWidgetVisible(&stop, /*xmargin=*/0, /*ymargin=*/static_cast<int>(Layout::paddingY));
}

void AgentList::followOpening() {
    if (!opening_) return;
    const auto& [top, block] = *opening_;
    // Following ends when either widget is gone or when the list has stopped scrolling.
    if (!top || !block || !scroller_->scrolls()) {
        opening_.reset();
        return;
    }
    // From the row that opened to the end of what it reveals, as it is drawn now; its top
    // stays in sight when the whole is higher than the view.
    const int margin = static_cast<int>(Layout::paddingY);
    const int from = top->mapTo(stack_, QPoint(0, 0)).y() - margin;
    const int to = block->mapTo(stack_, QPoint(0, 0)).y() + block->height() + margin;
    QScrollBar& bar = *scroller_->verticalScrollBar();
    // Scrolls down just far enough to show the end, but not past the top of the opened row. In a
    // view 300 high at scroll 0, from 200 to 360 scrolls to 60; from 200 to 600 would need 300 and
    // is held at 200.
    bar.setValue(std::min(std::max(bar.value(), to - scroller_->viewport()->height()), std::max(0, from)));
    // Settled: the user's scrolling is left alone from now on.
    if (std::abs(block->currentHeight() - block->heightForWidth(block->width())) < 0.5) opening_.reset();
}

const PanelGroup* AgentList::find(const std::string& agentID) const {
    for (const auto* list : {&content_.groups, &content_.moreIdle})
        for (const PanelGroup& group : *list)
            if (group.id() == agentID) return &group;
    return nullptr;
}

AgentGroupView* AgentList::group(const std::string& agentID) const {
    for (const Views* views : {&shownViews_, &foldedViews_})
        if (const auto found = views->find(agentID); found != views->end()) return found->second;
    return nullptr;
}

void AgentList::toggle(const std::string& agentID) {
    // Points into `content_`, so the content must not be replaced before the last use below.
    const PanelGroup* group = find(agentID);
    if (!group || group->children.empty()) return;
    const bool open = Layout::isOpen(*group, disclosure_);
    // Asked with the old state, before `disclosure_` changes; the views are presented after it,
    // since `present` reads the new one.
    const std::optional<Timing> timing = disclosureTiming(open);
    disclosure_ = Layout::toggled(*group, disclosure_);
    opening_.reset();
    for (const Views* views : {&shownViews_, &foldedViews_})
        if (const auto found = views->find(agentID); found != views->end()) {
            present(*found->second, *group, timing);
            // Only an opening is followed; after a closing the scroll position is not steered.
            if (!open) opening_ = Opening{found->second, &found->second->reveal()};
        }
    // Opening a folded group changes the height of the whole fold, so its target is set again. If
    // the height comes out the same, `setOpen` returns at once.
    if (content_.moreIdleTitle) folded_->setOpen(isExpanded_, Layout::height(content_.moreIdle, disclosure_, measure_), timing);
    scroller_->setScrolls(scrolls());
    heightMoved();
}

void AgentList::toggleExpanded() {
    const std::optional<Timing> timing = disclosureTiming(isExpanded_);
    isExpanded_ = !isExpanded_;
    // Ends the following of an earlier opening, so that two do not pull at the scroll position.
    opening_.reset();
    if (isExpanded_) opening_ = Opening{moreIdle_, folded_};
    moreIdle_->setExpanded(isExpanded_, timing);
    folded_->setOpen(isExpanded_, Layout::height(content_.moreIdle, disclosure_, measure_), timing);
    scroller_->setScrolls(scrolls());
    heightMoved();
}

// The height at this moment of a running move, whereas `heightForWidth` gives the one at rest.
// Both stop at the cap.
double AgentList::currentHeight() const {
    if (showsEmptyState()) return empty_->heightForWidth(width());
    return std::min(stack_->currentHeight(), cap_);
}

int AgentList::heightForWidth(int width) const {
    if (showsEmptyState()) return empty_->heightForWidth(width);
    return static_cast<int>(std::ceil(std::min(stack_->naturalHeight(width), cap_)));
}

void AgentList::placeContent() {
    // The scroll view has no frame and shows none of its own bars: its content is as wide as the list.
    const QSize size(width(), static_cast<int>(std::ceil(stack_->currentHeight())));
    if (stack_->size() != size) AnimatedStack::setGeometryNow(*stack_, QRect(stack_->pos(), size));
}

void AgentList::heightMoved() {
    // Comes before `followOpening`, because the scroll range depends on the content's size and a
    // bar with the old range would stop short.
    placeContent();
    followOpening();
    const double height = currentHeight();
    // At the cap the owner hears nothing while the content still grows: with a cap of 400, going
    // from 500 to 520 leaves the height at 400, though the content is sized and scrolled above.
    if (height == lastHeight_) return;
    lastHeight_ = height;
    updateGeometry();
    if (onHeightChange_) onHeightChange_();
}

void AgentList::resizeEvent(QResizeEvent* event) {
    PanelList::resizeEvent(event);
    // Both fill the list, the hidden one too, so switching between them needs no new geometry.
    empty_->setGeometry(rect());
    scroller_->setGeometry(rect());
    placeContent();
}

} // namespace velkaro
