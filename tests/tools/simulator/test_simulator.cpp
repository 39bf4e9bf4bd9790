// The logger simulator itself, seen from outside as the application sees it:
// its generated NT bus stream decoded by the application's converter, its
// seed, its id-11 values moving like a sensor's, a module falling silent for
// a while, its status counts and silence, file streaming and start-up errors.

#include "ntbusconverter.h"

#include "support/platformsupport.h"
#include "support/rawsocket.h"
#include "support/simulatorprocess.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <array>

namespace {

const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr int waitMs = 20000;

// Everything the data port sends until the simulator closes the connection.
QByteArray readWholeStream()
{
    QTcpSocket socket;
    socket.connectToHost(loggerHost, 7000);
    if (!socket.waitForConnected(waitMs))
        return {};
    QByteArray bytes;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(waitMs))
        bytes += socket.readAll();
    return bytes + socket.readAll();
}

// The six values of every id-11 record the converter makes of `stream`.
QList<std::array<qint32, 6>> id11Values(const QByteArray &stream)
{
    QList<std::array<qint32, 6>> values;
    bool id11PayloadNext = false;
    NtBusConverter converter([&](const quint8 *data, quint8 length) {
        if (id11PayloadNext) {
            id11PayloadNext = false;
            std::array<qint32, 6> six{};
            for (int k = 0; k < 6; ++k)
                six[size_t(k)] = qFromLittleEndian<qint32>(data + 21 + 4 * k);
            values.append(six);
        } else if (length == 9 && data[6] == 0x40 && data[7] == 11) {
            id11PayloadNext = true;
        }
        return true;
    });
    for (const char byte : stream)
        converter.feedByte(0, quint8(byte));
    return values;
}

// The payloads of the command records the converter makes of `stream`, by
// module and command (id << 8 | command), in order.
QHash<int, QByteArrayList> commandPayloads(const QByteArray &stream)
{
    QHash<int, QByteArrayList> payloads;
    int payloadOf = -1;
    NtBusConverter converter([&](const quint8 *data, quint8 length) {
        if (payloadOf >= 0) {
            payloads[payloadOf] << QByteArray(reinterpret_cast<const char *>(data), length);
            payloadOf = -1;
        } else if (length == 9 && data[6] == 0x00 && data[1] > 9) {
            payloadOf = data[7] << 8 | data[8];
        }
        return true;
    });
    for (const char byte : stream)
        converter.feedByte(0, quint8(byte));
    return payloads;
}

// How many bytes of two payloads of the same length differ.
int differingBytes(const QByteArray &a, const QByteArray &b)
{
    int differing = 0;
    for (int i = 0; i < a.size(); ++i)
        differing += a.at(i) != b.at(i) ? 1 : 0;
    return differing;
}

// The largest change of value k between two id-11 packets in a row, and the
// span it covers over the whole stream.
struct ValueMotion
{
    qint32 largestStep = 0;
    qint32 span = 0;
};
ValueMotion motionOf(const QList<std::array<qint32, 6>> &values, int k)
{
    ValueMotion motion;
    qint32 low = values.first()[size_t(k)];
    qint32 high = low;
    for (int i = 1; i < values.size(); ++i) {
        const qint32 value = values.at(i)[size_t(k)];
        motion.largestStep = qMax(motion.largestStep, qAbs(value - values.at(i - 1)[size_t(k)]));
        low = qMin(low, value);
        high = qMax(high, value);
    }
    motion.span = high - low;
    return motion;
}

struct StatusSample
{
    qint64 atMs;
    quint32 received;
    quint32 lost;
};

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    void generatedStreamHoldsEveryPacketKind_data();
    void generatedStreamHoldsEveryPacketKind();
    void seedMakesStreamReproducible();
    void sensorValuesMoveSmoothly();
    void commandPayloadsChangeALittle();
    void moduleFallsSilentForAWhile();
    void fileIsStreamedOnceAndClosed();
    void statusCountsFollowTheStream();
    void statusSilenceAndResumption();
    void lossCountedWhenReceiverStalls();
    void helpAndVersion();
    void startupErrors_data();
    void startupErrors();
};

