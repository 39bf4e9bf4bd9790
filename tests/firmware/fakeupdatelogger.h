#pragma once

#include "chunkheader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QTimer>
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
struct RomFields
{
    quint32 address = 0;
    QByteArray image;
    quint16 crc = 0;
};
QByteArray firmwareFileBytes(const RomFields &rom0, const RomFields &rom1);
// Deterministic bytes that differ from chunk to chunk.
QByteArray patternImage(int size, int seed = 0);

// An image at, or one byte beyond, the size of the slot it is for: the slot
// ends at the next higher ROM address (listed before or after it) or at the
// end of the flash. Shared by the check before anything is sent and the
// transfer's own check against "flashinit".
struct SlotCase
{
    QByteArray name;
    BootRecordFields record;
    quint32 targetAddress = 0;
    int imageSize = 0;
    int slotSize = 0;
    bool fits() const { return imageSize <= slotSize; }
    // rom0 for a slot the logger does not have, rom1 for the target slot.
    QByteArray fileBytes(quint16 crc) const;
    QByteArray image() const { return patternImage(imageSize, 40); }
};
QList<SlotCase> slotCases();

// Waits until the spy has recorded a signal. Unlike QSignalSpy::wait(), a
// signal emitted before the wait began counts: a transfer may end at once.
bool waitForSignal(QSignalSpy &spy, int timeoutMs);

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
    // Called when "flashinit" or "flashinfo" arrives (before it is answered).
    std::function<void()> onInit;
    std::function<void()> onInfo;

    // Sends `datagram` to whoever sent the last request, as fast as the
    // fake can, until stopFlood() or for durationMs: a logger gone wrong or,
    // from another address, anyone else on its network.
    void startFlood(const QByteArray &datagram, bool fromOtherAddress, int durationMs = -1);
    void stopFlood();
    int floodDatagrams = 0; // sent so far
    // Sends one datagram to whoever sent the last request, at once.
    void sendToPeer(const QByteArray &datagram, bool fromOtherAddress = false);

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
    void sendFloodBurst();

    // Children, so that the fake moves with them to another thread when the
    // code under test blocks the test's own thread.
    QUdpSocket socket{this};
    QUdpSocket otherSocket{this};
    QTimer floodTimer{this};
    Reply flood;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    QElapsedTimer clock;
};

} // namespace fwtest

Q_DECLARE_METATYPE(fwtest::SlotCase)
