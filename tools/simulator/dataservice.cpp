/*
 * Streams bytes to one TCP receiver at a time, either one that connects or one it connects to
 * itself. Both ways lead into beginStream, which resets the state of the connection and picks the
 * pace: a timer that sends what the clock says is due, or refills whenever the socket has written
 * something. Both paces draw from nextBytes and finish through endStream, which frees the place
 * for the next receiver. configure comes first, then openFiles, then listen or startPush.
 */
#include "dataservice.h"

#include <QCommandLineParser>

#include <algorithm>
#include <utility>
#include <cstdio>

namespace {
constexpr int tickMs = 10;
// Beyond this much unsent data the simulated logger drops bytes, as the real
// one does when the computer does not keep up with the bus.
constexpr qint64 sendBacklogLimit = 64 * 1024;
// Chunk size when streaming as fast as the connection takes it.
constexpr qint64 floodChunkBytes = 64 * 1024;
} // namespace

DataService::DataService()
{
    connect(&server, &QTcpServer::newConnection, this, &DataService::acceptClient);
    connect(&ticker, &QTimer::timeout, this, &DataService::sendTick);
    // Ticks are 10 ms or less apart, so coarse timing would bunch the writes. The total sent does
    // not depend on it, as sendTick works from elapsed time.
    ticker.setTimerType(Qt::PreciseTimer);
}

DataService::~DataService()
{
    // Aborting emits disconnected at once, so endStream runs here while the members it uses still
    // exist.
    if (client)
        client->abort();
}

void DataService::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"data-file",
         "Stream the contents of this file on the data port (once; the connection is "
         "closed at its end) instead of a generated NT bus stream.",
         "path"},
        {"data-counter", "Stream the byte pattern 0, 1, ..., 255, 0, 1, ... instead of an NT bus "
                         "stream (cheap to produce and to check)."},
        {"data-seed", "Seed of the generated NT bus stream; connection k uses seed + k. Default: 1.", "n"},
        {"bad-checksums", "Percentage of generated NT bus packets sent with a wrong checksum. Default: 0.", "percent"},
        {"data-rate",
         "Bytes per second on the data port; 0 streams as fast as the connection takes "
         "them. Default: 20000.",
         "bytes"},
        {"data-piece",
         "With a set --data-rate, send in writes of this many bytes, each as soon as it is due "
         "(1460: a full TCP segment of the logger's on its Wi-Fi link). Default: whatever is "
         "due every 10 ms in one write.",
         "bytes"},
        {"data-close-after", "Close each data connection after this many bytes. Default: never.", "bytes"},
        {"data-record", "Append every byte streamed on the data port to this file.", "path"},
        {"data-refuse", "Fault: do not listen on the data port (connections are refused)."},
        {"data-lively", "The generated stream behaves like a bus of real modules: the six id-11 values move "
                        "like a sensor's (slow waves with a little noise), and the payload of each module's "
                        "command changes in a byte or two from one packet to the next, instead of being random."},
        {"module-silent",
         "Fault: the module with this bus id (0 to 15) falls silent: none of its packets "
         "(commands to it, its events, its telemetry) is in the generated stream, from "
         "--module-silent-after on.",
         "id"},
        {"module-silent-after",
         "With --module-silent: milliseconds after each data connection began when "
         "the module falls silent. Default: 0.",
         "ms"},
        {"module-silent-for",
         "With --module-silent: the module talks again after this many milliseconds "
         "of silence. Default: silent for good.",
         "ms"},
        {"data-push",
         "Do not listen on the data port; connect to this receiver instead and stream to it "
         "(for comparisons with other receivers).",
         "host:port"},
    });
}

