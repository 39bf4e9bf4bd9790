// Converter throughput: MB/s of NT bus stream through NtBusConverter, side by
// side with the old reference, a bare loop that only reads the stream clock
// once per byte. The converter runs twice: with the clock read for every byte
// (as log recordings used to stamp), and fed in 1500-byte blocks that read the
// clock only for the bytes whose stamp reaches a record (as the window does
// now). Both again with the file: records written into a QFile flushed every
// block. Prints figures; build with CMAKE_BUILD_TYPE=Release.
//
//   bench_ntbusconverter [MEBIBYTES]   (default 64)

#include "recording/ntbuspackets.h"
#include "ntbusconverter.h"
#include "streamclock.h"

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
    // A recording's clock, started with it.
    QElapsedTimer clock;
    clock.start();

    double bare = 0, perByteMemory = 0, blockMemory = 0, perByteFile = 0, blockFile = 0;
    quint32 checksum = 0;
    qint64 recordBytes = 0;
    qint64 clockReads = 0;
    QTemporaryDir dir;
    auto timed = [](const auto &work) {
        QElapsedTimer timer;
        timer.start();
        work();
        return timer.nsecsElapsed();
    };

    for (int round = 0; round < rounds; ++round) {
        // The old reference: nothing but a clock read per byte.
        quint32 sum = 0;
        qint64 ns = timed([&] {
            for (int i = 0; i < size; ++i)
                sum += streamTimestamp(clock) ^ bytes[i];
        });
        bare = std::max(bare, megabytesPerSecond(size, ns));
        checksum ^= sum;

        QByteArray out;
        out.reserve(size * 2);
        NtBusConverter toMemory([&out](const quint8 *data, quint8 length) {
            out.append(reinterpret_cast<const char *>(data), length);
            return true;
        });
        ns = timed([&] {
            for (int i = 0; i < size; ++i)
                toMemory.feedByte(streamTimestamp(clock), bytes[i]);
        });
        perByteMemory = std::max(perByteMemory, megabytesPerSecond(size, ns));
        recordBytes = out.size();

        out.resize(0);
        NtBusConverter blocksToMemory([&out](const quint8 *data, quint8 length) {
            out.append(reinterpret_cast<const char *>(data), length);
            return true;
        });
        qint64 reads = 0;
        auto now = [&clock, &reads] {
            ++reads;
            return streamTimestamp(clock);
        };
        ns = timed([&] {
            for (int block = 0; block < size; block += blockBytes)
                blocksToMemory.feedBlock(stream.constData() + block, std::min(blockBytes, size - block), now);
        });
        blockMemory = std::max(blockMemory, megabytesPerSecond(size, ns));
        clockReads = reads;
        if (out.size() != recordBytes)
            return 3;

        // With the file: records written into a QFile flushed every block, as the window does.
        for (const bool perByte : {true, false}) {
            QFile recording(dir.filePath(QStringLiteral("bench.log")));
            if (!recording.open(QIODevice::WriteOnly))
                return 2;
            NtBusConverter toFile([&recording](const quint8 *data, quint8 length) {
                return recording.write(reinterpret_cast<const char *>(data), length) == length;
            });
            ns = timed([&] {
                for (int block = 0; block < size; block += blockBytes) {
                    const int end = std::min(size, block + blockBytes);
                    if (perByte) {
                        for (int i = block; i < end; ++i)
                            toFile.feedByte(streamTimestamp(clock), bytes[i]);
                    } else {
                        toFile.feedBlock(stream.constData() + block, end - block,
                                         [&clock] { return streamTimestamp(clock); });
                    }
                    recording.flush();
                }
            });
            double &best = perByte ? perByteFile : blockFile;
            best = std::max(best, megabytesPerSecond(size, ns));
        }
    }

    std::printf("NT bus stream: %d MiB, %lld record bytes, %lld clock reads in block feed (best of %d rounds)\n",
                mebibytes, static_cast<long long>(recordBytes), static_cast<long long>(clockReads), rounds);
    std::printf("bare clock loop, read per byte:  %8.1f MB/s\n", bare);
    std::printf("converter, clock per byte:       %8.1f MB/s  (%.2f of bare)\n", perByteMemory, perByteMemory / bare);
    std::printf("converter, block feed:           %8.1f MB/s  (%.2f of bare)\n", blockMemory, blockMemory / bare);
    std::printf("  with the file, clock per byte: %8.1f MB/s  (%.2f of bare)\n", perByteFile, perByteFile / bare);
    std::printf("  with the file, block feed:     %8.1f MB/s  (%.2f of bare)\n", blockFile, blockFile / bare);
    return checksum == 0xFFFFFFFFu ? 1 : 0; // keeps the bare loop from being optimised away
}
