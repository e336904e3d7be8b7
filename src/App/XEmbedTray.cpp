#include "App/XEmbedTray.hpp"

#include "Platform/Log.hpp"
#include "Platform/XcbReply.hpp"
#include "UI/ToolkitX11.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QWindow>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velkaro {
namespace {

constexpr double logSettle = 1.0; // seconds a tray's state holds before it is logged

const Logger& logger() {
    static const Logger log("StatusItem");
    return log;
}

// The scale of the screen the icon is drawn for.
double screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// The WM_CLASS the toolkit gives the application's windows, read off a window it makes for
// the purpose, so that desktops and task bars take the icon for the application's. Once, at
// the start, on the toolkit's own connection.
std::string toolkitWindowClass() {
    xcb_connection_t* connection = toolkitXcbConnection();
    if (!connection) return {};
    QWindow probe;
    probe.create();
    // On the toolkit's own connection, which made the window: answered after it is made.
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, /*_delete=*/0, static_cast<xcb_window_t>(probe.winId()), XCB_ATOM_WM_CLASS,
                         XCB_ATOM_STRING, /*long_offset=*/0, /*long_length=*/256),
        nullptr));
    if (!reply || reply->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// `image` as the tray's plain pixels.
TrayPixels pixelsOf(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    TrayPixels pixels{.width = argb.width(), .height = argb.height(), .argb = {}};
    pixels.argb.resize(static_cast<std::size_t>(argb.width()) * argb.height());
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(&pixels.argb[static_cast<std::size_t>(y) * argb.width()], argb.constScanLine(y),
                    static_cast<std::size_t>(argb.width()) * 4);
    return pixels;
}

} // namespace

std::unique_ptr<XEmbedTray> XEmbedTray::open(MainQueue& main, const std::string& display, Listener listener) {
    if (display.empty()) return nullptr;
    std::unique_ptr<XEmbedTray> tray(new XEmbedTray(main, std::move(listener)));
    static const std::string windowClass = toolkitWindowClass();
    static const std::string host = hostName();
    X11Tray::Naming naming{.windowClass = windowClass,
                           .name = QCoreApplication::applicationName().toStdString(),
                           .host = host,
                           .pid = static_cast<std::uint32_t>(::getpid())};
    XEmbedTray* self = tray.get();
    tray->x_ = std::make_unique<X11Tray>(
        main, display, static_cast<int>(std::lround(side * screenRatio())),
        static_cast<int>(std::lround(largestPicture * screenRatio())), std::move(naming),
        X11Tray::Listener{.changed = [self](const TrayReading& reading) { self->heard(reading); },
                          .pressed =
                              [self](std::uint32_t time) {
                                  self->hideToolTip();
                                  if (self->listener_.pressed) self->listener_.pressed(time);
                              },
                          .pointer = [self](std::optional<std::array<int, 2>> at) { self->heardPointer(at); }});
    return tray;
}

XEmbedTray::XEmbedTray(MainQueue& main, Listener listener) : main_(main), listener_(std::move(listener)) {}

XEmbedTray::~XEmbedTray() {
    toolTipDue_.cancel();
    logDue_.cancel();
    if (toolTipShown_) QToolTip::hideText();
    x_.reset(); // its thread ends: nothing of it is told after
}

void XEmbedTray::show() { x_->show(); }

void XEmbedTray::hide() {
    hideToolTip();
    x_->hide();
}

// --- What the tray tells

void XEmbedTray::heard(const TrayReading& reading) {
    const TrayReading was = std::exchange(reading_, reading);
    if (QSize(reading.width, reading.height) != QSize(was.width, was.height)) draw();
    if (reading.place.empty()) hideToolTip();
    if (reading.present != was.present) {
        noteState();
        if (listener_.presence) listener_.presence();
    }
    if (reading.present && listener_.surroundings) listener_.surroundings();
}

// Logged once the state has held for a moment: a tray that comes and goes many times a
// second writes a line when it settles, not one for each time.
void XEmbedTray::noteState() {
    logDue_.cancel();
    logDue_ = main_.postAfter(logSettle, [this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock() || present() == loggedPresent_) return;
        loggedPresent_ = present();
        logger().info(present() ? "an XEmbed tray is there" : "the XEmbed tray is gone");
    });
}

