/*
 * Makes text showable on a terminal by spelling out control characters, direction controls and
 * backslashes as visible escapes.
 */
#include "terminaltext.h"

#include <QVector>

namespace {

bool isDirectionControl(uint c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString terminalSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (const uint c : text.toUcs4()) {
        // ESC (0x1B) becomes \x1b, while a literal \x1b in the text becomes \\x1b because
        // backslashes are doubled, so the two stay distinct.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            safe += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (isDirectionControl(c))
            safe += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        else if (c == '\\')
            safe += QStringLiteral("\\\\");
        else {
            const char32_t character = c;
            safe += QString::fromUcs4(&character, 1);
        }
    }
    return safe;
}
