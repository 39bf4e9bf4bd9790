/*
 * Chooses, from what a name stands for at that moment, between replacing a file, writing into a
 * stream and refusing, and leaves the system's part to OutputTarget. problem() can be asked before
 * the work and write() examines the name afresh, so neither relies on the other having run. Both
 * take the wording for a refused kind from the same two helpers, where an empty string means no
 * objection.
 */
#include "outputfile.h"

#include "outputtarget.h"

#include <QFileInfo>

namespace {

const QLatin1String standardOutputName("-");

QString targetProblem(const OutputTarget &target)
{
    switch (target.kind) {
    case OutputTarget::Kind::Missing:
    case OutputTarget::Kind::File: {
        // The path has its links resolved, so for a link the folder that must exist is the one it
        // leads into.
        const QFileInfo folder(QFileInfo(target.path).absolutePath());
        if (!folder.isDir())
            return QStringLiteral("the folder %1 does not exist").arg(folder.filePath());
        return QString();
    }
    case OutputTarget::Kind::Stream: return QString();
    case OutputTarget::Kind::Folder: return QStringLiteral("it is a folder");
    case OutputTarget::Kind::Disk:
        return QStringLiteral("it is a block device (a disk or a partition), which is never written to");
    case OutputTarget::Kind::Other: return QStringLiteral("it is neither a file, a FIFO nor a character device");
    case OutputTarget::Kind::Unknown: break;
    }
    // Unknown alone gets here, with the reason examine() recorded.
    return target.error;
}

QString standardOutputProblem(OutputFile::StandardOutput standardOutput)
{
    if (standardOutput == OutputFile::StandardOutput::NotOffered)
        return QStringLiteral("\"-\" (the standard output) cannot take it; name a file (\"./-\" for a file of "
                              "that name)");
    if (OutputTarget::standardOutputIsTerminal())
        return QStringLiteral("the standard output is a terminal; redirect it to a file or a pipe");
    return QString();
}

} // namespace

QString OutputFile::shownName(const QString &name, StandardOutput standardOutput)
{
    if (name == standardOutputName && standardOutput == StandardOutput::Offered)
        return QStringLiteral("standard output");
    return name;
}

QString OutputFile::problem(const QString &name, StandardOutput standardOutput)
{
    if (name == standardOutputName)
        return standardOutputProblem(standardOutput);
    return targetProblem(OutputTarget::examine(name));
}

bool OutputFile::write(const QString &name, const QByteArray &bytes, StandardOutput standardOutput, QString *reason)
{
    if (name == standardOutputName) {
        *reason = standardOutputProblem(standardOutput);
        // The order matters: bytes go out only once the check has left the reason empty.
        return reason->isEmpty() && OutputTarget::writeStandardOutput(bytes, reason);
    }
    // Looked at again: the name may stand for something else by now.
    const OutputTarget target = OutputTarget::examine(name);
    switch (target.kind) {
    case OutputTarget::Kind::Missing:
    case OutputTarget::Kind::File: return OutputTarget::replace(target.path, bytes, reason);
    // Passes the name itself, since examine() fills in path only for a file or a missing name.
    case OutputTarget::Kind::Stream: return OutputTarget::writeInto(name, bytes, reason);
    default: *reason = targetProblem(target); return false;
    }
}
