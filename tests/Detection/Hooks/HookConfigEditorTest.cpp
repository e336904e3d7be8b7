/*
 * Checks the functions that read an agent's hook file, add or remove the system's handlers and
 * describe the result. They take the file as text and return text, a status or an error, so
 * nothing here touches the disk. Most tests build a file with installed() or by hand, edit it and
 * compare the outcome byte for byte. The rule behind most cases is that the user's own content
 * stays as it was, and that an uninstall can bring back the file from before the install.
 */
#include "Detection/Hooks/HookConfigEditor.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

const std::filesystem::path installFolder = "/opt/agent-zumbrel";

const HookCatalogEntry& entry(std::string_view id) {
    return *HookCatalog::entry(id);
}

// Gives the command as a JSON string literal, quotes included, so it can be put straight after
// "command": in a hand-written file. Another folder imitates a handler left by an install
// elsewhere.
std::string ours(std::string_view agent, std::string_view event,
                 const std::filesystem::path& folder = installFolder) {
    return JSONSourceText::literal(HookCatalog::command(agent, event, folder));
}

// Without a second argument this is an install into an empty file. value() throws if the install
// is refused, so callers can use the text at once.
std::string installed(std::string_view id, std::string_view before = "") {
    return HookConfigEditor::installing(before, entry(id), installFolder, {}).value();
}

// MARK: reading

TEST(HookConfigEditor, StatusOfJSONFiles) {
    const std::string claude = installed("claude");
    const std::string otherFolder =
        HookConfigEditor::installing("", entry("claude"), "/srv/elsewhere", {}).value();
    std::string extra = claude;
    // The last brace closes the document and the one before it closes the hooks object. Inserting
    // in front of that one adds an "Extra" event to hooks, beside the complete set of handlers.
    extra.insert(extra.rfind('}', extra.rfind('}') - 1),
                 ",\"Extra\": [{\"hooks\": [{\"command\": " + ours("claude", "Stop") + "}]}]");
    struct Case {
        std::string name;
        std::string id;
        std::string text;
        HookStatus status;
    };
    // Installed means exactly the expected handlers: one too many, one of six, or the right ones
    // for another folder are all outdated. A file with only foreign commands is not installed,
    // while one that is not a plain JSON object, or whose hooks member is doubled or not an
    // object, is unreadable. With two "command" members the first decides, so a number there hides
    // ours behind it. In Cursor's list, elements that are no objects are passed over.
    const Case cases[] = {
        {"empty", "claude", "", HookStatus::notInstalled()},
        {"white space", "claude", "  \n", HookStatus::notInstalled()},
        {"array", "claude", "[]", HookStatus::unreadable()},
        {"comment", "claude", "{} // x", HookStatus::unreadable()},
        {"hooks is a string", "claude", "{\"hooks\": \"x\"}", HookStatus::unreadable()},
        {"two hooks members", "claude", "{\"hooks\": {}, \"hooks\": {}}", HookStatus::unreadable()},
        {"nothing of ours", "claude", "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"say\"}]}]}}",
         HookStatus::notInstalled()},
        {"installed", "claude", claude, HookStatus::installed(1)},
        {"one extra handler of ours", "claude", extra, HookStatus::outdated()},
        {"another install folder", "claude", otherFolder, HookStatus::outdated()},
        {"only one of ours", "claude",
         "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": " + ours("claude", "Stop") + "}]}]}}",
         HookStatus::outdated()},
        {"first command is a number", "claude",
         "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": 1, \"command\": " + ours("claude", "Stop") +
             "}]}]}}",
         HookStatus::notInstalled()},
        {"cursor element anywhere", "cursor",
         "{\"hooks\": {\"stop\": [1, {\"command\": \"x\"}, {\"command\": " + ours("cursor", "stop") + "}]}}",
         HookStatus::outdated()},
        {"cursor installed", "cursor", installed("cursor"), HookStatus::installed(1)},
    };
    for (const auto& [name, id, text, status] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(HookConfigEditor::status(text, entry(id), installFolder), status);
    }
}

