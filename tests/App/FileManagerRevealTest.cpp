// Showing a file in the file manager over a private session bus with a mock file manager.
#include "App/FileManagerReveal.hpp"

#include "Platform/EventLoop.hpp"
#include "Support/LoopUntil.hpp"
#include "Support/PrivateBus.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::PrivateBus;

const auto& fileManager = FileManagerReveal::fileManager;

class FileManagerRevealTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }

    // Shows `item` and waits until the call was answered or the fallback ran.
    void show(const std::filesystem::path& item, bool answered) {
        reveal_.show(item, [this] { ++fallbacks_; });
        if (answered) {
            ASSERT_TRUE(testing::loopUntil(loop_, [&] { return !bus_.calls("filemanager", "ShowItems").empty(); }));
            testing::loopUntil(loop_, [] { return false; }, 0.3); // a fallback would come meanwhile
        } else {
            ASSERT_TRUE(testing::loopUntil(loop_, [&] { return fallbacks_ > 0; }));
        }
    }

    PrivateBus bus_;
    EventLoop loop_;
    // The mock file manager may answer late on a busy machine; a late answer is no failure.
    FileManagerReveal reveal_{loop_, loop_, bus_.address(), /*callSeconds=*/testing::hangGuardSeconds};
    int fallbacks_ = 0;
};

TEST_F(FileManagerRevealTest, TheFileManagerIsAskedToShowTheExecutable) {
    ASSERT_TRUE(bus_.startObject(fileManager.destination, fileManager.path, fileManager.interface, "filemanager"));
    ASSERT_TRUE(bus_.addMethod(fileManager.destination, fileManager.path, fileManager.interface, "ShowItems", "ass",
                               "", ""));
    show("/opt/agent zumbrel/bin/Velkaro", /*answered=*/true);
    EXPECT_EQ(bus_.calls("filemanager", "ShowItems"),
              std::vector<std::string>{R"(["file:///opt/agent%20zumbrel/bin/Velkaro"] "")"});
    EXPECT_EQ(fallbacks_, 0);
}

TEST_F(FileManagerRevealTest, WithoutAFileManagerTheFallbackRunsOnce) {
    show("/opt/agent-zumbrel/bin/Velkaro", /*answered=*/false);
    testing::loopUntil(loop_, [] { return false; }, 0.3);
    EXPECT_EQ(fallbacks_, 1);
}

TEST(FileManagerReveal, FileURIsEscapeEverythingButUnreservedCharactersAndSlashes) {
    struct Case {
        const char* path;
        const char* uri;
    };
    const Case cases[] = {
        {"/opt/agent-zumbrel/bin/Velkaro", "file:///opt/agent-zumbrel/bin/Velkaro"},
        {"/home/me/my apps/#1/Velkaro", "file:///home/me/my%20apps/%231/Velkaro"},
        {"/home/j\xC3\xB6rg/a%b?c", "file:///home/j%C3%B6rg/a%25b%3Fc"},
        {"/opt/./x/../Velkaro", "file:///opt/Velkaro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileManagerReveal::fileURI(c.path), c.uri);
    }
}

} // namespace
} // namespace velkaro
