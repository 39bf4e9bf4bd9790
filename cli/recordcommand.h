#pragma once

#include "command.h"

// kavel-ntlog record: records the logger's live stream into a file, raw or
// as a ".log", through the same Recorder as the window, until Ctrl-C,
// SIGTERM, a duration or a byte count ends it, or the logger, the data
// connection or the file fails.
class RecordCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("record"); }
    QString summary() const override;
    void describe(QCommandLineParser &parser) const override;
    QList<ExitStatus> exitStatuses() const override;
    QString exitStatusMeaning(ExitStatus status) const override;
    int run(const QCommandLineParser &parser, CommandContext &context) override;
};
