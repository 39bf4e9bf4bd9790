#include "firmware/otaprotocol.h"

#include "firmware/bootinfo.h"

#include <QDebug>
#include <QtEndian>

namespace Ota {

bool evaluateFlashInit(const QByteArray &answer, Target *target, QString *failure)
{
    const BootInfo info = BootInfo::fromWire(answer);
    if (answer.size() == BootInfo::oldWireSize) {
        qDebug() << "Using old boot";
    } else if (answer.size() == BootInfo::wireSize) {
        qDebug() << "Using new boot";
        // The older answer carries no flash id, so only the new one is tested.
        if (info.flashSize() < minFlashSize) {
            *failure = QStringLiteral("OTA on Flash Chips < 8Mbit is not supported");
            return false;
        }
    } else {
        *failure = QStringLiteral("Unknown flash info packet");
        return false;
    }

    qDebug() << "RBoot Magic " << uint(info.magic);
    qDebug() << "RBoot Cur ROM " << uint(info.currentRom);
    if (info.magic != BootInfo::validMagic) {
        qDebug() << "invalid rboot magic";
        *failure = QStringLiteral("Invalid bootloader data received");
        return false;
    }
    // A slot beyond the record's four addresses has no address to write to.
    if (info.romCount < 2 || info.romCount > maxRomSlots) {
        qDebug() << "rom count out of range:" << uint(info.romCount);
        *failure = QStringLiteral("Bootloader rom configuration invalid");
        return false;
    }

    target->slot = (quint32(info.currentRom) + 1) % quint32(info.romCount);
    target->address = info.romAddress[target->slot];
    qDebug() << "target rom:" << target->slot << " target_address:" << target->address;
    return true;
}

bool readAcknowledgement(const QByteArray &datagram, quint32 *index)
{
    if (datagram.size() < 4)
        return false;
    *index = qFromLittleEndian<quint32>(datagram.constData());
    return true;
}

bool readResult(const QByteArray &datagram, quint16 *crc)
{
    if (datagram.size() != 2)
        return false;
    *crc = qFromLittleEndian<quint16>(datagram.constData());
    return true;
}

} // namespace Ota
