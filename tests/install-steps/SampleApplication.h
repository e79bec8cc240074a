#pragma once

#include <string>

#include "payload/PayloadPackage.h"
#include "tests/windows-support/WindowsSupport.h"

// The built sample application, as Wine sees it.
inline std::wstring SampleApplicationPath() {
  return WindowsPathOfBuildFile(TESSALINE_SAMPLE_APPLICATION_FILE);
}

// The executable's file name in the package, e.g. "Tessaline.exe".
inline std::wstring PackageExecutableName() {
  return std::wstring(reinterpret_cast<const wchar_t*>(ExecutableName));
}

// A fresh copy of the sample application under the package's executable
// name in `folder`, which is made anew. Empty on failure.
inline std::wstring CopySampleApplicationInto(const std::wstring& folder) {
  RemoveTree(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring path = folder + L"\\" + PackageExecutableName();
  if (!CopyFileW(SampleApplicationPath().c_str(), path.c_str(), FALSE)) return L"";
  return path;
}
