#pragma once
#include <QDateTime>

// One sample of a transfer's byte count.
struct SpeedSlot {
    QDateTime timeStamp = QDateTime::currentDateTime();
    qint64 totalReceived = 0;
};
