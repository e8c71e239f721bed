// One instance per session on a bus of the test's own: the first start takes the name, a later
// one hands over what it was started for, and the interface takes nothing but its own actions.
#include "desktop/single_instance.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSignalSpy>

#include "tests/support/private_bus.h"

#include "desktop/app_identity.h"

namespace brimloft {
namespace {

// A fresh private bus for each test, reached through named connections whose names are kept so
// TearDown can close every one of them.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(_bus.address().isEmpty()) << _bus.startError();
        _address = _bus.address();
    }
    // Qt keeps a named connection until it is disconnected, and connectToBus with a name already
    // in use hands back that connection, so without this a later test's "first" would still be
    // tied to an earlier test's bus.
    void TearDown() override {
        for (const QString& name : _connections) {
            QDBusConnection::disconnectFromBus(name);
        }
    }
    QDBusConnection connection(const QString& name) {
        _connections << name;
        return QDBusConnection::connectToBus(_address, name);
    }

    // The call's answer, once it came.
    static QDBusMessage answerOf(const QDBusPendingCall& call) {
        // When the answer is already in, there is nothing to wait for. On a timeout the failure is
        // recorded and the test goes on with whatever message the watcher holds, so the callers'
        // type checks fail as well.
        QDBusPendingCallWatcher watcher(call);
        if (!watcher.isFinished()) {
            QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
            EXPECT_TRUE(finished.wait(10000)) << "no answer";
        }
        return watcher.reply();
    }

  private:
    // The machine's portal stays out: nothing is started on this bus by name.
    test::PrivateBus _bus;
    QString _address;
    QStringList _connections;
};

// The counts are read as soon as the reply arrives, so the first instance must have emitted its
// signal before that reply reaches the later instance's connection.
TEST_F(SingleInstanceTest, TheFirstTakesTheNameAndALaterOneHandsItsRequestOver) {
    SingleInstance first(connection("first"));
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    QSignalSpy activated(&first, &SingleInstance::activateRequested);
    QSignalSpy actions(&first, &SingleInstance::actionRequested);

    SingleInstance later(connection("later"));
    ASSERT_EQ(later.claim(), SingleInstance::Role::later);
    EXPECT_EQ(answerOf(later.handOver(std::nullopt, "token-1")).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), "token-1");

    for (const DesktopActionInfo& info : desktopActions()) {
        SCOPED_TRACE(info.name);
        // Cleared for each action, so that a count of one belongs to this action alone and its
        // token is the empty one handed over.
        actions.clear();
        EXPECT_EQ(answerOf(later.handOver(info.action, {})).type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(actions.count(), 1);
        EXPECT_EQ(actions.at(0).at(0).value<DesktopAction>(), info.action);
        EXPECT_EQ(actions.at(0).at(1).toString(), "");
    }
    EXPECT_EQ(activated.count(), 1) << "an action does not also activate";
}

// Other programs of the session may call the interface too: it runs its own actions, without
// parameters, and opens nothing it is given.
TEST_F(SingleInstanceTest, TheInterfaceTakesOnlyItsOwnActionsAndNoFiles) {
    SingleInstance first(connection("first"));
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    QSignalSpy activated(&first, &SingleInstance::activateRequested);
    QSignalSpy actions(&first, &SingleInstance::actionRequested);
    QDBusConnection caller = connection("caller");
    // Builds the method call by hand and sends it from a third connection. It goes past
    // SingleInstance the way another program of the session would, naming the first instance by
    // appId() at appObjectPath().
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            appId(), appObjectPath(), "org.freedesktop.Application", method);
        message.setArguments(arguments);
        return answerOf(caller.asyncCall(message));
    };

    struct Refused {
        const char* what;
        QString method;
        QVariantList arguments;
        QString error;
    };
    // Each call must fail with its own D-Bus error name. The counts after the loop show that none
    // of these calls reached the first instance's signals.
    const Refused refused[] = {
        {"an action of no one's",
         "ActivateAction",
         {"rm -rf ~", QVariantList(), QVariantMap()},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a parameter",
         "ActivateAction",
         {"scrap", QVariantList{QVariant::fromValue(QDBusVariant("/etc/passwd"))}, QVariantMap()},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a file to open",
         "Open",
         {QStringList{"file:///etc/passwd"}, QVariantMap()},
         "org.freedesktop.DBus.Error.NotSupported"},
        {"a method of no one's", "Quit", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const QDBusMessage answer = call(r.method, r.arguments);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(answer.errorName(), r.error);
    }
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(activated.count(), 0);

    // A token that is not text is no token.
    const QDBusMessage taken =
        call("ActivateAction", {"scrap", QVariantList(),
                                QVariantMap{{"activation-token", QVariant::fromValue(5)}}});
    // The call itself is still taken. The integer token is dropped, so the action arrives with an
    // empty token.
    EXPECT_EQ(taken.type(), QDBusMessage::ReplyMessage) << taken.errorMessage().toStdString();
    ASSERT_EQ(actions.count(), 1);
    EXPECT_EQ(actions.at(0).at(1).toString(), "");
}

TEST_F(SingleInstanceTest, OnceTheFirstHasGoneTheNextStartIsFirst) {
    QDBusConnection watching = connection("watching");
    // The watcher has a connection of its own, so it still hears the name released after "first"
    // is closed.
    QDBusServiceWatcher watcher(appId(), watching, QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    {
        SingleInstance first(connection("first"));
        ASSERT_EQ(first.claim(), SingleInstance::Role::first);
        // Closing the connection is what makes the bus release the name. The object is then
        // destroyed at the end of the scope.
        QDBusConnection::disconnectFromBus("first");
    }
    // Waiting for the release matters: a claim made before the bus has freed the name would come
    // back as later.
    ASSERT_TRUE(gone.wait(10000));
    SingleInstance next(connection("next"));
    EXPECT_EQ(next.claim(), SingleInstance::Role::first);
}

TEST_F(SingleInstanceTest, WithoutABusItRunsAlone) {
    // Nothing listens at that path, so the connection never opens. The claim falls back to running
    // alone and gives a reason for it.
    SingleInstance alone(
        QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "none"));
    EXPECT_EQ(alone.claim(), SingleInstance::Role::alone);
    EXPECT_FALSE(alone.problem().isEmpty());
    // "none" was not opened through connection(), so TearDown would not close it.
    QDBusConnection::disconnectFromBus("none");
}

}  // namespace
}  // namespace brimloft
