// Where the running application is, and the offer to move it, against temporary trees.
// The move and its failures answer real modal alerts (offscreen) the way a user does.
#include "App/AppRelocator.hpp"

#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using Alert = AppRelocator::Alert;
using Location = AppRelocator::Location;
using testing::TempDir;

TEST(AppRelocator, LocationOfABundle) {
    struct Case {
        const char* bundle;
        // Handed in instead of measured, so the paths in the table need not exist.
        bool readOnlyVolume;
        Location expected;
    };
    // Folders are matched by whole path components: a folder below the install folder counts as
    // installed, while "agent-zumbrel-old", which merely begins with the same letters, is movable.
    // "Applications" counts directly under the home folder and not deeper. The read-only flag
    // decides for the removable media paths but not for a bundle in the home folder, and an
    // AppImage mount is read-only even with the flag off.
    const Case cases[] = {
        {"/opt/agent-zumbrel", false, Location::inApplications},
        {"/opt/agent-zumbrel/", false, Location::inApplications},
        {"/opt/agent-zumbrel/nested", false, Location::inApplications},
        {"/opt/agent-zumbrel-old", false, Location::movable},
        {"/home/ann/Applications/agent-zumbrel", false, Location::inApplications},
        {"/home/ann/Downloads/Applications/agent-zumbrel", false, Location::movable},
        {"/home/ann/Downloads/opt/agent-zumbrel", false, Location::movable},
        {"/home/anne/Applications/agent-zumbrel", false, Location::movable},
        {"/tmp/.mount_agentXq1/usr", false, Location::readOnly},
        {"/media/ann/USB/agent-zumbrel", true, Location::readOnly},
        {"/media/ann/USB/agent-zumbrel", false, Location::movable},
        {"/run/media/ann/USB/agent-zumbrel", true, Location::readOnly},
        {"/home/ann/agent-zumbrel", true, Location::movable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        EXPECT_EQ(AppRelocator::location(c.bundle, "/home/ann", c.readOnlyVolume, "/opt/agent-zumbrel"), c.expected);
    }
    TempDir dir;
    // Asks the real file system, unlike the table above: the temporary folder has to be on a
    // volume that takes writes.
    EXPECT_FALSE(AppRelocator::volumeIsReadOnly(dir.path()));
    EXPECT_TRUE(AppRelocator::volumeIsReadOnly(dir / "missing/agent-zumbrel")) << "unknown counts as read-only";
}

// Where an executable may run from, as a tree of its own: only a folder that is the
// application's and nothing else is a bundle, and only that is offered a move.
TEST(AppRelocator, OnlyTheApplicationsOwnFolderIsOfferedAMove) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // relative to the tree; "x -> y" is a link x to y
        const char* executable;
        const char* bundle; // none: no bundle, no offer
    };
    // The files that may stand beside the application without making its folder someone else's.
    // The cases below that yield no bundle each break this in some way: a stranger's file, a
    // shared folder, or a known name of the wrong kind.
    const std::vector<std::string> installed = {"bin/VelkaroHook", "bin/VelkaroHelper",
                                                "lib/systemd/system/com.velkaro.app.helper.service",
                                                "lib/systemd/system/com.velkaro.app.helper.socket"};
    // For "home/Downloads/agent-zumbrel" this gives "home/Downloads/agent-zumbrel/bin/Velkaro"
    // followed by the installed files under the same folder.
    const auto layout = [&](const std::string& folder) {
        std::vector<std::string> files{folder + "/bin/Velkaro"};
        for (const auto& file : installed)
            files.push_back(folder + "/" + file);
        return files;
    };
    const Case cases[] = {
        {"the install layout, downloaded", layout("home/Downloads/agent-zumbrel"),
         "home/Downloads/agent-zumbrel/bin/Velkaro", "home/Downloads/agent-zumbrel"},
        {"only the application", {"home/agent-zumbrel/bin/Velkaro"}, "home/agent-zumbrel/bin/Velkaro",
         "home/agent-zumbrel"},
        {"a build tree",
         {"build/src/App/Velkaro", "build/bin/VelkaroHelper", "build/CMakeCache.txt"},
         "build/src/App/Velkaro",
         nullptr},
        {"~/.local/bin",
         {"home/.local/bin/Velkaro", "home/.local/bin/pipx", "home/.local/share/notes/today.md"},
         "home/.local/bin/Velkaro",
         nullptr},
        {"~/.local/bin with no other tool", {"home/.local/bin/Velkaro", "home/.local/state/history"},
         "home/.local/bin/Velkaro", nullptr},
        {"/usr/local/bin", {"usr/local/bin/Velkaro", "usr/local/lib/libz.so", "usr/local/share/man/man1/z.1"},
         "usr/local/bin/Velkaro", nullptr},
        {"/usr/bin", {"usr/bin/Velkaro", "usr/bin/ls", "usr/lib/os-release", "usr/share/doc/README"},
         "usr/bin/Velkaro", nullptr},
        {"~/bin", {"home/bin/Velkaro", "home/Documents/letter.odt"}, "home/bin/Velkaro", nullptr},
        {"another program beside it", {"app/bin/Velkaro", "app/bin/tool"}, "app/bin/Velkaro", nullptr},
        {"a file of the user's beside bin", {"app/bin/Velkaro", "app/notes.txt"}, "app/bin/Velkaro", nullptr},
        {"a known name as a folder", {"app/bin/Velkaro", "app/bin/VelkaroHook/data"}, "app/bin/Velkaro", nullptr},
        {"a link where a folder belongs", {"app/bin/Velkaro", "app/lib -> /"}, "app/bin/Velkaro", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so files of one layout cannot spoil the next.
        TempDir tree;
        for (const auto& file : c.files) {
            if (const auto arrow = file.find(" -> "); arrow != std::string::npos) {
                // The separator is four characters long. In "app/lib -> /" it is found at 7, so
                // the link is "app/lib" and its target, from 11 on, is "/".
                fs::create_symlink(file.substr(arrow + 4), tree / file.substr(0, arrow));
                continue;
            }
            tree.write(file, "x");
        }
        const auto bundle = AppRelocator::bundleOf(tree / c.executable);
        EXPECT_EQ(bundle, c.bundle ? std::optional(tree / c.bundle) : std::nullopt);

        // Fresh for each case, because "Not now" is remembered and would silence the offer in the
        // cases that follow.
        MemoryDefaults defaults;
        int offers = 0;
        // Without a bundle the relocator gets an empty path and must stay silent. Where there is
        // one, it lies neither in the install folder nor in the home folder's Applications, so its
        // place alone does not prevent the offer.
        AppRelocator({.defaults = defaults,
                      .bundle = bundle.value_or(fs::path()),
                      .home = tree / "home",
                      .installFolder = tree / "opt/agent-zumbrel",
                      .homeTrash = tree / "home/.local/share/Trash",
                      .present = [&](const Alert&) {
                          ++offers;
                          // The answer is the index of the pressed button, counted from 0, so 1
                          // leaves the tree unmoved.
                          return std::size_t{1}; // "Not now"
                      },
                      .terminate = [] {}})
            .offerToMoveIfNeeded();
        EXPECT_EQ(offers, c.bundle ? 1 : 0);
    }
}

