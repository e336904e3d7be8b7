/*
 * Builds the tab for the battery limit and the closed lid and keeps it in step with the hub. The
 * constructor creates the widgets once; refresh() then fills, shows, hides and enables them from
 * the hub's current state. A switch or step copies the hub's settings, alters one field and hands
 * the whole back, while the helper's buttons just ask the hub to act. Turning the battery limit
 * off can first raise a question that does not block, and then the write waits for its answer.
 */
#include "UI/LidClosedPreferences.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/SettingsWidgets.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace velkaro {
namespace {

namespace Rules = LidClosedPreferencesRules;
using Block = Rules::HelperBlock;
using SettingsWidgets::button;
using SettingsWidgets::qt;
using Style = PanelFonts::Style;

constexpr int symbolSide = 16;

// A stepper: two arrows, up and down, on one small plate, without the text of a spin
// box, which the label beside it shows. A click on the upper half steps up, on the lower
// half down; the arrow keys step it too, the mouse wheel scrolls the form instead.
class ArrowStepper final : public QSpinBox {
  public:
    explicit ArrowStepper(QWidget* parent) : QSpinBox(parent) {
        setFrame(false);
        // Just the inner editor is read-only: typed digits are refused, while stepping still
        // changes the value.
        lineEdit()->setReadOnly(true);
        lineEdit()->setMaximumSize(0, 0); // it keeps the focus and hands on the arrow keys
        setFixedSize(sizeHint());
    }
    [[nodiscard]] QSize sizeHint() const override { return {16, 24}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    // Does not call the base class, which would look for its own arrow areas and repeat while the
    // button is held. One press is one step here, however long it lasts. At a height of 24, y = 5
    // steps up and y = 12 steps down. stepBy() stops at the ends of the range.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return event->ignore();
        setFocus(Qt::MouseFocusReason);
        stepBy(event->position().y() < height() / 2.0 ? 1 : -1);
        event->accept();
    }
    // Release and move are taken without action, as the press has done the whole step.
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }

    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colours = palette();
        // Half a pixel in on each side, so that the outline, one pixel wide, fills whole pixels
        // instead of smearing over two.
        const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Its outline stands 3:1 from the section; the focus ring marks a focus the keyboard gave.
        painter.setPen(QPen(Ink::edge(colours, isEnabled()), 1));
        painter.setBrush(colours.color(QPalette::Button).lighter(isEnabled() ? 108 : 102));
        painter.drawRoundedRect(plate, 4, 4);
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        painter.drawLine(QPointF(plate.left() + 3, height() / 2.0), QPointF(plate.right() - 3, height() / 2.0));
        const QColor on = colours.color(QPalette::WindowText);
        const QColor off = SettingsWidgets::secondary(colours);
        const double middle = width() / 2.0;
        // A triangle 7 wide and 4 high around the middle. At a height of 24 the upper one has its
        // tip at 4.5 and its base at 8.5, the lower one its base at 15.5 and its tip at 19.5.
        const auto arrow = [&](double tipY, double baseY, bool enabled) {
            QPainterPath path;
            path.moveTo(middle, tipY);
            path.lineTo(middle + 3.5, baseY);
            path.lineTo(middle - 3.5, baseY);
            path.closeSubpath();
            painter.fillPath(path, isEnabled() && enabled ? on : off);
        };
        // An arrow turns pale when its end of the range is reached, though the box as a whole
        // stays enabled.
        arrow(height() / 2.0 - 7.5, height() / 2.0 - 3.5, value() < maximum());
        arrow(height() / 2.0 + 7.5, height() / 2.0 + 3.5, value() > minimum());
    }
};

// An empty line of widgets without margins; line() gives the layout to fill it through.
QWidget* row(QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    return widget;
}

// The cast is unchecked, so this is for widgets made by row(), whose layout is a QHBoxLayout. A
// widget with another layout, or none, must not be passed.
QHBoxLayout& line(QWidget& row) { return *static_cast<QHBoxLayout*>(row.layout()); }

} // namespace