void TestSimulator::generatedStreamHoldsEveryPacketKind_data()
{
    QTest::addColumn<int>("badPercent");
    QTest::newRow("all checksums good") << 0;
    QTest::newRow("a fifth bad") << 20;
}

void TestSimulator::generatedStreamHoldsEveryPacketKind()
{
    QFETCH(int, badPercent);
    SimulatorProcess simulator;
    QVERIFY2(simulator.start(
                 {"--data-rate", "0", "--data-close-after", "300000", "--bad-checksums", QString::number(badPercent)}),
             simulator.errorOutput().constData());
    const QByteArray stream = readWholeStream();
    QCOMPARE(stream.size(), 300000);

    // Record heads: tag, length, time (4), kind, id, command.
    QSet<QString> kinds;
    int checkedRecords = 0;
    bool payloadNext = false; // a head longer than 9 bytes is followed by its payload
    NtBusConverter converter([&](const quint8 *data, quint8 length) {
        if (payloadNext) {
            payloadNext = false;
            return true;
        }
        if (length == 9 && data[0] == 0x52) {
            payloadNext = data[1] > 9;
            const quint8 kind = data[6];
            const quint8 id = data[7];
            const quint8 command = data[8];
            if (kind == 0x00)
                kinds.insert(command >= 35 && command <= 44 ? QString("command %1").arg(command) : "other command");
            else if (kind == 0x40)
                kinds.insert(QString("telemetry %1").arg(id));
            else
                kinds.insert(QString("event 0x%1").arg(kind, 2, 16, QChar('0')));
            checkedRecords += kind == 0x10 || kind == 0x30 ? 0 : 1;
        }
        return true;
    });
    for (const char byte : stream)
        converter.feedByte(0, quint8(byte));

    QSet<QString> expected{"other command", "telemetry 3", "telemetry 11", "event 0x10", "event 0x30"};
    for (int command = 35; command <= 44; ++command)
        expected.insert(QString("command %1").arg(command));
    QCOMPARE(kinds, expected); // ignored kinds yield nothing

    const double badShare = double(converter.busErrorCount) / (converter.busErrorCount + checkedRecords);
    if (badPercent == 0)
        QCOMPARE(converter.busErrorCount, 0u);
    else
        QVERIFY2(badShare > badPercent / 200.0 && badShare < badPercent / 66.0, qPrintable(QString::number(badShare)));
}

void TestSimulator::seedMakesStreamReproducible()
{
    QList<QByteArray> streams;
    for (const char *seed : {"7", "7", "8"}) {
        SimulatorProcess simulator;
        QVERIFY2(simulator.start({"--data-rate", "0", "--data-close-after", "20000", "--data-seed", seed}),
                 simulator.errorOutput().constData());
        streams.append(readWholeStream());
        QCOMPARE(streams.last().size(), 20000);
    }
    QVERIFY(streams.at(0) == streams.at(1));
    QVERIFY(streams.at(0) != streams.at(2));
}

void TestSimulator::sensorValuesMoveSmoothly()
{
    // About 1.5 s of the stream: the slowest wave moves by a fifth of its
    // period, the fastest through most of one.
    QList<std::array<qint32, 6>> sensor;
    QList<std::array<qint32, 6>> random;
    for (const bool sensorValues : {true, false}) {
        SimulatorProcess simulator;
        QStringList arguments{"--data-rate", "100000", "--data-close-after", "150000"};
        if (sensorValues)
            arguments << "--data-lively";
        QVERIFY2(simulator.start(arguments), simulator.errorOutput().constData());
        (sensorValues ? sensor : random) = id11Values(readWholeStream());
    }
    QVERIFY2(sensor.size() > 100, qPrintable(QString::number(sensor.size())));
    QVERIFY2(random.size() > 100, qPrintable(QString::number(random.size())));
    for (int k = 0; k < 6; ++k) {
        const ValueMotion moving = motionOf(sensor, k);
        const ValueMotion jumping = motionOf(random, k);
        // A sensor's value moves, in steps far smaller than the ground it
        // covers; random bytes jump across the whole 20-bit range.
        QVERIFY2(moving.span > 1000, qPrintable(QStringLiteral("s%1 span %2").arg(k).arg(moving.span)));
        QVERIFY2(moving.largestStep * 4 < moving.span,
                 qPrintable(QStringLiteral("s%1 step %2 span %3").arg(k).arg(moving.largestStep).arg(moving.span)));
        QVERIFY2(jumping.largestStep > 1 << 18,
                 qPrintable(QStringLiteral("s%1 random step %2").arg(k).arg(jumping.largestStep)));
    }
    // The last value rests about gravity's level, the first about zero.
    const auto mean = [&sensor](int k) {
        double sum = 0;
        for (const auto &six : sensor)
            sum += six[size_t(k)];
        return sum / sensor.size();
    };
    QVERIFY2(mean(5) > 200000 && mean(5) < 330000, qPrintable(QString::number(mean(5))));
    QVERIFY2(qAbs(mean(0)) < 60000, qPrintable(QString::number(mean(0))));
}

