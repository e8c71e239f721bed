// The Google Drive part of the settings page: connect, reconnect or disconnect the account used
// for Drive publishing, and the user's own OAuth client, kept in drive_config.json for builds
// that have no built-in client. Reads the configuration and the token file when made. UI thread.
#pragma once

#include <QCoroTask>
#include <QWidget>
#include <memory>

#include "sharing/drive_config.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brimloft {

class GoogleAuth;

class DrivePanel : public QWidget {
    Q_OBJECT
  public:
    // `config` is loaded here; tests hand in one with their own hosts.
    explicit DrivePanel(DriveConfig config = DriveConfig(), QWidget* parent = nullptr);
    ~DrivePanel() override;

    // Whether the last rebuild found a refresh token.
    bool isConnected() const { return _connected; }
    bool isConnecting() const { return _connecting; }
    bool showsOwnClient() const { return _showOwnClient; }
    const DriveConfig& config() const { return _config; }

    // The sign-in over the current client, made on first use; tests replace its outside parts.
    GoogleAuth& auth();

    // Redraws from the token file and the flags.
    void rebuild();

  private:
    QCoro::Task<void> _connect();
    void _disconnect();
    void _saveClient();

    DriveConfig _config;
    std::shared_ptr<GoogleAuth> _auth;
    bool _connected = false;
    bool _connecting = false;
    bool _showOwnClient = false;
    QWidget* _ownClient;
    QLineEdit* _id;
    QLineEdit* _secret;
    QPushButton* _saveClientButton;
    QPushButton* _connectButton;
    QPushButton* _disconnectButton;
    QLabel* _connectedLabel;
    QPushButton* _toggleOwnClient;
};

}  // namespace brimloft
