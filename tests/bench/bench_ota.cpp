// Over-the-air update time for an image against the logger simulator on
// loopback, side by side with the floor: the same number of 1040-byte
// datagrams, each answered by 4 bytes, between two plain blocking sockets.
// Also with a share of chunks lost (each loss costs one 200 ms try).
// Prints figures. Run inside the network namespace: tests/bench/ota.sh.
//
//   bench_ota [MEBIBYTES] [RUNS] [LOSS_PERCENT]   (defaults 1, 5, 5)

#include "common/crc16.h"
#include "firmware/otaflash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr quint16 floorPort = 6100;
constexpr int chunkDatagramBytes = 1040;
constexpr int ackBytes = 4;

void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

QString writeFirmware(const QString &path, int imageBytes)
{
    QByteArray image(imageBytes, Qt::Uninitialized);
    for (int i = 0; i < imageBytes; ++i)
        image[i] = char((i * 131 + (i >> 10)) & 0xFF);
    QByteArray file("KAVEL");
    const auto header = [](quint32 address, const QByteArray &data) {
        QByteArray bytes(10, Qt::Uninitialized);
        qToLittleEndian<quint32>(address, bytes.data());
        qToLittleEndian<quint32>(quint32(data.size()), bytes.data() + 4);
        qToLittleEndian<quint16>(Crc16::compute(data), bytes.data() + 8);
        return bytes;
    };
    const QByteArray other("other");
    file += header(0x002000, other) + other + header(0x102000, image) + image;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return QString();
    return path;
}

// One update against the running simulator; milliseconds, or -1 on failure.
double timeUpdate(const QString &firmware)
{
    OTAFlash flash;
    QSignalSpy result(&flash, &OTAFlash::statusUpdated);
    QElapsedTimer clock;
    clock.start();
    flash.startFlash(firmware);
    if (!result.wait(600000))
        return -1;
    const double ms = clock.nsecsElapsed() / 1e6;
    flash.wait();
    if (!result.at(0).at(0).toBool()) {
        std::fprintf(stderr, "update failed: %s\n", qPrintable(result.at(0).at(1).toString()));
        return -1;
    }
    return ms;
}

struct Simulator
{
    QProcess process;
    bool start(const QStringList &arguments)
    {
        process.setReadChannel(QProcess::StandardError);
        process.start(qEnvironmentVariable("KAVEL_SIMULATOR"),
                      arguments + QStringList{"--status-interval", "1000"});
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (!output.contains("listening") && clock.elapsed() < 10000) {
            process.waitForReadyRead(100);
            output += process.readAllStandardError();
            if (process.state() == QProcess::NotRunning)
                break;
        }
        if (!output.contains("listening")) {
            std::fprintf(stderr, "simulator did not start: %s\n", output.constData());
            return false;
        }
        return true;
    }
    ~Simulator()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
};

// The floor: a responder thread answers every datagram with 4 bytes; the
// client sends the next datagram only after the answer, like the transfer.
class FloorResponder : public QThread
{
public:
    void run() override
    {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, floorPort);
        bound.release();
        char buffer[2048];
        const QByteArray ack(ackBytes, '\0');
        while (!isInterruptionRequested()) {
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(50))
                continue;
            QHostAddress sender;
            quint16 port = 0;
            if (socket.readDatagram(buffer, sizeof buffer, &sender, &port) == chunkDatagramBytes)
                socket.writeDatagram(ack, sender, port);
        }
    }
    QSemaphore bound;
};

double timeFloor(int datagrams)
{
    QUdpSocket socket;
    const QByteArray chunk(chunkDatagramBytes, 'x');
    char answer[16];
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < datagrams; ++i) {
        socket.writeDatagram(chunk, QHostAddress::LocalHost, floorPort);
        while (!socket.hasPendingDatagrams())
            if (!socket.waitForReadyRead(1000))
                return -1;
        socket.readDatagram(answer, sizeof answer);
    }
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int mebibytes = args.size() > 1 ? args[1].toInt() : 1;
    const int runs = args.size() > 2 ? args[2].toInt() : 5;
    const int lossPercent = args.size() > 3 ? args[3].toInt() : 5;
    if (qEnvironmentVariableIsEmpty("KAVEL_SIMULATOR")) {
        std::fprintf(stderr, "set KAVEL_SIMULATOR to the simulator binary (tests/bench/ota.sh does)\n");
        return 2;
    }
    // The transfer writes a debug line per chunk; the figures are about the
    // exchange, not the terminal.
    qInstallMessageHandler(discardMessages);

    QTemporaryDir dir;
    const int imageBytes = mebibytes * 1024 * 1024;
    const int chunks = (imageBytes + 1023) / 1024;
    const QString firmware = writeFirmware(dir.filePath("bench.fw"), imageBytes);
    if (firmware.isEmpty())
        return 1;

    FloorResponder responder;
    responder.start();
    responder.bound.acquire();
    std::vector<double> floorMs, updateMs, lossyMs;
    for (int i = 0; i < runs; ++i)
        floorMs.push_back(timeFloor(chunks));
    responder.requestInterruption();
    responder.wait();

    {
        Simulator simulator;
        if (!simulator.start({}))
            return 1;
        for (int i = 0; i < runs; ++i)
            updateMs.push_back(timeUpdate(firmware));
    }
    {
        Simulator simulator;
        if (!simulator.start({"--update-drop-chunks", QString::number(lossPercent), "--update-seed", "7"}))
            return 1;
        lossyMs.push_back(timeUpdate(firmware));
    }

    const double floor = median(floorMs);
    const double update = median(updateMs);
    std::printf("image: %d bytes in %d chunks; median of %d runs\n", imageBytes, chunks, runs);
    std::printf("floor (%d x %d-byte datagram + %d-byte answer): %8.1f ms  (%.1f us per round trip)\n", chunks,
                chunkDatagramBytes, ackBytes, floor, floor * 1000 / chunks);
    std::printf("update against the simulator:                 %8.1f ms  (%.1f us per chunk)  %.2f x floor\n",
                update, update * 1000 / chunks, update / floor);
    std::printf("update with %d%% of chunks lost (one run):       %8.1f ms\n", lossPercent, lossyMs[0]);
    return update > 0 && floor > 0 && lossyMs[0] > 0 ? 0 : 1;
}