bool DataService::configure(const QCommandLineParser &parser, QString *error)
{
    bool ok = true;
    refuse = parser.isSet("data-refuse");
    sourceFile = parser.value("data-file");
    // A source file takes precedence over this pattern, and the pattern over the generated stream,
    // in the order nextBytes tests them.
    counterPattern = parser.isSet("data-counter");
    recordPath = parser.value("data-record");
    if (parser.isSet("data-seed")) {
        // Base 0 takes decimal, 0x hexadecimal and, with a leading zero, octal.
        seed = parser.value("data-seed").toUInt(&ok, 0);
        if (!ok) {
            *error = "--data-seed needs a 32-bit number";
            return false;
        }
    }
    if (parser.isSet("bad-checksums")) {
        badChecksumPercent = parser.value("bad-checksums").toInt(&ok);
        if (!ok || badChecksumPercent < 0 || badChecksumPercent > 100) {
            *error = "--bad-checksums needs a percentage from 0 to 100";
            return false;
        }
    }
    if (parser.isSet("data-rate")) {
        ratePerSecond = parser.value("data-rate").toLongLong(&ok);
        if (!ok || ratePerSecond < 0) {
            *error = "--data-rate needs a number of bytes per second (0: as fast as possible)";
            return false;
        }
    }
    if (parser.isSet("data-piece")) {
        pieceBytes = parser.value("data-piece").toLongLong(&ok);
        if (!ok || pieceBytes <= 0) {
            *error = "--data-piece needs a positive byte count";
            return false;
        }
    }
    if (parser.isSet("data-close-after")) {
        closeAfterBytes = parser.value("data-close-after").toLongLong(&ok);
        if (!ok || closeAfterBytes <= 0) {
            *error = "--data-close-after needs a positive byte count";
            return false;
        }
    }
    lively = parser.isSet("data-lively");
    if (parser.isSet("module-silent")) {
        silentModule = parser.value("module-silent").toInt(&ok);
        if (!ok || silentModule < 0 || silentModule > 15) {
            *error = "--module-silent needs a bus id from 0 to 15";
            return false;
        }
    }
    // Comes after --module-silent has been read, because a silentModule that is still negative is
    // how a missing module is noticed.
    for (const auto &[name, value] :
         {std::pair{"module-silent-after", &silentAfterMs}, std::pair{"module-silent-for", &silentForMs}}) {
        if (!parser.isSet(name))
            continue;
        *value = parser.value(name).toLongLong(&ok);
        if (!ok || *value < 0) {
            *error = QString("--%1 needs a number of milliseconds of at least 0").arg(name);
            return false;
        }
        if (silentModule < 0) {
            *error = QString("--%1 needs --module-silent").arg(name);
            return false;
        }
    }
    if (parser.isSet("data-push")) {
        const QString target = parser.value("data-push");
        // The last colon separates the port, so a host may contain colons itself: "::1:9000" gives
        // host "::1" and port 9000.
        const int colon = target.lastIndexOf(':');
        const uint port = target.mid(colon + 1).toUInt(&ok);
        // A colon position of -1 means there is none and 0 means the host is empty; both are
        // refused.
        if (colon <= 0 || !ok || port == 0 || port > 65535) {
            *error = "--data-push needs host:port";
            return false;
        }
        pushHost = target.left(colon);
        pushPort = quint16(port);
    }
    return true;
}

bool DataService::openFiles(QString *error)
{
    if (!sourceFile.isEmpty()) {
        // Opened again for each connection; here only to refuse at once.
        QFile readable(sourceFile);
        if (!readable.open(QIODevice::ReadOnly)) {
            *error = QString("--data-file: cannot read %1: %2").arg(sourceFile, readable.errorString());
            return false;
        }
    }
    if (!recordPath.isEmpty()) {
        // Opened once and kept open, so the bytes of successive connections follow one another in
        // the same file.
        record.setFileName(recordPath);
        if (!record.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *error = QString("--data-record: cannot open %1: %2").arg(recordPath, record.errorString());
            return false;
        }
    }
    return true;
}

bool DataService::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // Not listening is what was asked for in both cases, so it counts as success.
    if (refuse || pushTo())
        return true;
    if (!server.listen(address, port)) {
        *error = QString("data service: cannot listen on TCP %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(server.errorString());
        return false;
    }
    return true;
}

void DataService::startPush()
{
    auto *socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, [this, socket] { beginStream(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        // Before the connection is made, client is not this socket and the failure ends the push
        // here. Afterwards an error is left to the disconnected handler, whose endStream emits
        // pushFinished, so the signal is not sent twice.
        if (client != socket) {
            std::fprintf(stderr, "data: cannot reach %s:%u: %s\n", qPrintable(pushHost), pushPort,
                         qPrintable(socket->errorString()));
            socket->deleteLater();
            emit pushFinished();
        }
    });
    socket->connectToHost(pushHost, pushPort);
}

