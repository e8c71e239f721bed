// The app's end of a take's journal (its format: contracts/take_journal_contract.h): the scraps the
// store adds while a take runs, reading a journal back after an interrupted run, and removing it
// once the take has its sidecar. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/take_segments.h"

namespace brimloft {

// What a journal says about its take.
struct TakeJournalNotes {
    std::vector<std::int64_t> pauses;  // movie times (ms) at which a piece ended, in order
    std::vector<ScrapRange> scraps;    // in the order they were made
    bool operator==(const TakeJournalNotes&) const = default;
};

std::string takeJournalPath(const std::string& moviePath);

// Reads the journal beside the movie; none when there is none or it cannot be read. A line that
// is not what the format says (the last one, cut short by a kill) is skipped.
std::optional<TakeJournalNotes> readTakeJournal(const std::string& moviePath);

// Appends a scrap to the journal the host keeps beside the movie, and only when the host has made
// it (the movie exists by then). False when it cannot be written now; the caller tries again.
bool journalScrap(const std::string& moviePath, const ScrapRange& scrap);

// Removes the journal once the take's sidecar is written; no journal is fine.
void removeTakeJournal(const std::string& moviePath);

}  // namespace brimloft
