/*
 * Decodes an "export" call's arguments into a source path, an output path, millisecond ranges and
 * an optional job id. It then runs exportMovie as a job on the pool and answers with the output
 * path once the job has finished. Cancelling the job's id reaches the export through the cancel
 * callback that the export polls.
 */
#include "host/export/export_service.h"

#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/export/export_plan.h"
#include "host/job_pool.h"
#include "host/method_registry.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

struct ExportRequest {
    std::string path;
    std::string outPath;
    std::vector<SourceRange> ranges;
    std::string jobId;
};

// Throws MethodCallError when a segment is not a map; each segment's inMs and outMs become one
// SourceRange, in the order listed.
ExportRequest readRequest(const ChannelValue& arguments) {
    const Arguments read(arguments, method::kExport);
    ExportRequest request;
    request.path = read.string(key::kPath);
    request.outPath = read.string(key::kOutPath);
    for (const ChannelValue& segment : read.list(key::kSegments)) {
        if (segment.type() != ChannelValue::Type::map) {
            throw MethodCallError(std::string("every one of \"") + key::kSegments +
                                  "\" must be a map");
        }
        const Arguments bounds(segment, method::kExport);
        request.ranges.push_back({bounds.integer(key::kInMs), bounds.integer(key::kOutMs)});
    }
    request.jobId = read.optionalString(key::kJobId);
    return request;
}

}  // namespace

void ExportService::registerMethods(MethodRegistry& registry) {
    registry.add(method::kExport,
                 [this](ChannelValue arguments) { return exportCut(std::move(arguments)); });
}

QCoro::Task<ChannelValue> ExportService::exportCut(ChannelValue arguments) {
    ExportRequest request = readRequest(arguments);
    const std::string outPath = request.outPath;
    // Named locals: GCC 12 mishandles temporaries that live across a co_await.
    // The export's threads beside its own share the pool's budget with the other jobs.
    ExportOptions options;
    options.budget = &_jobs.budget();
    // Captures by value, so the job owns its own request and options on the pool's thread; its
    // cancel callback asks the token the pool hands it.
    auto work = [request, options](const CancelToken& token) {
        exportMovie(
            request.path, request.ranges, request.outPath, [token] { return token.cancelled(); },
            options);
    };
    std::string jobId = request.jobId;
    QCoro::Task<void> exporting = _jobs.run(std::move(jobId), std::move(work));
    // Resumes only when the job has run to its end, and only then is the path sent back.
    co_await std::move(exporting);
    co_return ChannelValue(outPath);
}

}  // namespace brimloft::host
