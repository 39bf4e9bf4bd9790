// OutputBuffer: each put's characters (numbers at their limits, padding,
// hex), blocks handed to the writer whole and in order and never larger than
// the capacity, what is left written on flush and on destruction, and a
// failed write that drops everything after it.

#include "outputbuffer.h"

#include <QtTest>

#include <functional>
#include <limits>

namespace {

// Everything a buffer wrote, block by block.
struct Sink
{
    QByteArrayList blocks;
    int failFromBlock = -1; // this block and the ones after fail; -1: none
    int attempts = 0;

    OutputBuffer::Writer writer()
    {
        return [this](const char *data, qint64 size) {
            ++attempts;
            if (failFromBlock >= 0 && blocks.size() >= failFromBlock)
                return false;
            blocks << QByteArray(data, int(size));
            return true;
        };
    }
};

using Put = std::function<void(OutputBuffer &)>;

} // namespace

Q_DECLARE_METATYPE(Put)

class TestOutputBuffer : public QObject
{
    Q_OBJECT

private slots:
    void puts_data();
    void puts();
    void fullBlocksInOrder();
    void failedWriteDropsTheRest();
};

void TestOutputBuffer::puts_data()
{
    QTest::addColumn<Put>("put");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("unsigned 0") << Put([](OutputBuffer &out) { out.putUnsigned(0); }) << QByteArray("0");
    QTest::newRow("unsigned max") << Put([](OutputBuffer &out) {
        out.putUnsigned(std::numeric_limits<quint64>::max());
    }) << QByteArray("18446744073709551615");
    QTest::newRow("signed -1") << Put([](OutputBuffer &out) { out.putSigned(-1); }) << QByteArray("-1");
    QTest::newRow("signed min") << Put([](OutputBuffer &out) { out.putSigned(std::numeric_limits<qint64>::min()); })
                                << QByteArray("-9223372036854775808");
    QTest::newRow("signed max") << Put([](OutputBuffer &out) { out.putSigned(std::numeric_limits<qint64>::max()); })
                                << QByteArray("9223372036854775807");
    QTest::newRow("padded") << Put([](OutputBuffer &out) { out.putUnsignedPadded(5, 3); }) << QByteArray("  5");
    QTest::newRow("padded, exactly the width")
        << Put([](OutputBuffer &out) { out.putUnsignedPadded(255, 3); }) << QByteArray("255");
    QTest::newRow("padded, wider than the width")
        << Put([](OutputBuffer &out) { out.putUnsignedPadded(12345, 3); }) << QByteArray("12345");
    QTest::newRow("hex bytes") << Put([](OutputBuffer &out) {
        for (quint8 byte : {quint8(0x00), quint8(0x0a), quint8(0xa0), quint8(0xff)})
            out.putHexByte(byte);
    }) << QByteArray("000aa0ff");
    QTest::newRow("text, characters and spaces") << Put([](OutputBuffer &out) {
        out.putText("ab");
        out.putSpaces(2);
        out.put('c');
        out.put("de!", 2);
        out.putSpaces(0);
    }) << QByteArray("ab  cde");
}

void TestOutputBuffer::puts()
{
    QFETCH(Put, put);
    QFETCH(QByteArray, expected);

    Sink sink;
    OutputBuffer out(sink.writer());
    out.reserve(64);
    put(out);
    QVERIFY(sink.blocks.isEmpty()); // nothing before a flush
    QVERIFY(out.flush());
    QCOMPARE(sink.blocks, QByteArrayList{expected});
    QVERIFY(out.flush()); // nothing more to write
    QCOMPARE(sink.blocks.size(), 1);
}

void TestOutputBuffer::fullBlocksInOrder()
{
    constexpr int capacity = 16;
    Sink sink;
    QByteArray written;
    {
        OutputBuffer out(sink.writer(), capacity);
        for (int line = 0; line < 50; ++line) {
            out.reserve(8);
            out.putUnsignedPadded(quint64(line), 4);
            out.putText("ab\n");
            written += QByteArray::number(line).rightJustified(4, ' ') + "ab\n";
        }
        QVERIFY(out.ok());
        // What fits is still held back; the destructor writes it.
        QVERIFY(sink.blocks.join().size() < written.size());
    }
    QCOMPARE(sink.blocks.join(), written);
    for (const QByteArray &block : sink.blocks)
        QVERIFY(block.size() <= capacity && !block.isEmpty());
}

void TestOutputBuffer::failedWriteDropsTheRest()
{
    Sink sink;
    sink.failFromBlock = 1;
    OutputBuffer out(sink.writer(), 8);
    out.reserve(8);
    out.putText("first");
    out.reserve(8); // hands "first" over
    QVERIFY(out.ok());
    out.putText("second");
    QVERIFY(!out.flush());
    QVERIFY(!out.ok());
    out.reserve(8);
    out.putText("third");
    QVERIFY(!out.flush());
    QCOMPARE(sink.blocks, QByteArrayList{"first"});
    QCOMPARE(sink.attempts, 2); // not tried again after the failure
}

QTEST_GUILESS_MAIN(TestOutputBuffer)
#include "test_outputbuffer.moc"
