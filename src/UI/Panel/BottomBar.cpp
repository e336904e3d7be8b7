/*
 * Builds and lays out the panel's bottom row and the controls in it: a switch, menu buttons and a
 * label for a running period. User input leaves through the callbacks and bindings in Parts; new
 * state comes in through setBar(), which stores the PanelBar and calls build(). build() chooses
 * which controls show, moves the focus off those about to hide, fills in texts and menus, and then
 * has place() position the controls by hand, since the bar uses no layout. Switch and mode are
 * read from their bindings, with the PanelBar's values as the fallback.
 */
#include "UI/Panel/BottomBar.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Color.hpp"
#include "UI/Ink.hpp"
#include "UI/Model/GeneralPreferencesRules.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/PanelButtons.hpp"
#include "UI/Panel/PanelMenuStyle.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/SymbolIcons.hpp"
#include "UI/TextLines.hpp"

#include <QActionGroup>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont barFont() { return PanelFonts::font(PanelFonts::Style::body); }

constexpr double switchWidth = 32;
constexpr double trackHeight = 18;
constexpr double knobInset = 2;
constexpr double symbolSide = 16;
constexpr double indicatorWidth = 7;
constexpr double indicatorGap = 4;
constexpr double focusRadius = 6;

} // namespace

std::string_view BottomBarText::longName(AwakeMode mode) {
    return GeneralPreferencesRules::modeTitle(mode); // the mode picker of the settings names them alike
}

std::string_view BottomBarText::shortName(AwakeMode mode) {
    switch (mode) {
    case AwakeMode::always:
        return "Always";
    case AwakeMode::agentOpen:
        return "While open";
    case AwakeMode::agentWorking:
        return "While working";
    }
    // Reached by a value that none of the cases names; the label is then empty.
    return {};
}

// --- Switch

PanelSwitch::PanelSwitch(PanelContext& context, Binding<bool> enabled, QWidget* parent)
    : QAbstractButton(parent), enabled_(std::move(enabled)) {
    setCheckable(true);
    setText(qText(BottomBarText::switchLabel)); // the spoken name; the label is not drawn
    setAccessibleName(text());
    // Its action does what a click does: the binding is written, and the switch then shows
    // (and tells) what the binding holds.
    Accessibility::describe(*this, QAccessible::CheckBox, /*leaf=*/true);
    Accessibility::setAction(*this, QAccessibleActionInterface::toggleAction(), [this] { click(); });
    setFocusPolicy(Qt::TabFocus); // a click leaves no focus ring
    FocusMark::track(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const bool on = enabled_.get ? enabled_.get() : false;
    setChecked(on);
    knob_ = std::make_unique<AnimatedValue>(*this, on ? 1.0 : 0.0, context.ticker());
}

PanelSwitch::~PanelSwitch() = default;

QSize PanelSwitch::sizeHint() const { return {static_cast<int>(switchWidth) + 2 * ringRoom, BottomBar::controlHeight}; }

QRectF PanelSwitch::track() const { return {ringRoom, (height() - trackHeight) / 2, switchWidth, trackHeight}; }

// Without a getter the switch keeps its present checked state. setChecked() changes the state at
// once either way; the animation concerns the drawn knob and the track's colour alone.
void PanelSwitch::refresh(bool animated) {
    const bool on = enabled_.get ? enabled_.get() : isChecked();
    setChecked(on);
    if (animated)
        knob_->animateTo(on ? 1.0 : 0.0, PanelMetrics::stateChange()); // at once while motion is reduced
    else
        knob_->setValue(on ? 1.0 : 0.0);
}

// QAbstractButton calls this for a click, by mouse, key or click(), in place of its own toggling.
// The value written is the opposite of what the binding holds, not of what is drawn, and refresh()
// then reads it back, so a setter that keeps the old value leaves the switch where it was. Unless
// both functions are set, nothing is written.
void PanelSwitch::nextCheckState() {
    if (enabled_.set && enabled_.get) enabled_.set(!enabled_.get());
    refresh(/*animated=*/true);
}

void PanelSwitch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The clamp keeps the knob inside the track and the colour mix within its two ends should the
    // animation run past its target.
    const double on = std::clamp(knob_->value(), 0.0, 1.0);
    const QRectF track = this->track();
    // Off a grey, on a blue, each 3:1 from the panel, with the white knob 3:1 from either.
    QColor fill = Ink::mix(Ink::edge(palette()), Color::shapeBlue(Ink::isDark(palette())), on);
    if (!isEnabled()) fill = Ink::faded(fill, 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, trackHeight / 2, trackHeight / 2);
    const double knob = trackHeight - 2 * knobInset;
    // The knob is 18 - 2 × 2 = 14 wide and travels 32 - 14 - 4 = 14: with the track at 4, its left
    // edge goes from 6 to 20, which leaves 2 free at either end.
    const double left = track.left() + knobInset + on * (track.width() - knob - 2 * knobInset);
    const QRectF knobRect(left, track.top() + knobInset, knob, knob);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(knobRect);
    constexpr double ringGap = 3; // from the track to the middle of the 2 wide mark
    if (showsFocusRing())
        FocusMark::paint(painter, track.adjusted(-ringGap, -ringGap, ringGap, ringGap), trackHeight / 2 + ringGap, palette());
}

