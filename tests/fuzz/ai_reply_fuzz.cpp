// A reply from the AI, as the HTTP body arrives: the reply object, the answer in its text, and
// the sidecar the answer is put into, which must still be one the reader opens.
#include <nlohmann/json.hpp>

#include "ai_assist/ai_assist.h"
#include "base/errors.h"
#include "kiv_ai/messages.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/sidecar_round_trip.h"

namespace {

// The answer in the model's text, put into a small recording's sidecar.
void apply(std::string_view text) {
    using namespace brimloft;
    constexpr std::int64_t totalMs = 90'000;
    AssistAnswer answer;
    try {
        answer = parseAssistAnswer(text, totalMs);
    } catch (const FormatError&) {
        return;
    }
    Sidecar sidecar = Sidecar::parse(
        R"({"media":{"file":"Take.mp4","durationMs":90000},"segments":[)"
        R"({"id":"s1","sourceInMs":0,"sourceOutMs":90000}],"order":["s1"]})");
    applyAssistAnswer(sidecar, answer, WallTime(std::chrono::seconds(1'800'000'000)));
    fuzz::check(test::roundTripFault(sidecar));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimloft;
    const std::string_view bytes = fuzz::textOf(data, size);
    // The bytes as the model's text, and as the whole reply object around it.
    apply(bytes);
    const auto body = nlohmann::ordered_json::parse(bytes, nullptr, false);
    if (body.is_object()) {
        try {
            apply(kiv::AiResponse::fromJson(body).text);
        } catch (const FormatError&) {
        }
    }
    return 0;
}
