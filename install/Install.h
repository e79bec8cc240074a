#pragma once

#include <windows.h>

#include "common/PathBuffer.h"

// How a run ended: the new executable in place and started, or why not.
enum class InstallResult {
  Installed,
  // The new executable could not be created, or could not take the old
  // one's place (a copy holds it so that it can't even be moved).
  CouldNotCreateFile,
  // Writing or checking the new executable failed, or it could not be
  // started.
  Failed,
  // Another run for the same application did not finish in time.
  AnotherRunInProgress,
};

// One install run: finds the application's folder in the program-files folder,
// writes the new executable beside the old one and checks it, asks a running
// copy to close, puts the new executable in the old one's place and starts it
// with "/install". A run that fails leaves the old executable where it was.
// Shows nothing: the caller tells the user.
InstallResult InstallSequence();

// Asks a running copy of the application to close, over DDE, and waits for
// it to go. In two halves, so that the run can write the new executable
// while DDE starts and finds the copy: Begin touches no running copy;
// Finish sends "Shutdown()" only when `sendShutdown` (the new executable is
// ready), and returns within ShutdownRequestBoundMs even when another
// program's window has stopped answering and the request can't get through.
void BeginShutdownRequest();
void FinishShutdownRequest(bool sendShutdown);
// Both halves at once.
void ShutdownRunningInstance();

// The longest the run waits for the request once it has decided. Its own
// waits add up to 1.5 s (a 500 ms transaction, then at most CopyExitBoundMs
// for the copy to go); the rest is room for a slow, busy machine to reach
// the running copy.
constexpr DWORD ShutdownRequestBoundMs = 5000;
// The longest a copy that was asked to close is waited for.
constexpr DWORD CopyExitBoundMs = 1000;

// Moves the old executable at `path` out of the way, to the first free name
// "QueuedToDelete<n>.dat" of its folder, and names that in `aside`. False
// when there is none, or it could not be moved: it is then still at `path`.
bool SetAsideOldExecutable(const char16_t* path, PathBuffer aside);

// Deletes a set-aside executable or, while a running copy holds it,
// registers it for deletion at the next restart.
void QueueLockedFileForDeletion(const char16_t* path);

// Moves the written executable to `path`, replacing the old one, which is
// deleted or, when held, set aside and queued for deletion. False when it
// could not: the old executable is then back at `path` and the written one
// where it was.
bool PutExecutableInPlace(const char16_t* written, const char16_t* path);

// One run at a time for the same application, held beside the executable
// at `target` (its folder exists). Acquire waits at most RunLockBoundMs for
// another run to end; false when it did not. A run goes on without the lock
// when the system can't give it one.
bool AcquireRunLock(const char16_t* target);
// Called once the new copy is started (`started` is its process, or null):
// that copy is given up to HandOverBoundMs to come up, so that a run that
// follows finds and closes it rather than start a second one beside it.
void ReleaseRunLock(HANDLE started);

// A run's own waits add up to ShutdownRequestBoundMs twice and
// HandOverBoundMs; the rest is room for writing a large executable on a
// slow, busy machine.
constexpr DWORD RunLockBoundMs = 60000;
constexpr DWORD HandOverBoundMs = 10000;
