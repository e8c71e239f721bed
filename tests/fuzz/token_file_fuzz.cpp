// The reader of drive_token.json: an answer or a FormatError for any text; what it reads, the
// writer writes so that it reads back the same.
#include "base/errors.h"
#include "sharing/token_file.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimloft;
    StoredTokens read;
    try {
        read = parseTokenFile(fuzz::textOf(data, size));
    } catch (const FormatError&) {
        return 0;
    }
    // The file keeps whole milliseconds: what was read is read again unchanged.
    const StoredTokens again = parseTokenFile(tokenFileText(read));
    fuzz::check(again == read ? std::nullopt
                              : std::optional<std::string>("the written tokens read back otherwise"));
    return 0;
}
