/*
 * Builds the hooks part of the preferences from three nested widgets: a section holding a row per
 * agent, the row with its switch and status note, and the collapsible preview at its foot. Data
 * comes down through setRows() and update(); a click goes up through the `set` callbacks, from the
 * row to the section and on to whoever assigned the section's own. A click does not settle the
 * shown status: the switch returns to the last one handed in. Widgets that may be in the middle of
 * their own signal go through deleteLater(), so a click may be answered with setRows() at once.
 */
#include "UI/HookPreferencesSection.hpp"

#include "UI/Accessibility.hpp"
#include "UI/SettingsWidgets.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace velkaro {
namespace {

using SettingsWidgets::qt;
using Style = PanelFonts::Style;

constexpr int rowSpacing = 6;

} // namespace

// --- HookChanges ---

HookChanges::HookChanges(const HookCatalogEntry& entry, const std::filesystem::path& installFolder, QWidget* parent)
    : QWidget(parent), disclosure_(new QToolButton(this)), content_(new QWidget(this)),
      preview_(new QLabel(content_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(rowSpacing);

    // A disclosure, which tells whether it is open.
    Accessibility::describe(*disclosure_, QAccessible::Button, /*leaf=*/true);
    // A press from assistive technology goes through click(), so it runs the same handler as the
    // mouse, onToggled included.
    Accessibility::setAction(*disclosure_, QAccessibleActionInterface::pressAction(), [this] { disclosure_->click(); });
    Accessibility::setExpanded(*disclosure_, false);
    disclosure_->setObjectName(QStringLiteral("show-changes-") + qt(entry.id));
    disclosure_->setText(QStringLiteral("Show what changes"));
    // Every hook row has one: the name says whose settings file it shows.
    disclosure_->setAccessibleName(QStringLiteral("Show what changes for %1").arg(qt(entry.displayName)));
    disclosure_->setFont(PanelFonts::font(Style::callout));
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    layout->addWidget(disclosure_, 0, Qt::AlignLeft);

    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(rowSpacing);
    contentLayout->addWidget(
        SettingsWidgets::secondaryText(qt(HookRowRules::changeSummary(entry)), Style::callout, content_));

    preview_->setText(qt(HookConfigEditor::preview(entry, installFolder)));
    preview_->setTextFormat(Qt::PlainText);
    preview_->setWordWrap(false);
    preview_->setFont(PanelFonts::monospaced(Style::caption));
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    preview_->setContentsMargins(4, 4, 4, 4);
    // The scroll area below leaves the label's size alone, so the label needs its full unwrapped
    // size, taken after text, font and margins are set.
    preview_->adjustSize();
    auto* area = new QScrollArea(content_);
    // It takes the focus, so that the arrow keys scroll the lines sideways: named by whose they are.
    area->setAccessibleName(QStringLiteral("What changes in %1's settings").arg(qt(entry.displayName)));
    area->setWidget(preview_);
    area->setWidgetResizable(false);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // High enough for all lines plus the sideways bar and both frame edges, since there is no
    // vertical bar to reach a hidden line. With a text of 60, a bar of 14 and a frame of 1, that
    // is 60 + 14 + 2 = 76.
    area->setFixedHeight(preview_->sizeHint().height() + area->horizontalScrollBar()->sizeHint().height() +
                         2 * area->frameWidth());
    contentLayout->addWidget(area);
    content_->setVisible(false);
    layout->addWidget(content_);

    // The state changes before the callback, so onToggled gets the new value: the first click on a
    // closed preview reports true.
    QObject::connect(disclosure_, &QToolButton::clicked, this, [this] {
        setShowsChanges(!showsChanges_);
        if (onToggled) onToggled(showsChanges_);
    });
}

// Keeps the arrow, the state told to assistive technology and the visibility in step. It does not
// call onToggled, so code that opens the preview is not told of its own change.
void HookChanges::setShowsChanges(bool shows) {
    showsChanges_ = shows;
    disclosure_->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    Accessibility::setExpanded(*disclosure_, shows);
    content_->setVisible(shows);
}

// --- HookRow ---

HookRow::HookRow(HookRowModel row, bool available, const std::filesystem::path& installFolder, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), available_(available), switch_(new QCheckBox(this)),
      error_(SettingsWidgets::errorLine(QString(), this)), changes_(new HookChanges(row_.entry, installFolder, this)),
      layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("hook-row-") + qt(row_.id()));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(rowSpacing);
    switch_->setText(qt(row_.entry.displayName));
    switch_->setFont(PanelFonts::font(Style::body));
    layout_->addWidget(switch_);
    layout_->addWidget(SettingsWidgets::secondaryText(qt(row_.entry.benefit), Style::callout, this));
    layout_->addWidget(error_);
    layout_->addWidget(changes_);

    QObject::connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        // The callback may lead to this row being deleted before it returns, so members are read
        // afterwards only while the pointer is set. If the caller ran update() inside set(),
        // row_.status is already the new one; if not, a switch just clicked on goes back to off.
        const QPointer<HookRow> alive(this);
        if (set) set(on);
        if (alive) SettingsWidgets::showChecked(*switch_, HookRowRules::isOn(row_.status)); // handed in since
    });
    update(row_, available_);
    // update() has just compared row_ with itself and found no changed note, so the first note has
    // to be built here.
    rebuildNote();
}

