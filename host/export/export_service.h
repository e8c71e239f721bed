// Serves "export": a new movie of the listed ranges of a source movie, written on the job pool.
// Jobs that carry a "jobId" end early when the application cancels that id (its editor closed).
#pragma once

#include <QCoroTask>

#include "channel/channel_value.h"

namespace brimloft::host {

class JobPool;
class MethodRegistry;

class ExportService {
  public:
    explicit ExportService(JobPool& jobs) : _jobs(jobs) {}

    void registerMethods(MethodRegistry& registry);

    // { "path", "outPath", "segments": [{ "inMs", "outMs" }], "jobId"? } -> "outPath".
    QCoro::Task<ChannelValue> exportCut(ChannelValue arguments);

  private:
    JobPool& _jobs;
};

}  // namespace brimloft::host
