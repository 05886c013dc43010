// Runs GoogleTest cases inside a QApplication (offscreen in CTest).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/language.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program starts: Qt's own texts in Chinese.
    kestrix::app::installTranslations(kestrix::app::Language::Chinese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