LidClosedPreferences::LidClosedPreferences(SettingsHub& hub, QWidget* parent) : PreferencesForm(hub, parent) {
    setObjectName(QStringLiteral("lid-closed-preferences"));
    // The sections come before follow(), because refresh() uses their widgets without a null check
    // and must not run until they exist.
    floorSection();
    lidSection();
    oldAdminEntrySection();
    follow();
}

LidClosedPreferences::~LidClosedPreferences() {
    // As a child of this tab the box would be deleted anyway, but later, in the base class's
    // destructor, when the members of this class are already gone.
    if (confirmation_) delete confirmation_.data(); // its answer would reach a tab that is gone
}

void LidClosedPreferences::floorSection() {
    QGroupBox* section = addSection(QStringLiteral("Battery limit"));
    QVBoxLayout& lines = rows(*section);
    floor_ = addSwitch(lines, section, QStringLiteral("Let your computer sleep when the battery is low"), [this](bool on) {
        // When a confirmation is called for, nothing is written here: the setting stays on until
        // the question is answered with the button that turns it off.
        if (Rules::floorSwitchWrite(hub_.settings().batteryFloorEnabled, on) == Rules::FloorSwitchWrite::confirm) {
            confirmFloorOff();
            return;
        }
        // A fresh copy of all settings, so that handing back one changed field keeps the others as
        // they are now. The other handlers of this tab write the same way.
        DetectionSettings settings = hub_.settings();
        settings.batteryFloorEnabled = on;
        hub_.setSettings(std::move(settings));
    });
    floor_->setObjectName(QStringLiteral("battery-floor"));

    QWidget* stepperRow = row(section);
    floorLabel_ = SettingsWidgets::text(QString(), Style::body, stepperRow);
    floorLabel_->setObjectName(QStringLiteral("battery-floor-label"));
    stepper_ = new ArrowStepper(stepperRow);
    stepper_->setObjectName(QStringLiteral("battery-floor-stepper"));
    // Set before valueChanged is connected below: a new range can move the box's value, and that
    // move must not reach the hub as the user's choice.
    stepper_->setRange(Rules::floorMinimum, Rules::floorMaximum);
    stepper_->setSingleStep(Rules::floorStep);
    // Named by what it sets; the label beside it shows the level, which is the box's value
    // (and no label of the box's, whose name would carry the value).
    stepper_->setAccessibleName(QStringLiteral("Battery level to sleep at"));
    stepper_->setSuffix(QStringLiteral("%"));
    // As wide as its widest text, so that the stepper beside it stays where it is.
    int widest = 0;
    // Measures the label for each level the stepper can reach from the minimum, since digits and
    // their number differ in width. The font must be set before this.
    for (int percent = Rules::floorMinimum; percent <= Rules::floorMaximum; percent += Rules::floorStep)
        widest =
            std::max(widest, floorLabel_->fontMetrics().horizontalAdvance(qt(Rules::floorLabel(percent))));
    floorLabel_->setWordWrap(false);
    floorLabel_->setFixedWidth(widest + 1);
    QObject::connect(stepper_, &QSpinBox::valueChanged, this, [this](int percent) {
        // setValue() in refresh() emits this signal too. If the hub goes from 20 to 30, refresh()
        // sets 30, the signal brings 30, and it equals the hub's value, so nothing is written
        // back.
        if (percent == hub_.settings().batteryFloorPercent) return; // shown, not chosen
        DetectionSettings settings = hub_.settings();
        settings.batteryFloorPercent = percent;
        hub_.setSettings(std::move(settings));
        // The label takes its text from the hub's settings and not from the stepper, so it is
        // refreshed after the write.
        refresh();
    });
    line(*stepperRow).addWidget(floorLabel_, 0, Qt::AlignVCenter);
    line(*stepperRow).addWidget(stepper_, 0, Qt::AlignVCenter);
    line(*stepperRow).addStretch(1);
    lines.addWidget(stepperRow);

    // The texts for the limit being on and being off sit in two holders, so that refresh() can
    // swap them as a whole. One of the two is visible at a time.
    floorOn_ = new QWidget(section);
    auto* on = new QVBoxLayout(floorOn_);
    on->setContentsMargins(0, 0, 0, 0);
    on->addWidget(explanation(QStringLiteral("agent zumbrel lets your computer sleep when the battery is at this level, even "
                                             "while an agent is working. This applies with the lid open too."),
                              floorOn_));
    on->addWidget(explanation(QStringLiteral("agent zumbrel also lets your computer sleep when it gets too hot."), floorOn_));
    lines.addWidget(floorOn_);

    floorOff_ = new QWidget(section);
    floorOff_->setObjectName(QStringLiteral("battery-floor-off"));
    auto* off = new QVBoxLayout(floorOff_);
    off->setContentsMargins(0, 0, 0, 0);
    auto* warning = new SettingsWidgets::IconLabel(
        SettingsWidgets::symbol("exclamationmark.triangle", symbolSide), QSize(symbolSide, symbolSide), 6,
        QStringLiteral(
            "Your agents keep working until the battery is empty. Your computer then turns off at once, and "
            "work that is not saved is lost."),
        std::nullopt, floorOff_);
    warning->label().setFont(PanelFonts::font(Style::callout));
    off->addWidget(warning);
    off->addWidget(explanation(QStringLiteral("agent zumbrel still lets your computer sleep when it gets too hot."), floorOff_));
    lines.addWidget(floorOff_);
}

