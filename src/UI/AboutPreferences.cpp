/*
 * Builds the settings page with the version, the links and the steps to take before removal. The
 * constructor makes the widgets once; afterwards refresh() reads the hub again and changes just
 * titles, visibility and the update button's state. The builder, help and contact links all go
 * through open(), which reports a failure on one line kept in the help section. The removal rows
 * share one builder, step(), which hands back the labels and marks that refresh() needs later.
 */
#include "UI/AboutPreferences.hpp"

#include "Models/AppVersion.hpp"
#include "UI/Model/AboutPreferencesRules.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/SymbolIcons.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velkaro {
namespace {

namespace Rules = AboutPreferencesRules;
using SettingsWidgets::button;
using SettingsWidgets::qt;
using Style = PanelFonts::Style;

// Width and height of the mark in device-independent pixels: at a device ratio of 2 it covers 36
// pixels each way.
constexpr int doneSide = 18;

// A row: the title, a flexible space, then `trailing`.
QHBoxLayout* titled(const QString& title, QWidget* trailing, QWidget* parent) {
    // Made without a parent: the caller adds it to the section's rows, which take it over.
    // `parent` is for the title label, whose stretch of 1 pushes `trailing` to the far edge.
    auto* line = new QHBoxLayout();
    line->addWidget(SettingsWidgets::text(title, Style::body, parent), 1, Qt::AlignVCenter);
    line->addWidget(trailing, 0, Qt::AlignVCenter);
    return line;
}

// A finished step's mark, drawn at the device's own ratio in the green of the scheme it is
// drawn in, which stands out from either window as the system's green does not from a dark
// one; assistive technology reads "Done".
class DoneMark final : public QLabel {
  public:
    explicit DoneMark(QWidget* parent) : QLabel(parent) {
        setFixedSize(doneSide, doneSide);
        setAccessibleName(QStringLiteral("Done"));
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The palette is read at each paint, so a change of colour scheme needs no stored colour
        // updated here.
        SymbolIcons::paint(painter, "checkmark.circle.fill", QRectF(rect()),
                           SettingsWidgets::toneText(SettingsWidgets::Tone::green, palette()));
    }
};

} // namespace

AboutPreferences::AboutPreferences(SettingsHub& hub, Actions actions, QWidget* parent)
    : PreferencesForm(hub, parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("about-preferences"));
    aboutSection();
    helpSection();
    removeSection();
    // Comes last because refresh() dereferences widgets that aboutSection() and removeSection()
    // create; nothing may call it before both have run.
    follow();
}

const QUrl& AboutPreferences::builderURL() {
    static const QUrl url(qt(AppLinks::builder()));
    return url;
}

// Clears the message of an earlier attempt, then passes the address to the `open` action, or to
// Qt's desktop services when that action is unset. The action receives `failed` and reports
// through it.
void AboutPreferences::open(const QUrl& address) {
    openFailure_->hide();
    // The action may keep this function and call it after the page is gone; the QPointer is null
    // by then and the report is dropped.
    auto failed = [line = QPointer<QLabel>(openFailure_), address](OpenFailure why) {
        if (!line) return;
        const QString missing = why == OpenFailure::noOpener
                                    ? QStringLiteral("No program that opens web and mail addresses is installed: "
                                                     "install the xdg-utils package.")
                                    : QStringLiteral("Set a default web browser and mail program in your desktop's "
                                                     "settings.");
        // Both values go into a single arg() call, which fills the places in one pass. With two
        // chained calls, an address containing "%2F" would have its "%2" replaced by the advice.
        line->setText(QStringLiteral("Nothing on this computer opened %1. %2")
                          .arg(qt(PanelText::shownAddress(address.toString().toStdString())), missing));
        line->show();
    };
    // openUrl() tells success or failure but no reason, so its failure counts as notTaken and the
    // message advises setting a default browser and mail program.
    if (actions_.open) actions_.open(address, std::move(failed));
    else if (!QDesktopServices::openUrl(address)) failed(OpenFailure::notTaken);
}

