#include "otaflash.h"

#include "bootinfo.h"
#include "bootservicesocket.h"
#include "chunkheader.h"
#include "firmwarelogging.h"

#include <QDeadlineTimer>
#include <QDebug>

namespace {
const QString interruptedText = QStringLiteral("Firmware update interrupted");
} // namespace

OTAFlash::OTAFlash() = default;

OTAFlash::~OTAFlash()
{
    requestInterruption();
    wait();
}

void OTAFlash::startFlash(const QString &path)
{
    checkedFirmware.reset();
    begin(path);
}

void OTAFlash::startFlash(const FirmwareFile &firmware, const QString &path)
{
    checkedFirmware = firmware;
    begin(path);
}

void OTAFlash::begin(const QString &path)
{
    fileName = path;
    qCDebug(lcFirmware) << "do flash";
    start(QThread::InheritPriority);
}

void OTAFlash::run()
{
    // transfer() closes its socket and file before it returns, so the result
    // goes out last and its receiver only has the thread's end to wait for.
    outcome = transfer();
    emit statusUpdated(outcome.success, outcome.status);
}

OTAFlash::Result OTAFlash::transfer()
{
    qCDebug(lcFirmware) << "run";
    // The whole file is read and checked before the logger hears of an
    // update: a file that is cut short or unusable never makes it prepare one.
    Ota::Refusal refusal;
    FirmwareFile read;
    if (!checkedFirmware && !Ota::loadFirmware(fileName, &read, &refusal))
        return {false, refusal.status, refusal.detail};
    const FirmwareFile &firmware = checkedFirmware ? *checkedFirmware : read;

    BootServiceSocket socket;
    socket.send(QByteArrayLiteral("flashinit"));
    QByteArray answer;
    switch (socket.receive(QDeadlineTimer(Ota::flashInitTimeoutMs), &answer)) {
    case BootServiceSocket::Wait::TimedOut:
        qCDebug(lcFirmware) << "flashinit timeout";
        return {false, QStringLiteral("OTA initialization timeout"), QString()};
    case BootServiceSocket::Wait::Interrupted: return {false, interruptedText, QString()};
    case BootServiceSocket::Wait::Received: break;
    }
    qCDebug(lcFirmware) << "received " << answer.size();

    // The answer to "flashinit" is what the logger will write by: the image
    // is checked against it again, whatever was checked before.
    Ota::Target target;
    const BootInfo record = BootInfo::fromWire(answer);
    if (!Ota::evaluateBootRecord(record, &target, &refusal, true))
        return {false, refusal.status, refusal.detail};
    const FirmwareImage *image = Ota::imageForTarget(firmware, fileName, target, &refusal);
    if (!image)
        return {false, refusal.status, refusal.detail};

    Result result;
    bool resultReceived = false;
    quint16 remote = 0;
    if (sendImage(socket, image->data, image->header.crc, &result, &resultReceived, &remote)) {
        result = resultReceived ? compareResult(image->header.crc, remote) : awaitResult(socket, image->header.crc);
        result.sentBytes = image->data.size();
    }
    result.imageBytes = image->data.size();
    // From the first chunk on, the result says which slot it was about.
    result.targetKnown = true;
    result.target = target;
    result.runningSlot = record.currentRom;
    return result;
}

bool OTAFlash::sendImage(BootServiceSocket &socket, const QByteArray &image, quint16 crc, Result *failure,
                         bool *resultReceived, quint16 *earlyResult)
{
    const quint32 size = quint32(image.size());
    quint32 index = 0;
    quint32 flashaddr = 0;
    while (flashaddr < size) {
        const ChunkHeader header = ChunkHeader::forChunk(index, crc, size - flashaddr);
        const bool lastChunk = header.remaining == header.length;
        const QByteArray datagram = header.toWire() + image.mid(int(flashaddr), int(header.length));
        qCDebug(lcFirmware) << "Writing " << index << " @ " << flashaddr;
        emit progressChanged(int(flashaddr), int(size));

        bool acknowledged = false;
        for (int attempt = 0; attempt < Ota::triesPerChunk && !acknowledged; ++attempt) {
            socket.send(datagram);
            // Acknowledgements of other chunks (late or repeated ones) are
            // skipped; only this try's time-out sends the chunk again, so one
            // late answer cannot make every later chunk go out twice.
            const QDeadlineTimer deadline(Ota::ackTimeoutMs);
            while (!acknowledged) {
                QByteArray answer;
                const BootServiceSocket::Wait wait = socket.receive(deadline, &answer);
                if (wait == BootServiceSocket::Wait::Interrupted) {
                    *failure = {false, interruptedText, QString()};
                    failure->sentBytes = int(flashaddr);
                    return false;
                }
                if (wait == BootServiceSocket::Wait::TimedOut) {
                    qCDebug(lcFirmware) << "timeout";
                    break;
                }
                quint32 acked = 0;
                // The logger sends its check value right after the last
                // acknowledgement; if that acknowledgement was lost, the
                // check value is the answer to the last chunk.
                if (lastChunk && Ota::readResult(answer, earlyResult)) {
                    qCDebug(lcFirmware) << "result in place of the acknowledgement of" << index;
                    *resultReceived = true;
                    return true;
                }
                if (Ota::readAcknowledgement(answer, &acked) && acked == index)
                    acknowledged = true;
                else
                    qCDebug(lcFirmware) << "skipped answer of" << answer.size() << "bytes while waiting for ack"
                                        << index;
            }
        }
        // A hole in the image is not left for the final check value to find.
        if (!acknowledged) {
            *failure = {false, QStringLiteral("Chunk %1 was not acknowledged").arg(index),
                        QStringLiteral("The logger did not acknowledge chunk %1 (image bytes %2 to %3) in %4 tries.")
                            .arg(index)
                            .arg(flashaddr)
                            .arg(flashaddr + header.length - 1)
                            .arg(Ota::triesPerChunk)};
            failure->sentBytes = int(flashaddr);
            return false;
        }

        flashaddr += header.length;
        ++index;
    }
    return true;
}

OTAFlash::Result OTAFlash::awaitResult(BootServiceSocket &socket, quint16 crc)
{
    const QDeadlineTimer deadline(Ota::resultTimeoutMs);
    for (;;) {
        QByteArray answer;
        const BootServiceSocket::Wait wait = socket.receive(deadline, &answer);
        if (wait == BootServiceSocket::Wait::Interrupted)
            return {false, interruptedText, QString()};
        if (wait == BootServiceSocket::Wait::TimedOut) {
            qCDebug(lcFirmware) << "wait result timeout";
            return {false, QStringLiteral("Wait for flash result timeout"), QString()};
        }
        quint16 remote = 0;
        // A late or repeated acknowledgement is not a check value.
        if (!Ota::readResult(answer, &remote)) {
            qCDebug(lcFirmware) << "skipped answer of" << answer.size() << "bytes while waiting for the result";
            continue;
        }
        return compareResult(crc, remote);
    }
}

OTAFlash::Result OTAFlash::compareResult(quint16 local, quint16 remote)
{
    qCDebug(lcFirmware, "CRC local:%x remote:%x", unsigned(local), unsigned(remote));
    if (remote == local)
        return {true, QStringLiteral("Firmware Update successful"), QString()};
    return {false, QStringLiteral("Uploaded firmware CRC mismatch"),
            QStringLiteral("The logger's check value of what it wrote is 0x%1; the file's is 0x%2.")
                .arg(remote, 4, 16, QLatin1Char('0'))
                .arg(local, 4, 16, QLatin1Char('0'))};
}
