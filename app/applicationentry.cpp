#include "app/applicationentry.h"

#include "app/buildinfo.h"
#include "app/mainwindow.h"

#include <QApplication>
#include <QIcon>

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

} // namespace

int runApplication(int &argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RORudade"));
    QApplication::setOrganizationName(QStringLiteral("KAVEL"));
    QApplication::setOrganizationDomain(QString::fromLatin1(organisationDomain));
    QApplication::setWindowIcon(applicationIcon());
    // Lets Wayland desktops match the window to the installed .desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("kavel-nt-logger"));

    // Destroyed when the loop has returned, before the application object.
    MainWindow window;
    window.show();
    return application.exec();
}