bool PanelSwitch::showsFocusRing() const { return FocusMark::shows(*this); }

void PanelSwitch::keyPressEvent(QKeyEvent* event) {
    if (!PanelKeys::clickOnEnter(*this, *event)) QAbstractButton::keyPressEvent(event);
}

// --- Menu buttons

BarMenuButton::BarMenuButton(Label label, QWidget* parent) : QToolButton(parent), label_(label), menu_(new QMenu(this)) {
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setMenu(menu_);
    PanelMenuStyle::apply(*menu_);
    FocusMark::highlightFirstForKeys(*menu_);
    setFont(barFont());
    setFocusPolicy(Qt::TabFocus);
    FocusMark::track(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Its action opens the menu as a click does, once the caller has its answer: the menu
    // runs a loop of its own while it is open.
    Accessibility::describe(*this, QAccessible::ButtonMenu, /*leaf=*/true);
    // The button is the timer's context, so a call still waiting is dropped if the button is
    // destroyed first.
    Accessibility::setAction(*this, QAccessibleActionInterface::showMenuAction(),
                             [this] { QTimer::singleShot(0, this, &QToolButton::showMenu); });
}

void BarMenuButton::keyPressEvent(QKeyEvent* event) {
    if (!PanelKeys::clickOnEnter(*this, *event)) QToolButton::keyPressEvent(event); // opens the menu
}

QSize BarMenuButton::sizeHint() const {
    if (label_ == Label::symbol) return {BottomBar::controlHeight, BottomBar::controlHeight};
    // The sum mirrors paintEvent(): focus room, text, gap, indicator, focus room. A change to one
    // must be made in both, or the chevron runs into the focus mark or is cut off.
    const double width =
        TextLines::idealWidth(text(), font()) + indicatorGap + indicatorWidth + 2 * FocusMark::room;
    return {static_cast<int>(std::ceil(width)), BottomBar::controlHeight};
}

void BarMenuButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = Ink::secondary(palette());
    if (isDown()) ink = palette().color(QPalette::WindowText);
    FocusMark::paintInside(painter, *this, focusRadius);
    if (label_ == Label::symbol) {
        const QRectF box((width() - symbolSide) / 2, (height() - symbolSide) / 2, symbolSide, symbolSide);
        SymbolIcons::paint(painter, symbol_, box, ink);
        return;
    }
    const QFontMetricsF metrics(font());
    const double baseline = (height() - metrics.lineSpacing()) / 2 + metrics.ascent();
    painter.setFont(font());
    painter.setPen(ink);
    const double textWidth = metrics.horizontalAdvance(text());
    painter.drawText(QPointF(FocusMark::room, baseline), text());
    // The menu's indicator: a small chevron pointing down, centred on the text's x-height.
    const double x = FocusMark::room + textWidth + indicatorGap;
    const double middle = baseline - metrics.xHeight() / 2;
    QPainterPath chevron;
    chevron.moveTo(x, middle - 1.75);
    chevron.lineTo(x + indicatorWidth / 2, middle + 1.75);
    chevron.lineTo(x + indicatorWidth, middle - 1.75);
    painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
}

// --- Timed label

