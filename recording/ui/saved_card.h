// The card of the take just saved: its file name, what the take lost while it ran (when it lost
// anything), "Cut" (open it in the editor) and "Show in folder" (the movie in the file manager).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kiv_ui/card.h"

class QLabel;
class QPushButton;

namespace brimloft {
class SystemShell;
namespace kiv {
class ElidedLabel;
}
}  // namespace brimloft

namespace brimloft::recorder_views {

class SavedCard : public kiv::Card {
    Q_OBJECT
  public:
    // An empty `onCut` shows "Cut" disabled (no editor to open).
    SavedCard(SystemShell& shell, QWidget* parent = nullptr);

    // `lost`: what the host reported missing during the take, in its own words.
    void set(const std::string& moviePath, std::function<void()> onCut,
             const std::vector<std::string>& lost = {});
    QString fileName() const;
    // The line under the name; empty when nothing was lost.
    QString lostLine() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void _restyle();

    SystemShell& _shell;
    std::string _moviePath;
    std::function<void()> _onCut;
    QLabel* _icon;
    kiv::ElidedLabel* _name;
    QLabel* _lost;
    QPushButton* _cut;
    QPushButton* _reveal;
};

}  // namespace brimloft::recorder_views
