/*
 * Builds one agent group from a header row, its session lines and a reveal that opens and closes
 * over them. `setGroup` drives it: it first settles which widget holds the header, then fills the
 * row and its holder, then the lines, then the reveal, and last hands the stack a new holder or
 * has it lay out again. The one `AgentRowView` passes from holder to holder as lines come and go,
 * while the rows of session lines are reused by child id. Clicks leave through the `perform` and
 * `toggle` callbacks; the open state changes here only when the owner calls `setGroup` again.
 */
#include "UI/Panel/AgentGroupView.hpp"

#include "UI/Panel/AgentChildView.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/Model/AgentListLayout.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/Panel/RowAccessibility.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

namespace velkaro {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

constexpr int headerBleed = static_cast<int>(GoToRow::bleedWidth);

QString help(const std::optional<PanelAction>& goTo, const std::string& hint) { return qText(PanelText::help(goTo, hint)); }

} // namespace

// --- Reveal of rows

RevealRows::RevealRows(PanelContext& context, QWidget* content, QWidget* parent)
    : QWidget(parent), box_(new RevealBox(context, content, /*bleed=*/0, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RevealRows::setOpen(bool isOpen, double height, const std::optional<Timing>& timing) {
    const std::pair<bool, double> target{isOpen, height};
    // Compared as a pair, so a new height while open starts a move too: {true, 48} after {true,
    // 24} goes through, a second {true, 48} does not. The timing is not compared, so a repeat
    // without one does not cut a running move short.
    if (target_ == target) return;
    target_ = target;
    box_->setOpen(isOpen, height, timing);
}

void RevealRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    box_->setGeometry(rect());
}

// --- Header toggle

GroupHeaderButton::GroupHeaderButton(AgentRowView* row, QWidget* parent) : QAbstractButton(parent), row_(row) {
    RowAccessibility::describe(*this, QAccessible::Button);
    // A press by an assistive technology goes through `click()`, so it emits the same `clicked`
    // signal as the mouse and the keys.
    RowAccessibility::setPress(*this, RowAccessibility::Press{.title = {}, .perform = [this] { click(); }});
    // Tab alone gives the focus; a mouse click leaves it where it was.
    setFocusPolicy(Qt::TabFocus);
    FocusMark::track(*this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Takes the row out of its former holder, which can then be deleted without it. `setParent`
    // hides a widget, so the row has to be shown again.
    row_->setParent(this);
    row_->show();
}

void GroupHeaderButton::setSpoken(const QString& name, bool isOpen, const QString& help) {
    // Runs on each update of the group, so name and tooltip are set only when they differ and no
    // change is announced that did not happen.
    if (accessibleName() != name) setAccessibleName(name);
    RowAccessibility::setExpanded(*this, isOpen);
    if (toolTip() != help) setToolTip(help);
}

void GroupHeaderButton::paintEvent(QPaintEvent* /*event*/) {
    // The row draws everything else.
    QPainter painter(this);
    // The outline is in the row's coordinates; adding the row's position brings it into this
    // button's.
    FocusMark::paintInside(painter, *this, GoToRow::headerRadius, row_->ringOutline().translated(row_->pos()));
}

int GroupHeaderButton::heightForWidth(int width) const {
    // Mirrors the insets in `resizeEvent`: with a bleed of 5, a button 300 wide measures its row
    // at 290. The two have to change together.
    return row_->heightForWidth(width - 2 * headerBleed);
}

QSize GroupHeaderButton::sizeHint() const {
    return row_->sizeHint() + QSize(2 * headerBleed, 0);
}

bool GroupHeaderButton::hitButton(const QPoint& position) const {
    // Asked for mouse events only, so `click()` and the keys work wherever the pointer is.
    return row_->geometry().contains(position);
}

void GroupHeaderButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    row_->setGeometry(rect().adjusted(headerBleed, 0, -headerBleed, 0));
}

void GroupHeaderButton::keyPressEvent(QKeyEvent* event) {
    if (!PanelKeys::clickOnEnter(*this, *event)) QAbstractButton::keyPressEvent(event); // Space clicks there
}

void GroupHeaderButton::contextMenuEvent(QContextMenuEvent* event) {
    if (!menu_) {
        // Ignored, the event goes on to the parent widget.
        event->ignore();
        return;
    }
    menu_->popup(*this, event->globalPos());
}

// --- Session lines

SessionLines::SessionLines(PanelContext& context, std::function<void(const PanelAction&)> perform, QWidget* parent)
    : QWidget(parent), context_(context), perform_(std::move(perform)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The cast holds because `setLines` makes each row around an `AgentChildView`; a row from
// elsewhere must not be passed.
AgentChildView& SessionLines::line(const GoToRow& row) const { return static_cast<AgentChildView&>(row.row()); }

// Matches rows to children by id. A known id keeps its widget, and so its focus, and leaves
// `byID_`; what is still in `byID_` after the loop has no child any more and is deleted. With rows
// a and b and children b and c, b is kept, c is made and a is deleted.
void SessionLines::setLines(const PanelGroup& group, ChildLayout layout) {
    std::map<std::string, GoToRow*> kept;
    std::vector<GoToRow*> rows;
    for (const PanelChild& child : group.children) {
        // A new id starts as null here, so a row already set means that the id came earlier in
        // this same update.
        GoToRow*& row = kept[child.id];
        if (row) continue; // a second line of one id: the first stands
        const auto found = byID_.find(child.id);
        if (found != byID_.end()) {
            row = found->second;
            byID_.erase(found);
        } else {
            row = new GoToRow(new AgentChildView(context_), GoToRow::sessionRadius, perform_, this);
            row->show();
        }
        line(*row).setChild(child, layout);
        row->setAction(child.goTo, qText(child.accessibilityLabel()), help(child.goTo, child.hint));
        std::optional<AgentRuleMenu> menu;
        if (child.goTo) menu = AgentRuleMenu{.agentID = group.header.agentID, .rule = group.rule, .goTo = child.goTo, .perform = perform_};
        // Set even when empty, so that a kept row whose child lost its go-to loses its old menu
        // too.
        row->setRuleMenu(std::move(menu));
        rows.push_back(row);
    }
    // `rows_` still holds the deleted pointers until it is replaced below, so nothing that walks
    // the rows may run in between.
    for (auto& [id, gone] : byID_) delete gone;
    byID_ = std::move(kept);
    rows_ = std::move(rows);
    updateGeometry();
    // Called directly, because new lines in an unchanged size bring no resize event.
    place();
}

int SessionLines::heightForWidth(int width) const {
    // Without lines there is no strip either. Rows of 24 and 40 with the strip of 4 give 68.
    if (rows_.empty()) return 0;
    int height = static_cast<int>(AgentListLayout::childrenStrip);
    for (const GoToRow* row : rows_) height += row->heightForWidth(width);
    return height;
}

void SessionLines::place() {
    int y = 0;
    for (GoToRow* row : rows_) {
        const int height = row->heightForWidth(width());
        row->setGeometry(0, y, width(), height);
        y += height;
    }
}

void SessionLines::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// --- Group

AgentGroupView::AgentGroupView(PanelContext& context, std::function<void(const PanelAction&)> perform, std::function<void()> toggle,
                               QWidget* parent)
    : AnimatedStack(context, /*spacing=*/0, Padding{.left = GoToRow::bleedWidth, .top = 0, .right = GoToRow::bleedWidth, .bottom = 0},
                    parent),
      context_(context), perform_(std::move(perform)), onToggle_(std::move(toggle)), row_(new AgentRowView(context, this)),
      lines_(new SessionLines(context, perform_)), reveal_(new RevealRows(context, lines_, this)) {}

AgentGroupView::~AgentGroupView() = default;

// After the first call exactly one of `toggle_` and `goTo_` is set. The new holder is made before
// the old one is deleted, since the row is a child of its holder and would be deleted with it.
bool AgentGroupView::holdHeader(bool hasLines) {
    if (hasLines && toggle_) return false;
    if (!hasLines && goTo_) return false;
    QWidget* old = toggle_ ? static_cast<QWidget*>(toggle_) : goTo_;
    if (hasLines) {
        toggle_ = new GroupHeaderButton(row_, this);
        QObject::connect(toggle_, &QAbstractButton::clicked, this, [this] {
            if (onToggle_) onToggle_();
        });
        goTo_ = nullptr;
    } else {
        goTo_ = new GoToRow(row_, GoToRow::headerRadius, perform_, this);
        toggle_ = nullptr;
    }
    delete old; // it no longer holds the row
    return true;
}

std::vector<QWidget*> AgentGroupView::tabStops() const {
    std::vector<QWidget*> stops;
    if (toggle_) stops.push_back(toggle_);
    if (goTo_ && goTo_->action()) stops.push_back(goTo_);
    // `isOpen_` is kept as passed in, even for a group without lines, so the toggle is tested as
    // well.
    if (!isOpen_ || !toggle_) return stops;
    for (GoToRow* line : lines_->rows())
        if (line->action()) stops.push_back(line);
    return stops;
}

void AgentGroupView::setGroup(const PanelGroup& group, bool isOpen, ChildLayout layout, double childrenHeight,
                              const std::optional<Timing>& timing) {
    group_ = group;
    isOpen_ = isOpen;
    const PanelRow& header = group.header;
    const bool hasLines = !group.children.empty();
    // Has to come first: the branches below use `toggle_` or `goTo_` without a null test.
    const bool newHolder = holdHeader(hasLines);
    const AgentRuleMenu menu{.agentID = header.agentID, .rule = group.rule, .goTo = header.goTo, .perform = perform_};
    if (hasLines) {
        row_->setRow(header, AgentRowView::SummaryPlace::whereItFits, isOpen, timing);
        const QString spoken = qText(header.name + ", " + PanelText::groupSpoken(group.working, group.waiting, group.idle));
        toggle_->setSpoken(spoken, isOpen, help(header.goTo, header.hint));
        toggle_->setRuleMenu(menu);
    } else {
        const auto summary = header.state == PanelRow::State::idle ? AgentRowView::SummaryPlace::trailing : AgentRowView::SummaryPlace::below;
        row_->setRow(header, summary, std::nullopt, timing);
        goTo_->setAction(header.goTo, qText(header.accessibilityLabel()), help(header.goTo, header.hint));
        goTo_->setRuleMenu(menu);
    }
    lines_->setLines(group, layout);
    // A group marked open but without lines counts as closed here. The lines are set before, so
    // the reveal uncovers the new ones.
    reveal_->setOpen(isOpen && hasLines, childrenHeight, timing);
    QWidget* holder = toggle_ ? static_cast<QWidget*>(toggle_) : goTo_;
    if (newHolder)
        setItems({holder, reveal_}, std::nullopt); // the row itself stays where it was
    else
        relayout(timing);
}

} // namespace velkaro
