#include "UI/OnboardingWindow.hpp"

#include "UI/OnboardingView.hpp"
#include "UI/SettingsWidgets.hpp"
#include "UI/WindowActivation.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace velkaro {

// The top-level window around the pages, and the container that hands them the hub's
// values while it is open.
class OnboardingWindow::Window final : public QWidget {
  public:
    Window(SettingsHub& hub, OnboardingContainer::Prepared prepared, std::function<void()> finish,
           std::function<void()> closed, std::function<QRect()> area)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          hub_(hub), plan_(std::move(prepared.plan)), firstRun_(prepared.firstRun),
          closed_(std::move(closed)), area_(std::move(area)) {
        setObjectName(QStringLiteral("setup-window"));
        setWindowTitle(QString::fromLatin1(title));
        setAttribute(Qt::WA_DeleteOnClose, false);
        view_ = new OnboardingView(OnboardingContainer::inputs(hub_, plan_, firstRun_),
                                   OnboardingContainer::actions(hub_, std::move(finish)), hub_.installFolder(), this);
        view_->onLayoutChanged = [this] { fit(); };
        subscription_ = hub_.subscribe([this] { view_->setInputs(OnboardingContainer::inputs(hub_, plan_, firstRun_)); });
        fit();
    }

    ~Window() override { detach(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Stops following the hub.
    void detach() {
        if (subscription_) hub_.unsubscribe(*subscription_);
        subscription_.reset();
    }

    [[nodiscard]] OnboardingView& view() const { return *view_; }

    void centre() {
        const QRect area = availableArea();
        if (area.isEmpty()) return;
        move(area.center() - QPoint(width() / 2, height() / 2));
        keepInside(area);
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (closed_) closed_();
    }
    // Escape closes it as its close button does.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // The window manager's frame is known once the window is up, and a window manager may
    // place the window elsewhere; a window restored from minimised is shown again too.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        fit();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (isVisible()) fit();
    }

  private:
    // Where the window may lie: the screen less the desktop's panels; empty when unknown.
    [[nodiscard]] QRect availableArea() const {
        if (area_) return area_();
        const QScreen* shown = screen();
        return shown ? shown->availableGeometry() : QRect();
    }

    // The window takes the height the page needs at its width, as far as the screen's
    // available area allows (the page then scrolls), and lies inside that area. Not while the
    // window manager has it minimised: the toolkit takes any change of a minimised window's
    // geometry for the end of that state and maps the window, which the window manager then
    // shows with the focus. It is fitted when it is shown again.
    void fit() {
        if (isMinimized()) return;
        const QRect area = availableArea();
        int height = view_->heightForWidth(OnboardingView::windowWidth);
        const int decorations = frameGeometry().height() - this->height();
        if (!area.isEmpty()) height = std::min(height, area.height() - decorations);
        const QSize size(OnboardingView::windowWidth, height);
        view_->setGeometry(QRect(QPoint(0, 0), size));
        if (size != this->size() || minimumSize() != maximumSize()) setFixedSize(size);
        if (!area.isEmpty()) keepInside(area);
    }

    // Moves the window, frame included, the least that brings it inside `area`.
    void keepInside(const QRect& area) {
        const QRect frame = frameGeometry();
        const auto shift = [](int low, int high, int areaLow, int areaHigh) {
            if (high > areaHigh) return std::max(areaHigh - high, areaLow - low);
            return low < areaLow ? areaLow - low : 0;
        };
        const QPoint by(shift(frame.left(), frame.right(), area.left(), area.right()),
                        shift(frame.top(), frame.bottom(), area.top(), area.bottom()));
        if (!by.isNull()) move(pos() + by);
    }

    SettingsHub& hub_;
    OnboardingPlan plan_;
    bool firstRun_;
    std::function<void()> closed_;
    std::function<QRect()> area_;
    OnboardingView* view_ = nullptr;
    std::optional<SettingsHub::Subscription> subscription_;
};

OnboardingWindow::OnboardingWindow(std::function<QRect()> availableArea) : area_(std::move(availableArea)) {}

OnboardingWindow::~OnboardingWindow() {
    window_.reset();
    delete closing_.data();
}

void OnboardingWindow::show(SettingsHub& hub) {
    if (!window_) {
        delete closing_.data(); // an earlier window whose deletion is still pending
        window_ = std::make_unique<Window>(
            hub, OnboardingContainer::prepare(hub),
            /*finish=*/
            [this] {
                if (window_) window_->close();
            },
            /*closed=*/
            [this, &hub] {
                hub.setOnboardingCompleted();
                closed();
            },
            area_);
        window_->centre();
    }
    // Where another client unmapped it, the toolkit takes it for shown and its show does nothing.
    WindowActivation::mapWithdrawn(*window_);
    window_->showNormal(); // also where the window manager minimised it
    SettingsWidgets::bringToFront(*window_);
}

void OnboardingWindow::closed() {
    if (!window_) return;
    window_->detach();
    closing_ = window_.release();
    closing_->deleteLater(); // the close runs inside the window's own event handling
}

QWidget* OnboardingWindow::window() const { return window_.get(); }

OnboardingView* OnboardingWindow::view() const { return window_ ? &window_->view() : nullptr; }

} // namespace velkaro