// Asks before the limit is turned off and returns without waiting; the answer arrives in the
// buttonClicked handler. While a question is open, another call does nothing, so a second click
// cannot stack a second box.
void LidClosedPreferences::confirmFloorOff() {
    if (confirmation_) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("confirm-floor-off"));
    // The question is the dialog's own headline: a window manager cuts a long title short.
    box->setWindowTitle(QStringLiteral("agent zumbrel"));
    box->setText(QString::fromLatin1(confirmTitle));
    box->setTextFormat(Qt::PlainText);
    // The headline label is found by the object name Qt gives it inside the box. If it is not
    // found, the text just keeps its normal weight.
    if (auto* headline = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        headline->setFont(PanelFonts::font(Style::body, QFont::Bold));
    box->setInformativeText(QStringLiteral("With this off, agent zumbrel keeps your computer awake until the battery is empty. "
                                           "Your computer then turns off at once, and work that is not saved can be lost."));
    box->setIcon(QMessageBox::Warning);
    // One role for both, so that every desktop's button order keeps them in the order added.
    QPushButton* keep = box->addButton(QStringLiteral("Keep the limit"), QMessageBox::ActionRole);
    QPushButton* turnOff = box->addButton(QStringLiteral("Turn the limit off"), QMessageBox::ActionRole);
    // Enter chooses the harmless answer.
    box->setDefaultButton(keep);
    // With two buttons of the same role, Qt cannot work out by itself which one Escape stands for.
    // Named here, Escape and closing the window both count as keeping the limit.
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, turnOff](QAbstractButton* clicked) {
        if (clicked != turnOff) return; // keeping it changes nothing
        // Read at the answer and not when the question opened, so changes made in between are
        // kept.
        DetectionSettings settings = hub_.settings();
        settings.batteryFloorEnabled = false;
        hub_.setSettings(std::move(settings));
        refresh();
    });
    // Remembered before the box is shown, for the check at the top and for the destructor. The box
    // deletes itself once closed.
    confirmation_ = box;
    box->open();
}

