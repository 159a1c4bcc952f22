/* IDs of the dialog template, its controls and the icon: read by the resource
   script and by the window's code (which checks them against the window
   port's IDs), so this header holds preprocessor lines only. */
#ifndef QX17_APP_WIN32_RESOURCE_H
#define QX17_APP_WIN32_RESOURCE_H

#include "resources/resource_ids.h"

#define QX17_IDD_QX17UPDATER_DIALOG 102
#define QX17_IDC_LIST_LOG 1002
#define QX17_IDC_BTN_UPDATE 1003
#define QX17_IDC_PROGRESS 1004
#define QX17_IDC_STATIC_TIME 1005
#define QX17_IDC_BTN_CONNECT 1006

#endif
