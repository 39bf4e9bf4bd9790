#pragma once

#include "command.h"

// kavel-ntlog monitor: a live view of the NT bus while it happens, per
// packet type, as a full-screen table on a terminal or as JSON lines; it
// connects and stops like record, and records while it shows when asked.
class MonitorCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("monitor"); }
    QString summary() const override;
    void describe(QCommandLineParser &parser) const override;
    QList<ExitStatus> exitStatuses() const override;
    QString exitStatusMeaning(ExitStatus status) const override;
    int run(const QCommandLineParser &parser, CommandContext &context) override;
};
