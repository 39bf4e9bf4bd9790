#pragma once

#include <QByteArray>

// The RORudadeTool ".log" layout: a 42-byte text header, then records made of
// a 9-byte head and a payload, little-endian.
inline constexpr char ntLogHeader[] = "H*STORM32 NT LOG KAVEL WIFI LOGGER fw v0.1";
inline constexpr int ntLogHeaderSize = sizeof(ntLogHeader) - 1;
static_assert(ntLogHeaderSize == 42);
