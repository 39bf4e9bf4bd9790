#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

class QCommandLineParser;

// The boot and flash information record the simulated logger announces:
// the boot loader configuration (28 bytes), then the SPI flash id and the
// firmware version text (64 bytes in all). Encoded field by field here, not
// with the application's code, so the two sides check each other.
struct BootRecord
{
    static constexpr int fullSize = 64;
    static constexpr int configSize = 28;

    quint8 magic = 0xE1;
    quint8 configVersion = 1;
    quint8 bootMode = 0;
    quint8 currentRom = 0;
    quint8 gpioRom = 0;
    quint8 romCount = 2;
    std::array<quint32, 4> romAddress{{0x002000, 0x102000, 0, 0}};
    quint32 flashId = 0x001640EF;      // 4 MiB part (capacity code 0x16)
    QByteArray version = "v1.0.0-sim"; // UTF-8; cut to 32 bytes, unterminated if it fills them
    bool oldForm = false;              // only the 28-byte configuration

    QByteArray encode() const;

    static void addOptions(QCommandLineParser &parser);
    // False with a readable error when an option's value is not usable.
    bool configure(const QCommandLineParser &parser, QString *error);
};
