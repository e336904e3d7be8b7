#pragma once

#include "UI/Model/AgentPreferencesRules.hpp"
#include "UI/PreferencesForm.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velkaro {

class HookPreferencesSection;

// The "Agents" tab: the known agents open now and the others, each with its rule; the
// hooks section between the two lists while an agent with hooks is set up here; and the
// user's other tools with the field that adds one. When the hub asks for the other tools
// (`showsOtherTools`) while the tab is shown, the tab scrolls them to the top on the next
// turn of the main loop and sets the request back.
class AgentPreferences final : public PreferencesForm {
  public:
    explicit AgentPreferences(SettingsHub& hub, QWidget* parent = nullptr);

    // The agent ids listed under "Open on this computer now" and under "Other agents", in order.
    [[nodiscard]] const AgentPreferencesRules::AgentLists& lists() const { return lists_; }
    // The rule picker of a listed agent; null for an agent the tab does not list.
    [[nodiscard]] QComboBox* rulePicker(std::string_view agentID) const;
    [[nodiscard]] QLabel& noAgentOpen() { return *noAgent_; }
    [[nodiscard]] HookPreferencesSection& hooksSection() { return *hooks_; }
    [[nodiscard]] QGroupBox& otherToolsSection() { return *tools_; }
    [[nodiscard]] QLineEdit& nameField() { return *name_; }
    [[nodiscard]] QPushButton& addButton() { return *add_; }

  protected:
    void refresh() override;
    void showEvent(QShowEvent* event) override;

  private:
    void agentSections();
    void toolsSection();
    [[nodiscard]] QWidget* agentRow(const AgentDefinition& definition, QWidget* parent);
    void showLists(AgentPreferencesRules::AgentLists lists);
    void showTools(const std::vector<std::string>& names);
    void add();
    void remove(const std::string& name);
    // Queues the scroll to the other tools when the hub asks for it.
    void answerScrollRequest();

    QGroupBox* open_ = nullptr;
    QLabel* noAgent_ = nullptr;
    HookPreferencesSection* hooks_ = nullptr;
    QGroupBox* other_ = nullptr;
    std::map<std::string, QWidget*, std::less<>> agentRows_; // by agent id
    std::map<std::string, QComboBox*, std::less<>> pickers_;
    AgentPreferencesRules::AgentLists lists_;
    bool listsShown_ = false;
    QGroupBox* tools_ = nullptr;
    QWidget* toolRows_ = nullptr;
    std::optional<std::vector<std::string>> shownTools_;
    QLineEdit* name_ = nullptr;
    QPushButton* add_ = nullptr;
    bool scrollQueued_ = false;
};

} // namespace velkaro
