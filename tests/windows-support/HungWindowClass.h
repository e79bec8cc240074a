#pragma once

// The window class of the program that stops pumping messages, and the title
// that its window gets once its thread has stopped.
constexpr wchar_t kHungWindowClass[] = L"TessalineTestHungWindow";
constexpr wchar_t kHungWindowTitle[] = L"stopped";
