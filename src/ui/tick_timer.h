#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace morvane {

// A stage timer of the main window, ticking every 100 ms while enabled, in the host
// platform's order of delivery: a click made or an event posted while a long tick kept the
// window busy is handled before the next tick, never after it. A tick is never delivered
// while the previous one is being handled, even when that one lets events through.
class TickTimer final : public QObject {
    Q_OBJECT

public:
    TickTimer(std::function<void()> tick, QObject* parent = nullptr);

    // Enabling a timer that is enabled already leaves its rhythm alone.
    void SetEnabled(bool enabled);
    // The timer's 100 ms count runs now: the next tick is due.
    bool IsCounting() const { return m_timer.isActive(); }

private:
    void OnTimeout();

    std::function<void()> m_tick;
    QTimer m_timer;
    bool m_enabled = false;
    bool m_ticking = false;
};

}  // namespace morvane
