// Starting an operation from a control without waiting for it.
#pragma once

#include <QCoroTask>

namespace brimloft::kiv {

// Runs `task` to its end, whether or not the control that started it still exists: the operation
// belongs to its store, and the store decides what it may touch when it resumes (the lifetime rule
// in the README). A failure that still reaches here is one the operation lets pass (a refused
// permission request, a failed region pick): it changes nothing on screen.
void startDetached(QCoro::Task<void> task);

}  // namespace brimloft::kiv