void TestSimulator::commandPayloadsChangeALittle()
{
    QHash<int, QByteArrayList> lively;
    QHash<int, QByteArrayList> random;
    for (const bool livelyStream : {true, false}) {
        SimulatorProcess simulator;
        QStringList arguments{"--data-rate", "0", "--data-close-after", "200000"};
        if (livelyStream)
            arguments << "--data-lively";
        QVERIFY2(simulator.start(arguments), simulator.errorOutput().constData());
        (livelyStream ? lively : random) = commandPayloads(readWholeStream());
    }
    // Every command with a payload, for every module.
    QCOMPARE(lively.size(), 16 * 9);
    int changed = 0;
    for (auto it = lively.cbegin(); it != lively.cend(); ++it) {
        const QByteArrayList &payloads = it.value();
        for (int i = 1; i < payloads.size(); ++i) {
            const int differing = differingBytes(payloads.at(i - 1), payloads.at(i));
            QVERIFY2(differing <= 2, qPrintable(QStringLiteral("module %1 command %2: %3 bytes changed")
                                                    .arg(it.key() >> 8)
                                                    .arg(it.key() & 0xFF)
                                                    .arg(differing)));
            changed += differing > 0 ? 1 : 0;
        }
        // Over many packets the answer wanders.
        if (payloads.size() > 20)
            QVERIFY(differingBytes(payloads.first(), payloads.last()) > 2);
    }
    QVERIFY(changed > 1000);
    // Without it, the payloads are random: most bytes differ each time.
    int mostlyNew = 0;
    for (const QByteArrayList &payloads : random) {
        for (int i = 1; i < payloads.size(); ++i)
            mostlyNew += differingBytes(payloads.at(i - 1), payloads.at(i)) > payloads.at(i).size() / 2 ? 1 : 0;
    }
    QVERIFY(mostlyNew > 1000);
}

void TestSimulator::moduleFallsSilentForAWhile()
{
    // 2 s at 50 kB/s: the module with id 11 is silent from about byte 25000
    // to about byte 50000.
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "50000", "--data-close-after", "100000", "--module-silent", "11",
                              "--module-silent-after", "500", "--module-silent-for", "500"}),
             simulator.errorOutput().constData());
    const QByteArray stream = readWholeStream();
    QCOMPARE(stream.size(), 100000);
    // Only start bytes have bit 7 set; their low four bits name the module.
    QList<int> module11Starts;
    QSet<int> otherModules;
    for (int i = 0; i < stream.size(); ++i) {
        const quint8 byte = quint8(stream.at(i));
        if ((byte & 0x80) && (byte & 0x0F) == 11)
            module11Starts.append(i);
        else if (byte & 0x80)
            otherModules.insert(byte & 0x0F);
    }
    QCOMPARE(otherModules.size(), 15); // the others talk throughout
    int longestGap = 0;
    int gapStart = 0;
    for (int i = 1; i < module11Starts.size(); ++i) {
        if (module11Starts.at(i) - module11Starts.at(i - 1) > longestGap) {
            longestGap = module11Starts.at(i) - module11Starts.at(i - 1);
            gapStart = module11Starts.at(i - 1);
        }
    }
    // Elsewhere one of its packets comes every few dozen bytes.
    QVERIFY2(longestGap > 15000 && longestGap < 40000, qPrintable(QString::number(longestGap)));
    QVERIFY2(gapStart > 10000, qPrintable(QString::number(gapStart)));
    QVERIFY2(module11Starts.last() > gapStart + longestGap, "the module talks again");
    QVERIFY2(module11Starts.last() > 60000, qPrintable(QString::number(module11Starts.last())));
}

