// The program's module and its resources: the compiled resource file embedded in the
// executable, indexed once, read-only afterwards. The window-system calls FindResourceW,
// LoadResource, SizeofResource, LockResource and LoadStringW (host/api/window.h) answer from it.
#pragma once

#include <optional>
#include <string>

#include "host/api/window.h"
#include "host/resources/res_file.h"
#include "host/resources/resource_module.h"
#include "host/resources/templates.h"

namespace kalvora::resources {

// The handle GetModuleHandleW(nullptr) returns: a fixed pseudo handle, never null.
HMODULE ProgramModule();
// The embedded resource file of the program, indexed on first use. If the embedded bytes could
// not be read (a build fault), the module is empty and every lookup fails.
const ResourceModule& ProgramResources();
// The bytes of the embedded resource file.
std::span<const uint8_t> EmbeddedResFile();
// The module a handle stands for: the program's for ProgramModule() and for nullptr (as the
// platform takes a null instance to mean the executable), else nullptr.
const ResourceModule* ModuleFromHandle(HMODULE module);

// Convenience for the window manager: find and parse by number in a module.
std::optional<Menu> LoadMenuResource(HMODULE module, int id);
std::optional<SoftKeyBar> LoadSoftKeyBar(HMODULE module, int id);
std::optional<DialogTemplate> LoadDialogResource(HMODULE module, int id);
// String `id`, or an empty string when it is missing.
std::u16string LoadString(HMODULE module, unsigned id);

}  // namespace kalvora::resources
