/*
 * Plays the logger's end of a firmware update over UDP, and builds the boot records and firmware
 * files that go with it. Every datagram passes through readDatagrams(), which remembers the sender
 * as the peer, counts the request or stores the chunk, and answers through send(), at once or
 * after a delay, from one of two sockets. startFlood() and sendToPeer() aim at that remembered
 * peer, so a datagram must have arrived before they are used. listen() comes first of all: it
 * binds both sockets and starts the clock that stamps chunk arrivals.
 */
#include "fakeupdatelogger.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QtEndian>

namespace fwtest {

BootRecord bootRecord()
{
    BootRecord record;
    record.romAddress = {{0x002000, 0x102000, 0x202000, 0x302000}};
    record.flashId = 0x001640EF;
    record.version = "v2.1";
    return record;
}

QByteArray packWithCrcs(const RomFields &rom0, const RomFields &rom1)
{
    QByteArray bytes = packFirmware(rom0.packed(), rom1.packed());
    // Each image follows its 10-byte header (address, length, check value;
    // little-endian): the check value is the two bytes before the image.
    constexpr int headerSize = 10;
    // Offsets are counted back from the end, which relies on rom1's image closing the file. With
    // images of 19 and 3000 bytes, image 1 starts at size - 3000 and image 0 at size - 3029.
    const int image1At = bytes.size() - rom1.image.size();
    const int image0At = image1At - headerSize - rom0.image.size();
    qToLittleEndian<quint16>(rom0.crc, bytes.data() + image0At - 2);
    qToLittleEndian<quint16>(rom1.crc, bytes.data() + image1At - 2);
    return bytes;
}

QByteArray patternImage(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, which would make all 1024-byte blocks alike; the second
    // term shifts each block by 13, so block 0 starts with seed and block 1 with seed + 13.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 1024 * 13 + seed) & 0xFF);
    return bytes;
}

QByteArray SlotCase::fileBytes(quint16 crc) const
{
    return packWithCrcs({0x3F0000, "not for this logger", 1}, {targetAddress, image(), crc});
}

QList<SlotCase> slotCases()
{
    QList<SlotCase> cases;
    const auto add = [&cases](const QByteArray &name, const BootRecord &record, quint32 target, int slotSize) {
        cases.append({name + ", exactly the slot", record, target, slotSize, slotSize});
        cases.append({name + ", one byte more", record, target, slotSize + 1, slotSize});
    };
    // The logger runs slot 1, which begins 3000 bytes after slot 0.
    BootRecord above = bootRecord();
    // Slot 0 is the target and ends where the running slot begins, at 0x2BB8.
    above.romAddress = {{0x2000, 0x2000 + 3000, 0x202000, 0x302000}};
    above.currentRom = 1;
    add("next slot listed after it", above, 0x2000, 3000);
    // The same layout with the slots listed the other way round.
    BootRecord reversed = bootRecord();
    // Looking only at the entry listed after the target would find 0x202000 and a slot of 2 MiB
    // instead of 3000 bytes.
    reversed.romAddress = {{0x2000 + 3000, 0x2000, 0x202000, 0x302000}};
    reversed.currentRom = 0;
    add("next slot listed before it", reversed, 0x2000, 3000);
    // The highest slot ends with the flash: 1 MiB here.
    BootRecord last = bootRecord();
    // Capacity code 0x14 means 2^20 bytes. The last two addresses lie beyond that and are not
    // configured, so they must not count as the slot's upper neighbour.
    last.flashId = 0x001440EF;
    last.romAddress = {{0x2000, 0x100000 - 4096, 0x202000, 0x302000}};
    add("last slot, end of the flash", last, 0x100000 - 4096, 4096);
    // The older record has no flash id: the flash ends at 16 MiB at most.
    BootRecord old = bootRecord();
    old.oldForm = true;
    old.romAddress = {{0x2000, 0x1000000 - 2048, 0x202000, 0x302000}};
    add("last slot, older record", old, 0x1000000 - 2048, 2048);
    return cases;
}

bool waitForSignal(QSignalSpy &spy, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The time-out is checked between waits of 50 ms, so the call can overrun it by about one such
    // wait.
    while (spy.isEmpty() && clock.elapsed() < timeoutMs)
        spy.wait(50);
    return !spy.isEmpty();
}

FlashSignalRelay::FlashSignalRelay(OTAFlash *flash)
{
    // Queued signals arrive only while the relay's thread runs its event loop.
    connect(flash, &OTAFlash::progressChanged, this, &FlashSignalRelay::progressChanged, Qt::QueuedConnection);
    connect(flash, &OTAFlash::statusUpdated, this, &FlashSignalRelay::statusUpdated, Qt::QueuedConnection);
}

QByteArray FakeUpdateLogger::ackBytes(quint32 index)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(index, bytes.data());
    return bytes;
}

