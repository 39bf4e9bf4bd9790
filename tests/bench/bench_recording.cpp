// Recording through the real window (offscreen platform), in this process:
// the simulator streams at a set rate and closes the data connection after a
// given number of bytes; the window records in raw or log mode until that end
// stops it. Prints the CPU time the whole process (every thread) used during
// the recording, the queued calls into the GUI thread (one per block handed
// over from the receive thread), the context switches, and the worst
// lateness of a timer on the GUI thread (every 10 ms unless --tick-ms says
// otherwise; 0: none): periodic disk flushes, or anything else that holds the
// GUI thread, show there.
// Run it through tests/bench/recording.sh (inside tools/netns-run).
//
//   bench_recording --mode raw|log --bytes N --out FILE [--tick-ms MS]
//   bench_recording --check-log FILE --sent COPY   (records vs the stream sent)
//   bench_recording --measure -- COMMAND [ARG...]  (CPU time of a command, e.g. socat)

#include "app/mainwindow.h"
#include "app/mainwindowui.h"
#include "recording/ntbusconverter.h"
#include "recording/ntlogrecord.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int defaultTickMs = 10;
constexpr int connectTimeoutMs = 15000;

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

double seconds(const timeval &t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

struct CpuUse
{
    double user = 0;
    double system = 0;
    long voluntarySwitches = 0;
    long forcedSwitches = 0;

    static CpuUse of(const rusage &usage)
    {
        return {seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
    }
    static CpuUse ofThisProcess()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return of(usage);
    }
    CpuUse operator-(const CpuUse &before) const
    {
        return {user - before.user, system - before.system, voluntarySwitches - before.voluntarySwitches,
                forcedSwitches - before.forcedSwitches};
    }
    // One line the script picks up: "cpu <total> user <u> sys <s> vcsw <n> ivcsw <n>".
    void print(const char *what) const
    {
        std::printf("%s: cpu %.3f user %.3f sys %.3f vcsw %ld ivcsw %ld\n", what, user + system, user, system,
                    voluntarySwitches, forcedSwitches);
    }
};

// CPU time of each live thread of this process, from the scheduler's own
// nanosecond count, so the recording's cost can be split between the GUI
// thread, the disk sync worker and the rest.
struct ThreadTimes
{
    struct Thread
    {
        QString name;
        qint64 cpuNs = 0;
    };
    QHash<QString, Thread> byId;

    static ThreadTimes now()
    {
        ThreadTimes times;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
            QFile schedstat(tasks.filePath(id + QStringLiteral("/schedstat")));
            if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
                continue;
            const QString name = QString::fromUtf8(comm.readAll()).trimmed();
            times.byId.insert(id, {name, schedstat.readAll().split(' ').value(0).toLongLong()});
        }
        return times;
    }

    // Seconds each thread name used since `before`; threads that ended in
    // between are missing here (the caller gets them from the total).
    QMap<QString, double> since(const ThreadTimes &before) const
    {
        QMap<QString, double> seconds;
        for (auto it = byId.cbegin(); it != byId.cend(); ++it)
            seconds[it->name] += (it->cpuNs - before.byId.value(it.key()).cpuNs) / 1e9;
        return seconds;
    }
};

// Runs a command to its end and reports the CPU time it used, children included.
int measure(const QStringList &command)
{
    if (command.isEmpty())
        return 2;
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &arg : command)
        storage.push_back(arg.toLocal8Bit());
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0)
        return 2;
    CpuUse::of(usage).print(qPrintable(command.first()));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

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

// Watches every event of the GUI thread without a timer of its own: counts
// the queued calls that reach it (one per block the receive thread hands
// over, and the few others) and sees the message box that the end of the
// stream brings up.
class RunWatch : public QObject
{
public:
    qint64 queuedCalls = 0;
    std::function<void(QMessageBox *)> boxShown;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall) {
            ++queuedCalls;
        } else if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(receiver))
                boxShown(box);
        }
        return false;
    }
};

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
                       {"sent", "Copy of the stream the simulator sent.", "path"},
                       {"tick-ms", "Interval of the lateness probe on the GUI thread; 0: none. Default: 10.", "ms"},
                       {"measure", "Run the command given after -- and print the CPU time it used."}});
    parser.addPositionalArgument("command", "With --measure: the command to run.", "[-- command...]");
    parser.process(app);
    if (parser.isSet("measure"))
        return measure(parser.positionalArguments());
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
    // A fresh file: an existing one would bring up the overwrite question.
    QFile::remove(parser.value("out"));
    ui->l_file->setText(parser.value("out"));

    // The window's event loop must keep answering: a timer's worst lateness.
    // Its own wake-ups cost CPU too; --tick-ms 0 leaves it out.
    const int tickMs = parser.isSet("tick-ms") ? parser.value("tick-ms").toInt() : defaultTickMs;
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
    CpuUse cpuAtStart;
    CpuUse cpuUsed;
    ThreadTimes threadsAtStart;
    QMap<QString, double> threadSeconds;
    qint64 callsUsed = 0;
    qint64 worstLateDuringRunNs = 0;
    RunWatch watch;
    watch.boxShown = [&](QMessageBox *box) {
        if (runNs != 0)
            return;
        runNs = run.nsecsElapsed();
        cpuUsed = CpuUse::ofThisProcess() - cpuAtStart;
        threadSeconds = ThreadTimes::now().since(threadsAtStart);
        callsUsed = watch.queuedCalls;
        worstLateDuringRunNs = worstLateNs;
        QTimer::singleShot(0, box, [box, &app] {
            box->done(QMessageBox::Ok);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        });
    };
    app.installEventFilter(&watch);

    tickClock.start();
    if (tickMs > 0)
        ticker.start();
    threadsAtStart = ThreadTimes::now();
    cpuAtStart = CpuUse::ofThisProcess();
    run.start();
    ui->b_start->click();
    app.exec();

    const char *mode = logMode ? "window log" : "window raw";
    const qint64 fileBytes = QFile(parser.value("out")).size();
    std::printf("%s: %lld stream bytes in %.3f s (%.3f MB/s), file %lld bytes, %lld queued calls", mode,
                static_cast<long long>(streamBytes), runNs / 1e9, runNs > 0 ? streamBytes / (runNs / 1e9) / 1e6 : 0.0,
                static_cast<long long>(fileBytes), static_cast<long long>(callsUsed));
    if (tickMs > 0)
        std::printf(", worst %d ms timer delay %.1f ms", tickMs, worstLateDuringRunNs / 1e6);
    std::printf("\n");
    cpuUsed.print(mode);
    // The receive thread has ended by the time the stop shows its message.
    double ended = cpuUsed.user + cpuUsed.system;
    std::printf("%s: cpu by thread:", mode);
    for (auto it = threadSeconds.cbegin(); it != threadSeconds.cend(); ++it) {
        std::printf(" %s %.3f,", qPrintable(it.key()), it.value());
        ended -= it.value();
    }
    std::printf(" ended threads (the receive thread) %.3f\n", std::max(0.0, ended));
    return runNs > 0 ? 0 : 1;
}
