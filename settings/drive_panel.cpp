/*
 * Builds the Drive section: a form for the user's own OAuth client, a row with Connect, Disconnect
 * and a connected mark, and a toggle between the built-in and the own client. rebuild() is the one
 * place that turns the sign-in state and the `_connecting` and `_showOwnClient` flags into button
 * texts and visibility, so every action ends by calling it. The GoogleAuth is made lazily by
 * auth() and held by shared pointer: `_connect` keeps its own copy so that `_saveClient` can drop
 * the member, making the next sign-in use the new client without ending one still in progress.
 * Messages go to the window's NoticeBar when there is one.
 */
#include "settings/drive_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "base/start_detached.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "kiv_ui/themed_label.h"
#include "sharing/google_auth.h"

namespace brimloft {

namespace {

// How long each notice stays up, for both `notify` and `_connect`.
constexpr std::chrono::milliseconds kNoticeTime{4000};

// Does nothing when no NoticeBar is found for `anchor`, so a panel outside a window shows no
// message.
void notify(QWidget* anchor, const QString& text) {
    if (kiv::NoticeBar* bar = kiv::NoticeBar::of(anchor)) {
        bar->showNotice(text, kNoticeTime);
    }
}

}  // namespace

// The member is initialised from `config.load()`, so every field read below sees the loaded
// values; widgets made here without a parent get one when the layouts below are installed.
DrivePanel::DrivePanel(DriveConfig config, QWidget* parent)
    : QWidget(parent),
      _config(std::move(config.load())),
      _ownClient(new QWidget),
      _id(new QLineEdit),
      _secret(new QLineEdit),
      _saveClientButton(new QPushButton("Save client")),
      _connectButton(new QPushButton),
      _disconnectButton(new QPushButton("Disconnect")),
      _connectedLabel(new kiv::ThemedLabel("\u25cf connected", "driveConnected",
                                           [](kiv::ThemedLabel& self, const kiv::ThemeData& theme) {
                                               // Material green 700 in both brightnesses: the state
                                               // reads the same on any surface.
                                               self.setTextColour(QColor(0x38, 0x8E, 0x3C));
                                               QFont font = theme.font();
                                               // 12 px at 96 dpi in points: 12 × 72 / 96 = 9 pt.
                                               font.setPointSizeF(12 * 72.0 / 96.0);
                                               self.setFont(font);
                                           })),
      _toggleOwnClient(new QPushButton) {
    setObjectName("drivePanel");
    // Without a built-in client the user's own is the only way in: its fields stay open, and
    // nothing offers a built-in client the build does not have.
    _showOwnClient = _config.builtInClientId.empty();

    _id->setObjectName("driveClientId");
    _id->setPlaceholderText("OAuth client ID");
    _id->setText(QString::fromStdString(_config.clientId()));
    _secret->setObjectName("driveClientSecret");
    _secret->setPlaceholderText("OAuth client secret");
    // Password echo hides the secret; the hints ask input methods not to predict, capitalise or
    // keep what is typed.
    _secret->setEchoMode(QLineEdit::Password);
    _secret->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    // The ID is visible but still kept from prediction and auto-capitals, either of which would
    // alter it.
    _id->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    _secret->setText(QString::fromStdString(_config.clientSecret()));
    _saveClientButton->setObjectName("driveSaveClient");
    _saveClientButton->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
    auto* idLabel = new QLabel("OAuth client ID");
    auto* secretLabel = new QLabel("OAuth client secret");
    for (QLabel* label : {idLabel, secretLabel}) {
        label->setProperty(kiv::kLabelRoleProperty, "small");
    }
    auto* helper = new QLabel(
        "Used when this build has no built-in client. Saved in drive_config.json, readable by "
        "you alone.");
    helper->setObjectName("driveClientHelper");
    helper->setWordWrap(true);
    helper->setTextFormat(Qt::PlainText);
    helper->setProperty(kiv::kLabelRoleProperty, "small");
    auto* saveRow = new QHBoxLayout;
    saveRow->setContentsMargins(0, 0, 0, 0);
    saveRow->addWidget(helper, 1);
    saveRow->addWidget(_saveClientButton);
    // The layout belongs to `_ownClient`, so hiding that one widget in rebuild() hides the labels,
    // fields, helper and Save button together.
    auto* fields = new QVBoxLayout(_ownClient);
    fields->setContentsMargins(0, 0, 0, 10);
    fields->setSpacing(0);
    fields->addWidget(idLabel);
    fields->addWidget(_id);
    fields->addSpacing(8);
    fields->addWidget(secretLabel);
    fields->addWidget(_secret);
    fields->addSpacing(4);
    fields->addLayout(saveRow);

    _connectButton->setObjectName("driveConnect");
    _connectButton->setProperty(kiv::kButtonKindProperty, kiv::kFilledButton);
    _disconnectButton->setObjectName("driveDisconnect");
    _disconnectButton->setProperty(kiv::kButtonKindProperty, kiv::kOutlinedButton);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_connectButton);
    row->addSpacing(10);
    row->addWidget(_disconnectButton);
    row->addStretch(1);
    row->addWidget(_connectedLabel);

