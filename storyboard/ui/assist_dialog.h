// The editor's AI action: makes sure the user's own key is stored, offering the key panel in a
// dialog when none is, then runs the store's assist with a client for that key. UI thread.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kiv_ai/client.h"
#include "storyboard/storyboard_store.h"

namespace brimloft {

namespace kiv {
class AiKeyStore;
class Dialog;
}  // namespace kiv

// Makes the AI client for a key; none when nothing is left of the key once trimmed.
using AiClientMaker = std::function<std::optional<kiv::AiClient>(std::string_view key)>;

// Where the editor's AI action finds the key and makes its client.
struct AiAssistSetup {
    // The user's key store; it must outlive every run of the action (the application's lives for
    // the whole run). None: the action has not arrived yet and shows disabled.
    kiv::AiKeyStore* keys = nullptr;
    // Empty: `kiv::aiClientOrNull`, on the build's Anthropic endpoint.
    AiClientMaker makeClient{};
};

// The dialog that asks for a key: a title, a line on whose account the AI runs, and the key panel
// on `keys`, with "Done" to close it. Opened over the window holding `owner`; it deletes itself
// once closed.
kiv::Dialog* openKeyDialog(QWidget* owner, kiv::AiKeyStore& keys);

// Reads the key. With none, and while `editor` still exists, shows the key dialog over it and
// waits until it is closed (by Done, Escape or the scrim, or because the editor or its window
// went), then reads again. With a key, runs the store's assist with the client made for it; with
// none, stops without a word. An unreadable key file counts as no key. Holds the store for the
// whole run and touches `editor` only while it exists.
QCoro::Task<void> runAiAssist(std::shared_ptr<StoryboardStore> store, QPointer<QWidget> editor,
                              kiv::AiKeyStore& keys, AiClientMaker makeClient = {});

}  // namespace brimloft
