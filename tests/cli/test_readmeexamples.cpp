// The documents' example sessions of kavel-ntlog hold true: run against the
// default simulator, the tool answers what a document shows, line by line,
// with the exit status shown after it. The documents that hold sessions are
// README.md and docs/command-line.md; a session is looked up in each of them.
#include "firmwarepack.h"
#include "support/simulatorprocess.h"
#include "toolprocess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

namespace {

// The documents whose shell examples hold "$ kavel-ntlog ..." sessions.
const char *const documentPaths[] = {KAVEL_README, KAVEL_COMMAND_LINE_REFERENCE};

// One "$ kavel-ntlog ..." session of a document: where it is, the command,
// the lines it prints and the status that "$ echo $?" shows after it.
struct DocumentSession
{
    QString document;
    QStringList arguments;
    QStringList lines;
    int status = -1;
};

// Every session in the documents' shell examples that starts with
// commandLine. A session without its "$ echo $?" and status is returned with
// status -1, so that the test names it rather than passing over it. False if
// a document cannot be read.
bool findSessions(const QString &commandLine, QList<DocumentSession> *sessions, QString *error)
{
    for (const char *path : documentPaths) {
        QFile document(QString::fromUtf8(path));
        if (!document.open(QIODevice::ReadOnly | QIODevice::Text)) {
            *error = QStringLiteral("cannot read %1: %2").arg(document.fileName(), document.errorString());
            return false;
        }
        const QStringList lines = QString::fromUtf8(document.readAll()).split(QLatin1Char('\n'));
        for (int start = lines.indexOf(QStringLiteral("$ ") + commandLine); start >= 0;
             start = lines.indexOf(QStringLiteral("$ ") + commandLine, start + 1)) {
            DocumentSession session;
            session.document = document.fileName();
            session.arguments = commandLine.split(QLatin1Char(' ')).mid(1);
            int i = start + 1;
            for (; i < lines.size() && !lines.at(i).startsWith(QLatin1String("$ "))
                   && lines.at(i) != QLatin1String("```");
                 ++i)
                session.lines << lines.at(i);
            if (i + 1 < lines.size() && lines.at(i) == QLatin1String("$ echo $?")) {
                bool ok = false;
                const int status = lines.at(i + 1).toInt(&ok);
                if (ok)
                    session.status = status;
            }
            *sessions << session;
        }
    }
    return true;
}

} // namespace

class TestReadmeExamples : public QObject
{
    Q_OBJECT

private slots:
    void oversizedImageIsRefused();

private:
    void checkOversizedImageSession(const DocumentSession &session);
};

void TestReadmeExamples::oversizedImageIsRefused()
{
    QList<DocumentSession> sessions;
    QString error;
    QVERIFY2(findSessions(QStringLiteral("kavel-ntlog flash big.fw --yes"), &sessions, &error), qPrintable(error));
    QVERIFY2(!sessions.isEmpty(), "neither README.md nor docs/command-line.md has a session "
                                  "\"$ kavel-ntlog flash big.fw --yes\"");
    for (const DocumentSession &session : std::as_const(sessions)) {
        QVERIFY2(session.status >= 0, qPrintable(QStringLiteral("%1: the session \"$ kavel-ntlog flash big.fw "
                                                                "--yes\" is not followed by \"$ echo $?\" and "
                                                                "its status")
                                                     .arg(session.document)));
        checkOversizedImageSession(session);
        if (QTest::currentTestFailed())
            return;
    }
}

// Runs the session against the default simulator with the firmware file
// its message describes.
void TestReadmeExamples::checkOversizedImageSession(const DocumentSession &session)
{
    // The file the session's message describes: an image of that many bytes
    // for that slot, and a small one for the other.
    const QRegularExpressionMatch image =
        QRegularExpression(QStringLiteral("the image for ROM slot (\\d) at 0x([0-9a-f]+) has (\\d+) bytes"))
            .match(session.lines.join(QLatin1Char('\n')));
    QVERIFY2(image.hasMatch(),
             qPrintable(session.document + QStringLiteral(":\n") + session.lines.join(QLatin1Char('\n'))));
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
    QVERIFY2(printed == session.lines, qPrintable(QStringLiteral("the tool printed:\n%1\n%2 shows:\n%3")
                                                      .arg(printed.join(QLatin1Char('\n')), session.document,
                                                           session.lines.join(QLatin1Char('\n')))));
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    QCOMPARE(tool.exitCode(), session.status);
}

QTEST_GUILESS_MAIN(TestReadmeExamples)
#include "test_readmeexamples.moc"
