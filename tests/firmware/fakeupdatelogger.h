#pragma once

#include "firmware/chunkheader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

#include <array>
#include <functional>

// Test doubles for the firmware update: a scriptable stand-in for the
// logger's update service on 172.16.0.1:6000 (only inside the test's private
// network namespace), and independent encoders for the records it exchanges.
namespace fwtest {

// The boot record of the logger's "flashinit"/"flashinfo" answer, encoded
// here field by field (not with the application's decoder).
struct BootRecordFields
{
    quint8 magic = 0xE1;
    quint8 currentRom = 0;
    quint8 romCount = 2;
    std::array<quint32, 4> romAddress{{0x002000, 0x102000, 0x202000, 0x302000}};
    quint32 flashId = 0x001640EF; // capacity code 0x16: 4 MiB
    QByteArray version = "v2.1";
    int size = 64; // 64, or 28 for the older form

    QByteArray encode() const;
};

// One ROM of a ".fw" file; crc is written as given (the reader never checks it).
struct RomSpec
{
    quint32 address = 0;
    QByteArray image;
    quint16 crc = 0;
};
QByteArray firmwareFileBytes(const RomSpec &rom0, const RomSpec &rom1);
// Deterministic bytes that differ from chunk to chunk.
QByteArray patternImage(int size, int seed = 0);

class FakeUpdateLogger : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        QByteArray bytes;
        int delayMs = 0;
        bool fromOtherAddress = false; // sent from 127.0.0.1, which must not count
    };
    static QByteArray ackBytes(quint32 index);
    static QByteArray resultBytes(quint16 crc);

    FakeUpdateLogger();
    bool listen(); // binds 172.16.0.1:6000

    // The answers to "flashinit" and "flashinfo"; null: stay silent.
    QByteArray initAnswer = BootRecordFields().encode();
    QByteArray infoAnswer = BootRecordFields().encode();
    // Answers to receipt `receipt` (0 = first) of chunk `index`; by default
    // one acknowledgement carrying the index.
    std::function<QList<Reply>(quint32 index, int receipt)> chunkReplies;
    // Sent after every receipt of the image's last chunk (after its
    // acknowledgement); by default the given crc as the result.
    std::function<QList<Reply>(const QByteArray &image)> resultReplies;
    quint16 resultCrc = 0;

    // What arrived, in order.
    int initRequests = 0;
    int infoRequests = 0;
    QList<ChunkHeader> chunks;          // every chunk datagram, repeats included
    QList<qint64> chunkArrivalMs;       // since listen()
    QByteArray image;                   // data of first receipts, in arrival order
    int otherDatagrams = 0;
    int receiptsOf(quint32 index) const;

private:
    void readDatagrams();
    void send(const Reply &reply, const QHostAddress &to, quint16 port);

    // Children, so that the fake moves with them to another thread when the
    // code under test blocks the test's own thread.
    QUdpSocket socket{this};
    QUdpSocket otherSocket{this};
    QElapsedTimer clock;
};

} // namespace fwtest
