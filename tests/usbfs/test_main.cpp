/*
 * Hands argv to run_under_preload before GoogleTest strips its own flags.
 */
#include <gtest/gtest.h>

#include "emulated_bus.h"

int main(int argc, char** argv) {
  usbfs::run_under_preload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