TEST(HookConfigEditor, StatusOfPluginFiles) {
    const std::string opencode = HookCatalog::pluginSource(installFolder);
    const std::string pi = HookCatalog::piExtensionSource(installFolder);
    // The number in the status is the version of the plug-in text.
    EXPECT_EQ(HookConfigEditor::status(opencode, entry("opencode"), installFolder), HookStatus::installed(3));
    EXPECT_EQ(HookConfigEditor::status(pi, entry("pi"), installFolder), HookStatus::installed(2));
    // Pi's text starts with the system's marker, so it counts as ours but not as what opencode
    // should have. Without that marker, as in the last case, the file is unreadable.
    EXPECT_EQ(HookConfigEditor::status(pi, entry("opencode"), installFolder), HookStatus::outdated());
    EXPECT_EQ(HookConfigEditor::status(HookPluginHistory::source(entry("opencode"), 2, installFolder).value(),
                                       entry("opencode"), installFolder),
              HookStatus::outdated());
    EXPECT_EQ(HookConfigEditor::status("export default () => {}\n", entry("pi"), installFolder),
              HookStatus::unreadable());
}

TEST(HookConfigEditor, ExpectedHandlersFollowTheRules) {
    const auto claude = HookConfigEditor::expectedHandlers(entry("claude"), installFolder);
    // One handler for each of the agent's six event rules, in the order of the rule list. That is
    // why Notification, the fourth rule for both Claude and Droid, is at index 3.
    ASSERT_EQ(claude.size(), 6u);
    EXPECT_EQ(claude[3].event, "Notification");
    EXPECT_EQ(claude[3].matcher, "permission_prompt|elicitation_dialog|elicitation_url_dialog|idle_prompt");
    const auto droid = HookConfigEditor::expectedHandlers(entry("droid"), installFolder);
    ASSERT_EQ(droid.size(), 6u);
    EXPECT_EQ(droid[3].event, "Notification");
    // Droid's rule has no matcher, so the handler must leave it unset rather than hold an empty
    // string.
    EXPECT_FALSE(droid[3].matcher);
    EXPECT_EQ(HookConfigEditor::expectedHandlers(entry("cursor"), installFolder).back().command,
              HookCatalog::command("cursor", "sessionEnd", installFolder));
}

TEST(HookConfigEditor, GroupTextIsIndentedFromWhereTheCallerPutsIt) {
    const HookConfigEditor::OurHandler handler{"Notification", "a|b", "run \"x\""};
    // The opening brace has no indent because the caller has already written it. Later lines get
    // the caller's six spaces plus two for each level: "matcher" has 8 and "type", three levels
    // deep, has 12. The text ends at the closing brace, without a line break.
    EXPECT_EQ(HookConfigEditor::group(handler, "      ", "  ", "\n", /*flat=*/false),
              "{\n"
              "        \"matcher\": \"a|b\",\n"
              "        \"hooks\": [\n"
              "          {\n"
              "            \"type\": \"command\",\n"
              "            \"command\": \"run \\\"x\\\"\",\n"
              "            \"timeout\": 5\n"
              "          }\n"
              "        ]\n"
              "      }");
    // The flat form has no matcher, no inner hooks list and no type. Indent and line ending are
    // taken from the arguments, so a file with tabs and CRLF stays uniform.
    EXPECT_EQ(HookConfigEditor::group({"stop", std::nullopt, "c"}, "\t", "\t", "\r\n", /*flat=*/true),
              "{\r\n\t\t\"command\": \"c\",\r\n\t\t\"timeout\": 5\r\n\t}");
}

