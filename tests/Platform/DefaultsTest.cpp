/*
 * Tests the settings stores and the Base64 helpers. A typed suite runs the same contract on the
 * memory and the file store; the other store tests concern the file alone: its mode, several
 * stores sharing it, and what happens to contents that can't be read or belong to something else.
 * They mostly follow one path: put a file in a temporary directory, open a store, read, write one
 * key, then inspect the file and any copy set aside. The write matters, since that is when a file
 * is replaced or kept aside.
 */
#include "Platform/Defaults.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velkaro {
namespace {

using testing::readFile;
using testing::TempDir;

// Both stores must behave alike: typed reads see only values of their own type.
template <class Store> class DefaultsContract : public ::testing::Test {
protected:
    // The file store lives in the fixture's directory, which is fresh for each test, so no values
    // carry over between tests.
    std::unique_ptr<UserDefaults> make() {
        if constexpr (std::is_same_v<Store, MemoryDefaults>) return std::make_unique<MemoryDefaults>();
        else return std::make_unique<FileDefaults>(dir.path(), "com.velkaro.app");
    }
    TempDir dir;
};
using StoreTypes = ::testing::Types<MemoryDefaults, FileDefaults>;
TYPED_TEST_SUITE(DefaultsContract, StoreTypes);

TYPED_TEST(DefaultsContract, ValueOfAnotherTypeReadsAsAbsent) {
    auto store = this->make();
    store->setInteger("n", 3);
    store->setReal("d", 2.5);
    store->setString("s", "text");
    store->setDate("when", 1'700'000'000.25);
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    store->setData("blob", std::string("\0\1\2", 3));
    store->setStrings("list", {"a", "b"});
    store->setBool("flag", true);

    EXPECT_EQ(store->integer("n"), 3);
    // Types are not converted: 3 stored as an integer is no real, and further down a date is no
    // real either, although both are numbers.
    EXPECT_EQ(store->real("n"), std::nullopt);
    EXPECT_EQ(store->boolean("n"), std::nullopt);
    EXPECT_EQ(store->real("d"), 2.5);
    EXPECT_EQ(store->integer("d"), std::nullopt);
    EXPECT_EQ(store->string("s"), "text");
    EXPECT_EQ(store->data("s"), std::nullopt);
    EXPECT_EQ(store->date("when"), 1'700'000'000.25);
    EXPECT_EQ(store->real("when"), std::nullopt);
    EXPECT_EQ(store->data("blob"), std::string("\0\1\2", 3));
    EXPECT_EQ(store->strings("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store->boolean("flag"), true);
    EXPECT_EQ(store->boolean("missing"), std::nullopt);

    store->remove("flag");
    EXPECT_EQ(store->boolean("flag"), std::nullopt);
}

TEST(FileDefaults, ValuesSurviveReopeningAndFileIsPrivate) {
    TempDir dir;
    {
        FileDefaults store(dir.path(), "com.velkaro.app");
        store.setDate("StateAggregator.pausedUntil", 1'760'000'123.5);
        store.setData("DetectionSettings", R"({"holdSeconds":120})");
    }
    // The first store is gone by now, so these values can only come from the file.
    FileDefaults reopened(dir.path(), "com.velkaro.app");
    EXPECT_EQ(reopened.date("StateAggregator.pausedUntil"), 1'760'000'123.5);
    EXPECT_EQ(reopened.data("DetectionSettings"), R"({"holdSeconds":120})");
    struct stat info{};
    ASSERT_EQ(::stat(reopened.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileDefaults, TwoWritersKeepEachOthersKeys) {
    TempDir dir;
    FileDefaults first(dir.path(), "d");
    FileDefaults second(dir.path(), "d");
    first.setBool("a", true);
    second.setBool("b", true);
    // The first store was opened before "b" was written. Its write must take in what the file
    // holds now; writing back only what it knew itself would lose "b".
    first.setBool("c", true);
    FileDefaults reader(dir.path(), "d");
    EXPECT_EQ(reader.boolean("a"), true);
    EXPECT_EQ(reader.boolean("b"), true);
    EXPECT_EQ(reader.boolean("c"), true);
}

// Uses lstat, so a symbolic link is judged itself and not what it leads to. The mask includes the
// setuid, setgid and sticky bits.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(FileDefaults, EveryUnreadableFileIsKeptBeforeTheFirstWrite) {
    TempDir dir;
    dir.write("d.json", "{ not json");
    FileDefaults store(dir.path(), "d");
    // An unreadable file reads as an empty store. It is set aside before the write that replaces
    // it.
    EXPECT_EQ(store.boolean("a"), std::nullopt);
    store.setBool("a", true);
    EXPECT_EQ(dir.read("d.json.unreadable"), "{ not json");
    EXPECT_EQ(modeOf(dir / "d.json.unreadable"), 0600u);
    EXPECT_EQ(FileDefaults(dir.path(), "d").boolean("a"), true);

    // A second bad file gets a copy of its own; the first copy stays.
    dir.write("d.json", R"({"a": {"type": "Bool", "value": true}, "b": {"type": "Double", "value": NaN}})");
    // The store has been open since before the file went bad, so it has to look at the file again
    // when writing. NaN is not valid JSON, which makes the whole file unreadable although "a" is
    // well formed.
    store.setBool("c", true);
    EXPECT_EQ(dir.read("d.json.unreadable"), "{ not json");
    EXPECT_NE(dir.read("d.json.unreadable.2").find("NaN"), std::string::npos);
    EXPECT_EQ(modeOf(dir / "d.json.unreadable.2"), 0600u);
    // The write before left a good file, so this one has nothing to set aside and no third copy
    // appears.
    store.setBool("d", true);
    EXPECT_FALSE(std::filesystem::exists(dir / "d.json.unreadable.3"));
}

// One key nested far too deep must neither end the process nor cost the other keys.
TEST(FileDefaults, TooDeepEntryIsKeptAsideAndTheOthersAreRead) {
    for (const std::size_t levels : {std::size_t{50'000}, std::size_t{1'000'000}}) {
        SCOPED_TRACE(levels);
        TempDir dir;
        std::string deep;
        for (std::size_t i = 0; i < levels; ++i)
            deep += R"({"x":)";
        // Closes as many objects as were opened: with two levels the text is {"x":{"x":1}}.
        deep += "1" + std::string(levels, '}');
        // The deep entry sits between two good ones, so the reader has to get past it to find the
        // mode.
        const std::string original = R"({"MenuBar.showIcon": {"type": "Bool", "value": false}, "Shortcuts": )" + deep +
                                     R"(, "StateAggregator.mode": {"type": "String", "value": "manual"}})";
        dir.write("com.velkaro.app.json", original);

        FileDefaults store(dir.path(), "com.velkaro.app");
        EXPECT_EQ(store.boolean("MenuBar.showIcon"), false);
        EXPECT_EQ(store.string("StateAggregator.mode"), "manual");
        EXPECT_EQ(store.object("Shortcuts"), std::nullopt);

        store.setBool("Onboarding.completed", true);
        // The rewritten file drops "Shortcuts", so the copy has to hold the original text in full,
        // byte for byte.
        EXPECT_EQ(dir.read("com.velkaro.app.json.unreadable"), original);
        EXPECT_EQ(modeOf(dir / "com.velkaro.app.json.unreadable"), 0600u);
        const auto written = dir.read("com.velkaro.app.json");
        EXPECT_EQ(written.find("Shortcuts"), std::string::npos);
        FileDefaults reopened(dir.path(), "com.velkaro.app");
        EXPECT_EQ(reopened.boolean("MenuBar.showIcon"), false);
        EXPECT_EQ(reopened.string("StateAggregator.mode"), "manual");
        EXPECT_EQ(reopened.boolean("Onboarding.completed"), true);
    }
}

// The defaults path may name a file that lives elsewhere. Only a defaults file is written
// through a symbolic link (a dotfiles set-up); anything else, an empty object too (any
// program's, for all one can tell, unless it bears the store's own file name: the store's
// own file, emptied by removing its last key), keeps its bytes and mode, is set aside and
// replaced by a file of the defaults' own, and nothing of it is read.
TEST(FileDefaults, OnlyADefaultsFileIsWrittenThroughALink) {
    // "defaults" says whether the target counts as a defaults file, which is to be written through
    // the link. One entry of another form, such as an additional "by" field, is enough to rule
    // that out; an unknown type such as "Color" is not.
    const struct {
        const char* name;
        std::string contents;
        bool hardLink;
        bool defaults;
        const char* target = "target.json"; // the name of what the link leads to
        bool emptied = false; // the store removed "a" through the link first, at a launch before
    } cases[] = {
        {"a link to a defaults file", R"({"a": {"type": "Bool", "value": true}, "c": {"type": "Color", "value": 1}})",
         false, true},
        {"a link to its own file, emptied by the store", R"({"a": {"type": "Bool", "value": true}})", false, true,
         "d.json", true},
        {"a link to a text file", "secret: 1\n", false, false},
        {"a link to another program's JSON object", R"({"a": true, "b": "dark"})", false, false},
        {"a link to another program's empty object", "{}", false, false},
        {"a hard link to another program's empty object", "{}", true, false},
        {"a link to an object with one entry of another form",
         R"({"a": {"type": "Bool", "value": true}, "b": {"type": "Bool", "value": false, "by": "x"}})", false, false},
        {"a hard link to another program's JSON object", R"({"a": true, "b": "dark"})", true, false},
        {"a hard link to a text file", "secret: 1\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir elsewhere;
        const auto target = elsewhere.write(c.target, c.contents);
        // 0640 differs from the 0600 the store gives its own files, so a changed mode on the
        // target would show.
        std::filesystem::permissions(target, std::filesystem::perms(0640));
        if (c.hardLink) std::filesystem::create_hard_link(target, dir / "d.json");
        else std::filesystem::create_symlink(target, dir / "d.json");
        if (c.emptied) {
            // Removing the last key leaves an empty object, just like the other program's. Only
            // the target's name, d.json, marks it as the store's own.
            FileDefaults(dir.path(), "d").remove("a");
            ASSERT_EQ(readFile(target), "{}\n");
        }

        FileDefaults store(dir.path(), "d");
        // "a" is readable only from a target that is a defaults file and still has the key. The
        // other program's "a" must not be picked up.
        EXPECT_EQ(store.boolean("a"), c.defaults && !c.emptied ? std::optional<bool>(true) : std::nullopt);
        store.setBool("b", true);
        EXPECT_EQ(FileDefaults(dir.path(), "d").boolean("b"), true);
        EXPECT_EQ(modeOf(target), 0640u);
        if (c.defaults) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "d.json"));
            // Opens the target directly, under its own name: target.json is the file of the domain
            // "target". Finding "b" there proves that the write went through the link.
            EXPECT_EQ(FileDefaults(elsewhere.path(), target.stem()).boolean("b"), true);
            // The entry of unknown type must survive the write. In the emptied case there was
            // none, so it must be absent.
            EXPECT_EQ(readFile(target).find("Color") != std::string::npos, !c.emptied);
            EXPECT_FALSE(std::filesystem::exists(dir / "d.json.unreadable"));
            continue;
        }
        // For a hard link this shows that the store made a new file: writing in place would have
        // changed the target as well.
        EXPECT_EQ(readFile(target), c.contents);
        EXPECT_FALSE(std::filesystem::is_symlink(dir / "d.json"));
        EXPECT_EQ(modeOf(dir / "d.json"), 0600u);
        const auto aside = dir / "d.json.unreadable";
        if (c.hardLink) { // a copy of its own
            EXPECT_EQ(readFile(aside), c.contents);
            EXPECT_EQ(modeOf(aside), 0600u);
        } else { // the link as it was
            ASSERT_TRUE(std::filesystem::is_symlink(aside));
            EXPECT_EQ(std::filesystem::read_symlink(aside), target);
        }
    }
}

TEST(FileDefaults, EntriesOfUnknownTypeOrWrongValueAreKeptButAbsent) {
    TempDir dir;
    dir.write("d.json", R"({"future":{"type":"Color","value":"red"},
                          "bad":{"type":"Int","value":20.5},
                          "ok":{"type":"Int","value":7}})");
    FileDefaults store(dir.path(), "d");
    EXPECT_EQ(store.integer("bad"), std::nullopt);
    EXPECT_EQ(store.integer("ok"), 7);
    // Writing an unrelated key rewrites the file, and the two entries that read as absent must be
    // carried over as they were.
    store.setBool("new", true);
    const auto text = dir.read("d.json");
    EXPECT_NE(text.find("\"Color\""), std::string::npos);
    EXPECT_NE(text.find("20.5"), std::string::npos);
}

TEST(Base64, RoundTripsEveryLengthAndRejectsGarbage) {
    // Lengths 0 to 4 cover each padding case; the last value adds a zero byte and bytes above
    // 0x7f.
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("foob"), std::string("\xff\x00\x80", 3)}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    // Three kinds of bad input: a character outside the alphabet, a length that is no multiple of
    // four, and padding before the end.
    EXPECT_EQ(base64Decode("Zm9v!mFy"), std::nullopt);
    EXPECT_EQ(base64Decode("Zm9"), std::nullopt);
    EXPECT_EQ(base64Decode("Z=9v"), std::nullopt);
}

} // namespace
} // namespace velkaro
