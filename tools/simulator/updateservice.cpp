/*
 * Plays the device's side of a firmware upload over UDP. A "flashinit" datagram clears the
 * transfer state and is answered with the boot record; after that every other datagram is treated
 * as a chunk, checked, appended to the image in memory and acknowledged. The chunk that completes
 * the image also triggers the optional file write and the check value. There is one transfer
 * state, not one per sender, and replies go to whoever sent the datagram being handled. Options
 * must be read by configure() before traffic arrives, since they decide which replies are dropped,
 * altered, repeated or delayed.
 */
#include "updateservice.h"

#include "common/crc16.h"
#include "common/outputfile.h"

#include <QCommandLineParser>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cstdio>

namespace {

const QByteArray flashInitRequest = QByteArrayLiteral("flashinit");

// Chunk datagram: a 16-byte header, then the data.
constexpr int chunkHeaderSize = 16;
constexpr quint32 chunkMarker = 0xFFEECCAA;
// Every chunk but the last must carry exactly this much: an image of 2500 bytes arrives as 1024,
// 1024 and 452.
constexpr quint32 maxChunkData = 1024;

struct Chunk
{
    quint32 marker;
    quint16 index;
    quint16 crc;
    // Bytes still to come, this chunk's own included, so the first chunk announces the size of the
    // whole image.
    quint32 remaining;
    quint32 length;
};

// The caller must have checked that at least chunkHeaderSize bytes are there. The values fill
// Chunk by position, so the order here has to match its fields.
Chunk decodeChunkHeader(const char *p)
{
    return {qFromLittleEndian<quint32>(p), qFromLittleEndian<quint16>(p + 4), qFromLittleEndian<quint16>(p + 6),
            qFromLittleEndian<quint32>(p + 8), qFromLittleEndian<quint32>(p + 12)};
}

QByteArray encodeAck(quint32 index)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(index, bytes.data());
    return bytes;
}

// An absent option leaves *value alone, which is how the defaults in the class survive. On failure
// *value may already be overwritten, so the caller must give up.
bool readPercent(const QCommandLineParser &parser, const char *name, int *value, QString *error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    *value = parser.value(name).toInt(&ok);
    if (!ok || *value < 0 || *value > 100) {
        *error = QString("--%1 needs a share in percent, 0 to 100").arg(name);
        return false;
    }
    return true;
}

bool readMilliseconds(const QCommandLineParser &parser, const char *name, int *value, QString *error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    *value = parser.value(name).toInt(&ok);
    if (!ok || *value < 0) {
        *error = QString("--%1 needs a number of milliseconds").arg(name);
        return false;
    }
    return true;
}

} // namespace

void UpdateService::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"update-image-out",
         "Write each firmware image received completely to this file, which each image replaces as a whole (a "
         "link: what it leads to). A FIFO or a character device is written into, never replaced; a folder, a "
         "disk and \"-\" are refused.",
         "file"},
        {"update-init-silent", "Fault: never answer \"flashinit\"."},
        {"update-drop-chunks", "Fault: lose this share of the chunk datagrams, as if they never arrived.", "percent"},
        {"update-drop-acks", "Fault: store a chunk but lose its acknowledgement, for this share of chunks.", "percent"},
        {"update-ack-delay", "Send acknowledgements this many milliseconds late. Default: 0.", "ms"},
        {"update-late-acks", "Share of acknowledgements that --update-ack-delay delays. Default: 100.", "percent"},
        {"update-wrong-acks",
         "Fault: acknowledge this share of chunks with the next chunk's index instead "
         "of theirs.",
         "percent"},
        {"update-repeat-acks", "Fault: send this share of acknowledgements twice.", "percent"},
        {"update-result-delay", "Send the check value this many milliseconds after the last chunk. Default: 0.", "ms"},
        {"update-no-result", "Fault: never send the check value after the last chunk."},
        {"update-wrong-result", "Fault: send a check value that differs from the image's."},
        {"update-seed", "Seed for the random faults, so that a run can be repeated. Default: 1.", "n"},
    });
}

