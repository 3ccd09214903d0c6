#pragma once
// Loading a library at run time by name: LoadLibraryA, GetProcAddress, FreeLibrary.
//
// A name ending in ".dll" stands for the shared library "lib<base>.so" ("AquesTalkDa.dll" is
// "libAquesTalkDa.so"). A name without a folder is looked for in the program's own folder
// first, then by the system's normal library search; the current directory is never searched.
// A name with a folder is loaded from that path.

#include <string>
#include <string_view>

using HMODULE = void*;

// Returns the loaded library, or null when it cannot be loaded (missing, not a library, or
// one of its own dependencies missing). Symbols are bound at once and kept local.
HMODULE LoadLibraryA(const char* fileName);
// The address of an exported function or variable, or null when the library has none.
void* GetProcAddress(HMODULE module, const char* procName);
// Drops one reference to the library. Returns false for a null or invalid handle.
bool FreeLibrary(HMODULE module);

// The file name LoadLibraryA tries for 'name': ".dll" mapped to "lib<base>.so", the folder
// kept.
std::string SharedLibraryFileName(std::string_view name);
