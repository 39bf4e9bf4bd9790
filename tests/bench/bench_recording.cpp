// Recording through the real window (offscreen platform), in this process:
// the simulator streams at a set rate and closes the data connection after a
// given number of bytes; the window records in raw or log mode until that end
// stops it. Prints the CPU time the whole process (every thread) used during
// the recording, also by thread with its user and system parts, the queued
// calls into the GUI thread (the receive thread writes the blocks itself,
// so only the ends of the receiving come this way), the context switches
// and page faults, and the worst
// lateness of a timer on the GUI thread (every 10 ms unless --tick-ms says
// otherwise; 0: none): periodic disk flushes, or anything else that holds the
// GUI thread, show there.
// Run it through tests/bench/recording.sh (inside tools/netns-run).
//
//   bench_recording --mode raw|log --bytes N --out FILE [--tick-ms MS]
//   bench_recording --check-log FILE --sent COPY   (records vs the stream sent)
//   bench_recording --measure -- COMMAND [ARG...]  (CPU time of a command, e.g. socat)

#include "mainwindow.h"
#include "mainwindowui.h"
#include "ntbusconverter.h"
#include "ntlogrecord.h"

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
#include <utility>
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
    long minorFaults = 0;

    static CpuUse of(const rusage &usage)
    {
        return {seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw, usage.ru_minflt};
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
                forcedSwitches - before.forcedSwitches, minorFaults - before.minorFaults};
    }
    // One line the script picks up: "cpu <total> user <u> sys <s> vcsw <n> ivcsw <n> minflt <n>".
    void print(const char *what) const
    {
        std::printf("%s: cpu %.3f user %.3f sys %.3f vcsw %ld ivcsw %ld minflt %ld\n", what, user + system, user,
                    system, voluntarySwitches, forcedSwitches, minorFaults);
    }
};

// What one thread has used: its CPU time from the scheduler's own nanosecond
// count, and, from the kernel's accounting at clock-tick resolution, its
// split into user and system time and its minor page faults.
struct ThreadUse
{
    QString name;
    qint64 cpuNs = 0;
    double user = 0;
    double system = 0;
    long minorFaults = 0;

    ThreadUse operator-(const ThreadUse &before) const
    {
        return {name, cpuNs - before.cpuNs, user - before.user, system - before.system,
                minorFaults - before.minorFaults};
    }
    ThreadUse &operator+=(const ThreadUse &more)
    {
        cpuNs += more.cpuNs;
        user += more.user;
        system += more.system;
        minorFaults += more.minorFaults;
        return *this;
    }
    void print() const
    {
        std::printf(" %s %.3f (user %.2f sys %.2f minflt %ld),", qPrintable(name), cpuNs / 1e9, user, system,
                    minorFaults);
    }
};

// Every live thread of this process, so the recording's cost can be split
// between the GUI thread, the disk sync worker and the rest.
struct ThreadTimes
{
    QHash<QString, ThreadUse> byId;

    static ThreadTimes now()
    {
        static const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
        ThreadTimes times;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
            QFile schedstat(tasks.filePath(id + QStringLiteral("/schedstat")));
            QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
            if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly)
                || !stat.open(QIODevice::ReadOnly))
                continue;
            ThreadUse use;
            use.name = QString::fromUtf8(comm.readAll()).trimmed();
            use.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
            // The fields after the name in parentheses: state, ..., minflt is
            // the 8th, utime and stime the 12th and 13th (proc(5)).
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            use.minorFaults = fields.value(7).toLong();
            use.user = fields.value(11).toLongLong() * tick;
            use.system = fields.value(12).toLongLong() * tick;
            times.byId.insert(id, use);
        }
        return times;
    }

    // What each thread name used since `before`; threads that ended in
    // between are missing here (the caller gets them from the total).
    QMap<QString, ThreadUse> since(const ThreadTimes &before) const
    {
        QMap<QString, ThreadUse> used;
        for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
            ThreadUse &sum = used[it->name];
            sum.name = it->name;
            sum += *it - before.byId.value(it.key());
        }
        return used;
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
// the queued calls that reach it (a block handed over would be one each;
// the recording's ends are the few others) and sees the message box that the end of the
// stream brings up.
class RunWatch : public QObject
{
public:
    qint64 queuedCalls = 0;
    // The first event the end's message box receives (a child added while
    // it is built), and its showing.
    std::function<void()> boxBuilding;
    std::function<void(QMessageBox *)> boxShown;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++queuedCalls;
        auto *box = qobject_cast<QMessageBox *>(receiver);
        if (!box)
            return false;
        if (!boxSeen) {
            boxSeen = true;
            boxBuilding();
        }
        if (event->type() == QEvent::Show)
            boxShown(box);
        return false;
    }

private:
    bool boxSeen = false;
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
    QMap<QString, ThreadUse> threadUse;
    qint64 callsUsed = 0;
    qint64 worstLateDuringRunNs = 0;
    CpuUse boxCpu;
    RunWatch watch;
    // The recording's figures end where the window starts to build the box
    // that tells of the end: building and showing a dialog is a one-off cost
    // of the window, not of the recording path, and socat has none.
    watch.boxBuilding = [&] {
        runNs = run.nsecsElapsed();
        cpuUsed = CpuUse::ofThisProcess() - cpuAtStart;
        threadUse = ThreadTimes::now().since(threadsAtStart);
        callsUsed = watch.queuedCalls;
        worstLateDuringRunNs = worstLateNs;
    };
    bool boxDone = false;
    watch.boxShown = [&](QMessageBox *box) {
        if (boxDone)
            return;
        boxDone = true;
        boxCpu = CpuUse::ofThisProcess() - cpuAtStart - cpuUsed;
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
    // The receive thread has usually ended by the time the stop shows its
    // message: what the live threads do not account for.
    ThreadUse ended{QStringLiteral("ended threads (the receive thread)"), qint64((cpuUsed.user + cpuUsed.system) * 1e9),
                    cpuUsed.user, cpuUsed.system, cpuUsed.minorFaults};
    std::printf("%s: cpu by thread:", mode);
    for (const ThreadUse &thread : std::as_const(threadUse)) {
        thread.print();
        ended += ThreadUse{QString(), -thread.cpuNs, -thread.user, -thread.system, -thread.minorFaults};
    }
    ended.cpuNs = std::max<qint64>(0, ended.cpuNs);
    ended.user = std::max(0.0, ended.user);
    ended.system = std::max(0.0, ended.system);
    ended.minorFaults = std::max(0L, ended.minorFaults);
    ended.print();
    std::printf("\n");
    std::printf("%s: the end's message box, not counted above: cpu %.3f\n", mode, boxCpu.user + boxCpu.system);
    return runNs > 0 ? 0 : 1;
}
