/*
 * Formats text and numbers into one fixed block and passes it to the writer when reserve() finds
 * too little room, on flush() and at destruction.
 */
#include "outputbuffer.h"

#include <cstring>
#include <utility>

namespace {
const char hexDigits[] = "0123456789abcdef";
} // namespace

OutputBuffer::OutputBuffer(Writer writer, int capacity)
    : writer(std::move(writer))
    , data(size_t(capacity))
{}

OutputBuffer::~OutputBuffer()
{
    flush();
}

void OutputBuffer::reserve(int bytes)
{
    if (used + bytes > int(data.size()))
        flush();
}

bool OutputBuffer::flush()
{
    // After a failed write the writer is not called again, but the block is still emptied, so that
    // later puts stay within it.
    if (used > 0 && writeOk)
        writeOk = writer(data.data(), used);
    used = 0;
    return writeOk;
}

void OutputBuffer::put(const char *text, int length)
{
    std::memcpy(data.data() + used, text, size_t(length));
    used += length;
}

void OutputBuffer::putText(const char *text)
{
    put(text, int(std::strlen(text)));
}

void OutputBuffer::putUnsigned(quint64 value)
{
    // Twenty digits hold the largest quint64. They come out lowest first (120 as 0, 2, 1) and are
    // put backwards.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        put(digits[--count]);
}

void OutputBuffer::putSigned(qint64 value)
{
    if (value < 0) {
        put('-');
        // Negated as unsigned, since the lowest qint64 has no positive counterpart.
        putUnsigned(0 - quint64(value));
    } else {
        putUnsigned(quint64(value));
    }
}

void OutputBuffer::putUnsignedPadded(quint64 value, int width)
{
    int digits = 1;
    for (quint64 rest = value / 10; rest != 0; rest /= 10)
        ++digits;
    // Negative for a number wider than the field, which then goes out unpadded.
    putSpaces(width - digits);
    putUnsigned(value);
}

void OutputBuffer::putHexByte(quint8 value)
{
    put(hexDigits[value >> 4]);
    put(hexDigits[value & 0x0F]);
}

void OutputBuffer::putSpaces(int count)
{
    for (int i = 0; i < count; ++i)
        put(' ');
}