void AboutPreferences::aboutSection() {
    QGroupBox* section = addSection(QStringLiteral("About"));
    QVBoxLayout& lines = rows(*section);

    update_ = button(QStringLiteral("Check for updates\u2026"), "check-for-updates", section);
    // `this` as the context object ends the connection with the page. The action is tested first
    // because calling an empty std::function throws; when unset, the click does nothing. The other
    // action buttons follow the same pattern.
    QObject::connect(update_, &QPushButton::clicked, this, [this] {
        if (actions_.checkForUpdates) actions_.checkForUpdates();
    });
    auto* version = new QHBoxLayout();
    auto* versionText = SettingsWidgets::text(qt(AppVersion::current()), Style::body, section);
    versionText->setObjectName(QStringLiteral("version"));
    versionText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->addWidget(versionText, 0, Qt::AlignVCenter);
    version->addStretch(1);
    version->addWidget(update_, 0, Qt::AlignVCenter);
    lines.addLayout(version);

    lines.addWidget(explanation(
        QStringLiteral("While it keeps the computer awake, agent zumbrel holds the \"idle\" and \"sleep\" locks of the "
                       "system's login manager, so the computer stays awake on battery and when plugged in. The "
                       "display may still sleep. For a closed lid on battery, its helper also holds the lid-switch "
                       "lock while the lid is closed, and lets it go when agent zumbrel stops or quits."),
        section));

    // Three widgets in a row read as one phrase, "a … utility", with the name as a link. The
    // spacing stands in for the gaps between words, and the closing stretch keeps the pieces
    // together.
    auto* byline = new QHBoxLayout();
    byline->setSpacing(4);
    byline->addWidget(explanation(QStringLiteral("a"), section), 0, Qt::AlignVCenter);
    QPushButton* maker = SettingsWidgets::linkButton(qt(AppLinks::builderName()), Style::callout, section);
    maker->setObjectName(QStringLiteral("builder-link"));
    // The site's name alone would not say what the link does.
    maker->setAccessibleName(QStringLiteral("Open %1's web site").arg(qt(AppLinks::builderName())));
    QObject::connect(maker, &QPushButton::clicked, this, [this] { open(builderURL()); });
    byline->addWidget(maker, 0, Qt::AlignVCenter);
    byline->addWidget(explanation(QStringLiteral("utility"), section), 0, Qt::AlignVCenter);
    byline->addStretch(1);
    lines.addLayout(byline);

    auto* ends = new QHBoxLayout();
    QPushButton* setup = button(QStringLiteral("Show setup again"), "show-setup", section);
    QObject::connect(setup, &QPushButton::clicked, this, [this] {
        if (actions_.showSetup) actions_.showSetup();
    });
    QPushButton* quit = button(QStringLiteral("Quit agent zumbrel"), "quit", section);
    QObject::connect(quit, &QPushButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });
    ends->addWidget(setup);
    ends->addStretch(1);
    ends->addWidget(quit);
    lines.addLayout(ends);
}

// Creates `openFailure_`, which open() uses unconditionally. The builder link is connected
// earlier, in aboutSection(), but reads the member at the click, so this section has to exist
// before the page takes input.
void AboutPreferences::helpSection() {
    QGroupBox* section = addSection(QStringLiteral("Help"));
    QVBoxLayout& lines = rows(*section);
    QPushButton* help = SettingsWidgets::linkButton(QStringLiteral("Open help"), Style::body, section);
    help->setObjectName(QStringLiteral("help-link"));
    QObject::connect(help, &QPushButton::clicked, this, [this] { open(QUrl(qt(AppLinks::help()))); });
    lines.addLayout(titled(QStringLiteral("Questions and answers"), help, section));

    const QUrl contact(qt(AppLinks::contact()));
    // path() leaves out the scheme and any query, so a mailto: link is shown as the bare address
    // while the click still opens the full URL.
    QPushButton* mail = SettingsWidgets::linkButton(contact.path(), Style::body, section);
    mail->setObjectName(QStringLiteral("contact-link"));
    QObject::connect(mail, &QPushButton::clicked, this, [this, contact] { open(contact); });
    lines.addLayout(titled(QStringLiteral("Contact"), mail, section));
    openFailure_ = SettingsWidgets::errorLine(QString(), section);
    openFailure_->setObjectName(QStringLiteral("open-failure"));
    openFailure_->hide();
    lines.addWidget(openFailure_);
}

