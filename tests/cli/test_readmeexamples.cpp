// The README's example sessions of kavel-ntlog hold true: run against the
// default simulator, the tool answers what the README shows, line by line,
// with the exit status shown after it.
#include "firmwarepack.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One "$ kavel-ntlog ..." session of the README: the command, the lines it
// prints and the status that "$ echo $?" shows after it.
struct ReadmeSession
{
    QStringList arguments;
    QStringList lines;
    int status = -1;
};

// The session in the README's shell examples that starts with commandLine.
bool findSession(const QString &commandLine, ReadmeSession *session)
{
    QFile readme(QStringLiteral(KAVEL_README));
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    const int start = lines.indexOf(QStringLiteral("$ ") + commandLine);
    if (start < 0)
        return false;
    session->arguments = commandLine.split(QLatin1Char(' ')).mid(1);
    int i = start + 1;
    for (; i < lines.size() && !lines.at(i).startsWith(QLatin1String("$ ")) && lines.at(i) != QLatin1String("```");
         ++i)
        session->lines << lines.at(i);
    if (i + 1 >= lines.size() || lines.at(i) != QLatin1String("$ echo $?"))
        return false;
    bool ok = false;
    session->status = lines.at(i + 1).toInt(&ok);
    return ok;
}

} // namespace

class TestReadmeExamples : public QObject
{
    Q_OBJECT

private slots:
    void oversizedImageIsRefused();
};

void TestReadmeExamples::oversizedImageIsRefused()
{
    ReadmeSession session;
    QVERIFY2(findSession(QStringLiteral("kavel-ntlog flash big.fw --yes"), &session),
             "README.md has no session \"$ kavel-ntlog flash big.fw --yes\" followed by \"$ echo $?\"");

    // The file the README's message describes: an image of that many bytes
    // for that slot, and a small one for the other.
    const QRegularExpressionMatch image =
        QRegularExpression(QStringLiteral("the image for ROM slot (\\d) at 0x([0-9a-f]+) has (\\d+) bytes"))
            .match(session.lines.join(QLatin1Char('\n')));
    QVERIFY2(image.hasMatch(), qPrintable(session.lines.join(QLatin1Char('\n'))));
    const int slot = image.captured(1).toInt();
    QVERIFY(slot == 0 || slot == 1);
    PackedRom roms[2];
    roms[slot].address = image.captured(2).toUInt(nullptr, 16);
    roms[slot].image = QByteArray(image.captured(3).toInt(), '\x5a');
    roms[1 - slot].address = slot == 1 ? 0x002000 : 0x102000; // the default simulator's other slot
    roms[1 - slot].image = QByteArray(4096, '\x33');
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile firmware(dir.filePath(QStringLiteral("big.fw")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    QVERIFY(firmware.write(packFirmware(roms[0], roms[1])) > 0);
    firmware.close();

    SimulatorProcess simulator;
    QVERIFY2(simulator.start(), simulator.errorOutput().constData());

    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(toolprocess::toolPath(), session.arguments);
    QVERIFY(tool.waitForFinished(60000));
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    // Line for line, blank ones included; the last line's end starts no line.
    QStringList printed = errors.split(QLatin1Char('\n'));
    if (!printed.isEmpty() && printed.constLast().isEmpty())
        printed.removeLast();
    QVERIFY2(printed == session.lines, qPrintable(QStringLiteral("the tool printed:\n%1\nREADME.md shows:\n%2")
                                                      .arg(printed.join(QLatin1Char('\n')),
                                                           session.lines.join(QLatin1Char('\n')))));
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    QCOMPARE(tool.exitCode(), session.status);
}

QTEST_GUILESS_MAIN(TestReadmeExamples)
#include "test_readmeexamples.moc"
