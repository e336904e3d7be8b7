/*
 * Builds the onboarding view from an inputs value, works it with clicks and keys, and checks the
 * page it lands on, the labels it shows and the actions it asks for. ViewRig plays the container
 * around the view: its actions note their calls, and turning hooks on also hands changed inputs
 * back through setInputs. Since new inputs or a new step may replace the buttons, tests settle the
 * events and look a button up again by its text. Focus tests first wait for an active window, and
 * the last test compares pictures with stored ones.
 */
#include "UI/OnboardingView.hpp"

#include "SetupShot.hpp"
#include "Support/HangGuard.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/Rendering.hpp"
#include "Widgets.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Step = OnboardingStep;
using testing::button;
using testing::hasLabel;

// The goldens lie beside the fixtures. The macro's path must not end in a slash: parent_path() of
// "x/Fixtures/" is "x/Fixtures", and the goldens would then be sought inside that folder.
const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

// Only ids that the catalogue holds may be passed, as the lookup is dereferenced unchecked.
const HookCatalogEntry& entry(std::string_view id) { return *HookCatalog::entry(id); }

// A view shown offscreen over actions that note their calls; `failing` entries fail to
// install and get an error line handed back, as the window's container does.
struct ViewRig {
    // The application has to exist before the view, which is a widget. actions() runs while `view`
    // is still null; that works because its lambdas only capture `this` and read `view` when they
    // are called, so the rig must not be moved or copied either.
    explicit ViewRig(OnboardingInputs inputs) {
        testing::ensureApplication();
        view = std::make_unique<OnboardingView>(std::move(inputs), actions(), "/opt/agent-zumbrel-test");
        view->show();
    }
    // Designated initialisers have to follow the order in which OnboardingActions declares its
    // fields, so a new action goes in at its declared place.
    OnboardingActions actions() {
        return {.setOpenAtLogin = [this](bool on) { calls.push_back(on ? "setOpenAtLogin true" : "setOpenAtLogin false"); },
                .turnOnHooks =
                    [this](const std::vector<HookCatalogEntry>& entries) {
                        // The ids are joined in the order the view hands them over, as in
                        // "turnOnHooks claude opencode", so the tests check the order as well as
                        // the choice.
                        std::string call = "turnOnHooks";
                        // A copy of the view's present inputs is edited, so the steps and all else
                        // that is not touched here go back unchanged.
                        OnboardingInputs next = view->inputs();
                        for (const auto& e : entries) {
                            call += " " + e.id;
                            // Only rows named in this call have their error set or cleared. A
                            // second try that works therefore removes the line left by the first,
                            // while the statuses stay as they were.
                            for (auto& row : next.hookRows)
                                if (row.id() == e.id) row.error = failing.contains(e.id) ? std::optional<std::string>("cannot write " + e.id) : std::nullopt;
                        }
                        calls.push_back(call);
                        // The new rows reach the view before it learns the result, so a failure's
                        // error line is already there when the false returned below keeps the page
                        // open.
                        view->setInputs(next);
                        return std::none_of(entries.begin(), entries.end(),
                                            [this](const auto& e) { return failing.contains(e.id); });
                    },
                .setUpHelper = [this] { calls.push_back("setUpHelper"); },
                .allowHelperAgain = [this] { calls.push_back("allowHelperAgain"); },
                .finish = [this] { calls.push_back("finish"); }};
    }
    // A missing button is noted as a failure and the test goes on, so one wrong text does not
    // crash it. The click may replace the page and settling may delete the old one: the pointer
    // handed back is fit for a null check, not for further use.
    QAbstractButton* press(const char* text) {
        QAbstractButton* b = button(*view, QString::fromUtf8(text));
        if (!b) ADD_FAILURE() << "no button " << text;
        else b->click();
        testing::settle();
        return b;
    }
    // Holds entry ids; a test may change it between two presses, since turnOnHooks reads it at
    // each call.
    std::set<std::string> failing;
    std::vector<std::string> calls;
    // Declared last and so destroyed first: an action called while the view goes away still finds
    // `calls` and `failing` alive.
    std::unique_ptr<OnboardingView> view;
};

