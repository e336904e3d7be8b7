// The application's delegate and scenes on the Qt main queue, offscreen: the launch steps,
// what a reopen and a notification click open, and the status item without a tray. The
// delegate's own steps run on a manual loop, whose time moves only as a test says.
#include "App/AppDelegate.hpp"

#include "App/Notifier.hpp"
#include "App/QtMainQueue.hpp"
#include "App/Scenes.hpp"
#include "App/StateAggregator.hpp"
#include "HubFakes.hpp"
#include "Platform/ManualLoop.hpp"
#include "Support/FakeShortcutSettings.hpp"
#include "Support/FakeTray.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/PreferencesView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velkaro {
namespace {

// A notification service that is never asked anything here: clicks are handed to the
// notifier's response callback directly.
class SilentCenter final : public NotificationCentering {
  public:
    // The overrides drop their callbacks uncalled and record nothing, so code that waits for an
    // answer from this service gets none. The response handler is dropped too, which is why a test
    // makes a click by calling `onResponse` on the notifier itself.
    void requestAuthorization(std::function<void(bool, std::optional<std::string>)>) override {}
    void allowance(std::function<void(NotificationAllowance)>) override {}
    void add(const NotificationRequest&, std::function<void(std::optional<std::string>)>) override {}
    void removeDelivered(const std::vector<std::string>&) override {}
    void setResponseHandler(std::function<void(const NotificationResponse&)>) override {}
};

// Counts each time the window appears, and closes it again at once the way a user would,
// so that every opening shows up as one more appearance.
class AppearanceCounter final : public QObject {
  public:
    // The window is kept by reference and must outlive the counter.
    explicit AppearanceCounter(QWidget& window) : window_(window) { window.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            ++count;
            // Hiding waits for the next pass of the event loop, so the window is not hidden in the
            // middle of its own showing. Until events are processed it stays visible, and showing
            // a visible window again sends no Show event to count.
            QTimer::singleShot(0, &window_, &QWidget::hide);
        }
        // False passes the event on, so the window still handles what was counted.
        return false;
    }
    int count = 0;

  private:
    QWidget& window_;
};

