// What a person reads names nothing of another system: no Mac, no macOS settings or
// folders, no menu bar, no Trash or background items, no modifier or key symbols. Over the
// texts of the settings tabs and the set-up pages in their states, the rules' sentences,
// and the panel's states.
#include "PreferencesTabs.hpp"
#include "Shortcut/Shortcut.hpp"
#include "Support/FakeShortcutSettings.hpp"
#include "UI/Model/AlertPreferencesRules.hpp"
#include "UI/Model/GeneralPreferencesRules.hpp"
#include "UI/Model/LidClosedPreferencesRules.hpp"
#include "UI/OnboardingView.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/PreferencesView.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace velkaro {
namespace {

// Compiled once, on the first call, and shared by all the tests here, since building a std::regex
// of this size for each text would be slow.
const std::regex& foreignWords() {
    // Word boundaries keep "Mac", "Trash" and "Dock" from matching inside longer words, so
    // "Machine" and "Docker" pass; the other words match anywhere. Case counts. std::regex works
    // on single chars and a symbol takes several of them, so each symbol must stay an alternative
    // of its own; in a bracket class its bytes would match separately.
    static const std::regex words(
        "\\bMac\\b|macOS|Finder|Login Items|System Settings|Applications folder|Spotlight|menu bar|"
        "[Nn]otification [Cc]enter|\\bTrash\\b|background item|\\bDock\\b|\u2303|\u2325|\u21E7|\u2318|"
        "\u21A9|\u21E5|\u232B|\u238B|\u2326|\u2196|\u2198|\u21DE|\u21DF|\u2190|\u2191|\u2192|\u2193|"
        "RegisterEventHotKey|InstallEventHandler|IOPM|PreventUserIdleSystemSleep|PreventSystemSleep");
    return words;
}

// EXPECT lets a run go on and report every offending text at once. `where` names the state or
// page, as the text alone would not tell where it was found.
void expectPlain(const std::string& text, const std::string& where) {
    EXPECT_FALSE(std::regex_search(text, foreignWords())) << where << ": " << text;
}

// Every text of `root` and the widgets in it, shown or not.
std::vector<std::string> texts(const QWidget& root) {
    std::vector<std::string> found;
    auto add = [&](const QString& text) {
        if (!text.isEmpty()) found.push_back(text.toStdString());
    };
    // findChildren returns descendants only, so the root is put in by hand.
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>())
        widgets.push_back(child);
    for (const QWidget* widget : widgets) {
        add(widget->accessibleName());
        add(widget->accessibleDescription());
        add(widget->toolTip());
        // The casts are independent checks, not a chain of else, so a widget gives all it has: a
        // button adds its tool tip as well as its caption.
        if (const auto* label = qobject_cast<const QLabel*>(widget)) add(label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) add(button->text());
        if (const auto* box = qobject_cast<const QGroupBox*>(widget)) add(box->title());
        // Takes every entry of the list, not just the current one, because the others are read as
        // soon as it is opened.
        if (const auto* picker = qobject_cast<const QComboBox*>(widget))
            for (int i = 0; i < picker->count(); ++i)
                add(picker->itemText(i));
    }
    return found;
}

TEST(LinuxWording, SettingsTabsInTheirStates) {
    testing::ensureApplication();
    struct State {
        const char* name;
        void (*set)(testing::FakeSettingsHub&);
    };
    // The first state leaves the hub at its defaults. The lambdas capture nothing, which is what
    // lets them be stored as plain function pointers.
    const State states[] = {
        {"first start", [](testing::FakeSettingsHub&) {}},
        {"installed, helper switched off, notifications refused",
         [](testing::FakeSettingsHub& hub) {
             hub.login = LoginItemState::needsApproval;
             hub.helper = HelperStatus::requiresApproval;
             hub.setup = HelperSetup::requiresApproval;
             hub.permission = NotificationPermission::denied;
             hub.battery = true;
         }},
        {"helper not responding after a repair, no notification server",
         [](testing::FakeSettingsHub& hub) {
             hub.login = LoginItemState::on;
             hub.helper = HelperStatus::enabled;
             hub.setup = HelperSetup::notResponding;
             hub.repairTried = true;
             hub.sudoersEntry = true;
             hub.permission = NotificationPermission::noServer;
             hub.battery = true;
         }},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        testing::FakeSettingsHub hub;
        testing::FakeShortcutSettings shortcuts;
        state.set(hub);
        // Declared after the hub and the shortcuts, and so destroyed before them. The window owns
        // the view, which therefore never outlives the objects it was given.
        QWidget window;
        auto* view = new PreferencesView({.hub = hub, .shortcuts = shortcuts, .keys = nullptr, .about = {}, .timeOfDay = {}},
                                         &window);
        // Opens each tab once and lets the loop run, so that text set when a tab comes up is there
        // before the texts are collected.
        for (int i = 0; i < view->count(); ++i) {
            view->setCurrentIndex(i);
            QCoreApplication::processEvents();
        }
        const auto shown = texts(window);
        // Guards against an empty pass: if the widgets were not found, there would be no text to
        // search and nothing to fail.
        EXPECT_GT(shown.size(), 50u);
        for (const auto& text : shown)
            expectPlain(text, state.name);
    }
}