// Fields not set here keep their defaults, so a test adds only what its pages need. The lid-closed
// page shows the note followed by a sentence of its own, which is why that test expects a longer
// label.
OnboardingInputs withSteps(std::vector<Step> steps) {
    OnboardingInputs inputs;
    inputs.steps = std::move(steps);
    inputs.safetyNote = "Your computer still sleeps when it gets too hot. The battery limit is off.";
    return inputs;
}

TEST(OnboardingView, WelcomeListsTheAgentsOpenNowAndLeadsOnOrOut) {
    ViewRig none(withSteps({Step::welcome, Step::done}));
    EXPECT_EQ(none.view->width(), 480);
    EXPECT_TRUE(hasLabel(*none.view, "agent zumbrel keeps your computer awake while your agents work"));
    EXPECT_TRUE(hasLabel(*none.view, "No agent is open right now. agent zumbrel notices an agent as soon as it starts."));

    OnboardingInputs inputs = withSteps({Step::welcome, Step::done});
    inputs.foundAgents = {"Claude Code", "Codex"};
    ViewRig found(inputs);
    EXPECT_FALSE(hasLabel(*found.view, "No agent is open right now. agent zumbrel notices an agent as soon as it starts."));
    EXPECT_TRUE(hasLabel(*found.view, "Claude Code"));
    EXPECT_TRUE(hasLabel(*found.view, "Codex"));

    // Both rigs are alive at this point, and each notes its own calls; leaving early must ask for
    // "finish" and nothing else.
    none.press("Skip setup");
    EXPECT_EQ(none.calls, std::vector<std::string>{"finish"});
}

// Return and the keypad's Enter press the button that has the focus, as Space does, and the
// page's prominent button where none has it.
TEST(OnboardingView, EnterPressesTheFocusedButtonElseTheProminentOne) {
    struct Case {
        const char* name;
        const char* focused; // none: the page itself has the focus
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> calls;
        Step step;
    };
    // Continue moves from welcome to done without calling any action, hence the empty lists. Skip
    // setup is the reverse: it calls "finish" and leaves the step at welcome, since closing the
    // window is up to the container.
    const Case cases[] = {
        {"Return on Skip setup", "Skip setup", Qt::Key_Return, Qt::NoModifier, {"finish"}, Step::welcome},
        {"keypad Enter on Skip setup", "Skip setup", Qt::Key_Enter, Qt::KeypadModifier, {"finish"}, Step::welcome},
        {"Return on Continue", "Continue", Qt::Key_Return, Qt::NoModifier, {}, Step::done},
        {"Return on no button", nullptr, Qt::Key_Return, Qt::NoModifier, {}, Step::done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRig rig(withSteps({Step::welcome, Step::done}));
        ASSERT_EQ(rig.view->defaultButton()->text(), "Continue");
        // In the case without a focused button the key goes to the view itself, and the line that
        // clears the focus makes sure that no button inside still holds it.
        QWidget* focus = c.focused ? static_cast<QWidget*>(button(*rig.view, QString::fromUtf8(c.focused))) : rig.view.get();
        ASSERT_NE(focus, nullptr);
        if (c.focused) focus->setFocus(Qt::TabFocusReason);
        else if (QWidget* had = rig.view->focusWidget()) had->clearFocus();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        // The event is sent straight to the widget, so the window need not be active as it must be
        // for real focus. A key the widget ignores travels on to its parents, which lets the view
        // handle it.
        QCoreApplication::sendEvent(focus, &press);
        testing::settle();
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_EQ(rig.view->step(), c.step);
    }
}

// A button that the keyboard gives the focus shows a ring around it that stands at least
// 3:1 from what surrounds it in either scheme: the plain one, and the prominent one, whose
// own frame is blue.
TEST(OnboardingView, TheKeyboardsFocusIsRingedInEitherScheme) {
    for (const Rendering::Scheme scheme : {Rendering::Scheme::light, Rendering::Scheme::dark}) {
        SCOPED_TRACE(scheme == Rendering::Scheme::dark ? "dark" : "light");
        testing::ensureApplication();
        // The palette belongs to the whole application and is set before the rig is built, so the
        // view is made in the scheme under test.
        QApplication::setPalette(Rendering::palette(scheme));
        ViewRig rig(withSteps({Step::welcome, Step::done}));
        rig.view->resize(rig.view->sizeHint());
        rig.view->activateWindow();
        // Qt gives a widget the keyboard focus only while its window is active, so without this
        // wait there could be no ring to look at.
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view.get(), testing::hangGuardMilliseconds));
        for (const char* name : {"Skip setup", "Continue"}) {
            SCOPED_TRACE(name);
            QAbstractButton* control = button(*rig.view, QString::fromUtf8(name));
            ASSERT_NE(control, nullptr);
            testing::expectStandsOut(testing::focusMarkAround(*rig.view, *control, Qt::TabFocusReason));
        }
    }
    QApplication::setPalette(Rendering::palette(Rendering::Scheme::light)); // as the other view tests pin it
}

