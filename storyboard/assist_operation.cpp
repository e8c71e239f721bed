// The AI assist: the cut's transcript goes to the model on the user's own key, and the title,
// summary and chapters that come back go into the sidecar.
#include "ai_assist/ai_assist.h"
#include "storyboard/operations.h"

namespace brimloft {

QCoro::Task<void> assistWithAi(HeldSession held, kiv::AiClient client) {
    EditSession& session = *held.session;
    // The length the prompt states is the cut's before the wait.
    const std::string prompt =
        assistPrompt(session.storyboard().outputCues(), session.cut().totalMs());
    const std::string reply = co_await client.ask(prompt, std::string(kAssistSystemPrompt));
    // Checked whole before anything is applied; the chapter range uses the cut as it is now,
    // after any edits made during the wait.
    const AssistAnswer answer = parseAssistAnswer(reply, session.cut().totalMs());
    session.amend([&](Sidecar& sidecar) { applyAssistAnswer(sidecar, answer, held.clock()); });
}

}  // namespace brimloft