void LidClosedPreferences::lidSection() {
    QGroupBox* section = addSection(QStringLiteral("Lid closed"));
    QVBoxLayout& lines = rows(*section);
    lines.addWidget(explanation(
        QStringLiteral("On battery, the system puts your computer to sleep when you close the lid, even while an agent is working. "
                       "agent zumbrel can prevent that with a small helper that you allow once."),
        section));
    lines.addWidget(explanation(
        QStringLiteral("The helper is a small system service of agent zumbrel. It changes one sleep setting "
                       "of the system while agent zumbrel keeps your computer awake, and changes it back "
                       "after. You can remove it here at any time."),
        section));
    lines.addWidget(
        explanation(QStringLiteral("Do not put your computer in a closed bag while an agent works."), section));
    // One place in the section for all states of the helper; refresh() picks the block to show.
    lines.addWidget(helperBlocks(section));

    // While the system has not yet let the helper hold the lid closed, for a while.
    notAllowedYet_ = SettingsWidgets::tonedText(QString(), Style::body, section, SettingsWidgets::Tone::orange);
    notAllowedYet_->setObjectName(QStringLiteral("helper-not-allowed-yet"));
    lines.addWidget(notAllowedYet_);

    error_ = SettingsWidgets::errorLine(QString(), section);
    error_->setObjectName(QStringLiteral("helper-error"));
    lines.addWidget(error_);

    stayAwake_ = addSwitch(lines, section, QStringLiteral("Stay awake with the lid closed on battery"), [this](bool on) {
        // Stores the wish alone. Whether the switch shows it as on depends on the helper as well,
        // which refresh() works out.
        DetectionSettings settings = hub_.settings();
        settings.stayAwakeLidClosedOnBattery = on;
        hub_.setSettings(std::move(settings));
    });
    stayAwake_->setObjectName(QStringLiteral("stay-awake-lid-closed"));
    // The reason why the switch above is disabled, shown for just as long as it is.
    setUpFirst_ = explanation(QStringLiteral("Set up the helper first."), section);
    setUpFirst_->setObjectName(QStringLiteral("set-up-first"));
    lines.addWidget(setUpFirst_);

    displayOff_ = addSwitch(lines, section, QStringLiteral("Turn the display off when the lid is closed"), [this](bool on) {
        DetectionSettings settings = hub_.settings();
        settings.displayOffLidClosed = on;
        hub_.setSettings(std::move(settings));
    });
    displayOff_->setObjectName(QStringLiteral("display-off-lid-closed"));
    lines.addWidget(explanation(QStringLiteral("With the lid closed, agent zumbrel keeps the built-in display dark so it "
                                               "does not use the battery or warm your computer."),
                                section));

    dim_ = addSwitch(lines, section, QStringLiteral("Dim the display as the lid closes"), [this](bool on) {
        DetectionSettings settings = hub_.settings();
        settings.dimAsLidCloses = on;
        hub_.setSettings(std::move(settings));
    });
    dim_->setObjectName(QStringLiteral("dim-as-lid-closes"));
    // Kept as a member because it has to disappear together with its switch on a computer without
    // a lid angle sensor.
    dimExplanation_ = explanation(QStringLiteral("The built-in display gets darker from 45 degrees and is off when the lid "
                                                 "is closed. It gets bright again the same way when you open the lid. A "
                                                 "lid that rests half open stays bright."),
                                  section);
    lines.addWidget(dimExplanation_);
}

