#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class DataService;
class QCommandLineParser;

// The logger's status port: pushes an 18-byte status packet to every
// connected client at a set interval. The received and lost counts follow
// what the data service streamed. Faults on request: go silent (after a
// while, for a while), close the connection, split or merge packets.
class StatusService : public QObject
{
    Q_OBJECT

public:
    explicit StatusService(const DataService &data);

    static void addOptions(QCommandLineParser &parser);
    bool configure(const QCommandLineParser &parser, QString *error);

    bool listen(const QHostAddress &address, quint16 port, QString *error);

    // The wire form of one status packet: 10 bytes of the logger's own
    // (a tag and a sequence number here), then received and lost, each
    // unsigned 32-bit little-endian.
    static QByteArray encodePacket(quint32 sequence, quint32 received, quint32 lost);

private:
    void acceptClients();
    void sendPackets();
    bool isSilentNow() const;
    void writeSplit(QTcpSocket *client, const QByteArray &packet);

    const DataService &data;
    QTcpServer server;
    QList<QPointer<QTcpSocket>> clients;
    QTimer ticker;
    QElapsedTimer uptime;
    quint32 sequence = 0;

    // Options
    int intervalMs = 1000;
    qint64 silentAfterMs = -1; // -1: never silent
    qint64 silentForMs = -1;   // -1: silent for good once silent
    qint64 closeAfterMs = -1;  // close each status connection this long after it was accepted
    bool splitPackets = false;
    bool mergePackets = false;
    bool fixedCounts = false;
    quint32 fixedReceived = 0;
    quint32 fixedLost = 0;
};
