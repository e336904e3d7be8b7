/*
 * Lets the user see which known agents are open, choose a rule for each, switch agent hooks and
 * keep a list of other tools by process name. The constructor builds the sections once; from then
 * on refresh() reads the hub and brings the lists, pickers, hook rows and tool rows up to date.
 * User changes go the other way: a handler hands new settings or a hook switch to the hub, then
 * calls refresh(). Agent rows live as long as the tab and move between two sections, while tool
 * rows are rebuilt when the names change. Scrolling waits for the next turn of the event loop,
 * when the layout can be brought up to date.
 */
#include "UI/AgentPreferences.hpp"

#include "UI/HookPreferencesSection.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/SymbolIcons.hpp"
#include "UI/TabOrder.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velkaro {
namespace {

namespace Rules = AgentPreferencesRules;
using SettingsWidgets::qt;
using Style = PanelFonts::Style;

constexpr int removeSide = 16;

} // namespace

AgentPreferences::AgentPreferences(SettingsHub& hub, QWidget* parent) : PreferencesForm(hub, parent) {
    setObjectName(QStringLiteral("agent-preferences"));
    // refresh() uses widgets from both builders without checking for null, so both run before
    // follow().
    agentSections();
    toolsSection();
    follow();
}

void AgentPreferences::agentSections() {
    open_ = addSection(QStringLiteral("Open on this computer now"));
    open_->setObjectName(QStringLiteral("open-agents"));
    noAgent_ = SettingsWidgets::secondaryText(QStringLiteral("No agent is open"), Style::body, open_);
    rows(*open_).addWidget(noAgent_);

    hooks_ = new HookPreferencesSection(hub_.installFolder());
    hooks_->set = [this](const HookCatalogEntry& entry, bool on) {
        hub_.setHooks(entry, on);
        refresh();
    };
    addSection(hooks_);

    other_ = addSection(QStringLiteral("Other agents"));
    other_->setObjectName(QStringLiteral("other-agents"));
    rows(*other_).addWidget(explanation(
        QStringLiteral("Agents marked Not tested yet are found by name. agent zumbrel sees them as working while they "
                       "use the processor or run a command."),
        other_));
    // One row for each definition, made once and hidden. showLists() later puts it into the open
    // or the other section, so the picker survives the move.
    for (const AgentDefinitionRef& definition : Rules::definitions())
        agentRows_.emplace(definition->id, agentRow(*definition, other_));
}

// Builds the row without adding it to a section's layout, and records its picker under the agent's
// id for refresh() and rulePicker().
QWidget* AgentPreferences::agentRow(const AgentDefinition& definition, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("agent-") + qt(definition.id));
    row->hide(); // until a list takes it
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* names = new QVBoxLayout();
    names->setSpacing(1);
    QLabel* title = SettingsWidgets::text(qt(Rules::rowTitle(definition)), Style::body, row);
    names->addWidget(title);
    if (const auto note = Rules::rowNote(definition))
        names->addWidget(SettingsWidgets::secondaryText(qt(*note), Style::callout, row));
    line->addLayout(names, 1);

    QComboBox* picker = PreferencesForm::picker(row);
    picker->setAccessibleName(title->text());
    // Screen readers on the desktop take a picker's name from the label it has: the toolkit
    // names a picker by the option it shows.
    title->setBuddy(picker);
    // Options are added in the order of allAgentRules, so an option's index is also the rule's
    // index there. The handler below and refresh() both count on this.
    for (const AgentRule rule : allAgentRules)
        picker->addItem(qt(Rules::ruleTitle(rule)));
    // `activated` comes from a choice by the user and not from setCurrentIndex(), so refresh() can
    // set the pickers without writing settings back to the hub.
    QObject::connect(picker, &QComboBox::activated, this, [this, id = definition.id](int index) {
        // The negative test comes before the cast: -1 turned into size_t would be a huge number,
        // and a valid index must stay below the number of rules.
        if (index < 0 || static_cast<std::size_t>(index) >= allAgentRules.size()) return;
        hub_.setSettings(Rules::withRule(hub_.settings(), id, allAgentRules[static_cast<std::size_t>(index)]));
        refresh();
    });
    line->addWidget(picker, 0, Qt::AlignVCenter);
    pickers_.emplace(definition.id, picker);
    return row;
}

