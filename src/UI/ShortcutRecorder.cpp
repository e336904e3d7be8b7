#include "UI/ShortcutRecorder.hpp"

#include "UI/PanelFonts.hpp"
#include "UI/SettingsWidgets.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velkaro {
namespace {

constexpr const char* valueProperty = "velkaro.accessibleValue";
constexpr int iconSide = 16;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The field as assistive technology sees it: a button named as the shortcut of the row
// ("Shortcut to pause for 1 hour") whose value and description are what the field shows,
// "None" when no shortcut is in force: a button has no value on every bridge.
class FieldAccessible final : public QAccessibleWidget {
  public:
    explicit FieldAccessible(QPushButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value || kind == QAccessible::Description)
            return widget()->property(valueProperty).toString();
        return QAccessibleWidget::text(kind);
    }
    [[nodiscard]] QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            static_cast<QPushButton*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

Shortcut::Modifiers modifiers(Qt::KeyboardModifiers held) {
    Shortcut::Modifiers result;
    if (held & Qt::ControlModifier) result.raw |= Shortcut::Modifiers::control;
    if (held & Qt::AltModifier) result.raw |= Shortcut::Modifiers::option;
    if (held & Qt::ShiftModifier) result.raw |= Shortcut::Modifiers::shift;
    if (held & Qt::MetaModifier) result.raw |= Shortcut::Modifiers::command; // Super on X11
    return result;
}

constexpr const char* clearSymbol = "xmark.circle.fill";
constexpr const char* restoreSymbol = "arrow.counterclockwise.circle.fill";

// A borderless button of `symbol`, named `name` (which says whose shortcut it changes) with
// the shorter `tip` as its tool tip.
QToolButton* iconButton(const char* symbol, const QString& name, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true); // borderless
    button->setIcon(SettingsWidgets::symbol(symbol, iconSide)(parent->palette()));
    button->setIconSize(QSize(iconSide, iconSide));
    button->setAccessibleName(name);
    button->setToolTip(tip);
    return button;
}

// "Pause for 1 hour" as it goes on after "the shortcut to": its first letter in lower case.
QString asPurpose(const QString& title) {
    return title.isEmpty() ? title : title.front().toLower() + title.mid(1);
}

} // namespace

ShortcutRecorder::ShortcutRecorder(const QString& title, std::shared_ptr<KeyTranslating> keys, Set set,
                                   std::function<void(bool)> setRecording, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), set_(std::move(set)),
      setRecording_(std::move(setRecording)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* label = new QLabel(title, this);
    label->setFont(PanelFonts::font(PanelFonts::Style::body));
    // The field grows to show its shortcut whole ("Ctrl+Alt+Shift+Super+Page Down"); the
    // title takes the rest of the row, on two lines where that is short.
    label->setWordWrap(true);
    row->addWidget(label, 1);
    // Each row has these two: their names say which shortcut they change.
    clear_ = iconButton(clearSymbol, QStringLiteral("Clear the shortcut to %1").arg(asPurpose(title)),
                        QStringLiteral("Clear shortcut"), this);
    restore_ =
        iconButton(restoreSymbol, QStringLiteral("Restore the default shortcut to %1").arg(asPurpose(title)),
                   QStringLiteral("Restore default shortcut"), this);
    field_ = new QPushButton(this);
    field_->setFont(PanelFonts::font(PanelFonts::Style::body));
    field_->setMinimumWidth(fieldTextWidth + 2 * style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, field_));
    field_->setAccessibleName(QStringLiteral("Shortcut to %1").arg(asPurpose(title)));
    QAccessible::registerAccessibleInterface(new FieldAccessible(field_));
    for (QWidget* part : {static_cast<QWidget*>(clear_), static_cast<QWidget*>(restore_), static_cast<QWidget*>(field_)})
        row->addWidget(part, 0, Qt::AlignVCenter);
    column->addLayout(row);

    problem_ = SettingsWidgets::tonedText(QString(), PanelFonts::Style::callout, this, SettingsWidgets::Tone::orange);
    problem_->hide();
    column->addWidget(problem_);

    // Copies: a call may rebuild this row.
    QObject::connect(clear_, &QToolButton::clicked, this, [this] {
        if (const Set handOver = set_) handOver(std::nullopt);
    });
    QObject::connect(restore_, &QToolButton::clicked, this, [this] {
        if (const auto reset = reset_) reset();
    });
    QObject::connect(field_, &QPushButton::clicked, this, [this] {
        if (recording_)
            stop();
        else
            start();
    });
    update();
}