// New values build the page again: the button that had a focus the keyboard gave keeps it
// in its new form, marked.
TEST(OnboardingView, NewValuesKeepTheFocusAndItsMark) {
    ViewRig rig(withSteps({Step::welcome, Step::done}));
    rig.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view.get(), testing::hangGuardMilliseconds));
    // Shift presses nothing on the page by itself.
    QTest::keyClick(rig.view.get(), Qt::Key_Shift); // a key was the last input
    button(*rig.view, QStringLiteral("Skip setup"))->setFocus(Qt::TabFocusReason);
    OnboardingInputs next = rig.view->inputs();
    next.foundAgents = {"Codex"};
    rig.view->setInputs(next);
    testing::settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // The button is looked up again by its text, because the one focused before setInputs may have
    // been replaced; the focus has to sit on the one now in the view.
    EXPECT_EQ(focus, button(*rig.view, QStringLiteral("Skip setup")));
    EXPECT_TRUE(FocusMark::shows(*focus));
}

// Whether Tab may go from `a` to `b` in `view` without going round: within the page or
// within the buttons as one reads them, or from the page to the buttons under it.
bool readsAfterIn(const OnboardingView& view, const QWidget& a, const QWidget& b) {
    // Compares positions only between controls of the same kind. From the page to the buttons is
    // forward whatever the coordinates, and from the buttons to the page is backward.
    const QWidget& page = *view.pageArea().widget();
    const bool aOnPage = page.isAncestorOf(&a);
    if (aOnPage != page.isAncestorOf(&b)) return aOnPage;
    // Page controls are placed in the page's own coordinates, which do not change when the scroll
    // area moves the page; measured in the view, they would depend on how far it is scrolled.
    const QWidget& within = aOnPage ? page : static_cast<const QWidget&>(view);
    return testing::readsAfter(QRect(a.mapTo(&within, QPoint()), a.size()), QRect(b.mapTo(&within, QPoint()), b.size()));
}