TimedLabel::TimedLabel(QWidget* parent) : QWidget(parent) {
    Accessibility::describe(*this, QAccessible::StaticText, /*leaf=*/true);
    setFont(barFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// There is no updateGeometry() here: BottomBar::place() reads idealWidth() and sets the label's
// geometry itself after build() has changed the text.
void TimedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    update();
}

double TimedLabel::idealWidth() const { return TextLines::idealWidth(text_, font()); }

// A text 200 wide in a label of 190 is drawn at 0.95; in 150 the ratio of 0.75 is below the limit,
// so the scale stays at 0.9 and paintEvent() elides the rest. An empty text returns 1 before the
// division.
double TimedLabel::scale() const {
    const double ideal = idealWidth();
    if (ideal <= width() || ideal <= 0) return 1.0;
    return std::max(minimumScale, width() / ideal);
}

// Compares the width after shrinking, with half a pixel allowed for rounding: 200 in 150 gives 180
// against 150.5, so it is cut.
bool TimedLabel::isElided() const { return idealWidth() * scale() > width() + 0.5; }

QSize TimedLabel::sizeHint() const {
    return {static_cast<int>(idealWidth()), static_cast<int>(std::ceil(TextLines::lineHeight(font())))};
}

void TimedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const double s = scale();
    const QFontMetricsF metrics(font());
    // Centring uses the scaled line height, and the origin moves to the baseline before the
    // scaling, so the text shrinks towards its left end on the baseline.
    const double baseline = (height() - metrics.lineSpacing() * s) / 2 + metrics.ascent() * s;
    painter.translate(0, baseline);
    painter.scale(s, s);
    painter.setFont(font());
    painter.setPen(Ink::secondary(palette()));
    // The painter's units are scaled, so the room is divided by s: 150 at 0.9 holds 166.7 of
    // unscaled text.
    painter.drawText(QPointF(0, 0), metrics.elidedText(text_, Qt::ElideRight, width() / s));
}

// --- Bar

BottomBar::BottomBar(PanelContext& context, Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), modeMenu_(new BarMenuButton(BarMenuButton::Label::text, this)),
      modes_(new QActionGroup(modeMenu_)), settingsMenu_(new BarMenuButton(BarMenuButton::Label::symbol, this)),
      pauseMenu_(new BarMenuButton(BarMenuButton::Label::symbol, this)), timedLabel_(new TimedLabel(this)),
      switch_(new PanelSwitch(context, parts_.enabled, this)) {
    // The constructor's argument has been moved into parts_ by the time switch_ is made, so the
    // switch takes its binding from parts_, which must stay declared before it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(barFont());

    modeMenu_->setObjectName(QStringLiteral("mode-menu"));
    modeMenu_->setAccessibleName(qText(PanelText::modePicker));
    modeMenu_->menu().setTitle(qText(PanelText::modePicker));
    modes_->setExclusive(true);
    for (const AwakeMode mode : allAwakeModes) {
        QAction* action = modeMenu_->menu().addAction(qText(BottomBarText::longName(mode)));
        action->setCheckable(true);
        action->setActionGroup(modes_);
        action->setData(static_cast<int>(mode));
        // setChecked() does not emit triggered, so the check marks that build() sets are not
        // written back to the binding.
        QObject::connect(action, &QAction::triggered, this, [this, mode] {
            if (parts_.mode.set) parts_.mode.set(mode);
        });
    }

    settingsMenu_->setObjectName(QStringLiteral("settings-menu"));
    settingsMenu_->setSymbol("gearshape");
    settingsMenu_->setToolTip(qText(PanelText::gearMenu));
    settingsMenu_->setAccessibleName(qText(PanelText::gearMenu));
    QMenu& settings = settingsMenu_->menu();
    QObject::connect(settings.addAction(qText(BottomBarText::settings)), &QAction::triggered, this, [this] {
        if (parts_.openPreferences) parts_.openPreferences();
    });
    settings.addSeparator();
    QObject::connect(settings.addAction(qText(BottomBarText::help)), &QAction::triggered, this, [this] {
        if (parts_.perform) parts_.perform(PanelAction::openHelp());
    });
    QObject::connect(settings.addAction(qText(BottomBarText::quit)), &QAction::triggered, this, [this] {
        if (parts_.quit) parts_.quit();
    });

    pauseMenu_->setObjectName(QStringLiteral("pause-menu"));
    pauseMenu_->setSymbol("timer");
    pauseMenu_->setToolTip(qText(PanelText::timerMenu));
    pauseMenu_->setAccessibleName(qText(PanelText::timerMenu));
    pauseMenu_->menu().setSeparatorsCollapsible(false); // the divider before the second section stays

    timedLabel_->setObjectName(QStringLiteral("timed-label"));
    timedButton_ = new LinkButton(QString(), PanelFonts::Style::body, controlHeight, this);
    timedButton_->setObjectName(QStringLiteral("timed-button"));
    // One connection serves both kinds of period: the action is looked up at the click, in what
    // build() last stored.
    QObject::connect(timedButton_, &QAbstractButton::clicked, this, [this] {
        if (timedAction_ && parts_.perform) parts_.perform(*timedAction_);
    });
    switch_->setObjectName(QStringLiteral("switch"));

    build();
}

