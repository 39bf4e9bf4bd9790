#pragma once

#include "ntlogreader.h"

class OutputBuffer;

// Writes log records as text lines for people or as CSV rows for
// spreadsheets and scripts. Both forms carry the same fields: time stamp in
// microseconds, record type, kind, id, command, length, the payload in hex,
// and the decoded id-3 groups and id-11 values.
class DumpFormatter
{
public:
    enum class Style { Text, Csv };

    explicit DumpFormatter(Style style)
        : style(style)
    {}

    // The column header line (text) or header row (CSV).
    void writeHeader(OutputBuffer &out) const;
    void writeRecord(const NtLogRecord &record, OutputBuffer &out) const;

private:
    void writeTextRecord(const NtLogRecord &record, OutputBuffer &out) const;
    void writeCsvRecord(const NtLogRecord &record, OutputBuffer &out) const;

    Style style;
};
