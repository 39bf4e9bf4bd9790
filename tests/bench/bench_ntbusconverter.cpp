// Converter throughput: MB/s of NT bus stream through NtBusConverter with the
// stream clock read once per byte (as a log recording does), side by side
// with a bare loop that only reads the same clock once per byte. A third line
// adds the file: records written into a QFile flushed every 1500-byte block,
// as the window does. Prints figures; build with CMAKE_BUILD_TYPE=Release.
//
//   bench_ntbusconverter [MEBIBYTES]   (default 64)

#include "../recording/ntbuspackets.h"
#include "recording/ntbusconverter.h"
#include "recording/recordingsink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace ntbuspackets;

namespace {

constexpr int blockBytes = 1500;
constexpr int rounds = 3;

// A stream like the logger's: mostly data packets of every kind the
// converter writes, some ignored kinds, an occasional bad checksum.
QByteArray busStream(int bytes)
{
    QRandomGenerator random(42);
    QByteArray stream;
    stream.reserve(bytes + 64);
    auto payload = [&random](int length) {
        QByteArray p(length, '\0');
        for (char &c : p)
            c = byte(static_cast<int>(random.generate()));
        return p;
    };
    while (stream.size() < bytes) {
        const int pick = static_cast<int>(random.bounded(100));
        if (pick < 55) {
            const int command = 35 + static_cast<int>(random.bounded(10));
            stream += commandPacket(static_cast<int>(random.bounded(16)), command,
                                    payload(commandPayloadLength(command)));
        } else if (pick < 70) {
            QByteArray body = payload(10);
            for (char &c : body)
                c = byte(c & 0x7F);
            stream += id3Packet(body);
        } else if (pick < 85) {
            stream += id11Packet(payload(36));
        } else if (pick < 92) {
            stream += byte(0x90 | static_cast<int>(random.bounded(16)));
        } else if (pick < 97) {
            stream += byte(0xA0) + payload(8).replace('\x80', '\x00');
        } else {
            QByteArray bad = commandPacket(1, 37, payload(10));
            bad[bad.size() - 1] = byte(bad.back() ^ 0x01);
            stream += bad;
        }
    }
    return stream;
}

double megabytesPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return nanoseconds > 0 ? bytes / (nanoseconds / 1e9) / 1e6 : 0.0;
}

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietMessages); // one "crc mismatch" line per bad packet
    const int mebibytes = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    const QByteArray stream = busStream(mebibytes << 20);
    const auto *bytes = reinterpret_cast<const quint8 *>(stream.constData());
    const int size = stream.size();
    const QElapsedTimer &clock = streamClock();

    double bare = 0, memory = 0, file = 0;
    quint32 checksum = 0;
    qint64 recordBytes = 0;
    QTemporaryDir dir;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;

        timer.start();
        quint32 sum = 0;
        for (int i = 0; i < size; ++i)
            sum += streamTimestamp(clock) ^ bytes[i];
        bare = std::max(bare, megabytesPerSecond(size, timer.nsecsElapsed()));
        checksum ^= sum;

        QByteArray out;
        out.reserve(size * 2);
        NtBusConverter toMemory([&out](const quint8 *data, quint8 length) {
            out.append(reinterpret_cast<const char *>(data), length);
            return true;
        });
        timer.restart();
        for (int i = 0; i < size; ++i)
            toMemory.feedByte(streamTimestamp(clock), bytes[i]);
        memory = std::max(memory, megabytesPerSecond(size, timer.nsecsElapsed()));
        recordBytes = out.size();

        QFile recording(dir.filePath(QStringLiteral("bench.log")));
        if (!recording.open(QIODevice::WriteOnly))
            return 2;
        NtBusConverter toFile([&recording](const quint8 *data, quint8 length) {
            return recording.write(reinterpret_cast<const char *>(data), length) == length;
        });
        timer.restart();
        for (int block = 0; block < size; block += blockBytes) {
            const int end = std::min(size, block + blockBytes);
            for (int i = block; i < end; ++i)
                toFile.feedByte(streamTimestamp(clock), bytes[i]);
            recording.flush();
        }
        file = std::max(file, megabytesPerSecond(size, timer.nsecsElapsed()));
    }

    std::printf("NT bus stream: %d MiB, %lld record bytes (best of %d rounds)\n", mebibytes,
                static_cast<long long>(recordBytes), rounds);
    std::printf("bare clock loop:              %8.1f MB/s\n", bare);
    std::printf("converter, memory sink:       %8.1f MB/s  (%.2f of bare)\n", memory, memory / bare);
    std::printf("converter, file per block:    %8.1f MB/s  (%.2f of bare)\n", file, file / bare);
    return checksum == 0xFFFFFFFFu ? 1 : 0; // keeps the bare loop from being optimised away
}
