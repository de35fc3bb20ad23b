// Starting a window front end from a stub: the window plugin travels inside
// the stub's own file and is loaded from memory, so that nothing is written
// to disk and nothing beside the stub is ever loaded. The loading is shared
// by both self-extractors (window_loader.cpp); RunWindowFrontEnd is the ZIP
// one's (window_launch.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "sfxstub/console_ui.h"

namespace qm::sfx {

// Whether a window can be shown at all: a Wayland or X display, or a Qt
// platform named outright.
bool DisplayPresent();

// The program's own file name, without its folder.
std::string OwnFileName();

// Starts this program again in the terminal: the same arguments and
// --console. Does not return.
[[noreturn]] void RunConsoleInstead(int argc, char** argv);

// Loads the plugin image (an ELF shared object) through an anonymous memory
// file and returns its exported entry of that name; nullptr with *error set
// when the plugin could not be loaded (no Qt on this machine, say).
void* LoadWindowEntry(const unsigned char* image, size_t size, const char* entryName, std::string* error);

// Loads the plugin image as above and runs its window with the logic on the program's own file.
// Returns the exit status, or nullopt with *error set when the plugin
// could not be loaded (no Qt on this machine, say): the caller falls back
// to the console.
std::optional<int> RunWindowFrontEnd(const unsigned char* image, size_t size, const TCommandLine& line, int argc,
                                     char** argv, std::string* error);

}  // namespace qm::sfx
