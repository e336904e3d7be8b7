#include "UI/PreferencesView.hpp"

#include "UI/AgentPreferences.hpp"
#include "UI/Color.hpp"
#include "UI/FocusRing.hpp"
#include "UI/GeneralPreferences.hpp"
#include "UI/Ink.hpp"
#include "UI/LidClosedPreferences.hpp"
#include "UI/Panel/FocusMark.hpp"
#include "UI/PanelFonts.hpp"
#include "UI/ShortcutPreferences.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/SymbolIcons.hpp"
#include "UI/TabOrder.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QTabBar>

#include <algorithm>

namespace velkaro {
namespace {

constexpr std::array allTabs{PreferencesTab::general, PreferencesTab::alerts,    PreferencesTab::shortcuts,
                             PreferencesTab::agents,  PreferencesTab::lidClosed, PreferencesTab::about};

constexpr int glyphSide = 20;
constexpr int barHeight = 54;
constexpr int tabPadding = 10; // beside the label, on each side

// The tabs as a toolbar: each label under its glyph, the whole bar as wide as the window
// (the room left over shared out evenly), the chosen tab on a soft plate in the brand
// colour with its glyph and label in the blue for text, the others in the secondary
// colour, ringed while the keyboard gave the bar its focus (not a click, not the window's
// opening). The labels stay the tabs' texts, so assistive technology reads them.
class PreferencesTabBar final : public QTabBar {
  public:
    PreferencesTabBar(int width, QWidget* parent) : QTabBar(parent), width_(width) {
        setFont(PanelFonts::font(PanelFonts::Style::callout));
        setDrawBase(false);
        setExpanding(false);
        setUsesScrollButtons(false);
        setElideMode(Qt::ElideNone);
        FocusMark::track(*this);
    }

  protected:
    [[nodiscard]] QSize tabSizeHint(int index) const override {
        int natural = 0;
        for (int i = 0; i < count(); ++i)
            natural += naturalWidth(i);
        const int spare = std::max(0, width_ - natural);
        const int share = count() > 0 ? spare / count() : 0;
        const int extra = index == count() - 1 ? spare - share * (count() - 1) : share; // the last takes the rest
        return {naturalWidth(index) + extra, barHeight};
    }
    [[nodiscard]] QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor brand = Color::brand();
        const QColor ink = SettingsWidgets::secondary(palette());
        const QColor chosenInk = Ink::link(palette());
        for (int i = 0; i < count(); ++i) {
            const QRect box = tabRect(i);
            const bool chosen = i == currentIndex();
            if (chosen) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(brand.red(), brand.green(), brand.blue(), 28));
                painter.drawRoundedRect(QRectF(box).adjusted(3, 4, -3, -4), 6, 6);
                if (FocusMark::shows(*this)) {
                    // The panel's mark, which stands out in either scheme.
                    painter.setPen(QPen(FocusMark::colour(palette()), 2));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawRoundedRect(QRectF(box).adjusted(4, 5, -4, -5), 6, 6);
                }
            }
            const QColor colour = chosen ? chosenInk : ink;
            const QRectF glyph(box.center().x() - glyphSide / 2.0 + 0.5, box.top() + 8, glyphSide, glyphSide);
            SymbolIcons::paint(painter, std::string_view(symbolOf(i)), glyph, colour);
            painter.setPen(colour);
            painter.setFont(font());
            painter.drawText(QRect(box.left(), box.top() + 30, box.width(), box.height() - 30),
                             Qt::AlignHCenter | Qt::AlignTop, tabText(i));
        }
        painter.setPen(QPen(QColor(0, 0, 0, 30), 1));
        painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }

  private:
    [[nodiscard]] int naturalWidth(int index) const {
        return std::max(glyphSide, fontMetrics().horizontalAdvance(tabText(index))) + 2 * tabPadding;
    }
    [[nodiscard]] std::string_view symbolOf(int index) const {
        return index >= 0 && index < static_cast<int>(allTabs.size())
                   ? PreferencesView::symbol(allTabs[static_cast<std::size_t>(index)])
                   : std::string_view();
    }

    int width_;
};

} // namespace