// Creates the widget for each state of the helper up front and files it in blocks_ under the
// number of its HelperBlock value. The buttons only pass a request to the hub; which block is
// visible changes when refresh() next reads the hub's state.
QWidget* LidClosedPreferences::helperBlocks(QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("helper-state"));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 4, 0, 4);
    const auto add = [&](Block block, QWidget* widget) {
        // refresh() goes through all of blocks_ without a null check, so a new HelperBlock value
        // needs its own add() call here.
        blocks_[static_cast<std::size_t>(block)] = widget;
        column->addWidget(widget);
    };
    const auto plain = [&](Block block, QWidget* into) {
        return SettingsWidgets::text(qt(Rules::text(block)), Style::body, into);
    };

    add(Block::moveToApplications, plain(Block::moveToApplications, holder));

    QWidget* setUp = row(holder);
    QPushButton* setUpButton = button(QStringLiteral("Set up\u2026"), "set-up-helper", setUp);
    // The visible text does not say what is set up, so a screen reader gets the full phrase.
    setUpButton->setAccessibleName(QStringLiteral("Set up the helper"));
    QObject::connect(setUpButton, &QPushButton::clicked, this, [this] { hub_.setUpHelper(); });
    line(*setUp).addWidget(setUpButton);
    line(*setUp).addStretch(1);
    add(Block::setUp, setUp);

    QWidget* approval = row(holder);
    // The text takes the spare width and may wrap, while the button keeps its own width at the end
    // of the line.
    line(*approval).addWidget(plain(Block::approval, approval), 1, Qt::AlignVCenter);
    QPushButton* approve = button(QStringLiteral("Allow the helper again"), "allow-helper-again", approval);
    QObject::connect(approve, &QPushButton::clicked, this, [this] { hub_.allowHelperAgain(); });
    line(*approval).addWidget(approve, 0, Qt::AlignVCenter);
    add(Block::approval, approval);

    QWidget* ready = row(holder);
    auto* readyLabel = new SettingsWidgets::IconLabel(
        SettingsWidgets::symbol("checkmark.circle.fill", symbolSide, SettingsWidgets::green()),
        QSize(symbolSide, symbolSide), 6, qt(Rules::text(Block::ready)), SettingsWidgets::Tone::green, ready);
    line(*ready).addWidget(readyLabel, 0, Qt::AlignVCenter);
    line(*ready).addStretch(1);
    QPushButton* remove = button(QStringLiteral("Remove"), "remove-helper", ready);
    remove->setAccessibleName(QStringLiteral("Remove the helper"));
    QObject::connect(remove, &QPushButton::clicked, this, [this] { hub_.removeHelper(); });
    line(*ready).addWidget(remove, 0, Qt::AlignVCenter);
    add(Block::ready, ready);

    QWidget* repairing = row(holder);
    auto* progress = new QProgressBar(repairing);
    progress->setRange(0, 0); // indeterminate
    progress->setTextVisible(false);
    progress->setFixedSize(48, 8);
    // The moving bar has no text of its own, so it is named with the same sentence that stands
    // beside it.
    progress->setAccessibleName(qt(Rules::text(Block::repairing)));
    line(*repairing).addWidget(progress, 0, Qt::AlignVCenter);
    line(*repairing).addWidget(plain(Block::repairing, repairing), 1, Qt::AlignVCenter);
    add(Block::repairing, repairing);

    // Stacked and not a row(): the warning stands above, its buttons below.
    auto* notResponding = new QWidget(holder);
    auto* trouble = new QVBoxLayout(notResponding);
    trouble->setContentsMargins(0, 0, 0, 0);
    trouble->addWidget(new SettingsWidgets::IconLabel(
        SettingsWidgets::symbol("exclamationmark.triangle.fill", symbolSide, SettingsWidgets::orange()),
        QSize(symbolSide, symbolSide), 6, qt(Rules::text(Block::notResponding)), SettingsWidgets::Tone::orange,
        notResponding));
    trouble->setSpacing(8);
    // A bare layout is no widget, so the buttons get `notResponding` as their parent, and
    // addLayout() hands the layout itself to `trouble`.
    auto* retryRow = new QHBoxLayout();
    retryRow->setSpacing(8);
    QPushButton* tryAgain = button(QStringLiteral("Try again"), "try-again", notResponding);
    QObject::connect(tryAgain, &QPushButton::clicked, this, [this] { hub_.repairHelper(); });
    // Kept as a member because refresh() shows or hides it on its own, by whether a repair has
    // been tried. It shares its object name with the button of the approval block, so a search by
    // name has to start from the right block.
    notRespondingSettings_ = button(QStringLiteral("Allow the helper again"), "allow-helper-again", notResponding);
    QObject::connect(notRespondingSettings_, &QPushButton::clicked, this, [this] { hub_.allowHelperAgain(); });
    retryRow->addWidget(tryAgain);
    retryRow->addWidget(notRespondingSettings_);
    retryRow->addStretch(1);
    trouble->addLayout(retryRow);
    add(Block::notResponding, notResponding);

    QWidget* lost = row(holder);
    line(*lost).addWidget(plain(Block::setUpAgain, lost), 1, Qt::AlignVCenter);
    // Makes the same request as the button of the setUp block and has the same object name; the
    // accessible name tells the two apart.
    QPushButton* setUpAgain = button(QStringLiteral("Set up\u2026"), "set-up-helper", lost);
    setUpAgain->setAccessibleName(QStringLiteral("Set up the helper again"));
    QObject::connect(setUpAgain, &QPushButton::clicked, this, [this] { hub_.setUpHelper(); });
    line(*lost).addWidget(setUpAgain, 0, Qt::AlignVCenter);
    add(Block::setUpAgain, lost);

    add(Block::notAuthorized, plain(Block::notAuthorized, holder));
    return holder;
}

