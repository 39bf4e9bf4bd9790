/*
 * Plays both of the logger's TCP services for a test and needs a running Qt event loop to accept
 * connections and tick. The timer and each new status connection push a status packet to the
 * connected status clients. The data side tracks one connection and stays silent until sendData()
 * is called. Sockets are held in QPointers, so a deleted one reads as null.
 */
#include "fakelogger.h"

#include "loggerendpoint.h"
#include "statuspkt.h"

#include <QHostAddress>

namespace {
constexpr int statusIntervalMs = 200;
constexpr int writeTimeoutMs = 5000;
} // namespace

FakeLogger::FakeLogger()
{
    statusTimer.setInterval(statusIntervalMs);
    QObject::connect(&statusTimer, &QTimer::timeout, [this] { sendStatus(); });
    QObject::connect(&statusServer, &QTcpServer::newConnection, [this] {
        while (QTcpSocket *client = statusServer.nextPendingConnection())
            statusClients.emplace_back(client);
        sendStatus();
    });
    QObject::connect(&dataServer, &QTcpServer::newConnection, [this] {
        while (QTcpSocket *client = dataServer.nextPendingConnection()) {
            // An older connection stays open but is no longer tracked; the later calls act on the
            // newest.
            dataClient = client;
            ++dataConnections;
        }
    });
}

FakeLogger::~FakeLogger()
{
    // Runs before the servers, which are the sockets' parents, are destroyed; deleting a null
    // pointer does nothing.
    for (auto &client : statusClients)
        delete client.data();
    delete dataClient.data();
}

bool FakeLogger::start(bool refuseData)
{
    const QHostAddress logger(QString::fromLatin1(loggerAddressText));
    if (!statusServer.listen(logger, statusPort))
        return false;
    if (!refuseData && !dataServer.listen(logger, dataPort))
        return false;
    statusTimer.start();
    return true;
}

void FakeLogger::stopStatus()
{
    statusTimer.stop();
    statusServer.close();
    // The aborted sockets stay in the list; sendStatus() skips them by their state.
    for (auto &client : statusClients) {
        if (client)
            client->abort();
    }
}

bool FakeLogger::resumeStatus()
{
    if (!statusServer.listen(QHostAddress(QString::fromLatin1(loggerAddressText)), statusPort))
        return false;
    statusTimer.start();
    return true;
}

bool FakeLogger::hasDataConnection() const
{
    return dataClient && dataClient->state() == QAbstractSocket::ConnectedState;
}

bool FakeLogger::sendData(const QByteArray &bytes)
{
    if (!hasDataConnection() || dataClient->write(bytes) != bytes.size())
        return false;
    while (dataClient->bytesToWrite() > 0) {
        // The timeout applies to each wait, not to the whole transfer.
        if (!dataClient->waitForBytesWritten(writeTimeoutMs))
            return false;
    }
    return true;
}

void FakeLogger::closeData()
{
    if (dataClient)
        dataClient->disconnectFromHost();
}

void FakeLogger::refuseData()
{
    // Only listening ends here; a connection already accepted stays open.
    dataServer.close();
}

void FakeLogger::sendStatus()
{
    StatusPkt packet;
    packet.received = statusReceived;
    for (auto &client : statusClients) {
        if (client && client->state() == QAbstractSocket::ConnectedState)
            client->write(packet.toWire());
    }
}
