#pragma once

#include "base/ProcessEnd.h"

#include <QtTest>

// QTEST_MAIN and QTEST_GUILESS_MAIN, ended as the program ends (see
// FinishProcess): the application object and the test object are gone
// before the process ends.
#define OMBRIX_TEST_MAIN_WRAPPER(TestObject, ...) \
    static int RunTestObject(int argc, char* argv[]) \
    { \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    } \
    int main(int argc, char* argv[]) \
    { \
        return FinishProcess(RunTestObject(argc, argv)); \
    }

#define OMBRIX_TEST_MAIN(TestObject) OMBRIX_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define OMBRIX_TEST_GUILESS_MAIN(TestObject) \
    OMBRIX_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
