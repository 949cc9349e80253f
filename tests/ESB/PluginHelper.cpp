// A library that the plug-in "helped_plugin" needs, and that lies in that plug-in's folder only.

#include <kmr/KExport.h>

KMR_PLUGIN_API const char* HelperSuffix() {
    return " with its helper";
}
