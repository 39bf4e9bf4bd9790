/*
 * Lays out the full-screen table as text with terminal control sequences; sending it is left to
 * the caller. frame sizes the columns from the whole snapshot, puts the header, an optional notice
 * and the titles on top, then adds as many complete rows as fit and one line that sums up the
 * rest. Table lines go through ScreenLine, which holds them to the width while letting escape
 * sequences pass. A frame paints over the one before it, so enterText belongs before the first
 * frame and leaveText or leaveBytes after the last.
 */
#include "monitorscreen.h"

#include "recordingstatusline.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// ECMA-48 control sequences.
constexpr char enterAlternateScreen[] = "\x1b[?1049h";
constexpr char hideCursor[] = "\x1b[?25l";
constexpr char cursorHome[] = "\x1b[H";
constexpr char eraseScreen[] = "\x1b[2J";
// Frames overwrite the old text and erase only what is left over beside and below it. Clearing the
// whole screen each time could flicker.
constexpr char eraseToLineEnd[] = "\x1b[K";
constexpr char eraseBelow[] = "\x1b[J";
constexpr char plain[] = "\x1b[0m";
constexpr char bold[] = "\x1b[1m";
constexpr char dim[] = "\x1b[2m";
constexpr char reversed[] = "\x1b[7m";
// Ends reverse video only. Using plain after a changed byte would also end the dim attribute of a
// quiet row.
constexpr char notReversed[] = "\x1b[27m";
// Attributes reset (plain), the cursor shown ("\x1b[?25h"), the alternate
// screen left ("\x1b[?1049l"): one literal, for the way out of a signal
// handler.
constexpr char leaveSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// The stream's figures take at most this many lines.
constexpr int maxHeaderLines = 2;
// Width of one id-11 value and of the label before a line of them.
constexpr int id11ValueWidth = 8;
constexpr int id11LabelWidth = 3;
// Where a cut payload ends.
constexpr char cutMark[] = " ...";

// One line of the screen, counted in visible characters: escape sequences
// take no room. It never grows beyond its width; what does not fit is left
// out.
class ScreenLine
{
public:
    explicit ScreenLine(int width)
        : width(width)
    {}

    int room() const { return width - used; }
    bool fits(const QString &piece) const { return piece.size() <= room(); }
    // As much of `piece` as fits.
    void add(const QString &piece)
    {
        // QString::left returns the whole string for a negative length, hence the lower bound of
        // 0.
        const QString shown = piece.left(std::max(0, room()));
        text += shown;
        used += shown.size();
    }
    void addSpaces(int count) { add(QString(std::max(0, count), QLatin1Char(' '))); }
    // Not counted and not cut, so a closing sequence still gets out when the line is full and its
    // attribute cannot spill into the next line.
    void escape(const char *sequence) { text += QLatin1String(sequence); }
    QString take() const { return text; }

private:
    int width;
    int used = 0;
    QString text;
};

