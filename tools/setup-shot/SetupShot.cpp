/*
 * Lays widgets out off screen, draws them into images and writes these as PNG files.
 * writeInBothSchemes drives the run: it creates the application, sets the palette of a scheme and
 * then calls the given picture function once for each ratio, four times in a full run. Each call
 * builds its widgets anew under the palette just set. Picture functions need the application to
 * exist, since they create widgets.
 */
#include "SetupShot.hpp"

#include "Platform/Places.hpp"
#include "UI/HookPreferencesSection.hpp"
#include "UI/OnboardingView.hpp"
#include "UI/Rendering.hpp"

#include <QApplication>
#include <QLayout>
#include <QPainter>

#include <cstdio>

namespace velkaro {
namespace {

// The lookup is dereferenced directly, so `id` must be one that the catalog holds.
const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

std::string failure(std::string_view id) {
    return message(HookInstallError::notWritable, "~/" + entry(id).configPath);
}

// The order of the steps must match the order of the names in pictures(), which pairs them by
// position.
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

// The first row joins an installed hook with a failure, and it is the row whose changes pictures()
// opens.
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
    // A widget whose height depends on its width, such as one with wrapped text, is asked for the
    // height at `width`; others give their size hint.
    const int height = widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    widget.resize(width, height);
    // The resize changes the space to share out, so the layout runs again before drawing.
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
        // One view walks through the steps, so each page must be drawn before moving on.
        view.next();
    }

    HookPreferencesSection section(defaultInstallFolder);
    section.setRows(sectionRows(), /*available=*/true);
    section.rows().front()->changes().setShowsChanges(true);
    pictures.push_back({"hooks-section", shot(section, 560, ratio)});
    return pictures;
}

int SetupShot::writeInBothSchemes(const char* program, int argc, char** argv,
                                  std::vector<Picture> (*pictures)(double ratio)) {
    QApplication application(argc, argv);
    if (auto pinned = Rendering::pin(application, Rendering::Scheme::light); !pinned) {
        std::fprintf(stderr, "%s: %s\n", program, pinned.error().c_str());
        return 1;
    }
    // Read after the application is built, because QApplication takes the options it knows out of
    // argc and argv.
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    for (const Rendering::Scheme scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        QApplication::setPalette(Rendering::palette(scheme));
        const std::string suffix = scheme == Rendering::Scheme::dark ? "-dark" : "";
        for (const int ratio : {1, 2}) {
            for (const auto& [name, image] : pictures(ratio)) {
                // For example, "setup-done" at ratio 2 in the dark scheme becomes
                // "setup-done@2x-dark.png".
                const auto path = folder / (name + "@" + std::to_string(ratio) + "x" + suffix + ".png");
                // The first failed write ends the run with status 1; pictures written before it
                // stay in the folder.
                if (!image.save(QString::fromStdString(path.string()), "PNG")) {
                    std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
                    return 1;
                }
                std::printf("%s\n", path.c_str());
            }
        }
    }
    return 0;
}

} // namespace velkaro
