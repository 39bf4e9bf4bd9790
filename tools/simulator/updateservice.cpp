#include "updateservice.h"

#include <QCommandLineParser>
#include <QUdpSocket>

void UpdateService::addOptions(QCommandLineParser &) {}

bool UpdateService::configure(const QCommandLineParser &, QString *)
{
    return true;
}

void UpdateService::handleDatagram(const QByteArray &, const QHostAddress &, quint16, QUdpSocket &,
                                   const QByteArray &)
{
}