PreferencesView::PreferencesView(Parts parts, QWidget* parent) : QTabWidget(parent), hub_(parts.hub) {
    setObjectName(QStringLiteral("preferences"));
    setFixedSize(windowWidth, windowHeight);
    setTabBar(new PreferencesTabBar(windowWidth, this));
    setDocumentMode(true);
    // The tab bar takes the focus, never the tab widget around it, which assistive technology
    // would find as a focusable (or, through the bar as its proxy, focused) filler named by
    // nothing; the window opens with the focus on the bar (`showEvent`).
    setFocusPolicy(Qt::NoFocus); // also the bar's, its focus proxy until the next line
    setFocusProxy(nullptr);
    tabBar()->setFocusPolicy(Qt::TabFocus); // a stop of Tab, as the toolkit's tab bars are
    FocusRing::follow(*this);

    for (const PreferencesTab tab : allTabs) {
        QWidget* page = nullptr;
        switch (tab) {
        case PreferencesTab::general:
            page = new GeneralPreferences(hub_);
            break;
        case PreferencesTab::alerts:
            page = new AlertPreferences(hub_, nullptr, parts.timeOfDay);
            break;
        case PreferencesTab::shortcuts:
            page = new ShortcutPreferences(parts.shortcuts, parts.keys);
            break;
        case PreferencesTab::agents:
            page = new AgentPreferences(hub_);
            break;
        case PreferencesTab::lidClosed:
            page = new LidClosedPreferences(hub_);
            break;
        case PreferencesTab::about:
            page = new AboutPreferences(hub_, parts.about);
            break;
        }
        addTab(page, label(tab));
    }
    // The desktop's keys for the next and the previous tab, wherever the focus is in the window.
    for (const auto& [keys, by] : {std::pair{QKeyCombination(Qt::CTRL, Qt::Key_Tab), 1},
                                   std::pair{QKeyCombination(Qt::CTRL, Qt::Key_PageDown), 1},
                                   std::pair{QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Tab), -1},
                                   std::pair{QKeyCombination(Qt::CTRL, Qt::Key_PageUp), -1}})
        QObject::connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this,
                         [this, by] { turn(by); });
    followHub();
    // Only now: adding the tabs chose the first, which is no choice of the user's.
    QObject::connect(this, &QTabWidget::currentChanged, this, [this](int index) { chosen(index); });
    subscription_ = hub_.subscribe([this] { followHub(); });
}

PreferencesView::~PreferencesView() {
    if (subscription_) hub_.unsubscribe(*subscription_);
}

QString PreferencesView::label(PreferencesTab tab) {
    switch (tab) {
    case PreferencesTab::general:
        return QStringLiteral("General");
    case PreferencesTab::alerts:
        return QStringLiteral("Notifications");
    case PreferencesTab::shortcuts:
        return QStringLiteral("Shortcuts");
    case PreferencesTab::agents:
        return QStringLiteral("Agents");
    case PreferencesTab::lidClosed:
        return QStringLiteral("Battery and lid");
    case PreferencesTab::about:
        return QStringLiteral("About");
    }
    return {};
}

std::string_view PreferencesView::symbol(PreferencesTab tab) {
    switch (tab) {
    case PreferencesTab::general:
        return "gearshape";
    case PreferencesTab::alerts:
        return "bell";
    case PreferencesTab::shortcuts:
        return "keyboard";
    case PreferencesTab::agents:
        return "terminal";
    case PreferencesTab::lidClosed:
        return "laptopcomputer";
    case PreferencesTab::about:
        return "info.circle";
    }
    return {};
}

void PreferencesView::showEvent(QShowEvent* event) {
    QTabWidget::showEvent(event);
    if (event->spontaneous()) return; // the desktop mapped it again, as after minimising
    if (!window()->focusWidget()) tabBar()->setFocus(Qt::OtherFocusReason);
    followHub();
    retitle();
    hub_.refreshForPreferences();
}

void PreferencesView::keyPressEvent(QKeyEvent* event) {
    if (SettingsWidgets::clickFocusedOnEnter(*this, *event)) return;
    QTabWidget::keyPressEvent(event);
}

bool PreferencesView::focusNextPrevChild(bool next) { return TabOrder::move(*this, next); }

void PreferencesView::turn(int by) {
    // The bar takes the focus from a control of the tab that goes, so that the next Tab goes
    // into the new tab from its top; it shows the mark, as the keyboard used it.
    QWidget* focus = QApplication::focusWidget();
    if (focus == tabBar())
        FocusMark::markInPlace(*tabBar());
    else if (focus && isAncestorOf(focus))
        tabBar()->setFocus(Qt::ShortcutFocusReason);
    const int tabs = count();
    if (tabs > 0) setCurrentIndex(((currentIndex() + by) % tabs + tabs) % tabs);
}

void PreferencesView::followHub() {
    following_ = true;
    setCurrentIndex(static_cast<int>(hub_.preferencesTab()));
    following_ = false;
    retitle();
}

void PreferencesView::chosen(int index) {
    retitle();
    if (following_ || index < 0 || index >= static_cast<int>(allTabs.size())) return;
    hub_.setPreferencesTab(allTabs[static_cast<std::size_t>(index)]);
}

void PreferencesView::retitle() {
    const int index = currentIndex();
    if (index < 0 || index >= static_cast<int>(allTabs.size())) return;
    window()->setWindowTitle(label(allTabs[static_cast<std::size_t>(index)]));
}

} // namespace velkaro
