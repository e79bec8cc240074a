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
// WinMain gets the module handle and the default show command; it reads the
// command line itself, in UTF-16, so it is given none here. Its result is the
// process's exit code.
extern "C" [[noreturn]] void InstallerEntryPoint() {
  char noArguments[] = "";
  ExitProcess(static_cast<UINT>(
      WinMain(reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr, noArguments, SW_SHOWDEFAULT)));
}