// Runs Qt's loop for `seconds`.
void runFor(double seconds) {
    // Posted events and timers are handled while this waits. The cast drops fractions of a
    // millisecond; 0.1 becomes 100.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Two kinds of time meet here: the hub gets the system clocks and the Qt queue, the delegate gets
// `clocks_` and `delegateLoop_`, which stand still until a test advances them. The delegate's
// waits of a second therefore cost no real time.
class AppDelegateTest : public ::testing::Test {
  protected:
    AppDelegateTest() {
        // Made before the hub, which takes it by reference. `defaults_` exists already, since
        // member initialisers run before the constructor's body.
        queue_ = std::make_unique<QtMainQueue>();
        AggregatorEnvironment environment;
        environment.collector = std::make_shared<testing::FakeCollector>(SystemClocks::shared());
        environment.watcher = std::make_shared<testing::IdleWatcher>();
        environment.lidClosed = [] { return false; };
        environment.processRow = [](std::int32_t) -> std::optional<ProcessInfoRow> { return std::nullopt; };
        environment.sleepWake = [](SleepWakeHandlers) -> std::shared_ptr<void> { return nullptr; };
        environment.places = Places{.home = home_.path(),
                                    .configFolder = home_ / "config",
                                    .supportFolder = home_ / "support",
                                    .hookFolder = home_ / "support/hooks"};
        environment.runningExecutable = "/elsewhere/Velkaro";
        hub_ = StateAggregator::make(testing::bareParts(*queue_, SystemClocks::shared(), defaults_), *queue_, SystemClocks::shared(),
                                     std::move(environment));
    }
    // Takes things down against the order of their making: the delegate was given the hub, and the
    // hub was made with a reference to the queue.
    ~AppDelegateTest() override {
        delegate_.reset();
        hub_.reset();
        queue_.reset();
    }

    // The reference is good until `delegate_` is reset. A test that launches several times resets
    // it after each case, because the assignment here would build the new delegate while the old
    // one still lived.
    AppDelegate& launch() {
        delegate_ = std::make_unique<AppDelegate>(
            AppDelegate::Parts{.hub = hub_,
                               .standardDefaults = *defaults_,
                               .settings = settings_,
                               .offerToMove = [this] { events_.push_back("offer to move"); },
                               .showOnboarding = [this] { events_.push_back("setup window"); },
                               .notifier = notifier_,
                               .instance = nullptr},
            delegateLoop_, clocks_);
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }

    // Must stay above `settings_`: members are built in the order of their declaration, and a
    // QWidget needs the application object first.
    struct QtReady {
        QtReady() { testing::ensureApplication(); }
    } qt_; // before any widget
    testing::TempDir home_;
    std::unique_ptr<QtMainQueue> queue_;
    std::shared_ptr<testing::RecordingDefaults> defaults_ = std::make_shared<testing::RecordingDefaults>();
    std::shared_ptr<StateAggregator> hub_;
    std::shared_ptr<Notifier> notifier_ = std::make_shared<Notifier>(std::make_unique<SilentCenter>());
    SettingsWindow settings_;
    FakeClocks clocks_;
    // Built from `clocks_`, so it has to be declared after it.
    ManualLoop delegateLoop_{clocks_};
    std::vector<std::string> events_;
    std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, TheSetupWindowFollowsOneSecondAfterTheOfferUnlessOnboardingIsDone) {
    struct Case {
        const char* name;
        std::optional<bool> completed;
        std::vector<std::string> soon;  // up to 0.75 s after the launch
        std::vector<std::string> later; // at 1 s
    };
    const Case cases[] = {
        {"never set up", std::nullopt, {"offer to move"}, {"offer to move", "setup window"}},
        {"set up before", true, {"offer to move"}, {"offer to move"}},
        {"stored as not done", false, {"offer to move"}, {"offer to move", "setup window"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        // An absent key and a stored false are different states, so the first case removes the key
        // instead of writing a value. That also clears what the case before it stored.
        if (c.completed) defaults_->store.set("Onboarding.completed", *c.completed);
        else defaults_->store.remove("Onboarding.completed");
        launch();
        delegateLoop_.advance(0.75);
        EXPECT_EQ(events_, c.soon);
        // 0.75 and 0.25 are exact in binary and add up to exactly 1, so the step due at one second
        // falls on the edge of this advance and no rounding can leave it just outside.
        delegateLoop_.advance(0.25);
        EXPECT_EQ(events_, c.later);
        delegate_.reset();
    }
}

TEST_F(AppDelegateTest, ReopensOpenTheSettingsOnceOnTheGeneralTabUnlessANotificationClickCausedThem) {
    struct Case {
        const char* name;
        bool clickFirst;
        int reopens; // 0.1 s apart
        int appearances;
    };
    const Case cases[] = {
        {"a click, then a reopen within 1 s", true, 1, 0},
        {"three reopens within 0.4 s", false, 3, 1},
        {"one reopen", false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppDelegate& delegate = launch();
        AppearanceCounter counter(settings_.window());
        // A mark to tell the outcomes apart: an opening has to change the tab to general, and a
        // reopen that opens nothing has to leave about in place.
        hub_->setPreferencesTab(PreferencesTab::about);
        // The manual clock does not move between this click and the reopen below, so the two are 0
        // s apart.
        if (c.clickFirst) notifier_->onResponse(clocks_.awakeNow());
        for (int i = 0; i < c.reopens; ++i) {
            // Time passes only between reopens: three of them come at 0, 0.1 and 0.2 s.
            if (i > 0) delegateLoop_.advance(0.1);
            delegate.reopen();
        }
        // Long enough for an opening that was put off on the delegate's loop to show itself, so
        // that a count of 0 or 1 is final.
        delegateLoop_.advance(1.0);
        QCoreApplication::processEvents(); // the counter closes the window
        EXPECT_EQ(counter.count, c.appearances);
        EXPECT_EQ(hub_->preferencesTab(), c.appearances > 0 ? PreferencesTab::general : PreferencesTab::about);
        // The window belongs to the fixture and serves the next case, while the counter ends with
        // this one.
        settings_.window().removeEventFilter(&counter);
        delegate_.reset();
    }
}

TEST_F(AppDelegateTest, WithoutATrayTheIconIsHiddenAndTheUsersChoiceIsKept) {
    launch();
    auto tray = std::make_unique<testing::FakeTray>(/*present=*/false);
    // Taken before the move below, which empties `tray`; it is valid as long as `item` keeps the
    // fake.
    testing::FakeTray& fake = *tray;
    StatusItem item(StatusItem::Parts{.hub = hub_, .main = *queue_, .watcher = *queue_, .tray = std::move(tray)});
    const MenuBarIconBinding inserted{*hub_};
    EXPECT_TRUE(inserted.get());
    EXPECT_FALSE(item.shown());
    EXPECT_FALSE(hub_->statusItemAvailable());
    MenuBarToolTip::update(*hub_, item); // no icon: nothing to write, no failure
    // Gives work posted to the main queue a chance to run before the checks that nothing was made
    // or written.
    runFor(0.1);
    EXPECT_EQ(fake.made, 0);
    // The message after `<<` is evaluated only when the check fails, so `front()` is not called on
    // an empty list.
    EXPECT_TRUE(defaults_->writes.empty()) << defaults_->writes.front();

    inserted.set(true); // unchanged: nothing stored
    EXPECT_TRUE(defaults_->writes.empty());
    inserted.set(false);
    EXPECT_EQ(defaults_->store.boolean("MenuBar.showIcon"), false);
    // Compares the whole list, so one change by the user must be exactly one write.
    EXPECT_EQ(defaults_->writes, std::vector<std::string>{"set MenuBar.showIcon"});
}

TEST(SettingsWindow, BuildsThePreferencesOnEachOpeningAndDropsThemWhenClosed) {
    testing::ensureApplication();
    testing::FakeSettingsHub hub;
    testing::FakeShortcutSettings shortcuts;
    int built = 0;
    // The builder captures locals by reference; they are declared before `settings` and so outlive
    // it.
    SettingsWindow settings([&]() -> std::unique_ptr<QWidget> {
        ++built;
        return std::make_unique<PreferencesView>(
            PreferencesView::Parts{.hub = hub, .shortcuts = shortcuts, .keys = nullptr, .about = {}, .timeOfDay = {}});
    });
    EXPECT_EQ(settings.window().objectName(), "settings");
    EXPECT_EQ(settings.content(), nullptr) << "nothing is built before the window opens";

    hub.tab = PreferencesTab::lidClosed; // as the panel asks before it opens the window
    settings.open();
    settings.open(); // open already: brought to the front only
    QCoreApplication::processEvents();
    EXPECT_EQ(built, 1);
    EXPECT_EQ(settings.window().size(), QSize(480, 500));
    EXPECT_EQ(settings.window().windowTitle(), "Battery and lid");
    // Two calls of `open` but one refresh: the second found the window open.
    EXPECT_EQ(std::count(hub.calls.begin(), hub.calls.end(), "refreshForPreferences"), 1);

    // A QPointer turns null when its widget is destroyed, which makes the deletion visible without
    // touching freed memory.
    const QPointer<QWidget> first = settings.content();
    settings.window().close();
    // A deferred deletion normally waits for control to return to an event loop, and this test
    // runs none; asking for this event type carries it out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "a closed window follows nothing";
    EXPECT_EQ(hub.subscribers(), 0U);

    hub.tab = PreferencesTab::general;
    settings.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(built, 2);
    EXPECT_EQ(settings.window().windowTitle(), "General");
    // The count runs on from the first opening, so 2 means one refresh for each time the window
    // was really opened.
    EXPECT_EQ(std::count(hub.calls.begin(), hub.calls.end(), "refreshForPreferences"), 2);
    settings.window().close();
}

} // namespace
} // namespace velkaro
