/*
 * Follows a tab's volume and mute from a web page to the quick panel and back, with a real
 * browser. A small local server plays a tone and learns the page's volume, and the extension
 * reports the tab to the bridge. The controller isn't given the bridge object: the two meet in the
 * exchange folder, whose path both receive. The page server runs on the test's own thread, so the
 * waits have to process events. A volume change counts as done once the controller's entry or the
 * row has settled and the page itself reports the value.
 */
#include "BrowserTabFixtures.h"
#include "HeadlessChromium.h"

#include "browser/BrowserLocalBridge.h"
#include "browser/BrowserTabController.h"
#include "browser/ChromiumLocalExtension.h"
#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "browser/views/BrowserTabVolumeView.h"
#include "foundation/Identity.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "telemetry/core/AppAnalytics.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The limit for each wait. A wait ends as soon as its condition holds, so the length costs time
// just when something fails.
constexpr int patience = 120'000;  // ms: a browser starting on a loaded machine

class NoRunningBrowsers final : public RunningBrowserSource {
public:
    std::set<BrowserKind> runningBrowsers() const override { return {}; }
};

// One second of a 440 Hz tone, 16-bit mono at 8 kHz, as a WAV file.
QByteArray toneWav() {
    // 8000 samples of 2 bytes make 16000 bytes of data. One second holds 440 whole periods, so the
    // looped file joins up without a click.
    constexpr int rate = 8000;
    QByteArray samples;
    for (int i = 0; i < rate; ++i) {
        // The peak of 8000 stays well below 32767, the largest qint16, so the cast can't overflow.
        const auto value = static_cast<qint16>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / rate)));
        samples.append(reinterpret_cast<const char*>(&value), 2);
    }
    // Both helpers copy the bytes as they lie in memory, which gives the little-endian order WAV
    // needs on a little-endian machine.
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows it: 36 header bytes plus 16000 of samples, so 16036. The
    // byte rate is 8000 * 2 = 16000.
    return "RIFF" + le32(36 + samples.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
           le32(rate * 2) + le16(2) + le16(16) + "data" + le32(samples.size()) + samples;
}

