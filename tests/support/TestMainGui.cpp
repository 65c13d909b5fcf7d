#include <QApplication>

#include "design/controls/ProductControlStyle.h"
#include "foundation/l10n/AppLanguage.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Window tests draw offscreen unless a display is asked for explicitly.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The app's controls look as the app gives them, not as the desktop's style would.
    tessaly::ProductControlStyle::installOnApplication();
    // Tests compare the texts and numbers as written, whatever the machine's language; a run that
    // asks for another language ($TESSALY_TEST_LANGUAGE) chooses it as the app does, from the
    // stored choice, and writes numbers as that language's country does ("48,0 kHz" in German).
    const char* language = std::getenv("TESSALY_TEST_LANGUAGE");
    const auto choice = language ? tessaly::appLanguageFromRawValue(language) : std::nullopt;
    if (choice) {
        tessaly::SettingsStore settings;
        tessaly::AppLanguagePreference::apply(*choice, settings);
        tessaly::L10n::chooseLanguage(settings);
        tessaly::L10n::pinNumberLocaleForTesting(QLocale(QString::fromUtf8(language)));
    } else {
        tessaly::L10n::pinLanguageForTesting(tessaly::L10n::sourceLanguage);
        tessaly::L10n::pinNumberLocaleForTesting(QLocale::c());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
