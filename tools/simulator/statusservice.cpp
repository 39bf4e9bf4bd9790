/*
 * Sends the stream's counts to all connected TCP clients at a fixed interval. A single ticker and
 * a single sequence number serve every client, so they get the same packets at the same tick.
 * configure has to come before listen, which starts the ticker with the interval set there and the
 * clock that the silence is measured by. The fault options hold packets back, split or merge them,
 * or close connections.
 */
#include "statusservice.h"

#include "dataservice.h"

#include <QCommandLineParser>
#include <QtEndian>

#include <cstdio>

namespace {
constexpr int packetSize = 18;
// Falls just before the received count, so the second piece of a single packet holds the two
// counts.
constexpr int splitAt = 10;
// Long enough apart that the two halves reach the client as two reads.
constexpr int splitGapMs = 250;
} // namespace

StatusService::StatusService(const DataService &data)
    : data(data)
{
    connect(&server, &QTcpServer::newConnection, this, &StatusService::acceptClients);
    connect(&ticker, &QTimer::timeout, this, &StatusService::sendPackets);
}

void StatusService::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"status-interval", "Milliseconds between status packets. Default: 1000.", "ms"},
        {"status-silent-after",
         "Fault: stop sending status packets this many milliseconds after start "
         "(connections stay open).",
         "ms"},
        {"status-silent-for",
         "With --status-silent-after: resume sending after this many milliseconds "
         "of silence. Default: silent for good.",
         "ms"},
        {"status-close-after",
         "Fault: close each status connection this many milliseconds after "
         "accepting it.",
         "ms"},
        {"status-split", "Fault: send each status packet in two pieces (10 and 8 bytes)."},
        {"status-merge", "Fault: send status packets two at a time in one piece."},
        {"status-counts",
         "Announce these fixed received and lost counts instead of the data port's "
         "own.",
         "received,lost"},
    });
}

bool StatusService::configure(const QCommandLineParser &parser, QString *error)
{
    // An option that is not given leaves its variable as it was and counts as success, so the
    // defaults survive; for the silence and closing times a negative value means off or without
    // end.
    auto readMs = [&parser, error](const char *name, qint64 *value, qint64 minimum) {
        if (!parser.isSet(name))
            return true;
        bool ok = false;
        *value = parser.value(name).toLongLong(&ok);
        if (!ok || *value < minimum) {
            *error = QString("--%1 needs a number of milliseconds of at least %2").arg(name).arg(minimum);
            return false;
        }
        return true;
    };
    // readMs writes a qint64, so the interval passes through a local. Its minimum is 1 because a
    // QTimer at 0 would fire on every pass of the event loop.
    qint64 interval = intervalMs;
    if (!readMs("status-interval", &interval, 1) || !readMs("status-silent-after", &silentAfterMs, 0)
        || !readMs("status-silent-for", &silentForMs, 0) || !readMs("status-close-after", &closeAfterMs, 0))
        return false;
    intervalMs = int(interval);
    splitPackets = parser.isSet("status-split");
    mergePackets = parser.isSet("status-merge");
    if (parser.isSet("status-counts")) {
        const QStringList parts = parser.value("status-counts").split(',');
        bool okReceived = false;
        bool okLost = false;
        // Any other number of parts leaves both flags false and ends in the same error. Base 0
        // reads C prefixes, so "0x10,010" means 16 and 8.
        if (parts.size() == 2) {
            fixedReceived = parts.at(0).toUInt(&okReceived, 0);
            fixedLost = parts.at(1).toUInt(&okLost, 0);
        }
        if (!okReceived || !okLost) {
            *error = "--status-counts needs two unsigned 32-bit numbers: received,lost";
            return false;
        }
        fixedCounts = true;
    }
    return true;
}

bool StatusService::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!server.listen(address, port)) {
        *error = QString("status service: cannot listen on TCP %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(server.errorString());
        return false;
    }
    // The silence options count from here, not from a client's connection.
    uptime.start();
    ticker.start(intervalMs);
    return true;
}

QByteArray StatusService::encodePacket(quint32 sequence, quint32 received, quint32 lost)
{
    // Zero-filled, so bytes 6 to 9, between the sequence number and the received count, stay 0.
    QByteArray packet(packetSize, '\0');
    char *bytes = packet.data();
    bytes[0] = 'K';
    bytes[1] = 'S';
    qToLittleEndian<quint32>(sequence, bytes + 2);
    qToLittleEndian<quint32>(received, bytes + 10);
    qToLittleEndian<quint32>(lost, bytes + 14);
    return packet;
}

void StatusService::acceptClients()
{
    while (QTcpSocket *client = server.nextPendingConnection()) {
        std::fprintf(stderr, "status: client connected\n");
        // The server would otherwise keep the closed socket until its own end. Deletion turns the
        // QPointer in clients null, and the next tick removes it.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        clients.append(client);
        if (closeAfterMs >= 0) {
            // The client may leave before the time is up; the guarded pointer is then null and the
            // timer does nothing.
            QPointer<QTcpSocket> guarded(client);
            QTimer::singleShot(int(closeAfterMs), this, [guarded] {
                if (guarded) {
                    std::fprintf(stderr, "status: closing the connection (fault)\n");
                    guarded->disconnectFromHost();
                }
            });
        }
    }
}

bool StatusService::isSilentNow() const
{
    if (silentAfterMs < 0)
        return false;
    const qint64 now = uptime.elapsed();
    if (now < silentAfterMs)
        return false;
    // With 3000 and 2000, packets are held back from 3000 ms up to 4999 ms and resume at 5000 ms.
    return silentForMs < 0 || now < silentAfterMs + silentForMs;
}

void StatusService::sendPackets()
{
    clients.removeAll(nullptr);
    // Returns before the sequence number moves, so a silence leaves no gap in the numbering.
    if (isSilentNow())
        return;
    const quint32 received = fixedCounts ? fixedReceived : data.streamedBytes();
    const quint32 lost = fixedCounts ? fixedLost : data.lostBytes();
    // The number advances even with nobody connected, so a late client's first packet need not be
    // number 0.
    QByteArray bytes = encodePacket(sequence++, received, lost);
    // Two packets with consecutive numbers and the same counts, 36 bytes in one write. With
    // --status-split as well, the pieces are 10 and 26 bytes.
    if (mergePackets)
        bytes += encodePacket(sequence++, received, lost);
    for (const QPointer<QTcpSocket> &client : qAsConst(clients)) {
        // A socket that is closing can still be in the list, as it is deleted only after it has
        // disconnected.
        if (!client || client->state() != QAbstractSocket::ConnectedState)
            continue;
        if (splitPackets)
            writeSplit(client, bytes);
        else
            client->write(bytes);
    }
}

void StatusService::writeSplit(QTcpSocket *client, const QByteArray &packet)
{
    client->write(packet.left(splitAt));
    // Hands the first piece to the system now instead of leaving it in Qt's buffer, so that the
    // gap really lies between the two pieces.
    client->flush();
    QPointer<QTcpSocket> guarded(client);
    const QByteArray rest = packet.mid(splitAt);
    QTimer::singleShot(splitGapMs, this, [guarded, rest] {
        if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
            guarded->write(rest);
    });
}
