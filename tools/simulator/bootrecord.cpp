/*
 * Turns command line options into the fields of the simulated boot record and lays those fields
 * out as bytes. configure overwrites only what was asked for, so the defaults in the struct hold
 * for the rest, and encode can then be called as often as needed because it changes nothing.
 * Multi-byte numbers are written little-endian whatever the host's byte order.
 */
#include "bootrecord.h"

#include <QCommandLineParser>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <array>

namespace {

// The boot loader's configuration checksum: XOR of the bytes before it,
// starting from this value.
constexpr quint8 checksumSeed = 0xEF;
constexpr int checksumOffset = 24;

bool parseNumber(const QString &text, quint32 limit, quint32 *value)
{
    bool ok = false;
    // Base 0 also reads a leading zero as octal, so "010" gives 8. The limit test keeps the
    // narrowing below from losing bits.
    const qulonglong number = text.toULongLong(&ok, 0); // accepts 0x... too
    if (!ok || number > limit)
        return false;
    *value = quint32(number);
    return true;
}

} // namespace

QByteArray BootRecord::encode() const
{
    // Zeroed at the start, so bytes 6, 7 and 25 to 27, which nothing below sets, and the rest of a
    // short version text go out as zero.
    std::array<char, fullSize> data{};
    data[0] = char(magic);
    data[1] = char(configVersion);
    data[2] = char(bootMode);
    data[3] = char(currentRom);
    data[4] = char(gpioRom);
    data[5] = char(romCount);
    for (int slot = 0; slot < 4; ++slot)
        qToLittleEndian<quint32>(romAddress[slot], data.data() + 8 + 4 * slot);
    // Runs after the addresses are in place, since it covers bytes 0 to 23. The default fields
    // give 0xEF ^ 0xE1 ^ 0x01 ^ 0x02 ^ 0x20 ^ 0x20 ^ 0x10 = 0x1D.
    quint8 checksum = checksumSeed;
    for (int i = 0; i < checksumOffset; ++i)
        checksum ^= quint8(data[i]);
    data[checksumOffset] = char(checksum);
    if (oldForm)
        return QByteArray(data.data(), configSize);

    qToLittleEndian<quint32>(flashId, data.data() + 28);
    // The cut counts bytes, not characters, so it can split a multi-byte UTF-8 character.
    const QByteArray text = version.left(32);
    std::copy(text.cbegin(), text.cend(), data.begin() + 32);
    return QByteArray(data.data(), fullSize);
}

void BootRecord::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"fw-version",
         "Firmware version text announced by the boot service (UTF-8, up to 32 bytes; "
         "longer texts are cut). Default: v1.0.0-sim.",
         "text"},
        {"flash-id", "SPI flash JEDEC id word (byte 30 is the capacity code). Default: 0x001640EF.", "id"},
        {"boot-magic", "Boot configuration magic byte. Default: 0xE1.", "byte"},
        {"rom-count", "Number of ROM slots configured. Default: 2.", "n"},
        {"current-rom", "ROM slot the logger runs now. Default: 0.", "n"},
        {"rom-addresses",
         "Comma-separated flash addresses of the ROM slots (up to four). "
         "Default: 0x002000,0x102000.",
         "list"},
        {"old-boot-record", "Announce only the older 28-byte record (no flash id, no version)."},
    });
}

bool BootRecord::configure(const QCommandLineParser &parser, QString *error)
{
    quint32 number = 0;
    if (parser.isSet("fw-version"))
        version = parser.value("fw-version").toUtf8();
    if (parser.isSet("flash-id")) {
        if (!parseNumber(parser.value("flash-id"), 0xFFFFFFFFu, &flashId)) {
            *error = "--flash-id needs a 32-bit number";
            return false;
        }
    }
    // The three byte-sized options share one range check; each entry points at the member it sets.
    const struct
    {
        const char *name;
        quint8 *field;
    } byteOptions[] = {{"boot-magic", &magic}, {"rom-count", &romCount}, {"current-rom", &currentRom}};
    for (const auto &option : byteOptions) {
        if (!parser.isSet(option.name))
            continue;
        if (!parseNumber(parser.value(option.name), 0xFF, &number)) {
            *error = QString("--%1 needs a number from 0 to 255").arg(option.name);
            return false;
        }
        *option.field = quint8(number);
    }
    if (parser.isSet("rom-addresses")) {
        // Empty parts are dropped, so "0x2000,,0x102000" fills slots 0 and 1. The number of
        // addresses does not change romCount.
        const QStringList parts = parser.value("rom-addresses").split(',', Qt::SkipEmptyParts);
        if (parts.size() > 4) {
            *error = "--rom-addresses takes at most four addresses";
            return false;
        }
        // Clears the default addresses too, so slots beyond the given list become 0.
        romAddress.fill(0);
        for (int slot = 0; slot < parts.size(); ++slot) {
            if (!parseNumber(parts.at(slot).trimmed(), 0xFFFFFFFFu, &romAddress[slot])) {
                *error = "--rom-addresses needs 32-bit numbers";
                return false;
            }
        }
    }
    oldForm = parser.isSet("old-boot-record");
    return true;
}
