#pragma once

// One install run: finds the application's folder in the program-files folder,
// makes way for the new executable, writes it out of the package and starts it
// with "/install". Shows an error box when the run fails.
void InstallSequence();

// Asks a running copy of the application to close, over DDE, and gives it a
// moment to go. A request only: nothing is reported.
void ShutdownRunningInstance();

// Frees `path` for the new executable: deletes the old file or, when it is
// held, moves it aside in its folder and registers it for deletion at the
// next restart. Nothing is reported; a file that could not be moved stays.
void QueueLockedFileForDeletion(const char16_t* path);
