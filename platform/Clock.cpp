/*
 * Reads the monotonic timer and the wall clock; ManualClock::Advance moves its tick count and its
 * date together.
 */
#include "platform/Clock.h"

#include <ctime>

uint32_t SystemClock::GetTickCount() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so the count wraps to zero about every 49.7 days (2^32 ms).
    return static_cast<uint32_t>(ms);
}

QDateTime SystemClock::Now() const
{
    return QDateTime::currentDateTime();
}

qint64 SystemClock::MSecsSinceEpoch() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

void ManualClock::Advance(uint32_t milliseconds)
{
    m_ticks += milliseconds;
    m_now = m_now.addMSecs(milliseconds);
}
