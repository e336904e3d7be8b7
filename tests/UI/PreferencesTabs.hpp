#pragma once

// What the tests of the preferences' tabs share: the tab over a fake hub, shown offscreen
// at the window's size, and the user's choice in a picker.
#include "Support/QtApplication.hpp"
#include "UI/Model/FakeSettingsHub.hpp"
#include "UI/Setup/Widgets.hpp"

#include <QComboBox>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velkaro::testing {

template <class Tab> struct TabRig {
    // Set the hub's values first, then `show()`.
    void show() {
        tab = std::make_unique<Tab>(hub);
        tab->resize(480, 500);
        tab->show();
        QCoreApplication::processEvents();
    }
    bool application = (ensureApplication(), true); // before any widget
    FakeSettingsHub hub;
    std::unique_ptr<Tab> tab;
};

inline std::vector<std::string> itemTexts(const QComboBox& picker) {
    std::vector<std::string> texts;
    for (int i = 0; i < picker.count(); ++i)
        texts.push_back(picker.itemText(i).toStdString());
    return texts;
}

// Picks the option with this text as the user does.
inline void choose(QComboBox& picker, const QString& text) {
    const int index = picker.findText(text);
    ASSERT_GE(index, 0) << "no option " << text.toStdString();
    picker.setCurrentIndex(index);
    Q_EMIT picker.activated(index);
}

} // namespace velkaro::testing
