// Per-user folders of the host, after the XDG base-directory conventions. Each is created on
// demand (parents too) with mode 0700 and handed out only when it is a real directory owned by
// this user; the runtime folder must also have no group or other access, since the named mutexes
// and published windows in it are trusted by name.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::kernel {

// `$XDG_RUNTIME_DIR/kalvora`, else `run` in the state folder (below). Never a shared name in /tmp:
// any user can make /tmp/NAME first, and plant a folder open to all, a link or a file there.
// The user's state folder is reached through the home folder, which no one else can write, and
// is the same for every instance of the user, as the single-instance check needs. Errors are errno
// values (EACCES for a folder that is someone else's, a link or open to others, ENOTDIR for a
// non-directory).
std::expected<std::string, int> RuntimeDir();
// Empty when the runtime folder is usable; else why it is refused, as a sentence for stderr and
// the trace (what is there, whose it is, its mode, and what to do).
std::string RuntimeDirRefusal();
// The same for the user's state folder (below, without a profile).
std::string StateDirRefusal();
// `$XDG_STATE_HOME/kalvora`, else `~/.local/state/kalvora`; under a profile (UseStateProfile)
// the profile's folder inside it.
std::expected<std::string, int> StateDir();
// Keeps this run's state apart: StateDir() becomes `<state>/kalvora/<name>` (the built-in modem
// emulator's runs keep their own registry, device clock and network time). `name` is one plain
// folder name; empty restores the user's own state folder.
void UseStateProfile(std::string name);
// `$XDG_CONFIG_HOME/kalvora`, else `~/.config/kalvora`.
std::expected<std::string, int> ConfigDir();
// The path ConfigDir() names, without creating or checking the folder.
std::expected<std::string, int> ConfigDirPath();

// Creates `path` (and missing parents, 0700) and checks it as described above: the folders on
// the way (and links among them) belong to this user or root and no one else may write them
// (a root folder with the sticky bit, /tmp, excepted), and this user may write the folder.
// With `privateOnly` the folder must also grant nothing to group or others.
std::expected<void, int> EnsureDir(const std::string& path, bool privateOnly);

// Opens `path` with `flags` (O_CLOEXEC and O_NOCTTY are added) only when it is a regular file:
// O_NONBLOCK keeps a FIFO or a device from blocking the open itself, fstat then refuses anything
// but a regular file (EISDIR for a folder, ENXIO for a FIFO, socket or device). The descriptor is
// blocking again when handed back.
std::expected<int, int> OpenRegularFile(const std::string& path, int flags, unsigned mode);
// The whole of a small regular file (at most `maxBytes`), or nullopt when it is missing, not a
// regular file, larger or unreadable.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes);
// "a folder", "a FIFO", "a symbolic link", ... for messages.
const char* FileTypeName(unsigned mode);

// A file name made from any UTF-16 text: [A-Za-z0-9_-] stand as they are, every other unit is
// written "%XXXX" (four upper-case hex digits). The mapping is one-to-one and the result can never
// hold '/', or be "." or "..". Texts whose escaped form exceeds `maxLength` are replaced by "#"
// and a 128-bit hash in hex (32 digits).
std::string EscapeName(std::u16string_view text, size_t maxLength);
// "#" and a 128-bit hash of `text` in hex: 33 characters from the file-name alphabet.
std::string HashName(std::string_view text);

}  // namespace kalvora::kernel
