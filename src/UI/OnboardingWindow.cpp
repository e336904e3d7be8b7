#include "UI/OnboardingWindow.hpp"

#include "UI/OnboardingView.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <optional>

namespace velkaro {

// The top-level window around the pages, and the container that hands them the hub's
// values while it is open.
class OnboardingWindow::Window final : public QWidget {
  public:
    Window(SettingsHub& hub, OnboardingContainer::Prepared prepared, std::function<void()> finish,
           std::function<void()> closed)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          hub_(hub), plan_(std::move(prepared.plan)), firstRun_(prepared.firstRun), closed_(std::move(closed)) {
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
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (closed_) closed_();
    }

  private:
    // The window takes the height the page needs at its width.
    void fit() {
        const int height = view_->heightForWidth(OnboardingView::windowWidth);
        const QSize size(OnboardingView::windowWidth, height > 0 ? height : view_->sizeHint().height());
        view_->setGeometry(QRect(QPoint(0, 0), size));
        if (size != this->size() || minimumSize() != maximumSize()) setFixedSize(size);
    }

    SettingsHub& hub_;
    OnboardingPlan plan_;
    bool firstRun_;
    std::function<void()> closed_;
    OnboardingView* view_ = nullptr;
    std::optional<SettingsHub::Subscription> subscription_;
};

OnboardingWindow::OnboardingWindow() = default;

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
            });
        window_->centre();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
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
