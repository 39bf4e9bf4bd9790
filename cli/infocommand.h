#pragma once

#include "command.h"

// kavel-ntlog info: is the logger there, what does it run, how much has it
// received and lost. Connects the status channel, waits (bounded) for the
// first status packet, then asks the boot service for the boot information.
class InfoCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("info"); }
    QString summary() const override;
    void describe(QCommandLineParser &parser) const override;
    QList<ExitStatus> exitStatuses() const override;
    QString exitStatusMeaning(ExitStatus status) const override;
    int run(const QCommandLineParser &parser, CommandContext &context) override;
};
