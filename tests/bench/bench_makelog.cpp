// Writes a ".log" file of a given size for the dump benchmark: a random NT bus
// stream like the logger's (every packet kind the converter writes, ignored
// kinds, a few bad checksums) run through the converter, time stamps 10 us
// apart (they wrap past 2^32 in long files, as real ones do).
//
//   bench_makelog OUT.log [MEGABYTES]   (default 100, 1 MB = 10^6 bytes)

#include "recording/ntbuspackets.h"
#include "ntbusconverter.h"
#include "ntlogrecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>

using namespace ntbuspackets;

namespace {

QByteArray randomBytes(QRandomGenerator &random, int length)
{
    QByteArray bytes(length, '\0');
    for (char &c : bytes)
        c = byte(static_cast<int>(random.generate()));
    return bytes;
}

// About 64 KiB of bus stream.
QByteArray streamChunk(QRandomGenerator &random)
{
    QByteArray stream;
    while (stream.size() < 64 * 1024) {
        const int pick = static_cast<int>(random.bounded(100));
        if (pick < 55) {
            const int command = 35 + static_cast<int>(random.bounded(10));
            stream += commandPacket(static_cast<int>(random.bounded(16)), command,
                                    randomBytes(random, commandPayloadLength(command)));
        } else if (pick < 70) {
            QByteArray body = randomBytes(random, 10);
            for (char &c : body)
                c = byte(c & 0x7F);
            stream += id3Packet(body);
        } else if (pick < 85) {
            stream += id11Packet(randomBytes(random, 36));
        } else if (pick < 92) {
            stream += byte(0x90 | static_cast<int>(random.bounded(16)));
        } else if (pick < 97) {
            stream += byte(0xA0) + randomBytes(random, 8).replace('\x80', '\x00');
        } else {
            QByteArray bad = commandPacket(1, 37, randomBytes(random, 10));
            bad[bad.size() - 1] = byte(bad.back() ^ 0x01);
            stream += bad;
        }
    }
    return stream;
}

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietMessages); // one "crc mismatch" line per bad packet
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_makelog OUT.log [MEGABYTES]\n");
        return 2;
    }
    const qint64 targetBytes = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 100) * qint64(1000000);

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "bench_makelog: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    file.write(ntLogHeader, ntLogHeaderSize);
    NtBusConverter converter([&file](const quint8 *data, quint8 length) {
        return file.write(reinterpret_cast<const char *>(data), length) == length;
    });
    QRandomGenerator random(7);
    quint32 time = 0;
    while (file.size() < targetBytes && !converter.sinkFailed()) {
        const QByteArray chunk = streamChunk(random);
        for (char c : chunk) {
            time += 10;
            converter.feedByte(time, quint8(c));
        }
    }
    if (converter.sinkFailed() || !file.flush()) {
        std::fprintf(stderr, "bench_makelog: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(file.size()));
    return 0;
}
