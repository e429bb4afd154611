// The main of every test program: GoogleTest's, with the harness reporter installed, so that
// what the layers below find wrong while a test runs (a modal dialog nothing answers) fails
// that test at once.
#include <gtest/gtest.h>

#include "platform/kernel/test_harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  platform::SetHarnessReporter([](const std::string& failure) { ADD_FAILURE() << failure; });
  return RUN_ALL_TESTS();
}
