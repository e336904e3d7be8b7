/*
 * Checks the tray icon from sides that have to agree: single pixels, whole pictures against stored
 * goldens, and the installed symbolic SVGs against the pixmap of the same look. The shape is
 * mostly rendered in plain black, so that alpha alone describes it; which ink is chosen is tested
 * apart from that. The application's palette and the desktop scheme belong to the whole process,
 * so the test that changes them sets them back for those that follow.
 */
#include "UI/MenuBarIcon.hpp"

#include "ArtGallery.hpp"
#include "UI/Rendering.hpp"

#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using E = MenuBarLook::Eyes;

const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";
const QColor black(0, 0, 0);

// Passes true for colour only with dead eyes, the one look that has red in it. The conversion
// gives every caller the same format with colours not multiplied by alpha.
QImage render(const MenuBarLook& look, int ratio) {
    return MenuBarIcon::render(look, look.eyes == E::dead, black, ratio).convertToFormat(QImage::Format_ARGB32);
}

int redPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The alpha limit leaves out faint edge pixels, whose colour says little. Black ink
            // has a red value of 0 and so never counts, however dense it is.
            if (c.alpha() > 64 && c.red() > 160 && c.green() < 110) ++count;
        }
    return count;
}

TEST(MenuBarIcon, PixelsAtTheKnownPlaces) {
    testing::ensureApplication();
    // At ratio 1 the open eyes are 2 × 2 squares at x 7 and 12; closed eyes leave them empty.
    const QImage open = render({E::open, 1.0, false}, 1);
    // The coordinates below are valid for this size only, so a different size ends the test here.
    ASSERT_EQ(open.size(), QSize(21, 20));
    // Two opposite corners of each square: (7, 10) and (8, 11) for the left eye, (12, 10) and (13,
    // 11) for the right.
    for (const QPoint p : {QPoint(7, 10), QPoint(8, 11), QPoint(12, 10), QPoint(13, 11)}) {
        SCOPED_TRACE(p.x());
        EXPECT_EQ(open.pixelColor(p).alpha(), 255);
    }
    EXPECT_EQ(open.pixelColor(10, 10).alpha(), 0); // between the eyes
    // A closed eye is not simply missing: the upper row is empty while the lower one, at y 11, is
    // solid.
    EXPECT_EQ(render({E::closed, 1.0, false}, 1).pixelColor(7, 10).alpha(), 0);
    EXPECT_EQ(render({E::closed, 1.0, false}, 1).pixelColor(7, 11).alpha(), 255);

    // Red appears for dead eyes only, at both ratios.
    for (const auto& [name, look] : ArtGallery::looks()) {
        for (const int ratio : {1, 2}) {
            SCOPED_TRACE(name + " @" + std::to_string(ratio));
            const int red = redPixels(render(look, ratio));
            // The bound grows with the ratio: at least 5 red pixels at ratio 1 and at least 9 at
            // ratio 2.
            if (look.eyes == E::dead) EXPECT_GT(red, 4 * ratio);
            else EXPECT_EQ(red, 0);
        }
    }

    // The alpha of the whole icon, read at the antenna's stem.
    struct Case {
        const char* what;
        MenuBarLook look;
        int alpha;
    };
    // Alpha is 255 times the opacity: 0.45 gives 114.75, so 115, and 0.2 gives 51. Pausing dims to
    // the same 115, but the two do not multiply: paused at 0.45 stays at 115 instead of falling to
    // about 52, and paused at 0.2 stays at 51.
    const Case cases[] = {
        {"awake", {E::happy, 1.0, false}, 255},
        {"paused", {E::closed, 1.0, true}, 115},
        {"off", {E::closed, 0.45, false}, 115},
        {"paused and off", {E::closed, 0.45, true}, 115},
        {"faint", {E::closed, 0.2, true}, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(render(c.look, 1).pixelColor(10, 2).alpha(), c.alpha, 2);
        // The same spot as at ratio 1: pixel (10, 2) covers x 20 to 21 and y 4 to 5 here. The
        // tolerance of 2 takes up rounding.
        EXPECT_NEAR(render(c.look, 2).pixelColor(21, 5).alpha(), c.alpha, 2);
    }
}

TEST(MenuBarIcon, EveryLookMatchesItsGoldens) {
    testing::ensureApplication();
    for (const auto& [name, look] : ArtGallery::looks()) {
        for (const int ratio : {1, 2}) {
            SCOPED_TRACE(name + " @" + std::to_string(ratio));
            std::string file = "menu-bar-icon " + name + "@" + std::to_string(ratio) + "x.png";
            std::erase(file, ',');
            std::replace(file.begin(), file.end(), ' ', '-');
            testing::expectMatchesGolden(render(look, ratio), goldens / file,
                                         testing::imageOutputFolder() / "MenuBarIcon");
        }
    }
}

TEST(MenuBarIcon, IconsAreCachedPerLookAndInk) {
    testing::ensureApplication();
    const MenuBarLook asleep{E::closed, 1.0, false};
    const MenuBarLook paused{E::closed, 1.0, true};
    const QColor ink = MenuBarIcon::darkInk;
    const auto first = MenuBarIcon::image(asleep, ink);
    // The look is built anew, so the cache has to find it by value. An equal cacheKey means that
    // the very same icon came back, not just one that looks alike.
    EXPECT_EQ(MenuBarIcon::image(MenuBarLook{E::closed, 1.0, false}, ink).icon.cacheKey(), first.icon.cacheKey());
    EXPECT_NE(MenuBarIcon::image(paused, ink).icon.cacheKey(), first.icon.cacheKey());
    // The text travels with the icon and must be the label of its own look, or a screen reader
    // would announce the wrong state.
    EXPECT_EQ(first.text.toStdString(), asleep.accessibilityLabel());
    EXPECT_EQ(MenuBarIcon::image(paused, ink).text.toStdString(), paused.accessibilityLabel());
    EXPECT_EQ(first.icon.availableSizes().size(), 2);

    // Another ink: the look is drawn again in it.
    const auto light = MenuBarIcon::image(asleep, MenuBarIcon::lightInk);
    EXPECT_NE(light.icon.cacheKey(), first.icon.cacheKey());
    EXPECT_EQ(light.ink, MenuBarIcon::lightInk);
}

// The ink for this process follows the application's palette, the desktop's scheme and the
// tray's colours.
TEST(MenuBarIcon, TheCurrentInkFollowsThePaletteTheSchemeAndTheTray) {
    testing::ensureApplication();
    // Kept to be put back below, since later tests in this process read the same palette.
    const QPalette before = QGuiApplication::palette();
    QGuiApplication::setPalette(Rendering::palette(Rendering::Scheme::dark));
    // No scheme is stated at this point, so the ink comes from the palette's window text.
    EXPECT_EQ(MenuBarIcon::currentInk(), Rendering::palette(Rendering::Scheme::dark).color(QPalette::WindowText));
    QGuiApplication::setPalette(before);
    DesktopScheme::set(SchemePreference::dark);
    // A stated scheme outranks the palette, which is back to what it was: a dark desktop gets the
    // light ink.
    EXPECT_EQ(MenuBarIcon::currentInk(), MenuBarIcon::lightInk);
    // A tray known to be white outranks the scheme in turn, which still says dark.
    EXPECT_EQ(MenuBarIcon::currentInk({.foreground = std::nullopt, .background = Qt::white}), MenuBarIcon::darkInk);
    // Back to unknown, or the scheme would go on deciding the ink in later tests.
    DesktopScheme::set(SchemePreference::unknown);
}

TEST(MenuBarIcon, InkFollowsTheTrayElseTheDesktopsSchemeElseIsWhiteUnderGnomeElseTheWindowText) {
    testing::ensureApplication();
    const QPalette light = Rendering::palette(Rendering::Scheme::light);
    const QColor text = light.color(QPalette::WindowText);
    using P = SchemePreference;
    using Tray = MenuBarIcon::TrayColours;
    const QColor stated(0xDF, 0xDF, 0xE0);
    struct Case {
        Tray tray;
        P scheme;
        const char* desktop;
        QColor ink;
    };
    // The desktop is a list parted by colons, and one whole entry must be GNOME in any case:
    // "ubuntu:GNOME" and "gnome" count, "GNOME-Flashback" and "xGNOME:KDE" do not. For a tray
    // background the better contrast wins: on grey 0x80 black stands at about 5.3:1 and white at
    // 3.9:1, hence the dark ink even under a dark scheme. A stated colour is kept on black but
    // gives way at 2.4:1 and below.
    const Case cases[] = {
        {{}, P::dark, "KDE", MenuBarIcon::lightInk},   {{}, P::light, "GNOME", MenuBarIcon::darkInk},
        {{}, P::unknown, "GNOME", Qt::white},          {{}, P::unknown, "ubuntu:GNOME", Qt::white},
        {{}, P::unknown, "gnome", Qt::white},          {{}, P::unknown, "GNOME-Classic:GNOME", Qt::white},
        {{}, P::unknown, "", text},                    {{}, P::unknown, "KDE", text},
        {{}, P::unknown, "GNOME-Flashback", text},     {{}, P::unknown, "xGNOME:KDE", text},
        // A tray that says what it is decides, whatever the desktop's scheme.
        {{std::nullopt, Qt::black}, P::light, "XFCE", MenuBarIcon::lightInk},
        {{std::nullopt, QColor(0x30, 0x30, 0x30)}, P::light, "", MenuBarIcon::lightInk},
        {{std::nullopt, Qt::white}, P::dark, "LXQt", MenuBarIcon::darkInk},
        {{std::nullopt, QColor(0x80, 0x80, 0x80)}, P::dark, "", MenuBarIcon::darkInk},
        {{std::nullopt, Qt::white}, P::unknown, "GNOME", MenuBarIcon::darkInk},
        // The colour it states, where its own pixels do not belie it.
        {{stated, Qt::black}, P::light, "MATE", stated},
        {{stated, std::nullopt}, P::light, "", stated},
        {{stated, Qt::white}, P::dark, "MATE", MenuBarIcon::darkInk}, // 1.3:1
        {{stated, QColor(0x90, 0x90, 0x90)}, P::light, "", MenuBarIcon::darkInk}, // 2.4:1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " " + std::to_string(static_cast<int>(c.scheme)) + " " +
                     (c.tray.background ? c.tray.background->name().toStdString() : "-"));
        // Everything the choice depends on is passed in, so the rows need not touch the process's
        // palette or scheme.
        EXPECT_EQ(MenuBarIcon::ink(c.tray, c.scheme, light, c.desktop), c.ink);
    }
}

