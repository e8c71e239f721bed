#include "ai_keys/ai_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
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

// A key is about a hundred bytes; anything past this is not a key file.
constexpr std::size_t maxKeyFileBytes = 4096;

// What a look at the file and its folder finds that lets other users at the key: a file they
// may open, or a folder they may change (and so swap the file). Empty when the key is the
// owner's alone, or there is no file.
std::string exposureOf(const std::filesystem::path& path) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) {
        return {};
    }
    if ((file.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "Other users of this computer can read your key file \"" + path.string() +
               "\". Save your key again to keep it to yourself.";
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    struct stat holder {};
    if (::stat(folder.c_str(), &holder) == 0 && (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "Other users of this computer can change the folder \"" + folder.string() +
               "\" that holds your key file, and so replace the key.";
    }
    return {};
}

// What a read off the UI thread brings back: the key, or the reason it could not be read.
struct KeyRead {
    std::optional<std::string> key;
    std::string exposure;
    std::string failure;
};

KeyRead readKeyFile(const std::filesystem::path& path) {
    KeyRead result;
    try {
        if (const std::optional<std::string> file = readSecretFile(path, maxKeyFileBytes)) {
            if (std::string key = trimmed(*file); !key.empty()) {
                result.key = std::move(key);
            }
            result.exposure = exposureOf(path);
        }
    } catch (const FileError& error) {
        result.failure = error.what();
    }
    return result;
}

// Creates the file with mode 0600 when missing, or narrows an existing one to 0600, before any
// key text is written. A symbolic link in its place is refused rather than followed.
void ensureOwnerOnlyFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP) {
        throw FileError("Cannot save the key to \"" + path.string() +
                        "\": it is a symbolic link, and a key is never written through one.");
    }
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
    // Off the UI thread: the home folder may sit on a slow or hung network mount.
    // A named future: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<KeyRead> reading = QtConcurrent::run([path = _path] { return readKeyFile(path); });
    KeyRead found = co_await reading;
    if (!found.failure.empty()) {
        throw FileError(found.failure);
    }
    _exposure = std::move(found.exposure);
    co_return std::move(found.key);
}

QCoro::Task<void> FileAiKeyStore::write(std::string key) {
    const std::string value = trimmed(key);
    if (_path.has_parent_path()) {
        createFolders(_path.parent_path());
    }
    ensureOwnerOnlyFile(_path);
    replaceFileAtomically(_path, value, FileAccess::ownerOnly);
    _exposure = exposureOf(_path);
    co_return;
}

QCoro::Task<void> FileAiKeyStore::clear() {
    std::error_code error;
    std::filesystem::remove(_path, error);
    if (error) {
        fail("Cannot delete", _path, error.value());
    }
    _exposure.clear();
    co_return;
}

FileAiKeyStore& brimloftKeyStore() {
    static FileAiKeyStore store(FileAiKeyStore::defaultPath());
    return store;
}

}  // namespace brimloft
