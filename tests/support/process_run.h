// Runs a program to its end for a test and gives back its exit code and its merged output.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace brimloft::test {

struct ProcessRun {
    int exitCode = -1;  // -1 when it crashed or did not finish in time
    QString output;     // standard output and standard error, interleaved
};

ProcessRun runProcess(
    const QString& program, const QStringList& arguments, const QString& workingDir = {},
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 200000);

}  // namespace brimloft::test
