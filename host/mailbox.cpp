#include "host/mailbox.h"

namespace brimloft::host {

void Mailbox::Address::post(std::function<void()> call) const {
    std::function<void()> dropped;  // destroyed outside the lock
    const std::lock_guard lock(_queue->mutex);
    if (_queue->receiver == nullptr) {
        dropped = std::move(call);
        return;
    }
    _queue->calls.push_back(std::move(call));
    if (!_queue->woken) {
        _queue->woken = true;
        // Under the lock: the mailbox cannot delete the receiver meanwhile.
        QMetaObject::invokeMethod(_queue->receiver, "deliver", Qt::QueuedConnection);
    }
}

Mailbox::Mailbox()
    : _queue(std::make_shared<MailboxQueue>()),
      _receiver(std::make_unique<MailboxReceiver>(_queue)) {
    _queue->receiver = _receiver.get();
}

Mailbox::~Mailbox() {
    std::vector<std::function<void()>> dropped;
    const std::lock_guard lock(_queue->mutex);
    _queue->receiver = nullptr;
    dropped.swap(_queue->calls);
    // Deleting the receiver afterwards also drops a wake-up still queued for it.
}

void MailboxReceiver::deliver() {
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard lock(_queue->mutex);
        calls.swap(_queue->calls);
        _queue->woken = false;
    }
    for (std::function<void()>& call : calls) {
        call();
    }
}

}  // namespace brimloft::host