// A running bundle in a temporary tree, its install folder and trash beside it.
class Relocation : public ::testing::Test {
  protected:
    void SetUp() override {
        source_ = dir_ / "Downloads/agent-zumbrel";
        // A shell script takes the application's place. When run it writes the path it was started
        // by into `started`, one folder above its own: from "opt/agent-zumbrel/bin/Velkaro" that
        // is "opt/agent-zumbrel/started". A test can so tell that a copy was started, and which
        // one. It needs the execute permission set below.
        const fs::path program = dir_.write("Downloads/agent-zumbrel/bin/Velkaro",
                                            "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/../started\"\n");
        ::chmod(program.c_str(), 0755);
        // The text marks this copy; tests write "old" into the installed one and see from the
        // content which of the two survived.
        dir_.write("Downloads/agent-zumbrel/bin/VelkaroHook", "new");
    }

    // The relocator keeps hold of members of the fixture, and everything but the install folder is
    // inside `dir_`, the trash included. Ending the application only counts up `terminated_`, so
    // the test process goes on.
    AppRelocator relocator(const fs::path& installFolder, AppRelocator::Presenting present) {
        return AppRelocator({.defaults = defaults_,
                             .bundle = source_,
                             .home = dir_ / "home",
                             .installFolder = installFolder,
                             .homeTrash = dir_ / "data/Trash",
                             .present = std::move(present),
                             .terminate = [this] { ++terminated_; }});
    }

