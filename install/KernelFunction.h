#pragma once

#include <windows.h>

// A function of kernel32.dll found at run time, or null where this version of
// Windows lacks it: the program then still starts on systems without it.
FARPROC KernelFunction(const char* name);
