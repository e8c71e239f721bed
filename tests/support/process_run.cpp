#include "tests/support/process_run.h"

#include "tests/support/subprocess.h"

namespace brimloft::test {

ProcessRun runProcess(const QString& program, const QStringList& arguments,
                      const QString& workingDir, const QProcessEnvironment& environment,
                      int timeoutMs) {
    Subprocess process(program, arguments, Subprocess::Errors::merged, workingDir, environment);
    if (!process.startError().empty()) {
        return {-1, QString::fromStdString(process.startError())};
    }
    const std::optional<int> code = process.finish(std::chrono::milliseconds(timeoutMs));
    if (!code) {
        return {-1, "did not finish: " + program + "\n" + QString::fromUtf8(process.output())};
    }
    return {*code, QString::fromUtf8(process.output())};
}

}  // namespace brimloft::test
