#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QCommandLineParser;
class QUdpSocket;

// The simulator's firmware update service on the boot port: "flashinit",
// chunks acknowledged by index, and the check value after the last chunk.
class UpdateService : public QObject
{
    Q_OBJECT

public:
    // Declares this service's command-line options.
    static void addOptions(QCommandLineParser &parser);
    // Reads them after parsing; false with a readable error on bad values.
    bool configure(const QCommandLineParser &parser, QString *error);

    // Called by the boot service for every datagram that is not "flashinfo".
    // bootRecord is the boot record the simulator currently announces
    // (64 or 28 bytes, as configured), for the "flashinit" answer.
    void handleDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort,
                        QUdpSocket &socket, const QByteArray &bootRecord);
};
