/*
 * Checks that parseCommandLine turns a list of arguments into a run, help, version or mistake
 * result carrying at most one desktop action. It also checks that the help and version texts agree
 * with the desktopActions table. A mistake outranks help, help outranks version, and version
 * outranks an action.
 */
#include "desktop/command_line.h"

#include <gtest/gtest.h>

namespace brimloft {
namespace {

TEST(CommandLineTest, OneActionHelpOrVersionAndNothingElse) {
    using Kind = CommandLine::Kind;
    struct Case {
        std::vector<std::string> arguments;
        Kind kind;
        std::optional<DesktopAction> action;
        std::string mistake;
    };
    // No argument is positional: a bare word, a file path and "--" are all unknown options, and a
    // repeated action counts as two actions.
    const Case cases[] = {
        {{}, Kind::run, std::nullopt, ""},
        {{"--toggle-recording"}, Kind::run, DesktopAction::toggleRecording, ""},
        {{"--toggle-pause"}, Kind::run, DesktopAction::togglePause, ""},
        {{"--scrap"}, Kind::run, DesktopAction::scrap, ""},
        {{"--library"}, Kind::run, DesktopAction::library, ""},
        {{"--help"}, Kind::help, std::nullopt, ""},
        {{"-h"}, Kind::help, std::nullopt, ""},
        {{"--version"}, Kind::version, std::nullopt, ""},
        // --help and --version win over an action, --help over --version.
        {{"--scrap", "--help"}, Kind::help, std::nullopt, ""},
        {{"--version", "--library"}, Kind::version, std::nullopt, ""},
        {{"--version", "--help"}, Kind::help, std::nullopt, ""},
        // Mistakes, whatever else stands beside them.
        {{"--scrap", "--library"}, Kind::mistake, std::nullopt, "one action at a time"},
        {{"--scrap", "--scrap"}, Kind::mistake, std::nullopt, "one action at a time"},
        {{"--record"}, Kind::mistake, std::nullopt, "unknown option \"--record\""},
        {{"toggle-recording"}, Kind::mistake, std::nullopt, "unknown option \"toggle-recording\""},
        {{"--help", "-platform"}, Kind::mistake, std::nullopt, "unknown option \"-platform\""},
        {{"--"}, Kind::mistake, std::nullopt, "unknown option \"--\""},
        {{"/home/me/take.mp4"}, Kind::mistake, std::nullopt,
         "unknown option \"/home/me/take.mp4\""},
    };
    for (const Case& c : cases) {
        // The arguments are joined with spaces and streamed after each check, so a failure names
        // its input, for example "--scrap --help ".
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += argument + " ";
        }
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.kind, c.kind) << shown;
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.mistake, c.mistake) << shown;
    }
}

TEST(CommandLineTest, HelpListsEveryActionAsAnOption) {
    const std::string help = helpText();
    for (const DesktopActionInfo& info : desktopActions()) {
        // Each action must appear as an option line, two spaces then --name followed by a space,
        // and its summary must appear somewhere in the text.
        EXPECT_NE(help.find(std::string("  --") + info.name + " "), std::string::npos) << info.name;
        EXPECT_NE(help.find(info.summary), std::string::npos) << info.name;
    }
    // BRIMLOFT_VERSION is joined by string literal concatenation, so it must expand to a string
    // literal.
    EXPECT_EQ(versionText(), "Brimloft " BRIMLOFT_VERSION "\n");
}

}  // namespace
}  // namespace brimloft
