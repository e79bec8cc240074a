#include <windows.h>

// Stands in for the application during install timings: the installer starts
// it with /install, and it must end at once so that the run measures the
// installer alone and nothing it started outlives the run.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
