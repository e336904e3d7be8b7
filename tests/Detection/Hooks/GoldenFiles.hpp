#pragma once

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace velkaro::testing {

inline std::filesystem::path hookFixtures() {
    return VELKARO_FIXTURES;
}

// Compares `actual` with the golden file byte for byte. With VELKARO_UPDATE_GOLDENS=1 in
// the environment the golden file is written instead (review the diff before committing).
inline void expectGolden(const std::filesystem::path& golden, std::string_view actual) {
    if (const char* update = std::getenv("VELKARO_UPDATE_GOLDENS");
        update && std::string_view(update) == "1") {
        std::filesystem::create_directories(golden.parent_path());
        std::ofstream(golden, std::ios::binary) << actual;
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
    EXPECT_EQ(readFile(golden), actual) << "golden file " << golden;
}

} // namespace velkaro::testing
