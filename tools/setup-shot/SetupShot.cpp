#include "SetupShot.hpp"

#include "Platform/Places.hpp"
#include "UI/HookPreferencesSection.hpp"
#include "UI/OnboardingView.hpp"

#include <QLayout>
#include <QPainter>

namespace velkaro {
namespace {

const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

std::string failure(std::string_view id) {
    return message(HookInstallError::notWritable, "~/" + entry(id).configPath);
}

OnboardingInputs sampleInputs() {
    return {.steps = {OnboardingStep::welcome, OnboardingStep::hooks, OnboardingStep::lidClosed, OnboardingStep::done},
            .foundAgents = {"Claude Code", "Codex"},
            .hookRows = {{entry("claude"), HookStatus::notInstalled()},
                         {entry("codex"), HookStatus::outdated(), failure("codex")},
                         {entry("opencode"), HookStatus::notInstalled()}},
            .safetyNote = "Your computer still sleeps when the battery is at 20% and when it gets too hot.",
            .helper = HelperStatus::requiresApproval,
            .helperError = std::nullopt,
            .openAtLogin = true};
}

std::vector<HookRowModel> sectionRows() {
    return {{entry("claude"), HookStatus::installed(1), failure("claude")},
            {entry("codex"), HookStatus::installed(1)},
            {entry("droid"), HookStatus::outdated()},
            {entry("opencode"), HookStatus::unreadable()},
            {entry("pi"), HookStatus::notInstalled()},
            {entry("cursor"), HookStatus::configMissing()}};
}

} // namespace

QImage SetupShot::shot(QWidget& widget, int width, double ratio) {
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

std::vector<SetupShot::Picture> SetupShot::pictures(double ratio) {
    std::vector<Picture> pictures;
    OnboardingView view(sampleInputs(), {}, defaultInstallFolder);
    for (const char* name : {"setup-welcome", "setup-hooks", "setup-lid-closed", "setup-done"}) {
        pictures.push_back({name, shot(view, OnboardingView::windowWidth, ratio)});
        view.next();
    }

    HookPreferencesSection section(defaultInstallFolder);
    section.setRows(sectionRows(), /*available=*/true);
    section.rows().front()->changes().setShowsChanges(true);
    pictures.push_back({"hooks-section", shot(section, 560, ratio)});
    return pictures;
}

} // namespace velkaro
