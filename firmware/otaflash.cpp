#include "firmware/otaflash.h"

#include "firmware/chunkheader.h"
#include "firmware/firmwarefile.h"
#include "firmware/otaprotocol.h"
#include "link/loggerendpoint.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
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
    const Outcome outcome = transfer();
    emit statusUpdated(outcome.success, outcome.status);
}

OTAFlash::Outcome OTAFlash::transfer()
{
    qDebug() << "run";
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {false, QStringLiteral("Failed to open firmware file")};

    QUdpSocket socket;
    if (socket.writeDatagram(QByteArrayLiteral("flashinit"), loggerAddress, bootPort) < 0)
        qDebug() << "flashinit send failed:" << socket.errorString();
    QByteArray answer;
    switch (receiveFromLogger(socket, QDeadlineTimer(Ota::flashInitTimeoutMs), &answer)) {
    case Wait::TimedOut:
        qDebug() << "flashinit timeout";
        return {false, QStringLiteral("OTA initialization timeout")};
    case Wait::Interrupted:
        return {false, interruptedText};
    case Wait::Received:
        break;
    }
    qDebug() << "received " << answer.size();

    Ota::Target target;
    QString failure;
    if (!Ota::evaluateFlashInit(answer, &target, &failure))
        return {false, failure};

    FirmwareFile firmware;
    if (!FirmwareFile::read(file, &firmware))
        return {false, QStringLiteral("Invalid firmware file")};
    const FirmwareImage *image = firmware.imageFor(target.address);
    if (!image)
        return {false, QStringLiteral("Incompatible firmware flash file")};
    // The logger reports its check value only after a last chunk; with no
    // chunk to send it would never answer.
    if (image->data.isEmpty()) {
        qDebug() << "Empty image for the target slot";
        return {false, QStringLiteral("Invalid firmware file")};
    }

    const Outcome sent = sendImage(socket, image->data, image->header.crc);
    if (!sent.success)
        return sent;
    return awaitResult(socket, image->header.crc);
}

OTAFlash::Outcome OTAFlash::sendImage(QUdpSocket &socket, const QByteArray &image, quint16 crc)
{
    const quint32 size = quint32(image.size());
    quint32 index = 0;
    quint32 flashaddr = 0;
    while (flashaddr < size) {
        const ChunkHeader header = ChunkHeader::forChunk(index, crc, size - flashaddr);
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
                if (wait == Wait::Interrupted)
                    return {false, interruptedText};
                if (wait == Wait::TimedOut) {
                    qDebug() << "timeout";
                    break;
                }
                quint32 acked = 0;
                if (Ota::readAcknowledgement(answer, &acked) && acked == index)
                    acknowledged = true;
                else
                    qDebug() << "skipped answer of" << answer.size() << "bytes while waiting for ack" << index;
            }
        }
        // A hole in the image is not left for the final check value to find.
        if (!acknowledged)
            return {false, QStringLiteral("Chunk %1 was not acknowledged").arg(index)};

        flashaddr += header.length;
        ++index;
    }
    return {true, QString()};
}

OTAFlash::Outcome OTAFlash::awaitResult(QUdpSocket &socket, quint16 crc)
{
    const QDeadlineTimer deadline(Ota::resultTimeoutMs);
    for (;;) {
        QByteArray answer;
        const Wait wait = receiveFromLogger(socket, deadline, &answer);
        if (wait == Wait::Interrupted)
            return {false, interruptedText};
        if (wait == Wait::TimedOut) {
            qDebug() << "wait result timeout";
            return {false, QStringLiteral("Wait for flash result timeout")};
        }
        quint16 remote = 0;
        // A late or repeated acknowledgement is not a check value.
        if (!Ota::readResult(answer, &remote)) {
            qDebug() << "skipped answer of" << answer.size() << "bytes while waiting for the result";
            continue;
        }
        qDebug("CRC local:%x remote:%x", unsigned(crc), unsigned(remote));
        if (remote == crc)
            return {true, QStringLiteral("Firmware Update successful")};
        return {false, QStringLiteral("Uploaded firmware CRC mismatch")};
    }
}

OTAFlash::Wait OTAFlash::receiveFromLogger(QUdpSocket &socket, const QDeadlineTimer &deadline,
                                           QByteArray *datagram)
{
    for (;;) {
        while (!socket.hasPendingDatagrams()) {
            if (isInterruptionRequested())
                return Wait::Interrupted;
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return Wait::TimedOut;
            socket.waitForReadyRead(int(qMin<qint64>(left, waitSliceMs)));
        }
        const QNetworkDatagram received = socket.receiveDatagram(Ota::maxAnswerSize);
        if (!received.senderAddress().isEqual(loggerAddress, QHostAddress::TolerantConversion)) {
            qDebug() << "dropped datagram from" << received.senderAddress();
            // Bounds the wait even if the socket keeps failing to deliver.
            if (deadline.hasExpired())
                return Wait::TimedOut;
            continue;
        }
        *datagram = received.data();
        return Wait::Received;
    }
}
