#pragma once

// The window class of the program that stops pumping messages.
constexpr wchar_t kHungWindowClass[] = L"TessalineTestHungWindow";