void DataService::acceptClient()
{
    // One newConnection signal may stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        if (client) {
            // One receiver at a time, like the logger.
            std::fprintf(stderr, "data: second connection refused while one is streaming\n");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        beginStream(socket);
    }
}

void DataService::beginStream(QTcpSocket *socket)
{
    client = socket;
    sentThisConnection = 0;
    // Generated bytes left over from the previous connection must not lead the new one, which has
    // to begin with its own seed's output.
    pending.clear();
    counter = 0;
    // The index is raised only after this, so with seed 1 the first connection uses 1 and the
    // second 2. Reconnecting therefore gives a different but repeatable stream.
    generator = std::make_unique<NtStreamGenerator>(seed + quint32(connectionIndex), badChecksumPercent);
    generator->setLively(lively);
    ++connectionIndex;
    if (!sourceFile.isEmpty()) {
        source.setFileName(sourceFile);
        if (!source.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "data: cannot open %s\n", qPrintable(sourceFile));
            endStream("source file unreadable");
            return;
        }
    }
    std::fprintf(stderr, "data: client connected from %s\n", qPrintable(socket->peerAddress().toString()));
    // The comparison keeps a late signal from an earlier socket from ending the stream of a newer
    // one.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (client == socket)
            endStream("client disconnected");
    });
    // Pacing, the module's silence and the final rate are all measured from here, so the clock
    // starts before the first bytes are made.
    clock.start();
    accountedBytes = 0;
    if (ratePerSecond == 0) {
        // No timer runs in this mode: each bytesWritten calls for more, and the direct call below
        // queues the first bytes that set this going.
        connect(socket, &QTcpSocket::bytesWritten, this, &DataService::topUp);
        topUp();
    } else if (pieceBytes > 0) {
        // Each piece its own segment, as from the logger: on loopback a piece
        // is far below the segment size, and Nagle's rule would hold it back
        // until the last one is acknowledged. Tick about as often as a piece
        // falls due, so pieces go out one at a time.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // At 1000000 bytes per second a piece of 1460 falls due every 1.46 ms, which becomes 1 ms.
        // At 20000 it would be 73 ms and is held to 10. The lower bound avoids an interval of 0,
        // which would fire without pause.
        ticker.start(int(std::clamp<qint64>(pieceBytes * 1000 / ratePerSecond, 1, tickMs)));
    } else {
        ticker.start(tickMs);
    }
}

// Ends the current stream and can be called again harmlessly, since the second call finds no
// client. The reason is only printed. Clearing client first also lets a new receiver in while the
// old socket is still sending its queue.
void DataService::endStream(const char *why)
{
    ticker.stop();
    source.close();
    QTcpSocket *socket = client;
    client = nullptr;
    if (!socket)
        return;
    // At least 1 ms is assumed, so a stream that ends at once does not divide by zero.
    const double seconds = std::max<qint64>(clock.elapsed(), 1) / 1000.0;
    std::fprintf(stderr, "data: stream ended (%s) after %lld bytes in %.3f s (%.1f MB/s)\n", why,
                 static_cast<long long>(sentThisConnection), seconds, sentThisConnection / seconds / 1e6);
    // Drops the handlers that lead back into this object; otherwise closing the socket below could
    // call endStream or topUp for a stream that is over.
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost(); // sends what is still queued, then closes
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // If the socket closed before the connection above was made, its disconnected signal has
    // already passed and would never delete it, so it is deleted from here.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    if (pushTo())
        emit pushFinished();
}

