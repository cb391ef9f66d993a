// Resource ids of the two dialogs and the settings dialog's controls. Read by
// the C++ sources, by windres and by the simulated platform's template reader,
// so it holds nothing but #define lines.
#pragma once

#define IDD_CONFIG 101
#define IDD_STATUS 102

#define IDC_DEVICE_LIST 1001
#define IDC_VOLUME 1002
#define IDC_GAPLESS 1003
#define IDC_DEFAULTS 1005
#define IDC_OPEN_STATUS 1018
#define IDC_INPUT_BAR 1019
#define IDC_INPUT_LABEL 1020
#define IDC_PACKET_BAR 1021
#define IDC_PACKET_LABEL 1022
#define IDC_COUNT_BAR 1023
#define IDC_COUNT_LABEL 1024
#define IDC_LOG_VOLUME 1025
#define IDC_LOGGING 1026
#define IDC_STATIC -1
