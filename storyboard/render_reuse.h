// The last finished render of an editor's cut, so that handing the same cut off twice (a plain
// file, then a share folder) renders it once. UI thread only; held by the store and by each
// operation that renders beside the recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/source_range.h"

namespace brimloft {

class RenderReuse {
  public:
    // What makes two renders the same movie: the source movie as it stands on disk (its path,
    // size and modification time) and the plan of ranges taken from it.
    struct Key {
        std::string source;
        std::uintmax_t sourceSize = 0;
        std::filesystem::file_time_type sourceTime{};
        std::vector<SourceRange> plan;
        bool operator==(const Key&) const = default;
    };

    // The key of rendering `plan` from `source` now; none when the movie cannot be looked at
    // (the render then runs and is not remembered).
    static std::optional<Key> keyOf(const std::string& source, std::vector<SourceRange> plan);

    // Puts the remembered render of `key` at `target` — a hard link, or a copy where the two
    // folders do not share a file system — and yields true; false when there is none, it was
    // for another key, or the rendered file has changed or gone since (it is then forgotten).
    bool reuse(const Key& key, const std::filesystem::path& target);
    // Remembers `rendered` as the render of `key`, as the file stands now.
    void remember(Key key, const std::filesystem::path& rendered);

  private:
    struct Render {
        Key key;
        std::filesystem::path path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time{};
    };
    std::optional<Render> _last;
};

}  // namespace brimloft
