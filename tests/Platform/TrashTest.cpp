/*
 * Moves real files within a temporary folder into a trash and checks what lands there. The item
 * goes to files, and a record of its old path and deletion time goes to info under the same name
 * plus .trashinfo. A taken name is numbered, and a failed move leaves no record.
 */
#include "Platform/Trash.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// 2026-03-04 05:06:07 in the local time zone, whatever it is.
Date localDate() {
    tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // Lets mktime work out whether daylight saving time applies on that day.
    local.tm_isdst = -1;
    // The fraction must be dropped, not rounded up: the record is expected to say 05:06:07.
    return static_cast<Date>(std::mktime(&local)) + 0.75;
}

TEST(Trash, MovesItemsWithTheirInfoAndNumbersTakenNames) {
    TempDir dir;
    const fs::path trash = dir / "data/Trash";
    dir.write("Downloads/agent zumbrel/bin/Velkaro", "new");
    dir.write("Desktop/agent zumbrel/bin/Velkaro", "old");
    dir.write("Desktop/100%.txt", "full");
    struct Case {
        const char* item;
        const char* trashedName;
        const char* recordedPath; // relative to the temporary folder, as encoded
    };
    const Case cases[] = {
        {"Downloads/agent zumbrel", "agent zumbrel", "Downloads/agent%20zumbrel"},
        {"Desktop/agent zumbrel", "agent zumbrel.2", "Desktop/agent%20zumbrel"},
        {"Desktop/100%.txt", "100%.txt", "Desktop/100%25.txt"},
    };
    // The rows share one trash and run in order: the Desktop folder becomes agent zumbrel.2 only
    // because the Downloads one took the name first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        auto moved = moveToTrash(dir / c.item, trash, localDate());
        ASSERT_TRUE(moved.has_value()) << moved.error().message();
        EXPECT_EQ(*moved, trash / "files" / c.trashedName);
        EXPECT_TRUE(fs::exists(*moved));
        EXPECT_FALSE(fs::exists(dir / c.item));
        // The temporary folder's own path is compared unencoded, so it must hold no character that
        // the record encodes.
        EXPECT_EQ(testing::readFile(trash / "info" / (std::string(c.trashedName) + ".trashinfo")),
                  "[Trash Info]\nPath=" + dir.path().string() + "/" + c.recordedPath +
                      "\nDeletionDate=2026-03-04T05:06:07\n");
    }
    EXPECT_EQ(testing::readFile(trash / "files/agent zumbrel.2/bin/Velkaro"), "old");
}

TEST(Trash, AMissingItemLeavesNoInfoBehind) {
    TempDir dir;
    const fs::path trash = dir / "Trash";
    EXPECT_FALSE(moveToTrash(dir / "gone", trash, localDate()).has_value());
    EXPECT_TRUE(!fs::exists(trash / "info") || fs::is_empty(trash / "info"));
}

} // namespace
} // namespace velkaro
