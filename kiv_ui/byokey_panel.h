// The key panel: enter, replace and remove the user's own AI key. It reads its store once when
// first shown, then follows its own saves and removals; a read, save or removal that fails is
// said in a line of its own until the next one succeeds. The store must outlive the panel's
// operations; the panel may be closed while one is out.
#pragma once

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace brimloft::kiv {

class AiKeyStore;
class Card;

class BYOKeyPanel : public QWidget {
    Q_OBJECT
  public:
    explicit BYOKeyPanel(AiKeyStore& store, QWidget* parent = nullptr);

    bool hasKey() const { return _hasKey; }
    bool isLoading() const { return _loading; }
    // What the last operation could not do, in plain words with the store's reason; empty after
    // a success.
    QString problem() const { return _problem; }
    // Whom else the stored key is open to, as the store found it; empty when only the user.
    QString exposure() const { return _exposure; }
    // Puts the keyboard focus into the key entry.
    void focusEntry();

    // The hint of the field when no key is stored: the fixed start of the provider's keys.
    static constexpr const char* keyPrefixHint = "sk-ant-…";

  signals:
    // After the panel has taken in a read, a save or a removal.
    void stateChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _saveKey();
    QCoro::Task<void> _removeKey();
    // Takes in the outcome of a read, save or removal: `problem` is empty after a success.
    void _finish(const QString& problem);
    void _refresh();

    AiKeyStore& _store;
    bool _hasKey = false;
    bool _loading = true;
    bool _readStarted = false;
    QString _problem;
    QString _exposure;
    Card* _card;
    QLabel* _icon;
    QLabel* _status;
    QLabel* _problemLine;
    QLabel* _exposureLine;
    QPushButton* _clearButton;
    QLineEdit* _field;
    QPushButton* _saveButton;
};

}  // namespace brimloft::kiv
