#include "support/filesizelimit.h"

namespace testsupport {

// Windows has no file size limit per process: never valid.
struct FileSizeLimit::Previous
{};

FileSizeLimit::FileSizeLimit(qint64, Signal) {}

FileSizeLimit::~FileSizeLimit() = default;

void FileSizeLimit::limitThisProcess(qint64, Signal) {}

} // namespace testsupport
