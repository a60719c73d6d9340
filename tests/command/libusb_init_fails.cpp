// Preloaded into the command: libusb cannot start, as on a machine where
// its initialisation fails, so that the command's message for that can be
// seen without touching the machine's USB.
#include <libusb.h>

extern "C" int libusb_init(libusb_context**) { return LIBUSB_ERROR_OTHER; }
