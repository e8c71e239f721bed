#include "host/export/export_service.h"

#include "host/arguments.h"
#include "host/export/export_plan.h"
#include "host/job_pool.h"
#include "host/method_registry.h"

namespace brimloft::host {
namespace {

struct ExportRequest {
    std::string path;
    std::string outPath;
    std::vector<SourceRange> ranges;
    std::string jobId;
};

ExportRequest readRequest(const ChannelValue& arguments) {
    const Arguments read(arguments, "export");
    ExportRequest request;
    request.path = read.string("path");
    request.outPath = read.string("outPath");
    const ChannelMap& map = arguments.asMap();
    const ChannelValue* segments = map.find("segments");
    if (segments == nullptr || segments->type() != ChannelValue::Type::list) {
        throw MethodCallError("export: \"segments\" must be a list");
    }
    for (const ChannelValue& segment : segments->asList()) {
        if (segment.type() != ChannelValue::Type::map) {
            throw MethodCallError("export: every segment must be a map");
        }
        const Arguments bounds(segment, "export");
        request.ranges.push_back({bounds.integer("inMs"), bounds.integer("outMs")});
    }
    if (const ChannelValue* jobId = map.find("jobId"); jobId != nullptr && !jobId->isNull()) {
        if (jobId->type() != ChannelValue::Type::string) {
            throw MethodCallError("export: \"jobId\" must be a string");
        }
        request.jobId = jobId->asString();
    }
    return request;
}

}  // namespace

void ExportService::registerMethods(MethodRegistry& registry) {
    registry.add("export",
                 [this](ChannelValue arguments) { return exportCut(std::move(arguments)); });
}

QCoro::Task<ChannelValue> ExportService::exportCut(ChannelValue arguments) {
    ExportRequest request = readRequest(arguments);
    const std::string outPath = request.outPath;
    // Named locals: GCC 12 mishandles temporaries that live across a co_await.
    auto work = [request](const CancelToken& token) {
        exportMovie(request.path, request.ranges, request.outPath,
                    [token] { return token.cancelled(); });
    };
    std::string jobId = request.jobId;
    QCoro::Task<void> exporting = _jobs.run(std::move(jobId), std::move(work));
    co_await std::move(exporting);
    co_return ChannelValue(outPath);
}

}  // namespace brimloft::host
