#pragma once

#include "bussnapshot.h"

#include <QByteArray>

// The monitor's figures as one JSON object on one line (JSON Lines), for
// scripts and plots: the stream's totals and rates, and an array "rows" with
// one object per packet type, in the table's order. The README lists every
// key.
class MonitorJson
{
public:
    // `final`: the last line, written once the monitor has stopped, with
    // the totals of everything it took.
    static QByteArray line(const BusSnapshot &snapshot, bool final);
};
