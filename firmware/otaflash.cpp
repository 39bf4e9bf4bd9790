#include "firmware/otaflash.h"

#include "firmware/bootinfo.h"
#include "firmware/chunkheader.h"
#include "firmware/firmwarefile.h"
#include "firmware/otaprotocol.h"
#include "link/loggerendpoint.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {
// Longest stretch a wait blocks without looking for an interruption request,
// so that closing the window never waits long for the transfer thread.
constexpr int waitSliceMs = 50;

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
    fileName = path;
    qDebug() << "do flash";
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
    qDebug() << "run";
    // The whole file is read and checked before the logger hears of an
    // update: a file that is cut short or unusable never makes it prepare one.
    FirmwareFile firmware;
    Ota::Refusal refusal;
    if (!Ota::loadFirmware(fileName, &firmware, &refusal))
        return {false, refusal.status, refusal.detail};

    QUdpSocket socket;
    if (socket.writeDatagram(QByteArrayLiteral("flashinit"), loggerAddress, bootPort) < 0)
        qDebug() << "flashinit send failed:" << socket.errorString();
    QByteArray answer;
    switch (receiveFromLogger(socket, QDeadlineTimer(Ota::flashInitTimeoutMs), &answer)) {
    case Wait::TimedOut:
        qDebug() << "flashinit timeout";
        return {false, QStringLiteral("OTA initialization timeout"), QString()};
    case Wait::Interrupted:
        return {false, interruptedText, QString()};
    case Wait::Received:
        break;
    }
    qDebug() << "received " << answer.size();

    // The answer to "flashinit" is what the logger will write by: the image
    // is checked against it again, whatever was checked before.
    Ota::Target target;
    if (!Ota::evaluateBootRecord(BootInfo::fromWire(answer), &target, &refusal, true))
        return {false, refusal.status, refusal.detail};
    const FirmwareImage *image = Ota::imageForTarget(firmware, fileName, target, &refusal);
    if (!image)
        return {false, refusal.status, refusal.detail};

    Result failure;
    bool resultReceived = false;
    quint16 remote = 0;
    if (!sendImage(socket, image->data, image->header.crc, &failure, &resultReceived, &remote))
        return failure;
    if (resultReceived)
        return compareResult(image->header.crc, remote);
    return awaitResult(socket, image->header.crc);
}

bool OTAFlash::sendImage(QUdpSocket &socket, const QByteArray &image, quint16 crc, Result *failure,
                         bool *resultReceived, quint16 *earlyResult)
{
    const quint32 size = quint32(image.size());
    quint32 index = 0;
    quint32 flashaddr = 0;
    while (flashaddr < size) {
        const ChunkHeader header = ChunkHeader::forChunk(index, crc, size - flashaddr);
        const bool lastChunk = header.remaining == header.length;
        const QByteArray datagram = header.toWire() + image.mid(int(flashaddr), int(header.length));
        qDebug() << "Writing " << index << " @ " << flashaddr;
        emit progressChanged(int(flashaddr), int(size));

        bool acknowledged = false;
        for (int attempt = 0; attempt < Ota::triesPerChunk && !acknowledged; ++attempt) {
            if (socket.writeDatagram(datagram, loggerAddress, bootPort) < 0)
                qDebug() << "chunk send failed:" << socket.errorString();
            // Acknowledgements of other chunks (late or repeated ones) are
            // skipped; only this try's time-out sends the chunk again, so one
            // late answer cannot make every later chunk go out twice.
            const QDeadlineTimer deadline(Ota::ackTimeoutMs);
            while (!acknowledged) {
                QByteArray answer;
                const Wait wait = receiveFromLogger(socket, deadline, &answer);
                if (wait == Wait::Interrupted) {
                    *failure = {false, interruptedText, QString()};
                    return false;
                }
                if (wait == Wait::TimedOut) {
                    qDebug() << "timeout";
                    break;
                }
                quint32 acked = 0;
                // The logger sends its check value right after the last
                // acknowledgement; if that acknowledgement was lost, the
                // check value is the answer to the last chunk.
                if (lastChunk && Ota::readResult(answer, earlyResult)) {
                    qDebug() << "result in place of the acknowledgement of" << index;
                    *resultReceived = true;
                    return true;
                }
                if (Ota::readAcknowledgement(answer, &acked) && acked == index)
                    acknowledged = true;
                else
                    qDebug() << "skipped answer of" << answer.size() << "bytes while waiting for ack" << index;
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
            return false;
        }

        flashaddr += header.length;
        ++index;
    }
    return true;
}

OTAFlash::Result OTAFlash::awaitResult(QUdpSocket &socket, quint16 crc)
{
    const QDeadlineTimer deadline(Ota::resultTimeoutMs);
    for (;;) {
        QByteArray answer;
        const Wait wait = receiveFromLogger(socket, deadline, &answer);
        if (wait == Wait::Interrupted)
            return {false, interruptedText, QString()};
        if (wait == Wait::TimedOut) {
            qDebug() << "wait result timeout";
            return {false, QStringLiteral("Wait for flash result timeout"), QString()};
        }
        quint16 remote = 0;
        // A late or repeated acknowledgement is not a check value.
        if (!Ota::readResult(answer, &remote)) {
            qDebug() << "skipped answer of" << answer.size() << "bytes while waiting for the result";
            continue;
        }
        return compareResult(crc, remote);
    }
}

OTAFlash::Result OTAFlash::compareResult(quint16 local, quint16 remote)
{
    qDebug("CRC local:%x remote:%x", unsigned(local), unsigned(remote));
    if (remote == local)
        return {true, QStringLiteral("Firmware Update successful"), QString()};
    return {false, QStringLiteral("Uploaded firmware CRC mismatch"),
            QStringLiteral("The logger's check value of what it wrote is 0x%1; the file's is 0x%2.")
                .arg(remote, 4, 16, QLatin1Char('0'))
                .arg(local, 4, 16, QLatin1Char('0'))};
}

OTAFlash::Wait OTAFlash::receiveFromLogger(QUdpSocket &socket, const QDeadlineTimer &deadline,
                                           QByteArray *datagram)
{
    // Both ends of the wait are looked at before every datagram: a flood of
    // datagrams, wrong answers or strangers', must neither stretch the wait
    // nor hold off an interruption.
    for (;;) {
        if (isInterruptionRequested())
            return Wait::Interrupted;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return Wait::TimedOut;
        if (!socket.hasPendingDatagrams()) {
            socket.waitForReadyRead(int(qMin<qint64>(left, waitSliceMs)));
            continue;
        }
        const QNetworkDatagram received = socket.receiveDatagram(Ota::maxAnswerSize);
        if (!received.senderAddress().isEqual(loggerAddress, QHostAddress::TolerantConversion)) {
            qDebug() << "dropped datagram from" << received.senderAddress();
            continue;
        }
        *datagram = received.data();
        return Wait::Received;
    }
}