    TempDir dir_;
    fs::path source_;
    MemoryDefaults defaults_;
    int terminated_ = 0;
};

TEST_F(Relocation, TheOfferIsAnsweredOnceAndTheReadOnlyAlertEveryTime) {
    struct Case {
        const char* name;
        bool declinedBefore;
        std::size_t answer;
        std::size_t alerts;
        bool declinedAfter;
        int terminated;
    };
    // The second case would answer 0, "Move", if it were asked; no alert, no termination and a
    // source still in place show that it was not.
    const Case cases[] = {
        {"not now is remembered", false, 1, 1, true, 0},
        {"declined before: no offer", true, 0, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's defaults are shared by the cases, and the first one leaves a stored
        // decline behind.
        defaults_.remove(AppRelocator::declinedKey);
        if (c.declinedBefore) defaults_.setBool(AppRelocator::declinedKey, true);
        std::vector<Alert> shown;
        relocator(dir_ / "opt/agent-zumbrel", [&](const Alert& alert) {
            shown.push_back(alert);
            return c.answer;
        }).offerToMoveIfNeeded();
        // Has to stop the test on a mismatch, since the first alert is read below.
        ASSERT_EQ(shown.size(), c.alerts);
        if (!shown.empty()) {
            const std::string installFolder = (dir_ / "opt/agent-zumbrel").string();
            EXPECT_EQ(shown[0].message, "Move agent zumbrel to " + installFolder + "?");
            // The text names the folder that contains the bundle, "Downloads", and not the bundle
            // itself.
            EXPECT_EQ(shown[0].informativeText, "agent zumbrel is running from " + (dir_ / "Downloads").string() +
                                                    ". Move it to " + installFolder +
                                                    " so it stays in one place and updates install cleanly.");
            EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Move", "Not now"}));
        }
        // An absent key would compare unequal to either value, so this also checks that something
        // is stored.
        EXPECT_EQ(defaults_.boolean(AppRelocator::declinedKey), std::optional<bool>(c.declinedAfter));
        EXPECT_EQ(terminated_, c.terminated);
        EXPECT_TRUE(fs::exists(source_));
    }
}

TEST_F(Relocation, AnAppImageMountGetsTheDragAlertAndQuitEndsTheLaunch) {
    // The two values are button indexes: 0 is "Quit", 1 is "Continue anyway".
    for (const std::size_t answer : {0u, 1u}) {
        SCOPED_TRACE(answer == 0 ? "Quit" : "Continue anyway");
        std::vector<Alert> shown;
        // The mount need not exist; its path alone marks it as read-only.
        AppRelocator({.defaults = defaults_,
                      .bundle = "/tmp/.mount_agentXq1",
                      .home = dir_ / "home",
                      .installFolder = dir_ / "opt/agent-zumbrel",
                      .homeTrash = dir_ / "data/Trash",
                      .present = [&](const Alert& alert) {
                          shown.push_back(alert);
                          return answer;
                      },
                      .terminate = [this] { ++terminated_; }})
            .offerToMoveIfNeeded();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], (Alert{.style = Alert::Style::informational,
                                   .message = "Install agent zumbrel from its package",
                                   .informativeText = "Install agent zumbrel from its package, then open it from "
                                                      "your applications menu.",
                                   .buttons = {"Quit", "Continue anyway"}}));
        EXPECT_EQ(terminated_, answer == 0 ? 1 : 0);
        // The counter belongs to the fixture, so the second round would otherwise start at 1.
        terminated_ = 0;
        // Neither button is remembered as a decline. The second round depends on it too: its alert
        // comes up although the first was answered.
        EXPECT_FALSE(defaults_.object(AppRelocator::declinedKey).has_value());
    }
}

