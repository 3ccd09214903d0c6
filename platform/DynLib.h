#pragma once
// Loading a library at run time by name: LoadLibraryA, GetProcAddress, FreeLibrary.
//
// A name ending in ".dll" stands for the shared library "lib<base>.so" ("AquesTalkDa.dll" is
// "libAquesTalkDa.so"). A name without a folder is looked for in the program's own folder
// first, then by the system's normal library search; the current directory is never searched.
// A name with a folder is loaded from that path.
//
// A file we name ourselves (with a folder, or found in the program's folder) is looked at
// before the loader maps it: it must be a regular file (a FIFO would keep the loader waiting
// for a writer) and, when it is an ELF object of this machine's kind, hold every segment its
// program headers promise (the loader maps them, and a mapped page past the end of the file
// faults when touched: a truncated library would crash the program instead of failing).

#include <string>
#include <string_view>

using HMODULE = void*;

// Returns the loaded library, or null when it cannot be loaded (missing, not a library, cut
// short, or one of its own dependencies missing; LastLibraryError says which). Symbols are
// bound at once and kept local.
HMODULE LoadLibraryA(const char* fileName);
// The address of an exported function or variable, or null when the library has none.
void* GetProcAddress(HMODULE module, const char* procName);
// Drops one reference to the library. Returns false for a null or invalid handle.
bool FreeLibrary(HMODULE module);

// Why the last LoadLibraryA or GetProcAddress of this thread failed: the loader's own words,
// or ours for a file not handed to it. Empty after a success.
const std::string& LastLibraryError();

// The file name LoadLibraryA tries for 'name': ".dll" mapped to "lib<base>.so", the folder
// kept.
std::string SharedLibraryFileName(std::string_view name);
// The file LoadLibraryA opens for 'name': its full path when it names a folder or lies in the
// program's folder, else the bare file name the system's search looks for.
std::string LibraryFileToLoad(std::string_view name);
