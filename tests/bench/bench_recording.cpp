// End-to-end recording through the real window (offscreen platform): the
// simulator streams as fast as it can and closes the data connection after a
// given number of bytes; the window records in raw or log mode until the
// connection's end stops it. Prints the rate, the file size and the worst
// delay of a 10 ms timer on the window's thread during the run.
// Run it through tests/bench/recording.sh (inside tools/netns-run).
//
//   bench_recording --mode raw|log --bytes N --out FILE
//   bench_recording --check-log FILE --sent COPY   (records vs the stream sent)

#include "app/mainwindow.h"
#include "app/mainwindowui.h"
#include "recording/ntbusconverter.h"
#include "recording/ntlogrecord.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int tickMs = 10;
constexpr int connectTimeoutMs = 15000;

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// Records of a log file with time stamps zeroed; false unless the length
// fields chain from the header to the end.
bool logRecords(const QByteArray &file, QByteArrayList *records)
{
    if (!file.startsWith(QByteArray(ntLogHeader, ntLogHeaderSize)))
        return false;
    for (int at = ntLogHeaderSize; at < file.size();) {
        const int length = at + 1 < file.size() ? static_cast<quint8>(file.at(at + 1)) : 0;
        if (length < ntLogHeadSize || at + length > file.size())
            return false;
        records->append(file.mid(at, length).replace(2, 4, QByteArray(4, '\0')));
        at += length;
    }
    return true;
}

QByteArray readAll(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int checkLog(const QString &logName, const QString &sentName)
{
    QByteArrayList recorded;
    if (!logRecords(readAll(logName), &recorded)) {
        std::printf("log: broken record chain\n");
        return 1;
    }
    QByteArray converted(ntLogHeader, ntLogHeaderSize);
    NtBusConverter reference([&converted](const quint8 *data, quint8 length) {
        converted.append(reinterpret_cast<const char *>(data), length);
        return true;
    });
    for (const char c : readAll(sentName))
        reference.feedByte(0, static_cast<quint8>(c));
    QByteArrayList expected;
    logRecords(converted, &expected);
    int matching = 0;
    while (matching < std::min(recorded.size(), expected.size()) && recorded[matching] == expected[matching])
        ++matching;
    std::printf("log: %d records written, %d expected from the stream sent, first %d identical\n",
                static_cast<int>(recorded.size()), static_cast<int>(expected.size()), matching);
    return matching == expected.size() && recorded.size() == expected.size() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    QCommandLineParser parser;
    parser.addOptions({{"mode", "raw or log.", "mode"},
                       {"bytes", "Bytes the simulator sends before it closes.", "n"},
                       {"out", "The recording file.", "path"},
                       {"check-log", "Check this log file against --sent.", "path"},
                       {"sent", "Copy of the stream the simulator sent.", "path"}});
    parser.process(app);
    if (parser.isSet("check-log"))
        return checkLog(parser.value("check-log"), parser.value("sent"));

    const bool logMode = parser.value("mode") == QLatin1String("log");
    const qint64 streamBytes = parser.value("bytes").toLongLong();
    MainWindow window;
    window.show();
    MainWindowUi *ui = window.form();

    QElapsedTimer waiting;
    waiting.start();
    while (!ui->b_start->isEnabled() && waiting.elapsed() < connectTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!ui->b_start->isEnabled()) {
        std::fprintf(stderr, "the simulator did not connect\n");
        return 2;
    }
    (logMode ? ui->rb_log : ui->rb_raw)->click();
    ui->l_file->setText(parser.value("out"));

    // The window's event loop must keep answering: a 10 ms timer's worst lateness.
    QElapsedTimer tickClock;
    qint64 lastTickNs = 0;
    qint64 worstLateNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(tickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tickClock.nsecsElapsed();
        worstLateNs = std::max(worstLateNs, now - lastTickNs - tickMs * 1000000LL);
        lastTickNs = now;
    });

    // The end of the stream stops the recording with a message box; the
    // run ends when it shows.
    QElapsedTimer run;
    qint64 runNs = 0;
    QTimer boxWatch;
    boxWatch.setInterval(tickMs);
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (runNs == 0)
                runNs = run.nsecsElapsed();
            box->done(QMessageBox::Ok);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });

    tickClock.start();
    ticker.start();
    boxWatch.start();
    run.start();
    ui->b_start->click();
    app.exec();

    const qint64 fileBytes = QFile(parser.value("out")).size();
    std::printf("window, %s mode: %.1f MB/s of stream (%lld bytes in %.3f s), file %lld bytes, "
                "worst 10 ms timer delay %.1f ms\n",
                logMode ? "log" : "raw", runNs > 0 ? streamBytes / (runNs / 1e9) / 1e6 : 0.0,
                static_cast<long long>(streamBytes), runNs / 1e9, static_cast<long long>(fileBytes),
                worstLateNs / 1e6);
    return runNs > 0 ? 0 : 1;
}