bool UpdateService::configure(const QCommandLineParser &parser, QString *error)
{
    imageOutPath = parser.value("update-image-out");
    initSilent = parser.isSet("update-init-silent");
    noResult = parser.isSet("update-no-result");
    wrongResult = parser.isSet("update-wrong-result");
    // Stops at the first bad value, so the error names that option and the later ones are not
    // read.
    if (!readPercent(parser, "update-drop-chunks", &dropChunksPercent, error)
        || !readPercent(parser, "update-drop-acks", &dropAcksPercent, error)
        || !readPercent(parser, "update-late-acks", &lateAcksPercent, error)
        || !readPercent(parser, "update-wrong-acks", &wrongAcksPercent, error)
        || !readPercent(parser, "update-repeat-acks", &repeatAcksPercent, error)
        || !readMilliseconds(parser, "update-ack-delay", &ackDelayMs, error)
        || !readMilliseconds(parser, "update-result-delay", &resultDelayMs, error))
        return false;
    if (parser.isSet("update-seed")) {
        bool ok = false;
        // Base 0 takes C notation: "0x10" is 16 and "010" is 8.
        const uint seed = parser.value("update-seed").toUInt(&ok, 0);
        if (!ok) {
            *error = "--update-seed needs an unsigned number";
            return false;
        }
        random.seed(seed);
    }
    return true;
}

bool UpdateService::checkFiles(QString *error) const
{
    if (imageOutPath.isEmpty())
        return true;
    const QString problem = OutputFile::problem(imageOutPath, OutputFile::StandardOutput::NotOffered);
    if (problem.isEmpty())
        return true;
    *error = QStringLiteral("--update-image-out: cannot write %1: %2").arg(imageOutPath, problem);
    return false;
}

void UpdateService::handleDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort,
                                   QUdpSocket &socket, const QByteArray &bootRecord)
{
    const Peer peer{&socket, sender, senderPort};
    if (datagram == flashInitRequest)
        startUpdate(peer, bootRecord);
    else
        receiveChunk(peer, datagram);
}

void UpdateService::startUpdate(const Peer &peer, const QByteArray &bootRecord)
{
    // Returns before any state changes, so no transfer ever starts and chunks sent anyway are
    // ignored as coming before flashinit.
    if (initSilent) {
        std::fprintf(stderr, "update: flashinit left unanswered\n");
        return;
    }
    // Stays set after the image is complete, so that a repeat of the last chunk can still be
    // answered.
    updating = true;
    complete = false;
    image.clear();
    imageLength = 0;
    nextIndex = 0;
    previousRemaining = 0;
    chunkDatagrams = 0;
    std::fprintf(stderr, "update: flashinit, answering with %d bytes\n", int(bootRecord.size()));
    send(peer, bootRecord, 0);
}

void UpdateService::receiveChunk(const Peer &peer, const QByteArray &datagram)
{
    if (!updating) {
        std::fprintf(stderr, "update: datagram of %d bytes before flashinit ignored\n", int(datagram.size()));
        return;
    }
    if (datagram.size() < chunkHeaderSize) {
        std::fprintf(stderr, "update: short datagram of %d bytes ignored\n", int(datagram.size()));
        return;
    }
    const Chunk chunk = decodeChunkHeader(datagram.constData());
    // The length is fully determined by the remaining count: with 1500 remaining it must be 1024
    // and the datagram 1040 bytes, then with 476 remaining it must be 476 and 492. The length is
    // compared first, which bounds it to 1024 before the cast to int.
    if (chunk.marker != chunkMarker || chunk.length != qMin(chunk.remaining, maxChunkData)
        || datagram.size() != chunkHeaderSize + int(chunk.length)) {
        std::fprintf(stderr, "update: malformed chunk ignored (marker 0x%08x, length %u, %d bytes)\n", chunk.marker,
                     chunk.length, int(datagram.size()));
        return;
    }
    // Comes before the counter and any state change, so a lost chunk leaves no trace. Testing for
    // a share above 0 first means a fault that is off draws no random number and does not shift
    // the sequence for the others.
    if (dropChunksPercent > 0 && chance(dropChunksPercent))
        return; // lost on the way

    ++chunkDatagrams;
    // The wire index has 16 bits while nextIndex has 32, so the expected value wraps: after chunk
    // 65535 comes 0.
    const quint16 expected = quint16(nextIndex);
    // The first chunk may announce any size but zero; later ones must agree with what is stored.
    // For 2500 bytes the remaining counts are 2500, 1476 and 452.
    if (!complete && chunk.index == expected
        && (nextIndex == 0 ? chunk.remaining > 0 : chunk.remaining == imageLength - quint32(image.size()))) {
        if (nextIndex == 0)
            imageLength = chunk.remaining;
        image.append(datagram.constData() + chunkHeaderSize, int(chunk.length));
        previousRemaining = chunk.remaining;
        ++nextIndex;
        acknowledge(peer, nextIndex - 1);
        // Checked after the acknowledgement is issued, so without delays the check value follows
        // it. An acknowledgement delay longer than the result delay reverses the two.
        if (quint32(image.size()) == imageLength)
            finishImage(peer);
        return;
    }
    if (nextIndex > 0 && chunk.index == quint16(nextIndex - 1) && chunk.remaining == previousRemaining) {
        // Its acknowledgement (or the result) was lost: answer again, store nothing.
        acknowledge(peer, nextIndex - 1);
        if (complete)
            sendResult(peer);
        return;
    }
    std::fprintf(stderr, "update: chunk %u out of order (expected %u) ignored\n", unsigned(chunk.index),
                 unsigned(expected));
}