// Tab goes round the controls of every page and its buttons in the order they are drawn,
// each line from left to right, and Shift+Tab goes the same way back; in a view too low for
// the page, each control it reaches shows whole with its ring, also the first one after the
// buttons.
TEST(OnboardingView, TabFollowsTheScreenOnEveryPageAndShiftTabGoesBack) {
    // The values are chosen to put controls on the pages: three hook rows, one of them with an
    // error, a helper that waits for approval, and a login choice, without which the done page has
    // no check box.
    OnboardingInputs inputs = withSteps({Step::welcome, Step::hooks, Step::lidClosed, Step::done});
    inputs.foundAgents = {"Codex"};
    inputs.hookRows = {{entry("claude"), HookStatus::notInstalled()},
                       {entry("codex"), HookStatus::outdated(), std::string("cannot write codex")},
                       {entry("opencode"), HookStatus::notInstalled()}};
    inputs.helper = HelperStatus::requiresApproval;
    inputs.openAtLogin = true;
    ViewRig rig(inputs);
    rig.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view.get(), testing::hangGuardMilliseconds));
    for (const Step step : {Step::welcome, Step::hooks, Step::lidClosed, Step::done}) {
        SCOPED_TRACE(static_cast<int>(step));
        ASSERT_EQ(rig.view->step(), step);
        // At this height a page may need scrolling, which the ring check further down relies on;
        // the events are then run so that the layout is up to date before the walk.
        rig.view->resize(OnboardingView::windowWidth, 300);
        QCoreApplication::processEvents();
        QPushButton& start = *rig.view->defaultButton();
        const std::vector<QWidget*> stops = testing::walk(start, Qt::Key_Tab);
        ASSERT_TRUE(start.hasFocus()) << "Tab went round without the page's prominent button";
        // The walk begins at the prominent button but does not list it, so it is put in front to
        // close the circle.
        std::vector<QWidget*> round{&start};
        round.insert(round.end(), stops.begin(), stops.end());
        std::vector<std::string> backwards; // one: where Tab goes round
        for (std::size_t i = 0; i < round.size(); ++i) {
            const QWidget& from = *round[i];
            // The remainder pairs the last control with the first. For controls 1 to 4 in reading
            // order and a start at 3, the pairs are 3-4, 4-1, 1-2 and 2-3, and only 4-1 goes
            // backwards. A second backward pair means that Tab jumps about on the screen.
            const QWidget& to = *round[(i + 1) % round.size()];
            if (!readsAfterIn(*rig.view, from, to))
                backwards.push_back(testing::described(&to) + " after " + testing::described(&from));
        }
        EXPECT_EQ(backwards.size(), 1U) << ::testing::PrintToString(backwards);
        // The circle alone would not reveal a control that Tab skips, so the controls reached are
        // compared with those shown.
        EXPECT_EQ(std::set<QWidget*>(round.begin(), round.end()), testing::shownControls(*rig.view))
            << "Tab reaches every control shown";

        // From A with the stops B, C, D, going back gives D, C, B; reversed, that must equal the
        // forward list.
        std::vector<QWidget*> back = testing::walk(start, Qt::Key_Backtab);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, stops) << "Shift+Tab goes the way back";

        // Round again from the buttons, each control in sight with its ring as Tab reaches it.
        start.setFocus(Qt::TabFocusReason);
        // One press for each stop ends on the last stop, so every stop is checked once and the
        // prominent button, where the round began, is not.
        for (std::size_t press = 0; press < stops.size(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_TRUE(testing::focusRingShownWhole(*rig.view)) << testing::described(QApplication::focusWidget());
        }
        // Moves on directly, since a prominent button may do more than that: Turn on and Done call
        // actions.
        rig.view->next();
        testing::settle();
    }
}

// Return on a page's button moves on with the new page's prominent button focused and
// ringed, page after page; a click moves on without a ring.
TEST(OnboardingView, ReturnMovesOnWithTheRingOnTheNewPagesButton) {
    // Each page can be left by its prominent button alone: Continue on welcome, Turn on with one
    // ticked row that installs without a failure, and Continue on the lid-closed page because the
    // helper is already enabled.
    OnboardingInputs inputs = withSteps({Step::welcome, Step::hooks, Step::lidClosed, Step::done});
    inputs.hookRows = {{entry("claude"), HookStatus::notInstalled()}};
    inputs.helper = HelperStatus::enabled;
    for (const bool byKeys : {true, false}) {
        SCOPED_TRACE(byKeys ? "Return" : "a click");
        ViewRig rig(inputs);
        rig.view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view.get(), testing::hangGuardMilliseconds));
        for (const Step next : {Step::hooks, Step::lidClosed, Step::done}) {
            SCOPED_TRACE(static_cast<int>(next));
            // Fetched anew in every round, as each page has its own prominent button; it must
            // already have the focus for Return to be a fair test.
            QPushButton* button = rig.view->defaultButton();
            ASSERT_TRUE(button->hasFocus());
            if (byKeys)
                QTest::keyClick(button, Qt::Key_Return);
            else
                QTest::mouseClick(button, Qt::LeftButton);
            testing::settle();
            ASSERT_EQ(rig.view->step(), next);
            ASSERT_EQ(QApplication::focusWidget(), rig.view->defaultButton());
            // The focus moves to the new button either way, which the assertion above checks; only
            // the ring depends on whether a key or the mouse led there.
            EXPECT_EQ(testing::focusRingShownWhole(*rig.view), byKeys);
        }
    }
}

TEST(OnboardingView, BeyondTheStepsIsTheDonePage) {
    // With no steps at all the view is already past the end, so it must show the done page instead
    // of reading from an empty list.
    ViewRig rig(withSteps({}));
    EXPECT_EQ(rig.view->step(), Step::done);
    EXPECT_TRUE(hasLabel(*rig.view, "agent zumbrel is ready"));
    rig.press("Done");
    EXPECT_EQ(rig.calls, std::vector<std::string>{"finish"});
}

