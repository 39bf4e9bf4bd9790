// Receive throughput of the data channel: a DataSocket takes the simulator's
// counter-pattern stream on 172.16.0.1:7000 and its block sink writes every
// block to a file on the receive thread, as a raw recording does. Prints MB/s
// and the bytes lost or wrong.
// Run it through tests/bench/datachannel.sh (inside tools/netns-run).

#include "datasocket.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// Bytes of the file that differ from the counter pattern.
qint64 wrongBytes(QFile &file)
{
    qint64 wrong = 0;
    qint64 position = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        for (const char byte : chunk)
            wrong += quint8(byte) != quint8(position++ & 0xFF) ? 1 : 0;
    }
    return wrong;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"bytes", "Bytes the simulator sends before it closes.", "n"},
                       {"out", "File the received blocks are written to.", "path"},
                       {"check", "Only check this file (e.g. socat's) against the pattern.", "path"}});
    parser.addHelpOption();
    parser.process(app);
    const qint64 expected = parser.value("bytes").toLongLong();
    if (parser.isSet("check")) {
        QFile file(parser.value("check"));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        const qint64 wrong = wrongBytes(file);
        std::printf("socat: %lld bytes, lost %lld, wrong %lld\n", static_cast<long long>(file.size()),
                    static_cast<long long>(expected - file.size()), static_cast<long long>(wrong));
        return file.size() == expected && wrong == 0 ? 0 : 1;
    }
    QFile out(parser.value("out"));
    if (expected <= 0 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "usage: bench_datachannel --bytes N --out FILE\n");
        return 2;
    }

    // The recording's path: every block goes to the sink on the receive
    // thread, which writes it to the file there. The counts and the file are
    // the receive thread's until stopReceiving() has joined it.
    DataSocket socket;
    QElapsedTimer clock;
    qint64 received = 0;
    qint64 blocks = 0;
    qint64 elapsedNs = 0;
    socket.setBlockSink([&](const char *data, qint64 length) {
        received += length;
        ++blocks;
        return out.write(data, length) == length;
    });
    // Queued, as the recording listens: the logger's close comes after its
    // last block went to the sink.
    QObject::connect(
        &socket, &DataSocket::connectionEnded, &app,
        [&](const QString &) {
            elapsedNs = clock.nsecsElapsed();
            app.quit();
        },
        Qt::QueuedConnection);
    clock.start();
    socket.startReceiving();
    app.exec();
    socket.stopReceiving();
    out.close();

    // Check the file against the pattern outside the timed part.
    const qint64 wrong = out.open(QIODevice::ReadOnly) ? wrongBytes(out) : received;
    const double seconds = elapsedNs / 1e9;
    std::printf("DataSocket: %lld bytes in %lld blocks, %.3f s, %.1f MB/s, lost %lld, wrong %lld\n",
                static_cast<long long>(received), static_cast<long long>(blocks), seconds,
                seconds > 0 ? received / seconds / 1e6 : 0.0, static_cast<long long>(expected - received),
                static_cast<long long>(wrong));
    return received == expected && wrong == 0 ? 0 : 1;
}
