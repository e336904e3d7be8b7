/*
 * Builds the scrolling form that preference tabs share and keeps it in step with the settings hub.
 * A concrete tab adds its sections and controls, then calls `follow`, which subscribes and fills
 * in the values for the first time. From then on hub changes and the user's switches both end in
 * the tab's `refresh`.
 */
#include "UI/PreferencesForm.hpp"

#include "UI/SettingsWidgets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace velkaro {
namespace {

// A combo box that leaves the wheel to its parent, so scrolling past it cannot alter a setting.
class MenuPicker final : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); } // to the scrolling form
};

} // namespace

PreferencesForm::PreferencesForm(SettingsHub& hub, QWidget* parent)
    : TabOrder::ScrollArea(parent), hub_(hub), form_(new QWidget()), sections_(new QVBoxLayout(form_)) {
    // No stop of Tab's own, which would show nothing: Tab goes to the controls inside, and
    // the form scrolls the focused one into sight.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_->setObjectName(QStringLiteral("form"));
    const int margin = SettingsWidgets::formMargin;
    sections_->setContentsMargins(margin, margin, margin, margin);
    sections_->setSpacing(SettingsWidgets::sectionSpacing);
    // The stretch stays last and takes up spare height, which keeps the sections at the top.
    sections_->addStretch(1);
    setWidget(form_);
}

PreferencesForm::~PreferencesForm() {
    // Empty when the tab never called `follow`.
    if (subscription_) hub_.unsubscribe(*subscription_);
}

// Not called from this class's constructor, because `refresh` is pure virtual until the concrete
// tab is constructed.
void PreferencesForm::follow() {
    subscription_ = hub_.subscribe([this] { refresh(); });
    refresh();
}

int PreferencesForm::fullHeight(int width) {
    // Brings the layout up to date first, so that sections added just before are measured.
    sections_->activate();
    const int frames = 2 * frameWidth();
    const int content = form_->hasHeightForWidth() ? form_->heightForWidth(width - frames) : form_->sizeHint().height();
    return content + frames;
}

QGroupBox* PreferencesForm::addSection(const QString& header) {
    QGroupBox* section = SettingsWidgets::section(header, form_);
    addSection(section);
    return section;
}

void PreferencesForm::addSection(QGroupBox* section) {
    section->setParent(form_);
    sections_->insertWidget(sections_->count() - 1, section); // above the closing stretch
}

// The unchecked cast requires a section whose layout is a `QVBoxLayout`, also for one passed in
// from elsewhere.
QVBoxLayout& PreferencesForm::rows(QGroupBox& section) { return *static_cast<QVBoxLayout*>(section.layout()); }

QLabel* PreferencesForm::explanation(const QString& text, QWidget* parent) const {
    return SettingsWidgets::secondaryText(text, PanelFonts::Style::callout, parent);
}

QComboBox* PreferencesForm::picker(QWidget* parent) {
    auto* box = new MenuPicker(parent);
    box->setFont(PanelFonts::font(PanelFonts::Style::body));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

QCheckBox* PreferencesForm::addSwitch(QVBoxLayout& rows, QWidget* parent, const QString& title,
                                      std::function<void(bool on)> ask) {
    auto* box = new QCheckBox(title, parent);
    box->setFont(PanelFonts::font(PanelFonts::Style::body));
    // `toggled` also fires when code changes the box, so `refresh` must set it in a way that does
    // not signal, or it would ask the hub again. `ask` must hold a function, as calling an empty
    // one throws.
    QObject::connect(box, &QCheckBox::toggled, this, [this, ask = std::move(ask)](bool on) {
        ask(on);
        refresh();
    });
    rows.addWidget(box);
    return box;
}

} // namespace velkaro