// Answers the application's modal message boxes as they come up, in order, by clicking the
// button with the given title; keeps what each one showed.
class AlertAnswerer {
  public:
    // A modal box holds its caller in an event loop of its own, so nothing after that call runs
    // until a button is pressed. The timer still fires inside that loop and looks for a box every
    // 20 ms. The answerer must therefore exist before the call that shows the alert, and must not
    // be moved, since the timer's callback holds `this`.
    explicit AlertAnswerer(std::vector<QString> answers) : answers_(std::move(answers)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { answer(); });
        poll_.start(20);
    }

    std::vector<Alert> shown;

  private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Waits when no message box is up, when the box is the one answered last and still
        // closing, and when the answers are used up. `answered_` is a QPointer and turns null once
        // its box is gone, so a later box at the same address is not mistaken for it.
        if (!box || box == answered_ || shown.size() >= answers_.size()) return;
        answered_ = box;
        Alert seen{.style = box->icon() == QMessageBox::Warning ? Alert::Style::warning : Alert::Style::informational,
                   .message = box->text().toStdString(),
                   .informativeText = box->informativeText().toStdString(),
                   .buttons = {}};
        QAbstractButton* choice = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            // Qt marks a button's keyboard shortcut with an ampersand in its text, which would
            // keep "&Move" from matching "Move".
            const QString title = button->text().remove('&');
            seen.buttons.push_back(title.toStdString());
            // `shown` does not hold this alert yet, so its size is the index of the answer meant
            // for it: 0 for the first box, 1 for the second.
            if (title == answers_[shown.size()]) choice = button;
        }
        shown.push_back(seen);
        // Comes after the alert is recorded, because the click ends the box and lets the waiting
        // code go on. A title that no button has presses nothing.
        if (choice) choice->click();
    }

    std::vector<QString> answers_;
    QPointer<QMessageBox> answered_;
    QTimer poll_;
};

TEST_F(Relocation, AMoveReplacesTheInstalledCopyTrashesTheSourceAndStartsTheNewOne) {
    testing::ensureApplication();
    const fs::path installed = dir_ / "opt/agent-zumbrel";
    dir_.write("opt/agent-zumbrel/bin/VelkaroHook", "old");
    // Absent from the source, so it tells a replacement from a merge: were the new files merely
    // copied over the old ones, it would still be there afterwards.
    dir_.write("opt/agent-zumbrel/bin/VelkaroHelper", "only in the old copy");
    AlertAnswerer user({"Move"});
    relocator(installed, AppRelocator::modalAlert).offerToMoveIfNeeded();

    ASSERT_EQ(user.shown.size(), 1u);
    EXPECT_EQ(user.shown[0].message, "Move agent zumbrel to " + installed.string() + "?");
    EXPECT_EQ(user.shown[0].buttons, (std::vector<std::string>{"Move", "Not now"}));
    EXPECT_EQ(testing::readFile(installed / "bin/VelkaroHook"), "new");
    EXPECT_FALSE(fs::exists(installed / "bin/VelkaroHelper"));
    EXPECT_FALSE(fs::exists(source_));
    // The trash keeps the bundle under "files" and a note of where it came from under "info", both
    // by the same name.
    const fs::path trash = dir_ / "data/Trash";
    EXPECT_EQ(testing::readFile(trash / "files/agent-zumbrel/bin/VelkaroHook"), "new");
    // The line breaks on both sides make the whole line count, so a longer path that merely
    // contains the source's does not pass.
    EXPECT_NE(testing::readFile(trash / "info/agent-zumbrel.trashinfo").find("\nPath=" + source_.string() + "\n"),
              std::string::npos);
    // The installed bundle must be the only entry beside which nothing else remains.
    for (const auto& entry : fs::directory_iterator(dir_ / "opt"))
        EXPECT_EQ(entry.path().filename(), "agent-zumbrel") << "a staging folder was left behind";
    EXPECT_EQ(terminated_, 1);
    // Accepting the move stores no decline.
    EXPECT_FALSE(defaults_.object(AppRelocator::declinedKey).has_value());

    // The new copy is a process of its own and starts in its own time, so its mark is waited for.
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(installed / "started"); }));
    // The path is the installed one, which shows that the new copy was started and not the one in
    // Downloads.
    EXPECT_EQ(testing::readFile(installed / "started"), (installed / "bin/Velkaro").string() + "\n");
}

