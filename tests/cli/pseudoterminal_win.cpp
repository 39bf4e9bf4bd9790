#include "pseudoterminal.h"

namespace toolprocess {

// Windows has no pseudo-terminals: never open; the tests that need one skip
// there first (testsupport::PlatformFeature::PseudoTerminals).
PseudoTerminal::PseudoTerminal(int) {}

PseudoTerminal::~PseudoTerminal() = default;

void PseudoTerminal::drain() {}

const QByteArray &PseudoTerminal::shown()
{
    return output;
}

bool PseudoTerminal::type(const QByteArray &)
{
    return false;
}

bool PseudoTerminal::echoes() const
{
    return false;
}

bool PseudoTerminal::resize(int, int)
{
    return false;
}

bool PseudoTerminal::waitForShown(QProcess &, const QByteArray &, const QDeadlineTimer &)
{
    return false;
}

bool PseudoTerminal::waitForFinished(QProcess &, const QDeadlineTimer &)
{
    return false;
}

} // namespace toolprocess