QByteArray FakeUpdateLogger::resultBytes(quint16 crc)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian<quint16>(crc, bytes.data());
    return bytes;
}

FakeUpdateLogger::FakeUpdateLogger()
{
    chunkReplies = [](quint32 index, int) { return QList<Reply>{{ackBytes(index)}}; };
    // resultCrc is read when the reply is made, so a test may set it at any time before the last
    // chunk arrives.
    resultReplies = [this](const QByteArray &) { return QList<Reply>{{resultBytes(resultCrc)}}; };
    connect(&socket, &QUdpSocket::readyRead, this, &FakeUpdateLogger::readDatagrams);
    floodTimer.setInterval(0);
    connect(&floodTimer, &QTimer::timeout, this, &FakeUpdateLogger::sendFloodBurst);
}

void FakeUpdateLogger::startFlood(const QByteArray &datagram, bool fromOtherAddress, int durationMs)
{
    // Stored first, because each burst sends from this member. Even a duration of 0 lets the first
    // 32 datagrams out.
    flood = {datagram, 0, fromOtherAddress};
    sendFloodBurst(); // at once, not only once the event loop comes round
    floodTimer.start();
    if (durationMs >= 0)
        QTimer::singleShot(durationMs, this, &FakeUpdateLogger::stopFlood);
}

void FakeUpdateLogger::stopFlood()
{
    floodTimer.stop();
}

void FakeUpdateLogger::sendToPeer(const QByteArray &datagram, bool fromOtherAddress)
{
    send({datagram, 0, fromOtherAddress}, peerAddress, peerPort);
}

void FakeUpdateLogger::sendFloodBurst()
{
    // Bursts keep the fake's own socket readable in between.
    for (int i = 0; i < 32; ++i)
        send(flood, peerAddress, peerPort);
    floodDatagrams += 32;
}

bool FakeUpdateLogger::listen()
{
    clock.start();
    // Port 0 lets the system pick a free one; otherSocket only sends, and nothing reads what
    // reaches it.
    return socket.bind(QHostAddress(QStringLiteral("172.16.0.1")), 6000)
           && otherSocket.bind(QHostAddress(QHostAddress::LocalHost), 0);
}

int FakeUpdateLogger::receiptsOf(quint32 index) const
{
    int count = 0;
    for (const ChunkHeader &chunk : chunks)
        count += chunk.index == quint16(index) ? 1 : 0;
    return count;
}

void FakeUpdateLogger::readDatagrams()
{
    // Emptied completely, since QUdpSocket does not emit readyRead() again for datagrams left
    // pending.
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        const QByteArray data = datagram.data();
        const QHostAddress from = datagram.senderAddress();
        const quint16 port = quint16(datagram.senderPort());
        peerAddress = from;
        peerPort = port;
        if (data == "flashinit") {
            ++initRequests;
            if (onInit)
                onInit();
            // Tested after onInit, which may therefore still change the answer. An empty but
            // non-null array is sent as an empty datagram.
            if (!initAnswer.isNull())
                send({initAnswer}, from, port);
            continue;
        }
        if (data == "flashinfo") {
            ++infoRequests;
            if (onInfo)
                onInfo();
            if (!infoAnswer.isNull())
                send({infoAnswer}, from, port);
            continue;
        }
        ChunkHeader header;
        if (!ChunkHeader::fromWire(data, &header) || header.marker != ChunkHeader::markerValue) {
            ++otherDatagrams;
            continue;
        }
        // Counted before the chunk is appended, so that the first receipt is 0; the other way
        // round, image would stay empty.
        const int receipt = receiptsOf(header.index);
        chunks.append(header);
        chunkArrivalMs.append(clock.elapsed());
        if (receipt == 0)
            image.append(data.mid(ChunkHeader::wireSize));
        for (const Reply &reply : chunkReplies(header.index, receipt))
            send(reply, from, port);
        // Like the logger, answer every receipt of the last chunk with the
        // result too, in case the first one was missed.
        if (header.remaining == header.length) {
            // remaining includes the chunk itself: 2500 bytes in chunks of 1000 give 2500, 1500
            // and 500, and only the last equals its length.
            for (const Reply &reply : resultReplies(image))
                send(reply, from, port);
        }
    }
}

void FakeUpdateLogger::send(const Reply &reply, const QHostAddress &to, quint16 port)
{
    QUdpSocket *from = reply.fromOtherAddress ? &otherSocket : &socket;
    if (reply.delayMs <= 0) {
        from->writeDatagram(reply.bytes, to, port);
        return;
    }
    // The timer fires after the caller's Reply may be gone, hence the copy. With this as context,
    // a pending reply is dropped when the fake is destroyed, so the socket pointer cannot dangle.
    const QByteArray bytes = reply.bytes;
    QTimer::singleShot(reply.delayMs, this, [from, bytes, to, port] { from->writeDatagram(bytes, to, port); });
}

} // namespace fwtest