void XEmbedTray::heardPointer(std::optional<std::array<int, 2>> at) {
    if (!at) {
        hideToolTip();
        return;
    }
    pointer_ = QPoint((*at)[0], (*at)[1]);
    if (toolTipShown_ || toolTipDue_.pending() || toolTip_.isEmpty()) return;
    const int delay = QApplication::style() ? QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay) : 700;
    toolTipDue_ = main_.postAfter(delay / 1000.0, [this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock() || reading_.place.empty() || toolTip_.isEmpty()) return;
        toolTipShown_ = true;
        QToolTip::showText(pointer_ / screenRatio(), toolTip_);
    });
}

void XEmbedTray::hideToolTip() {
    toolTipDue_.cancel();
    if (toolTipShown_) QToolTip::hideText();
    toolTipShown_ = false;
}

// --- What the icon shows

void XEmbedTray::setPicture(const QIcon& picture) {
    picture_ = picture;
    drawnSize_ = QSize();
    draw();
}

void XEmbedTray::setToolTip(const QString& text) {
    toolTip_ = text;
    if (!toolTipShown_) return;
    if (text.isEmpty()) {
        hideToolTip();
    } else {
        QToolTip::showText(pointer_ / screenRatio(), text);
    }
}

QSize XEmbedTray::pictureSize(QSize place, double ratio) {
    const QSize own(static_cast<int>(std::lround(MenuBarIcon::width * ratio)),
                    static_cast<int>(std::lround(MenuBarIcon::height * ratio)));
    const double placeSide = side * ratio;
    // As much larger as the place is larger than the icon's own side, up to the bound. A
    // place less than half as large again keeps the picture at its own size, drawn sharp
    // from its own pixels: scaled by a little, it would blur.
    double grow = place.isEmpty() ? 1.0 : std::min(place.width(), place.height()) / placeSide;
    if (grow < growFrom) grow = 1.0;
    grow = std::clamp(grow, 1.0, largestPicture * ratio / std::max(own.width(), own.height()));
    // Smaller where the place is smaller.
    if (!place.isEmpty())
        grow = std::min({grow, place.width() / static_cast<double>(own.width()),
                         place.height() / static_cast<double>(own.height())});
    return {static_cast<int>(std::lround(own.width() * grow)), static_cast<int>(std::lround(own.height() * grow))};
}

// The picture at the size its place asks, sent to the tray's thread where that size changed.
void XEmbedTray::draw() {
    if (picture_.isNull()) return;
    const double ratio = screenRatio();
    const QSize size = pictureSize(QSize(reading_.width, reading_.height), ratio);
    if (size == drawnSize_ || size.isEmpty()) return;
    drawnSize_ = size;
    QImage drawn = picture_.pixmap(QSizeF(size / ratio).toSize(), ratio).toImage();
    drawn.setDevicePixelRatio(1);
    if (drawn.size() != size) drawn = drawn.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    x_->setPicture(pixelsOf(drawn));
}

// --- What the tray shows

QRect XEmbedTray::geometry() const {
    const TrayPlace& place = reading_.place;
    if (place.empty()) return {};
    const double ratio = screenRatio();
    return {QPoint(static_cast<int>(std::lround(place.x / ratio)), static_cast<int>(std::lround(place.y / ratio))),
            QSize(static_cast<int>(std::lround(place.width / ratio)),
                  static_cast<int>(std::lround(place.height / ratio)))};
}

std::optional<MenuBarIcon::TrayColours> XEmbedTray::colours() const {
    if (!reading_.present) return std::nullopt;
    MenuBarIcon::TrayColours colours;
    if (const auto& stated = reading_.foreground)
        colours.foreground = QColor::fromRgba64((*stated)[0], (*stated)[1], (*stated)[2]);
    if (reading_.place.empty()) {
        if (colours.foreground) return colours;
        return std::nullopt; // not placed yet: the tray tells when it places the icon
    }
    if (const auto under = reading_.background) colours.background = QColor::fromRgb(*under);
    return colours;
}

} // namespace velkaro
