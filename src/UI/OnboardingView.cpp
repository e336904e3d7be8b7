/*
 * Builds the page of the current setup step and its row of buttons as throwaway widgets: render()
 * discards both and makes new ones when the step or the inputs change. What must outlast a rebuild
 * is kept outside the widgets, in flow_, inputs_ and openChanges_, and the page builders read it
 * back from there. render() sets page_ and buttonRow_ before it calls a builder, which fills both
 * and sets default_ through prominent(). Each rebuild ends in layoutChanged(), so that the owner
 * can fit the height before the scroll bar is decided.
 */
#include "UI/OnboardingView.hpp"

#include "UI/FocusRing.hpp"
#include "UI/HookPreferencesSection.hpp"
#include "UI/MenuBarIcon.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/TabOrder.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velkaro {
namespace {

using SettingsWidgets::paragraph;
using SettingsWidgets::qt;
using Style = PanelFonts::Style;

constexpr int pageSpacing = 16;
constexpr int symbolSide = 14;

QLabel* plain(const QString& text, QWidget* parent) { return SettingsWidgets::text(text, Style::body, parent); }

} // namespace

// Ends with a first render(), because heightForWidth() and sizeHint() dereference page_ and
// buttons_, which are null until then. onLayoutChanged is still empty during that render, so an
// owner has to ask for the first height itself.
OnboardingView::OnboardingView(OnboardingInputs inputs, OnboardingActions actions, std::filesystem::path installFolder,
                               QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), actions_(std::move(actions)),
      installFolder_(std::move(installFolder)), layout_(new QVBoxLayout(this)),
      scroll_(new TabOrder::ScrollArea(this)) {
    setObjectName(QStringLiteral("onboarding"));
    setFixedWidth(windowWidth);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    scroll_->setObjectName(QStringLiteral("page-scroll"));
    // No stop of Tab's own, which would show nothing and is named by nothing: Tab goes to the
    // page's controls, and the page scrolls to the one it reaches.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stretch 1 gives the page the spare height; the row of buttons, added below it without
    // stretch, keeps its own.
    layout_->addWidget(scroll_, 1);
    FocusRing::follow(*this);
    render();
}

void OnboardingView::setInputs(OnboardingInputs inputs) {
    // Equal values would rebuild every widget of the page for nothing, so they end here.
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    render();
}

