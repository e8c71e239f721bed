#include "ai_keys/ai_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/home_paths.h"

namespace brimloft {
namespace {

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .trimmed()
        .toStdString();
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw FileError(what + " \"" + path.string() + "\": " + std::strerror(error));
}

// Creates the file with mode 0600 when missing, or narrows an existing one to 0600, before any
// key text is written. A symbolic link in its place is refused rather than followed.
void ensureOwnerOnlyFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("Cannot create", path, errno);
    }
    const int result = ::fchmod(fd, 0600);
    const int chmodError = errno;
    ::close(fd);
    if (result != 0) {
        fail("Cannot set the mode of", path, chmodError);
    }
}

}  // namespace

std::filesystem::path FileAiKeyStore::defaultPath() {
    return std::filesystem::path(configDir()) / "anthropic.key";
}

QCoro::Task<std::optional<std::string>> FileAiKeyStore::read() {
    std::error_code error;
    if (!std::filesystem::exists(_path, error)) {
        if (error) {
            fail("Cannot read", _path, error.value());
        }
        co_return std::nullopt;
    }
    std::string key = trimmed(readFile(_path));
    if (key.empty()) {
        co_return std::nullopt;
    }
    co_return key;
}

QCoro::Task<void> FileAiKeyStore::write(std::string key) {
    const std::string value = trimmed(key);
    if (_path.has_parent_path()) {
        createFolders(_path.parent_path());
    }
    ensureOwnerOnlyFile(_path);
    replaceFileAtomically(_path, value, FileAccess::ownerOnly);
    co_return;
}

QCoro::Task<void> FileAiKeyStore::clear() {
    std::error_code error;
    std::filesystem::remove(_path, error);
    if (error) {
        fail("Cannot delete", _path, error.value());
    }
    co_return;
}

FileAiKeyStore& brimloftKeyStore() {
    static FileAiKeyStore store(FileAiKeyStore::defaultPath());
    return store;
}

}  // namespace brimloft
