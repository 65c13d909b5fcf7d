#include <QCoreApplication>

#include "foundation/l10n/L10n.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Tests compare the texts as written, whatever the machine's language.
    tessaly::L10n::pinLanguageForTesting(tessaly::L10n::sourceLanguage);
    tessaly::L10n::pinNumberLocaleForTesting(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
