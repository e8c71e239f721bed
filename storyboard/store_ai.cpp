// The storyboard store's AI assist: the cut's transcript goes to the model on the user's own key,
// and the title, summary and chapters that come back go into the sidecar.
#include <exception>

#include "ai_assist/ai_assist.h"
#include "storyboard/storyboard_store.h"

namespace brimloft {

std::string StoryboardStore::_stripFences(std::string_view text) {
    return stripFences(text);
}

QCoro::Task<void> StoryboardStore::aiAssist(std::optional<kiv::AiClient> client) {
    const auto self = _hold();
    if (!client) {
        _errorText = std::string(kAssistNeedsKey);
        notify();
        co_return;
    }
    if (_sidecar.cues.empty()) {
        _errorText = std::string(kAssistNeedsTranscript);
        notify();
        co_return;
    }
    _aiBusy = true;
    _errorText.reset();
    notify();
    try {
        // The length the prompt states is the cut's before the wait.
        const std::string prompt = assistPrompt(_storyboard.outputCues(), totalMs());
        const std::string reply = co_await client->ask(prompt, std::string(kAssistSystemPrompt));
        // Checked whole before anything is applied; the chapter range uses the cut as it is now,
        // after any edits made during the wait.
        const AssistAnswer answer = parseAssistAnswer(reply, totalMs());
        applyAssistAnswer(_sidecar, answer, now());
        _save();
    } catch (const std::exception& error) {
        _errorText = error.what();
    }
    _aiBusy = false;
    notify();
}

}  // namespace brimloft
