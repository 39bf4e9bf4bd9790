#include "applicationentry.h"

#include "buildinfo.h"
#include "helpoutput.h"
#include "mainwindow.h"
#include "qtsettingsguard.h"
#include "filesizesignal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

namespace {

// The application icon at every size the resources carry; the window shows
// it because the form sets no icon of its own.
QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/kavel-%1.png").arg(size), QSize(size, size));
    return icon;
}

const char quitAfterStartOption[] = "quit-after-start";

QString descriptionText()
{
    return QStringLiteral("Desktop companion of the KAVEL NT Logger: shows whether the logger is reachable and which "
                          "firmware it runs, records its NT bus data into a raw \".ntbin\" or a RORudadeTool \".log\" "
                          "file, and updates its firmware over the air from a \".fw\" file. Join the logger's Wi-Fi "
                          "network \"KAVEL NT Logger\" first; the logger is then always at 172.16.0.1.\n\n"
                          "The window takes no options of its own besides these and Qt's standard ones (such as "
                          "-platform).");
}

QString quitAfterStartText()
{
    return QStringLiteral("Close the window as soon as it has been shown (checks that an installation starts).");
}

void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(descriptionText());
    // Single-dash words are long options, as Qt's own (-platform, -stylesheet)
    // are: "-stylesheet" must not read as "-s -t ... -h".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addOption({QString::fromLatin1(quitAfterStartOption), quitAfterStartText()});
}

// The help as a message box shows it, in a proportional font that makes
// columns of blanks ragged: the description as paragraphs the box wraps,
// then each option on a line of its own with its meaning below it.
QString helpBoxText()
{
    return descriptionText() + QStringLiteral("\n\nOptions:\n")
           + QStringLiteral("-h, --help, -?, /?\n\tShow this help.\n")
           + QStringLiteral("--%1\n\t%2").arg(QString::fromLatin1(quitAfterStartOption), quitAfterStartText());
}

// --help must answer without a display (on a console, or when a package
// build makes the manual page), so it is read before the window system is
// reached. Qt's own options are unknown to this first look and ignored here.
bool asksForHelp(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Windows' way, /?, and -? ask for it on every platform.
    if (arguments.mid(1).contains(QStringLiteral("/?")) || arguments.mid(1).contains(QStringLiteral("-?")))
        return true;
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.parse(arguments);
    return parser.isSet(QStringLiteral("help"));
}

void setApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("RORudade"));
    QCoreApplication::setOrganizationName(QStringLiteral("KAVEL"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(organisationDomain));
}

} // namespace

int runApplication(int &argc, char **argv)
{
    if (asksForHelp(argc, argv)) {
        QCoreApplication console(argc, argv);
        setApplicationNames();
        QCommandLineParser parser;
        describeCommandLine(parser);
        showHelp(parser.helpText(), helpBoxText());
        return 0;
    }

    QApplication application(argc, argv);
    setApplicationNames();
    // The program keeps no settings: what Qt's file dialog stores is taken
    // back when the window has gone.
    const QtSettingsGuard settingsGuard;
    keepRunningAtFileSizeLimit();
    QApplication::setWindowIcon(applicationIcon());
    // Lets Wayland desktops match the window to the installed .desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("kavel-nt-logger"));
    // Qt has taken its own options out of the arguments by now; anything
    // else unknown ends the process with a message.
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(application);

    // Destroyed when the loop has returned, before the application object.
    MainWindow window;
    window.show();
    if (parser.isSet(QString::fromLatin1(quitAfterStartOption)))
        QTimer::singleShot(0, &window, &QWidget::close);
    return application.exec();
}
