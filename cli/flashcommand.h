#pragma once

#include "command.h"

// kavel-ntlog flash: writes a ".fw" file's image for the logger's next ROM
// slot through the same FirmwareUpdate as the window: the same checks before
// anything is sent, the same facts shown before the question, and success
// only when the logger's check value of what it wrote matched.
class FlashCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("flash"); }
    QString summary() const override;
    void describe(QCommandLineParser &parser) const override;
    QList<ExitStatus> exitStatuses() const override;
    int run(const QCommandLineParser &parser, CommandContext &context) override;
};