// The index goes out as 32 bits, not wrapped like the one in the chunk. A wrong acknowledgement
// for chunk 4 says 5, and a repeated one carries the same number and delay as the first.
void UpdateService::acknowledge(const Peer &peer, quint32 index)
{
    if (dropAcksPercent > 0 && chance(dropAcksPercent))
        return;
    quint32 acked = index;
    if (wrongAcksPercent > 0 && chance(wrongAcksPercent))
        acked = index + 1;
    const int delay = (ackDelayMs > 0 && chance(lateAcksPercent)) ? ackDelayMs : 0;
    send(peer, encodeAck(acked), delay);
    if (repeatAcksPercent > 0 && chance(repeatAcksPercent))
        send(peer, encodeAck(acked), delay);
}

// A failed file write is only logged; the sender still gets its check value.
void UpdateService::finishImage(const Peer &peer)
{
    complete = true;
    std::fprintf(stderr, "update: image of %u bytes received in %u chunks (%d chunk datagrams), crc 0x%04x\n",
                 imageLength, nextIndex, chunkDatagrams, unsigned(Crc16::compute(image)));
    if (!imageOutPath.isEmpty()) {
        QString reason;
        if (!OutputFile::write(imageOutPath, image, OutputFile::StandardOutput::NotOffered, &reason))
            std::fprintf(stderr, "update: cannot write %s: %s\n", qPrintable(imageOutPath), qPrintable(reason));
    }
    sendResult(peer);
}

// Computed afresh from the image, which is kept until the next flashinit, so a repeated last chunk
// gets the same value again. Inverting all bits guarantees a different value: 0x1234 becomes
// 0xEDCB.
void UpdateService::sendResult(const Peer &peer)
{
    if (noResult)
        return;
    quint16 crc = Crc16::compute(image);
    if (wrongResult)
        crc = quint16(~crc);
    QByteArray result(2, Qt::Uninitialized);
    qToLittleEndian<quint16>(crc, result.data());
    send(peer, result, resultDelayMs);
}

// A delayed datagram is captured by value and does not hold up later ones. A new flashinit does
// not cancel it, so a late reply from the previous transfer can still go out.
void UpdateService::send(const Peer &peer, const QByteArray &datagram, int delayMs)
{
    if (delayMs <= 0) {
        peer.socket->writeDatagram(datagram, peer.address, peer.port);
        return;
    }
    // The socket belongs to the boot service, which lives as long as the process.
    QTimer::singleShot(delayMs, this,
                       [peer, datagram] { peer.socket->writeDatagram(datagram, peer.address, peer.port); });
}

bool UpdateService::chance(int percent)
{
    // The draw is 0 to 99, so 30 succeeds on 0 to 29, 0 never does and 100 always does.
    return int(random.bounded(100)) < percent;
}
