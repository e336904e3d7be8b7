#include "PrefsShot.hpp"

#include "UI/PreferencesForm.hpp"

#include <QLayout>

namespace velkaro {

QImage PrefsShot::shot(PreferencesForm& form, int width, double ratio) {
    form.setAttribute(Qt::WA_DontShowOnScreen);
    form.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // it shows whole
    form.resize(width, 100);
    form.show();
    form.resize(width, form.fullHeight(width));
    if (form.widget()->layout()) form.widget()->layout()->activate();
    QImage image(static_cast<int>(form.width() * ratio), static_cast<int>(form.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(form.palette().color(QPalette::Window));
    form.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::vector<PrefsShot::Picture> PrefsShot::pictures(double ratio) { return generalTabs(ratio); }

} // namespace velkaro