void AgentPreferences::toolsSection() {
    tools_ = addSection(QStringLiteral("Other tools"));
    tools_->setObjectName(QStringLiteral("other-tools"));
    QVBoxLayout& lines = rows(*tools_);
    lines.addWidget(explanation(
        QStringLiteral("Add a tool that is not in the list by its process name: the name of the command you type in "
                       "a terminal to start the tool, for example aider. It counts as working while it is using the "
                       "processor."),
        tools_));
    // The tool rows get a container of their own, so showTools() can clear or hide them without
    // touching the explanation or the line that adds a tool.
    toolRows_ = new QWidget(tools_);
    auto* toolList = new QVBoxLayout(toolRows_);
    toolList->setContentsMargins(0, 0, 0, 0);
    toolList->setSpacing(4);
    lines.addWidget(toolRows_);

    auto* addLine = new QHBoxLayout();
    name_ = new QLineEdit(tools_);
    name_->setObjectName(QStringLiteral("process-name"));
    name_->setFont(PanelFonts::font(Style::body));
    name_->setAccessibleName(QStringLiteral("Process name"));
    name_->setPlaceholderText(QStringLiteral("Process name, for example aider"));
    add_ = new QPushButton(QStringLiteral("Add"), tools_);
    add_->setObjectName(QStringLiteral("add-tool"));
    add_->setFont(PanelFonts::font(Style::body));
    // The field starts empty and textChanged is not sent until its text changes, so the button's
    // first state has to be set by hand.
    add_->setEnabled(false);
    QObject::connect(name_, &QLineEdit::textChanged, this,
                     [this](const QString& text) { add_->setEnabled(Rules::canAdd(text.toStdString())); });
    // Return reaches add() even while the button is disabled; add() therefore relies on the result
    // of addTool() and not on the button's state.
    QObject::connect(name_, &QLineEdit::returnPressed, this, [this] { add(); });
    QObject::connect(add_, &QPushButton::clicked, this, [this] { add(); });
    addLine->addWidget(name_, 1, Qt::AlignVCenter);
    addLine->addWidget(add_, 0, Qt::AlignVCenter);
    lines.addLayout(addLine);
}

QComboBox* AgentPreferences::rulePicker(std::string_view agentID) const {
    // The map's transparent comparison (std::less<>) lets a string_view be looked up without
    // making a std::string.
    const auto found = pickers_.find(agentID);
    return found == pickers_.end() ? nullptr : found->second;
}

void AgentPreferences::showLists(Rules::AgentLists lists) {
    // The first call must go through even when both lists are empty and so equal to the default
    // lists_; otherwise the "No agent is open" text would never get its visibility from here.
    if (listsShown_ && lists == lists_) return;
    lists_ = std::move(lists);
    listsShown_ = true;
    noAgent_->setVisible(lists_.open.empty());
    // Taken out of both sections, then added to the one they belong to, in catalog order.
    for (auto& [id, row] : agentRows_) {
        // A row is in one of the two layouts at most; removing it from the one that does not hold
        // it has no effect.
        rows(*open_).removeWidget(row);
        rows(*other_).removeWidget(row);
    }
    for (const auto& [section, list] : {std::pair{open_, &lists_.open}, std::pair{other_, &lists_.other}})
        for (const AgentDefinitionRef& definition : *list) {
            // at() throws for an id without a row. That holds together because refresh() draws the
            // lists from the same Rules::definitions() the rows were built from.
            QWidget* row = agentRows_.at(definition->id);
            rows(*section).addWidget(row);
            row->show(); // a row that changed sections was hidden by the move
        }
}

