#include "Shortcut/KeyPositions.hpp"

#include <array>

namespace velkaro {
namespace {

constexpr std::array<KeyPositions::Row, 82> table{{
    // The main block, by key code.
    {0, "AC01"},  // A
    {1, "AC02"},  // S
    {2, "AC03"},  // D
    {3, "AC04"},  // F
    {4, "AC06"},  // H
    {5, "AC05"},  // G
    {6, "AB01"},  // Z
    {7, "AB02"},  // X
    {8, "AB03"},  // C
    {9, "AB04"},  // V
    {10, "LSGT"}, // the ISO board's extra key
    {11, "AB05"}, // B
    {12, "AD01"}, // Q
    {13, "AD02"}, // W
    {14, "AD03"}, // E
    {15, "AD04"}, // R
    {16, "AD06"}, // Y
    {17, "AD05"}, // T
    {18, "AE01"}, // 1
    {19, "AE02"}, // 2
    {20, "AE03"}, // 3
    {21, "AE04"}, // 4
    {22, "AE06"}, // 6
    {23, "AE05"}, // 5
    {24, "AE12"}, // =
    {25, "AE09"}, // 9
    {26, "AE07"}, // 7
    {27, "AE11"}, // -
    {28, "AE08"}, // 8
    {29, "AE10"}, // 0
    {30, "AD12"}, // ]
    {31, "AD09"}, // O
    {32, "AD07"}, // U
    {33, "AD11"}, // [
    {34, "AD08"}, // I
    {35, "AD10"}, // P
    {36, "RTRN"}, // Return
    {37, "AC09"}, // L
    {38, "AC07"}, // J
    {39, "AC11"}, // '
    {40, "AC08"}, // K
    {41, "AC10"}, // ;
    {42, "BKSL"}, // backslash
    {43, "AB08"}, // ,
    {44, "AB10"}, // /
    {45, "AB06"}, // N
    {46, "AB07"}, // M
    {47, "AB09"}, // .
    {48, "TAB"},  // Tab
    {49, "SPCE"}, // Space
    {50, "TLDE"}, // ` left of 1
    // The named keys beyond them.
    {51, "BKSP"},
    {53, "ESC"},
    {117, "DELE"},
    {115, "HOME"},
    {119, "END"},
    {116, "PGUP"},
    {121, "PGDN"},
    {123, "LEFT"},
    {124, "RGHT"},
    {125, "DOWN"},
    {126, "UP"},
    {122, "FK01"},
    {120, "FK02"},
    {99, "FK03"},
    {118, "FK04"},
    {96, "FK05"},
    {97, "FK06"},
    {98, "FK07"},
    {100, "FK08"},
    {101, "FK09"},
    {109, "FK10"},
    {103, "FK11"},
    {111, "FK12"},
    {105, "FK13"},
    {107, "FK14"},
    {113, "FK15"},
    {106, "FK16"},
    {64, "FK17"},
    {79, "FK18"},
    {80, "FK19"},
    {90, "FK20"},
}};

} // namespace

std::span<const KeyPositions::Row> KeyPositions::rows() {
    return table;
}

std::optional<std::string_view> KeyPositions::xkbName(std::uint16_t keyCode) {
    for (const Row& row : table)
        if (row.keyCode == keyCode) return row.xkbName;
    return std::nullopt;
}

std::optional<std::uint16_t> KeyPositions::keyCode(std::string_view xkbName) {
    for (const Row& row : table)
        if (row.xkbName == xkbName) return row.keyCode;
    return std::nullopt;
}

} // namespace velkaro
