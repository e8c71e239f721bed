#include "storyboard/render_reuse.h"

#include <system_error>

namespace brimloft {

namespace fs = std::filesystem;

namespace {

struct Stamp {
    std::uintmax_t size = 0;
    fs::file_time_type time{};
};

std::optional<Stamp> stampOf(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    return Stamp{size, time};
}

}  // namespace

std::optional<RenderReuse::Key> RenderReuse::keyOf(const std::string& source,
                                                   std::vector<SourceRange> plan) {
    const std::optional<Stamp> stamp = stampOf(source);
    if (!stamp) {
        return std::nullopt;
    }
    return Key{.source = source,
               .sourceSize = stamp->size,
               .sourceTime = stamp->time,
               .plan = std::move(plan)};
}

bool RenderReuse::reuse(const Key& key, const fs::path& target) {
    if (!_last || _last->key != key) {
        return false;
    }
    const std::optional<Stamp> now = stampOf(_last->path);
    if (!now || now->size != _last->size || now->time != _last->time) {
        // Replaced or edited by someone else since: it is no longer the render of this cut.
        _last.reset();
        return false;
    }
    std::error_code error;
    if (fs::equivalent(_last->path, target, error)) {
        return true;
    }
    error.clear();
    // The host replaces its output by renaming, never in place, so a later render to either
    // name cannot change the other through the shared file.
    fs::remove(target, error);
    fs::create_hard_link(_last->path, target, error);
    if (error) {
        error.clear();
        fs::copy_file(_last->path, target, fs::copy_options::overwrite_existing, error);
    }
    if (error) {
        fs::remove(target, error);
        return false;
    }
    // The newest place of the render is the one most likely to stay as it is.
    remember(key, target);
    return true;
}

void RenderReuse::remember(Key key, const fs::path& rendered) {
    const std::optional<Stamp> stamp = stampOf(rendered);
    if (!stamp) {
        _last.reset();
        return;
    }
    _last = Render{.key = std::move(key), .path = rendered, .size = stamp->size, .time = stamp->time};
}

}  // namespace brimloft
