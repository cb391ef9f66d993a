// Pictures of windows for the README: what a window shows on the screen,
// saved as a 24-bit BMP file (the lane converts it to PNG).
#pragma once

#include <windows.h>

#include <string>

namespace winhost {

// The folder the pictures go to; empty when the run takes none.
const std::string& PictureFolder();
void SetPictureFolder(const std::string& folder);

// Brings the window's painting up to date and saves its whole rectangle,
// frame and caption included. False with the reason in `error`.
bool SaveWindowPicture(HWND window, const std::string& path, std::string* error);

}  // namespace winhost
