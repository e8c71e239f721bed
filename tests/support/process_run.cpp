#include "tests/support/process_run.h"

#include <QProcess>

namespace brimloft::test {

ProcessRun runProcess(const QString& program, const QStringList& arguments,
                      const QString& workingDir, const QProcessEnvironment& environment,
                      int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingDir);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, "did not finish: " + program + "\n" + process.readAll()};
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {code, QString::fromUtf8(process.readAll())};
}

}  // namespace brimloft::test
