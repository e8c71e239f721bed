/*
 * Turns the arguments into one CommandLine and builds the help and version texts. Each argument is
 * first read on its own as help, version or a named action, and is then folded into the result.
 * Help beats version, and version beats any action. A second action, or any argument it does not
 * know, ends parsing at once with a mistake.
 */
#include "desktop/command_line.h"

#include "desktop/app_identity.h"

namespace brimloft {

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
        CommandLine next;
        if (argument == "--help" || argument == "-h") {
            next.kind = CommandLine::Kind::help;
        } else if (argument == "--version") {
            next.kind = CommandLine::Kind::version;
        } else if (argument.rfind("--", 0) == 0 && desktopActionNamed(argument.substr(2))) {
            next.action = desktopActionNamed(argument.substr(2));
        } else {
            // An unknown argument returns at once, so it is a mistake even beside --help: both
            // "--bogus --help" and "--help --bogus" fail.
            return {CommandLine::Kind::mistake, std::nullopt, "unknown option \"" + argument + "\""};
        }
        // --help and --version win over anything else; two actions are one too many.
        if (line.kind == CommandLine::Kind::help || next.kind == CommandLine::Kind::help) {
            line = {CommandLine::Kind::help, std::nullopt, {}};
        } else if (line.kind == CommandLine::Kind::version ||
                   next.kind == CommandLine::Kind::version) {
            line = {CommandLine::Kind::version, std::nullopt, {}};
        } else if (line.action) {
            // Reached only when neither side is help or version and an action is already held, so
            // "--scrap --library" fails here while "--scrap --help" gives help.
            return {CommandLine::Kind::mistake, std::nullopt, "one action at a time"};
        } else {
            line = next;
        }
    }
    return line;
}

std::string helpText() {
    std::string text =
        "Usage: brimloft [ACTION]\n"
        "\n"
        "Brimloft records your screen and cuts the take like a storyboard. Without an action it\n"
        "opens the recorder window, or brings forward the one already open.\n"
        "\n"
        "An action goes to the Brimloft that is running, which starts when none is. Bind the\n"
        "actions to keys in your desktop's keyboard settings:\n";
    for (const DesktopActionInfo& info : desktopActions()) {
        std::string option = std::string("  --") + info.name;
        // Pads "  --" plus the name to 22 columns, the same indent at which the fixed --version
        // and --help lines below start their text.
        option.resize(22, ' ');
        text += option + info.summary + "\n";
    }
    text +=
        "\n"
        "  --version           Print the version and end\n"
        "  --help              Print this help and end\n";
    return text;
}

std::string versionText() {
    return "Brimloft " + appVersion().toStdString() + "\n";
}

}  // namespace brimloft
