// Runtime wiring of the registry: which file backs HKEY_CURRENT_USER.
#pragma once

#include <string>

namespace kalvora::registry {

// Backs HKEY_CURRENT_USER with `path` from now on (the runtime passes --registry FILE or
// DefaultPath()). Open key handles stay valid and refer to the new file. Until this is called the
// default path is used.
void UseFile(std::string path);
// `$XDG_CONFIG_HOME/kalvora/registry.reg` when XDG_CONFIG_HOME is set to an absolute path, else
// `$HOME/.config/kalvora/registry.reg`. Nothing is created here; the first write creates the
// folders (0700).
std::string DefaultPath();

}  // namespace kalvora::registry
