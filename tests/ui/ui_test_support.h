#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/window.h"

namespace morvane::test {

// Records every event the window forwards, as "Name" or "Name row".
class RecordingEvents final : public WindowEvents {
public:
    std::vector<std::string> events;
    // Run inside OnTimer1Tick, when set.
    std::function<void()> onTimer1;

    void OnLoad(int, const char* const*) override { events.push_back("OnLoad"); }
    void OnActivate() override { events.push_back("OnActivate"); }
    void OnCommand1Click() override { events.push_back("OnCommand1Click"); }
    void OnCommand2Click() override { events.push_back("OnCommand2Click"); }
    void OnCommand3Click() override { events.push_back("OnCommand3Click"); }
    void OnCommand4Click() override { events.push_back("OnCommand4Click"); }
    void OnPgmClick(int row) override { events.push_back("OnPgmClick " + std::to_string(row)); }
    void OnDettagliClick(int row) override {
        events.push_back("OnDettagliClick " + std::to_string(row));
    }
    void OnTimer1Tick() override {
        events.push_back("OnTimer1Tick");
        if (onTimer1) onTimer1();
    }
    void OnTimer2Tick() override { events.push_back("OnTimer2Tick"); }

    int Count(const std::string& event) const {
        int n = 0;
        for (const auto& e : events) n += e == event ? 1 : 0;
        return n;
    }
    // Everything but the activations, which the platform raises when it pleases.
    std::vector<std::string> Clicks() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e != "OnActivate") out.push_back(e);
        return out;
    }
};

// Once a modal window is open (a message box, the detail window), runs act on it; act must
// close it. A modal window that never opens leaves act unrun after a few seconds.
inline void WhenModalOpens(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [poll, waited, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr && waited->elapsed() < 5000) return;
        poll->stop();
        poll->deleteLater();
        delete waited;
        if (modal != nullptr) act(modal);
    });
    poll->start(10);
}

// Lets events run until done() holds or a few seconds have passed.
inline bool ProcessEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Whether inner's middle is outer's, to the pixel that an odd size leaves over.
inline ::testing::AssertionResult CentredOver(const QRect& inner, const QRect& outer) {
    const int dx = 2 * inner.x() + inner.width() - (2 * outer.x() + outer.width());
    const int dy = 2 * inner.y() + inner.height() - (2 * outer.y() + outer.height());
    if (std::abs(dx) <= 1 && std::abs(dy) <= 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << inner.x() << "," << inner.y() << " " << inner.width() << "x"
           << inner.height() << " over " << outer.x() << "," << outer.y() << " " << outer.width()
           << "x" << outer.height();
}

// Lets events run for a while, long enough for a few timer intervals.
inline void ProcessEventsFor(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace morvane::test
