#pragma once

#include "firmware/bootinfo.h"

#include <QString>
#include <QThread>

// One over-the-air firmware update, run in a thread of its own. Reports
// progress and exactly one final result through its signals.
class OTAFlash : public QThread
{
    Q_OBJECT

public:
    OTAFlash();
    ~OTAFlash() override;

    void startFlash(const QString &path);

    // Asks the logger's boot service for its BootInfo; blocks at most ~100 ms.
    static bool queryBootInfo(BootInfo *info);

signals:
    void progressChanged(int flashaddr, int size);
    void statusUpdated(bool success, QString status);

protected:
    void run() override;

private:
    QString fileName;
};