// Whole seconds, rounded down: 3725000 ms gives 01:02:05. Two digits are a minimum, so 100 hours
// show as 100:00:00.
QString clockText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// "0.3s" while the type talks; "quiet 12s", "quiet 5m", "quiet 2h" after.
QString sinceText(const BusRow &row)
{
    if (!row.quiet)
        return QStringLiteral("%1s").arg(double(row.sinceLastMs) / 1000.0, 0, 'f', 1);
    // Each unit is rounded down: 59999 ms is "quiet 59s", 90 s is "quiet 1m" and 7199 s is "quiet
    // 1h".
    const qint64 seconds = row.sinceLastMs / 1000;
    if (seconds < 60)
        return QStringLiteral("quiet %1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("quiet %1m").arg(seconds / 60);
    return QStringLiteral("quiet %1h").arg(seconds / 3600);
}

// The stream's figures in one line, or in two on a narrow terminal; what
// does not fit two is left out, the last fields first.
QStringList headerLines(const BusSnapshot &snapshot, int width)
{
    // Both counts are read once loggerReceived is present, so the snapshot has to set the two
    // together.
    const QString logger = snapshot.loggerReceived
                               ? QStringLiteral("logger received %1, lost %2")
                                     .arg(RecordingStatusLine::byteText(double(*snapshot.loggerReceived)),
                                          RecordingStatusLine::byteText(double(*snapshot.loggerLost)))
                               : QStringLiteral("logger received -, lost -");
    // The order is the priority: fields further down are the first to go when the terminal is
    // narrow.
    const QString fields[] = {
        QStringLiteral("NT bus %1").arg(clockText(snapshot.elapsedMs)),
        RecordingStatusLine::byteText(double(snapshot.streamPerSecond)) + QStringLiteral("/s"),
        QStringLiteral("%1 records/s").arg(snapshot.recordsLastSecond),
        QStringLiteral("bus errors %1 (%2/s)").arg(snapshot.busErrors).arg(snapshot.busErrorsLastSecond),
        logger,
    };
    QStringList lines{fields[0].left(width)};
    // A field joins the current line, or else opens the next one. The first that can do neither
    // ends the loop, so a shorter field after it is not pulled forward.
    for (size_t i = 1; i < std::size(fields); ++i) {
        const QString longer = lines.last() + QStringLiteral("   ") + fields[i];
        if (longer.size() <= width)
            lines.last() = longer;
        else if (lines.size() < maxHeaderLines && fields[i].size() <= width)
            lines << fields[i];
        else
            break;
    }
    return lines;
}

// The widths of the fixed columns, from the widest entry of this screen.
struct Columns
{
    // The starting width is that of the title "count"; columnsFor only ever widens it.
    int count = 5;
    int lastSecond = 4;
    int since = 9; // "quiet 59s"

    static constexpr int kind = 4; // "0x40"
    static constexpr int id = 2;
    static constexpr int command = 3;
    static constexpr int gap = 2;

    // With the starting widths this is 39. It has to match what addFixedColumns writes, or the min
    // and max lines of id-11 no longer stand under the first one.
    int payloadStart() const
    {
        return kind + gap + id + gap + command + gap + count + gap + lastSecond + gap + since + gap;
    }
};

// Takes in rows that will not fit on the screen too. A count of 1234567 widens its column to 7 and
// moves the payload from 39 to 41.
Columns columnsFor(const std::vector<BusRow> &rows)
{
    Columns columns;
    for (const BusRow &row : rows) {
        columns.count = std::max(columns.count, int(QString::number(row.count).size()));
        columns.lastSecond = std::max(columns.lastSecond, int(QString::number(row.lastSecond).size()));
    }
    return columns;
}

// Pads but never cuts: text longer than the width pushes the rest of the line to the right.
QString rightAligned(const QString &text, int width)
{
    return text.rightJustified(width, QLatin1Char(' '));
}

void addFixedColumns(ScreenLine &line, const BusRow &row, const Columns &columns)
{
    const QString gap(Columns::gap, QLatin1Char(' '));
    line.add(QStringLiteral("0x%1").arg(row.kind, 2, 16, QLatin1Char('0')) + gap);
    line.add(rightAligned(QString::number(row.id), Columns::id) + gap);
    line.add(rightAligned(row.command ? QString::number(*row.command) : QStringLiteral("-"), Columns::command) + gap);
    line.add(rightAligned(QString::number(row.count), columns.count) + gap);
    line.add(rightAligned(QString::number(row.lastSecond), columns.lastSecond) + gap);
    line.add(sinceText(row).leftJustified(columns.since, QLatin1Char(' ')) + gap);
}

// A full line takes 3 + 6 * 8 = 51 characters. Values of up to 7 characters, sign included, keep a
// space before them.
void addId11Values(ScreenLine &line, const char *label, const std::array<qint32, 6> &values)
{
    line.add(QString::fromLatin1(label).leftJustified(id11LabelWidth, QLatin1Char(' ')));
    for (qint32 value : values)
        line.add(rightAligned(QString::number(value), id11ValueWidth));
}

// The field widths hold the largest 7-bit value, 127, and the largest 14-bit value, 16383, so the
// numbers stay in place from frame to frame.
void addId3Values(ScreenLine &line, const BusRow &row)
{
    QString text = QStringLiteral("b0 %1  7-bit").arg(row.id3First, 3);
    for (quint8 value : row.id3Narrow)
        text += QStringLiteral(" %1").arg(value, 3);
    text += QStringLiteral("  14-bit");
    for (quint16 value : row.id3Wide)
        text += QStringLiteral(" %1").arg(value, 5);
    line.add(text);
}

// The payload in hex, the bytes that changed since the type's previous
// packet reversed; cut at a whole byte with a mark when it does not fit.
void addHexPayload(ScreenLine &line, const BusRow &row, bool marksChanges)
{
    // After each byte but the last, 4 characters stay free for the mark. With room for 10, two
    // bytes leave 5: a third and last byte needs 3 and is shown, but if a fourth follows, 3 + 4
    // exceeds 5 and the mark goes there instead.
    const int size = row.payload.size();
    for (int i = 0; i < size; ++i) {
        const QString byte = QStringLiteral("%1").arg(quint8(row.payload.at(i)), 2, 16, QLatin1Char('0'));
        const QString piece = (i == 0 ? QString() : QStringLiteral(" ")) + byte;
        const bool last = i + 1 == size;
        // Room for the mark must stay unless this is the last byte.
        if (piece.size() + (last ? 0 : int(sizeof cutMark - 1)) > line.room()) {
            line.add(QLatin1String(cutMark));
            return;
        }
        // Added apart from the byte so that the highlight covers the two digits and not the space
        // before them.
        if (i > 0)
            line.add(QStringLiteral(" "));
        // The flags count only when there is one for each payload byte. The size comparison comes
        // first and so also guards the index.
        const bool highlight = marksChanges && row.changed.size() == size_t(size) && row.changed[size_t(i)];
        if (highlight)
            line.escape(reversed);
        line.add(byte);
        if (highlight)
            line.escape(notReversed);
    }
}

// The lines of one row: three for id-11, one for every other type.
QStringList rowLines(const BusRow &row, const Columns &columns, int width)
{
    QStringList lines;
    ScreenLine first(width);
    if (row.quiet)
        first.escape(dim);
    addFixedColumns(first, row, columns);
    switch (row.type) {
    case NtLogRecordType::Id11: {
        addId11Values(first, "now", row.id11Values);
        // Each of these lines sets and resets dim itself, since the lines are placed on the screen
        // one by one and the erase sequences come between them.
        for (const auto &[label, values] : {std::pair{"min", &row.id11Min}, std::pair{"max", &row.id11Max}}) {
            ScreenLine more(width);
            if (row.quiet)
                more.escape(dim);
            more.addSpaces(columns.payloadStart());
            addId11Values(more, label, *values);
            if (row.quiet)
                more.escape(plain);
            lines << more.take();
        }
        break;
    }
    case NtLogRecordType::Id3: addId3Values(first, row); break;
    case NtLogRecordType::Event: break;
    case NtLogRecordType::Command: addHexPayload(first, row, true); break;
    case NtLogRecordType::Other: addHexPayload(first, row, false); break;
    }
    if (row.quiet)
        first.escape(plain);
    // The first line is finished last, after min and max are already in the list, so it goes in
    // front: now, min, max.
    lines.prepend(first.take());
    return lines;
}

// Uses the same widths and gaps as addFixedColumns; a column changed in one has to change in the
// other.
QString titleLine(const Columns &columns, int width)
{
    ScreenLine line(width);
    line.escape(bold);
    const QString gap(Columns::gap, QLatin1Char(' '));
    line.add(QStringLiteral("kind") + gap + rightAligned(QStringLiteral("id"), Columns::id) + gap
             + rightAligned(QStringLiteral("cmd"), Columns::command) + gap
             + rightAligned(QStringLiteral("count"), columns.count) + gap
             + rightAligned(QStringLiteral("/s"), columns.lastSecond) + gap
             + QStringLiteral("last").leftJustified(columns.since, QLatin1Char(' ')) + gap
             + QStringLiteral("latest payload"));
    line.escape(plain);
    return line.take();
}

// The rows from `first` on, summed up in one line.
QString summaryLine(const std::vector<BusRow> &rows, size_t first, int width)
{
    // Expects `first` to be at most rows.size(), as the number of types is an unsigned difference.
    // frame calls it only when at least one row is left over.
    quint64 packets = 0;
    quint64 lastSecond = 0;
    int quiet = 0;
    for (size_t i = first; i < rows.size(); ++i) {
        packets += rows[i].count;
        lastSecond += rows[i].lastSecond;
        quiet += rows[i].quiet ? 1 : 0;
    }
    ScreenLine line(width);
    line.add(QStringLiteral("+ %1 more types: %2 packets, %3/s, %4 quiet")
                 .arg(rows.size() - first)
                 .arg(packets)
                 .arg(lastSecond)
                 .arg(quiet));
    return line.take();
}

} // namespace

