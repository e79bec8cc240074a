#pragma once

// The tessaline-pack command: checks the names, reads and compresses the
// input, proves the stream inflates back to it, and writes the package unit.
// Returns the process's exit status: 0 on success, 1 when the work fails and
// 2 for a usage error, after one line on stderr.
int RunPacker(int argc, char** argv);
