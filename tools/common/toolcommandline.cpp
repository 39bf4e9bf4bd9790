#include "toolcommandline.h"

#include <QCoreApplication>

#include <cstdio>

ToolCommandLine::ToolCommandLine(const QString &description, const QList<ExitStatusLine> &exitStatuses)
    : m_exitStatuses(exitStatuses)
{
    m_parser.setApplicationDescription(description);
    m_parser.addOption(m_helpOption);
    m_parser.addOption(m_versionOption);
}

std::optional<int> ToolCommandLine::parse(const QStringList &givenArguments)
{
    // /? asks for help as -? does, on every platform (no option value of
    // the tools is "/?").
    QStringList arguments = givenArguments;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("/?"))
            arguments[i] = QStringLiteral("-?");
    }
    if (!m_parser.parse(arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(m_helpOption)) {
        std::fputs(qPrintable(helpText()), stdout);
        return ToolExitStatus::success;
    }
    if (m_parser.isSet(m_versionOption)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), KAVEL_VERSION);
        return ToolExitStatus::success;
    }
    // None of the tools takes an argument without an option.
    if (!m_parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(m_parser.positionalArguments().first()));
    return std::nullopt;
}

QString ToolCommandLine::helpText() const
{
    // QCommandLineParser names the program by the path it was started with;
    // the usage line (and the manual page made from it) shows the bare name.
    QString text = m_parser.helpText();
    const QString pathUsage = QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst();
    if (text.startsWith(pathUsage))
        text.replace(0, pathUsage.size(), QStringLiteral("Usage: ") + QCoreApplication::applicationName());
    text += QStringLiteral("\nExit status:\n");
    for (const ExitStatusLine &line : m_exitStatuses)
        text += QStringLiteral("  %1  %2\n").arg(line.status, 3).arg(line.meaning);
    return text;
}

int ToolCommandLine::fail(int status, const QString &message) const
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    return status;
}

int ToolCommandLine::usageError(const QString &message) const
{
    return fail(ToolExitStatus::usageError,
                message + QStringLiteral("\nTry '%1 --help'.").arg(QCoreApplication::applicationName()));
}
