// The windows in the desktop's colour scheme: the application's palette follows
// `DesktopScheme`, and a window made in one scheme and turned to the other draws as one made
// in that scheme, with nothing left in the colours it was made with.
#include "UI/WindowScheme.hpp"

#include "Support/FakeShortcutSettings.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/OnboardingView.hpp"
#include "UI/Panel/PanelTestKit.hpp"
#include "UI/PreferencesView.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velkaro {
namespace {

using Scheme = Rendering::Scheme;

class WindowSchemeTest : public ::testing::Test {
  protected:
    WindowSchemeTest() { testing::ensureApplication(); }
    ~WindowSchemeTest() override {
        DesktopScheme::set(SchemePreference::unknown);
        QApplication::setPalette(Rendering::palette(Scheme::light)); // as the other view tests pin it
    }

    // The desktop turns to `preference`, and the windows have heard of it.
    static void turn(SchemePreference preference) {
        DesktopScheme::set(preference);
        QCoreApplication::processEvents();
    }

    // What `window` draws, without a focus, which the windows made after it take from it.
    static QImage picture(QWidget& window) {
        QCoreApplication::processEvents();
        if (QWidget* focus = window.focusWidget()) focus->clearFocus();
        return window.grab().toImage();
    }
};

TEST_F(WindowSchemeTest, TheApplicationsPaletteIsThePinnedOneOfTheDesktopsScheme) {
    turn(SchemePreference::dark);
    const WindowScheme scheme;
    const auto window = [] { return QApplication::palette().color(QPalette::Window); };
    EXPECT_EQ(window(), Rendering::palette(Scheme::dark).color(QPalette::Window)) << "at once";
    turn(SchemePreference::light);
    EXPECT_EQ(window(), Rendering::palette(Scheme::light).color(QPalette::Window));
    turn(SchemePreference::dark);
    EXPECT_EQ(window(), Rendering::palette(Scheme::dark).color(QPalette::Window));
    turn(SchemePreference::unknown);
    EXPECT_EQ(window(), Rendering::palette(Scheme::light).color(QPalette::Window))
        << "a desktop that says nothing";
}

// The panel, tabs of the settings window whose texts, icons and glyphs come in the secondary
// colour, and the setup window's pages with icons: each turned dark and light again.
TEST_F(WindowSchemeTest, WindowsTurnWithTheDesktopWithoutBeingMadeAgain) {
    const WindowScheme scheme;
    testing::FakeSettingsHub hub;
    testing::FakeShortcutSettings shortcuts;
    hub.battery = true;
    hub.settingsValue.batteryFloorEnabled = false; // the warning with its icon
    hub.permission = NotificationPermission::noServer; // a text in orange
    shortcuts.choices.recorded[ShortcutAction::toggle] =
        Shortcut{40, Shortcut::Modifiers{Shortcut::Modifiers::control}, "K"};
    const auto settings = [&](PreferencesTab tab) {
        return [&, tab]() -> std::unique_ptr<QWidget> {
            hub.tab = tab;
            auto view = std::make_unique<PreferencesView>(PreferencesView::Parts{
                .hub = hub, .shortcuts = shortcuts, .keys = nullptr, .about = {}, .timeOfDay = {}});
            view->show();
            return view;
        };
    };
    const auto setup = [](int page) {
        return [page]() -> std::unique_ptr<QWidget> {
            OnboardingInputs inputs;
            inputs.steps = {OnboardingStep::welcome, OnboardingStep::done};
            inputs.foundAgents = {"Claude Code"};
            auto view = std::make_unique<OnboardingView>(inputs, OnboardingActions{}, "/opt/agent-zumbrel");
            for (int i = 0; i < page; ++i)
                view->next();
            view->resize(view->sizeHint());
            view->show();
            return view;
        };
    };
    testing::PanelRig rig;
    const auto panel = [&]() -> std::unique_ptr<QWidget> {
        return testing::makePanel(rig, PanelSnapshot::of(PanelInput{}));
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const Case cases[] = {
        {"the panel", panel},
        {"General", settings(PreferencesTab::general)},
        {"Notifications", settings(PreferencesTab::alerts)},
        {"Shortcuts", settings(PreferencesTab::shortcuts)},
        {"Battery and lid", settings(PreferencesTab::lidClosed)},
        {"About", settings(PreferencesTab::about)},
        {"setup, welcome", setup(0)},
        {"setup, done", setup(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        turn(SchemePreference::light);
        const std::unique_ptr<QWidget> window = c.make();
        const QImage light = picture(*window);
        for (const SchemePreference preference : {SchemePreference::dark, SchemePreference::light}) {
            turn(preference);
            const QImage turned = picture(*window);
            const QImage fresh = picture(*c.make());
            EXPECT_TRUE(turned == fresh) << (preference == SchemePreference::dark ? "dark" : "light again");
            EXPECT_EQ(turned == light, preference == SchemePreference::light);
        }
    }
}

} // namespace
} // namespace velkaro
