// The form under larger text: run at the font dpi the KAVEL_FORM_DPI
// environment variable names (ctest runs it at 96, 120 and 144 dpi through
// QT_FONT_DPI). At 96 dpi the form is exactly its designed geometry; above,
// every size and position grows by dpi/96, the window stays fixed-size, and
// every text is shown whole in its widget.
//
// Qt 5 reports such a dpi as the window's logical dpi and the form scales
// itself; Qt 6 keeps 96 logical dpi and scales the whole window by a device
// pixel ratio instead. Either way the form must come out dpi/96 times its
// designed size on the screen, once, not twice.
#include "formgeometry.h"
#include "mainwindow.h"
#include "mainwindowui.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <iterator>
#include <memory>

using namespace testsupport;

namespace {

using FormGeometry::designDpi;

// The designed rectangle grown by the scale; every edge at most a pixel off
// the exact product, so nothing overlaps that did not at 96 dpi.
QRect scaledRect(const QRect &designed, qreal scale)
{
    return QRect(qRound(designed.x() * scale), qRound(designed.y() * scale), qRound(designed.width() * scale),
                 qRound(designed.height() * scale));
}

// The room a widget's style leaves for its text.
QRect textRoom(QWidget *widget)
{
    if (auto *radio = qobject_cast<QRadioButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    }
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->isFlat())
            option.features |= QStyleOptionButton::Flat;
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    return widget->contentsRect();
}

QString plainText(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    return qobject_cast<QLabel *>(widget)->text();
}

} // namespace

class TestFormScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowStaysFixedAtTheScaledSize();
    void geometryFollowsTheFontScale_data();
    void geometryFollowsTheFontScale();
    void singleLineTextsFit_data();
    void singleLineTextsFit();
    void statusHintFits();

private:
    QWidget *child(const QString &name) const { return window->findChild<QWidget *>(name); }

    std::unique_ptr<TemporaryWorkingDirectory> workDir;
    std::unique_ptr<MainWindow> window;
    qreal scale = 1.0;
};

void TestFormScale::initTestCase()
{
    const int dpi = qEnvironmentVariableIntValue("KAVEL_FORM_DPI");
    QVERIFY2(dpi >= designDpi, "KAVEL_FORM_DPI must name the font dpi the test runs at");
    // The 9-point font of Qt's own desktop theme, as on a desktop without
    // font settings; the offscreen platform of Qt 5 would give 12 points,
    // which no desktop uses and the form was never laid out for.
    QFont font = QApplication::font();
    font.setPointSize(9);
    QApplication::setFont(font);

    workDir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(workDir->isValid());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The run really is at that dpi (QT_FONT_DPI took effect), whichever way
    // this Qt applies it.
    QCOMPARE(qRound(window->logicalDpiY() * window->devicePixelRatioF()), dpi);
    // The part of the scale the form applies itself, in logical pixels.
    scale = qreal(window->logicalDpiY()) / designDpi;
}

void TestFormScale::cleanupTestCase()
{
    window.reset();
    workDir.reset();
}

void TestFormScale::windowStaysFixedAtTheScaledSize()
{
    const QSize fixed(qRound(FormGeometry::windowSize.width() * scale),
                      qRound(FormGeometry::windowSize.height() * scale));
    QCOMPARE(window->size(), fixed);
    QCOMPARE(window->minimumSize(), fixed);
    QCOMPARE(window->maximumSize(), fixed);
    window->resize(fixed * 2);
    QCoreApplication::processEvents();
    QCOMPARE(window->size(), fixed);
    // Everything of the form is inside the central area above the status bar,
    // and placed by the geometry table: each widget has a row there.
    QWidget *central = window->form()->centralWidget;
    QStringList placed;
    for (QWidget *widget : central->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QByteArray name = widget->objectName().toLatin1();
        QVERIFY2(central->rect().contains(widget->geometry()), name.constData());
        QVERIFY2(!FormGeometry::designed(name.constData()).isEmpty(), name.constData());
        placed << widget->objectName();
    }
    QCOMPARE(placed.size(), int(std::size(FormGeometry::widgets)));
}

void TestFormScale::geometryFollowsTheFontScale_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("designed");
    for (const FormGeometry::WidgetRect &widget : FormGeometry::widgets)
        QTest::newRow(widget.objectName) << QString::fromLatin1(widget.objectName) << widget.designed;
}

void TestFormScale::geometryFollowsTheFontScale()
{
    QFETCH(QString, name);
    QFETCH(QRect, designed);
    QWidget *widget = child(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), scaledRect(designed, scale));
}

void TestFormScale::singleLineTextsFit_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"b_firmware", "rb_raw", "rb_log", "label_2", "b_browse", "b_start", "b_url"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestFormScale::singleLineTextsFit()
{
    QFETCH(QString, name);
    QWidget *widget = child(name);
    QVERIFY(widget);
    const QString text = plainText(widget);
    QVERIFY(!text.isEmpty());
    const QFontMetrics metrics = widget->fontMetrics();
    const QRect room = textRoom(widget);
    const int textWidth = metrics.horizontalAdvance(text);
    QVERIFY2(textWidth <= room.width(),
             qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3 px").arg(text).arg(textWidth).arg(room.width())));
    QVERIFY2(metrics.height() <= widget->height(),
             qPrintable(QStringLiteral("text %1 px high, widget %2 px").arg(metrics.height()).arg(widget->height())));
}

// The power-on hint is two rich-text paragraphs, word-wrapped: all of it
// must fit the label's height at the label's width.
void TestFormScale::statusHintFits()
{
    QLabel *status = window->form()->l_status;
    const int needed = status->heightForWidth(status->contentsRect().width());
    QVERIFY2(
        needed <= status->contentsRect().height(),
        qPrintable(QStringLiteral("the hint needs %1 px, has %2 px").arg(needed).arg(status->contentsRect().height())));
    // The line edit shows a whole line of its font.
    QLineEdit *file = window->form()->l_file;
    QVERIFY(file->fontMetrics().height() <= file->contentsRect().height());
}

QTEST_MAIN(TestFormScale)
#include "test_formscale.moc"
