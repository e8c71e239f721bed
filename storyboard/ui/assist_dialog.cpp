#include "storyboard/ui/assist_dialog.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "ai_http/ai_http.h"
#include "kiv_ai/key_store.h"
#include "kiv_ui/byokey_panel.h"
#include "kiv_ui/dialog.h"
#include "kiv_ui/theme_style.h"

namespace brimloft {
namespace {

constexpr int kContentWidth = 420;
constexpr int kPadding = 24;
constexpr int kMaxPanelHeight = 640;

// Tells the waiting run that the key dialog is gone, however it went: the dialog's own
// `finished` never comes when its window is deleted under it.
class DialogGone : public QObject {
    Q_OBJECT
  signals:
    void gone();
};

// An unreadable key file counts as no key: the dialog offers to write a new one.
QCoro::Task<std::optional<std::string>> readKey(kiv::AiKeyStore& keys) {
    try {
        co_return co_await keys.read();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

kiv::Dialog* openKeyDialog(QWidget* owner, kiv::AiKeyStore& keys) {
    auto* dialog = new kiv::Dialog(owner);
    dialog->setObjectName("keyDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setPadding(kPadding);
    dialog->setMaximumPanelSize({kContentWidth + 2 * kPadding, kMaxPanelHeight});

    auto* title = new QLabel("Bring your own Claude key");
    title->setObjectName("keyDialogTitle");
    title->setProperty(kiv::kLabelRoleProperty, "dialogTitle");
    title->setWordWrap(true);

    auto* content = new QWidget;
    content->setObjectName("keyDialogContent");
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* text = new QLabel(
        "AI titles and chapters run on YOUR Anthropic key \u2014 your account, your bill, no "
        "credit meters. The key is stored only on this computer.");
    text->setObjectName("keyDialogText");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addSpacing(12);
    auto* panel = new kiv::BYOKeyPanel(keys);
    column->addWidget(panel);
    // The panel takes its room only once its read is in: the dialog centres itself anew.
    // The key is read off the UI thread, so the entry shows after the dialog has opened: it
    // takes the focus then, once, as it would have at the opening.
    QObject::connect(panel, &kiv::BYOKeyPanel::stateChanged, dialog,
                     [dialog, panel, focused = false]() mutable {
                         dialog->setMaximumPanelSize(
                             {kContentWidth + 2 * kPadding, kMaxPanelHeight});
                         if (!focused) {
                             focused = true;
                             panel->focusEntry();
                         }
                     });

    auto* done = new QPushButton("Done");
    done->setObjectName("keyDialogDone");
    done->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
    QObject::connect(done, &QPushButton::clicked, dialog, &kiv::Dialog::accept);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->addStretch(1);
    actions->addWidget(done);

    QVBoxLayout* layout = dialog->contentLayout();
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(16);
    layout->addWidget(content);
    layout->addSpacing(24);
    layout->addLayout(actions);
    dialog->open();
    return dialog;
}

QCoro::Task<void> runAiAssist(std::shared_ptr<StoryboardStore> store, QPointer<QWidget> editor,
                              kiv::AiKeyStore& keys, AiClientMaker makeClient) {
    std::optional<std::string> key = co_await readKey(keys);
    if (!key) {
        if (!editor) {
            co_return;  // the page went while the key was read
        }
        kiv::Dialog* dialog = openKeyDialog(editor, keys);
        DialogGone waiter;
        QObject::connect(dialog, &kiv::Dialog::finished, &waiter, &DialogGone::gone);
        QObject::connect(dialog, &QObject::destroyed, &waiter, &DialogGone::gone);
        // The dialog stands over the whole window, not the editor: it closes when the editor's
        // page goes, once that page is fully gone.
        QObject::connect(
            editor, &QObject::destroyed, dialog, [dialog] { dialog->reject(); },
            Qt::QueuedConnection);
        co_await qCoro(&waiter, &DialogGone::gone);
        key = co_await readKey(keys);
        if (!key) {
            co_return;  // closed without a key: nothing to say
        }
    }
    // Made before the wait: GCC 12 mishandles temporaries of a conditional inside co_await.
    std::optional<kiv::AiClient> client = makeClient ? makeClient(*key) : kiv::aiClientOrNull(*key);
    co_await store->aiAssist(std::move(client));
}

}  // namespace brimloft

#include "assist_dialog.moc"
