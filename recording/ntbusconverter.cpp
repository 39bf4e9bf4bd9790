#include "recording/ntbusconverter.h"

void NtBusConverter::feedByte(quint32, quint8) {}

NtBusConverter &ntBusConverter()
{
    static NtBusConverter converter;
    return converter;
}
