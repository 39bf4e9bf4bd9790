#include "helptext.h"

#include <QStringList>

namespace {

QString wrappedLine(QString line, int columns, int hangingIndent)
{
    const QString indent(hangingIndent, QLatin1Char(' '));
    QString result;
    // Blanks inside a piece stay as they are (they align columns); a
    // piece is broken at the last blank that lets it fit, after its own
    // leading blanks.
    while (line.size() > columns) {
        int textStart = 0;
        while (textStart < line.size() && line.at(textStart) == QLatin1Char(' '))
            ++textStart;
        int breakAt = line.lastIndexOf(QLatin1Char(' '), columns);
        if (breakAt <= textStart) {
            breakAt = line.indexOf(QLatin1Char(' '), columns); // a word longer than a line
            if (breakAt < 0)
                break;
        }
        int restStart = breakAt;
        while (breakAt > textStart && line.at(breakAt - 1) == QLatin1Char(' '))
            --breakAt;
        while (restStart < line.size() && line.at(restStart) == QLatin1Char(' '))
            ++restStart;
        result += line.left(breakAt) + QLatin1Char('\n');
        line = indent + line.mid(restStart);
    }
    return result + line;
}

} // namespace

QString wrappedText(const QString &text, int columns, int hangingIndent)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = wrappedLine(line, columns, hangingIndent);
    return lines.join(QLatin1Char('\n'));
}
