#pragma once

// One install run: finds the application's folder in the program-files folder,
// makes way for the new executable, writes it out of the package and starts it
// with "/install". Shows an error box when the run fails.
void InstallSequence();

// Asks a running copy of the application to close, over DDE, and gives it a
// moment to go. A request only: nothing is reported. Returns within
// ShutdownRequestBoundMs even when another program's window has stopped
// answering and the request can't get through.
void ShutdownRunningInstance();

// The longest the run waits for the request. Its own waits add up to 1.5 s
// (a 500 ms transaction, then a 1000 ms pause); the rest is room for a slow,
// busy machine to start the thread and reach the running copy.
constexpr unsigned long ShutdownRequestBoundMs = 5000;

// Frees `path` for the new executable: deletes the old file or, when it is
// held, moves it aside in its folder and registers it for deletion at the
// next restart. Nothing is reported; a file that could not be moved stays.
void QueueLockedFileForDeletion(const char16_t* path);
