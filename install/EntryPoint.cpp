#include <windows.h>

// The image's own base, which the linker defines: the module handle that
// Windows would give WinMain.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// The installer's entry point in place of the C runtime's start-up, which
// brings about 6.5 KiB of work this program never needs: pseudo-relocations,
// thread-local storage, static constructors and destructors, exception
// frames and the C argument vector. The program has none of them, and
// msvcrt.dll sets up its own heap and streams when it is loaded, so the
// extraction's buffered file writing works without the start-up. The linker
// is told to start here (install/CMakeLists.txt).
//
// WinMain gets what the start-up would give it: the module handle, the
// command line after the program's name, and the default show command. Its
// result is the process's exit code.
extern "C" [[noreturn]] void InstallerEntryPoint() {
  // The program's name ends at its closing quote when it is quoted, else at
  // the first space; the spaces after it are skipped too.
  char* arguments = GetCommandLineA();
  bool quoted = false;
  for (; *arguments != '\0'; ++arguments) {
    if (*arguments == '"') quoted = !quoted;
    if (*arguments == ' ' && !quoted) break;
  }
  while (*arguments == ' ') ++arguments;
  ExitProcess(static_cast<UINT>(
      WinMain(reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr, arguments, SW_SHOWDEFAULT)));
}
