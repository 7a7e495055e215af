// Round trip of one message: send, handle, answer.
#include "platform/MessageTransport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {
void RoundTrip(benchmark::State& state)
{
    // Deriving the handle from the process id keeps concurrent benchmark processes on different
    // endpoints.
    const quint32 handle = 0x71000000u + static_cast<quint32>(getpid());
    std::atomic<QEventLoop*> loop{nullptr};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        MessageEndpoint endpoint(handle, [](quint32, quint32, const QByteArray&) { return 0u; });
        if (!endpoint.Listen())
            return;
        QEventLoop l;
        // The loop pointer is published only after Listen succeeded, so the main thread's polling
        // waits for a ready endpoint.
        loop = &l;
        l.exec();
    }));
    thread->start();
    while (!loop)
        QThread::msleep(1);
    MessageConnection connection;
    if (!connection.Connect(handle)) {
        state.SkipWithError("cannot connect");
        return;
    }
    const QByteArray payload = MakePayload("[Vaulthost] a log line of ordinary length for the controller");
    // Each iteration is one blocking Send, so the time covers sending, the handler returning 0,
    // and the answer coming back.
    for (auto _ : state) {
        if (!connection.Send(MakeWParam(1001, 0), 0, payload, 5000))
            state.SkipWithError("send failed");
    }
    // Queued, so the quit runs on the listener thread's own loop, which lets the thread end and
    // wait return.
    QMetaObject::invokeMethod(loop.load(), "quit", Qt::QueuedConnection);
    thread->wait();
}
BENCHMARK(RoundTrip)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
