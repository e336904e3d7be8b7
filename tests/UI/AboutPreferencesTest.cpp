/*
 * Runs the real About tab over a fake settings hub and callbacks that only record, so no browser,
 * updater or package manager is touched. A test fills in the rig's hub and switches, calls
 * `show()` to build the tab from them, then clicks buttons and compares texts, visibility and
 * recorded requests. What the tab asks of the hub lands in `hub.calls`, what it asks through its
 * actions in `asked`, both in order. The tests cover the removal steps, partial failure when hooks
 * are turned off, addresses that do not open, and the query of the builder's address.
 */
#include "UI/AboutPreferences.hpp"

#include "Models/AppVersion.hpp"
#include "PreferencesTabs.hpp"

#include <QPushButton>
#include <QUrlQuery>

namespace velkaro {
namespace {

using testing::button;
using testing::hasLabel;

// Dereferences the lookup unchecked, so pass only ids that the catalog holds.
const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

// The About tab over a fake hub, with actions that note what they were asked.
struct AboutRig {
    // Call it once the hub is filled. `installedIn` is copied into the actions here, so a later
    // change does not reach the tab; `canCheck` and `nothingOpens` are read through `this` at each
    // call and can change while the tab is shown. The captured `this` also means that the rig must
    // stay where it is.
    void show() {
        AboutPreferences::Actions actions{
            .canCheckForUpdates = [this] { return canCheck; },
            .checkForUpdates = [this] { asked.push_back("check for updates"); },
            .showSetup = [this] { asked.push_back("show setup"); },
            .showInFileManager = [this] { asked.push_back("show in file manager"); },
            .quit = [this] { asked.push_back("quit"); },
            .open =
                [this](const QUrl& address, std::function<void(OpenFailure)> failed) {
                    // Noted before the failure is reported, so an address that did not open is in
                    // `asked` too.
                    asked.push_back("open " + address.toString().toStdString());
                    if (nothingOpens) failed(*nothingOpens);
                },
            .installedIn = installedIn,
        };
        tab = std::make_unique<AboutPreferences>(hub, std::move(actions));
        tab->resize(480, 500);
        tab->show();
        QCoreApplication::processEvents();
    }
    // The first member, because members are initialised in this order and a widget needs the
    // application to exist. The comma makes the call's result irrelevant and stores true.
    bool application = (testing::ensureApplication(), true);
    testing::FakeSettingsHub hub;
    bool canCheck = false;
    std::optional<OpenFailure> nothingOpens; // none: every address opens
    std::filesystem::path installedIn = "/home/ada/src/agent-zumbrel/build/src/App";
    std::vector<std::string> asked;
    // Declared last, so it is destroyed first, while the hub and the fields its callbacks use
    // still live.
    std::unique_ptr<AboutPreferences> tab;
};

TEST(AboutPreferences, RemovalStepsShowTheirTitlesAndDoneMarks) {
    struct Case {
        const char* name;
        std::map<std::string, HookStatus> statuses;
        HelperStatus helper;
        HelperSetup setup;
        std::string hooksTitle;
        bool helperRemovable;
    };
    // An outdated hook counts as one to remove, as an installed one does; a missing config or a
    // hook not installed does not. The last two cases share the status `notFound`: only the setup,
    // `lost` against `notSetUp`, decides whether the helper can be removed.
    const Case cases[] = {
        {"nothing left", {{"cursor", HookStatus::configMissing()}, {"codex", HookStatus::notInstalled()}},
         HelperStatus::notRegistered, HelperSetup::notSetUp, "Better detection is off", false},
        {"two agents' hooks, the helper awaiting approval",
         {{"claude", HookStatus::installed(1)}, {"codex", HookStatus::outdated()}},
         HelperStatus::requiresApproval, HelperSetup::requiresApproval,
         "Turn off better detection for " + entry("claude").displayName + ", " + entry("codex").displayName, true},
        {"the helper set up, then not found", {}, HelperStatus::notFound, HelperSetup::lost, "Better detection is off",
         true},
        {"no helper ever set up, none found", {}, HelperStatus::notFound, HelperSetup::notSetUp,
         "Better detection is off", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AboutRig rig;
        rig.hub.statuses = c.statuses;
        rig.hub.helper = c.helper;
        rig.hub.setup = c.setup;
        rig.show();
        // Derived from the expected title, so that text must stay identical in the table and here.
        const bool hooksDone = c.hooksTitle == "Better detection is off";
        EXPECT_EQ(rig.tab->hooksStepTitle().text().toStdString(), c.hooksTitle);
        // `isVisibleTo` asks whether the button would show with the tab, so the result does not
        // depend on the tab's window being on screen.
        EXPECT_EQ(rig.tab->turnOffButton().isVisibleTo(rig.tab.get()), !hooksDone);
        EXPECT_EQ(rig.tab->hooksDone().isVisibleTo(rig.tab.get()), hooksDone);
        EXPECT_EQ(rig.tab->helperStepTitle().text().toStdString(),
                  c.helperRemovable ? "Remove the helper" : "The helper is not set up");
        EXPECT_EQ(rig.tab->removeHelperButton().isVisibleTo(rig.tab.get()), c.helperRemovable);
        EXPECT_EQ(rig.tab->helperDone().isVisibleTo(rig.tab.get()), !c.helperRemovable);
        EXPECT_EQ(rig.tab->helperDone().accessibleName(), "Done");
        EXPECT_NE(button(*rig.tab, QStringLiteral("Show in File Manager")), nullptr) << "the last step is never done";
    }
}

// The last step names the folder the program runs from and the package manager's command.
TEST(AboutPreferences, TheLastStepRemovesThePackage) {
    const std::string command = "In a terminal, run:\nsudo apt remove agent-zumbrel";
    for (const char* folder : {"/opt/agent-zumbrel", "/home/ada/src/agent-zumbrel/build/src/App", ""}) {
        SCOPED_TRACE(folder);
        AboutRig rig;
        rig.installedIn = folder;
        rig.show();
        EXPECT_TRUE(hasLabel(*rig.tab, "Quit and remove the package"));
        // An empty folder leaves the command alone, with no "Installed in" line;
        // "/opt/agent-zumbrel" gives that line, a line break, then the command.
        EXPECT_TRUE(
            hasLabel(*rig.tab, *folder ? "Installed in " + std::string(folder) + "\n" + command : command));
    }
}

TEST(AboutPreferences, TurnOffRemovesEveryAgentsHooksDespiteAFailureAndShowsWhatIsLeft) {
    AboutRig rig;
    rig.hub.statuses = {{"claude", HookStatus::installed(1)}, {"codex", HookStatus::installed(1)}};
    rig.hub.failing = {"claude"};
    rig.hub.helper = HelperStatus::enabled;
    rig.hub.setup = HelperSetup::ready;
    rig.show();
    rig.tab->turnOffButton().click();
    // The whole list is compared: claude is tried first and fails, and codex must still follow.
    EXPECT_EQ(rig.hub.calls, (std::vector<std::string>{"setHooks claude off", "setHooks codex off"}));
    // Read straight after the click with no event processing between, so the tab has to refresh
    // within the click. Codex is gone from the title, claude remains.
    EXPECT_EQ(rig.tab->hooksStepTitle().text().toStdString(),
              "Turn off better detection for " + entry("claude").displayName);
    rig.tab->removeHelperButton().click();
    EXPECT_EQ(rig.hub.calls.back(), "removeHelper");

    // With the failure lifted, a second click removes what was left and the step turns to done.
    rig.hub.failing.clear();
    rig.tab->turnOffButton().click();
    EXPECT_TRUE(rig.tab->hooksDone().isVisibleTo(rig.tab.get()));
}

TEST(AboutPreferences, ButtonsAndLinksReachTheirActions) {
    AboutRig rig;
    rig.show();
    EXPECT_TRUE(hasLabel(*rig.tab, AppVersion::current()));
    EXPECT_FALSE(rig.tab->updateButton().isEnabled()) << "shown, but no check can start";
    for (const char* name : {"Show setup again", "Quit agent zumbrel", "Show in File Manager", "Open help",
                             "support@agentzumbrel.app", "Velkaro"})
        button(*rig.tab, QString::fromUtf8(name))->click();
    // The same order as the clicks above, and nothing else: showing the tab must not ask for
    // anything itself.
    EXPECT_EQ(rig.asked, (std::vector<std::string>{"show setup", "quit", "show in file manager",
                                                   "open " + std::string(AppLinks::help()),
                                                   "open " + std::string(AppLinks::contact()),
                                                   "open " + AboutPreferences::builderURL().toString().toStdString()}));
    EXPECT_FALSE(rig.tab->openFailure().isVisibleTo(rig.tab.get()));
    EXPECT_EQ(button(*rig.tab, QStringLiteral("Velkaro"))->accessibleName(), "Open Velkaro's web site")
        << "named by what it does, not by the site's name alone";

    // Without a handler for the address, or without xdg-open, the window says what is
    // missing, until an address opens; it names a web address without the query and the
    // fragment that tell where the visit came from.
    const std::string noHandler = "Set a default web browser and mail program in your desktop's settings.";
    const std::string noOpener = "No program that opens web and mail addresses is installed: install the xdg-utils package.";
    const struct {
        const char* button;
        OpenFailure why;
        std::string text;
    } failures[] = {
        {"support@agentzumbrel.app", OpenFailure::notTaken,
         "Nothing on this computer opened support@agentzumbrel.app. " + noHandler},
        {"support@agentzumbrel.app", OpenFailure::noOpener,
         "Nothing on this computer opened support@agentzumbrel.app. " + noOpener},
        {"Open help", OpenFailure::notTaken, "Nothing on this computer opened https://agentzumbrel.app/. " + noHandler},
        {"Velkaro", OpenFailure::noOpener, "Nothing on this computer opened https://velkaro.com/. " + noOpener},
    };
    // The message stays visible from one round to the next, so the text is what proves each round.
    // The first two click the same address for different reasons: the second passes only if the
    // old text is replaced.
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.text);
        rig.nothingOpens = failure.why;
        button(*rig.tab, QString::fromUtf8(failure.button))->click();
        ASSERT_TRUE(rig.tab->openFailure().isVisibleTo(rig.tab.get()));
        EXPECT_EQ(rig.tab->openFailure().text().toStdString(), failure.text);
    }
    // A successful open calls nothing back, so the tab must hide the old message without being
    // told.
    rig.nothingOpens.reset();
    button(*rig.tab, QStringLiteral("Open help"))->click();
    EXPECT_FALSE(rig.tab->openFailure().isVisibleTo(rig.tab.get()));

    rig.canCheck = true;
    // Changing `canCheck` tells the tab nothing; this notice makes it ask again and enable the
    // button.
    rig.hub.changed();
    ASSERT_TRUE(rig.tab->updateButton().isEnabled());
    rig.tab->updateButton().click();
    EXPECT_EQ(rig.asked.back(), "check for updates");
}

TEST(AboutPreferences, BuilderAddressNamesWhereTheVisitCameFrom) {
    const QUrl& url = AboutPreferences::builderURL();
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "https");
    const QUrlQuery query(url);
    // A missing key also reads as empty, so this covers both an absent and a blank source.
    EXPECT_FALSE(query.queryItemValue(QStringLiteral("utm_source")).isEmpty());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("utm_medium")), "app");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("utm_campaign")), "about");
}

} // namespace
} // namespace velkaro
