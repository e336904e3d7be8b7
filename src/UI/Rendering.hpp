#pragma once

#include <QFont>
#include <QPalette>

#include <expected>
#include <string>

class QApplication;
class QStyle;

namespace velkaro::Rendering {

// Pinned rendering, so that pictures come out the same on every machine: the Fusion
// style, a fixed palette, DejaVu Sans at sizes in pixels.
enum class Scheme { light, dark };

[[nodiscard]] QPalette palette(Scheme scheme);

// A new instance of the windows' style: Fusion, with the outline of every control's shape
// (a check box's box, a radio button, a push button or a picker that is not flat, a text
// field) in the edge colour of the palette it is drawn with (`Ink::edge`), half as strong
// while disabled, so that it stands at least 3:1 from the window and its sections in either
// scheme; Fusion's own outlines, drawn from the window colour, stand 1.2:1 to 1.9:1. Its
// name is Fusion's.
[[nodiscard]] QStyle* style();

// Loads DejaVu Sans and DejaVu Sans Mono (their regular and bold faces) from the files
// fontconfig finds for them, once per process. An error names what is missing.
[[nodiscard]] std::expected<void, std::string> loadFont();

// DejaVu Sans at `pixelSize`. Characters it lacks (another script's) are drawn from
// another font, except while rendering is pinned: pictures then show them as missing
// glyphs rather than depend on the machine's fonts.
[[nodiscard]] QFont font(int pixelSize);
// DejaVu Sans Mono at `pixelSize`.
[[nodiscard]] QFont monospaceFont(int pixelSize);
// The font family `name` at `pixelSize`, unhinted and without fallback to other fonts.
[[nodiscard]] QFont fontOf(const char* name, int pixelSize);

// Applies `style`, palette and a 13-pixel font to `application` and pins every font from
// `font` to DejaVu Sans alone, for the rest of the process; fails when the font is missing.
[[nodiscard]] std::expected<void, std::string> pin(QApplication& application, Scheme scheme);

// Whether `pin` ran in this process.
[[nodiscard]] bool isPinned();

} // namespace velkaro::Rendering
