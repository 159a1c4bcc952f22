/* IDs of the resources the updater carries. Read by the C++ code and by the
   Windows resource scripts, so this header holds preprocessor lines only. */
#ifndef QX17_RESOURCES_RESOURCE_IDS_H
#define QX17_RESOURCES_RESOURCE_IDS_H

#define QX17_IDR_MAINFRAME 128      /* the application icon */
#define QX17_IDR_XML_VARIANT0 129   /* descriptor of variant 0, type "RT_XML" */
#define QX17_IDR_BIN_VARIANT0 130   /* firmware image of variant 0, type "RT_BIN" */
#define QX17_IDR_XML_VARIANT1 131
#define QX17_IDR_BIN_VARIANT1 132

#endif