BottomBar::~BottomBar() = default;

void BottomBar::setBar(const PanelBar& bar) {
    // The constructor's build has already shown a default bar, so a first bar equal to that
    // returns here too. The bindings are not read on this path.
    if (bar == bar_ && builds_ > 0) return;
    // Compared before bar_ is replaced. The knob slides for a change of enabled; with other
    // changes it is set straight to its place.
    const bool switchMoved = bar.enabled != bar_.enabled;
    bar_ = bar;
    build();
    switch_->refresh(/*animated=*/switchMoved);
}

void BottomBar::buildPauseMenu() {
    QMenu& menu = pauseMenu_->menu();
    // clear() deletes the actions the menu owns, and their connections with them, so that repeated
    // builds do not pile up entries.
    menu.clear();
    menu.addSection(qText(BottomBarText::pauseSection));
    for (const PauseChoice choice : {PauseChoice::thirtyMinutes, PauseChoice::oneHour, PauseChoice::untilTomorrow}) {
        const PanelAction action = PanelAction::pause(choice);
        QObject::connect(menu.addAction(QString::fromStdString(PanelText::title(action))), &QAction::triggered, this,
                         [this, action] {
                             if (parts_.perform) parts_.perform(action);
                         });
    }
    // Without reachable actions the second section is left out whole, the cost line included.
    if (bar_.reachableActions.empty()) return;
    menu.addSeparator();
    menu.addSection(qText(BottomBarText::reachableSection));
    for (const PanelAction& action : bar_.reachableActions) {
        QAction* item = menu.addAction(QString::fromStdString(PanelText::title(action)));
        item->setObjectName(QString::fromStdString(action.title()));
        // The action is captured by value because the loop refers into bar_, which the next
        // differing bar replaces.
        QObject::connect(item, &QAction::triggered, this, [this, action] {
            if (parts_.perform) parts_.perform(action);
        });
    }
    if (bar_.reachableCost) menu.addAction(QString::fromStdString(*bar_.reachableCost))->setEnabled(false);
}

void BottomBar::build() {
    ++builds_;
    const bool on = parts_.enabled.get ? parts_.enabled.get() : bar_.enabled;
    const AwakeMode mode = parts_.mode.get ? parts_.mode.get() : bar_.mode;

    // A pause wins over a reachable period when the bar carries both labels. With neither,
    // timedAction_ stays empty, which hides the timed row; its label and button then keep their
    // old texts.
    timedAction_.reset();
    std::optional<std::string> timed;
    if (bar_.pausedLabel) {
        timed = bar_.pausedLabel;
        timedAction_ = PanelAction::resume();
    } else if (bar_.reachableLabel) {
        timed = bar_.reachableLabel;
        timedAction_ = PanelAction::stopReachable();
    }
    if (timedAction_) {
        timedLabel_->setText(QString::fromStdString(*timed));
        timedButton_->setText(QString::fromStdString(PanelText::title(*timedAction_)));
    }
    const bool timedShown = timedAction_.has_value();
    const bool pauseShown = !bar_.pausedLabel && on && !bar_.reachableLabel;
    const std::pair<QWidget*, bool> shown[] = {
        {timedLabel_, timedShown}, {timedButton_, timedShown}, {modeMenu_, !timedShown}, {pauseMenu_, pauseShown}};
    // A control that hides with the focus hands it to the one that took its place before it
    // goes, so that the toolkit moves it nowhere else: the pause menu to the button that ends
    // what it started (else to the switch that hid it), that button to the pause menu (else
    // to the mode menu), the mode menu to that button. The window's own focus counts: on X11
    // the window is not active for a moment after a menu closed.
    QWidget* heir = nullptr;
    const QWidget* focus = window()->focusWidget();
    if (focus == pauseMenu_ && !pauseShown)
        heir = timedShown ? static_cast<QWidget*>(timedButton_) : switch_;
    else if (focus == timedButton_ && !timedShown)
        heir = pauseShown ? static_cast<QWidget*>(pauseMenu_) : modeMenu_;
    else if (focus == modeMenu_ && timedShown)
        heir = timedButton_;
    // Showing comes first, since a hidden control cannot take the focus it is about to be given.
    for (const auto& [control, visible] : shown)
        if (visible) control->show();
    if (heir) FocusMark::handOver(*heir); // marked when a key, not the mouse, chose the change
    for (const auto& [control, visible] : shown)
        if (!visible) control->hide();

    modeMenu_->setText(qText(BottomBarText::shortName(mode)));
    Accessibility::setValue(*modeMenu_, qText(BottomBarText::longName(mode)));
    for (QAction* action : modes_->actions()) action->setChecked(action->data().toInt() == static_cast<int>(mode));

    buildPauseMenu();
    // Must follow the changes above: place() goes by which controls are hidden and measures the
    // new texts.
    place();
    update();
}

