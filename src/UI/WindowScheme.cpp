#include "UI/WindowScheme.hpp"

#include <QApplication>

namespace velkaro {
namespace {

void apply(SchemePreference preference) {
    QApplication::setPalette(Rendering::palette(WindowScheme::of(preference)));
}

} // namespace

WindowScheme::WindowScheme() {
    QApplication::setStyle(Rendering::style());
    apply(DesktopScheme::current());
    // Told before the new scheme is stored: the palette is set from the value told.
    subscription_ = DesktopScheme::changes().subscribe([](SchemePreference next) { apply(next); });
}

WindowScheme::~WindowScheme() {
    DesktopScheme::changes().unsubscribe(subscription_);
}

Rendering::Scheme WindowScheme::of(SchemePreference preference) {
    return preference == SchemePreference::dark ? Rendering::Scheme::dark : Rendering::Scheme::light;
}

} // namespace velkaro
