/*
 * Names the application, shows the main window and returns the event loop's exit code.
 */
#include "app/buildinfo.h"
#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RORudade"));
    QApplication::setOrganizationName(QStringLiteral("KAVEL"));
    QApplication::setOrganizationDomain(QString::fromLatin1(organisationDomain));

    // Needs the application object first; declared after it, the window is also destroyed before
    // it.
    MainWindow window;
    window.show();
    return application.exec();
}
