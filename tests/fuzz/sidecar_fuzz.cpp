// The sidecar reader on any bytes, and the writer↔reader property twice: on what the reader read,
// and on a sidecar made from the bytes (text that is not UTF-8, reserved names, deep nesting).
#include "base/errors.h"
#include "core/sidecar.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/sidecar_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimloft;
    const std::string_view bytes = fuzz::textOf(data, size);
    try {
        fuzz::check(test::roundTripFault(Sidecar::parse(bytes)));
    } catch (const FormatError&) {
    }
    fuzz::check(test::roundTripFault(test::sidecarFromBytes(bytes)));
    return 0;
}
