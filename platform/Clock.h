#pragma once
// The 32-bit millisecond tick counter and the wall clock, behind one interface so that
// code that measures time can be driven by tests without sleeping.
#include <QDateTime>
#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual uint32_t GetTickCount() const = 0;
    [[nodiscard]] virtual QDateTime Now() const = 0;
    // Cheap to read (no time zone work): for noticing that a second has passed.
    [[nodiscard]] virtual qint64 MSecsSinceEpoch() const = 0;
};

// CLOCK_MONOTONIC in milliseconds, cut to 32 bits; the local wall clock.
class SystemClock final : public Clock {
public:
    [[nodiscard]] uint32_t GetTickCount() const override;
    [[nodiscard]] QDateTime Now() const override;
    [[nodiscard]] qint64 MSecsSinceEpoch() const override;
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint32_t ticks = 0, QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0)))
        : m_ticks(ticks), m_now(std::move(now))
    {
    }
    [[nodiscard]] uint32_t GetTickCount() const override { return m_ticks; }
    [[nodiscard]] QDateTime Now() const override { return m_now; }
    [[nodiscard]] qint64 MSecsSinceEpoch() const override { return m_now.toMSecsSinceEpoch(); }
    void SetTicks(uint32_t ticks) { m_ticks = ticks; }
    void SetNow(const QDateTime& now) { m_now = now; }
    // Moves both clocks on; the tick counter wraps like the real one.
    void Advance(uint32_t milliseconds);

private:
    uint32_t m_ticks;
    QDateTime m_now;
};
