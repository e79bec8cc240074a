#pragma once

#include <windows.h>

// An installer that runs elevated hears nothing from a copy of the
// application that runs at a lower integrity level: the system drops the
// window messages such a copy sends up, DDE's replies among them. These let
// in the two replies of a conversation that the installer started
// (WM_DDE_ACK, WM_DDE_TERMINATE) and nothing else, for as short a time as the
// request needs. Both calls are looked up at run time: systems before Vista
// have neither and need neither.

// For the whole process, around the connection: the server answers the
// broadcast at a window that DDE makes inside the call, before it can be
// named. `allow` false takes the allowance back.
void AllowDdeRepliesToProcess(bool allow);

// For one window of the request: the conversation's own, which receives the
// rest of the replies and goes with the conversation. Where the system can
// only allow messages process-wide, it does that instead, until the request
// takes the allowance back.
void AllowDdeRepliesTo(HWND window);
