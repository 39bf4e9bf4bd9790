#pragma once

#include <QString>

// The words of the help texts and of --version that differ between the
// platforms, so that each names only what exists where it runs: how else
// than Ctrl-C a command is asked to stop, what a name that leads elsewhere
// is called, and where the licences of the software shipped with the tool
// are. The platform's part is in platformhelp_<platform>.cpp.
namespace platformhelp {

// The requests that stop a command cleanly: "Ctrl-C, SIGTERM or SIGHUP" on
// POSIX.
QString stopRequests();
// The same with the exit status each leads to: "Ctrl-C (130), SIGTERM (143)
// or SIGHUP (129)".
QString stopRequestStatuses();
// A name that leads elsewhere: "link" on POSIX, "link or junction" on Windows.
QString linkNoun();
// Lines --version prints after the version (each ending in \n): on Windows
// where the notices of the libraries that come with the programs are, in
// programFolder; nothing on POSIX, where the system's packages carry them.
QString versionNotes(const QString &programFolder);

} // namespace platformhelp