TEST(HookConfigEditor, PreviewListsEachHandlerUnderItsPath) {
    const std::string preview = HookConfigEditor::preview(entry("cursor"), installFolder);
    // Each handler is its path and a colon, then its JSON with no outer indent. A single line
    // break separates the handlers and none follows the last, which the check at the end of the
    // text relies on.
    EXPECT_TRUE(preview.starts_with(
        "hooks.beforeSubmitPrompt:\n{\n  \"command\": " + ours("cursor", "beforeSubmitPrompt") +
        ",\n  \"timeout\": 5\n}\nhooks.afterAgentThought:\n"));
    EXPECT_TRUE(preview.ends_with("hooks.sessionEnd:\n{\n  \"command\": " + ours("cursor", "sessionEnd") +
                                  ",\n  \"timeout\": 5\n}"));
    // A plug-in agent has no handlers to list, so the preview is the whole file that would be
    // written.
    EXPECT_EQ(HookConfigEditor::preview(entry("pi"), installFolder),
              HookCatalog::piExtensionSource(installFolder));
}

TEST(HookInstallError, MessagesNameTheFile) {
    const std::string f = "~/.claude/settings.json";
    EXPECT_EQ(message(HookInstallError::configMissing, f),
              "This agent is not set up on this computer. ~/.claude/settings.json does not exist.");
    EXPECT_EQ(message(HookInstallError::unreadable, f),
              "agent zumbrel could not read ~/.claude/settings.json, so it did not change it. Check that the "
              "file is "
              "valid JSON.");
    // Without the JSON flag the advice about valid JSON is dropped, as this file is JavaScript.
    EXPECT_EQ(message(HookInstallError::unreadable, "~/.config/opencode/plugin/agent-zumbrel.js", /*json=*/false),
              "agent zumbrel could not read ~/.config/opencode/plugin/agent-zumbrel.js, so it did not change it.");
    EXPECT_EQ(
        message(HookInstallError::unexpectedShape, f),
        "~/.claude/settings.json has a layout agent zumbrel does not recognize, so it did not change it.");
    EXPECT_EQ(message(HookInstallError::changedWhileEditing, f),
              "~/.claude/settings.json changed while agent zumbrel was working on it. Nothing was written. "
              "Try again.");
    EXPECT_EQ(message(HookInstallError::notOurFile, f),
              "~/.claude/settings.json was not written by agent zumbrel, so it did not change it.");
    EXPECT_EQ(message(HookInstallError::notWritable, f),
              "~/.claude/settings.json is read-only, so agent zumbrel did not change it. Allow writing to "
              "the file, "
              "then try again.");
    EXPECT_EQ(message(HookInstallError::writeFailed, f),
              "agent zumbrel could not write ~/.claude/settings.json. Nothing was changed.");
}

// MARK: editing

TEST(HookConfigEdits, InstallReplacesOnlyTheSystemsHandlers) {
    const std::string userStop = "{\"type\": \"command\", \"command\": \"say done\"}";
    // One group holds both a handler of the user's and one of ours from another folder, so the
    // install has to take a single element out of the group and leave the rest.
    const std::string mixed = "{\n  \"hooks\": {\n    \"Stop\": [\n      {\"hooks\": [" + userStop +
                              ", {\"command\": " + ours("claude", "Stop", "/old") + "}]}\n    ]\n  }\n}\n";
    const std::string result = installed("claude", mixed);
    EXPECT_EQ(HookConfigEditor::status(result, entry("claude"), installFolder), HookStatus::installed(1));
    // The user's group and handler stay where they were; the old handler is gone.
    EXPECT_TRUE(
        result.starts_with("{\n  \"hooks\": {\n    \"Stop\": [\n      {\"hooks\": [" + userStop + "]},"));
    EXPECT_EQ(result.find("/old/bin"), std::string::npos);
    // Installing again must change nothing, down to the byte.
    EXPECT_EQ(installed("claude", result), result);
}

