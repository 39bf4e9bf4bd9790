#include "mainwindowui.h"

#include "buildinfo.h"
#include "formgeometry.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

namespace {

// Link-style buttons: coloured text while enabled, grey while disabled.
const char firmwareButtonStyle[] =
    "QPushButton:enabled\n{\n\tcolor: rgb(0, 85, 255)\n}\nQPushButton:!enabled\n{\n\tcolor: grey;\n}";
const char urlButtonStyle[] =
    "QPushButton:enabled\n{\n\tcolor: #0088aa;\n}\nQPushButton:!enabled\n{\n\tcolor: grey;\n}";

const char powerOnHint[] =
    "<html><head/><body><p>Please power the KAVEL NT Logger and connect to </p><p>&quot;"
    "<span style=\" font-weight:600;\">KAVEL NT Logger</span>&quot; WiFi Network</p></body></html>";

// The form's pixel geometry was laid out for fonts at 96 dpi. A desktop set
// to larger text (a higher font dpi) gets every size and position scaled by
// the same factor, so each text still fits its widget; at 96 dpi (and below)
// the factor is exactly 1.
class FormScale
{
public:
    explicit FormScale(const QWidget *window)
        : factor(qMax(1.0, window->logicalDpiY() / qreal(FormGeometry::designDpi)))
    {}
    int operator()(int pixels) const { return qRound(pixels * factor); }
    QSize operator()(const QSize &size) const { return {(*this)(size.width()), (*this)(size.height())}; }
    QRect operator()(const QRect &rect) const
    {
        return {(*this)(rect.x()), (*this)(rect.y()), (*this)(rect.width()), (*this)(rect.height())};
    }

private:
    qreal factor;
};

// The window's fixed size: the designed one, scaled. Taller only where the
// status bar needs more height than the design left it (a system font with a
// larger line height than the one the form was laid out with), so that the
// central area above it still holds every widget of the table.
QSize fixedWindowSize(const QStatusBar *statusBar, const FormScale &scaled)
{
    int centralHeight = 0;
    for (const FormGeometry::WidgetRect &widget : FormGeometry::widgets)
        centralHeight = qMax(centralHeight, scaled(widget.designed).y() + scaled(widget.designed).height());
    QSize size = scaled(FormGeometry::windowSize);
    size.setHeight(qMax(size.height(), centralHeight + statusBar->sizeHint().height()));
    return size;
}

// A widget of the form, placed where the geometry table puts its name.
template <typename Widget>
Widget *makeChild(QWidget *parent, const char *objectName, const FormScale &scaled)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setGeometry(scaled(FormGeometry::designed(objectName)));
    return widget;
}

} // namespace

void MainWindowUi::setupUi(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    const FormScale scaled(window);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(window->sizePolicy().hasHeightForWidth());
    window->setSizePolicy(policy);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));

    b_firmware = makeChild<QPushButton>(centralWidget, "b_firmware", scaled);
    b_firmware->setEnabled(false);
    b_firmware->setStyleSheet(QString::fromLatin1(firmwareButtonStyle));
    b_firmware->setCheckable(true);
    b_firmware->setFlat(true);

    rb_raw = makeChild<QRadioButton>(centralWidget, "rb_raw", scaled);
    rb_log = makeChild<QRadioButton>(centralWidget, "rb_log", scaled);
    rb_log->setChecked(true);

    l_file = makeChild<QLineEdit>(centralWidget, "l_file", scaled);
    label_2 = makeChild<QLabel>(centralWidget, "label_2", scaled);
    b_browse = makeChild<QPushButton>(centralWidget, "b_browse", scaled);
    b_start = makeChild<QPushButton>(centralWidget, "b_start", scaled);
    b_start->setEnabled(false);

    l_status = makeChild<QLabel>(centralWidget, "l_status", scaled);
    l_status->setScaledContents(true);
    l_status->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    l_status->setWordWrap(true);

    label = makeChild<QLabel>(centralWidget, "label", scaled);
    label->setPixmap(QPixmap(QStringLiteral(":/kavel.png")));
    label->setScaledContents(true);

    b_url = makeChild<QPushButton>(centralWidget, "b_url", scaled);
    b_url->setEnabled(true);
    b_url->setStyleSheet(QString::fromLatin1(urlButtonStyle));
    b_url->setCheckable(true);
    b_url->setFlat(true);

    window->setCentralWidget(centralWidget);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(false);
    window->setStatusBar(statusBar);
    const QSize windowSize = fixedWindowSize(statusBar, scaled);
    window->resize(windowSize);
    window->setMinimumSize(windowSize);
    window->setMaximumSize(windowSize);

    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void MainWindowUi::retranslateUi(QMainWindow *window)
{
    auto tr = [](const char *text) { return QCoreApplication::translate("MainWindow", text, nullptr); };
    window->setWindowTitle(tr("KAVEL NT Logger"));
    b_firmware->setText(tr("Firmware Update"));
    rb_raw->setText(tr("Record RAW NT Bus data"));
    rb_log->setText(tr("Record RORudadeTool .log file"));
    label_2->setText(tr("Log File:"));
    b_browse->setText(tr("Browse..."));
    b_start->setText(tr("Start"));
    l_status->setText(tr(powerOnHint));
    label->setText(QString());
    b_url->setText(tr(makerWebHost));
}