void OnboardingView::next() {
    // At the last page the flow calls `finish` instead of moving on. The index then stays as it
    // was, and there is no new page to build.
    const std::size_t before = flow_.index;
    flow_.next(inputs_, actions_);
    if (flow_.index != before) render();
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // A focused button goes first: Return on a focused "Skip" must not press the prominent button
    // instead.
    if (SettingsWidgets::clickFocusedOnEnter(*this, *event)) return;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && default_ && default_->isEnabled()) {
        // The click may run render(), which replaces default_, so nothing here touches the button
        // afterwards.
        default_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Qt calls this for Tab with true and for Shift+Tab with false. Without the override Qt's own
// focus chain would decide the order.
bool OnboardingView::focusNextPrevChild(bool next) { return TabOrder::move(*this, next); }

// Replaces the page and its buttons in a fixed order: note the focus, drop the old widgets, build,
// show, give the focus back, then settle the height. shownStep_ is empty on the first call, so
// that one counts as a new page.
void OnboardingView::render() {
    const OnboardingStep now = step();
    const bool samePage = shownStep_ == now;
    // Read before the old page is hidden, since hiding a focused widget takes the focus away from
    // it.
    QWidget* focused = focusWidget();
    const bool within = focused && isAncestorOf(focused);
    // The name is carried over on the same page only, because names recur between pages: after
    // "skip" on the hooks page, the lid page also has a "skip", but there the focus belongs on the
    // prominent button.
    const QString focusedName = samePage && within ? focused->objectName() : QString();
    // A page that the keyboard moved on to (Return on its button) shows the ring on its focus.
    const bool marked = within && FocusMark::shows(*focused);

    // The old page and buttons go on the next turn: this may run inside one of their handlers.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        // takeWidget() hands the page's ownership to the caller, so nothing else would delete it.
        old->deleteLater();
    }
    if (buttons_) {
        layout_->removeWidget(buttons_);
        buttons_->hide();
        buttons_->deleteLater();
    }
    // Pointed into the old row, which is about to be deleted; the page's builder sets the new one.
    default_ = nullptr;
    // Has no parent until setWidget() below hands it to the scroll area.
    page_ = new QWidget();
    page_->setObjectName(QStringLiteral("page"));
    // Its height is the one it needs at its width: the narrower lines that its minimum
    // size counts with would bring up a scroll bar where none is needed.
    page_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* page = new QVBoxLayout(page_);
    page->setContentsMargins(padding, padding, padding, 0);
    page->setSpacing(pageSpacing);
    buttons_ = new QWidget(this);
    buttons_->setObjectName(QStringLiteral("buttons"));
    buttons_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    buttonRow_ = new QHBoxLayout(buttons_);
    // 16 + 8 = 24 above the buttons. The page itself has no bottom margin, so this is the gap
    // under its last line when it fits exactly.
    buttonRow_->setContentsMargins(padding, pageSpacing + 8, padding, padding);
    buttonRow_->setSpacing(8);
    // Only on arrival: a rebuild for new inputs must not hand in the login value again after the
    // user has chosen. It runs before donePage(), which reads flow_.opensAtLogin.
    if (!samePage && now == OnboardingStep::done) flow_.doneAppeared(inputs_.openAtLogin);
    shownStep_ = now;
    switch (now) {
    case OnboardingStep::welcome:
        welcomePage(*page);
        break;
    case OnboardingStep::hooks:
        hooksPage(*page);
        break;
    case OnboardingStep::lidClosed:
        lidClosedPage(*page);
        break;
    case OnboardingStep::done:
        donePage(*page);
        break;
    }
    page->addStretch(1); // a page lower than the window keeps its lines together at the top
    scroll_->setWidget(page_);
    layout_->addWidget(buttons_);
    page_->show(); // at once, not on the next turn of the loop
    buttons_->show();

    QWidget* refocus = nullptr;
    for (QWidget* part : {page_, buttons_})
        if (!refocus && !focusedName.isEmpty()) refocus = part->findChild<QWidget*>(focusedName);
    // Also reached when the focused control is gone from the new page, as "allow-helper-again" is
    // once the helper's status is no longer requiresApproval.
    if (!refocus) refocus = default_;
    // The control that takes the place of one the keyboard had reached keeps the mark, and so
    // does the prominent button of a page that the keyboard moved on to.
    if (refocus && marked)
        FocusMark::handOver(*refocus);
    else if (refocus)
        refocus->setFocus(Qt::OtherFocusReason);
    layoutChanged();
}

void OnboardingView::layoutChanged() {
    // Lays out what changed now, so that the heights asked for next are the new ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The owner may resize the view in this call, so the scroll bar is decided after it, against
    // the new height.
    if (onLayoutChanged) onLayoutChanged();
    showScrollBarIfNeeded();
}

void OnboardingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showScrollBarIfNeeded();
}

