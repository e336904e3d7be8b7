#include "PrefsShot.hpp"

#include "Shortcut/ShortcutSettings.hpp"
#include "UI/ShortcutPreferences.hpp"

#include <QLayout>
#include <QPushButton>

namespace velkaro {
namespace {

using Mods = Shortcut::Modifiers;

constexpr std::int64_t ctrlOptCmd = Mods::control | Mods::option | Mods::command;

// Settings that show fixed values and change nothing.
class StillSettings final : public ShortcutSettings {
  public:
    StillSettings(ShortcutChoices choices, std::map<ShortcutAction, ShortcutProblem> problems)
        : choices_(std::move(choices)), problems_(std::move(problems)) {}
    Subscription subscribe(std::function<void()>) override { return 0; }
    void unsubscribe(Subscription) override {}
    [[nodiscard]] const ShortcutChoices& shortcutChoices() const override { return choices_; }
    [[nodiscard]] const std::map<ShortcutAction, ShortcutProblem>& shortcutProblems() const override {
        return problems_;
    }
    void setShortcut(const std::optional<Shortcut>&, ShortcutAction) override {}
    void resetShortcut(ShortcutAction) override {}
    void setShortcutRecording(bool) override {}

  private:
    ShortcutChoices choices_;
    std::map<ShortcutAction, ShortcutProblem> problems_;
};

const std::map<ShortcutAction, Shortcut> defaults{
    {ShortcutAction::toggle, Shortcut{8, Mods{ctrlOptCmd}, "C"}},
    {ShortcutAction::pauseOneHour, Shortcut{35, Mods{ctrlOptCmd}, "P"}},
};

} // namespace

QImage PrefsShot::shot(QWidget& widget, int width, double ratio) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    if (widget.layout()) widget.layout()->activate();
    const int height = widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    widget.resize(width, height);
    if (widget.layout()) widget.layout()->activate();
    QImage image(static_cast<int>(width * ratio), static_cast<int>(height * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::vector<PrefsShot::Picture> PrefsShot::pictures(double ratio) {
    std::vector<Picture> pictures;

    StillSettings idle({.recorded = {{ShortcutAction::toggle, Shortcut{40, Mods{ctrlOptCmd}, "K"}}},
                        .defaults = defaults},
                       {});
    ShortcutPreferences idleTab(idle, nullptr);
    pictures.push_back({"shortcuts-idle", shot(idleTab, tabWidth, ratio)});

    StillSettings recording({.defaults = defaults}, {});
    ShortcutPreferences recordingTab(recording, nullptr);
    recordingTab.recorder(ShortcutAction::toggle).field().click();
    pictures.push_back({"shortcuts-recording", shot(recordingTab, tabWidth, ratio)});

    StillSettings problem({.cleared = {ShortcutAction::pauseOneHour}, .defaults = defaults},
                          {{ShortcutAction::toggle, ShortcutProblem::needsModifier}});
    ShortcutPreferences problemTab(problem, nullptr);
    pictures.push_back({"shortcuts-problem", shot(problemTab, tabWidth, ratio)});
    return pictures;
}

} // namespace velkaro
