/*
 * Checks how the command line is turned into one of the run modes: the app, a lab command, a smoke
 * test, a display probe or an unknown argument. A table gives the arguments as typed, and the loop
 * adds the executable's path before asking for the mode. The modes are compared by value, so a
 * wrong duration or a wrong offending argument fails as well.
 */
#include "App/LaunchArguments.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using Kind = LaunchArguments::Kind;

TEST(LaunchArguments, ChoosesTheRunMode) {
    struct Case {
        std::vector<std::string> arguments; // without the executable path
        Kind expected;
    };
    // A lab command wins wherever it stands. An option such as -AppleLanguages takes the next
    // argument as its value unless that begins with a dash, hence the unknown "-x". A smoke test
    // takes 6 to 120 s, both included, and a probe up to 3600 s. The number must fill the whole
    // argument: "0x10" is 16, but a blank on either side is refused. A bad number makes the option
    // itself unknown, and a valid option after it is not tried.
    const Case cases[] = {
        {{}, LaunchArguments::App{}},
        {{"-psn_0_12345"}, LaunchArguments::App{}},
        {{"-NSDocumentRevisionsDebugMode", "YES"}, LaunchArguments::App{}},
        {{"-AppleLanguages", "-x"}, LaunchArguments::Unknown{"-x"}},
        {{"--smoke-test", "10", "--lab-score"}, LaunchArguments::Lab{}},
        {{"x", "--lab-mark"}, LaunchArguments::Lab{}},
        {{"--smoke-test"}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--smoke-test", "5.9"}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--smoke-test", "120.5"}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--smoke-test", "6"}, LaunchArguments::SmokeTest{6}},
        {{"--smoke-test", "120"}, LaunchArguments::SmokeTest{120}},
        {{"--smoke-test", "30.25"}, LaunchArguments::SmokeTest{30.25}},
        {{"--smoke-test", "0x10"}, LaunchArguments::SmokeTest{16}},
        {{"--smoke-test", "10", "anything"}, LaunchArguments::SmokeTest{10}},
        {{"--smoke-test", "ten", "--display-probe", "5"}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--smoke-test", " 10"}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--smoke-test", "10 "}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--smoke-test", "nan"}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--smoke-test", ""}, LaunchArguments::Unknown{"--smoke-test"}},
        {{"--display-probe", "3600"}, LaunchArguments::DisplayProbe{3600}},
        {{"--display-probe", "0.5"}, LaunchArguments::Unknown{"--display-probe"}},
        {{"--display-probe", "3601"}, LaunchArguments::Unknown{"--display-probe"}},
        {{"--smoke-test=10"}, LaunchArguments::Unknown{"--smoke-test=10"}},
        {{"-psn_1", "--Smoke-Test"}, LaunchArguments::Unknown{"--Smoke-Test"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> full{"/opt/agent-zumbrel/bin/Velkaro"};
        full.insert(full.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(LaunchArguments::kind(full), c.expected);
    }
    // An empty list, without even the executable's path, must still start the app.
    EXPECT_EQ(LaunchArguments::kind({}), Kind{LaunchArguments::App{}});
}

TEST(LaunchArguments, UnknownArgumentText) {
    EXPECT_EQ(LaunchArguments::unknownArgumentText("--bogus"),
              "Unknown argument --bogus. The app starts without arguments.\n");
}

} // namespace
} // namespace velkaro
