#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

class QCommandLineParser;
class QUdpSocket;

// The simulator's firmware update service on the boot port: "flashinit",
// chunks acknowledged by index, and the check value after the last chunk.
//
// Chunks are taken strictly in order: the next expected chunk is stored and
// acknowledged, a repeat of the one before is only acknowledged again (its
// acknowledgement was lost), anything else is ignored. Faults on request
// make the service lose or garble its side of the exchange.
class UpdateService : public QObject
{
    Q_OBJECT

public:
    // Declares this service's command-line options.
    static void addOptions(QCommandLineParser &parser);
    // Reads them after parsing; false with a readable error on bad values.
    bool configure(const QCommandLineParser &parser, QString *error);
    // Refuses at the start what --update-image-out cannot be (a folder, a
    // disk, "-"); false with a readable error.
    bool checkFiles(QString *error) const;

    // Called by the boot service for every datagram that is not "flashinfo".
    // bootRecord is the boot record the simulator currently announces
    // (64 or 28 bytes, as configured), for the "flashinit" answer.
    void handleDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort, QUdpSocket &socket,
                        const QByteArray &bootRecord);

private:
    struct Peer
    {
        QUdpSocket *socket;
        QHostAddress address;
        quint16 port;
    };

    void startUpdate(const Peer &peer, const QByteArray &bootRecord);
    void receiveChunk(const Peer &peer, const QByteArray &datagram);
    void acknowledge(const Peer &peer, quint32 index);
    void finishImage(const Peer &peer);
    void sendResult(const Peer &peer);
    void send(const Peer &peer, const QByteArray &datagram, int delayMs);
    // True for `percent` out of every hundred calls, on average.
    bool chance(int percent);

    // Options
    QString imageOutPath;
    int dropChunksPercent = 0;
    int dropAcksPercent = 0;
    int ackDelayMs = 0;
    int lateAcksPercent = 100;
    int wrongAcksPercent = 0;
    int repeatAcksPercent = 0;
    int resultDelayMs = 0;
    bool initSilent = false;
    bool noResult = false;
    bool wrongResult = false;
    QRandomGenerator random{1};

    // The transfer under way
    bool updating = false;
    QByteArray image;
    quint32 imageLength = 0;
    quint32 nextIndex = 0;
    quint32 previousRemaining = 0;
    bool complete = false;
    int chunkDatagrams = 0; // chunk datagrams that reached the service, repeats included
};
