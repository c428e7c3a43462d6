#include "ui/tick_timer.h"

#include <utility>

namespace morvane {

namespace {

constexpr int kIntervalMs = 100;

}  // namespace

TickTimer::TickTimer(std::function<void()> tick, QObject* parent)
    : QObject(parent), m_tick(std::move(tick)) {
    // One interval at a time, counted again only once a tick has been handled. A periodic
    // timer would be overdue when a long tick returns and could be delivered ahead of the
    // clicks made meanwhile; counted from the end of the tick, the next one comes only after
    // the event loop has handled what was waiting.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TickTimer::OnTimeout);
}

void TickTimer::SetEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled) {
        m_timer.stop();
    } else if (!m_ticking && !m_timer.isActive()) {
        m_timer.start();
    }
}

void TickTimer::OnTimeout() {
    if (!m_enabled || m_ticking) return;
    m_ticking = true;
    m_tick();
    m_ticking = false;
    if (m_enabled) m_timer.start();
}

}  // namespace morvane
