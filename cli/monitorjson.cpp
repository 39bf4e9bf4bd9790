/*
 * Turns a bus snapshot into one compact JSON object that ends in a line feed. line writes the
 * totals and lets rowObject build an object for each row, with further keys that depend on the
 * record type. Nothing is kept between calls, so a line depends on its snapshot and the final flag
 * alone.
 */
#include "monitorjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// The cast to qint64 gives QJsonValue an exact constructor to pick, whatever integer type the
// container holds.
template <typename Values>
QJsonArray numbers(const Values &values)
{
    QJsonArray array;
    for (const auto value : values)
        array.append(qint64(value));
    return array;
}

// A missing count becomes null and its key stays in the object, so a reader can tell it from a
// real 0.
QJsonValue optionalNumber(const std::optional<quint32> &value)
{
    return value ? QJsonValue(qint64(*value)) : QJsonValue(QJsonValue::Null);
}

QJsonObject rowObject(const BusRow &row)
{
    // The payload is lower-case hex without separators: bytes 0x90 0x3c give "903c". QJsonObject
    // sorts its keys, so the order here is not the order written.
    QJsonObject object{
        {QStringLiteral("kind"), row.kind},
        {QStringLiteral("id"), row.id},
        {QStringLiteral("command"), row.command ? QJsonValue(*row.command) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("type"), QLatin1String(ntLogRecordTypeName(row.type))},
        {QStringLiteral("count"), qint64(row.count)},
        {QStringLiteral("lastSecond"), qint64(row.lastSecond)},
        {QStringLiteral("sinceLastMs"), row.sinceLastMs},
        {QStringLiteral("quiet"), row.quiet},
        {QStringLiteral("payload"), QString::fromLatin1(row.payload.toHex())},
    };
    switch (row.type) {
    case NtLogRecordType::Id11:
        object.insert(QStringLiteral("values"), numbers(row.id11Values));
        object.insert(QStringLiteral("min"), numbers(row.id11Min));
        object.insert(QStringLiteral("max"), numbers(row.id11Max));
        break;
    case NtLogRecordType::Id3:
        object.insert(QStringLiteral("first"), row.id3First);
        object.insert(QStringLiteral("narrow"), numbers(row.id3Narrow));
        object.insert(QStringLiteral("wide"), numbers(row.id3Wide));
        break;
    case NtLogRecordType::Command: {
        QJsonArray changed;
        // Positions are written instead of flags: no, yes, no, yes gives [1,3], and no change
        // gives an empty array.
        for (size_t i = 0; i < row.changed.size(); ++i) {
            if (row.changed[i])
                changed.append(int(i));
        }
        object.insert(QStringLiteral("changed"), changed);
        break;
    }
    case NtLogRecordType::Event:
    case NtLogRecordType::Other: break;
    }
    return object;
}

} // namespace

QByteArray MonitorJson::line(const BusSnapshot &snapshot, bool final)
{
    QJsonArray rows;
    for (const BusRow &row : snapshot.rows)
        rows.append(rowObject(row));
    const QJsonObject object{
        {QStringLiteral("elapsedMs"), snapshot.elapsedMs},
        {QStringLiteral("final"), final},
        {QStringLiteral("streamBytes"), snapshot.streamBytes},
        {QStringLiteral("streamBytesPerSecond"), qint64(snapshot.streamPerSecond)},
        {QStringLiteral("loggerReceived"), optionalNumber(snapshot.loggerReceived)},
        {QStringLiteral("loggerLost"), optionalNumber(snapshot.loggerLost)},
        {QStringLiteral("busErrors"), qint64(snapshot.busErrors)},
        {QStringLiteral("busErrorsLastSecond"), qint64(snapshot.busErrorsLastSecond)},
        {QStringLiteral("records"), qint64(snapshot.records)},
        {QStringLiteral("recordsLastSecond"), qint64(snapshot.recordsLastSecond)},
        {QStringLiteral("rows"), rows},
    };
    // Compact output has no line breaks, and JSON escapes those inside strings, so the one added
    // here is the only one.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
