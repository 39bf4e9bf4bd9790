// wrappedText: lines broken at blanks within the width, a hanging indent
// for the pieces after the first, blanks inside a piece (column alignment)
// kept, a word longer than a line left whole, short lines untouched.

#include "helptext.h"

#include <QtTest>

class TestHelpText : public QObject
{
    Q_OBJECT

private slots:
    void wrapped_data();
    void wrapped();
};

void TestHelpText::wrapped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("indent");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short lines untouched") << "one two\n\nthree" << 10 << 0 << "one two\n\nthree";
    QTest::newRow("exactly the width") << "aaaa bbbb" << 9 << 0 << "aaaa bbbb";
    QTest::newRow("broken at the last blank that fits") << "aaaa bbbb cccc" << 10 << 0 << "aaaa bbbb\ncccc";
    QTest::newRow("each line on its own") << "aaa bbb ccc\nddd eee" << 7 << 0 << "aaa bbb\nccc\nddd eee";
    QTest::newRow("hanging indent, column blanks kept")
        << "  5        one two three four" << 21 << 11 << "  5        one two\n           three four";
    QTest::newRow("word longer than a line") << "a verylongwordindeed b" << 8 << 0 << "a\nverylongwordindeed\nb";
    QTest::newRow("several blanks at the break") << "aaaa    bbbb" << 6 << 0 << "aaaa\nbbbb";
}

void TestHelpText::wrapped()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(int, indent);
    QFETCH(QString, expected);

    QCOMPARE(wrappedText(text, columns, indent), expected);
}

QTEST_GUILESS_MAIN(TestHelpText)
#include "test_helptext.moc"
