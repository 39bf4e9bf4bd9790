#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// The logger's boot and flash information record (64 bytes, or the older
// 28-byte form which holds only the boot loader configuration). Decoded
// field by field, little-endian.
struct BootInfo
{
    static constexpr int wireSize = 64;
    static constexpr int oldWireSize = 28;
    static constexpr quint8 validMagic = 0xE1;

    quint8 magic = 0;
    quint8 configVersion = 0;
    quint8 bootMode = 0;
    quint8 currentRom = 0;
    quint8 gpioRom = 0;
    quint8 romCount = 0;
    std::array<quint32, 4> romAddress{};
    quint8 checksum = 0;
    quint32 flashId = 0;
    QByteArray fwVersion; // the 32 raw bytes at offset 32
    // Bytes the logger sent: 64, or 28 in the older form, which carries no
    // flash id (anything else is no boot record the update can use).
    int wireLength = 0;

    // Zero-pads answers shorter than 64 bytes; bytes beyond 64 are ignored.
    static BootInfo fromWire(const QByteArray &bytes);

    // The version text: up to the first zero byte or 32 bytes, as UTF-8.
    // Every place that shows the version takes it from here.
    QString firmwareVersion() const;
    // The same text escaped for rich-text labels: the logger's bytes must
    // never be taken as markup.
    QString firmwareVersionHtml() const;
    // The flash's size in bytes, from the capacity code (byte 30, the flash
    // id's third byte); nothing when the code is none an SPI flash chip
    // uses (a flash id of 0, which the logger sends when it read none,
    // included).
    std::optional<quint32> flashSize() const;
};
