#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

// A byte buffer for output formatted without QString: numbers and hex are
// written straight into it, and it hands full blocks to a writer. This keeps
// a dump of millions of records free of per-record allocations.
class OutputBuffer
{
public:
    // Gets each full block; returns false when it could not be written.
    using Writer = std::function<bool(const char *data, qint64 size)>;

    explicit OutputBuffer(Writer writer, int capacity = 64 * 1024);
    ~OutputBuffer();

    // Room for `bytes` more without a check per character (at most the
    // capacity); writes the buffer out first if needed.
    void reserve(int bytes);
    bool flush();
    // False once a write has failed; later output is dropped.
    bool ok() const { return writeOk; }

    // The put functions need room made by reserve() beforehand.
    void put(char c) { data[size_t(used++)] = c; }
    void put(const char *text, int length);
    void putText(const char *text); // NUL-terminated
    void putUnsigned(quint64 value);
    void putSigned(qint64 value);
    // Right-aligned in `width` characters, blank-padded.
    void putUnsignedPadded(quint64 value, int width);
    void putHexByte(quint8 value);
    void putSpaces(int count);

private:
    Writer writer;
    std::vector<char> data;
    int used = 0;
    bool writeOk = true;
};
