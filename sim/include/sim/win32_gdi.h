// gdi32 of the simulated platform: device contexts, bitmaps, brushes, text
// and block transfers, recorded so that tests can read what was drawn.
#pragma once
