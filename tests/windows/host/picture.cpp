#include "picture.h"

#include <vector>

#include "files.h"

namespace winhost {
namespace {

std::string g_folder;

std::string Failed(const char* call) { return std::string(call) + " failed, error " + std::to_string(GetLastError()); }

}  // namespace

const std::string& PictureFolder() { return g_folder; }

void SetPictureFolder(const std::string& folder) { g_folder = folder; }

bool SaveWindowPicture(HWND window, const std::string& path, std::string* error) {
    // The window's thread paints it before this returns, frame and controls
    // included; then the screen holds the whole picture.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT rect;
    if (!GetWindowRect(window, &rect)) return *error = Failed("GetWindowRect"), false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return *error = "the window has no area", false;

    HDC screen = GetDC(nullptr);
    HDC memory = screen ? CreateCompatibleDC(screen) : nullptr;
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, width, height) : nullptr;
    bool copied = false;
    std::vector<BYTE> pixels;
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as a BMP file stores it
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    info.biSizeImage = stride * static_cast<DWORD>(height);
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
        SelectObject(memory, old);
        if (copied) {
            pixels.resize(info.biSizeImage);
            copied = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
            if (!copied) *error = Failed("GetDIBits");
        } else {
            *error = Failed("BitBlt");
        }
    } else {
        *error = Failed(screen ? (memory ? "CreateCompatibleBitmap" : "CreateCompatibleDC") : "GetDC");
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
    if (!copied) return false;

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + info.biSizeImage;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
    bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
    bytes.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    if (!WriteBytes(path, bytes)) return *error = "cannot write " + path, false;
    return true;
}

}  // namespace winhost
