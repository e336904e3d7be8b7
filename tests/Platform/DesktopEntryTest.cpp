/*
 * Tests reading desktop entry files and the quoting of Exec lines. The parser keeps one group and
 * undoes the escapes of values; the Exec helpers add a second layer, quoting, on top. The round
 * trip sends an argument through both layers and back, so a change to one side has to be matched
 * on the other.
 */
#include "Platform/DesktopEntry.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(DesktopEntry, ParseKeepsTheMainGroupAndUndoesEscapes) {
    const auto entry = DesktopEntry::parse("# comment\n"
                                           "[Desktop Entry]\r\n"
                                           "Name = Files\n"
                                           "Name[de]=Dateien\n"
                                           "Name=Second\n"
                                           "Comment=\\sTwo\\nlines\\tand \\\\ \\q\n"
                                           "NoEquals\n"
                                           "Hidden=True\n"
                                           "[Desktop Action New]\n"
                                           "Exec=new\n");
    EXPECT_EQ(entry.value("Name"), "Files");
    EXPECT_EQ(entry.value("Name[de]"), "Dateien");
    // The leading \s becomes a space that survives, unlike the plain blanks around "=" in the Name
    // line. The unknown escape \q stays as written.
    EXPECT_EQ(entry.value("Comment"), " Two\nlines\tand \\ \\q");
    EXPECT_EQ(entry.value("Exec"), std::nullopt);
    EXPECT_EQ(entry.flag("Hidden"), std::nullopt);                // booleans are lower case
    EXPECT_EQ(DesktopEntry::parse("Name=x\n").values.size(), 0u); // before any group
    EXPECT_EQ(DesktopEntry::parse("[Settings]\nName=a\n[Desktop Entry]\nName=b\n", "Settings").value("Name"), "a");
}

TEST(DesktopEntry, ExecArgumentsRoundTrip) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    // Quotes are added only where needed. A percent sign is doubled without them, and an empty
    // argument needs them to exist.
    const std::vector<Case> cases{
        {"/opt/agent-zumbrel/bin/Velkaro", "/opt/agent-zumbrel/bin/Velkaro"},
        {"/opt/agent zumbrel/bin/Velkaro", "\"/opt/agent zumbrel/bin/Velkaro\""},
        {"/home/a \"b\" $c `d` \\e", "\"/home/a \\\"b\\\" \\$c \\`d\\` \\\\e\""},
        {"100%", "100%%"},
        {"it's", "\"it's\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto quoted = DesktopEntry::quoteExecArgument(c.argument);
        EXPECT_EQ(quoted, c.quoted);
        // Through the file: escaped, written, read back, split.
        const auto line = "[Desktop Entry]\nExec=" + DesktopEntry::escapeValue(quoted + " --flag %U") + "\n";
        const auto exec = DesktopEntry::parse(line).value("Exec");
        ASSERT_TRUE(exec.has_value());
        // Splitting turns %% back into % but leaves the field code %U alone.
        EXPECT_EQ(DesktopEntry::splitExec(*exec), (std::vector<std::string>{c.argument, "--flag", "%U"}));
    }
    EXPECT_EQ(DesktopEntry::splitExec("\"open"), std::nullopt);
    // A blank line is valid and has no arguments, while an unclosed quote is an error.
    EXPECT_EQ(DesktopEntry::splitExec("  "), std::vector<std::string>{});
}

} // namespace
} // namespace velkaro