TEST(OnboardingView, HooksPageTurnsOnTheTickedRowsAndStaysOnAFailure) {
    OnboardingInputs inputs = withSteps({Step::hooks, Step::done});
    inputs.hookRows = {{entry("claude"), HookStatus::notInstalled()},
                       {entry("codex"), HookStatus::outdated()},
                       {entry("opencode"), HookStatus::notInstalled()}};
    ViewRig rig(inputs);
    EXPECT_TRUE(hasLabel(*rig.view, "Changes ~/.codex/hooks.json"));
    EXPECT_TRUE(hasLabel(*rig.view, "One more step for Codex: type /hooks in Codex and approve agent zumbrel."));
    QAbstractButton* turnOn = button(*rig.view, "Turn on");
    ASSERT_NE(turnOn, nullptr);
    for (const char* name : {"Claude Code", "Codex", "opencode"}) {
        EXPECT_TRUE(button(*rig.view, name)->isChecked());
        // Not installed and outdated rows alike start out ticked, so one click each unticks them
        // all, and Turn on has nothing left to do.
        button(*rig.view, name)->click();
    }
    EXPECT_FALSE(turnOn->isEnabled());
    // opencode is ticked before Claude Code, yet the calls expected at the end name claude first:
    // the entries go out in the order of the rows, not of the ticks.
    button(*rig.view, "opencode")->click();
    button(*rig.view, "Claude Code")->click();
    EXPECT_TRUE(turnOn->isEnabled());

    rig.failing = {"claude"};
    rig.press("Turn on");
    EXPECT_EQ(rig.view->step(), Step::hooks);
    EXPECT_TRUE(hasLabel(*rig.view, "cannot write claude"));
    // The label is found by its object name, made of "hook-error-" and the entry's id, to check
    // that the line is visible and belongs to that row.
    auto* error = rig.view->findChild<QLabel*>("hook-error-claude");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(button(*rig.view, "Codex")->isChecked()); // the ticks stay

    // Now nothing fails and the same two ticked entries are sent again, opencode included, for the
    // rig hands back errors but no new statuses.
    rig.failing.clear();
    rig.press("Turn on");
    EXPECT_EQ(rig.view->step(), Step::done);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"turnOnHooks claude opencode", "turnOnHooks claude opencode"}));
}

TEST(OnboardingView, TurnOnIsDisabledWithoutRows) {
    ViewRig rig(withSteps({Step::hooks, Step::done}));
    ASSERT_NE(button(*rig.view, "Turn on"), nullptr);
    EXPECT_FALSE(button(*rig.view, "Turn on")->isEnabled());
    // Skip has to lead on even when there is nothing to turn on, or the page would be a dead end.
    rig.press("Skip");
    EXPECT_EQ(rig.view->step(), Step::done);
}

TEST(OnboardingView, SetUpStaysOnTheLidClosedPageThenOffersContinue) {
    ViewRig rig(withSteps({Step::lidClosed, Step::done}));
    EXPECT_TRUE(hasLabel(*rig.view, "Your computer still sleeps when it gets too hot. The battery limit is off. Do not "
                                    "put your computer in a closed bag while an agent works."));
    EXPECT_NE(button(*rig.view, "Skip"), nullptr);
    rig.press("Set up\u2026");
    EXPECT_EQ(rig.calls, std::vector<std::string>{"setUpHelper"});
    // Asking for the helper does not finish the step: the page waits for a new state, and until
    // one comes in neither Skip nor the set-up button is offered.
    EXPECT_EQ(rig.view->step(), Step::lidClosed);
    EXPECT_EQ(button(*rig.view, "Skip"), nullptr);
    EXPECT_EQ(button(*rig.view, "Set up\u2026"), nullptr);

    // The helper's state as it comes in: waiting for approval, with an error line.
    OnboardingInputs waiting = rig.view->inputs();
    waiting.helper = HelperStatus::requiresApproval;
    waiting.helperError = "The helper could not be registered.";
    rig.view->setInputs(waiting);
    EXPECT_TRUE(hasLabel(*rig.view, "The helper of agent zumbrel was turned off on this computer."));
    EXPECT_TRUE(hasLabel(*rig.view, "The helper could not be registered."));
    rig.press("Allow the helper again");
    EXPECT_EQ(rig.calls.back(), "allowHelperAgain");

    OnboardingInputs ready = rig.view->inputs();
    ready.helper = HelperStatus::enabled;
    // The error is a field of its own and does not go away with the new status, so it is cleared
    // here along with it.
    ready.helperError.reset();
    rig.view->setInputs(ready);
    EXPECT_TRUE(hasLabel(*rig.view, "The helper is set up"));
    rig.press("Continue");
    EXPECT_EQ(rig.view->step(), Step::done);
}

