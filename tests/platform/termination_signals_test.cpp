#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <csignal>

TEST(TerminationSignals, ASignalRunsTheHandlerOnTheEventLoop)
{
    int calls = 0;
    ASSERT_TRUE(ombrix::platform::HandleTerminationSignals([&] { ++calls; }));
    ::raise(SIGTERM);
    EXPECT_EQ(calls, 0); // not inside the signal handler
    // The limits are only backstops: the handler runs on the next loop turns.
    QElapsedTimer clock;
    clock.start();
    while (calls == 0 && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 1);
    ::raise(SIGINT);
    clock.restart();
    while (calls == 1 && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 2);
}