QString MonitorScreen::enterText()
{
    // The alternate screen comes first, so that the erase clears that one and not the user's
    // earlier output.
    return QLatin1String(enterAlternateScreen) + QLatin1String(hideCursor) + QLatin1String(cursorHome)
           + QLatin1String(eraseScreen);
}

QString MonitorScreen::leaveText()
{
    return QLatin1String(leaveBytes());
}

// Points to a constant with static lifetime, so a signal handler can use it without allocating
// memory; leaveText wraps the same bytes.
const char *MonitorScreen::leaveBytes()
{
    return leaveSequence;
}

QString MonitorScreen::frame(const BusSnapshot &snapshot, int columns, int rows, const QString &notice)
{
    // The last column stays free. On many terminals the cursor stops on that column after filling
    // it, and the erase that follows each line would wipe its last character.
    const int width = std::max(0, columns - 1);
    const Columns widths = columnsFor(snapshot.rows);
    QStringList lines = headerLines(snapshot, width);
    if (!notice.isEmpty()) {
        ScreenLine line(width);
        line.escape(bold);
        line.add(notice);
        line.escape(plain);
        lines << line.take();
    }
    lines << titleLine(widths, width);

    // Can be zero or negative on a very low terminal; the comparisons below and the final trim
    // allow for that.
    const int tableLines = rows - int(lines.size());
    size_t shownRows = 0;
    std::vector<QStringList> laidOut;
    int needed = 0;
    // Stops at the first row that overflows, so a long list is not laid out in full. That row is
    // in laidOut too, but it only proves that a summary line is needed.
    for (const BusRow &row : snapshot.rows) {
        laidOut.push_back(rowLines(row, widths, width));
        needed += laidOut.back().size();
        if (needed > tableLines)
            break;
    }
    if (needed <= tableLines) {
        shownRows = laidOut.size();
    } else {
        // One line for the sum of the rest.
        int used = 0;
        // Rows are shown whole or not at all. With 8 table lines and rows of 3, 1, 3, 1 and 1
        // lines, the first three fill the 7 allowed, and the summary line covers the other two.
        while (shownRows < laidOut.size() && used + laidOut[shownRows].size() <= tableLines - 1)
            used += laidOut[shownRows++].size();
    }
    for (size_t i = 0; i < shownRows; ++i)
        lines << laidOut[i];
    if (shownRows < snapshot.rows.size() && tableLines >= 1)
        lines << summaryLine(snapshot.rows, shownRows, width);

    // Too many lines would scroll the screen, so on a terminal too low even for the header and
    // titles the lowest go first.
    while (lines.size() > std::max(0, rows))
        lines.removeLast();
    // Erasing before the break removes what a longer old line left behind. The explicit carriage
    // return starts the next line at the left edge even if the terminal does not translate line
    // feeds.
    const QString lineBreak = QLatin1String(eraseToLineEnd) + QStringLiteral("\r\n");
    // join puts breaks between lines only, so the last line ends without one and a full screen
    // does not scroll. The final erase removes the remains of a taller frame.
    return QLatin1String(cursorHome) + lines.join(lineBreak) + QLatin1String(eraseToLineEnd)
           + QLatin1String(eraseBelow);
}
