#include "Platform/Defaults.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velkaro {
namespace {

using testing::TempDir;

// Both stores must behave alike: typed reads see only values of their own type.
template <class Store> class DefaultsContract : public ::testing::Test {
protected:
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
    store->setData("blob", std::string("\0\1\2", 3));
    store->setStrings("list", {"a", "b"});
    store->setBool("flag", true);

    EXPECT_EQ(store->integer("n"), 3);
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
    first.setBool("c", true);
    FileDefaults reader(dir.path(), "d");
    EXPECT_EQ(reader.boolean("a"), true);
    EXPECT_EQ(reader.boolean("b"), true);
    EXPECT_EQ(reader.boolean("c"), true);
}

TEST(FileDefaults, UnreadableFileIsKeptBeforeTheFirstWrite) {
    TempDir dir;
    const auto file = dir.write("d.json", "{ not json");
    FileDefaults store(dir.path(), "d");
    EXPECT_EQ(store.boolean("a"), std::nullopt);
    store.setBool("a", true);
    EXPECT_EQ(dir.read("d.json.unreadable"), "{ not json");
    EXPECT_EQ(FileDefaults(dir.path(), "d").boolean("a"), true);
}

TEST(FileDefaults, EntriesOfUnknownTypeOrWrongValueAreKeptButAbsent) {
    TempDir dir;
    dir.write("d.json", R"({"future":{"type":"Color","value":"red"},
                          "bad":{"type":"Int","value":20.5},
                          "ok":{"type":"Int","value":7}})");
    FileDefaults store(dir.path(), "d");
    EXPECT_EQ(store.integer("bad"), std::nullopt);
    EXPECT_EQ(store.integer("ok"), 7);
    store.setBool("new", true);
    const auto text = dir.read("d.json");
    EXPECT_NE(text.find("\"Color\""), std::string::npos);
    EXPECT_NE(text.find("20.5"), std::string::npos);
}

TEST(Base64, RoundTripsEveryLengthAndRejectsGarbage) {
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("foob"), std::string("\xff\x00\x80", 3)}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Decode("Zm9v!mFy"), std::nullopt);
    EXPECT_EQ(base64Decode("Zm9"), std::nullopt);
    EXPECT_EQ(base64Decode("Z=9v"), std::nullopt);
}

} // namespace
} // namespace velkaro