void OnboardingView::showScrollBarIfNeeded() {
    if (!page_) return; // a resize while the first page is being built
    // Decided here and now: the scroll area itself would only hide its bar on a later turn.
    const bool fits = height() >= heightForWidth(width());
    scroll_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

// Must not be called before the first render(). The sum of the two parts is the whole height
// because layout_ has neither margins nor spacing. It asks page_ and not scroll_, whose size hint
// does not stand for the full height of its content.
int OnboardingView::heightForWidth(int width) const {
    const auto needs = [width](const QWidget& part) {
        return part.hasHeightForWidth() ? part.heightForWidth(width) : part.sizeHint().height();
    };
    return needs(*page_) + needs(*buttons_);
}

QSize OnboardingView::sizeHint() const { return {windowWidth, heightForWidth(windowWidth)}; }

// Makes the button that Enter presses and that takes the focus on a new page. A page calls this
// once, as a second call would replace default_. The button starts as a child of page_ and moves
// to the row when the caller adds it to buttonRow_, so the caller has to add it.
QPushButton& OnboardingView::prominent(const QString& text, const char* name) {
    default_ = SettingsWidgets::prominentButton(text, page_);
    default_->setObjectName(QString::fromLatin1(name));
    return *default_;
}

void OnboardingView::opening(QVBoxLayout& page, const QString& title, std::initializer_list<QString> paragraphs) {
    page.addWidget(SettingsWidgets::title(title, page_));
    for (const QString& text : paragraphs)
        page.addWidget(paragraph(text, page_));
}

// The list is already part of the page when it is returned; the caller fills it afterwards. Its
// lines lie 6 apart, closer than the page's own 16, so that they read as one group.
QVBoxLayout& OnboardingView::headedList(QVBoxLayout& page, const QString& heading) {
    auto* list = new QVBoxLayout();
    list->setSpacing(6);
    list->addWidget(plain(heading, page_));
    page.addLayout(list);
    return *list;
}

void OnboardingView::moveOnButton(QHBoxLayout& buttons, const QString& text, const char* name, bool prominently) {
    // Both kinds start under page_; addWidget() below gives them to the row's widget. Only the
    // prominent kind changes default_.
    QPushButton* button = prominently ? &prominent(text, name) : SettingsWidgets::plainButton(text, page_);
    button->setObjectName(QString::fromLatin1(name));
    QObject::connect(button, &QPushButton::clicked, this, [this] { next(); });
    buttons.addWidget(button);
}

void OnboardingView::welcomePage(QVBoxLayout& page) {
    opening(page, QStringLiteral("agent zumbrel keeps your computer awake while your agents work"),
            {QStringLiteral("When the last agent is done, your computer can sleep again. agent zumbrel lives in the tray "
                            "and needs no window.")});
    QVBoxLayout& found = headedList(page, QStringLiteral("Open on this computer now"));
    // With no agents the paragraph stands in for the list, and the loop below adds nothing.
    if (inputs_.foundAgents.empty())
        found.addWidget(paragraph(
            QStringLiteral("No agent is open right now. agent zumbrel notices an agent as soon as it starts."), page_));
    for (const auto& name : inputs_.foundAgents)
        found.addWidget(
            new SettingsWidgets::IconLabel(SettingsWidgets::symbol("checkmark.circle", symbolSide),
                                           QSize(symbolSide, symbolSide), 6, qt(name), std::nullopt, page_));

    QHBoxLayout& buttons = *buttonRow_;
    auto* skip = SettingsWidgets::plainButton(QStringLiteral("Skip setup"), page_);
    skip->setObjectName(QStringLiteral("skip-setup"));
    // Leaves the flow where it is and goes straight to `finish`, so nothing chosen on other pages
    // is carried out here. The check is needed because calling an empty std::function throws.
    QObject::connect(skip, &QPushButton::clicked, this, [this] {
        if (actions_.finish) actions_.finish();
    });
    buttons.addWidget(skip);
    // The stretch keeps "Skip setup" at the left and pushes "Continue" to the right edge.
    buttons.addStretch(1);
    moveOnButton(buttons, QStringLiteral("Continue"), "continue", /*prominently=*/true);
}

void OnboardingView::hooksPage(QVBoxLayout& page) {
    opening(page, QStringLiteral("Know sooner when an agent waits for you"),
            {QStringLiteral("Some agents can tell agent zumbrel what they are doing. For that, agent zumbrel adds a "
                            "few lines to the agent's settings file and saves a copy of the file first. It never reads "
                            "what you type."),
             QStringLiteral("If you skip this, agent zumbrel still works.")});

    auto* rows = new QVBoxLayout();
    rows->setSpacing(12);
    for (const HookRowModel& row : inputs_.hookRows) {
        auto* block = new QVBoxLayout();
        block->setSpacing(3);
        auto* tick = new QCheckBox(qt(row.entry.displayName), page_);
        tick->setObjectName(QStringLiteral("hook-") + qt(row.id()));
        tick->setFont(PanelFonts::font(Style::body));
        // The tick comes from the flow, which is how it survives a rebuild. It is set before the
        // handler is connected, so restoring it does not count as a choice by the user.
        tick->setChecked(flow_.ticked(row.id()));
        // Captures the id by value: `row` refers into inputs_, which setInputs() replaces.
        QObject::connect(tick, &QCheckBox::toggled, this, [this, id = row.id()](bool ticked) {
            flow_.setTicked(id, ticked);
            // Updates the button in place. A render() here would rebuild the very check box that
            // is sending the signal, for a change that alters no other widget.
            if (default_) default_->setEnabled(flow_.turnOnEnabled(inputs_.hookRows));
        });
        block->addWidget(tick);

        auto* details = new QVBoxLayout();
        details->setContentsMargins(20, 0, 0, 0);
        details->setSpacing(3);
        details->addWidget(SettingsWidgets::secondaryText(
            QStringLiteral("Changes ") + qt(HookRowRules::shownFile(row.entry)), Style::callout, page_));
        if (row.entry.afterInstall)
            details->addWidget(SettingsWidgets::text(qt(*row.entry.afterInstall), Style::callout, page_));
        auto* changes = new HookChanges(row.entry, installFolder_, page_);
        // Restored before onToggled is set, so that it cannot run layoutChanged() in the middle of
        // building the page.
        changes->setShowsChanges(openChanges_.contains(row.id()));
        changes->onToggled = [this, id = row.id()](bool shows) {
            if (shows) openChanges_.insert(id);
            else openChanges_.erase(id);
            // Opening the changes alters only the height, so the page is laid out again but not
            // rebuilt.
            layoutChanged();
        };
        details->addWidget(changes);
        block->addLayout(details);

        if (row.error) {
            auto* error = SettingsWidgets::errorLine(qt(*row.error), page_);
            error->setObjectName(QStringLiteral("hook-error-") + qt(row.id()));
            error->setContentsMargins(20, 0, 0, 0);
            block->addWidget(error);
        }
        rows->addLayout(block);
    }
    page.addLayout(rows);
    page.addWidget(
        paragraph(QStringLiteral("You can turn this off in Settings > Agents. That removes the lines again."), page_));

    QHBoxLayout& buttons = *buttonRow_;
    buttons.addStretch(1);
    moveOnButton(buttons, QStringLiteral("Skip"), "skip", /*prominently=*/false);
    QPushButton& turnOn = prominent(QStringLiteral("Turn on"), "turn-on");
    turnOn.setEnabled(flow_.turnOnEnabled(inputs_.hookRows));
    // Captures nothing of the row or the button, because new inputs that arrive during turnOn()
    // can already have replaced both.
    QObject::connect(&turnOn, &QPushButton::clicked, this, [this] {
        const std::size_t before = flow_.index;
        const OnboardingInputs inputs = inputs_; // the hub's changes may replace them meanwhile
        flow_.turnOn(inputs, actions_);
        // Where the index stays, the page stays too, and errors of single entries appear when
        // setInputs() brings rows that carry them.
        if (flow_.index != before) render();
    });
    buttons.addWidget(&turnOn);
}

void OnboardingView::lidClosedPage(QVBoxLayout& page) {
    opening(page, QStringLiteral("Keep working with the lid closed"),
            {QStringLiteral("On battery, the system puts your computer to sleep when you close the lid, even while an agent is "
                            "working. agent zumbrel can prevent that with a small helper that you allow once."),
             QStringLiteral("The helper is a small system service of agent zumbrel. It changes one sleep "
                            "setting of the system while agent zumbrel keeps your computer awake, and "
                            "changes it back after. You can remove it in Settings > Battery and lid at any "
                            "time."),
             qt(inputs_.safetyNote) + QStringLiteral(" Do not put your computer in a closed bag while an agent works.")});

    // Shows at most one line about the helper's state. The error below it is independent and can
    // appear with any state, or alone.
    switch (inputs_.helper) {
    case HelperStatus::requiresApproval: {
        auto* line = new QHBoxLayout();
        line->addWidget(plain(QStringLiteral("The helper of agent zumbrel was turned off on this computer."), page_),
                        1, Qt::AlignVCenter);
        auto* allow = SettingsWidgets::plainButton(QStringLiteral("Allow the helper again"), page_);
        allow->setObjectName(QStringLiteral("allow-helper-again"));
        QObject::connect(allow, &QPushButton::clicked, this, [this] {
            if (actions_.allowHelperAgain) actions_.allowHelperAgain();
        });
        line->addWidget(allow, 0, Qt::AlignVCenter);
        page.addLayout(line);
        break;
    }
    case HelperStatus::enabled: {
        // A refusal replaces the green line, so the page never says both that the helper is set up
        // and that it refused.
        if (inputs_.helperRefused) {
            auto* refused = plain(qt(std::string(HelperCallError::notAuthorizedText)), page_);
            refused->setObjectName(QStringLiteral("helper-not-authorized"));
            page.addWidget(refused);
            break;
        }
        auto* ready = new SettingsWidgets::IconLabel(
            SettingsWidgets::symbol("checkmark.circle.fill", symbolSide, SettingsWidgets::green()),
            QSize(symbolSide, symbolSide), 6, QStringLiteral("The helper is set up"),
            SettingsWidgets::Tone::green, page_);
        ready->setObjectName(QStringLiteral("helper-ready"));
        page.addWidget(ready);
        break;
    }
    case HelperStatus::notRegistered:
    case HelperStatus::notFound:
        break;
    }
    if (inputs_.helperError) {
        auto* error = SettingsWidgets::errorLine(qt(*inputs_.helperError), page_);
        error->setObjectName(QStringLiteral("helper-error"));
        page.addWidget(error);
    }

    QHBoxLayout& buttons = *buttonRow_;
    buttons.addStretch(1);
    // Either "Continue" alone or "Skip" with "Set up"; both branches leave a prominent button in
    // default_ for Enter and for the focus.
    if (!flow_.offersSetUp(inputs_.helper)) {
        moveOnButton(buttons, QStringLiteral("Continue"), "continue", /*prominently=*/true);
        return;
    }
    moveOnButton(buttons, QStringLiteral("Skip"), "skip", /*prominently=*/false);
    QPushButton& setUp = prominent(QStringLiteral("Set up\u2026"), "set-up");
    setUp.setAccessibleName(QStringLiteral("Set up the helper"));
    QObject::connect(&setUp, &QPushButton::clicked, this, [this] {
        flow_.setUp(actions_); // stays on the page
        // Called directly, since the index has not changed. If the set-up is no longer offered,
        // the name "set-up" is not found on the new page and the focus goes to "Continue".
        render();
    });
    buttons.addWidget(default_);
}

void OnboardingView::donePage(QVBoxLayout& page) {
    opening(page, QStringLiteral("agent zumbrel is ready"),
            {QStringLiteral("It lives in the tray. You can change everything in Settings, and open this setup "
                            "again in Settings > About.")});
    QVBoxLayout& legend = headedList(page, QStringLiteral("The icon in the tray"));
    for (const auto& [pose, text] : onboardingLegend) {
        const MenuBarLook look = MenuBarLook::of(pose);
        // A function of the palette instead of a finished picture, so the icon's colour is taken
        // from the palette it is called with. It holds `look` by value because it outlives this
        // turn of the loop.
        const auto icon = [look](const QPalette& palette) {
            return MenuBarIcon::make(look, /*colored=*/look.eyes == MenuBarLook::Eyes::dead,
                                     palette.color(QPalette::WindowText))
                .icon;
        };
        auto* row = new SettingsWidgets::IconLabel(icon, QSize(MenuBarIcon::width, MenuBarIcon::height), 10,
                                                   qt(text), std::nullopt, page_);
        row->setObjectName(QStringLiteral("legend-row"));
        legend.addWidget(row);
    }

    // The input decides only whether the box exists. Its tick is read from the flow and written
    // back there, and toggling it calls no action by itself.
    if (inputs_.openAtLogin) {
        auto* login = new QCheckBox(QStringLiteral("Open agent zumbrel when you log in"), page_);
        login->setObjectName(QStringLiteral("open-at-login"));
        login->setFont(PanelFonts::font(Style::body));
        login->setChecked(flow_.opensAtLogin);
        QObject::connect(login, &QCheckBox::toggled, this, [this](bool on) { flow_.opensAtLogin = on; });
        page.addWidget(login);
    }

    QHBoxLayout& buttons = *buttonRow_;
    buttons.addStretch(1);
    QObject::connect(&prominent(QStringLiteral("Done"), "done"), &QPushButton::clicked, this,
                     [this] { flow_.done(OnboardingInputs(inputs_), actions_); });
    buttons.addWidget(default_);
}

} // namespace velkaro
