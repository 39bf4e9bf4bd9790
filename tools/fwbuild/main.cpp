// kavel-fwbuild: packs two firmware builds into one ".fw" file for the
// over-the-air update. Each image goes with the flash address of the ROM
// slot it was linked for; the logger takes the image whose address is that
// of the slot after the one it runs.
#include "firmwarepack.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

bool loadImage(const QCommandLineParser &parser, const char *imageOption, const char *addressOption,
               PackedRom *rom, QString *error)
{
    const QString path = parser.value(imageOption);
    if (path.isEmpty() || !parser.isSet(addressOption)) {
        *error = QString("--%1 and --%2 are both required").arg(imageOption, addressOption);
        return false;
    }
    bool ok = false;
    rom->address = parser.value(addressOption).toUInt(&ok, 0);
    if (!ok) {
        *error = QString("--%1: \"%2\" is not a flash address (decimal, or hexadecimal with 0x)")
                     .arg(addressOption, parser.value(addressOption));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QString("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() > qint64(maxPackedImageLength)) {
        *error = QString("%1 is too large for a firmware file (%2 bytes)").arg(path).arg(file.size());
        return false;
    }
    rom->image = file.readAll();
    if (rom->image.size() != file.size()) {
        *error = QString("cannot read %1 completely: %2").arg(path, file.errorString());
        return false;
    }
    if (rom->image.isEmpty()) {
        *error = QString("%1 is empty: the logger cannot be updated with an empty image").arg(path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kavel-fwbuild");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Packs two firmware images into a KAVEL \".fw\" firmware file. Each image is given with the flash "
        "address of the ROM slot it was built for; the CRC-16/CCITT-FALSE of each image is computed and "
        "stored in its header.\n\nExample:\n  kavel-fwbuild --rom0 rom0.bin --rom0-address 0x002000 "
        "--rom1 rom1.bin --rom1-address 0x102000 -o firmware.fw");
    parser.addHelpOption();
    parser.addOptions({
        {"rom0", "Image for the first slot (raw binary).", "file"},
        {"rom0-address", "Flash address of the first image's slot (e.g. 0x002000).", "address"},
        {"rom1", "Image for the second slot (raw binary).", "file"},
        {"rom1-address", "Flash address of the second image's slot (e.g. 0x102000).", "address"},
        {{"o", "output"}, "The \".fw\" file to write.", "file"},
    });
    parser.process(app);

    QString error;
    PackedRom roms[2];
    if (!loadImage(parser, "rom0", "rom0-address", &roms[0], &error)
        || !loadImage(parser, "rom1", "rom1-address", &roms[1], &error)) {
        std::fprintf(stderr, "kavel-fwbuild: %s\n", qPrintable(error));
        return 2;
    }
    const QString outPath = parser.value("output");
    if (outPath.isEmpty()) {
        std::fprintf(stderr, "kavel-fwbuild: -o/--output is required\n");
        return 2;
    }

    const QByteArray packed = packFirmware(roms[0], roms[1]);
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(packed) != packed.size() || !out.commit()) {
        std::fprintf(stderr, "kavel-fwbuild: cannot write %s: %s\n", qPrintable(outPath),
                     qPrintable(out.errorString()));
        return 1;
    }
    for (int i = 0; i < 2; ++i)
        std::printf("rom%d: %d bytes for 0x%06x, crc 0x%04x\n", i, int(roms[i].image.size()), roms[i].address,
                    unsigned(packedCrc(roms[i])));
    std::printf("wrote %s (%d bytes)\n", qPrintable(outPath), int(packed.size()));
    return 0;
}
