// Per-user folders of the host, after the XDG base-directory conventions. Each is created on
// demand (parents too) with mode 0700 and handed out only when it is a real directory owned by
// this user; the runtime folder must also have no group or other access, since the named mutexes
// and published windows in it are trusted by name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kalvora::kernel {

// `$XDG_RUNTIME_DIR/kalvora`, else `/tmp/kalvora-$UID`. Errors are errno values (EACCES for a
// folder that is someone else's or open to others, ENOTDIR for a non-directory).
std::expected<std::string, int> RuntimeDir();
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

// Creates `path` (and missing parents, 0700) and checks it as described above. With `privateOnly`
// the folder must also grant nothing to group or others.
std::expected<void, int> EnsureDir(const std::string& path, bool privateOnly);

// A file name made from any UTF-16 text: [A-Za-z0-9_-] stand as they are, every other unit is
// written "%XXXX" (four upper-case hex digits). The mapping is one-to-one and the result can never
// hold '/', or be "." or "..". Texts whose escaped form exceeds `maxLength` are replaced by "#"
// and a 128-bit hash in hex (32 digits).
std::string EscapeName(std::u16string_view text, size_t maxLength);
// "#" and a 128-bit hash of `text` in hex: 33 characters from the file-name alphabet.
std::string HashName(std::string_view text);

}  // namespace kalvora::kernel