TEST(OnboardingView, EnabledHelperOffersOnlyContinue) {
    OnboardingInputs inputs = withSteps({Step::lidClosed, Step::done});
    inputs.helper = HelperStatus::enabled;
    ViewRig rig(inputs);
    EXPECT_EQ(button(*rig.view, "Set up\u2026"), nullptr);
    EXPECT_EQ(rig.view->defaultButton()->text(), "Continue");
    EXPECT_TRUE(hasLabel(*rig.view, "The helper is set up"));

    // One that does not serve this account says so instead.
    inputs.helperRefused = true;
    rig.view->setInputs(inputs);
    EXPECT_TRUE(hasLabel(*rig.view, std::string(HelperCallError::notAuthorizedText)));
    EXPECT_FALSE(hasLabel(*rig.view, "The helper is set up"));
    EXPECT_EQ(rig.view->defaultButton()->text(), "Continue");
}

TEST(OnboardingView, DonePageShowsTheLegendAndTheLoginChoice) {
    struct Case {
        const char* what;
        std::optional<bool> openAtLogin;
        bool untick;
        std::vector<std::string> calls;
    };
    // Pressing Done reports the check box as it stands, also when the user never touched it, and
    // before "finish". Without a value there is no check box and so no report.
    const Case cases[] = {
        {"unavailable", std::nullopt, false, {"finish"}},
        {"first run", true, false, {"setOpenAtLogin true", "finish"}},
        {"shown again with the login item off", false, false, {"setOpenAtLogin false", "finish"}},
        {"unticked by the user", true, true, {"setOpenAtLogin false", "finish"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OnboardingInputs inputs = withSteps({Step::welcome, Step::done});
        inputs.openAtLogin = c.openAtLogin;
        ViewRig rig(inputs);
        rig.press("Continue");
        auto* login = button(*rig.view, "Open agent zumbrel when you log in");
        EXPECT_EQ(login != nullptr, c.openAtLogin.has_value());
        if (login) {
            EXPECT_EQ(login->isChecked(), *c.openAtLogin);
        }
        // The click comes after the starting state was checked, so the unticked case proves both
        // the tick it began with and the false it reports.
        if (login && c.untick) login->click();
        rig.press("Done");
        EXPECT_EQ(rig.calls, c.calls);
    }
}

TEST(OnboardingView, LegendHasFourRowsWhoseIconsAreNotSpoken) {
    ViewRig rig(withSteps({Step::done}));
    std::vector<std::string> texts;
    for (QWidget* row : rig.view->findChildren<QWidget*>("legend-row")) {
        ASSERT_TRUE(row->isVisible());
        EXPECT_GE(row->height(), 20);
        // The row's only child is its text: the icon is painted by the row.
        const auto children = row->findChildren<QWidget*>();
        // An icon in a widget of its own would raise this count. The assertion also guards front()
        // and the cast below, which takes the one child to be a label.
        ASSERT_EQ(children.size(), 1);
        texts.push_back(static_cast<QLabel*>(children.front())->text().toStdString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Awake", "An agent is waiting for you", "Your computer can sleep, or paused",
                                               "Needs attention"}));
}

TEST(OnboardingView, PicturesMatchTheirGoldens) {
    // No rig is built here to create the application, and the pictures need one.
    testing::ensureApplication();
    for (const double ratio : {1.0, 2.0}) {
        for (const auto& [name, image] : SetupShot::pictures(ratio)) {
            // Each ratio has goldens of its own, such as a name ending in "@2x.png" for 2.0, as
            // text and lines are drawn anew at that density and not enlarged from the smaller
            // picture.
            const std::string file = name + (ratio == 1.0 ? "@1x.png" : "@2x.png");
            SCOPED_TRACE(file);
            EXPECT_EQ(image.devicePixelRatio(), ratio);
            testing::expectMatchesGolden(image, goldens / file, testing::imageOutputFolder() / "SetupShot");
        }
    }
}

} // namespace
} // namespace velkaro
