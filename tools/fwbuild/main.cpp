// kavel-fwbuild: packs two firmware builds into one ".fw" file for the
// over-the-air update. Each image goes with the flash address of the ROM
// slot it was linked for; the logger takes the image whose address is that
// of the slot after the one it runs.
#include "firmwarepack.h"

#include "common/outputfile.h"
#include "common/toolcommandline.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// The two options that give one image.
struct ImageOptions
{
    // Both names are written without dashes, as they serve for the lookup in the parser and, with
    // "--" put before them, in the messages.
    const char *image;
    const char *address;
};

// Reads one image and its address; returns 0, or the exit status of a refusal
// (its message printed).
int loadImage(const ToolCommandLine &commandLine, const ImageOptions &options, PackedRom *rom)
{
    const QCommandLineParser &parser = commandLine.parser();
    const QString path = parser.value(options.image);
    // The parser gives an empty string for an option that was not given, so one test covers a
    // missing and an empty path. An address that is given but empty gets past this test and is
    // refused by parseFlashAddress with its own message.
    if (path.isEmpty() || !parser.isSet(options.address))
        return commandLine.usageError(
            QStringLiteral("--%1 and --%2 are both required").arg(options.image, options.address));
    QString error;
    if (!parseFlashAddress(parser.value(options.address), &rom->address, &error))
        return commandLine.usageError(QStringLiteral("--%1: %2").arg(options.address, error));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return commandLine.fail(ToolExitStatus::fileError,
                                QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Tested before reading, so that an oversized file is not loaded into memory first. Exactly
    // 0x7FFFFFFF bytes still pass.
    if (file.size() > qint64(maxPackedImageLength))
        return commandLine.fail(
            ToolExitStatus::badFileContent,
            QStringLiteral("%1 is too large for a firmware file (%2 bytes)").arg(path).arg(file.size()));
    rom->image = file.readAll();
    // readAll cannot report a failure itself, so a short read shows only in the length. This comes
    // before the test for an empty image: a file that has a size but yields nothing is a read
    // error, not an empty image.
    if (rom->image.size() != file.size())
        return commandLine.fail(ToolExitStatus::fileError,
                                QStringLiteral("cannot read %1 completely: %2").arg(path, file.errorString()));
    if (rom->image.isEmpty())
        return commandLine.fail(
            ToolExitStatus::badFileContent,
            QStringLiteral("%1 is empty: the logger cannot be updated with an empty image").arg(path));
    // main stops on a nonzero status, so success has to be zero here.
    return ToolExitStatus::success;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The messages, the help text and the version line all take the program's name from here, so
    // it is set before the command line is built or parsed.
    QCoreApplication::setApplicationName(QStringLiteral("kavel-fwbuild"));

    ToolCommandLine commandLine(
        QStringLiteral(
            "Packs two firmware images into a KAVEL \".fw\" firmware file. Each image is\n"
            "given with the flash address of the ROM slot it was built for (hexadecimal with\n"
            "0x, or decimal); the two images must not overlap in the flash. The\n"
            "CRC-16/CCITT-FALSE of each image is computed and stored in its header.\n\n"
            "Example (one line, the same in a POSIX shell and the Command Prompt):\n"
            "  kavel-fwbuild --rom0 a.bin --rom0-address 0x2000 --rom1 b.bin --rom1-address 0x102000 -o new.fw\n\n"
            "The output replaces a file as a whole: a new file is written beside it and\n"
            "takes its name at the end, so a failed run leaves the old file as it was; a\n"
            "link stays a link and what it leads to is replaced. A FIFO or a character\n"
            "device (/dev/null for a check that writes nothing) is written into, never\n"
            "replaced; \"-\" writes to the standard output unless that is a terminal\n"
            "(the placement lines then go to stderr). A folder or a disk is refused."),
        {{ToolExitStatus::success, QStringLiteral("the file was written")},
         {ToolExitStatus::usageError, QStringLiteral("usage error: unknown or missing option, bad or overlapping "
                                                     "addresses")},
         {ToolExitStatus::fileError, QStringLiteral("an image cannot be read, or the output cannot be written")},
         {ToolExitStatus::badFileContent, QStringLiteral("an image is empty or too large")}});
    // This is the parser inside commandLine, not a copy. The options have to be added before parse
    // runs, since it refuses those it does not know.
    QCommandLineParser &parser = commandLine.parser();
    parser.addOptions({
        {"rom0", "Image for the first slot (raw binary).", "file"},
        {"rom0-address", "Flash address of the first image's slot (e.g. 0x002000).", "address"},
        {"rom1", "Image for the second slot (raw binary).", "file"},
        {"rom1-address", "Flash address of the second image's slot (e.g. 0x102000).", "address"},
        {{"o", "output"}, "The \".fw\" file to write; - for the standard output.", "file"},
    });
    // Help and version end the program with status 0, so a plain number could not tell "done" from
    // "go on"; the optional being empty means go on.
    if (const std::optional<int> done = commandLine.parse(QCoreApplication::arguments()))
        return *done;

    PackedRom roms[2];
    // The index ties everything together: entry 0 fills roms[0], which is packed first and
    // reported as rom0.
    const ImageOptions options[2] = {{"rom0", "rom0-address"}, {"rom1", "rom1-address"}};
    for (int i = 0; i < 2; ++i) {
        // The first refusal ends the run, so a command line with two bad images reports only the
        // first.
        if (const int status = loadImage(commandLine, options[i], &roms[i]))
            return status;
    }
    QString error;
    // This waits until both images are loaded, because the range an image takes depends on its
    // length. A clash counts as a usage error, as the addresses come from the command line.
    if (!checkPlacement(roms[0], roms[1], &error))
        return commandLine.usageError(error);
    const QString outPath = parser.value("output");
    if (outPath.isEmpty())
        return commandLine.usageError(QStringLiteral("-o/--output is required"));
    constexpr OutputFile::StandardOutput standardOutput = OutputFile::StandardOutput::Offered;
    const QString shownOut = OutputFile::shownName(outPath, standardOutput);
    // An empty text means there is no objection. Asking here refuses a bad output before anything
    // is packed; the write below can still fail and then gives its own reason.
    const QString problem = OutputFile::problem(outPath, standardOutput);
    if (!problem.isEmpty())
        return commandLine.fail(ToolExitStatus::fileError,
                                QStringLiteral("cannot write %1: %2").arg(shownOut, problem));

    // The result is 25 bytes longer than the images, 5 for the mark and 10 for each header: images
    // of 3000 and 2000 bytes give 5025.
    const QByteArray packed = packFirmware(roms[0], roms[1]);
    QString reason;
    if (!OutputFile::write(outPath, packed, standardOutput, &reason))
        return commandLine.fail(ToolExitStatus::fileError, QStringLiteral("cannot write %1: %2").arg(shownOut, reason));
    // The standard output holds the file: what the builder tells goes to stderr.
    FILE *report = outPath == QLatin1String("-") ? stderr : stdout;
    // The images have not changed since packing, so the checksums computed again here equal those
    // in the headers.
    for (int i = 0; i < 2; ++i)
        std::fprintf(report, "rom%d: %s, crc 0x%04x\n", i, qPrintable(describePlacement(roms[i])),
                     unsigned(packedCrc(roms[i])));
    std::fprintf(report, "wrote %s (%d bytes)\n", qPrintable(shownOut), int(packed.size()));
    return ToolExitStatus::success;
}
