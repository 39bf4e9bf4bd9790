// The flash command's progress line, straight from the tool's library: the
// bar, the window's percentage, and the rate and time left once chunks
// have been acknowledged.
#include "flashprogressbar.h"

#include <QtTest>

class TestFlashProgressBar : public QObject
{
    Q_OBJECT

private slots:
    void line_data();
    void line();
};

void TestFlashProgressBar::line_data()
{
    QTest::addColumn<int>("flashaddr");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");

    // Nothing acknowledged yet: no rate to tell.
    QTest::newRow("start") << 0 << 20487 << qint64(0) << "[------------------------------]   0% (0/20487)";
    QTest::newRow("no time passed") << 1024 << 20487 << qint64(0)
                                    << "[#-----------------------------]   4% (1024/20487)";
    QTest::newRow("half way") << 10240 << 20487 << qint64(1000)
                              << "[##############----------------]  49% (10240/20487) 10.2 kB/s, 2 s left";
    // The percentage is the window's: single precision, truncated.
    QTest::newRow("single precision") << 54272 << 102400 << qint64(5000)
                                      << "[###############---------------]  52% (54272/102400) 10.9 kB/s, 5 s left";
    QTest::newRow("minutes left") << 1024 << 1000000 << qint64(1000)
                                  << "[------------------------------]   0% (1024/1000000) 1.0 kB/s, 16:16 min left";
    QTest::newRow("last chunk") << 19456 << 20487 << qint64(19000)
                                << "[############################--]  94% (19456/20487) 1.0 kB/s, 2 s left";
}

void TestFlashProgressBar::line()
{
    QFETCH(int, flashaddr);
    QFETCH(int, size);
    QFETCH(qint64, elapsedMs);
    QTEST(FlashProgressBar::line(flashaddr, size, elapsedMs), "text");
}

QTEST_GUILESS_MAIN(TestFlashProgressBar)
#include "test_flashprogressbar.moc"