void AgentPreferences::showTools(const std::vector<std::string>& names) {
    // shownTools_ has no value at first, which differs even from an empty list, so the first call
    // always reaches the end and hides the empty container.
    if (shownTools_ == names) return;
    shownTools_ = names;
    auto* list = static_cast<QVBoxLayout*>(toolRows_->layout());
    // Direct children are the rows themselves. Their labels and buttons are left out of the
    // search, since they are deleted along with their row.
    for (QWidget* old : toolRows_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        list->removeWidget(old);
        old->hide();
        old->deleteLater(); // this may run inside one of its buttons' handlers
    }
    for (const std::string& name : names) {
        auto* row = new QWidget(toolRows_);
        row->setObjectName(QStringLiteral("tool"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(qt(name), row);
        label->setTextFormat(Qt::PlainText);
        label->setFont(PanelFonts::monospaced(Style::body));
        label->setToolTip(label->text());
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // a long name never pushes "Remove" away
        line->addWidget(label, 1, Qt::AlignVCenter);
        auto* remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(SymbolIcons::icon("minus.circle", removeSide, SettingsWidgets::red()));
        remove->setIconSize(QSize(removeSide, removeSide));
        remove->setAccessibleName(QStringLiteral("Remove ") + qt(name));
        remove->setToolTip(remove->accessibleName());
        // The name is copied into the handler because the row outlives this loop and the vector it
        // reads from. `this->` is needed since the local button `remove` hides the method.
        QObject::connect(remove, &QToolButton::clicked, this, [this, name] { this->remove(name); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        list->addWidget(row);
        row->show(); // now, not on the next turn
    }
    toolRows_->setVisible(!names.empty());
}

// Works on a copy of the settings and hands it to the hub after addTool() accepts the field, so a
// refused name changes nothing.
void AgentPreferences::add() {
    std::string field = name_->text().toStdString();
    DetectionSettings settings = hub_.settings();
    if (!Rules::addTool(settings, field)) return; // nothing to add: the field keeps its text
    hub_.setSettings(std::move(settings));
    // Clearing sends textChanged, which works out the Add button's state again for the empty
    // field.
    name_->clear();
    refresh();
    // The new row pushes the field down: the form shows both once it has laid them out, the
    // field whole with its ring (the toolkit's own scrolling would only show its cursor).
    QTimer::singleShot(0, this, [this] {
        // Applies the pending layout now, so the positions used for scrolling include the new row.
        widget()->layout()->activate();
        const QList<QWidget*> tools =
            toolRows_->findChildren<QWidget*>(QStringLiteral("tool"), Qt::FindDirectChildrenOnly);
        // The rows were created in list order, so the last one found belongs to the last name. The
        // field is brought into sight after it and so has the final say on the scroll position.
        if (!tools.isEmpty()) ensureWidgetVisible(tools.last(), 0, 8);
        TabOrder::bringIntoSight(*name_, *this);
    });
}

// `name` refers to the copy held in the clicked button's handler. It stays valid through refresh()
// because showTools() hides the old row now and leaves its deletion to the event loop.
void AgentPreferences::remove(const std::string& name) {
    DetectionSettings settings = hub_.settings();
    Rules::removeTool(settings, name);
    hub_.setSettings(std::move(settings));
    refresh();
}

// Can run at any time after construction: the lists and tool rows return early when nothing
// changed, and setting the pickers does not trigger their handlers.
void AgentPreferences::refresh() {
    const DetectionSettings& settings = hub_.settings();
    showLists(Rules::lists(Rules::definitions(), Rules::foundIDs(hub_.decision())));
    for (const auto& [id, picker] : pickers_) {
        // The rule's position is the picker's index: a rule that stands third in allAgentRules
        // selects index 2.
        const auto rule = std::find(allAgentRules.begin(), allAgentRules.end(), settings.rule(id));
        picker->setCurrentIndex(static_cast<int>(rule - allAgentRules.begin()));
    }

    const std::vector<HookRowModel> hookRows = Rules::hookRows(hub_.hookStatuses(), hub_.hookErrors());
    hooks_->setRows(hookRows, hookToolAvailable(hub_.installFolder()));
    hooks_->setVisible(!hookRows.empty());

    showTools(settings.userAgentNames);
    // While the tab is hidden the request stays set in the hub, and showEvent() answers it once
    // the tab is shown.
    if (isVisible()) answerScrollRequest();
}

void AgentPreferences::showEvent(QShowEvent* event) {
    PreferencesForm::showEvent(event);
    answerScrollRequest();
}

void AgentPreferences::answerScrollRequest() {
    // The hub's request stays on until the timer has run, so several refreshes in one turn would
    // each queue a scroll without this flag.
    if (scrollQueued_ || !hub_.showsOtherTools()) return;
    scrollQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        scrollQueued_ = false;
        widget()->layout()->activate();
        // setValue() keeps to the bar's range: with the section at y 900 and a maximum of 700, the
        // form stops at 700.
        verticalScrollBar()->setValue(tools_->y()); // as far as the form reaches
        hub_.setShowsOtherTools(false);
    });
}

} // namespace velkaro