ShortcutRecorder::~ShortcutRecorder() {
    stop();
}

QString ShortcutRecorder::text(ShortcutProblem problem) {
    switch (problem) {
    case ShortcutProblem::needsModifier:
        return QStringLiteral("Add Ctrl, Alt or Super to the shortcut");
    case ShortcutProblem::usedBySystem:
        return QStringLiteral("The desktop already uses this shortcut");
    case ShortcutProblem::usedTwice:
        return QStringLiteral("The other shortcut of agent zumbrel already uses these keys");
    case ShortcutProblem::usedByAnotherApp:
        return QStringLiteral("This shortcut is already used by another app");
    }
    return {};
}

void ShortcutRecorder::setShortcut(const std::optional<Shortcut>& shortcut) {
    if (shortcut == shortcut_) return;
    shortcut_ = shortcut;
    update();
}

void ShortcutRecorder::setProblem(std::optional<ShortcutProblem> problem) {
    problem_->setText(problem ? text(*problem) : QString());
    problem_->setVisible(problem.has_value());
}

void ShortcutRecorder::setReset(std::function<void()> reset) {
    reset_ = std::move(reset);
    update();
}

void ShortcutRecorder::start() {
    if (recording_) return;
    recording_ = true;
    update();
    if (setRecording_) setRecording_(true);
    qApp->installEventFilter(this);
    // An active grab of the keyboard: a combination that another program holds as its hot
    // key comes here too, and so does one of the desktop's.
    if (SettingsWidgets::platformShowsWindows()) grabKeyboard();
}

void ShortcutRecorder::stop() {
    if (!recording_) return;
    if (QWidget::keyboardGrabber() == this) releaseKeyboard();
    qApp->removeEventFilter(this);
    recording_ = false;
    update();
    if (setRecording_) setRecording_(false);
}

bool ShortcutRecorder::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        event->accept(); // the key goes on as a key press, to the branch below, not to a shortcut
        return true;
    case QEvent::KeyPress:
        keyPressed(static_cast<const QKeyEvent&>(*event));
        return true;
    case QEvent::WindowDeactivate:
        stop();
        return false;
    default:
        return false;
    }
}

void ShortcutRecorder::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    clear_->setIcon(SettingsWidgets::symbol(clearSymbol, iconSide)(palette()));
    restore_->setIcon(SettingsWidgets::symbol(restoreSymbol, iconSide)(palette()));
}

void ShortcutRecorder::hideEvent(QHideEvent* event) {
    stop();
    QWidget::hideEvent(event);
}

void ShortcutRecorder::keyPressed(const QKeyEvent& event) {
    const auto key = keys_ ? keys_->key(event.nativeScanCode()) : std::nullopt;
    if (!key) return; // a modifier, the keypad, a key the keyboard map does not know
    const RecordedPress press = RecordedPress::of(*key, modifiers(event.modifiers()));
    switch (press.kind) {
    case RecordedPress::Kind::ignored:
        return;
    case RecordedPress::Kind::cancelled:
        stop();
        return;
    case RecordedPress::Kind::cleared:
    case RecordedPress::Kind::recorded: {
        const Set set = set_; // the call may rebuild this row
        stop();
        if (set) set(press.shortcut);
        return;
    }
    }
}

void ShortcutRecorder::update() {
    clear_->setVisible(shortcut_.has_value() && !recording_);
    restore_->setVisible(static_cast<bool>(reset_) && !recording_);
    const QString pressKeys = QStringLiteral("Press the keys");
    const QString shown = shortcut_ ? qt(shortcut_->text()) : QString();
    field_->setText(recording_ ? pressKeys : shortcut_ ? shown : QStringLiteral("Record shortcut"));
    const QString value = recording_ ? pressKeys : shortcut_ ? shown : QStringLiteral("None");
    if (field_->property(valueProperty).toString() == value) return;
    field_->setProperty(valueProperty, value);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(field_, value);
        QAccessible::updateAccessibility(&changed);
        QAccessibleEvent described(field_, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
}

} // namespace velkaro
