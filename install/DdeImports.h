#pragma once

#include <windows.h>
// Needs the types that windows.h defines.
#include <ddeml.h>

// The DDE management library's functions, declared again as imports: the
// platform's header declares them as plain functions, so each call would go
// through a jump thunk of its own that the linker adds; called through the
// import table, they cost the installer none.
extern "C" {
__declspec(dllimport) UINT WINAPI DdeInitializeW(LPDWORD, PFNCALLBACK, DWORD, DWORD);
__declspec(dllimport) HSZ WINAPI DdeCreateStringHandleW(DWORD, LPCWSTR, int);
__declspec(dllimport) HCONV WINAPI DdeConnect(DWORD, HSZ, HSZ, PCONVCONTEXT);
__declspec(dllimport) UINT WINAPI DdeGetLastError(DWORD);
__declspec(dllimport) UINT WINAPI DdeQueryConvInfo(HCONV, DWORD, PCONVINFO);
__declspec(dllimport) HDDEDATA WINAPI
    DdeClientTransaction(LPBYTE, DWORD, HCONV, HSZ, UINT, UINT, DWORD, LPDWORD);
__declspec(dllimport) WINBOOL WINAPI DdeFreeStringHandle(DWORD, HSZ);
__declspec(dllimport) WINBOOL WINAPI DdeUninitialize(DWORD);
}