void TestSimulator::fileIsStreamedOnceAndClosed()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("recorded.ntbin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray content;
    for (int i = 0; i < 100000; ++i)
        content.append(char((i * 7) & 0xFF));
    file.write(content);
    file.close();

    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-file", file.fileName(), "--data-rate", "500000"}),
             simulator.errorOutput().constData());
    QVERIFY(readWholeStream() == content);
}

void TestSimulator::statusCountsFollowTheStream()
{
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "0", "--data-close-after", "123457", "--status-interval", "50"}),
             simulator.errorOutput().constData());
    QCOMPARE(readWholeStream().size(), 123457);

    QTcpSocket status;
    status.connectToHost(loggerHost, 5050);
    QVERIFY(status.waitForConnected(waitMs));
    while (status.bytesAvailable() < 18)
        QVERIFY(status.waitForReadyRead(waitMs));
    const QByteArray packet = status.read(18);
    QCOMPARE(qFromLittleEndian<quint32>(packet.constData() + 10), 123457u);
    QCOMPARE(qFromLittleEndian<quint32>(packet.constData() + 14), 0u);
}

void TestSimulator::statusSilenceAndResumption()
{
    SimulatorProcess simulator;
    QVERIFY2(
        simulator.start({"--status-interval", "100", "--status-silent-after", "1000", "--status-silent-for", "1500"}),
        simulator.errorOutput().constData());
    QTcpSocket status;
    status.connectToHost(loggerHost, 5050);
    QVERIFY(status.waitForConnected(waitMs));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    while (clock.elapsed() < 3500 && status.waitForReadyRead(3000)) {
        while (status.bytesAvailable() >= 18) {
            status.read(18);
            arrivals.append(clock.elapsed());
        }
    }
    QVERIFY(arrivals.size() >= 4);
    qint64 longestGap = 0;
    for (int i = 1; i < arrivals.size(); ++i)
        longestGap = qMax(longestGap, arrivals.at(i) - arrivals.at(i - 1));
    // About 1.5 s without packets, and packets again afterwards.
    QVERIFY2(longestGap >= 1000 && longestGap < 3000, qPrintable(QString::number(longestGap)));
    QVERIFY(arrivals.last() > 2500);
}

void TestSimulator::lossCountedWhenReceiverStalls()
{
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "40000000", "--status-interval", "50"}),
             simulator.errorOutput().constData());
    // Connects and never reads. Its receive buffer is made small before
    // the connection (Qt sets options only on a connected socket), so the
    // simulator's backlog grows after some kilobytes rather than after the
    // megabytes a tuned buffer takes, which a slow (sanitizer) build of the
    // simulator needs long to produce.
    testsupport::RawTcpSocket stalled;
    QVERIFY(stalled.connectWithReceiveBuffer(loggerHost, 7000, 4096));
    QTcpSocket status;
    status.connectToHost(loggerHost, 5050);
    QVERIFY(status.waitForConnected(waitMs));

    quint32 received = 0;
    quint32 lost = 0;
    // A sanitizer build of the simulator on a loaded machine makes the
    // stream slowly: seconds until its backlog grows.
    constexpr int stallWaitMs = 120000;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (status.bytesAvailable() >= 18) {
                const QByteArray packet = status.read(18);
                received = qFromLittleEndian<quint32>(packet.constData() + 10);
                lost = qFromLittleEndian<quint32>(packet.constData() + 14);
            }
            return lost > 0;
        }(),
        stallWaitMs);
    QVERIFY(received > 0); // what fitted into the buffers on the way
}

