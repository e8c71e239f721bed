/*
 * Answers "relaunch" by starting this executable again, detached, with its own arguments, and then
 * quitting; starting and quitting are injected function values.
 */
#include "host/relaunch_service.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "host/method_registry.h"

namespace brimloft::host {

using namespace contract::capture;

RelaunchService::RelaunchService()
    : RelaunchService(
          [](const QString& program, const QStringList& arguments) {
              return QProcess::startDetached(program, arguments);
          },
          [] {
              // After the reply has gone out.
              QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
          }) {}

RelaunchService::RelaunchService(Starter start, Quitter quit)
    : _start(std::move(start)), _quit(std::move(quit)) {}

void RelaunchService::registerMethods(MethodRegistry& registry) {
    registry.add(method::kRelaunch,
                 answerAtOnce([this](const ChannelValue&) { return relaunch(); }));
}

ChannelValue RelaunchService::relaunch() {
    const QString program = QCoreApplication::applicationFilePath();
    // mid(1) drops the program name, which Qt lists as the first argument.
    if (!_start(program, QCoreApplication::arguments().mid(1))) {
        throw MethodCallError("cannot start " + program.toStdString() + " again");
    }
    // Quit runs only after a successful start.
    _quit();
    return {};
}

}  // namespace brimloft::host
