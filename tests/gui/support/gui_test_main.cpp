// The front end's tests share one QApplication: widgets cannot exist without
// it, and Qt allows only one per process. The platform defaults to offscreen
// so the tests need no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Once a test has drawn text, Qt's font database holds fontconfig memory
  // that a death test forked from this process reports as leaked at its
  // exit; re-running the binary for each death test starts it clean.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  // QApplication takes the C library's locale from the environment; numbers
  // in the tests are compared in the C form.
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