    _toggleOwnClient->setObjectName("driveOwnClientToggle");
    _toggleOwnClient->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
    // With no built-in client the toggle never appears, so `_showOwnClient` stays true and the
    // fields cannot be hidden.
    _toggleOwnClient->setVisible(!_config.builtInClientId.empty());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_ownClient);
    column->addLayout(row);
    column->addWidget(_toggleOwnClient, 0, Qt::AlignLeft);

    // The coroutine runs detached: the click handler returns at its first suspension and the page
    // keeps working while the browser is open.
    connect(_connectButton, &QPushButton::clicked, this, [this] { startDetached(_connect()); });
    connect(_disconnectButton, &QPushButton::clicked, this, [this] { _disconnect(); });
    connect(_saveClientButton, &QPushButton::clicked, this, [this] { _saveClient(); });
    connect(_toggleOwnClient, &QPushButton::clicked, this, [this] {
        _showOwnClient = !_showOwnClient;
        rebuild();
    });
    // The first rebuild sets the initial texts and visibility, and through auth() makes the
    // GoogleAuth.
    rebuild();
}

DrivePanel::~DrivePanel() = default;

// Made from the current `_config`; after `_saveClient` resets `_auth`, the next call builds one
// over the saved client.
GoogleAuth& DrivePanel::auth() {
    if (!_auth) {
        _auth = std::make_shared<GoogleAuth>(_config);
    }
    return *_auth;
}

void DrivePanel::rebuild() {
    // Asked on every rebuild, so Connect/Reconnect and the mark follow the sign-in's own state.
    _connected = auth().isSignedIn();
    _ownClient->setVisible(_showOwnClient);
    if (_connecting) {
        _connectButton->setText("Waiting for browser\u2026");
    } else {
        _connectButton->setText(_connected ? "Reconnect" : "Connect Google Drive");
    }
    // Disabled for the whole wait, so a second sign-in cannot be started from this button.
    _connectButton->setEnabled(!_connecting);
    _disconnectButton->setVisible(_connected);
    _connectedLabel->setVisible(_connected);
    _toggleOwnClient->setText(_showOwnClient ? "Use the built-in Brimloft client"
                                             : "Advanced: use your own OAuth client");
}

QCoro::Task<void> DrivePanel::_connect() {
    // Taken before the wait: the page may be closed while the browser is open, and the notice
    // still belongs to the window.
    QPointer<kiv::NoticeBar> notices = kiv::NoticeBar::of(this);
    QPointer<DrivePanel> self = this;
    // Makes sure `_auth` exists before it is copied below.
    auth();
    std::shared_ptr<GoogleAuth> signingIn = _auth;  // lives until the sign-in ends
    _connecting = true;
    rebuild();
    QString text;
    try {
        co_await signingIn->signIn();
        text = "Connected \u2014 Drive publishing is ready.";
    } catch (const std::exception& error) {
        text = QString::fromStdString(error.what());
    }
    // The QPointer is null if the bar was destroyed during the wait; then the message is dropped.
    if (notices) {
        notices->showNotice(text, kNoticeTime);
    }
    // Null when the panel itself was destroyed during the wait; then no member is touched.
    if (self) {
        self->_connecting = false;
        self->rebuild();
    }
}

void DrivePanel::_disconnect() {
    try {
        // A failed sign-out still ends in rebuild(), which shows whatever isSignedIn() then
        // reports.
        auth().signOut();
    } catch (const std::exception& error) {
        notify(this, QString::fromStdString(error.what()));
    }
    rebuild();
}

void DrivePanel::_saveClient() {
    try {
        // Both values are trimmed, so spaces or line breaks around a pasted ID or secret are not
        // stored.
        _config.saveClient(_id->text().trimmed().toStdString(),
                           _secret->text().trimmed().toStdString());
        notify(this, "OAuth client saved.");
    } catch (const std::exception& error) {
        notify(this, QString::fromStdString(error.what()));
        // On failure `_auth` stays as it was, so sign-ins keep using the previous client.
        return;
    }
    // The next sign-in reads the new client; one still waiting for the browser keeps its own.
    _auth.reset();
    rebuild();
}

}  // namespace brimloft