TEST(MenuBarIcon, WithoutAPaintingDeviceNothingIsDrawn) {
    testing::ensureApplication();
    const MenuBarLook look{E::happy, 1.0, false};
    EXPECT_FALSE(MenuBarIcon::draw(nullptr, look, black, black));
    // The pointer is valid here but the painter is not active, so a check for null alone would not
    // be enough.
    QPainter idle; // begun on no device
    EXPECT_FALSE(MenuBarIcon::draw(&idle, look, black, black));
    QImage image(21, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(MenuBarIcon::draw(&painter, look, black, black));
}

// SVG path data of absolute moves, lines, cubic curves and closings; empty where it holds
// anything else or a command has the wrong count of numbers.
QPainterPath parsePathData(const QString& data) {
    QPainterPath path;
    // SVG fills by the nonzero rule unless told otherwise, while QPainterPath starts with
    // odd-even. Without this line, overlapping parts drawn in the same direction would turn into
    // holes.
    path.setFillRule(Qt::WindingFill);
    // Finds letters and numbers and passes over whatever lies between them. A minus sign also
    // starts a new number, so "1.5-2" gives 1.5 and -2. The e of "1e-3" is taken as part of the
    // number, not as a command.
    static const QRegularExpression token(R"([A-Za-z]|-?(?:\d+\.?\d*|\.\d+)(?:[eE]-?\d+)?)");
    QChar command;
    std::vector<double> numbers;
    // Carries out the command read last, with the numbers gathered since. It runs when the next
    // letter arrives and once more at the end. For "M1 2L3 4Z", reading M does nothing yet, L
    // triggers the move to (1, 2), Z the line to (3, 4), and the end closes the path.
    const auto apply = [&] {
        const auto n = numbers.size();
        if (command == 'M' && n == 2) path.moveTo(numbers[0], numbers[1]);
        else if (command == 'L' && n == 2) path.lineTo(numbers[0], numbers[1]);
        else if (command == 'C' && n == 6) path.cubicTo(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]);
        else if (command == 'Z' && n == 0) path.closeSubpath();
        else return command.isNull() && n == 0; // before the first command
        return true;
    };
    bool sound = true;
    for (const auto& match : token.globalMatch(data)) {
        const QString text = match.captured();
        if (text.front().isLetter()) {
            // Once a command has failed, sound stays false and apply() is not called again.
            sound = sound && apply();
            command = text.front();
            numbers.clear();
        } else {
            numbers.push_back(text.toDouble());
        }
    }
    // The last command has no letter after it, so it is carried out here. On failure the path
    // comes back empty, which the caller's check for isEmpty() reports.
    return sound && apply() ? path : QPainterPath();
}

