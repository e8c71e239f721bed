// Hands calls from other threads to the thread that made the mailbox (the UI thread), in the order
// they were posted. A call waits in a queue under a mutex and only a queued call of a named slot
// wakes the owner: what crosses threads crosses under the mutex, where ThreadSanitizer sees it (it
// does not see into Qt's own event queue, nor into a functor Qt carries across).
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brimloft::host {

class MailboxReceiver;

// What a mailbox and its addresses share.
struct MailboxQueue {
    std::mutex mutex;
    MailboxReceiver* receiver = nullptr;  // null once the mailbox is gone
    std::vector<std::function<void()>> calls;
    bool woken = false;  // a delivery is on its way
};

class Mailbox {
  public:
    // Where other threads post to: copyable, and safe to use after the mailbox is gone, when
    // what it posts is dropped.
    class Address {
      public:
        // Any thread. `call` runs on the mailbox's thread on a later turn of its event loop.
        void post(std::function<void()> call) const;

      private:
        friend class Mailbox;
        explicit Address(std::shared_ptr<MailboxQueue> queue) : _queue(std::move(queue)) {}
        std::shared_ptr<MailboxQueue> _queue;
    };

    Mailbox();
    // Calls not yet delivered are dropped. On the mailbox's thread.
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    Address address() const { return Address(_queue); }

  private:
    std::shared_ptr<MailboxQueue> _queue;
    std::unique_ptr<MailboxReceiver> _receiver;
};

// Runs the posted calls on the mailbox's thread.
class MailboxReceiver : public QObject {
    Q_OBJECT

  public:
    explicit MailboxReceiver(std::shared_ptr<MailboxQueue> queue) : _queue(std::move(queue)) {}

  public slots:
    void deliver();

  private:
    std::shared_ptr<MailboxQueue> _queue;
};

}  // namespace brimloft::host
