/*
 * Lays out one record as an aligned text line or as a CSV row, piece by piece into an OutputBuffer
 * that the caller owns and flushes. The style given at construction picks the form for header and
 * records alike, and each writer must keep its columns in step with its header. Id3 and Id11
 * records get decoded values after the payload; in CSV the other types leave those columns empty.
 */
#include "dumpformatter.h"

#include "outputbuffer.h"
#include "textlineend.h"

namespace {

// Longest line: a 255-byte record's 246 payload bytes as "xx " plus the
// fixed columns and the decoded values.
constexpr int maxLineBytes = 1024;
constexpr int timeWidth = 10; // 4294967295
constexpr int typeWidth = 7;  // "command"

// record_length: the whole record's, its 9-byte head included (the text
// form's "len").
const char csvHeader[] = "offset,time_us,type,kind,id,command,record_length,payload,"
                         "b0,g1_byte,g1_word,g2_byte,g2_word,g3_byte,g3_word,"
                         "s0,s1,s2,s3,s4,s5";
// Decoded columns of the CSV row: 7 for id 3, then 6 for id 11.
constexpr int csvId3Columns = 7;
// With the eight columns up to payload this makes 8 + 7 + 6 = 21, the number of names in
// csvHeader.
constexpr int csvId11Columns = 6;

// Kind 0x00 shows its command whatever it is, so 0xFF there prints as 255. With another kind 0xFF
// means none, while a command of 5 is shown.
bool showsCommand(const NtLogRecord &record)
{
    // Records of kinds other than 0x00 carry 0xFF in the command field.
    return record.kind == 0x00 || record.command != ntLogNoCommand;
}

// Each comma here is the one that would precede a value, so the column before must not leave a
// trailing comma.
void putEmptyColumns(OutputBuffer &out, int count)
{
    for (int i = 0; i < count; ++i)
        out.put(',');
}

} // namespace

void DumpFormatter::writeHeader(OutputBuffer &out) const
{
    out.reserve(maxLineBytes);
    if (style == Style::Csv) {
        out.putText(csvHeader);
        out.putText(textLineEnd());
    } else {
        out.putText("   time_us  type     kind  id  cmd  len  payload\n");
    }
}

void DumpFormatter::writeRecord(const NtLogRecord &record, OutputBuffer &out) const
{
    // Room for a whole line is asked for once here. The two writers reserve nothing themselves, so
    // a longer form needs a larger maxLineBytes.
    out.reserve(maxLineBytes);
    if (style == Style::Csv)
        writeCsvRecord(record, out);
    else
        writeTextRecord(record, out);
}

void DumpFormatter::writeTextRecord(const NtLogRecord &record, OutputBuffer &out) const
{
    const NtLogRecordType type = record.type();
    const char *typeName = ntLogRecordTypeName(type);
    out.putUnsignedPadded(record.timeUs, timeWidth);
    out.putSpaces(2);
    out.putText(typeName);
    // Fills the name up to its column: "command" is followed by 2 spaces, a three-letter name by
    // 6.
    out.putSpaces(typeWidth - int(qstrlen(typeName)) + 2);
    out.putText("0x");
    out.putHexByte(record.kind);
    out.putSpaces(2);
    out.putUnsignedPadded(record.id, 2);
    out.putSpaces(2);
    if (showsCommand(record))
        out.putUnsignedPadded(record.command, 3);
    else
        out.putText("  -");
    out.putSpaces(2);
    out.putUnsignedPadded(record.length, 3);
    // Two spaces set the payload off and one parts its bytes, so 246 bytes take 2 + 492 + 245 =
    // 739 characters. An empty payload adds nothing.
    for (int i = 0; i < record.payloadSize(); ++i) {
        out.putSpaces(i == 0 ? 2 : 1);
        out.putHexByte(record.payload[i]);
    }

    if (type == NtLogRecordType::Id3) {
        const NtLogId3Fields fields = ntLogId3Fields(record);
        out.putText("  [b0=");
        out.putUnsigned(fields.first);
        for (int group = 0; group < 3; ++group) {
            out.putText(" g");
            // Groups are counted from 0 here but labelled from 1, as in the CSV header.
            out.put(char('1' + group));
            out.put('=');
            out.putUnsigned(fields.doubled[size_t(group)]);
            out.put('/');
            out.putUnsigned(fields.wide[size_t(group)]);
        }
        out.put(']');
    } else if (type == NtLogRecordType::Id11) {
        const std::array<qint32, 6> values = ntLogId11Values(record);
        out.putText("  [");
        for (int k = 0; k < 6; ++k) {
            // The first label is written whole because no space may follow the bracket; the later
            // ones get their digit below.
            out.putText(k == 0 ? "s0=" : " s");
            if (k > 0) {
                out.put(char('0' + k));
                out.put('=');
            }
            out.putSigned(values[size_t(k)]);
        }
        out.put(']');
    }
    out.put('\n');
}

void DumpFormatter::writeCsvRecord(const NtLogRecord &record, OutputBuffer &out) const
{
    const NtLogRecordType type = record.type();
    out.putUnsigned(quint64(record.offset));
    out.put(',');
    out.putUnsigned(record.timeUs);
    out.put(',');
    out.putText(ntLogRecordTypeName(type));
    out.put(',');
    out.putUnsigned(record.kind);
    out.put(',');
    out.putUnsigned(record.id);
    out.put(',');
    // Empty for a record without a command, as "-" in the text form.
    if (showsCommand(record))
        out.putUnsigned(record.command);
    out.put(',');
    out.putUnsigned(record.length);
    out.put(',');
    // The hex pairs run together, which keeps the payload a single field without quotes.
    for (int i = 0; i < record.payloadSize(); ++i)
        out.putHexByte(record.payload[i]);

    if (type == NtLogRecordType::Id3) {
        const NtLogId3Fields fields = ntLogId3Fields(record);
        out.put(',');
        out.putUnsigned(fields.first);
        for (int group = 0; group < 3; ++group) {
            out.put(',');
            out.putUnsigned(fields.doubled[size_t(group)]);
            out.put(',');
            out.putUnsigned(fields.wide[size_t(group)]);
        }
    } else {
        // As many commas as the branch above writes: one for the first byte and two for each of
        // the three groups.
        putEmptyColumns(out, csvId3Columns);
    }
    if (type == NtLogRecordType::Id11) {
        for (qint32 value : ntLogId11Values(record)) {
            out.put(',');
            out.putSigned(value);
        }
    } else {
        putEmptyColumns(out, csvId11Columns);
    }
    out.putText(textLineEnd());
}
