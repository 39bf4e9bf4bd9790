#pragma once

#include "bootrecord.h"

#include <QObject>
#include <QUdpSocket>

class QCommandLineParser;
class UpdateService;

// The logger's UDP boot service: answers "flashinfo" with the boot record and
// hands every other datagram to the update service. Faults on request: no
// answer, an answer of a chosen length, a late answer, or an answer sent
// from another address.
class BootService : public QObject
{
    Q_OBJECT

public:
    BootService(const BootRecord &record, UpdateService &updates);

    static void addOptions(QCommandLineParser &parser);
    bool configure(const QCommandLineParser &parser, QString *error);

    bool listen(const QHostAddress &address, quint16 port, QString *error);

private:
    void readDatagrams();
    void answerFlashInfo(const QHostAddress &sender, quint16 senderPort);

    const BootRecord &record;
    UpdateService &updates;
    QUdpSocket socket;
    QUdpSocket otherAddressSocket; // bound to 127.0.0.1 for the "wrong sender" fault

    bool silent = false;
    int answerSize = -1; // -1: the record as it is
    int answerDelayMs = 0;
    bool answerFromOtherAddress = false;
};
