// Hands files and addresses to the desktop: open in the default application, or show a file
// selected in the file manager. Never goes through a shell. UI thread only.
#pragma once

#include <string>

namespace brimloft {

class SystemShell {
  public:
    virtual ~SystemShell() = default;

    // Opens a local path, or an address with a scheme (https:, file:, mailto:), in the desktop's
    // default application. Returns false when the desktop refused at once.
    virtual bool open(const std::string& pathOrUrl) = 0;

    // Shows the file selected in the file manager; where no file manager answers, opens its folder.
    // The outcome is not reported: the request is fire-and-forget.
    virtual void reveal(const std::string& path) = 0;
};

// The real desktop: xdg-open through Qt, and org.freedesktop.FileManager1 over the session bus.
class DesktopShell final : public SystemShell {
  public:
    bool open(const std::string& pathOrUrl) override;
    void reveal(const std::string& path) override;
};

}  // namespace brimloft
