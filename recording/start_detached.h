// Starting a store operation from a control without waiting for it.
#pragma once

#include <QCoroTask>
#include <QObject>

namespace brimloft::recorder_views {

// Runs `task` to its end while `context` lives. The store reports what matters through its own
// fields; a failure that still reaches here is one the store lets pass (a refused permission
// request, a failed region pick), and it changes nothing on screen.
void startDetached(QObject* context, QCoro::Task<void> task);

}  // namespace brimloft::recorder_views