// The symbolic icons the build installs, read as a desktop reads them: every look has one by
// its name, a well-formed SVG of a single path in the one dark ink that desktops recolour
// (the dead eyes' crosses too), showing what the look's pixmap shows at the opacity it has.
TEST(MenuBarIcon, EveryLookHasASymbolicIconThatShowsItsPicture) {
    testing::ensureApplication();
    // Read from the build folder, so the icons must have been built before this test runs.
    const auto folder = std::filesystem::path(VELKARO_BINARY_DIR) / "share/icons" / MenuBarIcon::symbolicFolder;
    static const QRegularExpression colour(R"(#[0-9A-Fa-f]{3,8}\b|rgba?\(|\bred\b)");
    for (const E eyes : {E::happy, E::open, E::closed, E::dead})
        for (const bool paused : {false, true})
            for (const double opacity : {1.0, 0.45}) {
                const MenuBarLook look{eyes, opacity, paused};
                const std::string name = MenuBarIcon::symbolicName(look);
                SCOPED_TRACE(name + (paused ? ", paused" : "") + " at " + std::to_string(opacity));
                // An empty name stands for a look without an icon; going on would look for a file
                // named just ".svg".
                ASSERT_FALSE(name.empty());
                QFile file(QString::fromStdString((folder / (name + ".svg")).string()));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no " << file.fileName().toStdString();
                const QByteArray text = file.readAll();

                QXmlStreamReader reader(text);
                QString root;
                QString data;
                QString fill;
                // The value that holds when the path has no opacity attribute, as in SVG itself.
                double drawnOpacity = 1.0;
                int paths = 0;
                while (!reader.atEnd())
                    if (reader.readNext() == QXmlStreamReader::StartElement) {
                        if (root.isEmpty()) root = reader.name().toString();
                        if (reader.name() != QLatin1String("path")) continue;
                        ++paths;
                        const auto attributes = reader.attributes();
                        data = attributes.value("d").toString();
                        fill = attributes.value("fill").toString();
                        if (attributes.hasAttribute("opacity")) drawnOpacity = attributes.value("opacity").toDouble();
                    }
                // The loop also ends at the first error, because atEnd() is true from then on.
                // Only this check tells a malformed file from one read to its end.
                ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
                EXPECT_EQ(root, "svg");
                // data and fill hold the last path seen, so they speak for the whole picture only
                // if there is exactly one.
                ASSERT_EQ(paths, 1);
                EXPECT_EQ(fill, "currentColor");
                // Searches the whole text, not only the path, so a colour in a style or on another
                // element is found too.
                for (const auto& match : colour.globalMatch(QString::fromUtf8(text)))
                    EXPECT_EQ(match.captured().toLower(), "#2e3436");

                const QPainterPath path = parsePathData(data);
                ASSERT_FALSE(path.isEmpty()) << data.left(80).toStdString();
                QImage drawn(MenuBarIcon::width * 2, MenuBarIcon::height * 2, QImage::Format_ARGB32_Premultiplied);
                drawn.fill(Qt::transparent);
                QPainter painter(&drawn);
                painter.setRenderHint(QPainter::Antialiasing);
                // The path is in the icon's own units; doubling them fills the image, which has
                // the size of the pixmap at ratio 2.
                painter.scale(2, 2);
                painter.setOpacity(drawnOpacity);
                painter.fillPath(path, black);
                painter.end();
                // Nowhere lighter than the pixmap; darker only at the few pixels where the
                // pixmap's ears meet its rim, which its layers leave a little light.
                const QImage pixmap = MenuBarIcon::render(look, /*colored=*/false, black, 2);
                int lighter = 0;
                int darker = 0;
                for (int y = 0; y < pixmap.height(); ++y)
                    for (int x = 0; x < pixmap.width(); ++x) {
                        // Both pictures are in black, with the pixmap's red switched off, so
                        // comparing alpha is enough. Differences up to 32 of 255 pass as a matter
                        // of edge smoothing: 100 against 140 counts as lighter, 120 against 140
                        // does not.
                        const int difference = qAlpha(drawn.pixel(x, y)) - qAlpha(pixmap.pixel(x, y));
                        if (difference < -32) ++lighter;
                        if (difference > 32) ++darker;
                    }
                EXPECT_EQ(lighter, 0);
                EXPECT_LE(darker, 8);
            }
    // A look drawn at an opacity no icon is drawn at has none.
    EXPECT_EQ(MenuBarIcon::symbolicName({E::closed, 0.2, false}), "");
}

} // namespace
} // namespace velkaro
