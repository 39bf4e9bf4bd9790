#pragma once

#include "bootrecord.h"
#include "chunkheader.h"
#include "firmwarepack.h"
#include "otaflash.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

// Test doubles for the firmware update: a scriptable stand-in for the
// logger's update service on 172.16.0.1:6000 (only inside the test's private
// network namespace). The records it exchanges and the ".fw" files the tests
// write are encoded by the logger's side (kavel_loggerwire: the simulator's
// boot record, the firmware file builder's packing), not by the application.
namespace fwtest {

// The boot record the tests start from (the simulator's BootRecord, encoded
// field by field): slots at 0x002000, 0x102000, 0x202000 and 0x302000, the
// first two configured, the logger running slot 0, a 4 MiB flash (flash id
// 0x001640EF, capacity code 0x16), firmware "v2.1", the 64-byte form.
BootRecord bootRecord();

// One ROM of a ".fw" file and the check value its header is to carry.
struct RomFields
{
    quint32 address = 0;
    QByteArray image;
    quint16 crc = 0;

    PackedRom packed() const { return {address, image}; }
};
// The file as kavel-fwbuild packs it (packFirmware), with each header's check
// value then set to the one given. The application reads the check value
// and compares it with the one the logger reports, never with the image; the
// fake logger reports the value a test names, and a value no computation
// produces shows that the file's own field was read.
QByteArray packWithCrcs(const RomFields &rom0, const RomFields &rom1);
// Deterministic bytes that differ from chunk to chunk.
QByteArray patternImage(int size, int seed = 0);

// An image at, or one byte beyond, the size of the slot it is for: the slot
// ends at the next higher ROM address (listed before or after it) or at the
// end of the flash. Shared by the check before anything is sent and the
// transfer's own check against "flashinit".
struct SlotCase
{
    QByteArray name;
    BootRecord record;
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

// OTAFlash's signals come from its transfer thread. A QSignalSpy on the
// transfer itself would record them on that thread while the test reads
// the spy; this relay hears them queued on the test's thread, as the window
// does, and passes them on there: spy on the relay.
class FlashSignalRelay : public QObject
{
    Q_OBJECT

public:
    explicit FlashSignalRelay(OTAFlash *flash);

signals:
    void progressChanged(int flashaddr, int size);
    void statusUpdated(bool success, QString status);
};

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
    QByteArray initAnswer = bootRecord().encode();
    QByteArray infoAnswer = bootRecord().encode();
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
    QList<ChunkHeader> chunks;    // every chunk datagram, repeats included
    QList<qint64> chunkArrivalMs; // since listen()
    QByteArray image;             // data of first receipts, in arrival order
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
