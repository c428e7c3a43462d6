#include "ui/tick_timer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ui_test_support.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Busy without handling events, as a tick that extracts an archive is.
void Busy() { std::this_thread::sleep_for(350ms); }

TEST(TickTimerTest, AWaitingEventThatStopsTheTimerLeavesNoTickAfterIt) {
    std::vector<std::string> seen;
    TickTimer* timer = nullptr;
    TickTimer ticks([&] {
        seen.push_back("tick");
        if (seen.size() > 1) return;
        QTimer::singleShot(0, [&] {
            seen.push_back("stop");
            timer->SetEnabled(false);
        });
        Busy();
    });
    timer = &ticks;
    ticks.SetEnabled(true);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return seen.size() >= 2; }));
    test::ProcessEventsFor(400);
    EXPECT_EQ(seen, (std::vector<std::string>{"tick", "stop"}));
    EXPECT_FALSE(ticks.IsCounting());
}

TEST(TickTimerTest, NoTickWhileThePreviousOneIsHandledEvenWhenItLetsEventsThrough) {
    int depth = 0;
    int deepest = 0;
    int count = 0;
    TickTimer ticks([&] {
        ++count;
        ++depth;
        deepest = std::max(deepest, depth);
        // Several intervals of event handling inside the tick, as around a download.
        if (count == 1) test::ProcessEventsFor(400);
        --depth;
    });
    ticks.SetEnabled(true);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return count >= 3; }));
    ticks.SetEnabled(false);
    EXPECT_EQ(deepest, 1);
}

TEST(TickTimerTest, TicksGoOnInsideAModalWindowThatAWaitingClickOpens) {
    int count = 0;
    int duringModal = 0;
    bool modalOpen = false;
    TickTimer ticks([&] {
        ++count;
        if (modalOpen) ++duringModal;
        if (count > 1) return;
        // The operator opened the details while the tick was busy.
        QTimer::singleShot(0, [&] {
            QDialog details;
            QTimer close;
            QElapsedTimer open;
            open.start();
            QObject::connect(&close, &QTimer::timeout, [&] {
                if (duringModal >= 2 || open.elapsed() > 5000) details.accept();
            });
            close.start(10);
            modalOpen = true;
            details.exec();
            modalOpen = false;
        });
        Busy();
    });
    ticks.SetEnabled(true);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return count >= 2 && !modalOpen; }));
    ticks.SetEnabled(false);
    EXPECT_GE(duringModal, 2) << "the stage went on while the details were open";
}

TEST(TickTimerTest, EnablingItInsideItsOwnTickKeepsOneTickAtATime) {
    int count = 0;
    int depth = 0;
    int deepest = 0;
    TickTimer* timer = nullptr;
    TickTimer ticks([&] {
        ++count;
        ++depth;
        deepest = std::max(deepest, depth);
        timer->SetEnabled(false);
        timer->SetEnabled(true);
        EXPECT_FALSE(timer->IsCounting()) << "counted again only once the tick is over";
        QApplication::processEvents();
        --depth;
    });
    timer = &ticks;
    ticks.SetEnabled(true);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return count >= 3; }));
    ticks.SetEnabled(false);
    EXPECT_EQ(deepest, 1);
}

}  // namespace
}  // namespace morvane