void AboutPreferences::removeSection() {
    QGroupBox* section = addSection(QStringLiteral("Remove agent zumbrel"));
    QVBoxLayout& lines = rows(*section);
    lines.setSpacing(12);
    lines.addWidget(explanation(
        QStringLiteral("Do these steps before you remove the agent-zumbrel package, so nothing of it stays "
                       "on your computer."),
        section));

    turnOff_ = button(QStringLiteral("Turn off"), "turn-off-hooks", section);
    QObject::connect(turnOff_, &QPushButton::clicked, this, [this] {
        // The hooks are looked up at the click, not taken from the last refresh(), so what is
        // turned off matches the hub's state now. The refresh() after it updates the row at once.
        Rules::turnOffHooks(hub_, Rules::hooksOn(hub_.hookStatuses()));
        refresh();
    });
    // The title starts empty and the mark visible; refresh() sets both from the hub's state.
    hooksTitle_ = step(lines, section,
                       QStringLiteral("This removes the lines that agent zumbrel added to the settings files of your "
                                      "agents."),
                       turnOff_, &hooksDone_);

    removeHelper_ = button(QStringLiteral("Remove"), "remove-helper", section);
    removeHelper_->setAccessibleName(QStringLiteral("Remove the helper")); // not a bare "Remove"
    // Just asks the hub: the row keeps its button until a refresh() finds the helper no longer
    // removable.
    QObject::connect(removeHelper_, &QPushButton::clicked, this, [this] { hub_.removeHelper(); });
    helperTitle_ = step(lines, section,
                        QStringLiteral("This removes the helper, the small system service that keeps the "
                                       "computer awake with the lid closed on battery."),
                        removeHelper_, &helperDone_);

    QPushButton* finder = button(QStringLiteral("Show in File Manager"), "show-in-file-manager", section);
    QObject::connect(finder, &QPushButton::clicked, this, [this] {
        if (actions_.showInFileManager) actions_.showInFileManager();
    });
    // This step has no state to follow: it passes no place for a mark, and its title is set once
    // here, as refresh() does not touch it.
    QLabel* help = nullptr;
    QLabel* last = step(lines, section, packageRemoval(actions_.installedIn), finder, nullptr, &help);
    last->setText(QStringLiteral("Quit and remove the package"));
    help->setTextInteractionFlags(Qt::TextSelectableByMouse); // the command can be copied
}

// For "/opt/x" the text has three lines: "Installed in /opt/x", the lead-in and the command. An
// empty path leaves the last two.
QString AboutPreferences::packageRemoval(const std::filesystem::path& installedIn) {
    // The folder and the command each on a line of their own, so that neither breaks.
    const QString command = QStringLiteral("In a terminal, run:\nsudo apt remove agent-zumbrel");
    if (installedIn.empty()) return command;
    return QStringLiteral("Installed in %1\n").arg(QString::fromStdString(installedIn.string())) + command;
}

// Adds one row: title over help text on the left with all the spare width, then the button, then a
// mark if `done` is given. Returns the title without text, for the caller or refresh() to fill.
// `done` and `helpLabel` are outputs, and either may be null.
QLabel* AboutPreferences::step(QVBoxLayout& rows, QWidget* parent, const QString& help, QPushButton* action,
                               QWidget** done, QLabel** helpLabel) {
    auto* line = new QHBoxLayout();
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* title = SettingsWidgets::text(QString(), Style::body, parent);
    texts->addWidget(title);
    QLabel* helpText = explanation(help, parent);
    texts->addWidget(helpText);
    if (helpLabel) *helpLabel = helpText;
    line->addLayout(texts, 1);
    line->addSpacing(8);
    line->addWidget(action, 0, Qt::AlignVCenter);
    if (done) {
        // Placed right after the button: a Qt layout gives hidden widgets no room, so when
        // refresh() hides the button the mark takes its place.
        auto* mark = new DoneMark(parent);
        line->addWidget(mark, 0, Qt::AlignVCenter);
        *done = mark;
    }
    rows.addLayout(line);
    return title;
}

// Can run any number of times, since it derives everything from the hub and the actions and keeps
// no state of its own.
void AboutPreferences::refresh() {
    // Without a `canCheckForUpdates` action the button stays disabled.
    update_->setEnabled(actions_.canCheckForUpdates && actions_.canCheckForUpdates());

    const std::vector<HookCatalogEntry> hooksOn = Rules::hooksOn(hub_.hookStatuses());
    hooksTitle_->setText(qt(Rules::hooksStepTitle(hooksOn)));
    // Must follow the setText() above, as it copies the title just written.
    turnOff_->setAccessibleName(hooksTitle_->text()); // which agents' hooks it turns off
    turnOff_->setVisible(!hooksOn.empty());
    hooksDone_->setVisible(hooksOn.empty());

    // One answer drives the title, button and mark, so they cannot disagree: when it is false the
    // button is hidden and the mark shown.
    const bool removable = Rules::helperRemovable(hub_.helperStatus(), hub_.helperSetup());
    helperTitle_->setText(qt(Rules::helperStepTitle(removable)));
    removeHelper_->setVisible(removable);
    helperDone_->setVisible(!removable);
}

} // namespace velkaro
