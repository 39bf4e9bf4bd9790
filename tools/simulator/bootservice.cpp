/*
 * Answers boot requests on a UDP socket and passes other datagrams on to the update service. The
 * fault options are read by configure, which has to run before listen, because listen binds the
 * second socket only when the answer is to come from another address. The record and the update
 * service are held by reference and must outlive this object.
 */
#include "bootservice.h"

#include "updateservice.h"

#include <QCommandLineParser>
#include <QNetworkDatagram>
#include <QTimer>

#include <cstdio>

namespace {
const QByteArray flashInfoRequest = QByteArrayLiteral("flashinfo");
// Filler for answers made longer than the record.
constexpr char paddingByte = char(0xAA);
} // namespace

BootService::BootService(const BootRecord &record, UpdateService &updates)
    : record(record)
    , updates(updates)
{
    connect(&socket, &QUdpSocket::readyRead, this, &BootService::readDatagrams);
}

void BootService::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"flashinfo-silent", "Fault: never answer \"flashinfo\"."},
        {"flashinfo-size",
         "Fault: answer \"flashinfo\" with exactly this many bytes (the record cut "
         "short, or padded with 0xAA bytes beyond it; e.g. 0, 65 or 300).",
         "bytes"},
        {"flashinfo-delay", "Answer \"flashinfo\" only after this many milliseconds. Default: 0.", "ms"},
        {"flashinfo-from-other", "Fault: send the \"flashinfo\" answer from 127.0.0.1 instead of the "
                                 "logger's address."},
    });
}

bool BootService::configure(const QCommandLineParser &parser, QString *error)
{
    silent = parser.isSet("flashinfo-silent");
    answerFromOtherAddress = parser.isSet("flashinfo-from-other");
    bool ok = true;
    if (parser.isSet("flashinfo-size")) {
        // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of
        // UDP header.
        answerSize = parser.value("flashinfo-size").toInt(&ok);
        if (!ok || answerSize < 0 || answerSize > 65507) {
            *error = "--flashinfo-size needs a datagram size from 0 to 65507";
            return false;
        }
    }
    if (parser.isSet("flashinfo-delay")) {
        answerDelayMs = parser.value("flashinfo-delay").toInt(&ok);
        if (!ok || answerDelayMs < 0) {
            *error = "--flashinfo-delay needs a number of milliseconds";
            return false;
        }
    }
    return true;
}

bool BootService::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!socket.bind(address, port)) {
        *error = QString("boot service: cannot bind UDP %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(socket.errorString());
        return false;
    }
    // Port 0 lets the system choose a free port, so the answer's source port differs from the
    // service's as well.
    if (answerFromOtherAddress && !otherAddressSocket.bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        *error =
            QString("boot service: cannot bind the other-address socket: %1").arg(otherAddressSocket.errorString());
        return false;
    }
    return true;
}

void BootService::readDatagrams()
{
    // One readyRead may stand for several datagrams, so the queue is emptied each time.
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            continue;
        // The whole datagram has to match; "flashinfo" with a line end after it goes to the update
        // service.
        if (datagram.data() == flashInfoRequest) {
            answerFlashInfo(datagram.senderAddress(), quint16(datagram.senderPort()));
            continue;
        }
        // The record is encoded anew for each datagram, so a change to its fields shows at once.
        updates.handleDatagram(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()), socket,
                               record.encode());
    }
}

void BootService::answerFlashInfo(const QHostAddress &sender, quint16 senderPort)
{
    if (silent) {
        std::fprintf(stderr, "boot: flashinfo from %s:%u left unanswered\n", qPrintable(sender.toString()), senderPort);
        return;
    }
    QByteArray answer = record.encode();
    // With the full 64-byte record, 65 adds one filler byte, 300 adds 236, and 0 sends an empty
    // datagram.
    if (answerSize >= 0) {
        if (answerSize <= answer.size())
            answer.truncate(answerSize);
        else
            answer.append(QByteArray(answerSize - answer.size(), paddingByte));
    }
    QUdpSocket &from = answerFromOtherAddress ? otherAddressSocket : socket;
    // The answer and the sender are copied because a delayed send runs after this function has
    // returned. The socket is a member and is used by reference.
    auto send = [&from, answer, sender, senderPort] { from.writeDatagram(answer, sender, senderPort); };
    // With this object as the timer's context, a pending answer is dropped if the service is
    // destroyed first.
    if (answerDelayMs > 0)
        QTimer::singleShot(answerDelayMs, this, send);
    else
        send();
}