TEST(HookConfigEdits, UninstallKeepsWhatWasAlreadyThere) {
    const std::string file = installed("claude", "{\"hooks\": {\"Stop\": []}}");
    struct Case {
        std::string name;
        HookPathSet keeping;
        std::string result;
    };
    // The paths name containers to keep even when removing our handlers leaves them empty. Keeping
    // hooks/Stop also keeps the hooks object around it; keeping only hooks lets the empty Stop
    // array go; with no paths the hooks member goes too.
    const Case cases[] = {
        {"kept event array", {{"hooks", "Stop"}}, "{\"hooks\": {\"Stop\": []}}"},
        {"kept hooks object", {{"hooks"}}, "{\"hooks\": {}}"},
        {"nothing kept", {}, "{}"},
    };
    for (const auto& [name, keeping, result] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(HookConfigEditor::uninstalling(file, entry("claude"), keeping, false).value(), result);
    }
    // None of our handlers are in this file, so it comes back unchanged. The user's empty group is
    // not tidied away, and the version stays although its removal was asked for.
    const std::string untouched = "{\"hooks\": {\"Stop\": [{\"hooks\": []}]}, \"version\": 1}";
    EXPECT_EQ(
        HookConfigEditor::uninstalling(untouched, entry("cursor"), {}, /*removingVersion=*/true).value(),
        untouched);
}

TEST(HookConfigEdits, VersionIsRemovedOnlyWhenWrittenOneAndNoHooksRemain) {
    struct Case {
        std::string name;
        std::string before;
        std::string after;
    };
    const std::string ourHandler = "{\"command\": " + ours("cursor", "stop") + "}";
    // Only the exact spelling 1 counts as the version we wrote, so 1.0 and "1" stay even though
    // hooks is removed. In the last case a user's handler is left, and the version stays with it.
    const Case cases[] = {
        {"written 1", "{\"version\": 1, \"hooks\": {\"stop\": [" + ourHandler + "]}}", "{}"},
        {"written 1.0", "{\"version\": 1.0, \"hooks\": {\"stop\": [" + ourHandler + "]}}",
         "{\"version\": 1.0}"},
        {"written \"1\"", "{\"version\": \"1\", \"hooks\": {\"stop\": [" + ourHandler + "]}}",
         "{\"version\": \"1\"}"},
        {"user hooks remain",
         "{\"version\": 1, \"hooks\": {\"stop\": [" + ourHandler + ", {\"command\": \"x\"}]}}",
         "{\"version\": 1, \"hooks\": {\"stop\": [{\"command\": \"x\"}]}}"},
    };
    for (const auto& [name, before, after] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            HookConfigEditor::uninstalling(before, entry("cursor"), {}, /*removingVersion=*/true).value(),
            after);
    }
}

TEST(HookConfigEdits, WrongShapesFailWithoutAResult) {
    struct Case {
        std::string name;
        std::string id;
        std::string text;
        HookInstallError error;
    };
    // Text that is not a plain JSON object, comments included, is unreadable. Valid JSON with the
    // wrong type where a list or object is needed, or with a repeated member that leaves it open
    // which one to edit, has an unexpected shape.
    const Case cases[] = {
        {"hooks is an array", "claude", "{\"hooks\": []}", HookInstallError::unexpectedShape},
        {"event is an object", "claude", "{\"hooks\": {\"Stop\": {}}}", HookInstallError::unexpectedShape},
        {"repeated event", "codex", "{\"hooks\": {\"Stop\": [], \"Stop\": []}}",
         HookInstallError::unexpectedShape},
        {"repeated version", "cursor", "{\"version\": 1, \"version\": 1}", HookInstallError::unexpectedShape},
        {"not JSON", "droid", "{\"a\": }", HookInstallError::unreadable},
        {"top level array", "droid", "[]", HookInstallError::unreadable},
        {"comment", "claude", "{\n  // mine\n}", HookInstallError::unreadable},
    };
    for (const auto& [name, id, text, error] : cases) {
        SCOPED_TRACE(name);
        const auto result = HookConfigEditor::installing(text, entry(id), installFolder, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
    }
    // Removal refuses the same shapes, so a file that can't be installed into is not edited on the
    // way out either.
    const auto removal = HookConfigEditor::uninstalling("{\"hooks\": []}", entry("claude"), {}, false);
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error(), HookInstallError::unexpectedShape);
}