// Takes the next bytes of the stream from the file, the pattern or the generator and moves that
// source forward. Fewer bytes than asked for mean that the stream is over, which is how sendDue
// and topUp notice the end.
QByteArray DataService::nextBytes(qint64 maxBytes)
{
    // Bytes dropped for a slow receiver count towards this limit too, because sendDue adds them to
    // sentThisConnection.
    if (closeAfterBytes > 0)
        maxBytes = std::min(maxBytes, closeAfterBytes - sentThisConnection);
    if (maxBytes <= 0)
        return {};
    if (source.isOpen())
        return source.read(maxBytes);
    if (counterPattern) {
        // Cut from a prepared run of the pattern: cheap enough that the
        // simulator does not hold back a receiver being measured.
        static const QByteArray run = [] {
            // A copy starts at an offset of up to 255 and takes up to 65536 bytes, so the extra
            // 256 keep it inside the run.
            QByteArray bytes(int(floodChunkBytes) + 256, Qt::Uninitialized);
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char(i & 0xFF);
            return bytes;
        }();
        QByteArray bytes;
        bytes.reserve(int(maxBytes));
        while (bytes.size() < maxBytes) {
            const int take = int(std::min<qint64>(maxBytes - bytes.size(), floodChunkBytes));
            // The counter carries the position across calls: at 300 the copy starts at offset 44,
            // the value that follows 43.
            bytes.append(run.constData() + (counter & 0xFF), take);
            counter += quint64(take);
        }
        return bytes;
    }
    // Only the shortfall is generated: if 200 bytes are wanted and 30 are left over, 170 are asked
    // for. What goes beyond the request stays in pending for the next call.
    if (pending.size() < maxBytes) {
        generator->setStreamTime(clock.elapsed());
        generator->setSilentModule(silentModuleNow());
        generator->generate(pending, int(maxBytes - pending.size()));
    }
    QByteArray bytes = pending.left(int(maxBytes));
    pending.remove(0, bytes.size());
    return bytes;
}

int DataService::silentModuleNow() const
{
    if (silentModule < 0)
        return -1;
    const qint64 now = clock.elapsed();
    // The end is exclusive: after 5000 ms for 2000 ms means silence from 5000 up to 6999. A
    // negative duration means the module does not come back.
    if (now < silentAfterMs || (silentForMs >= 0 && now >= silentAfterMs + silentForMs))
        return -1;
    return silentModule;
}

// Needs a client. Only bytes handed to the socket pass through here, so dropped ones are missing
// from the record file.
void DataService::send(const QByteArray &bytes)
{
    client->write(bytes);
    sentThisConnection += bytes.size();
    streamed += quint64(bytes.size());
    if (record.isOpen()) {
        record.write(bytes);
        record.flush(); // a test may read it while the simulator still runs
    }
}

void DataService::sendTick()
{
    if (!client)
        return;
    // What is due is reckoned from the start of the connection, not from the last tick, so a late
    // tick is made up for: at 20000 bytes per second with 200 accounted for, a tick at 25 ms finds
    // 500 due and sends 300.
    const qint64 due = qint64(ratePerSecond * (clock.nsecsElapsed() / 1e9));
    qint64 wanted = due - qint64(accountedBytes);
    // With a piece size, whole pieces only, each its own write.
    const qint64 step = pieceBytes > 0 ? pieceBytes : wanted;
    // With pieces of 1460 and 4000 bytes wanted, two go out and 1080 wait for a later tick.
    // Without a piece size the loop runs at most once. The client is tested each time because
    // sendDue may end the stream.
    for (; client && step > 0 && wanted >= step; wanted -= step)
        sendDue(step);
}

void DataService::sendDue(qint64 wanted)
{
    // Counted before it is known whether the bytes go out, so dropped bytes are not made up for
    // later.
    accountedBytes += double(wanted);
    // Taken even if they are then dropped, so that the source moves on and the receiver sees a gap
    // instead of a delay.
    const QByteArray bytes = nextBytes(wanted);
    if (client->bytesToWrite() > sendBacklogLimit) {
        // The receiver does not keep up: the bytes heard on the bus are lost.
        lost += quint64(bytes.size());
        sentThisConnection += bytes.size();
    } else if (!bytes.isEmpty()) {
        send(bytes);
        if (pieceBytes > 0)
            client->flush(); // out now, as a segment of its own
    }
    // A limit that falls exactly on a write is noticed one step later: with 200 bytes at a time, a
    // limit of 500 ends the stream on the third write, but 1000 only on the empty sixth. The
    // reason is chosen before endStream closes the source.
    if (bytes.size() < wanted)
        endStream(source.isOpen() ? "end of file" : "byte count reached");
}

void DataService::topUp()
{
    if (!client)
        return;
    // Refills while less than one chunk is queued, so the queue stays below two chunks. Nothing is
    // dropped in this mode; a slow receiver just slows the stream down.
    while (client && client->bytesToWrite() < floodChunkBytes) {
        const QByteArray bytes = nextBytes(floodChunkBytes);
        if (bytes.isEmpty()) {
            endStream(source.isOpen() ? "end of file" : "byte count reached");
            return;
        }
        send(bytes);
    }
}
