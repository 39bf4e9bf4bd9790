#pragma once

#include <QtGlobal>

class NtBusConverter;

// The window's process-wide recording adapters. There is one window, so one
// converter serves all its log recordings: its bus error count goes on across
// recordings, as the status bar shows it.

// The converter of the window's log recordings; writes through writeToRecording.
NtBusConverter &ntBusConverter();

// Its output sink: hands each record to the window's recorder while a log
// recording runs and does nothing otherwise. Always returns true; the
// recorder itself reports a failed write.
bool writeToRecording(const quint8 *data, quint8 length);
