// The front end's tests share one QApplication: widgets cannot exist without
// it, and Qt allows only one per process. The platform defaults to offscreen
// so the tests need no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child starts afresh from this program instead of a fork
  // of a process whose earlier widget tests loaded fonts and started Qt's
  // threads: such a fork inherits state it cannot clean up, and the leak
  // check at its exit fails the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  // QApplication takes the C library's locale from the environment; numbers
  // in the tests are compared in the C form.
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
