// Where the user's own AI key is kept: the interface the key panel edits and the AI assist reads.
// UI thread; an implementation may finish its operations at once or after a wait. A failed
// operation throws an error whose text a screen shows as it is: it never holds the key.
#pragma once

#include <QCoroTask>
#include <optional>
#include <string>

namespace brimloft::kiv {

class AiKeyStore {
  public:
    virtual ~AiKeyStore() = default;

    // The stored key trimmed of white space at both ends; none when there is no key or the
    // stored text is blank.
    virtual QCoro::Task<std::optional<std::string>> read() = 0;
    // Stores `key` trimmed of white space at both ends, replacing any earlier key.
    virtual QCoro::Task<void> write(std::string key) = 0;
    // Removes the key; nothing happens when there is none.
    virtual QCoro::Task<void> clear() = 0;
    // What the last read or write found that lets other users of the computer at the key (a
    // file they can read, a folder they can change), in words a screen shows as they are; empty
    // when the key is the user's alone.
    virtual std::string exposure() const { return {}; }
};

}  // namespace brimloft::kiv
