// Over-the-air update time for an image against the logger simulator on
// loopback, side by side with the floor: the same number of 1040-byte
// datagrams, each answered by 4 bytes, between two plain blocking sockets.
// Also with a share of chunks lost (each loss costs one 200 ms try), and how
// long an interruption (closing the window) takes while the logger, or a
// stranger, floods the transfer with datagrams.
// Prints figures. Run inside the network namespace: tests/bench/ota.sh.
//
//   bench_ota [MEBIBYTES] [RUNS] [LOSS_PERCENT]   (defaults 1, 5, 5)

#include "bootrecord.h"
#include "firmwarepack.h"
#include "firmwareupdate.h"
#include "otaflash.h"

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
#include <atomic>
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
    const QByteArray file = packFirmware({0x002000, "other"}, {0x102000, image});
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
        process.start(qEnvironmentVariable("KAVEL_SIMULATOR"), arguments + QStringList{"--status-interval", "1000"});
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

// Plays the logger for the interruption figure: answers "flashinit",
// acknowledges chunk 0, and from chunk 1 on pours wrong acknowledgements at
// the transfer (from the logger's address, or from another one) as fast as
// it can.
class FloodingLogger : public QThread
{
public:
    explicit FloodingLogger(bool fromStranger)
        : fromStranger(fromStranger)
    {}
    void run() override
    {
        QUdpSocket socket;
        QUdpSocket stranger;
        const bool ok = socket.bind(QHostAddress(QStringLiteral("172.16.0.1")), 6000)
                        && stranger.bind(QHostAddress(QHostAddress::LocalHost), 0);
        bound.release();
        if (!ok)
            return;
        // Two slots at 0x002000 and 0x102000, slot 0 running, 4 MiB of flash.
        const QByteArray record = BootRecord().encode();
        char ack[4];
        qToLittleEndian<quint32>(4242, ack);
        const QByteArray wrongAck(ack, sizeof ack);
        QHostAddress peer;
        quint16 peerPort = 0;
        char buffer[2048];
        while (!isInterruptionRequested()) {
            while (socket.hasPendingDatagrams()) {
                const qint64 size = socket.readDatagram(buffer, sizeof buffer, &peer, &peerPort);
                if (size == 9 && QByteArray(buffer, 9) == "flashinit")
                    socket.writeDatagram(record, peer, peerPort);
                else if (size >= 16 && qFromLittleEndian<quint16>(buffer + 4) == 0)
                    socket.writeDatagram(QByteArray(4, '\0'), peer, peerPort);
                else if (size >= 16)
                    flooding = true;
            }
            if (!flooding) {
                socket.waitForReadyRead(20);
                continue;
            }
            for (int i = 0; i < 64; ++i)
                (fromStranger ? stranger : socket).writeDatagram(wrongAck, peer, peerPort);
            sent += 64;
        }
    }
    const bool fromStranger;
    QSemaphore bound;
    std::atomic<bool> flooding{false};
    std::atomic<long> sent{0};
};

// Milliseconds interrupt() of a running update takes while it is flooded;
// -1 on failure. *rate: flood datagrams per second while it ran.
double timeInterruptDuringFlood(const QString &firmware, bool fromStranger, double *rate)
{
    FloodingLogger logger(fromStranger);
    logger.start();
    logger.bound.acquire();
    FirmwareUpdate update;
    if (!update.checkFile(firmware) || !update.start())
        return -1;
    QElapsedTimer clock;
    clock.start();
    while (!logger.flooding && clock.elapsed() < 5000)
        QThread::msleep(1);
    // Let the flood fill the transfer's socket before the interruption.
    QThread::msleep(300);
    const long sentBefore = logger.sent;
    const double floodMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    update.interrupt();
    const double ms = clock.nsecsElapsed() / 1e6;
    *rate = sentBefore / (floodMs / 1000.0);
    logger.requestInterruption();
    logger.wait();
    return logger.flooding ? ms : -1;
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

    std::vector<double> loggerFloodMs, strangerFloodMs;
    double loggerRate = 0, strangerRate = 0;
    for (int i = 0; i < runs; ++i) {
        loggerFloodMs.push_back(timeInterruptDuringFlood(firmware, false, &loggerRate));
        strangerFloodMs.push_back(timeInterruptDuringFlood(firmware, true, &strangerRate));
    }

    const double floor = median(floorMs);
    const double update = median(updateMs);
    std::printf("image: %d bytes in %d chunks; median of %d runs\n", imageBytes, chunks, runs);
    std::printf("floor (%d x %d-byte datagram + %d-byte answer): %8.1f ms  (%.1f us per round trip)\n", chunks,
                chunkDatagramBytes, ackBytes, floor, floor * 1000 / chunks);
    std::printf("update against the simulator:                 %8.1f ms  (%.1f us per chunk)  %.2f x floor\n", update,
                update * 1000 / chunks, update / floor);
    std::printf("update with %d%% of chunks lost (one run):       %8.1f ms\n", lossPercent, lossyMs[0]);
    const auto worst = [](const std::vector<double> &values) {
        return *std::max_element(values.begin(), values.end());
    };
    const auto best = [](const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); };
    std::printf(
        "interrupt during a flood of wrong acks from the logger (~%.0f datagrams/s): median %.2f ms, worst %.2f ms\n",
        loggerRate, median(loggerFloodMs), worst(loggerFloodMs));
    std::printf(
        "interrupt during a flood from another sender (~%.0f datagrams/s):          median %.2f ms, worst %.2f ms\n",
        strangerRate, median(strangerFloodMs), worst(strangerFloodMs));
    const bool floodsOk = best(loggerFloodMs) >= 0 && best(strangerFloodMs) >= 0;
    return update > 0 && floor > 0 && lossyMs[0] > 0 && floodsOk ? 0 : 1;
}