TEST(LinuxWording, SetUpPages) {
    testing::ensureApplication();
    using Step = OnboardingStep;
    // Four steps with four helper states give 16 pages, each with a view of its own.
    for (const Step step : {Step::welcome, Step::hooks, Step::lidClosed, Step::done})
        for (const HelperStatus helper : {HelperStatus::notRegistered, HelperStatus::requiresApproval,
                                          HelperStatus::enabled, HelperStatus::notFound}) {
            OnboardingInputs inputs;
            // The page under test comes first and so is the one on show; done follows as the end
            // of the list. For Step::done the list holds it twice.
            inputs.steps = {step, Step::done};
            inputs.foundAgents = {"Claude Code"};
            inputs.helper = helper;
            inputs.helperError = "The helper needs systemd, which is not running on this computer.";
            OnboardingView view(inputs, {}, "/opt/agent-zumbrel");
            view.show();
            QCoreApplication::processEvents();
            for (const auto& text : texts(view))
                expectPlain(text, "set-up page " + std::to_string(static_cast<int>(step)));
        }
}

TEST(LinuxWording, RulesSentencesAndShortcuts) {
    using Note = GeneralPreferencesRules::LoginNote;
    // Collects the sentences straight from the rules, without a widget. The enumerators are
    // written out below, so a new one is searched only after it has been added to its list.
    std::vector<std::string> sentences;
    for (const Note note : {Note::startsAtLogin, Note::needsApproval, Note::moveToApplications})
        sentences.emplace_back(GeneralPreferencesRules::text(note));
    using Block = LidClosedPreferencesRules::HelperBlock;
    for (const Block block : {Block::moveToApplications, Block::setUp, Block::approval, Block::ready, Block::repairing,
                              Block::notResponding, Block::setUpAgain})
        sentences.emplace_back(LidClosedPreferencesRules::text(block));
    for (const HelperSilence silence : {HelperSilence::unexplained, HelperSilence::helperSilent, HelperSilence::noPolkit,
                                        HelperSilence::polkitSilent, HelperSilence::polkitUnreadable})
        sentences.push_back(PanelText::helperNotAllowedYet(silence));
    for (const auto permission : {NotificationPermission::denied, NotificationPermission::noServer})
        sentences.emplace_back(AlertPreferencesRules::deniedText(permission));
    for (const bool floor : {false, true})
        sentences.emplace_back(AlertPreferencesRules::safetyNote(floor));
    for (const auto& sentence : sentences)
        expectPlain(sentence, "rule");

    using Mods = Shortcut::Modifiers;
    // option reads as Alt and command as Super, in a fixed order whatever the flags' order. The
    // key's name comes from the third field, not from the number. The extra parentheses are needed
    // because the macro would otherwise split its arguments at the commas inside the braces.
    EXPECT_EQ((Shortcut{8, Mods{Mods::control | Mods::option | Mods::command}, "C"}.text()), "Ctrl+Alt+Super+C");
    EXPECT_EQ((Shortcut{12, Mods{Mods::shift | Mods::command}, "Q"}.text()), "Shift+Super+Q");
}

// The panel's states as its fixtures hold them, headline to the last action's title.
TEST(LinuxWording, PanelStates) {
    const auto folder = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Panel/Fixtures";
    int read = 0;
    // Looks at this folder only, not below it. The order of the files is unspecified, which does
    // no harm as each is searched alone.
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        if (!file.path().string().ends_with(".state.json")) continue;
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        // Searches the raw file, so keys count as well as values, and a failure names the file.
        expectPlain(text.str(), file.path().filename().string());
        ++read;
    }
    // Fixtures that were moved or renamed would leave the loop with nothing to search, so at least
    // six must have been read.
    EXPECT_GT(read, 5);
}

} // namespace
} // namespace velkaro
