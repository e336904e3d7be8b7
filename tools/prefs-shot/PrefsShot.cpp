/*
 * Draws preference widgets into images and joins the pictures of all tabs into one list. A plain
 * widget goes to SetupShot::shot, while a scrolling form is first grown to its full height, so no
 * content stays hidden behind a scroll bar.
 */
#include "PrefsShot.hpp"

#include "SetupShot.hpp"
#include "UI/PreferencesForm.hpp"

#include <QLayout>

namespace velkaro {

QImage PrefsShot::shot(QWidget& widget, int width, double ratio) {
    return SetupShot::shot(widget, width, ratio);
}

QImage PrefsShot::shot(PreferencesForm& form, int width, double ratio) {
    form.setAttribute(Qt::WA_DontShowOnScreen);
    form.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // it shows whole
    form.resize(width, 100);
    form.show();
    form.resize(width, form.fullHeight(width));
    if (form.widget()->layout()) form.widget()->layout()->activate();
    // At width 480 and ratio 2 the image is 960 pixels across, while painting still counts 480
    // logical units.
    QImage image(static_cast<int>(form.width() * ratio), static_cast<int>(form.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(form.palette().color(QPalette::Window));
    form.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

std::vector<PrefsShot::Picture> PrefsShot::pictures(double ratio) {
    std::vector<Picture> pictures = generalTabs(ratio);
    for (auto* more : {&shortcutTab, &lidAndAboutTabs, &windowTabs})
        for (auto& picture : more(ratio))
            pictures.push_back(std::move(picture));
    return pictures;
}

} // namespace velkaro