TEST(HookConfigEdits, InteriorsRecordedBeforeInstallComeBack) {
    // The white space inside the empty hooks object is what an install destroys. The list is empty
    // too, but it is not on a path the install touches, so it must not be recorded.
    const std::string before = "{\n  \"hooks\": { \n  },\n  \"list\": [ ]\n}";
    const auto interiors = HookConfigEditor::emptyInteriors(before, entry("claude"));
    ASSERT_EQ(interiors.size(), 1u);
    EXPECT_EQ(interiors[0], (HookInstallRecord::Interior{{"hooks"}, " \n  "}));
    EXPECT_EQ(HookConfigEditor::emptyContainers(before, entry("claude")), (HookPathSet{{"hooks"}}));

    const std::string after = installed("claude", before);
    const std::string stripped =
        HookConfigEditor::uninstalling(after, entry("claude"), {{"hooks"}}, false).value();
    // Uninstalling keeps the hooks object but leaves it as bare brackets; the space inside the
    // list shows that the rest was not reformatted. Putting the recorded interior back then gives
    // the original file.
    EXPECT_EQ(stripped, "{\n  \"hooks\": {},\n  \"list\": [ ]\n}");
    EXPECT_EQ(HookConfigEditor::restoring(interiors, stripped), before);
    // Only white space goes back, and only into brackets that are empty again.
    EXPECT_EQ(HookConfigEditor::restoring({{{"hooks"}, "x"}}, stripped), stripped);
    // Here hooks holds handlers, so there is no empty place for the white space and the text stays
    // as it is.
    EXPECT_EQ(HookConfigEditor::restoring(interiors, after), after);
}

TEST(HookConfigEdits, BlankFilesStartFromTheBlankDocument) {
    // A file of white space only is treated like an empty one: its own characters are dropped, and
    // the new document has two-space indents and a final line break.
    const std::string codex = installed("codex", " \n");
    EXPECT_TRUE(
        codex.starts_with("{\n  \"hooks\": {\n    \"UserPromptSubmit\": [\n      {\n        \"hooks\": [\n"
                          "          {\n            \"type\": \"command\",\n"));
    EXPECT_TRUE(codex.ends_with("      }\n    ]\n  }\n}\n"));
    // Cursor's blank document also gets a version, ahead of hooks.
    EXPECT_TRUE(installed("cursor").starts_with("{\n  \"version\": 1,\n  \"hooks\": {\n"));
    // For a plug-in agent the whole file is ours, so the old text plays no part: installing gives
    // the full source and uninstalling gives an empty text.
    EXPECT_EQ(HookConfigEditor::installing("anything", entry("pi"), installFolder, {}).value(),
              HookCatalog::piExtensionSource(installFolder));
    EXPECT_EQ(HookConfigEditor::uninstalling("anything", entry("pi"), {}, false).value(), "");
}

TEST(HookConfigEdits, NormalizedFormIgnoresOnlyTheSystemsTraces) {
    // Numbers compare by value, so 1.0 equals 1. The empty Stop array goes, then the hooks object
    // it leaves empty, and the flag drops the version; what is left equals {"a": 1}.
    const auto a = HookConfigEditor::normalized("{\"a\": 1.0, \"hooks\": {\"Stop\": []}, \"version\": 1}",
                                                {"hooks"}, true);
    const auto b = HookConfigEditor::normalized("{\"a\": 1}", {"hooks"}, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // An event list with anything in it is content, so hooks stays and the forms differ.
    EXPECT_NE(HookConfigEditor::normalized("{\"hooks\": {\"Stop\": [1]}}", {"hooks"}, false), b);
    EXPECT_FALSE(HookConfigEditor::normalized("[]", {"hooks"}, false));
}

} // namespace
} // namespace velkaro