TEST_F(Relocation, AFailedMoveLeavesEverythingAsItWasAndSaysSo) {
    testing::ensureApplication();
    dir_.write("opt/agent-zumbrel/bin/VelkaroHook", "old");
    // What is put into the source bundle to make the move fail. The fifo bears the name of a file
    // that belongs there, so the name is no obstacle and the copying is; the foreign file is an
    // ordinary one under a name that does not belong.
    enum class Added { nothing, fifo, foreign };
    struct Case {
        const char* name;
        fs::path installFolder;
        Added added; // before "Move" is pressed
    };
    const Case cases[] = {
        {"a destination that takes no new folders", "/proc/agent-zumbrel", Added::nothing},
        // The copy fails partway, after the staging folder was filled.
        {"a copy that fails partway", dir_ / "opt/agent-zumbrel", Added::fifo},
        {"a file of the user's put into the bundle", dir_ / "opt/agent-zumbrel", Added::foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With `nothing` this names a file that is not created, and the removal at the end of the
        // loop is skipped to match.
        const fs::path added = source_ / (c.added == Added::fifo ? "bin/VelkaroHelper" : "notes.txt");
        if (c.added == Added::fifo) {
            ASSERT_EQ(::mkfifo(added.c_str(), 0600), 0);
        }
        if (c.added == Added::foreign) dir_.write("Downloads/agent-zumbrel/notes.txt", "mine");
        // The first answer accepts the offer, the second closes the report of the failure. Both
        // boxes come up within the one call below.
        AlertAnswerer user({"Move", "OK"});
        relocator(c.installFolder, AppRelocator::modalAlert).offerToMoveIfNeeded();

        ASSERT_EQ(user.shown.size(), 2u);
        const Alert& failure = user.shown[1];
        EXPECT_EQ(failure.style, Alert::Style::warning);
        EXPECT_EQ(failure.message, "agent zumbrel could not be moved");
        const std::string lead =
            "agent zumbrel could not be copied to " + c.installFolder.lexically_normal().string() + ": ";
        // The reason itself comes from the system and varies, so only the text before and after it
        // is compared.
        EXPECT_TRUE(failure.informativeText.starts_with(lead)) << failure.informativeText;
        EXPECT_TRUE(failure.informativeText.ends_with(". Install it from its package.")) << failure.informativeText;
        EXPECT_GT(failure.informativeText.size(), lead.size() + 25) << "the reason is missing";
        EXPECT_EQ(failure.buttons.size(), 1u);

        EXPECT_EQ(testing::readFile(source_ / "bin/VelkaroHook"), "new");
        EXPECT_TRUE(fs::exists(source_ / "bin/Velkaro"));
        // Holds for the /proc case as well, where this copy was not the destination and must not
        // be touched at all.
        EXPECT_EQ(testing::readFile(dir_ / "opt/agent-zumbrel/bin/VelkaroHook"), "old");
        for (const auto& entry : fs::directory_iterator(dir_ / "opt"))
            EXPECT_EQ(entry.path().filename(), "agent-zumbrel") << "a staging folder was left behind";
        // The source goes to the trash only after a successful copy; a failure must not have put
        // it there.
        EXPECT_FALSE(fs::exists(dir_ / "data/Trash/files/agent-zumbrel"));
        // A failed move is not a refusal, so the offer may come again; the next case relies on
        // that, as it shares these defaults.
        EXPECT_FALSE(defaults_.object(AppRelocator::declinedKey).has_value());
        EXPECT_EQ(terminated_, 0);
        // The bundle is set up once for the whole test, so each case has to take its own addition
        // out again.
        if (c.added != Added::nothing) fs::remove(added);
    }
}

} // namespace
} // namespace velkaro