void HookRow::update(const HookRowModel& row, bool available) {
    // Compared before row_ is overwritten, or the difference would be lost. Availability counts
    // too, because the Update button takes its enabled state when the note is built. An unchanged
    // note keeps its widget, and so the keyboard focus on its button.
    const bool noteChanged = HookRowRules::note(row) != HookRowRules::note(row_) || available != available_;
    row_ = row;
    available_ = available;
    SettingsWidgets::showChecked(*switch_, HookRowRules::isOn(row_.status));
    switch_->setEnabled(HookRowRules::switchEnabled(row_.status, available_));
    error_->setText(row_.error ? qt(*row_.error) : QString());
    error_->setVisible(row_.error.has_value());
    if (noteChanged) rebuildNote();
}

void HookRow::rebuildNote() {
    if (note_) {
        layout_->removeWidget(note_);
        // Hidden at once, because deleteLater() keeps the widget alive until the event loop runs.
        // A direct delete could destroy the Update button during its own click, whose handler can
        // lead back here through set() and update().
        note_->hide();
        note_->deleteLater();
        note_ = nullptr;
    }
    const HookRowNote note = HookRowRules::note(row_);
    switch (note.kind) {
    case HookRowNote::Kind::none:
        return;
    case HookRowNote::Kind::afterInstall:
    case HookRowNote::Kind::unreadable:
        note_ = SettingsWidgets::text(qt(note.text), Style::callout, this);
        break;
    case HookRowNote::Kind::outdated: {
        note_ = new QWidget(this);
        auto* line = new QHBoxLayout(note_);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(SettingsWidgets::text(qt(note.text), Style::callout, note_), 1, Qt::AlignVCenter);
        auto* button = new QPushButton(QStringLiteral("Update"), note_);
        button->setObjectName(QStringLiteral("update"));
        button->setAccessibleName(QStringLiteral("Update the lines for %1").arg(qt(row_.entry.displayName)));
        button->setFont(PanelFonts::font(Style::body));
        button->setEnabled(available_);
        QObject::connect(button, &QPushButton::clicked, this, [this] {
            // An update is asked for as turning the hooks on once more; it has no callback of its
            // own.
            if (set) set(true);
        });
        line->addWidget(button, 0, Qt::AlignVCenter);
        break;
    }
    }
    note_->setObjectName(QStringLiteral("note"));
    // The index rests on the order of the addWidget() calls in the constructor: switch 0, benefit
    // 1. The error line and the disclosure move down by one.
    layout_->insertWidget(2, note_); // after the benefit
}

// --- HookPreferencesSection ---

HookPreferencesSection::HookPreferencesSection(std::filesystem::path installFolder, QWidget* parent)
    : QGroupBox(QStringLiteral("Better detection"), parent), installFolder_(std::move(installFolder)),
      moveHint_(SettingsWidgets::text(QStringLiteral("Install agent zumbrel from its package to use this."),
                                      Style::callout, this)),
      rowsLayout_(new QVBoxLayout()) {
    setObjectName(QStringLiteral("hooks-section"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(SettingsWidgets::secondaryText(
        QStringLiteral(
            "Some agents can tell agent zumbrel what they are doing. For that, agent zumbrel adds a few "
            "lines to the agent's settings file and saves a copy of the file first. It never reads what "
            "you type. agent zumbrel still works without this."),
        Style::callout, this));
    layout->addWidget(moveHint_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(14);
    layout->addLayout(rowsLayout_);
    moveHint_->setVisible(false);
}

// Matches widgets to rows by id. Going from A, B to B, C, the widget of B moves from rows_ to
// `kept`, C gets a new one, and A is what remains in rows_ and is removed.
void HookPreferencesSection::setRows(const std::vector<HookRowModel>& rows, bool available) {
    moveHint_->setVisible(!available);
    std::map<std::string, HookRow*> kept;
    for (const HookRowModel& row : rows) {
        HookRow* widget = nullptr;
        if (const auto found = rows_.find(row.id()); found != rows_.end()) {
            widget = found->second;
            rows_.erase(found);
            widget->update(row, available);
        } else {
            widget = new HookRow(row, available, installFolder_, this);
            // The entry is copied into the callback, as `rows` belongs to the caller. The
            // section's own `set` is looked up at the click, so it may be assigned after the rows
            // are made.
            widget->set = [this, entry = row.entry](bool on) {
                if (set) set(entry, on);
            };
        }
        // Taken out of the layout here so that the last loop can add the widgets again in the
        // order of `rows`.
        rowsLayout_->removeWidget(widget);
        kept.emplace(row.id(), widget);
    }
    for (auto& [id, gone] : rows_) {
        rowsLayout_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    rows_ = std::move(kept);
    order_.clear();
    for (const HookRowModel& row : rows) {
        rowsLayout_->addWidget(rows_.at(row.id()));
        order_.push_back(row.id());
    }
}

// Follows order_, because the map is sorted by id and not by place on the screen.
std::vector<HookRow*> HookPreferencesSection::rows() const {
    std::vector<HookRow*> shown;
    for (const auto& id : order_)
        shown.push_back(rows_.at(id));
    return shown;
}

} // namespace velkaro