// isHidden() tells what build() chose even while the panel itself is not on screen, when
// isVisible() would be false for each control. The list is ordered by position, which differs from
// the order of creation: timedButton_ is made last.
std::vector<QWidget*> BottomBar::tabStops() const {
    std::vector<QWidget*> stops{modeMenu_, timedButton_, settingsMenu_, pauseMenu_, switch_};
    std::erase_if(stops, [](const QWidget* control) { return control->isHidden(); });
    return stops;
}

QSize BottomBar::sizeHint() const { return {width() > 0 ? width() : 320, controlHeight + 2 * paddingY}; }

void BottomBar::place() {
    const int top = paddingY;
    const int right = width() - paddingX;
    // From the right: the switch, the pause menu when shown, the settings menu.
    int x = right;
    const auto fromRight = [&](QWidget& widget) {
        const QSize size = widget.sizeHint();
        x -= size.width();
        widget.setGeometry(x, top + (controlHeight - size.height()) / 2, size.width(), size.height());
        x -= spacing;
    };
    x += PanelSwitch::ringRoom; // the track, not its focus ring's room, keeps the padding
    fromRight(*switch_);
    // Takes back the room on the switch's left as well, so that the gap is measured from the track
    // and not from the widget's edge.
    x += PanelSwitch::ringRoom;
    if (!pauseMenu_->isHidden()) fromRight(*pauseMenu_);
    fromRight(*settingsMenu_);
    // Between the leading slot and the settings menu: a spacer of at least 8, with the
    // bar's spacing on either side of it.
    const int leadingEnd = x + spacing - (spacing + 8 + spacing);
    // The mode menu's text and the timed row start at the padding, their focus mark's room
    // before them.
    if (!modeMenu_->isHidden()) {
        // In the example with the pause menu, leadingEnd is 192 + 8 - 24 = 176, so the text may
        // take 160. The focus room is added twice because the widget starts that much before the
        // padding and ends that much after the text.
        constexpr int room = FocusMark::room;
        const QSize size = modeMenu_->sizeHint();
        modeMenu_->setGeometry(paddingX - room, top,
                               std::min(size.width(), std::max(0, leadingEnd - paddingX) + 2 * room),
                               size.height());
        return;
    }
    // The timed row: the button's title at its size, the label given what remains before it.
    const QSize button = timedButton_->titleSize();
    // With a title 60 wide the label has 176 - 16 - 8 - 60 = 92. A text of 70 takes 70 and the
    // button follows at 94; a text of 120 gets 92 and is shrunk and elided when painted. The
    // button itself is not narrowed.
    const int labelRoom = std::max(0, leadingEnd - paddingX - spacing - button.width());
    const int labelWidth = std::min(labelRoom, static_cast<int>(timedLabel_->idealWidth()));
    timedLabel_->setGeometry(paddingX, top, labelWidth, controlHeight);
    timedButton_->placeTitle(QRect(paddingX + labelWidth + spacing,
                                   top + (controlHeight - button.height()) / 2, button.width(),
                                   button.height()));
}

void BottomBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The positions are counted from the right edge, so a new width moves the controls.
    place();
}

} // namespace velkaro
