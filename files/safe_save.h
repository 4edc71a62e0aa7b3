// Saving a file so that an archive is never destroyed, and the checks that go with it.
#pragma once

#include <filesystem>
#include <string_view>

#include "i18n/dictionary.h"

namespace zev {

// Saves `bytes` as the file `path` so that the save either succeeds completely or leaves
// the previous file exactly as it was, and never reports success for bytes that did not
// land in a regular file. Returns the reason for a failure (a message naming the file),
// empty on success.
//
// - The bytes go to a temporary file with a short hidden name of fixed length in the
//   target's folder (".zev-" and six characters), so every name the file system accepts
//   can be saved; it is flushed to disk and then renamed over the target in one step.
//   A folder where no temporary file can be created refuses the save: the target is
//   never written in place.
// - A flush of the file or of its folder, or a rename, that the system refuses is a
//   failure (the folder's flush comes after the rename, so the new bytes may then be
//   under the name already); only a file system that cannot flush folders at all is
//   taken at its word.
// - A symbolic link is followed (chains too, and a dangling link, which then names the
//   file to create, as a shell's ">" would); the file it points to is replaced and the
//   link stays a link.
// - Everything CheckSaveTarget refuses is refused here, with the same message.
// - The replaced file keeps its permission bits and, where the system allows it, its
//   owner and group. A new file gets what a plain create gives it (umask, the folder's
//   default ACL). On Windows ReplaceFileW keeps the replaced file's attributes and
//   security; names longer than MAX_PATH are passed in their "\\?\" form.
// - POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked in the calling thread from the
//   creation of the temporary file until it has been renamed or removed, then the old
//   mask is restored and a signal that came meanwhile is delivered; so such a signal
//   never leaves the temporary file behind nor cuts the save short. Only the calling
//   thread is covered: a program with other threads must block or handle these signals
//   in them itself, or the kernel may deliver one to another thread mid-save.
// - A replaced file gets a new identity: another hard link to it keeps the old bytes.
[[nodiscard]] Text WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The same safe save, but it never replaces anything: the last step gives the temporary
// file the name atomically and fails if the name exists by then (a dangling symbolic
// link counts as existing; links are not followed). When that is the reason,
// *alreadyExists (if given) is set to true, otherwise to false.
[[nodiscard]] Text WriteNewFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                 bool* alreadyExists);

// What WriteFileAtomically would refuse, checked without writing anything: an empty
// name; a missing folder; a name that is a folder or not a regular file (a device, a
// FIFO, a socket; on Windows also a device name such as CON, NUL or COM5.zev); an
// existing file the user may not write to (no write permission as access() judges it,
// so root may write a mode-444 file as the shell lets it; on Windows the read-only
// attribute or the file's security); a folder where no temporary file can be created;
// on POSIX also a file of another user in a folder with the sticky bit, which only its
// owner may replace. Returns the reason as a full message naming the file, empty when a
// save can go ahead (it may still fail, on a full disk for one).
[[nodiscard]] Text CheckSaveTarget(const std::filesystem::path& path);

// True when both names exist and are the same file: the same path spelled another way,
// through a symbolic link or a hard link. False when either does not exist.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether Windows takes the file name for a device rather than a file: CON, PRN, AUX,
// NUL, COM1..COM9, LPT1..LPT9 (with the superscript digits 1..3 too), CONIN$ and CONOUT$,
// in any letter case, with any extension and with spaces before it ("COM5.zev" is the
// serial port). Only the last part of `name` counts (after "/", "\\" or a drive's
// "X:"). The same on every system; saves and reads apply it on Windows.
bool IsWindowsDeviceName(std::string_view name);

}  // namespace zev
