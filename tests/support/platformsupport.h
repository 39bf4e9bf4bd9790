#pragma once
// What the tests need of the operating system beyond Qt, and what a test
// that needs something Windows does not have says when it skips there. One
// source file per platform: platformsupport_posix.cpp, platformsupport_win.cpp.

#include <QString>
#include <QtGlobal>

class QProcess;

namespace testsupport {

// Things some tests need that only Linux offers.
enum class PlatformFeature {
    PseudoTerminals,    // openpty: what the tool shows only on a terminal
    ProcessSignals,     // kill(2) of SIGINT or SIGTERM to a child
    FileSizeLimits,     // RLIMIT_FSIZE, a full disk for one process
    FullDevice,         // /dev/full, a file that takes nothing
    SymbolicLinks,      // symbolic links made by the test (QFile::link)
    NamedPipes,         // mkfifo: a reader behind a file name
    PreloadedLibraries, // LD_PRELOAD: a stand-in for a system call
    ProcessFileSystem,  // /proc: a process's open files, threads, memory
    LinuxPrograms,      // sh, ls ... started by the test
    SocketQueueCounts,  // SIOCOUTQ: bytes sent and not yet acknowledged
    FolderWriteBits,    // a folder's write permission bits (chmod) keep files out
    FilePermissionBits, // a file's permission bits for its group and others (chmod)
    ReplacingOpenFiles, // removing or renaming over a file another process holds open
    ChildDescriptors,   // a child's standard descriptors closed or replaced between fork and exec
    Junctions,          // directory junctions (NTFS mount points), Windows' own kind of link
};

// Empty where this platform has `feature`; otherwise why a test that needs
// it cannot run here.
QString missingFeature(PlatformFeature feature);

// The system's reason, as QFile gives it, why a file that does not exist
// cannot be opened ("No such file or directory" on Linux; Windows words it
// in its own language).
QString fileNotFoundReason();

// Text as a program of this system writes it to stdout or stderr: lines end
// in "\r\n" on Windows.
QString nativeLineEnds(const QString &text);

// A program's file name on this system: "NAME.exe" on Windows, where a
// program's help shows it so.
QString programFileName(const QString &name);

// Sends SIGINT or SIGTERM to a process, as kill(2) does; false where there
// are no such signals (Windows) or it failed.
bool sendSignal(qint64 processId, int signalNumber);

// Whether `signalNumber` was sent to the process and is not yet taken by
// it (still pending): two signals of the same kind sent while the first is
// pending arrive as one. False where there are no such signals.
bool signalPending(qint64 processId, int signalNumber);

// Holds a process where it is (SIGSTOP, as a suspended machine holds all
// its programs) and lets it go on (SIGCONT); false where there are no such
// signals (Windows: ProcessSignals) or it failed.
bool holdProcess(qint64 processId);
bool resumeProcess(qint64 processId);

// Called in a child process between fork and exec (QProcess on Linux):
// the child ends when the test does, also when the test crashes.
void endWithParent();

// How many handles of this process are open on `file` (a canonical path),
// from /proc/self/fd; -1 where that cannot be seen.
int handlesOpenOn(const QString &file);

// Starts `ls -l /proc/self/fd/` the way any program start does (fork and
// exec, closing nothing itself), its output into listingFile, and returns
// that listing: a line "... -> FILE" for each handle the child holds. Empty
// when it could not be run.
QString handlesOfNewChild(const QString &listingFile);

// The file an open handle (a C runtime file descriptor, as
// QFileDevice::handle() gives) refers to, canonical; empty if unknown.
QString fileOfHandle(int handle);

// The writing end of a new pipe whose reading end is closed already (a
// reader that went away), to be a child's stdout; -1 where there is none
// (ChildDescriptors). closeDescriptor() gives it back.
int pipeWithoutReader();
void closeDescriptor(int descriptor);

// Called in a child between fork and exec (QProcess on Linux): stdout
// becomes `stdoutReplacement` unless it is -1, then the standard
// descriptors (0 to 2) whose bit is set in `closedMask` are closed.
void arrangeChildDescriptors(int stdoutReplacement, int closedMask);

// Makes `junction` a directory junction to the folder `target` (which
// exists); false with the system's reason in *error where that fails or
// there are none (Junctions).
bool makeJunction(const QString &junction, const QString &target, QString *error);

// What a name is, as lstat(2) sees it (a link is not followed): "file",
// "folder", "link", "FIFO", "character device", "block device", "socket" or
// "missing"; on Windows only file, folder, link or missing.
QString nodeKind(const QString &path);

// Makes `path` a character device node with the numbers of the device
// `like` (/dev/null's, /dev/full's), which the test opens for writing once:
// a device of the test's own, in its own folder, that a tool gone wrong may
// replace without harm. False where that cannot be: not root, a file system
// mounted without devices, Windows.
bool makeCharacterDeviceLike(const QString &path, const QString &like);
// Makes `path` a block device node of numbers no driver has (it cannot be
// opened), so that a tool's refusal of a disk is tried without one. False
// where that cannot be (not root, Windows).
bool makeBlockDeviceWithoutDriver(const QString &path);

// Whether this process runs as root, whom permission bits keep out of
// nothing.
bool runsAsRoot();
// Whether a child of root can go on as the user nobody: false in a user
// namespace that maps root alone (as tools/netns-run makes one), and where
// there are no such users (Windows).
bool childCanRunAsNobody();
// Called in a child between fork and exec (QProcess on Linux): a child of
// root goes on as the user nobody (where childCanRunAsNobody()), whom the
// permission bits keep out of a read-only folder; nothing for an ordinary
// user. Should it fail, the child ends with status 127.
void withoutRootPrivileges();

// The number of threads this process has now.
int threadsOfThisProcess();

// Children started from now on get the default action for SIGPIPE (the
// end), as from a shell; nothing where there is no SIGPIPE.
void defaultActionOnBrokenPipe();

// Ends a child that has no way to stop cleanly (the simulator): SIGTERM,
// then SIGKILL after timeoutMs; on Windows, where asking a console program
// to end (QProcess::terminate) does nothing, at once. Waits for its end.
void endChild(QProcess &process, int timeoutMs);

} // namespace testsupport

// Skips the current test function (or row) where the platform lacks `feature`.
#define KAVEL_SKIP_WITHOUT(feature)                                                                                    \
    do {                                                                                                               \
        const QString kavelMissing = testsupport::missingFeature(testsupport::PlatformFeature::feature);               \
        if (!kavelMissing.isEmpty())                                                                                   \
            QSKIP(qPrintable(kavelMissing));                                                                           \
    } while (false)
