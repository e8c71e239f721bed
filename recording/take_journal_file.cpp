/*
 * Reads and writes a take's journal, the movie path plus the contract's suffix, holding one JSON
 * object per line. readTakeJournal collects pause and scrap entries in file order and skips lines
 * that do not parse. journalScrap appends a scrap line to a journal that already exists, and
 * removeTakeJournal deletes it.
 */
#include "recording/take_journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "contracts/take_journal_contract.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;
using namespace contract::journal;

// Answers the key's value as a signed 64-bit integer. It gives none when the key is missing, the
// value is not an integer (1.5 included), or the value is unsigned and above INT64_MAX.
std::optional<std::int64_t> integerAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return found->get<std::int64_t>();
}

}  // namespace

std::string takeJournalPath(const std::string& moviePath) {
    return moviePath + kSuffix;
}

std::optional<TakeJournalNotes> readTakeJournal(const std::string& moviePath) {
    std::ifstream in(takeJournalPath(moviePath), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    TakeJournalNotes notes;
    std::string line;
    while (std::getline(in, line)) {
        // Parses without throwing: a malformed line yields a discarded value, which is not an
        // object and so is skipped.
        const Json object = Json::parse(line, nullptr, false);
        if (!object.is_object()) {
            continue;
        }
        // One object may hold both a pause and a scrap, and each is read on its own. A scrap
        // missing either bound is dropped.
        if (const auto at = integerAt(object, kPause)) {
            notes.pauses.push_back(*at);
        }
        const auto scrap = object.find(kScrap);
        if (scrap != object.end() && scrap->is_object()) {
            const auto from = integerAt(*scrap, kFromMs);
            const auto to = integerAt(*scrap, kToMs);
            if (from && to) {
                notes.scraps.push_back({*from, *to});
            }
        }
    }
    return notes;
}

bool journalScrap(const std::string& moviePath, const ScrapRange& scrap) {
    // No O_CREAT: a journal the host has not made yet is not made here, so none is ever left
    // without its movie. O_APPEND puts the whole line after the host's, never over them.
    const int fd = ::open(takeJournalPath(moviePath).c_str(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::string line = Json{{kScrap, Json{{kFromMs, scrap.fromMs}, {kToMs, scrap.toMs}}}}
                                 .dump() +
                             "\n";
    // A write interrupted by a signal before it wrote anything is retried. A short write is not
    // retried and answers false.
    ssize_t written = -1;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    return written == static_cast<ssize_t>(line.size());
}

void removeTakeJournal(const std::string& moviePath) {
    std::error_code ignored;  // none, or one that cannot go: the next start tries again
    std::filesystem::remove(takeJournalPath(moviePath), ignored);
}

}  // namespace brimloft
