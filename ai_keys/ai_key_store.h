// The user's own AI key in one owner-only file, and the application's instance of that store.
// The key never goes into a log or an error text: failures name the file and the reason only.
#pragma once

#include <filesystem>

#include "kiv_ai/key_store.h"

namespace brimloft {

class FileAiKeyStore : public kiv::AiKeyStore {
  public:
    explicit FileAiKeyStore(std::filesystem::path path) : _path(std::move(path)) {}

    // configDir() + "/anthropic.key".
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return _path; }

    // Reads the file on a worker thread, never through a symbolic link, and refuses (FileError)
    // anything but a plain file of at most 4 KiB. Writing and clearing run at once, on the
    // calling thread. Failures (FileError) fail the task.
    QCoro::Task<std::optional<std::string>> read() override;
    // Creates the folders, makes sure the file exists with mode 0600 before any key text goes
    // into it, then replaces its content atomically with the trimmed key (no line end). A failed
    // write leaves the earlier key in place.
    QCoro::Task<void> write(std::string key) override;
    QCoro::Task<void> clear() override;
    std::string exposure() const override { return _exposure; }

  private:
    std::filesystem::path _path;
    std::string _exposure;
};

// The application's key store over `FileAiKeyStore::defaultPath()`, taken when first used.
FileAiKeyStore& brimloftKeyStore();

}  // namespace brimloft
