// kavel-logger-sim: stands in for the KAVEL NT Logger on its three services
// (status TCP 5050, data TCP 7000, boot and update UDP 6000) at 172.16.0.1.
// On Linux run it inside tools/netns-run, where that address exists on
// loopback.

#include "bootrecord.h"
#include "bootservice.h"
#include "dataservice.h"
#include "listenadvice.h"
#include "statusservice.h"
#include "updateservice.h"

#include "common/toolcommandline.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

namespace {
constexpr char defaultAddress[] = "172.16.0.1";
constexpr quint16 statusPort = 5050;
constexpr quint16 dataPort = 7000;
constexpr quint16 bootPort = 6000;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavel-logger-sim"));

    ToolCommandLine commandLine(
        QStringLiteral("Simulates the KAVEL NT Logger: status packets on TCP 5050, the NT bus stream on\n"
                       "TCP 7000, boot info and firmware update on UDP 6000. It listens on 172.16.0.1,\n")
            + listenAdvice(),
        {{ToolExitStatus::success, QStringLiteral("the stream of --data-push was sent (else it runs until stopped)")},
         {ToolExitStatus::failure, QStringLiteral("cannot listen (%1)").arg(listenFailureHint())},
         {ToolExitStatus::usageError, QStringLiteral("usage error: unknown option, bad option value")},
         {ToolExitStatus::fileError, QStringLiteral("--data-file cannot be read, --data-record cannot be "
                                                    "written or --update-image-out cannot take an image")}});
    QCommandLineParser &parser = commandLine.parser();
    parser.addOption({"address", "Address to listen on. Default: 172.16.0.1.", "ip", defaultAddress});
    StatusService::addOptions(parser);
    DataService::addOptions(parser);
    BootRecord::addOptions(parser);
    BootService::addOptions(parser);
    UpdateService::addOptions(parser);
    // A value means the run is already over, and it is the exit status to return; an empty
    // optional means carry on.
    if (const std::optional<int> done = commandLine.parse(QCoreApplication::arguments()))
        return *done;

    // QHostAddress takes a literal IP address and does no name lookup, so a host name such as
    // "localhost" gives a null address and ends as a usage error.
    const QHostAddress address(parser.value("address"));
    if (address.isNull())
        return commandLine.usageError(QStringLiteral("--address needs an IP address"));

    // status reads its counts from data while it runs, and boot is built from record and updates.
    // Locals are destroyed in reverse order, so keep the services that are used declared before
    // their users.
    BootRecord record;
    DataService data;
    StatusService status(data);
    UpdateService updates;
    BootService boot(record, updates);

    QString error;
    // The chain stops at the first failure, so error holds the message of that one service.
    if (!record.configure(parser, &error) || !data.configure(parser, &error) || !status.configure(parser, &error)
        || !boot.configure(parser, &error) || !updates.configure(parser, &error))
        return commandLine.usageError(error);
    // Runs after all options have been accepted, so a usage error leaves the --data-record file
    // unopened, and file trouble gets an exit status of its own.
    if (!data.openFiles(&error) || !updates.checkFiles(&error))
        return commandLine.fail(ToolExitStatus::fileError, error);

    // One port that cannot be had ends the simulator. A refused data port does not count as a
    // failure, since data.listen then succeeds without listening.
    if (!status.listen(address, statusPort, &error) || !data.listen(address, dataPort, &error)
        || !boot.listen(address, bootPort, &error))
        return commandLine.fail(ToolExitStatus::failure, error + QStringLiteral(" (%1)").arg(listenFailureHint()));

    // The connection is made before the push starts, so the signal has its receiver by the time
    // the stream can end. quit() then makes app.exec() return 0.
    if (data.pushTo()) {
        QObject::connect(&data, &DataService::pushFinished, &app, &QCoreApplication::quit);
        data.startPush();
    }

    std::fprintf(stderr, "kavel-logger-sim: listening on %s (status %u, data %u%s, boot %u)\n",
                 qPrintable(address.toString()), statusPort, dataPort,
                 parser.isSet("data-refuse") ? " refused" : (data.pushTo() ? " pushed" : ""), bootPort);
    return app.exec();
}