void LidClosedPreferences::oldAdminEntrySection() {
    // A section without a title. It is created in any case and hidden as a whole by refresh() when
    // there is no old entry to clean up.
    sudoers_ = addSection();
    sudoers_->setObjectName(QStringLiteral("old-admin-entry"));
    QVBoxLayout& lines = rows(*sudoers_);
    lines.addWidget(SettingsWidgets::text(
        QStringLiteral("An older version of agent zumbrel added an admin entry to this computer. It is no longer used."),
        Style::body, sudoers_));
    QWidget* removeRow = row(sudoers_);
    QPushButton* remove = button(QStringLiteral("Remove the old admin entry\u2026"), "remove-admin-entry", removeRow);
    QObject::connect(remove, &QPushButton::clicked, this, [this] { hub_.removeSudoersEntry(); });
    line(*removeRow).addWidget(remove);
    line(*removeRow).addStretch(1);
    lines.addWidget(removeRow);
}

// Brings all widgets in line with the hub. It can be run again at any time after the constructor
// has built the sections, and its order matters little, as each value is read from the hub and not
// from another widget.
void LidClosedPreferences::refresh() {
    const DetectionSettings& settings = hub_.settings();
    SettingsWidgets::showChecked(*floor_, settings.batteryFloorEnabled);
    // Emits valueChanged if the number differs, and the handler then finds it equal to the hub's
    // and returns.
    stepper_->setValue(settings.batteryFloorPercent);
    stepper_->setEnabled(settings.batteryFloorEnabled);
    floorLabel_->setEnabled(settings.batteryFloorEnabled);
    floorLabel_->setText(qt(Rules::floorLabel(settings.batteryFloorPercent)));
    floorOn_->setVisible(settings.batteryFloorEnabled);
    floorOff_->setVisible(!settings.batteryFloorEnabled);

    const Block shown = Rules::helperBlock(hub_.helperSetup(), hub_.canSetUpHelper());
    // Shows the block whose index matches and hides the rest, so two states of the helper are not
    // seen together.
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        blocks_[i]->setVisible(i == static_cast<std::size_t>(shown));
    // Concerns the button inside its block; while that block is hidden, the button stays unseen
    // whatever is set here.
    notRespondingSettings_->setVisible(Rules::offersLoginItemsWhileNotResponding(hub_.helperRepairTried()));
    const std::optional<HelperSilence> silence = hub_.helperSilence();
    // The text is emptied as well as hidden, so an old message does not linger in the label. The
    // error line below is handled alike.
    notAllowedYet_->setText(silence ? qt(PanelText::helperNotAllowedYet(*silence)) : QString());
    notAllowedYet_->setVisible(silence.has_value());
    const std::optional<std::string>& error = hub_.helperError();
    error_->setText(error ? qt(*error) : QString());
    error_->setVisible(error.has_value());

    // Without a working helper the switch is off, whatever the user's stored wish, which is kept.
    const bool helperEnabled = Rules::stayAwakeSwitchEnabled(hub_.helperStatus());
    // With the wish stored as on and no working helper, the switch is off and disabled. Once the
    // helper works, the next refresh shows it as on again without the user choosing anew.
    SettingsWidgets::showChecked(*stayAwake_, settings.stayAwakeLidClosedOnBattery && helperEnabled);
    stayAwake_->setEnabled(helperEnabled);
    setUpFirst_->setVisible(!helperEnabled);
    SettingsWidgets::showChecked(*displayOff_, settings.displayOffLidClosed);
    const bool sensor = hub_.hasLidAngleSensor();
    // Dimming needs the display to go off: while it cannot, the switch is off and the wish kept.
    SettingsWidgets::showChecked(*dim_, settings.dimAsLidCloses && settings.displayOffLidClosed);
    dim_->setEnabled(settings.displayOffLidClosed);
    // Without the sensor the switch and its explanation are hidden, but the stored wish is not
    // touched.
    dim_->setVisible(sensor);
    dimExplanation_->setVisible(sensor);

    sudoers_->setVisible(hub_.needsSudoersCleanup());
}

} // namespace velkaro
