// Real boards, through libusb: an identifier stands for its vendor/product pair.
#pragma once

#include <memory>

#include "usbdevice/bus.h"

std::unique_ptr<usb::Bus> make_libusb_bus();
