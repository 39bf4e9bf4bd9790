#pragma once
// Makes writes beyond a size fail with EFBIG, like a disk that fills up:
// the process's file size limit (RLIMIT_FSIZE). Linux only
// (filesizelimit_posix.cpp); Windows has no such limit
// (filesizelimit_win.cpp: never valid), and the tests skip there first
// (testsupport::PlatformFeature::FileSizeLimits).

#include <QtGlobal>

#include <memory>

namespace testsupport {

// For the lifetime of the object. SIGXFSZ is ignored meanwhile, unless the
// test leaves it to the code under test (Signal::Default).
class FileSizeLimit
{
public:
    enum class Signal { Ignored, Default };
    explicit FileSizeLimit(qint64 maxBytes, Signal signal = Signal::Ignored);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isValid() const { return valid; }

    // In a child between fork and exec (QProcess on Linux): the limit for
    // the rest of the child's life, with SIGXFSZ as given.
    static void limitThisProcess(qint64 maxBytes, Signal signal);

private:
    struct Previous;
    std::unique_ptr<Previous> previous;
    bool valid = false;
};

} // namespace testsupport
