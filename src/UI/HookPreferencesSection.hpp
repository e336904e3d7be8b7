#pragma once

#include "UI/Model/HookRowModel.hpp"

#include <QGroupBox>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velkaro {

// The disclosure "Show what changes" of one hook entry: what turning it on writes, as a
// sentence and as the text itself (read-only, selectable, unwrapped, scrolling sideways).
// Collapsed at first. Main thread only.
class HookChanges final : public QWidget {
  public:
    // `installFolder`: the one whose hook command the written entries run.
    HookChanges(const HookCatalogEntry& entry, const std::filesystem::path& installFolder, QWidget* parent = nullptr);

    [[nodiscard]] bool showsChanges() const { return showsChanges_; }
    void setShowsChanges(bool shows);
    // Told when the user opens or closes it.
    std::function<void(bool shows)> onToggled;

    [[nodiscard]] QToolButton& disclosure() { return *disclosure_; }
    [[nodiscard]] QLabel& preview() { return *preview_; }

  private:
    bool showsChanges_ = false;
    QToolButton* disclosure_;
    QWidget* content_;
    QLabel* preview_;
};

// One agent's row of the hooks section: its switch, what the hooks give, a note by status,
// the last error and the disclosure. The switch shows the status it was last given, not
// the user's click: `set` asks for the change and the caller hands in the new status.
class HookRow final : public QWidget {
  public:
    HookRow(HookRowModel row, bool available, const std::filesystem::path& installFolder, QWidget* parent = nullptr);

    // Shows another status or error of the same entry; the disclosure stays as it is.
    void update(const HookRowModel& row, bool available);
    std::function<void(bool on)> set;

    [[nodiscard]] const HookRowModel& row() const { return row_; }
    [[nodiscard]] QCheckBox& toggle() { return *switch_; }
    [[nodiscard]] HookChanges& changes() { return *changes_; }

  private:
    void rebuildNote();

    HookRowModel row_;
    bool available_;
    QCheckBox* switch_;
    QWidget* note_ = nullptr;
    QLabel* error_;
    HookChanges* changes_;
    QVBoxLayout* layout_;
};

// The section "Better detection": an explanation, the hint to install the application
// where the hook tool is missing, and one row per hook-capable agent. Rows keep their
// identity (and their open disclosures) by entry id across `setRows`.
class HookPreferencesSection final : public QGroupBox {
  public:
    HookPreferencesSection(std::filesystem::path installFolder, QWidget* parent = nullptr);

    // `available`: the hook tool is there to run.
    void setRows(const std::vector<HookRowModel>& rows, bool available);
    // Called with the row's entry and true to turn its hooks on, false to turn them off.
    std::function<void(const HookCatalogEntry& entry, bool on)> set;

    [[nodiscard]] std::vector<HookRow*> rows() const;
    [[nodiscard]] QLabel& moveHint() { return *moveHint_; }

  private:
    std::filesystem::path installFolder_;
    QLabel* moveHint_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, HookRow*> rows_; // by entry id
    std::vector<std::string> order_;
};

} // namespace velkaro
