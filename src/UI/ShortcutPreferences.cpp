#include "UI/ShortcutPreferences.hpp"

#include "UI/PanelFonts.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace velkaro {
namespace {

// A section of a grouped form: its rows on a rounded plate of the base colour, divided by
// hairlines.
class GroupedSection final : public QWidget {
  public:
    explicit GroupedSection(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
        rows_->setContentsMargins(12, 0, 12, 0);
        rows_->setSpacing(0);
    }

    void addRow(QWidget* row) {
        if (rows_->count() > 0) {
            auto* line = new QWidget(this);
            line->setFixedHeight(1);
            line->setAutoFillBackground(true);
            QPalette hairline = line->palette();
            hairline.setColor(QPalette::Window, QColor(0, 0, 0, 24));
            line->setPalette(hairline);
            rows_->addWidget(line);
        }
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 8, 0, 8);
        box->addWidget(row);
        rows_->addLayout(box);
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 0, 28), 1));
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

  private:
    QVBoxLayout* rows_;
};

} // namespace

ShortcutPreferences::ShortcutPreferences(ShortcutSettings& settings, std::shared_ptr<KeyTranslating> keys,
                                         QWidget* parent)
    : QWidget(parent), settings_(settings) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);

    auto* header = new QLabel(QStringLiteral("Keyboard shortcuts"), this);
    header->setFont(PanelFonts::font(PanelFonts::Style::body, QFont::Bold));
    column->addWidget(header);

    auto* section = new GroupedSection(this);
    for (const ShortcutAction action : allShortcutActions) {
        // The rows' calls reach the settings, never this tab: a row ends its recording as it
        // goes, after the tab is gone.
        auto* recorder = new ShortcutRecorder(
            title(action), keys,
            [&settings, action](const std::optional<Shortcut>& shortcut) { settings.setShortcut(shortcut, action); },
            [&settings](bool recording) { settings.setShortcutRecording(recording); }, section);
        recorders_.emplace(action, recorder);
        section->addRow(recorder);
    }
    auto* how = new QLabel(
        QStringLiteral("The shortcuts work in every app. Click a field, then press the keys you want."), section);
    how->setFont(PanelFonts::font(PanelFonts::Style::callout));
    how->setWordWrap(true);
    QPalette secondary = how->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    how->setPalette(secondary);
    section->addRow(how);
    column->addWidget(section);
    column->addStretch(1);

    subscription_ = settings_.subscribe([this] { refresh(); });
    refresh();
}

ShortcutPreferences::~ShortcutPreferences() {
    settings_.unsubscribe(subscription_);
}

QString ShortcutPreferences::title(ShortcutAction action) {
    switch (action) {
    case ShortcutAction::toggle:
        return QStringLiteral("Turn agent zumbrel on or off");
    case ShortcutAction::pauseOneHour:
        return QStringLiteral("Pause for 1 hour");
    }
    return {};
}

void ShortcutPreferences::refresh() {
    const ShortcutChoices& choices = settings_.shortcutChoices();
    const auto inForce = choices.shortcuts();
    const auto& problems = settings_.shortcutProblems();
    for (const auto& [action, recorder] : recorders_) {
        const auto shortcut = inForce.find(action);
        recorder->setShortcut(shortcut == inForce.end() ? std::nullopt : std::optional<Shortcut>(shortcut->second));
        const auto problem = problems.find(action);
        recorder->setProblem(problem == problems.end() ? std::nullopt
                                                       : std::optional<ShortcutProblem>(problem->second));
        const bool chosen = choices.recorded.contains(action) || choices.cleared.contains(action);
        if (chosen)
            recorder->setReset([&settings = settings_, action = action] { settings.resetShortcut(action); });
        else
            recorder->setReset({});
    }
}

} // namespace velkaro
