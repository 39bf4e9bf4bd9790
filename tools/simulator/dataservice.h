#pragma once

#include "ntstreamgen.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class QCommandLineParser;

// The logger's data port: streams the NT bus bytes to whoever connects, one
// client at a time, at a set rate or as fast as the connection takes them.
// It counts what it streamed and what it had to drop because the client did
// not keep up, for the status packets.
class DataService : public QObject
{
    Q_OBJECT

public:
    DataService();
    ~DataService() override;

    static void addOptions(QCommandLineParser &parser);
    bool configure(const QCommandLineParser &parser, QString *error);
    // After configure: checks that --data-file can be read and opens
    // --data-record; a failure here is one of the file, not of the option.
    bool openFiles(QString *error);

    // Does nothing (and succeeds) when the port is to be refused.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    // Instead of listening, connect out and stream to a receiver there.
    bool pushTo() const { return !pushHost.isEmpty(); }
    void startPush();

    quint32 streamedBytes() const { return quint32(streamed); }
    quint32 lostBytes() const { return quint32(lost); }

signals:
    // The pushed stream has ended (only with --data-push).
    void pushFinished();

private:
    void acceptClient();
    void beginStream(QTcpSocket *socket);
    void endStream(const char *why);
    void sendTick();
    // Sends (or, when the receiver lags, drops) the next wanted bytes.
    void sendDue(qint64 wanted);
    void topUp();
    // Takes up to maxBytes of the source; fewer at its end.
    QByteArray nextBytes(qint64 maxBytes);
    void send(const QByteArray &bytes);
    // The module silenced at this moment of the stream, or -1.
    int silentModuleNow() const;

    QTcpServer server;
    QPointer<QTcpSocket> client;
    QTimer ticker;
    QElapsedTimer clock;
    double accountedBytes = 0; // bytes sent or dropped since the stream began
    qint64 sentThisConnection = 0;

    // Options
    bool refuse = false;
    QString sourceFile;
    bool counterPattern = false;
    quint32 seed = 1;
    int badChecksumPercent = 0;
    qint64 ratePerSecond = 20000;
    qint64 pieceBytes = 0;      // 0: whatever is due at each tick in one write
    qint64 closeAfterBytes = 0; // 0: never
    QString recordPath;
    QString pushHost;
    quint16 pushPort = 0;
    bool lively = false;
    int silentModule = -1;    // -1: every module talks
    qint64 silentAfterMs = 0; // of each data connection
    qint64 silentForMs = -1;  // -1: silent for good once silent

    // Per connection
    std::unique_ptr<NtStreamGenerator> generator;
    QFile source;
    QByteArray pending;  // generated but not yet sent
    quint64 counter = 0; // position in the counter pattern
    int connectionIndex = 0;

    QFile record;
    quint64 streamed = 0;
    quint64 lost = 0;
};
