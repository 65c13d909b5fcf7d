#include <QApplication>

#include "foundation/l10n/L10n.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Window tests draw offscreen unless a display is asked for explicitly.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Tests compare the texts as written, whatever the machine's language.
    tessaly::L10n::pinLanguageForTesting(tessaly::L10n::sourceLanguage);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
