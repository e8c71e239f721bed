// Brimloft's entry: the command line first (--help and --version need no display), then the
// toolkit, so that channel calls can be made before the first frame, then one instance per session:
// a later start hands its request to the first and ends. Only the first builds the application.
// The native host runs in this process, so its allocator setting comes before any of it.
#include <QApplication>
#include <QDBusPendingReply>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "desktop/app_identity.h"
#include "desktop/command_line.h"
#include "desktop/single_instance.h"
#include "host/allocator.h"

int main(int argc, char** argv) {
    using namespace brimloft;
    const CommandLine command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
        case CommandLine::Kind::help:
            std::fputs(helpText().c_str(), stdout);
            return 0;
        case CommandLine::Kind::version:
            std::fputs(versionText().c_str(), stdout);
            return 0;
        case CommandLine::Kind::mistake:
            std::fprintf(stderr, "brimloft: %s\nTry \"brimloft --help\".\n",
                         command.mistake.c_str());
            return 2;
        case CommandLine::Kind::run:
            break;
    }
    const QString activationToken = activationTokenFromEnvironment();

    host::keepVideoBlocksOnHeap();
    QApplication toolkit(argc, argv);
    QApplication::setApplicationName("Brimloft");
    QApplication::setApplicationVersion(appVersion());
    QApplication::setDesktopFileName(appId());

    SingleInstance instance;
    switch (instance.claim()) {
        case SingleInstance::Role::later: {
            QDBusPendingReply<> reply = instance.handOver(command.action, activationToken);
            reply.waitForFinished();
            if (reply.isError()) {
                std::fprintf(stderr, "brimloft: the Brimloft that runs did not take it: %s\n",
                             qPrintable(reply.error().message()));
                return 1;
            }
            return 0;
        }
        case SingleInstance::Role::alone:
            std::fprintf(stderr,
                         "brimloft: no session bus (%s): a second start will not find this one\n",
                         qPrintable(instance.problem()));
            break;
        case SingleInstance::Role::first:
            break;
    }

    // The player (libmpv) reads and writes numbers the C way. The toolkit has just set the locale
    // from the environment; the host's threads start only with the application.
    std::setlocale(LC_NUMERIC, "C");

    Application application;
    QObject::connect(&instance, &SingleInstance::activateRequested, &instance,
                     [&application](const QString& token) { application.raise(token); });
    QObject::connect(&instance, &SingleInstance::actionRequested, &instance,
                     [&application](DesktopAction action, const QString& token) {
                         application.perform(action, token);
                     });
    application.start();
    if (command.action) {
        application.perform(*command.action, activationToken);
    }
    return QApplication::exec();
}