void TestSimulator::helpAndVersion()
{
    const QString program = qEnvironmentVariable("KAVEL_SIMULATOR");
    QProcess help;
    help.start(program, {"--help"});
    QVERIFY(help.waitForFinished(waitMs));
    QCOMPARE(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    for (const char *option : {"--status-interval",   "--status-silent-after", "--status-split",
                               "--status-merge",      "--status-close-after",  "--data-file",
                               "--data-rate",         "--data-close-after",    "--data-refuse",
                               "--data-seed",         "--bad-checksums",       "--data-record",
                               "--data-lively",       "--module-silent",       "--module-silent-after",
                               "--module-silent-for", "--fw-version",          "--flash-id",
                               "--rom-addresses",     "--current-rom",         "--flashinfo-size",
                               "--flashinfo-silent",  "--flashinfo-from-other"})
        QVERIFY2(text.contains(option), option);
    // The bare name, not the path it was started with; the exit statuses
    // of kavel-ntlog.
    QVERIFY2(
        text.startsWith(testsupport::nativeLineEnds(QStringLiteral("Usage: kavel-logger-sim [options]\n")).toUtf8()),
        text.constData());
    for (const char *line : {"Exit status:", "  1  cannot listen", "  2  usage error", "  4  --data-file"})
        QVERIFY2(text.contains(line), line);
    // Windows' way and its dash form ask for the same help.
    for (const char *windowsHelp : {"/?", "-?"}) {
        QProcess asked;
        asked.start(program, {QString::fromLatin1(windowsHelp)});
        QVERIFY(asked.waitForFinished(waitMs));
        QCOMPARE(asked.exitCode(), 0);
        QCOMPARE(asked.readAllStandardOutput(), text);
    }

    QProcess version;
    version.start(program, {"--version"});
    QVERIFY(version.waitForFinished(waitMs));
    QCOMPARE(version.exitCode(), 0);
    QCOMPARE(version.readAllStandardOutput(),
             testsupport::nativeLineEnds(QStringLiteral("kavel-logger-sim " KAVEL_VERSION "\n")).toUtf8());
}

void TestSimulator::startupErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // An address this machine does not have: it says so and fails.
    QTest::newRow("address not here") << QStringList{"--address", "10.123.45.67"} << 1 << "cannot";
    QTest::newRow("bad option value") << QStringList{"--data-rate", "fast"} << 2 << "--data-rate";
    QTest::newRow("unknown option") << QStringList{"--data-speed", "5"} << 2
                                    << "kavel-logger-sim: Unknown option 'data-speed'.\n"
                                       "Try 'kavel-logger-sim --help'.";
    QTest::newRow("extra argument") << QStringList{"fast"} << 2 << "unexpected argument \"fast\"";
    QTest::newRow("module id out of range") << QStringList{"--module-silent", "16"} << 2 << "--module-silent";
    QTest::newRow("silence without a module")
        << QStringList{"--module-silent-after", "100"} << 2 << "--module-silent-after needs --module-silent";
    QTest::newRow("no such data file") << QStringList{"--data-file", "@missing.ntbin"} << 4
                                       << "--data-file: cannot read";
    QTest::newRow("data file unreadable") << QStringList{"--data-file", "@"} << 4 << "--data-file: cannot read";
    QTest::newRow("record unwritable") << QStringList{"--data-record", "@missing/record.ntbin"} << 4
                                       << "--data-record: cannot open";
}

void TestSimulator::startupErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (QString &argument : arguments) {
        if (argument.startsWith('@'))
            argument = dir.filePath(argument.mid(1));
    }
    QProcess simulator;
    simulator.start(qEnvironmentVariable("KAVEL_SIMULATOR"), arguments);
    QVERIFY(simulator.waitForFinished(waitMs));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = simulator.readAllStandardError();
    QVERIFY2(errors.contains(testsupport::nativeLineEnds(message).toUtf8()), errors.constData());
    QCOMPARE(simulator.exitCode(), status);
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "test_simulator.moc"
