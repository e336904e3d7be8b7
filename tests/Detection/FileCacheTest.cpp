/*
 * Checks, on real files in a temporary directory, when a parsed value may be served again without
 * reading its file. Size, modification time and inode form a signature: while it is unchanged a
 * lookup gets the stored value, and a new one runs the reader. Tests that need equal times set
 * them by hand, and a counter of reader runs shows which way a lookup went. Ending a sample drops
 * the entries not looked up during it.
 */
#include "Detection/FileCache.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace velkaro {
namespace {

using testing::TempDir;

// Sets a file's modification time exactly, so that only the inode can tell two files apart.
void setModified(const std::filesystem::path& path, timespec when) {
    // The access time comes first and the modification time second; both get the same value. A
    // failed ASSERT leaves only this helper, so the calling test runs on.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileSignature, ReadsRegularFilesOnly) {
    TempDir dir;
    const auto file = dir.write("a.json", "12345");
    // 250,000,000 ns is a quarter second, which a double holds exactly beside the whole seconds:
    // 1,700,000,000.25.
    setModified(file, {1'700'000'000, 250'000'000});
    const auto signature = FileSignature::of(file);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->size, 5u);
    EXPECT_DOUBLE_EQ(signature->modifiedAt, 1'700'000'000.25);

    std::filesystem::create_symlink(file, dir / "link");
    EXPECT_EQ(FileSignature::of(dir / "link"), signature); // a link gives its target's signature
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_EQ(FileSignature::of(dir / "dangling"), std::nullopt);
    EXPECT_EQ(FileSignature::of(dir.path()), std::nullopt);
    EXPECT_EQ(FileSignature::of("/dev/null"), std::nullopt);
}

TEST(FileSignature, SeesAnAtomicReplaceWithSameSizeAndTime) {
    TempDir dir;
    const auto file = dir.write("state.json", "aaaa");
    setModified(file, {1'700'000'000, 0});
    const auto before = FileSignature::of(file);

    // Both files exist at once here, so they cannot share an inode; the rename then carries the
    // new inode over to the old path.
    const auto replacement = dir.write(".state.tmp", "bbbb");
    setModified(replacement, {1'700'000'000, 0});
    std::filesystem::rename(replacement, file);
    const auto after = FileSignature::of(file);

    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->size, after->size);
    EXPECT_EQ(before->modifiedAt, after->modifiedAt);
    EXPECT_NE(before->inode, after->inode);
    EXPECT_NE(before, after);
}

struct Counting {
    int reads = 0;
    std::optional<std::string> next = "parsed";
    auto reader() {
        // Reads `next` when called, not when made, so a test can change the outcome between
        // lookups. The lambda holds `this`, so the object must outlive it.
        return [this] {
            ++reads;
            return next;
        };
    }
};

TEST(FileCache, ReadsAgainOnlyOnANewSignature) {
    TempDir dir;
    const auto file = dir.write("s.json", "one");
    setModified(file, {1'700'000'000, 0});
    FileCache<std::string> cache;
    Counting parse;

    auto first = cache.value(file, parse.reader());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->value, "parsed");
    EXPECT_EQ(cache.value(file, parse.reader())->value, "parsed");
    EXPECT_EQ(parse.reads, 1);

    // Rewritten in place, same length and time: the same signature, not read again.
    dir.write("s.json", "two");
    // Writing moved the modification time, so it is put back; otherwise the signature would differ
    // and the reader would run again.
    setModified(file, {1'700'000'000, 0});
    EXPECT_EQ(cache.value(file, parse.reader())->value, "parsed");
    EXPECT_EQ(parse.reads, 1);

    // Replaced atomically: a new inode, read again.
    const auto replacement = dir.write(".s.tmp", "new");
    setModified(replacement, {1'700'000'000, 0});
    std::filesystem::rename(replacement, file);
    parse.next = "replaced";
    EXPECT_EQ(cache.value(file, parse.reader())->value, "replaced");
    EXPECT_EQ(parse.reads, 2);
}

TEST(FileCache, RemembersAFailedParseUntilTheFileChanges) {
    TempDir dir;
    const auto file = dir.write("broken.json", "{");
    FileCache<std::string> cache;
    Counting parse;
    parse.next = std::nullopt;

    for (int i = 0; i < 3; ++i) {
        const auto lookup = cache.value(file, parse.reader());
        ASSERT_TRUE(lookup.has_value()); // the file is there, its value is absent
        EXPECT_EQ(lookup->value, std::nullopt);
    }
    EXPECT_EQ(parse.reads, 1);

    // The length goes from 1 byte to 4, so the signature changes even if both writes land on the
    // same clock tick.
    dir.write("broken.json", "{}  ");
    parse.next = "fixed";
    EXPECT_EQ(cache.value(file, parse.reader())->value, "fixed");
    EXPECT_EQ(parse.reads, 2);
}

TEST(FileCache, ForgetsMissingFilesAtOnceAndUnusedOnesAtTheEndOfASample) {
    TempDir dir;
    const auto kept = dir.write("kept.json", "k");
    const auto dropped = dir.write("dropped.json", "d");
    const auto vanishing = dir.write("vanishing.json", "v");
    FileCache<std::string> cache;
    Counting parse;

    for (const auto& path : {kept, dropped, vanishing})
        (void)cache.value(path, parse.reader());
    cache.endSample();
    EXPECT_EQ(cache.entries.size(), 3u);
    EXPECT_TRUE(cache.used.empty());

    // Next sample: one file is gone, one is not looked up.
    std::filesystem::remove(vanishing);
    // A missing file gives an empty lookup, unlike a failed parse, and its entry goes without
    // waiting for the sample's end.
    EXPECT_EQ(cache.value(vanishing, parse.reader()), std::nullopt);
    EXPECT_FALSE(cache.entries.contains(vanishing));
    (void)cache.value(kept, parse.reader());
    EXPECT_TRUE(cache.entries.contains(dropped)); // kept until the sample ends
    cache.endSample();
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_TRUE(cache.entries.contains(kept));
    // Still the three reads of the first sample: `kept` came from the cache, and the missing file
    // did not reach the reader.
    EXPECT_EQ(parse.reads, 3);

    // Looked up again later, or back again after vanishing: read again.
    dir.write("vanishing.json", "v");
    (void)cache.value(dropped, parse.reader());
    (void)cache.value(vanishing, parse.reader());
    EXPECT_EQ(parse.reads, 5);
}

} // namespace
} // namespace velkaro
