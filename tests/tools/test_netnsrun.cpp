// tools/netns-run: the command runs in a private network namespace where
// 172.16.0.1 is on loopback and nothing else exists, or does not run at all.
// Where user namespaces are refused, unshare and id are stood in for by small
// scripts on PATH that refuse as such a system does and hand everything else
// to the real tools.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int runTimeoutMs = 60000;
// The wrapper's own status for a command it did not start, kept apart from those the command
// returns.
constexpr int notStartedExitStatus = 125;

// The file is closed on return, so the script is complete on disk before anything runs it. The
// execute bit is added to the permissions the new file already has.
bool writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
           && file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// An unreadable file gives an empty array, so the checks on its content fail instead of passing
// unnoticed.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestNetnsRun : public QObject
{
    Q_OBJECT

private slots:
    void namespaceOrNothing_data();
    void namespaceOrNothing();
    void exitStatusAndArgumentsPassThrough();
};

void TestNetnsRun::namespaceOrNothing_data()
{
    QTest::addColumn<bool>("refuseUserNamespaces");
    QTest::addColumn<bool>("refuseNetworkNamespaces");
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QStringList>("explanation");

    // "root" true only means that id is not replaced: the row does not make the test run as root.
    QTest::newRow("namespaces allowed") << false << false << true << true << QStringList{};
    QTest::newRow("user namespaces refused, as root") << true << false << true << true << QStringList{};
    QTest::newRow("user namespaces refused, not root")
        << true << false << false << false
        << QStringList{"User namespaces are not allowed here", "Operation not permitted", "only root",
                       "sudo tools/netns-run", "user.max_user_namespaces"};
    QTest::newRow("no namespace at all, as root")
        << true << true << true << false
        << QStringList{"User namespaces are not allowed here", "even as root", "--cap-add SYS_ADMIN"};
}

void TestNetnsRun::namespaceOrNothing()
{
    QFETCH(bool, refuseUserNamespaces);
    QFETCH(bool, refuseNetworkNamespaces);
    QFETCH(bool, root);
    QFETCH(bool, runs);
    QFETCH(QStringList, explanation);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString realUnshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QString realId = QStandardPaths::findExecutable(QStringLiteral("id"));
    QVERIFY(!realUnshare.isEmpty() && !realId.isEmpty());
    const QString calls = dir.filePath(QStringLiteral("unshare-calls"));
    const QByteArray refusal = "echo 'unshare: unshare failed: Operation not permitted' >&2; exit 1";
    // Each call is logged before it may be refused, so refused calls show up in the log too. The
    // spaces around $* let the pattern match --map-root-user as a whole word, also as the first or
    // last argument. With network namespaces refused, the exec line is not reached.
    QVERIFY(writeScript(dir.filePath(QStringLiteral("unshare")),
                        "#!/bin/sh\necho \"$*\" >>'" + calls.toLocal8Bit() + "'\n"
                            + (refuseUserNamespaces ? "case \" $* \" in *' --map-root-user '*) " + refusal + ";; esac\n"
                                                    : QByteArray())
                            + (refuseNetworkNamespaces ? refusal + "\n" : QByteArray()) + "exec '"
                            + realUnshare.toLocal8Bit() + "' \"$@\"\n"));
    if (!root) {
        // Only id -u is answered with 1000, so the wrapper takes itself for an ordinary user even
        // when the tests run as root.
        QVERIFY(writeScript(dir.filePath(QStringLiteral("id")),
                            "#!/bin/sh\n[ \"$1\" = -u ] && { echo 1000; exit 0; }\nexec '" + realId.toLocal8Bit()
                                + "' \"$@\"\n"));
    }

    // The command records the namespace it finds itself in.
    const QString seen = dir.filePath(QStringLiteral("seen"));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), dir.path() + QLatin1Char(':') + environment.value("PATH"));
    run.setProcessEnvironment(environment);
    // The second "sh" becomes $0 and the path $1. The links are written first, the addresses
    // appended.
    run.start(QStringLiteral(KAVEL_NETNS_RUN),
              {"sh", "-c", "ip -o link show >\"$1\"; ip -o -4 addr show >>\"$1\"", "sh", seen});
    QVERIFY(run.waitForFinished(runTimeoutMs));
    const QByteArray errors = run.readAllStandardError();

    if (runs) {
        QVERIFY2(run.exitCode() == 0, errors.constData());
        // Trimmed, as the final newline would otherwise give an empty last line and fail the field
        // count below.
        const QList<QByteArray> lines = readFile(seen).trimmed().split('\n');
        QByteArrayList links;
        bool loggerOnLoopback = false;
        bool linkSizedLoopback = false; // segments as long as on the logger's Wi-Fi
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            QVERIFY(fields.size() > 3);
            if (fields.at(2) == "inet") {
                loggerOnLoopback |= fields.at(1) == "lo" && fields.at(3) == "172.16.0.1/32";
            } else {
                links.append(fields.at(1));
                // Linux gives loopback an MTU of 65536 by default, so 1500 shows that it was set.
                linkSizedLoopback |= fields.at(1) == "lo:" && line.contains(" mtu 1500 ");
            }
        }
        QCOMPARE(links, QByteArrayList{"lo:"}); // no way out of the machine
        QVERIFY(loggerOnLoopback);
        QVERIFY(linkSizedLoopback);
        // The leading newline requires an earlier logged call, the refused one; the next must then
        // start with --net, without any user namespace option.
        if (refuseUserNamespaces) // the plain network namespace of root
            QVERIFY2(readFile(calls).contains("\n--net sh -ec"), readFile(calls).constData());
    } else {
        QCOMPARE(run.exitCode(), notStartedExitStatus);
        // The shell creates this file through its redirection before ip even runs, so its absence
        // shows that the command never began.
        QVERIFY2(!QFile::exists(seen), "the command ran");
        QVERIFY2(errors.contains("cannot make a private network namespace, so \"sh\" was not started"),
                 errors.constData());
        for (const QString &part : qAsConst(explanation))
            QVERIFY2(errors.contains(part.toLocal8Bit()), qPrintable(part + QStringLiteral(" missing in: ") + errors));
    }
}

void TestNetnsRun::exitStatusAndArgumentsPassThrough()
{
    QProcess run;
    // printf repeats its format for each argument, so "a b", "" and "*" give "a b||*|". Lost
    // quoting in the wrapper would split the first, drop the second or expand the third to file
    // names.
    run.start(QStringLiteral(KAVEL_NETNS_RUN), {"sh", "-c", "printf '%s|' \"$@\"; exit 7", "sh", "a b", "", "*"});
    QVERIFY(run.waitForFinished(runTimeoutMs));
    QCOMPARE(run.exitCode(), 7);
    QCOMPARE(run.readAllStandardOutput(), QByteArray("a b||*|"));
}

QTEST_GUILESS_MAIN(TestNetnsRun)
#include "test_netnsrun.moc"
