#pragma once

#include "command.h"

// kavel-ntlog dump: prints a ".log" file one record per line (or as CSV),
// stops at the first damaged record naming its offset, and ends with the
// number of records of each type.
class DumpCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("dump"); }
    QString summary() const override;
    void describe(QCommandLineParser &parser) const override;
    QList<ExitStatus> exitStatuses() const override;
    QString exitStatusMeaning(ExitStatus status) const override;
    int run(const QCommandLineParser &parser, CommandContext &context) override;
};