// A local web server for one page that plays the tone and tells the server its media volume.
class TonePage {
public:
    TonePage() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/tone.html"; }
    std::optional<double> mediaVolume() const { return mediaVolume_; }

private:
    void answer(QTcpSocket* socket) {
        // A request can arrive in pieces. Until its first line is complete nothing is read, and a
        // later readyRead comes back here.
        if (!socket->canReadLine()) return;
        const QList<QByteArray> request = socket->readLine().split(' ');
        socket->readAll();
        const QUrl target(QString::fromLatin1(request.value(1)));
        QByteArray type = "text/plain", body;
        if (target.path() == "/tone.html") {
            type = "text/html";
            body = "<!doctype html><title>Tone</title><audio id=tone src=\"/tone.wav\" loop autoplay></audio><script>"
                   "const tone = document.getElementById('tone'); tone.play().catch(() => {});"
                   "setInterval(() => fetch('/volume?v=' + tone.volume).catch(() => {}), 200);</script>";
        } else if (target.path() == "/tone.wav") {
            type = "audio/wav";
            body = toneWav();
        } else if (target.path() == "/volume") {
            // A value that isn't a number leaves the last good reading in place.
            bool ok = false;
            const double volume = QUrlQuery(target).queryItemValue("v").toDouble(&ok);
            if (ok) mediaVolume_ = volume;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes once the written bytes have gone out, in line with the Connection header above.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    // Empty until the page's first report; after that the page sends one about every 200 ms.
    std::optional<double> mediaVolume_;
};

bool somethingListensOn(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(2000);
}

// The shipped extension, prepared as a user prepares it, in a real browser: it pairs with the
// bridge, reports the tab that plays a tone, and applies the volume the controller sets.
TEST(ChromiumBridgeEndToEnd, ShippedExtensionReportsAToneTabAndTakesItsVolume) {
    if (!HeadlessChromium::executable()) GTEST_SKIP() << "no chromium on this machine";
    if (somethingListensOn(49672)) GTEST_SKIP() << "127.0.0.1:49672 is taken: the extension would pair there first";
    ScopedXdgHome home;
    ChromiumLocalExtension::resetReadyRevisions();
    const fs::path extension = ChromiumLocalExtension::preparedFolder(BrowserKind::chrome);
    const fs::path exchange = home.root() / "exchange";
    fs::create_directories(exchange);

    SystemClock clock;
    QtScheduler scheduler(clock);
    SettingsStore settings;
    RecordingAppAnalytics usage;
    BrowserLocalBridge bridge({scheduler, settings, [&usage]() -> AppAnalytics& { return usage; },
                               std::string(identity::developmentBundleID), [exchange] { return exchange; },
                               ChromiumLocalExtension::readyRevision, tcpPeerOwner, 49673});
    try {
        // A port held by another program says nothing about the code under test, so that case
        // skips instead of failing.
        bridge.start();
    } catch (const BrowserBridgeError&) {
        GTEST_SKIP() << "127.0.0.1:49673 is taken by another program";
    }

    NoRunningBrowsers running;
    UnavailableSafariExtensionService safari;
    InlineExecutor mainThread;
    BrowserTabController controller{BrowserTabController::Services{
        clock, settings, [exchange] { return exchange; }, running, safari, mainThread, std::nullopt}};

    // Declared before chromium, so the browser is gone before its page server is.
    TonePage page;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString((home.root() / "home").string()));
    HeadlessChromium chromium(home.root() / "profile", extension, environment);
    chromium.setPage(page.url());
    // Without this the browser may refuse play() until the user clicks. The page swallows that
    // refusal, so the test would see no more than a tab that isn't playing.
    chromium.addArguments({"--autoplay-policy=no-user-gesture-required"});
    std::string error;
    ASSERT_TRUE(chromium.start(error)) << error;

    // Refreshes on each call, so polling it inside qWaitFor is what brings new reports into the
    // controller.
    auto toneEntry = [&]() -> std::optional<BrowserTabEntry> {
        controller.refresh();
        for (const auto& entry : controller.entries())
            if (entry.browser == BrowserKind::chrome && entry.tab.title == "Tone") return entry;
        return std::nullopt;
    };
    // qWaitFor runs the event loop between polls, and the page server answers only then. A plain
    // sleep would leave the browser without its page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toneEntry().has_value(); }, patience)) << chromium.output();
    const BrowserTabEntry entry = *toneEntry();
    EXPECT_TRUE(entry.tab.playing);
    EXPECT_EQ(entry.tab.volume, 1);
    EXPECT_EQ(controller.connectedBrowsers(), std::set<BrowserKind>{BrowserKind::chrome});
    const auto snapshotFile = exchange / (entry.session + ".snapshot");
    ASSERT_TRUE(fs::exists(snapshotFile));
    EXPECT_EQ(BrowserTabSnapshot::decode(readText(snapshotFile)).extensionRevision,
              ChromiumLocalExtension::revision(extension))
        << "the extension names the files it runs";

    ASSERT_TRUE(controller.set(entry, 0.3, std::nullopt, false));
    // The reported volume, the absence of a pending command and the page's own audio element must
    // all agree at the same moment. The page's word is needed because a report alone doesn't show
    // that the sound changed.
    const bool confirmed = QTest::qWaitFor([&] {
        const auto now = toneEntry();
        return now && std::abs(now->tab.volume - 0.3) < 1e-9 && !controller.pendingCommand(now->id()) &&
               page.mediaVolume() && std::abs(*page.mediaVolume() - 0.3) < 1e-6;
    }, patience);
    EXPECT_TRUE(confirmed) << "page volume " << page.mediaVolume().value_or(-1) << "\n" << chromium.output();
    EXPECT_EQ(controller.errorMessage(), std::nullopt) << "confirmed by the next report, no failure shown";

    // A mute click mutes the tab in the browser; the next click lifts the browser's mute only, and
    // the page keeps its volume.
    for (const bool muted : {true, false}) {
        // Taken anew for each click, so the second toggle gets an entry that already shows the tab
        // as muted.
        const auto shown = toneEntry();
        ASSERT_TRUE(shown);
        controller.toggleMute(*shown);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto now = toneEntry();
            return now && now->tab.muted == muted && now->tab.browserMuted == muted && !controller.pendingCommand(now->id());
        }, patience)) << "muted " << muted << "\n" << chromium.output();
    }
    EXPECT_EQ(toneEntry()->tab.volume, 0.3);
    EXPECT_EQ(page.mediaVolume(), 0.3);
    EXPECT_EQ(controller.errorMessage(), std::nullopt);

    // The quick panel's tab rows of Chrome list the page; their slider sets its volume.
    std::vector<std::optional<std::string>> feedback;
    BrowserTabListArguments arguments{controller, BrowserKind::chrome, scheduler};
    arguments.feedback = [&feedback](const std::optional<std::string>& message) { feedback.push_back(message); };
    BrowserTabVolumeView rows(std::move(arguments), &bridge);
    rows.resize(356, rows.heightForWidth(356));
    rows.show();
    ASSERT_EQ(rows.rows().size(), 1u);
    EXPECT_EQ(rows.rows()[0]->entry().tab.title, "Tone");
    EXPECT_EQ(rows.rows()[0]->percentage()->text(), "30%");
    // From here the volume takes the longer way: slider signal, view, controller, extension, page.
    Q_EMIT rows.rows()[0]->slider()->valueEdited(0.5);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Refreshing takes in the reports, and the row follows. Checking tabCount() first keeps
        // rows()[0] from being read if the tab is missing for a moment.
        controller.refresh();
        return page.mediaVolume() && std::abs(*page.mediaVolume() - 0.5) < 1e-6 && rows.tabCount() == 1 &&
               !controller.pendingCommand(rows.rows()[0]->entry().id());
    }, patience)) << "page volume " << page.mediaVolume().value_or(-1) << "\n" << chromium.output();
    EXPECT_EQ(rows.rows()[0]->percentage()->text(), "50%");
    EXPECT_TRUE(feedback.empty());
}

}  // namespace
}  // namespace tessaly
